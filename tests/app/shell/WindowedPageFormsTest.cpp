// The forms of the program's own page in its window under Xvfb (800x600, its size at start),
// used as a person would through the accessibility tree (AccessiblePage.h): a Save that stays
// in sight, changes not saved said and asked about before they are left (the window closed
// too; the settings and the contact form), deletes and removals that ask first, and the
// account form of a first start. Where an
// account registers, kamailio runs in the row's namespace; the options are read back through
// the program's JSON-RPC API or its Config.xml.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowedProgram.h"

// Last: X11's macros would clash with the names above.
#include <gdk/gdkx.h>

namespace windowed {
namespace {

using namespace headless;

// The program with its own page and the driver, and kamailio, each the row's own.
// sections: the Config.xml the program starts with after "rpc_api".
struct FormRow {
  explicit FormRow(const std::string& sections = kDiagnosticsOn)
      : limit(::alarm(280)), kamailio(MakeKamailio(false)), port(peertest::FreeLoopbackPort()),
        program({}, port, sections, true) {}

  // Everything up to the page shown in the accessibility tree; 0, or the step that failed.
  int Up() {
    if (!kamailio.ok()) return 1;
    if (!program.ready()) return 2;
    if (const int step = StartPage(program, pid, reaper, page, 3)) return step == 3 ? step : Fail(step);
    return 0;
  }
  int Fail(int step) { return FailPageStep(step, program, page.get(), {}); }
  bool Stop() { return StopPageProgram(pid, *reaper); }
  std::string Server() const { return "127.0.0.1:" + std::to_string(kamailio.port()); }

  const unsigned limit;
  peertest::Kamailio kamailio;
  const int port;
  WindowedProgram program;
  pid_t pid = -1;
  std::unique_ptr<Reaper> reaper;
  std::unique_ptr<AccessiblePage> page;
};

#define SKIP_WITHOUT_EXTENSION() \
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built"

// A boolean of the options through a JSON-RPC client that only reads: "true", "false", or ""
// when it could not be read.
std::string OptionRead(int port, const std::string& group, const std::string& name) {
  WsTestClient client;
  if (!AwaitTrue([&] { return client.Connect(port); }, std::chrono::seconds(60))) return "";
  if (Call(client, Request(1, "authenticate", std::string("\"") + kToken + "\"")).find(R"("result":true)") ==
      std::string::npos)
    return "";
  const std::string root = ObjectOf(Call(client, Request(2, "getRootObject", "")));
  const std::string options = ObjectOf(Call(client, Request(3, "get", root + ",\"" + group + "\"")));
  const std::string answer = Call(client, Request(4, "get", options + ",\"" + name + "\""));
  return answer.find(R"("result":true)") != std::string::npos    ? "true"
         : answer.find(R"("result":false)") != std::string::npos ? "false"
                                                                  : "";
}

// "Close to the tray", far down the settings, ticked and not saved: the bar at the bottom of
// the view says so while the Save beside it stays in sight; leaving the view asks (staying
// keeps the change), and the Save from the bar keeps it in the options. A change discarded
// on leaving is gone when the view is shown again.
TEST(WindowPageForms, AnUnsavedSettingIsSaidAskedAboutAndKeptBySavingFromTheBottomBar) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    int x = 0, y = 0, width = 0, height = 0;
    ROW_CHECK(row, WindowBox(x, y, width, height) && width == 800 && height == 600, 10);

    ROW_CHECK(row, page.Click("Settings") && page.Click("Close to the tray"), 20);
    ROW_CHECK(row, page.Shows("Settings state", "Unsaved changes"), 21);
    // The box lies far down the page: the page scrolled to it, the Save did not go.
    ROW_CHECK(row, InSight(page, "Close to the tray") && InSight(page, "Save settings"), 22);
    WindowedProgram::Screenshot("settings-unsaved");
    ROW_CHECK(row, OptionRead(row.port, "optionsGeneral", "minimizeOnClose") == "false", 23);

    ROW_CHECK(row, page.Click("Phone") && page.Wait("The settings have unsaved changes."), 30);
    WindowedProgram::Screenshot("settings-leave-asked");
    ROW_CHECK(row, page.Click("Stay here") && page.Gone("The settings have unsaved changes."), 31);
    ROW_CHECK(row, page.Shows("Settings state", "Unsaved changes"), 32);

    ROW_CHECK(row, InSight(page, "Save settings") && page.Click("Save settings"), 40);
    ROW_CHECK(row, page.Shows("Settings state", "Saved"), 41);
    ROW_CHECK(row, OptionRead(row.port, "optionsGeneral", "minimizeOnClose") == "true", 42);
    ROW_CHECK(row, OptionRead(row.port, "optionsGeneral", "minimizeToTray") == "true", 43);
    // Saved, the view is left without a question.
    ROW_CHECK(row, page.Click("Phone") && page.Wait("Number"), 44);
    ROW_CHECK(row, page.Gone("The settings have unsaved changes."), 45);

    // A change discarded on leaving.
    const std::string startWithSession = OptionRead(row.port, "optionsGeneral", "startWithOS");
    ROW_CHECK(row, !startWithSession.empty(), 50);
    ROW_CHECK(row, page.Click("Settings") && page.Click("Start with the session"), 50);
    ROW_CHECK(row, page.Shows("Settings state", "Unsaved changes"), 51);
    ROW_CHECK(row, page.Click("History") && page.Click("Discard changes"), 52);
    ROW_CHECK(row, page.Gone("The settings have unsaved changes.") && page.Wait("History state"), 53);
    ROW_CHECK(row, OptionRead(row.port, "optionsGeneral", "startWithOS") == startWithSession, 54);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// The window manager's close (the title bar's cross): WM_DELETE_WINDOW sent to the main window.
bool CloseWindow() {
  const std::string id = WindowedProgram::MainWindowId();
  if (id.empty()) return false;
  Display* x = gdk_x11_get_default_xdisplay();
  const ::Window window = std::stoul(id);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", 0);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", 0));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, window, 0, NoEventMask, &event) != 0;
  XFlush(x);
  return sent;
}

// The window closed with a setting not saved: the page asks; "Stay here" keeps the window
// and the change, "Save and leave" saves it and the program ends with status 0.
TEST(WindowPageForms, ClosingTheWindowWithAnUnsavedSettingAsksFirst) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string before = OptionRead(row.port, "optionsGeneral", "startWithOS");
    ROW_CHECK(row, !before.empty(), 10);
    ROW_CHECK(row, page.Click("Settings") && page.Click("Start with the session"), 20);
    ROW_CHECK(row, page.Shows("Settings state", "Unsaved changes"), 21);

    ROW_CHECK(row, CloseWindow() && page.Wait("The settings have unsaved changes."), 30);
    WindowedProgram::Screenshot("close-asked");
    ROW_CHECK(row, page.Click("Stay here") && page.Gone("The settings have unsaved changes."), 31);
    ROW_CHECK(row, !WindowedProgram::MainWindowId().empty() && ::kill(row.pid, 0) == 0, 32);
    ROW_CHECK(row, page.Shows("Settings state", "Unsaved changes"), 33);

    ROW_CHECK(row, CloseWindow() && page.Click("Save and leave"), 40);
    const int status = WaitForExit(row.pid, std::chrono::seconds(60));
    row.reaper->Release();
    CHILD_CHECK(status == 0, 41);
    const std::string saved = "<start_with_os>" + std::string(before == "true" ? "false" : "true") + "</start_with_os>";
    const std::string config = ReadBytes(row.program.sandbox().Config());
    if (config.find(saved) == std::string::npos) std::fprintf(stderr, "Config.xml:\n%s\n", config.c_str());
    CHILD_CHECK(config.find(saved) != std::string::npos, 42);
    return 0;
  }));
}

// A contact's Delete asks first: "Keep contact" keeps it, "Delete contact" deletes it.
TEST(WindowPageForms, AContactDeleteAsksAndKeepsTheContactWhenCancelled) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Add contact"), 20);
    ROW_CHECK(row, page.Fill("Display name", "Ann") && page.Fill("Phone 1", "1001"), 21);
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Call Ann"), 22);

    ROW_CHECK(row, page.Click("Delete Ann") && page.Wait("Delete the contact Ann?"), 30);
    WindowedProgram::Screenshot("contact-delete-asked");
    // The focus starts on the answer that changes nothing and Tab goes round the dialog.
    ROW_CHECK(row, page.Focused() == "Keep contact", 30);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Delete contact", 30);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Keep contact", 30);
    ROW_CHECK(row, page.Click("Keep contact") && page.Gone("Delete the contact Ann?"), 31);
    ROW_CHECK(row, page.Shows("Contacts count", "1 contact") && page.Wait("Call Ann"), 32);
    // Escape answers as "Keep contact" does.
    ROW_CHECK(row, page.Click("Delete Ann") && page.Wait("Delete the contact Ann?") && page.Key("Escape"), 33);
    ROW_CHECK(row, page.Gone("Delete the contact Ann?") && page.Wait("Call Ann"), 34);

    ROW_CHECK(row, page.Click("Delete Ann") && page.Click("Delete contact"), 40);
    ROW_CHECK(row, page.Gone("Call Ann") && page.Shows("Contacts count", "0 contacts"), 41);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// The contact form with typed text: its Save sits in the bar at the bottom of the view, in
// sight at 800x600, beside "Unsaved changes"; leaving the view or cancelling the form asks.
// "Stay here" keeps the text, "Discard changes" closes the form with no contact made, and
// "Save and leave" keeps the contact and shows the view asked for.
TEST(WindowPageForms, TheContactFormKeepsItsSaveInSightAndAsksBeforeTypedTextIsLeft) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string question = "The contact form has unsaved changes.";
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Add contact"), 20);
    ROW_CHECK(row, page.Fill("Display name", "Ann") && page.Fill("Phone 1", "1001"), 21);
    ROW_CHECK(row, page.Shows("Contact form message", "Unsaved changes"), 22);
    int x = 0, y = 0;
    ROW_CHECK(row, page.Where("Save contact @ Contact save bar", x, y) && InSight(page, "Save contact"), 23);
    WindowedProgram::Screenshot("contact-unsaved");

    ROW_CHECK(row, page.Click("Phone") && page.Wait(question), 30);
    WindowedProgram::Screenshot("contact-leave-asked");
    ROW_CHECK(row, page.Click("Stay here") && page.Gone(question), 31);
    ROW_CHECK(row, page.Text("Display name") == "Ann" && page.Shows("Contact form message", "Unsaved changes"), 32);
    ROW_CHECK(row, page.Click("Cancel contact") && page.Wait(question), 33);
    ROW_CHECK(row, page.Click("Discard changes") && page.Gone(question) && page.Gone("Save contact"), 34);
    ROW_CHECK(row, page.Shows("Contacts count", "0 contacts"), 35);

    ROW_CHECK(row, page.Click("Add contact") && page.Fill("Display name", "Bea") && page.Fill("Phone 1", "1002"), 40);
    ROW_CHECK(row, page.Click("History") && page.Wait(question) && page.Click("Save and leave"), 41);
    ROW_CHECK(row, page.Gone(question) && page.Wait("History state"), 42);
    ROW_CHECK(row, page.Click("Contacts") && page.Wait("Call Bea") && page.Shows("Contacts count", "1 contact"), 43);
    // Saved, the view is left without a question.
    ROW_CHECK(row, page.Gone("Save contact") && page.Click("Phone") && page.Wait("Number") && page.Gone(question), 44);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A first start shows server, user and password, the first two marked as needed, the rest
// under "Advanced"; for IAX2 the fields only SIP uses go. Saved, the form follows the
// account's registration to "Saved: registered". Its "Remove" asks; kept, the account stays;
// removed, its form closes.
TEST(WindowPageForms, TheFirstAccountFormShowsWhatItNeedsAndARemovalAsksAndClosesItsForm) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Wait("New account") && page.Wait("Server") && page.Wait("Password"), 20);
    ROW_CHECK(row, page.Gone("Outbound proxy") && page.Gone("Registration expiry"), 21);
    // Tab goes from the password to "Advanced", then to the bar's Save.
    ROW_CHECK(row, page.Click("Password") && page.Key("Tab") && page.Focused() == "Advanced", 21);
    ROW_CHECK(row, page.Key("Tab") && page.Focused() == "Save account", 21);
    ROW_CHECK(row, page.Click("Advanced") && page.Wait("Outbound proxy") && page.Wait("Transport"), 22);
    WindowedProgram::Screenshot("account-advanced");
    // IAX2 chosen in the protocol's list by keys.
    ROW_CHECK(row, page.Click("Protocol") && page.Key("Down") && page.Key("Return"), 23);
    ROW_CHECK(row, page.Gone("Outbound proxy") && page.Gone("Transport") && page.Gone("Watch presence"), 24);
    ROW_CHECK(row, page.Wait("Display name") && page.Wait("Account codec order"), 25);
    ROW_CHECK(row, page.Click("Protocol") && page.Key("Up") && page.Key("Return") && page.Wait("Outbound proxy"), 26);

    // Unsaved, the form says so; saved, it follows the registration.
    ROW_CHECK(row, page.Fill("Server", row.Server()) && page.Fill("User", "alice"), 30);
    ROW_CHECK(row, page.Shows("Account form message", "Unsaved changes"), 31);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Save account"), 32);
    const std::string alice = "alice@" + row.Server();
    ROW_CHECK(row, page.Wait(alice + ": registered"), 33);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: registered"), 34);
    WindowedProgram::Screenshot("account-saved-registered");

    ROW_CHECK(row, page.Click("Remove " + alice), 40);
    const std::string question = "Remove the account " + alice + "?";
    ROW_CHECK(row, page.Wait(question) && page.Click("Keep account") && page.Gone(question), 41);
    ROW_CHECK(row, page.Wait(alice + ": registered") && page.Wait("Account " + alice), 42);
    ROW_CHECK(row, page.Click("Remove " + alice) && page.Click("Remove account"), 43);
    ROW_CHECK(row, page.Gone(alice), 44);
    // No account is left: the form is a new one.
    ROW_CHECK(row, page.Wait("New account") && page.Shows("Default account state", "No account"), 45);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A person's first account on the program's own defaults (a Config.xml with nothing but the
// API's token): "Add account" with Server, User and Password filled and every field of
// "Advanced" left as it is registers, and a call to bob from it is established and hung up.
TEST(WindowPageForms, TheFirstAccountOnTheDefaultsRegistersAndCalls) {
  SKIP_WITHOUT_EXTENSION();
  if (const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
      !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row("");
    baresiptest::Process bob;
    CHILD_CHECK(StartBaresip(bob, "bob", row.kamailio.port(), "auto"), 1);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Wait("New account") && page.Wait("Advanced"), 20);
    ROW_CHECK(row, page.Fill("Server", row.Server()) && page.Fill("User", "alice"), 21);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Save account"), 22);
    const std::string alice = "alice@" + row.Server();
    ROW_CHECK(row, page.Wait(alice + ": registered"), 23);
    int attempt = 0;
    const int status = AwaitBinding(row.kamailio.port(), attempt);
    ROW_CHECK(row, status != 404 && status != 0, 24);

    ROW_CHECK(row, page.Click("Phone") && page.Click("Number") && page.Key("ctrl+a") && page.Type("bob"), 30);
    ROW_CHECK(row, page.Click("Call"), 31);
    ROW_CHECK(
        row,
        AwaitTrue([&] { return bob.Log().find("Call established") != std::string::npos; }, std::chrono::seconds(30)),
        32);
    ROW_CHECK(row, page.Wait("connected"), 33);
    ROW_CHECK(row, page.Click("Hang up @ Call with bob"), 34);
    // Ended at bob: by the BYE, or by the closed media socket when that comes first.
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    const std::string log = bob.Log();
                    return log.find("terminated") != std::string::npos ||
                           log.find("session closed") != std::string::npos;
                  },
                  std::chrono::seconds(20)),
              35);
    ROW_CHECK(row, page.Gone("Call with bob"), 36);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// A registrar that never answers: the failure reads "Request timed out", as the engine's own
// time-out does, and not the SIP stack's "Request Timeout".
TEST(WindowPageForms, ARegistrationTimingOutReadsRequestTimedOut) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    // A socket that takes the REGISTERs and answers none.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    CHILD_CHECK(silent >= 0 && ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, 1);
    CHILD_CHECK(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) == 0, 1);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, page.Fill("Server", server) && page.Fill("User", "alice") && page.Fill("Password", "secret"), 20);
    ROW_CHECK(row, page.Click("Save account"), 21);
    // The REGISTER's transaction gives up after the account's retry interval.
    ROW_CHECK(row, AwaitTrue([&] { return page.Wait("(Request timed out)"); }, std::chrono::seconds(120)), 22);
    ROW_CHECK(row, page.Gone("(Request Timeout)"), 23);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: not registered (Request timed out)"), 24);
    WindowedProgram::Screenshot("account-timed-out");
    ::close(silent);
    ROW_CHECK(row, row.Stop(), 30);
    return 0;
  }));
}

}  // namespace
}  // namespace windowed
