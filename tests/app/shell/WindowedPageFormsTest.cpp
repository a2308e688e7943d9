// The forms of the program's own page in its window under Xvfb (800x600, its size at start),
// used as a person would through the accessibility tree (AccessiblePage.h): a Save that stays
// in sight, changes not saved said and asked about before they are left (the window closed
// too; the settings and the contact form), deletes and removals that ask first, and the
// account form of a first start, and a contact search that ends with a store switched off or
// made anew during it; a JSON-RPC client's codec change kept beside the person's, an account's
// save that is refused writing none of its fields (a transport the server contradicts among
// the refusals) and an account added anew asking for its password. Where an
// account registers, kamailio runs in the row's namespace; the options are read back through
// the program's JSON-RPC API or its Config.xml.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/HeadlessContactItems.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/StoredContacts.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/window/VorlanApp.h"
#include "xservice/contact_remote/SilentDirectory.h"

// Last: X11's macros would clash with the names above.
#include <gdk/gdkx.h>

namespace windowed {
namespace {

using namespace headless;

// The program with its own page and the driver, and kamailio, each the row's own.
// sections: the Config.xml the program starts with after "rpc_api".
struct FormRow : WindowRow {
  using WindowRow::WindowRow;

  // Everything up to the page shown in the accessibility tree; 0, or the step that failed.
  int Up() {
    if (!kamailio.ok()) return 1;
    if (!program.ready()) return 2;
    if (const int step = StartPage(program, pid, reaper, page, 3)) return step == 3 ? step : Fail(step);
    return 0;
  }
};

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

// "Start with the session" ticked and saved while the config folder is open to others (0777):
// the Settings say it is refused and why, the rest is saved, the box reads as the option does
// (off), and no autostart entry is written; the folder keeps its mode.
TEST(WindowPageForms, StartWithTheSessionRefusedSaysWhy) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row(std::string(kDiagnosticsOn) + "<general>\n  <start_with_os>false</start_with_os>\n</general>\n");
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 10);
    const std::string config = row.program.sandbox().Root() + "/config";
    ROW_CHECK(row, ::chmod(config.c_str(), 0777) == 0, 11);
    ROW_CHECK(row, OptionRead(row.port, "optionsGeneral", "startWithOS") == "false", 12);
    ROW_CHECK(row, page.Click("Settings") && page.Click("Close to the tray") && page.Click("Start with the session"),
              20);
    ROW_CHECK(row, InSight(page, "Save settings") && page.Click("Save settings"), 21);
    ROW_CHECK(row,
              page.Shows("Settings state", "Start with the session is refused: the config folder " + config +
                                               " may be written by others (mode 0777): the entry is written only "
                                               "into a folder of the user's own that no one else can write"),
              22);
    WindowedProgram::Screenshot("settings-start-refused");
    ROW_CHECK(row, OptionRead(row.port, "optionsGeneral", "minimizeOnClose") == "true", 23);
    ROW_CHECK(row, OptionRead(row.port, "optionsGeneral", "startWithOS") == "false", 24);
    ROW_CHECK(row, page.Checked("Start with the session") == "false", 25);
    struct stat status {};
    ROW_CHECK(row, ::stat(config.c_str(), &status) == 0 && (status.st_mode & 07777) == 0777, 26);
    ROW_CHECK(row, ::access((config + "/autostart/vorlan5.desktop").c_str(), F_OK) != 0, 27);
    ROW_CHECK(row, ::chmod(config.c_str(), 0700) == 0 && row.Stop(), 30);
    return 0;
  });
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

// The account form's server as a provider's page gives it, at the first size and at 560x400.
// One the phone cannot take ("sip:sip:...") is not saved: the form says why, naming the
// server, keeps what was typed, and no account is made; mended to "sip:...;transport=TCP", it
// is saved and registers. Edited then to "sips:sip:..." at 560x400, it is refused the same way
// and the account stays registered.
TEST(WindowPageForms, AServerTheAccountCannotTakeIsRefusedNamingItAndAProvidersFormRegisters) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string doubled = "sip:sip:" + row.Server();
    ROW_CHECK(row, page.Wait("New account") && page.Fill("Server", doubled) && page.Fill("User", "alice"), 10);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Save account"), 11);
    ROW_CHECK(row, page.Shows("Account form message", "Not saved: The server \"" + doubled +
                                                          "\" cannot be taken: a scheme is written twice"),
              12);
    WindowedProgram::Screenshot("account-server-refused");
    ROW_CHECK(row, page.Text("Server") == doubled && page.Wait("New account"), 13);
    ROW_CHECK(row, page.Shows("Default account state", "No account"), 14);

    const std::string written = "sip:" + row.Server() + ";transport=TCP";
    ROW_CHECK(row, page.Click("Server") && page.Key("ctrl+a") && page.Type(written), 20);
    ROW_CHECK(row, page.Click("Save account"), 21);
    // Listed by its host and port, as the server is written without a scheme.
    const std::string alice = "alice@" + row.Server();
    ROW_CHECK(row, page.Wait(alice + ": registered"), 22);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: registered"), 23);

    ROW_CHECK(row, SizeWindow(CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight), 30);
    const std::string again = "sips:sip:" + row.Server();
    ROW_CHECK(row, page.Click("Server") && page.Key("ctrl+a") && page.Type(again), 31);
    ROW_CHECK(row, page.Click("Save account"), 32);
    ROW_CHECK(row, page.Shows("Account form message", "Not saved: The server \"" + again +
                                                          "\" cannot be taken: a scheme is written twice"),
              33);
    WindowedProgram::Screenshot("account-server-refused-small");
    ROW_CHECK(row, page.Text("Server") == again && page.Wait(alice + ": registered"), 34);
    ROW_CHECK(row, row.Stop(), 40);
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

// What each change made in the window reports done is in Config.xml when it says so, kept
// past a crash and past a clean end (SIGTERM) right after it: an account whose server has no
// DNS answer and one whose password the server refuses, the default moved to the second, a
// phonebook added in Settings and, after a start, removed.
TEST(WindowPageForms, WhatAChangeReportsDoneIsOnDiskAtOnceAndAfterACrashOrAQuit) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const auto config = [&] { return ReadBytes(row.program.sandbox().Config()); };
    const auto holds = [&](const std::string& piece) {
      const std::string now = config();
      if (now.find(piece) == std::string::npos) std::fprintf(stderr, "no %s in Config.xml:\n%s\n", piece.c_str(), now.c_str());
      return now.find(piece) != std::string::npos;
    };
    const std::string dana = "dana@nowhere.invalid", alice = "alice@" + row.Server();

    ROW_CHECK(row, page.Fill("Server", "nowhere.invalid") && page.Fill("User", "dana"), 20);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Save account"), 21);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: "), 22);
    ROW_CHECK(row, holds("nowhere.invalid"), 23);
    ROW_CHECK(row, AwaitTrue([&] { return page.Wait(dana + ": not registered"); }, std::chrono::seconds(60)), 24);
    ROW_CHECK(row, holds("nowhere.invalid"), 25);

    ROW_CHECK(row, page.Click("Add account") && page.Fill("Server", row.Server()) && page.Fill("User", "alice"), 30);
    ROW_CHECK(row, page.Fill("Password", "wrong") && page.Click("Save account"), 31);
    ROW_CHECK(row, page.Shows("Account form message", "Saved"), 32);
    ROW_CHECK(row, holds(">alice@127.0.0.1<"), 33);
    ROW_CHECK(row, page.Shows("Account form message", "the server refused the user or password"), 34);
    ROW_CHECK(row, holds(">alice@127.0.0.1<"), 35);
    ROW_CHECK(row, page.Shows("Default account state", dana), 36);
    const std::string before = config();
    ROW_CHECK(row, page.Click("Make " + alice + " default") && page.Shows("Default account state", alice), 37);
    ROW_CHECK(row, config() != before, 38);

    ROW_CHECK(row, page.Click("Settings") && page.Click("Add phonebook") && page.Fill("Service name", "Team book"), 40);
    const std::string book = "http://127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort()) + "/book.xml";
    ROW_CHECK(row, page.Fill("Phonebook address", book) && page.Click("Save service"), 41);
    ROW_CHECK(row, page.Wait("Team book (phonebook)") && holds("Team book"), 42);
    ROW_CHECK(row, page.Gone("Unsaved changes"), 43);

    ROW_CHECK(row, CrashPhone(row.pid, *row.reaper), 50);
    if (const int failed = row.StartAgain(51)) return failed;
    AccessiblePage& again = *row.page;
    ROW_CHECK(row, again.Shows("Default account state", alice), 55);
    ROW_CHECK(row, again.Click("Accounts") && again.Wait(dana + ": ") && again.Wait(alice + ": "), 56);
    ROW_CHECK(row, again.Click("Settings") && again.Wait("Team book (phonebook)"), 57);

    ROW_CHECK(row, again.Click("Remove Team book") && again.Click("Remove phonebook"), 60);
    ROW_CHECK(row, again.Gone("Team book (phonebook)") && row.Stop(), 61);
    ROW_CHECK(row, config().find("Team book") == std::string::npos, 62);
    if (const int failed = row.StartAgain(63)) return failed;
    ROW_CHECK(row, row.page->Click("Settings") && row.page->Wait("(local)"), 67);
    ROW_CHECK(row, row.page->Gone("Team book"), 68);
    ROW_CHECK(row, row.Stop(), 70);
    return 0;
  }));
}

// The local contact store switched on or off through the API, as a client does; false when
// the client could not do it.
bool SwitchLocalStore(int port, bool on) {
  AccountClient client;
  if (!AwaitTrue([&] { return client.Open(port); }, std::chrono::seconds(60))) return false;
  const std::string local = ItemAt(client, ObjectOf(client.Get(client.root, "optionsContactService")), 0);
  if (local.empty() || !client.Set(local, "enabled", on ? "true" : "false")) return false;
  client.Execute(local, "apply");
  return client.AnswerUntil([&] { return client.Get(local, "state") == (on ? "3" : "1"); });
}

// With the local store switched off and the address book on, a search typed into Contacts
// ends once the address book has answered: the list says no contact matches, at the first
// letter and at the next; switched on again, the next search ends too and lists its contact.
TEST(WindowPageForms, AContactSearchEndsWhenEveryServiceAskedHasAnsweredWithTheLocalStoreOff) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, AddContact(page, "Ann Local", "1001"), 10);

    ROW_CHECK(row, SwitchLocalStore(row.port, false), 20);
    ROW_CHECK(row, page.Click("Search contacts") && page.Type("a"), 21);
    ROW_CHECK(row, page.Shows("Contacts count", "0 contacts"), 22);
    ROW_CHECK(row, page.Wait("No contact matches the search") && page.Gone("Searching"), 23);
    ROW_CHECK(row, page.Type("n") && page.Shows("Contacts count", "0 contacts") && page.Gone("Searching"), 24);

    ROW_CHECK(row, SwitchLocalStore(row.port, true), 30);
    ROW_CHECK(row, page.Click("Search contacts") && page.Key("BackSpace"), 31);
    ROW_CHECK(row, page.Shows("Contacts count", "1 contact") && page.Wait("Call Ann Local"), 32);
    ROW_CHECK(row, page.Gone("Searching"), 33);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// The dark pixels (text) in the top 40 px of the left half of the box of the node named name;
// -1 when it could not be read.
int TextPixelsAtTop(AccessiblePage& page, const std::string& name) {
  int x = 0, y = 0, width = 0, height = 0;
  if (!page.Box(name, x, y, width, height) || width < 40 || height < 50) return -1;
  const std::string pixels = WindowedProgram::ScreenPixels(x + 4, y + 2, width / 2, 40);
  if (pixels.empty()) return -1;
  int dark = 0;
  for (size_t at = 0; at + 2 < pixels.size(); at += 3)
    if (static_cast<uint8_t>(pixels[at]) < 150 && static_cast<uint8_t>(pixels[at + 1]) < 150 &&
        static_cast<uint8_t>(pixels[at + 2]) < 150)
      ++dark;
  return dark;
}

// 24 local contacts with names of 40 characters, more than the list shows at once, and a
// directory that takes the connection and never answers: a search waits for it, and the list
// itself says "Searching…" at the top of its box, in sight. The directory removed in
// Settings meanwhile, the search ends for the list at once: the removed directory will not
// answer.
TEST(WindowPageForms, APendingSearchIsSaidInTheListAndEndsWhenTheDirectoryItWaitsForIsRemoved) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    ldaptest::SilentDirectory silent(ldaptest::SilentDirectory::kBind);
    CHILD_CHECK(silent.ok(), 1);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    {
      AccountClient client;
      ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 10);
      const std::string local = ReadyLocalService(client);
      ROW_CHECK(row, !local.empty(), 11);
      for (int i = 10; i < 34; ++i) {
        // "Contact 10" and a last name that makes the whole name 40 characters long.
        const std::string contact =
            NewLocalContact(client, local, "Contact " + std::to_string(i), std::string(29, 'x'), std::to_string(1000 + i));
        ROW_CHECK(row, !contact.empty() && client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos,
                  12);
      }
    }
    ROW_CHECK(row, page.Click("Settings") && page.Click("Add directory") && page.Fill("Service name", "Hung"), 20);
    ROW_CHECK(row, page.Fill("Directory host", silent.hostPort()) && page.Fill("Directory root", "dc=test"), 21);
    ROW_CHECK(row, page.Click("Save service") && page.Wait("Hung (directory)"), 22);

    ROW_CHECK(row, page.Click("Contacts") && page.Click("Search contacts") && page.Type("Contact"), 30);
    ROW_CHECK(row, page.Shows("Contacts count", "Searching"), 31);
    WindowedProgram::Screenshot("contacts-searching");
    const int text = TextPixelsAtTop(page, "Contacts list");
    std::fprintf(stderr, "text pixels at the top of the list while searching: %d\n", text);
    ROW_CHECK(row, text > 20, 32);

    ROW_CHECK(row, page.Click("Settings") && page.Click("Remove Hung") && page.Click("Remove directory"), 40);
    ROW_CHECK(row, page.Gone("Hung (directory)") && page.Click("Contacts"), 41);
    // Well before the directory's own time-out (15 s after the search began) would end it.
    const auto counted = [&] { return page.Texts("Contacts count").find("24 contacts") != std::string::npos; };
    ROW_CHECK(row, AwaitTrue(counted, std::chrono::seconds(6)), 42);
    ROW_CHECK(row, page.Wait("Call Contact 10 " + std::string(29, 'x')), 43);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// A contact's conversation opened, then the contact renamed to a name of 40 characters in
// its form: the Chat view lists the conversation under the new name, and the contact's
// "Chat" opens it under that name too.
TEST(WindowPageForms, ARenamedContactsConversationFollowsItsName) {
  SKIP_WITHOUT_EXTENSION();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    const std::string renamed = "Zed Other " + std::string(30, 'q');
    ROW_CHECK(row, AddContact(page, "Renamed Person", "1001") && page.Click("Chat with Renamed Person"), 10);
    ROW_CHECK(row, page.Shows("Chat title", "Chat with Renamed Person"), 13);
    ROW_CHECK(row, page.Wait("Conversation with Renamed Person"), 14);

    ROW_CHECK(row, page.Click("Contacts") && page.Click("Edit Renamed Person"), 20);
    ROW_CHECK(row, page.Click("Display name") && page.Key("ctrl+a") && page.Type(renamed), 21);
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Chat with " + renamed), 22);

    ROW_CHECK(row, page.Click("Chat") && page.Wait("Conversation with " + renamed), 30);
    ROW_CHECK(row, page.Gone("Renamed Person"), 31);
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Chat with " + renamed), 40);
    ROW_CHECK(row, page.Shows("Chat title", "Chat with " + renamed) && page.Gone("Renamed Person"), 41);
    WindowedProgram::Screenshot("chat-renamed");
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  }));
}

// 60,005 local contacts, the last five without a name (a list shows such a contact by its
// number), and "hide contacts without name" applied through the API, as a client does, while
// the first search typed into Contacts is pending (each typed search held 5 s): the store's
// source made anew cancels that search, which then ends for the list all the same. It counts
// the 60,000 named contacts the search finds and lists none without a name, and the next
// search typed ends too. At the window's first size and at its smallest.
TEST(WindowPageForms, AContactSearchEndsWhenHidingContactsWithoutNameMakesTheStoreAnewDuringIt) {
  SKIP_WITHOUT_EXTENSION();
  // The size the window starts with first.
  const RowSize sizes[] = {{0, 0}, {CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight}};
  AtEachSize(sizes, [&](const RowSize& size) {
    FormRow row;
    CHILD_CHECK(StoreContacts(row.program.sandbox(), 60005, "CASE WHEN ID > 60000 THEN '' ELSE 'Given' || ID END",
                              "CASE WHEN ID > 60000 THEN '' ELSE 'Family' || ID END",
                              "'+1555' || printf('%07d', ID)"),
                8);
    row.program.sandbox().environment.push_back("VORLAN_TEST_HOLD_CONTACTS_SEARCH_MS=5000");
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    AccountClient client;
    ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 10);
    const std::string local = ReadyLocalService(client);
    ROW_CHECK(row, !local.empty(), 11);
    ROW_CHECK(row, page.Click("Contacts") && page.Shows("Contacts count", "60,005 contacts"), 12);

    ROW_CHECK(row, page.Click("Search contacts") && page.Type("+1555"), 20);
    // The apply lands while the list waits for the search's answer.
    ROW_CHECK(row, page.Text("Contacts count") == "Searching…", 21);
    ROW_CHECK(row, client.Set(local, "hideContactsWithoutName", "true"), 22);
    ROW_CHECK(row, client.Execute(local, "apply").find("error") == std::string::npos, 23);
    const auto counted = [&](const std::string& text) {
      return AwaitTrue([&] { return page.Text("Contacts count") == text; }, std::chrono::seconds(60));
    };
    ROW_CHECK(row, counted("60,000 contacts"), 24);
    ROW_CHECK(row, page.Gone("Searching") && page.Wait("Call Given1 Family1"), 25);
    for (int nameless = 60001; nameless <= 60005; ++nameless)
      ROW_CHECK(row, page.Gone("+155500" + std::to_string(nameless)), 26);
    WindowedProgram::Screenshot("contacts-named-only");

    ROW_CHECK(row, page.Click("Search contacts") && page.Key("ctrl+a") && page.Type("Given1234"), 30);
    // Given1234 and Given12340 to Given12349.
    ROW_CHECK(row, counted("11 contacts"), 31);
    ROW_CHECK(row, page.Gone("Searching") && page.Wait("Call Given1234 Family1234"), 32);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// An option of the group set through its API object, as a client sets one; false when refused.
bool ClientSets(AccountClient& client, const std::string& group, const std::string& name, const std::string& value) {
  const std::string object = ObjectOf(client.Get(client.root, group));
  return !object.empty() && client.Set(object, name, value);
}

// The options written by the client's "saveOptions".
bool ClientSaves(AccountClient& client) {
  return client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos;
}

// A change made by a JSON-RPC client opened for it, then saved by it: a client left unread
// while the person works would hold its callbacks unanswered.
bool ClientChanges(int port, const std::function<bool(AccountClient&)>& change) {
  AccountClient client;
  return AwaitTrue([&] { return client.Open(port); }, std::chrono::seconds(60)) && change(client) &&
         ClientSaves(client);
}

// A change by a JSON-RPC client to the first account, then applied and saved: false where there
// is no account, or the change or the apply failed.
bool ClientChangesFirstAccount(int port, const std::function<bool(AccountClient&, const std::string&)>& change) {
  return ClientChanges(port, [&](AccountClient& one) {
    const std::string account = ItemAt(one, ObjectOf(one.Get(one.root, "accounts")), 0);
    return !account.empty() && change(one, account) && one.Execute(account, "apply").find("error") == std::string::npos;
  });
}

// Config.xml of the row holds every piece; said on standard error when it does not.
bool OnDisk(FormRow& row, const std::vector<std::string>& pieces) {
  const std::string config = ReadBytes(row.program.sandbox().Config());
  for (const std::string& piece : pieces)
    if (config.find(piece) == std::string::npos) {
      std::fprintf(stderr, "no %s in Config.xml:\n%s\n", piece.c_str(), config.c_str());
      return false;
    }
  return true;
}

// "true" for "false" and the other way round.
std::string Flipped(const std::string& flag) { return flag == "true" ? "false" : "true"; }

// Settings open while a JSON-RPC client sets and saves options the view shows (the chat's
// sound and popup, the forwarding number, close to the tray) and adds a phonebook: the view
// shows each new value and the phonebook, and after "Start with the session" ticked and "Save
// settings" the client's saves and the person's are all on disk. An option the client sets and
// does not save stays through the person's save of another; a field the person edited that the
// client then changes and saves keeps the person's value, which the save writes. At the
// smallest size and at the first.
TEST(WindowPageForms, SaveSettingsKeepsWhatAClientSavedMeanwhileAndTheViewShowsIt) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    const std::string sound = OptionRead(row.port, "optionsChat", "playSound"),
                      popup = OptionRead(row.port, "optionsChat", "newMessageAutoPopup"),
                      tray = OptionRead(row.port, "optionsGeneral", "minimizeOnClose"),
                      start = OptionRead(row.port, "optionsGeneral", "startWithOS");
    ROW_CHECK(row, !sound.empty() && !popup.empty() && !tray.empty() && !start.empty(), 10);
    ROW_CHECK(row, page.Click("Settings") && page.Checked("Sound for new messages") == sound, 11);

    ROW_CHECK(row, ClientChanges(row.port, [&](AccountClient& client) {
                return ClientSets(client, "optionsChat", "playSound", Flipped(sound)) &&
                       ClientSets(client, "optionsChat", "newMessageAutoPopup", Flipped(popup)) &&
                       ClientSets(client, "optionsForwardingAndAutoAnswer", "forwardExtension", "\"4455\"") &&
                       ClientSets(client, "optionsGeneral", "minimizeOnClose", Flipped(tray)) &&
                       ClientSets(client, "optionsGeneral", "minimizeToTray", Flipped(tray));
              }),
              20);
    const auto shows = [&](const std::string& box, const std::string& state) {
      return AwaitTrue([&] { return page.Checked(box) == state; }, std::chrono::seconds(10));
    };
    ROW_CHECK(row, shows("Sound for new messages", Flipped(sound)), 25);
    ROW_CHECK(row, shows("Open chat on new message", Flipped(popup)), 26);
    ROW_CHECK(row, shows("Close to the tray", Flipped(tray)), 27);
    ROW_CHECK(row, page.Text("Forward to") == "4455", 28);

    ROW_CHECK(row, page.Click("Start with the session") && page.Shows("Settings state", "Unsaved changes"), 30);
    ROW_CHECK(row, page.Click("Save settings") && page.Shows("Settings state", "Saved"), 31);
    ROW_CHECK(row,
              OnDisk(row, {"<play_sound>" + Flipped(sound) + "</play_sound>",
                           "<new_message_auto_popup>" + Flipped(popup) + "</new_message_auto_popup>",
                           "<forward_extension>4455</forward_extension>",
                           "<minimize_on_close>" + Flipped(tray) + "</minimize_on_close>",
                           "<start_with_os>" + Flipped(start) + "</start_with_os>"}),
              32);

    // Set by the client and not saved (nothing tells the view): the person's save keeps it.
    {
      AccountClient client;
      ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 35);
      ROW_CHECK(row, ClientSets(client, "optionsForwardingAndAutoAnswer", "forwardExtension", "\"8899\""), 35);
    }
    ROW_CHECK(row, page.Click("Open chat on new message") && page.Click("Save settings"), 36);
    ROW_CHECK(row, page.Shows("Settings state", "Saved"), 36);
    ROW_CHECK(row,
              OnDisk(row, {"<forward_extension>8899</forward_extension>",
                           "<new_message_auto_popup>" + popup + "</new_message_auto_popup>"}),
              37);
    ROW_CHECK(row, page.Text("Forward to") == "8899", 38);

    // Edited here and changed by the client: the person's value stays and is saved.
    ROW_CHECK(row, page.Click("Forward to") && page.Key("ctrl+a") && page.Type("6677"), 40);
    ROW_CHECK(row, ClientChanges(row.port, [&](AccountClient& client) {
                return ClientSets(client, "optionsForwardingAndAutoAnswer", "forwardExtension", "\"7777\"") &&
                       ClientSets(client, "optionsChat", "playSound", sound);
              }),
              41);
    ROW_CHECK(row, shows("Sound for new messages", sound) && page.Text("Forward to") == "6677", 43);
    // Said beside the field before the save, with the client's value, and told to a screen reader.
    const std::string elsewhere = "Changed elsewhere to \"7777\" while you edit it: saving keeps yours";
    ROW_CHECK(row, page.Description("Forward to") == elsewhere && page.Wait(elsewhere), 43);
    ROW_CHECK(row, ClientChanges(row.port, [](AccountClient& client) {
                const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
                return client
                           .Execute(services, "addContactServiceXML",
                                    R"("Client book","http://127.0.0.1:9/book.xml","","",0)")
                           .find(R"("result":0)") != std::string::npos;
              }),
              44);
    ROW_CHECK(row, page.Wait("Client book (phonebook)"), 45);
    ROW_CHECK(row, page.Click("Save settings") && page.Shows("Settings state", "Saved"), 46);
    ROW_CHECK(row,
              OnDisk(row, {"<forward_extension>6677</forward_extension>", "<play_sound>" + sound + "</play_sound>",
                           "Client book", "<start_with_os>" + Flipped(start) + "</start_with_os>"}),
              47);
    ROW_CHECK(row, page.Gone("Changed elsewhere") && page.Description("Forward to").empty(), 48);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  });
}

// The account form open on alice while a JSON-RPC client changes her account, applies and saves
// it: the fields the person left show the client's values, the one the person edited keeps
// theirs, and "Save account" keeps both on disk, and a change the client made without applying
// or saving it too. Saved under a new user, by the person and then
// by the client, the form's heading names the account's new address. A save the disk refused
// (the options' temporary file cannot be made) says "Not saved: …" until a later write, the
// client's, puts the account on disk: "Saved" then. At the smallest size and at the first.
TEST(WindowPageForms, TheAccountFormFollowsItsAccountOnDiskAndKeepsWhatAClientSavedMeanwhile) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    const std::string alice = "alice@" + row.Server();
    ROW_CHECK(row, page.Fill("Server", row.Server()) && page.Fill("User", "alice"), 10);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Save account"), 11);
    ROW_CHECK(row, page.Wait(alice + ": registered") && page.Wait("Account " + alice), 12);
    const auto client = [&](const std::function<bool(AccountClient&, const std::string&)>& change) {
      return ClientChangesFirstAccount(row.port, change);
    };

    ROW_CHECK(row, page.Click("Advanced") && page.Fill("Display name", "Alice Person"), 20);
    ROW_CHECK(row, client([](AccountClient& one, const std::string& account) {
                return one.Set(account, "registrationExpiryMode", "1") &&
                       one.Set(account, "registrationExpiryTime", "300") &&
                       one.Set(account, "publishPresence", "false");
              }),
              21);
    ROW_CHECK(row, AwaitTrue([&] { return page.Text("Registration expiry") == "300"; }, std::chrono::seconds(10)), 23);
    ROW_CHECK(row, page.Checked("Publish presence") == "false" && page.Text("Display name") == "Alice Person", 24);
    // Set by a client that neither applies nor saves it (nothing tells the form).
    {
      AccountClient one;
      ROW_CHECK(row, AwaitTrue([&] { return one.Open(row.port); }, std::chrono::seconds(60)), 24);
      const std::string account = ItemAt(one, ObjectOf(one.Get(one.root, "accounts")), 0);
      ROW_CHECK(row, !account.empty() && one.Set(account, "subscribePresence", "false"), 24);
    }
    ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", "Saved: "), 25);
    ROW_CHECK(
        row,
        OnDisk(row, {"<SIP_callerId>Alice Person</SIP_callerId>", "<reregistration_time>300</reregistration_time>",
                     "<SIP_publish_presence>false</SIP_publish_presence>",
                     "<SIP_subscribe_presence>false</SIP_subscribe_presence>"}),
        26);

    // Saved under a new user here, then by the client.
    ROW_CHECK(row, page.Click("User") && page.Key("ctrl+a") && page.Type("alice2") && page.Click("Save account"), 30);
    ROW_CHECK(row, page.Wait("Account alice2@" + row.Server()) && page.Gone("Account " + alice), 31);
    ROW_CHECK(row, client([](AccountClient& one, const std::string& account) {
                return one.Set(account, "username", R"("alice3")");
              }),
              32);
    ROW_CHECK(row, page.Wait("Account alice3@" + row.Server()) && page.Text("User") == "alice3", 34);

    // Refused by the disk, then written by the client.
    const std::string temporary = row.program.sandbox().Root() + "/data/Vorlan5/Config.$$$";
    ROW_CHECK(row, ::mkdir(temporary.c_str(), 0700) == 0, 40);
    ROW_CHECK(row, page.Click("Display name") && page.Key("ctrl+a") && page.Type("Alice Again"), 41);
    ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", "Not saved: "), 42);
    ROW_CHECK(row, ::rmdir(temporary.c_str()) == 0 && ClientChanges(row.port, [](AccountClient&) { return true; }), 43);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: ") && page.Gone("Not saved"), 44);
    ROW_CHECK(row, OnDisk(row, {"<SIP_callerId>Alice Again</SIP_callerId>"}), 45);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  });
}

// A contact's form open while a JSON-RPC client changes the contact's last name and applies
// it: the form's heading and its "Last name" follow, the number the person edited keeps
// theirs, and "Save contact" keeps both, and a display name the client set without applying it:
// the contact is listed by the client's names with the person's number. At the smallest size
// and at the first.
TEST(WindowPageForms, TheContactFormKeepsWhatAClientChangedMeanwhile) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    AccountClient client;
    ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 10);
    const std::string local = ReadyLocalService(client);
    ROW_CHECK(row, !local.empty(), 11);
    const std::string contact = NewLocalContact(client, local, "Ann", "Adler", "1001");
    ROW_CHECK(row, !contact.empty() && client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 12);
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Edit Ann Adler") && page.Text("Last name") == "Adler", 13);

    ROW_CHECK(row, page.Click("Phone 1") && page.Key("ctrl+a") && page.Type("1009"), 20);
    ROW_CHECK(row, client.Set(contact, "nameLast", R"("Client")"), 21);
    ROW_CHECK(row, client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 22);
    ROW_CHECK(row, AwaitTrue([&] { return page.Text("Last name") == "Client"; }, std::chrono::seconds(10)), 23);
    ROW_CHECK(row, page.Wait("Contact Ann Client") && page.Text("Phone 1") == "1009", 24);
    // Set by the client and not applied (nothing tells the form): the person's save keeps it.
    ROW_CHECK(row, client.Set(contact, "nameDisplay", R"("Ann Shown")"), 25);
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Call Ann Shown"), 26);
    ROW_CHECK(row, page.Gone("Ann Adler"), 27);
    ROW_CHECK(row, page.Click("Edit Ann Shown") && page.Text("Phone 1") == "1009", 28);
    ROW_CHECK(row, page.Text("Last name") == "Client" && page.Text("Display name") == "Ann Shown", 29);

    // The last name edited here and saved by the client meanwhile: the form says so beside the
    // field, with the client's value, before the save, which keeps the person's.
    ROW_CHECK(row, page.Click("Last name") && page.Key("ctrl+a") && page.Type("Person"), 30);
    ROW_CHECK(row, client.Set(contact, "nameLast", R"("Writer")"), 31);
    ROW_CHECK(row, client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 32);
    const std::string elsewhere = "Changed elsewhere to \"Writer\" while you edit it: saving keeps yours";
    ROW_CHECK(row, AwaitTrue([&] { return page.Description("Last name") == elsewhere; }, std::chrono::seconds(10)), 33);
    ROW_CHECK(row, page.Wait(elsewhere) && InSight(page, "Last name") && page.Text("Last name") == "Person", 34);
    WindowedProgram::Screenshot("contact-changed-elsewhere-" + std::to_string(size.width));
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Call Ann Shown"), 35);
    ROW_CHECK(row, client.Get(contact, "nameLast") == R"("Person")", 36);
    ROW_CHECK(row, page.Click("Edit Ann Shown") && page.Text("Last name") == "Person", 37);
    ROW_CHECK(row, page.Gone("Changed elsewhere") && page.Click("Cancel contact"), 38);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// The codecs of a list read through a client: "name on" or "name off", first first.
std::vector<std::string> CodecsRead(AccountClient& client, const std::string& list) {
  std::vector<std::pair<int, std::string>> codecs;
  const int count = std::atoi(client.Get(list, "count").c_str());
  for (int i = 0; i < count; ++i) {
    const std::string codec = ItemAt(client, list, i);
    if (codec.empty()) return {};
    std::string name = client.Get(codec, "name");
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    codecs.emplace_back(std::atoi(client.Get(codec, "priority").c_str()),
                        name + (client.Get(codec, "selected") == "true" ? " on" : " off"));
  }
  std::stable_sort(codecs.begin(), codecs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [priority, codec] : codecs) out.push_back(codec);
  return out;
}

// The codecs of the phone's options ("optionsCodecsGlobal") or of its first account, as a
// client opened for the read sees them; said on standard error.
std::vector<std::string> ClientCodecs(int port, bool account) {
  AccountClient client;
  if (!AwaitTrue([&] { return client.Open(port); }, std::chrono::seconds(60))) return {};
  const std::string list =
      account ? ObjectOf(client.Get(ItemAt(client, ObjectOf(client.Get(client.root, "accounts")), 0), "codecs"))
              : ObjectOf(client.Get(client.root, "optionsCodecsGlobal"));
  const std::vector<std::string> codecs = CodecsRead(client, list);
  std::string text;
  for (const std::string& codec : codecs) text += " | " + codec;
  std::fprintf(stderr, "%s codecs:%s\n", account ? "the account's" : "the phone's", text.c_str());
  return codecs;
}

// The name of a codec ("name on" / "name off" as CodecsRead lists it).
std::string CodecName(const std::string& codec) { return codec.substr(0, codec.rfind(' ')); }

// The first codec ticked among codecs after the first one, which leaves a ticked one when it
// is unticked.
std::string SecondTicked(const std::vector<std::string>& codecs) {
  int ticked = 0;
  for (const std::string& codec : codecs)
    if (codec.size() > 3 && codec.compare(codec.size() - 3, 3, " on") == 0 && ++ticked == 2) return CodecName(codec);
  return "";
}

// Codec ticks and moves are the form's changes: in the account form left open after "Save
// account" of the first account, a move (by click, then by key) keeps the list whole with the
// focus on the moved codec's button, and with a box unticked "Save account" writes the order
// and the tick into the account. A tick then discarded (Cancel, "Discard changes") never
// reaches the account, nor does a tick in Settings discarded on leaving, even once a client
// has saved the options; ticked and saved there, it does. At the smallest size and at the
// first.
TEST(WindowPageForms, CodecTicksAndMovesReachTheOptionsOnlyBySaveAndADiscardUndoesThem) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 10);
    std::vector<std::string> saved = ClientCodecs(row.port, true);
    ROW_CHECK(row, saved.size() >= 3, 11);
    const std::string first = CodecName(saved[0]), second = CodecName(saved[1]), third = CodecName(saved[2]);
    const auto box = [](const std::string& name) { return "Account codec " + name + " enabled"; };

    // Moved by a click and by a key in the form the save left open.
    ROW_CHECK(row, page.Click("Advanced") && page.Click("Move Account codec " + second + " up"), 20);
    ROW_CHECK(row, page.Focused() == "Move Account codec " + second + " up", 21);
    ROW_CHECK(row, page.Wait(box(first)) && page.Wait(box(third)), 22);
    ROW_CHECK(row, page.Shows("Account form message", "Unsaved changes"), 23);
    ROW_CHECK(row, page.Key("Right") && page.Focused() == "Move Account codec " + second + " down" &&
                       page.Key("Return"), 24);
    ROW_CHECK(row, page.Focused() == "Move Account codec " + second + " down" && page.Wait(box(first)), 25);
    ROW_CHECK(row, page.Click("Move Account codec " + third + " up"), 26);
    // Clicked by its name, "down" moves the codec as "up" does, and back.
    ROW_CHECK(row, page.Click("Move Account codec " + first + " down"), 60);
    ROW_CHECK(row, page.Focused() == "Move Account codec " + first + " down", 61);
    ROW_CHECK(row, page.Click("Move Account codec " + first + " up"), 62);
    // Now: first, third, second, ...; nothing of it in the account yet.
    ROW_CHECK(row, ClientCodecs(row.port, true) == saved, 27);
    const std::string off = SecondTicked(saved);
    ROW_CHECK(row, !off.empty() && page.Click(box(off)) && page.Checked(box(off)) == "false", 28);
    ROW_CHECK(row, ClientCodecs(row.port, true) == saved, 29);
    ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", "Saved: registered"), 30);
    std::vector<std::string> wanted = saved;
    std::swap(wanted[1], wanted[2]);
    for (std::string& codec : wanted)
      if (CodecName(codec) == off) codec = off + " off";
    saved = ClientCodecs(row.port, true);
    ROW_CHECK(row, saved == wanted, 31);
    ROW_CHECK(row, page.Wait(box(off)) && page.Checked(box(off)) == "false", 32);

    // Ticked and discarded: the account keeps its codecs.
    ROW_CHECK(row, page.Click(box(off)) && page.Checked(box(off)) == "true", 40);
    ROW_CHECK(row, page.Click("Cancel") && page.Click("Discard changes"), 41);
    ROW_CHECK(row, page.Gone("The account form has unsaved changes."), 42);
    ROW_CHECK(row, ClientCodecs(row.port, true) == saved, 43);
    ROW_CHECK(row, ClientChanges(row.port, [](AccountClient&) { return true; }) && ClientCodecs(row.port, true) == saved,
              44);
    ROW_CHECK(row, page.Click("Edit " + row.Alice()) && page.Click("Advanced") && page.Checked(box(off)) == "false", 45);
    ROW_CHECK(row, page.Click("Cancel"), 46);

    // Settings: unticked and discarded on leaving, then unticked and saved.
    const std::vector<std::string> global = ClientCodecs(row.port, false);
    const std::string globalOff = SecondTicked(global);
    ROW_CHECK(row, !globalOff.empty(), 50);
    const std::string globalBox = globalOff + " enabled";
    ROW_CHECK(row, page.Click("Settings") && page.Click(globalBox) && page.Checked(globalBox) == "false", 51);
    ROW_CHECK(row, page.Shows("Settings state", "Unsaved changes") && ClientCodecs(row.port, false) == global, 52);
    ROW_CHECK(row, page.Click("History") && page.Click("Discard changes"), 53);
    ROW_CHECK(row, ClientChanges(row.port, [](AccountClient&) { return true; }), 54);
    ROW_CHECK(row, ClientCodecs(row.port, false) == global, 55);
    ROW_CHECK(row, page.Click("Settings") && page.Checked(globalBox) == "true", 56);
    ROW_CHECK(row, page.Click(globalBox) && page.Click("Save settings") && page.Shows("Settings state", "Saved"), 57);
    std::vector<std::string> globalWanted = global;
    for (std::string& codec : globalWanted)
      if (CodecName(codec) == globalOff) codec = globalOff + " off";
    ROW_CHECK(row, ClientCodecs(row.port, false) == globalWanted, 58);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  });
}

// A change made back, after a client saved the field with the person's value, to what the
// field read before: the field's first value is the client's, so the change is saved. For
// Settings' "Open chat on new message" (a box), the contact form's "Last name" and the account
// form's "Display name" (text fields). At the smallest size and at the first.
TEST(WindowPageForms, AChangeBackToWhatAFieldReadBeforeAClientsSaveIsSaved) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    // The field's text replaced, as a person selects it all and types.
    const auto retype = [&](const std::string& field, const std::string& text) {
      return page.Click(field) && page.Key("ctrl+a") && page.Type(text) &&
             AwaitTrue([&] { return page.Text(field) == text; }, std::chrono::seconds(10));
    };
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 10);

    // Settings' box.
    const std::string popup = OptionRead(row.port, "optionsChat", "newMessageAutoPopup");
    ROW_CHECK(row, !popup.empty(), 20);
    ROW_CHECK(row, page.Click("Settings") && page.Click("Open chat on new message"), 21);
    ROW_CHECK(row, page.Checked("Open chat on new message") == Flipped(popup), 22);
    // Saved with another of the client's values, which shows once the page has heard of the save.
    ROW_CHECK(row, ClientChanges(row.port, [&](AccountClient& client) {
                return ClientSets(client, "optionsChat", "newMessageAutoPopup", Flipped(popup)) &&
                       ClientSets(client, "optionsForwardingAndAutoAnswer", "forwardExtension", "\"4455\"");
              }),
              23);
    ROW_CHECK(row, OnDisk(row, {"<new_message_auto_popup>" + Flipped(popup) + "</new_message_auto_popup>"}), 24);
    ROW_CHECK(row, AwaitTrue([&] { return page.Text("Forward to") == "4455"; }, std::chrono::seconds(10)), 25);
    ROW_CHECK(row, page.Click("Open chat on new message") && page.Checked("Open chat on new message") == popup, 26);
    ROW_CHECK(row, page.Shows("Settings state", "Unsaved changes"), 27);
    ROW_CHECK(row, page.Click("Save settings") && page.Shows("Settings state", "Saved"), 28);
    ROW_CHECK(row, OnDisk(row, {"<new_message_auto_popup>" + popup + "</new_message_auto_popup>"}), 29);
    ROW_CHECK(row, page.Checked("Open chat on new message") == popup, 30);

    // The account form's Display name.
    const auto accountChange = [&](const std::string& property, const std::string& value) {
      return ClientChangesFirstAccount(
          row.port, [&](AccountClient& one, const std::string& account) { return one.Set(account, property, value); });
    };
    ROW_CHECK(row, page.Click("Accounts") && page.Click("Edit " + row.Alice()) && page.Click("Advanced"), 40);
    ROW_CHECK(row, retype("Display name", "Alice Zero") && page.Click("Save account"), 41);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: ") && OnDisk(row, {"<SIP_callerId>Alice Zero<"}), 42);
    ROW_CHECK(row, retype("Display name", "Alice One"), 43);
    ROW_CHECK(row, accountChange("callerIDName", R"("Alice One")") && OnDisk(row, {"<SIP_callerId>Alice One<"}), 44);
    // The page has heard of the client's change: another of its values shows.
    ROW_CHECK(row, accountChange("authenticationUsername", R"("alice-auth")"), 45);
    ROW_CHECK(row, AwaitTrue([&] { return page.Text("Authentication user") == "alice-auth"; }, std::chrono::seconds(10)),
              46);
    ROW_CHECK(row, retype("Display name", "Alice Zero") && page.Shows("Account form message", "Unsaved changes"), 47);
    ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", "Saved: "), 48);
    ROW_CHECK(row, OnDisk(row, {"<SIP_callerId>Alice Zero<"}), 49);

    // The contact form's Last name.
    AccountClient client;
    ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 50);
    const std::string local = ReadyLocalService(client);
    ROW_CHECK(row, !local.empty(), 51);
    const std::string contact = NewLocalContact(client, local, "Ann", "Adler", "1001");
    ROW_CHECK(row, !contact.empty() && client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 52);
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Edit Ann Adler") && retype("Last name", "Baker"), 53);
    ROW_CHECK(row, client.Set(contact, "nameLast", R"("Baker")"), 54);
    ROW_CHECK(row, client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 55);
    ROW_CHECK(row, page.Wait("Contact Ann Baker"), 56);
    ROW_CHECK(row, retype("Last name", "Adler") && page.Shows("Contact form message", "Unsaved changes"), 57);
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Call Ann Adler"), 58);
    ROW_CHECK(row, client.Get(contact, "nameLast") == R"("Adler")", 59);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  });
}

// A client removes the account whose form is open, and the contact whose form is open: each
// form says so, keeps its heading and fields, and its Save makes the account (registered with
// the password typed again) or the contact anew. At the smallest size and at the first.
TEST(WindowPageForms, AFormWhoseAccountOrContactAClientRemovedSaysSoAndSavesItAnew) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    ROW_CHECK(row, row.AddAccount("secret") && row.Registered(), 10);
    ROW_CHECK(row, page.Wait("Account " + row.Alice()), 11);
    ROW_CHECK(row, ClientChanges(row.port, [](AccountClient& client) {
                const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
                const std::string account = ItemAt(client, accounts, 0);
                return !account.empty() &&
                       client.Execute(accounts, "removeAccount", account).find("error") == std::string::npos;
              }),
              20);
    ROW_CHECK(row, page.Shows("Account form message", "was removed meanwhile"), 21);
    ROW_CHECK(row, page.Wait("Account " + row.Alice()) && page.Text("Server") == row.Server(), 22);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Save account"), 23);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: registered"), 24);
    ROW_CHECK(row, page.Wait(row.Alice() + ": registered"), 25);
    {
      AccountClient after;
      ROW_CHECK(row, AwaitTrue([&] { return after.Open(row.port); }, std::chrono::seconds(60)), 26);
      ROW_CHECK(row, after.Get(ObjectOf(after.Get(after.root, "accounts")), "count") == "1", 27);
    }

    AccountClient client;
    ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 29);
    const std::string local = ReadyLocalService(client);
    ROW_CHECK(row, !local.empty(), 30);
    const std::string contact = NewLocalContact(client, local, "Ann", "Adler", "1001");
    ROW_CHECK(row, !contact.empty() && client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 31);
    ROW_CHECK(row, page.Click("Contacts") && page.Click("Edit Ann Adler") && page.Fill("Phone 2", "1002"), 32);
    ROW_CHECK(row, client.Execute(contact, "remove", "false").find(R"("result":0)") != std::string::npos, 33);
    ROW_CHECK(row, page.Shows("Contact form message", "was deleted meanwhile"), 34);
    ROW_CHECK(row, page.Text("Last name") == "Adler" && page.Text("Phone 2") == "1002", 35);
    ROW_CHECK(row, page.Click("Save contact") && page.Wait("Call Ann Adler"), 36);
    ROW_CHECK(row, page.Shows("Contacts count", "1 contact"), 37);
    ROW_CHECK(row, page.Click("Edit Ann Adler") && page.Text("Phone 1") == "1001" && page.Text("Phone 2") == "1002", 38);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// A user name of 40 characters: the account's name in the list and the form's heading.
constexpr char kLongUser[] = "bartholomew.featherstonehaugh-montgomery";

// The account of kLongUser saved from the form the start shows, registered and shown so; its
// name as the page lists it in who.
bool AddLongAccount(FormRow& row, std::string& who) {
  who = std::string(kLongUser) + "@" + row.Server();
  AccessiblePage& page = *row.page;
  return page.Fill("Server", row.Server()) && page.Fill("User", kLongUser) && page.Fill("Password", "secret") &&
         page.Click("Save account") && page.Wait(who + ": registered") && page.Wait("Account " + who);
}

// The codec of a client's list named name; "" when it holds none so named.
std::string ClientCodec(AccountClient& client, const std::string& list, const std::string& name) {
  const int count = std::atoi(client.Get(list, "count").c_str());
  for (int i = 0; i < count; ++i) {
    const std::string codec = ItemAt(client, list, i);
    if (!codec.empty() && client.Get(codec, "name") == "\"" + name + "\"") return codec;
  }
  return "";
}

// On a client's codec list: off unticked, and first and second swapped in the order; false
// when a codec is missing or a write was refused.
bool ClientUnticksAndSwaps(AccountClient& client, const std::string& list, const std::string& off,
                           const std::string& first, const std::string& second) {
  const std::string o = ClientCodec(client, list, off), a = ClientCodec(client, list, first),
                    b = ClientCodec(client, list, second);
  if (o.empty() || a.empty() || b.empty()) return false;
  const std::string priorityA = client.Get(a, "priority"), priorityB = client.Get(b, "priority");
  return client.Set(o, "selected", "false") && client.Set(a, "priority", priorityB) &&
         client.Set(b, "priority", priorityA);
}

// The codecs the page's list named list shows, as CodecsRead lists them ("name on" or "name
// off", first first); prefix starts each box's name ("Account codec "). Said on standard error.
std::vector<std::string> PageCodecs(AccessiblePage& page, const std::string& list, const std::string& prefix) {
  static const std::string kEnabled = " enabled";
  std::vector<std::string> codecs;
  const std::vector<std::string> names = page.Read(list, list);
  std::string text;
  for (size_t i = 1; i < names.size(); ++i) {
    const std::string& box = names[i];
    if (box.size() <= prefix.size() + kEnabled.size() || box.rfind(prefix, 0) != 0 ||
        box.compare(box.size() - kEnabled.size(), kEnabled.size(), kEnabled) != 0)
      continue;
    codecs.push_back(box.substr(prefix.size(), box.size() - prefix.size() - kEnabled.size()) +
                     (page.Checked(box) == "true" ? " on" : " off"));
    text += " | " + codecs.back();
  }
  std::fprintf(stderr, "the page's %s:%s\n", list.c_str(), text.c_str());
  return codecs;
}

// codecs with the one at index unticked.
std::vector<std::string> Unticked(std::vector<std::string> codecs, size_t index) {
  codecs[index] = CodecName(codecs[index]) + " off";
  return codecs;
}

// A codec ticked or moved in Settings and in the account form (its user a name of 40
// characters) and left pending while a JSON-RPC client unticks another (GSM FR among the first
// seven, all ticked at the start) and swaps two more, and saves (in Settings the person moves
// a codec up; in the account one down, which the client moves to the top): the form shows the
// client's changes with the person's over them, the person's move made again where the client
// moved that codec, and its save writes just that, the client's untick and order staying, as
// "get" then reads and the form shows. At the smallest size and at the first.
TEST(WindowPageForms, ACodecChangeOfAClientsThePersonLeftStaysBesideThePersonsTickAndMove) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    std::string who;
    ROW_CHECK(row, AddLongAccount(row, who), 10);

    // Settings: the person moves the third codec above the second and unticks the fourth.
    const std::vector<std::string> global = ClientCodecs(row.port, false);
    ROW_CHECK(row, global.size() >= 7 && SecondTicked(global) == CodecName(global[1]) && Unticked(global, 6) != global,
              11);
    std::vector<std::string> name;
    for (size_t i = 0; i < 7; ++i) name.push_back(CodecName(global[i]));
    ROW_CHECK(row, page.Click("Settings") && page.Click("Move " + name[2] + " up"), 20);
    // "down" clicked by its name as "up" is, and moved back.
    ROW_CHECK(row, page.Click("Move " + name[0] + " down") && page.Click("Move " + name[0] + " up"), 60);
    ROW_CHECK(row, page.Click(name[3] + " enabled") && page.Checked(name[3] + " enabled") == "false", 21);
    ROW_CHECK(row,
              ClientChanges(row.port,
                            [&](AccountClient& client) {
                              return ClientUnticksAndSwaps(client,
                                                           ObjectOf(client.Get(client.root, "optionsCodecsGlobal")),
                                                           name[6], name[4], name[5]);
                            }),
              22);
    std::vector<std::string> wanted = Unticked(Unticked(global, 3), 6);
    std::swap(wanted[1], wanted[2]);
    std::swap(wanted[4], wanted[5]);
    ROW_CHECK(row, AwaitTrue([&] { return page.Checked(name[6] + " enabled") == "false"; }, std::chrono::seconds(10)),
              23);
    ROW_CHECK(row, PageCodecs(page, "Codecs", "") == wanted && page.Shows("Settings state", "Unsaved changes"), 24);
    ROW_CHECK(row, page.Click("Save settings") && page.Shows("Settings state", "Saved"), 25);
    ROW_CHECK(row, ClientCodecs(row.port, false) == wanted, 26);
    ROW_CHECK(row, PageCodecs(page, "Codecs", "") == wanted, 27);

    // The account form: the second codec moved below the third, and by the client to the top.
    const std::vector<std::string> account = ClientCodecs(row.port, true);
    ROW_CHECK(row, account.size() >= 7, 30);
    for (size_t i = 0; i < 7; ++i) name[i] = CodecName(account[i]);
    const std::string prefix = "Account codec ";
    ROW_CHECK(row, page.Click("Accounts") && page.Click("Edit " + who) && page.Click("Advanced"), 31);
    ROW_CHECK(row, page.Click(prefix + name[3] + " enabled") && page.Checked(prefix + name[3] + " enabled") == "false",
              32);
    // From that box up by two rows to the second codec's, and right to its "down", by keys.
    ROW_CHECK(row, page.Key("Up") && page.Key("Up") && page.Key("Right") && page.Key("Right"), 33);
    ROW_CHECK(row, page.Focused() == "Move " + prefix + name[1] + " down" && page.Key("Return"), 33);
    ROW_CHECK(row,
              ClientChangesFirstAccount(row.port,
                                        [&](AccountClient& one, const std::string& it) {
                                          const std::string list = ObjectOf(one.Get(it, "codecs"));
                                          return ClientUnticksAndSwaps(one, list, name[6], name[4], name[5]) &&
                                                 one.Set(ClientCodec(one, list, name[1]), "priority", "-1");
                                        }),
              34);
    wanted = Unticked(Unticked(account, 3), 6);
    std::swap(wanted[1], wanted[2]);
    std::swap(wanted[4], wanted[5]);
    ROW_CHECK(
        row,
        AwaitTrue([&] { return page.Checked(prefix + name[6] + " enabled") == "false"; }, std::chrono::seconds(10)),
        35);
    ROW_CHECK(row, PageCodecs(page, "Account codec order", prefix) == wanted, 36);
    ROW_CHECK(row, page.Shows("Account form message", "Unsaved changes"), 36);
    ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", "Saved: registered"), 37);
    ROW_CHECK(row, ClientCodecs(row.port, true) == wanted, 38);
    ROW_CHECK(row, PageCodecs(page, "Account codec order", prefix) == wanted, 39);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  });
}

// The accounts of Config.xml as the last save wrote them.
std::string AccountsOnDisk(FormRow& row) {
  const std::string config = ReadBytes(row.program.sandbox().Config());
  const size_t from = config.find("<accounts"), to = config.find("</accounts>");
  return from == std::string::npos || to == std::string::npos ? "" : config.substr(from, to - from);
}

// The message of the account form in sight and drawn whole, at the bottom of the view.
bool MessageInSight(AccessiblePage& page) {
  return InSight(page, "Account form message") && page.Whole("Account form message");
}

// An account (its user a name of 40 characters) edited in every field the form has, its
// password and a codec's place among them, with a server the phone cannot take: "Save
// account" is refused, saying why in sight, and writes none of it, the form keeping what was
// typed; "Cancel" and "Discard changes" then leave the account as it was, as a client reads it
// and as Config.xml holds it once the client has saved the options (the password too). At the
// smallest size and at the first.
TEST(WindowPageForms, ARefusedAccountSaveWritesNoneOfItsFields) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    std::string who;
    ROW_CHECK(row, AddLongAccount(row, who), 10);
    const std::vector<std::string> codecs = ClientCodecs(row.port, true);
    ROW_CHECK(row, codecs.size() >= 3 && ClientChanges(row.port, [](AccountClient&) { return true; }), 11);
    const std::string before = AccountsOnDisk(row);
    ROW_CHECK(row, before.find(std::string(">") + kLongUser + "<") != std::string::npos, 12);

    const std::string doubled = "sip:sip:" + row.Server();
    const auto retype = [&](const std::string& field, const std::string& text) {
      return page.Click(field) && page.Key("ctrl+a") && page.Type(text);
    };
    ROW_CHECK(row, page.Click("Advanced") && retype("Server", doubled) && page.Fill("Password", "changed"), 20);
    ROW_CHECK(row, retype("Display name", "Someone Else") && retype("Authentication user", "other"), 21);
    ROW_CHECK(row, retype("Registration expiry", "600") && page.Click("ZRTP"), 22);
    ROW_CHECK(row, page.Click("Watch presence") && page.Click("Publish presence"), 23);
    ROW_CHECK(row, page.Click("Move Account codec " + CodecName(codecs[2]) + " up"), 24);
    ROW_CHECK(row, page.Click("Save account"), 25);
    ROW_CHECK(row,
              page.Shows("Account form message",
                         "Not saved: The server \"" + doubled + "\" cannot be taken: a scheme is written twice"),
              26);
    WindowedProgram::Screenshot("account-refused-whole-" + std::to_string(size.width));
    ROW_CHECK(row, MessageInSight(page), 27);
    std::vector<std::string> moved = codecs;
    std::swap(moved[1], moved[2]);
    ROW_CHECK(row, page.Text("Server") == doubled && page.Text("Display name") == "Someone Else", 28);
    ROW_CHECK(row, PageCodecs(page, "Account codec order", "Account codec ") == moved, 28);
    ROW_CHECK(row, ClientCodecs(row.port, true) == codecs, 29);

    ROW_CHECK(row, page.Click("Cancel") && page.Click("Discard changes"), 30);
    ROW_CHECK(row, page.Gone("The account form has unsaved changes.") && page.Gone("Save account"), 31);
    ROW_CHECK(row, ClientChanges(row.port, [](AccountClient&) { return true; }), 32);
    ROW_CHECK(row, ClientCodecs(row.port, true) == codecs, 33);
    const std::string after = AccountsOnDisk(row);
    if (after != before)
      std::fprintf(stderr, "the accounts on disk before:\n%s\nafter:\n%s\n", before.c_str(), after.c_str());
    ROW_CHECK(row, after == before, 34);
    ROW_CHECK(row, page.Wait(who + ": registered"), 35);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// The account whose form is open removed by a client, its user a name of 40 characters: the
// form, adding it anew, asks for its password (the field empty, marked as needed, with no
// "unchanged"), and "Save account" without one is refused saying so in sight, adding nothing;
// with the password given it adds the account, which registers. At the smallest size and at
// the first.
TEST(WindowPageForms, AnAccountAddedAnewAfterAClientRemovedItAsksForItsPassword) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    std::string who;
    ROW_CHECK(row, AddLongAccount(row, who), 11);
    ROW_CHECK(
        row, page.Attribute("Password", "placeholder-text") == "unchanged" && page.Required("Password") == "false", 12);
    const auto accounts = [&] {
      AccountClient client;
      return AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60))
                 ? client.Get(ObjectOf(client.Get(client.root, "accounts")), "count")
                 : "";
    };
    ROW_CHECK(row,
              ClientChanges(row.port,
                            [](AccountClient& client) {
                              const std::string list = ObjectOf(client.Get(client.root, "accounts"));
                              const std::string account = ItemAt(client, list, 0);
                              return !account.empty() &&
                                     client.Execute(list, "removeAccount", account).find("error") == std::string::npos;
                            }),
              20);
    ROW_CHECK(row, page.Shows("Account form message", "was removed meanwhile") && MessageInSight(page), 21);
    ROW_CHECK(row, page.Text("Password").empty() && page.Required("Password") == "true", 22);
    ROW_CHECK(row, page.Attribute("Password", "placeholder-text") != "unchanged", 23);

    ROW_CHECK(row, page.Click("Save account"), 30);
    ROW_CHECK(
        row,
        page.Shows("Account form message", "The password is needed: the account is added anew, without the one it had"),
        31);
    WindowedProgram::Screenshot("account-password-asked-" + std::to_string(size.width));
    ROW_CHECK(row, MessageInSight(page), 32);
    ROW_CHECK(row, accounts() == "0" && AccountsOnDisk(row).find(kLongUser) == std::string::npos, 33);

    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Save account"), 40);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: registered") && page.Wait(who + ": registered"), 41);
    ROW_CHECK(row, accounts() == "1" && page.Required("Password") == "false", 42);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  });
}

// The account's "transportType" as a client reads it: "0" UDP, "1" TCP, "2" TLS; "" unread.
std::string ClientTransport(int port) {
  AccountClient client;
  if (!AwaitTrue([&] { return client.Open(port); }, std::chrono::seconds(60))) return "";
  const std::string account = ItemAt(client, ObjectOf(client.Get(client.root, "accounts")), 0);
  return account.empty() ? "" : client.Get(account, "transportType");
}

// A Transport chosen in the account form that the server's ";transport=" contradicts is
// refused naming both, in sight, and nothing is saved: for a new account (TCP chosen, the
// server TLS), which is not made, and for the account then saved (its user a name of 40
// characters), set to TLS by its server and then to TCP in the form, which keeps TLS while the
// form keeps TCP. Mended in the server, each saves on TCP and registers. At the smallest size
// and at the first.
TEST(WindowPageForms, ATransportChosenThatTheServerContradictsIsRefusedNamingBoth) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    const std::string tls = row.Server() + ";transport=tls", tcp = row.Server() + ";transport=tcp";
    const std::string refused =
        "Not saved: The server \"" + tls +
        "\" cannot be taken: it names TLS where the transport chosen is TCP: an account runs on "
        "one transport";
    const auto retype = [&](const std::string& field, const std::string& text) {
      return page.Click(field) && page.Key("ctrl+a") && page.Type(text);
    };

    ROW_CHECK(row, page.Fill("Server", tls) && page.Fill("User", kLongUser) && page.Fill("Password", "secret"), 10);
    ROW_CHECK(row, page.Click("Advanced") && page.Click("Transport") && page.Key("Down") && page.Key("Return"), 11);
    ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", refused), 12);
    WindowedProgram::Screenshot("account-transport-refused-" + std::to_string(size.width));
    ROW_CHECK(row, MessageInSight(page), 13);
    ROW_CHECK(row, page.Wait("New account") && page.Shows("Default account state", "No account"), 14);
    ROW_CHECK(row, retype("Server", tcp) && page.Click("Save account"), 15);
    ROW_CHECK(row, page.Wait(std::string(kLongUser) + "@" + row.Server() + ": registered"), 16);
    ROW_CHECK(row, ClientTransport(row.port) == "1", 16);

    // Saved on TLS by its server alone, then TCP chosen.
    ROW_CHECK(row, retype("Server", tls) && page.Click("Save account") && page.Shows("Account form message", "Saved"),
              20);
    ROW_CHECK(row, AwaitTrue([&] { return ClientTransport(row.port) == "2"; }, std::chrono::seconds(10)), 21);
    ROW_CHECK(row, page.Click("Advanced") && page.Click("Transport") && page.Key("Up") && page.Key("Return"), 22);
    ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", refused), 23);
    ROW_CHECK(row, MessageInSight(page), 24);
    ROW_CHECK(row, ClientTransport(row.port) == "2" && page.Text("Server") == tls, 25);
    ROW_CHECK(row, retype("Server", tcp) && page.Click("Save account"), 30);
    ROW_CHECK(row, page.Shows("Account form message", "Saved: registered") && ClientTransport(row.port) == "1", 31);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// A number option as a client reads it: the result's text ("3478"), "" unread. group names the
// root's option group; empty, the first account's property is read.
std::string ClientNumber(int port, const std::string& group, const std::string& name) {
  AccountClient client;
  if (!AwaitTrue([&] { return client.Open(port); }, std::chrono::seconds(60))) return "";
  const std::string object = group.empty() ? ItemAt(client, ObjectOf(client.Get(client.root, "accounts")), 0)
                                           : ObjectOf(client.Get(client.root, group));
  return object.empty() ? "" : client.Get(object, name);
}

// A number field of a form, its range, and the option it writes.
struct NumberField {
  const char* name;  // its accessible name
  long long low, high;
  const char* group;  // the option group a client reads it in; "" for the first account's
  const char* option;
};

// Every number field of Settings and of the account form, each at one past its bounds and at
// ten times its top ("Save settings" or "Save account"; "Forward to" or "Display name" edited in
// the same save): refused, saying which field and its range in sight, and nothing written
// (Config.xml byte for byte, and the option as a client reads it); at each bound it is saved.
// A new account's expiry past its range adds no account. The account's user a name of 40
// characters; at the smallest size and at the first. (A STUN port of 99999 read "Saved" and
// was written, and one of 0 read "Saved" and was dropped.)
TEST(WindowPageForms, ANumberPastItsFieldsRangeIsRefusedNamingItAndNothingIsWritten) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    const auto retype = [&](const std::string& field, const std::string& text) {
      return page.Click(field) && page.Key("ctrl+a") && page.Type(text);
    };
    // A number typed over what the field held (xdotool takes a leading "-" for an option).
    const auto renumber = [&](const std::string& field, long long value) {
      const std::string digits = std::to_string(value < 0 ? -value : value);
      return page.Click(field) && page.Key("ctrl+a") && (value >= 0 || page.Key("minus")) && page.Type(digits);
    };
    const auto refusal = [](const NumberField& field, long long value) {
      std::string name = field.name;
      if (name.size() > 1 && std::islower(static_cast<unsigned char>(name[1]))) name[0] = std::tolower(name[0]);
      return "Not saved: The " + name + " \"" + std::to_string(value) +
             "\" cannot be taken: it must be a whole number from " + std::to_string(field.low) + " to " +
             std::to_string(field.high);
    };
    const auto config = [&] { return ReadBytes(row.program.sandbox().Config()); };
    // Each value of field saved from the state line state with its Save: past the range
    // refused and nothing written, at the bounds saved. step numbers the field's first step.
    const auto walk = [&](const NumberField& field, const std::string& save, const std::string& state,
                          const std::string& other, int step) -> int {
      for (const long long past : {field.low - 1, field.high + 1, field.high * 10}) {
        const std::string before = config(), option = ClientNumber(row.port, field.group, field.option);
        ROW_CHECK(row, !option.empty(), step);
        ROW_CHECK(row, renumber(field.name, past) && retype(other, "5151") && page.Click(save), step + 1);
        ROW_CHECK(row, page.Shows(state, refusal(field, past)), step + 2);
        ROW_CHECK(row, InSight(page, state) && page.Whole(state), step + 3);
        ROW_CHECK(row, config() == before && ClientNumber(row.port, field.group, field.option) == option, step + 4);
        ROW_CHECK(row, page.Text(field.name) == std::to_string(past) && page.Text(other) == "5151", step + 5);
      }
      for (const long long bound : {field.low, field.high}) {
        ROW_CHECK(row, renumber(field.name, bound) && page.Click(save), step + 6);
        ROW_CHECK(row, page.Shows(state, "Saved"), step + 7);
        ROW_CHECK(row, ClientNumber(row.port, field.group, field.option) == std::to_string(bound), step + 8);
      }
      return 0;
    };

    // Settings: the delay is written once the mode has one.
    ROW_CHECK(row,
              page.Click("Settings") && page.Click("Answer automatically") && page.Key("Down") && page.Key("Return") &&
                  page.Click("Save settings") && page.Shows("Settings state", "Saved"),
              10);
    const NumberField settings[] = {
        {"Delay in seconds", 0, 2147483647, "optionsForwardingAndAutoAnswer", "autoAnswerSeconds"},
        {"STUN port", 1, 65535, "optionsSTUN", "port"}};
    int step = 20;
    for (const NumberField& field : settings) {
      if (const int failed = walk(field, "Save settings", "Settings state", "Forward to", step)) return failed;
      step += 10;
    }
    WindowedProgram::Screenshot("settings-number-refused-" + std::to_string(size.width));

    // A new account's expiry past its range: no account is added.
    const NumberField expiry{"Registration expiry", 30, 2147483647, "", "registrationExpiryTime"};
    ROW_CHECK(row, page.Click("Accounts") && page.Fill("Server", row.Server()) && page.Fill("User", kLongUser), 50);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Advanced") && renumber(expiry.name, 29), 51);
    ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", refusal(expiry, 29)), 52);
    ROW_CHECK(row, MessageInSight(page) && page.Shows("Default account state", "No account"), 53);
    ROW_CHECK(row, AccountsOnDisk(row).find(kLongUser) == std::string::npos, 54);
    const std::string who = std::string(kLongUser) + "@" + row.Server();
    ROW_CHECK(row, renumber(expiry.name, 600) && page.Click("Save account") && page.Wait(who + ": registered"), 55);
    ROW_CHECK(row, page.Click("Advanced") && page.Text(expiry.name) == "600", 56);
    if (const int failed = walk(expiry, "Save account", "Account form message", "Display name", 60)) return failed;
    WindowedProgram::Screenshot("account-number-refused-" + std::to_string(size.width));
    ROW_CHECK(row, row.Stop(), 70);
    return 0;
  });
}

// A Transport the person chose is the account's whatever it reads: a new account whose
// outbound proxy names TLS ("sips:" or ";transport=tls"), its Transport moved to TCP and back
// to UDP, is refused naming both and not added, and so is each transport chosen (UDP, TCP, TLS)
// against a proxy naming another, for a new account and for one saved, nothing written; a new
// account whose Transport the person never touched follows its proxy. The user a name of 40
// characters; at the smallest size, and at the first with UDP chosen alone. (Moved back to UDP,
// the choice was taken for none: the account was saved on TLS without a word and the form read
// TLS.)
TEST(WindowPageForms, ATransportThePersonChoseIsRefusedWhereAFieldNamesAnother) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    FormRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 9);
    const char* transports[] = {"UDP", "TCP", "TLS"};
    // The outbound proxy naming each transport, the way a provider's page writes it.
    const std::string proxies[] = {row.Server() + ";transport=udp", row.Server() + ";transport=tcp",
                                   "sips:" + row.Server()};
    const auto retype = [&](const std::string& field, const std::string& text) {
      return page.Click(field) && page.Key("ctrl+a") && page.Type(text);
    };
    const auto refusal = [&](const std::string& proxy, int named, int chosen) {
      return "Not saved: The outbound proxy \"" + proxy + "\" cannot be taken: it names " + transports[named] +
             " where the transport chosen is " + transports[chosen] + ": an account runs on one transport";
    };
    int shown = 0;  // the Transport the form shows: 0 UDP, 1 TCP, 2 TLS
    const auto move = [&](int to) {
      for (; shown != to; shown += to > shown ? 1 : -1)
        if (!page.Click("Transport") || !page.Key(to > shown ? "Down" : "Up") || !page.Key("Return")) return false;
      return true;
    };
    // chosen by the person: moved away first where the form shows it already.
    const auto choose = [&](int chosen) {
      return (shown != chosen || move(chosen == 0 ? 1 : chosen - 1)) && move(chosen);
    };
    const std::string who = std::string(kLongUser) + "@" + row.Server();
    // Refused, said in sight, and nothing written: no account added, or the one saved as it was.
    const auto refused = [&](const std::string& proxy, int named, int chosen, int step) -> int {
      const std::string before = AccountsOnDisk(row), transport = ClientTransport(row.port);
      ROW_CHECK(row, retype("Outbound proxy", proxy) && choose(chosen), step);
      ROW_CHECK(row, page.Click("Save account") && page.Shows("Account form message", refusal(proxy, named, chosen)),
                step + 1);
      ROW_CHECK(row, MessageInSight(page) && page.Text("Outbound proxy") == proxy, step + 2);
      ROW_CHECK(row, AccountsOnDisk(row) == before && ClientTransport(row.port) == transport, step + 3);
      return 0;
    };
    ROW_CHECK(row, page.Fill("Server", row.Server()) && page.Fill("User", kLongUser), 10);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Advanced"), 11);
    // UDP chosen back after TCP against a proxy naming TLS either way, then every other pair.
    for (const std::string& proxy : {"sips:" + row.Server(), row.Server() + ";transport=tls"})
      if (const int failed = refused(proxy, 2, 0, proxy[0] == 's' ? 12 : 16)) return failed;
    // Every pair at the smallest size; at the first the transports chosen back to UDP alone.
    const std::vector<int> chosenTransports = size.width ? std::vector<int>{1, 2, 0} : std::vector<int>{0};
    int step = 20;
    for (const int chosen : chosenTransports)
      for (int named = 0; named < 3; ++named) {
        if (named == chosen) continue;
        if (const int failed = refused(proxies[named], named, chosen, step)) return failed;
        step += 4;
      }
    WindowedProgram::Screenshot("account-transport-chosen-refused-" + std::to_string(size.width));
    ROW_CHECK(row, page.Shows("Default account state", "No account"), 50);
    ROW_CHECK(row, AccountsOnDisk(row).find(kLongUser) == std::string::npos, 51);
    // Mended, the proxy naming the transport chosen (UDP): the account is added on it.
    ROW_CHECK(row, retype("Outbound proxy", proxies[0]) && page.Click("Save account"), 52);
    ROW_CHECK(row, page.Wait(who + ": registered") && ClientTransport(row.port) == "0", 53);

    // The account saved: each transport chosen against a proxy naming the next, the form then
    // discarded.
    step = 60;
    for (const int chosen : chosenTransports) {
      ROW_CHECK(row, page.Click("Advanced"), step);
      if (const int failed = refused(proxies[(chosen + 1) % 3], (chosen + 1) % 3, chosen, step + 1)) return failed;
      ROW_CHECK(row, page.Click("Cancel") && page.Click("Discard changes") && page.Click("Edit " + who), step + 5);
      shown = 0;
      step += 6;
    }
    ROW_CHECK(row, page.Click("Remove " + who) && page.Click("Remove account") && page.Wait("New account"), 80);
    ROW_CHECK(
        row,
        AwaitTrue([&] { return AccountsOnDisk(row).find(kLongUser) == std::string::npos; }, std::chrono::seconds(10)),
        81);

    // Untouched, a new account follows its proxy: TLS.
    ROW_CHECK(row, page.Fill("Server", row.Server()) && page.Fill("User", kLongUser), 90);
    ROW_CHECK(row, page.Fill("Password", "secret") && page.Click("Advanced"), 91);
    ROW_CHECK(row, page.Fill("Outbound proxy", proxies[2]) && page.Click("Save account"), 92);
    ROW_CHECK(row, page.Shows("Account form message", "Saved") && page.Wait("Account " + who), 93);
    ROW_CHECK(row, AwaitTrue([&] { return ClientTransport(row.port) == "2"; }, std::chrono::seconds(10)), 94);
    ROW_CHECK(row, row.Stop(), 100);
    return 0;
  });
}

}  // namespace
}  // namespace windowed
