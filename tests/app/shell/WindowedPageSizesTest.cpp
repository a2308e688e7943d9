// The program's own page in its window under Xvfb at every size from the smallest the window
// declares up, at a text scale of 1 and of 1.5 (GDK_DPI_SCALE), and used by keyboard, as a
// person would through the accessibility tree (AccessiblePage.h): the window sized with the
// tools a window manager uses (xdotool), a contact with a 41-character name in a call with
// baresip (bob) through kamailio; the rows a contact search fills anew, at the size at start and
// the smallest. Each row in a namespace of its own; a failed step leaves a screenshot, the
// page's tree and the logs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedImportRow.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/window/VorlanApp.h"

// Last: X11's macros would clash with the names above.
#include "app/shell/WindowSizeHints.h"

namespace windowed {
namespace {

using namespace headless;

// The program with its own page, kamailio, baresip as bob (answering) and the driver.
struct SizeRow : BobRow {
  // textScale: GDK_DPI_SCALE for the program, "" for none.
  explicit SizeRow(const std::string& textScale = "") {
    if (!textScale.empty()) program.sandbox().environment.push_back("GDK_DPI_SCALE=" + textScale);
    // bob's tone lasts the row: at its end baresip would hang up.
    bobToneSeconds = 270;
  }

  // The peers and the page, the window sized to width x height when given; 0, or the step
  // that failed.
  int Start(int width = 0, int height = 0) {
    if (const int step = BobRow::Start()) return step;
    if (width && !SizeWindow(width, height)) return Fail(9);
    return 0;
  }
  // Up, then the smallest size the main window declares in width and height; 0, or the step
  // that failed.
  int UpAtTheSmallest(int& width, int& height) {
    if (const int step = Up()) return step;
    return DeclaredMinimum(width, height) ? 0 : Fail(10);
  }

  // The long-named contact called from Contacts and answered by bob.
  bool CallLongContact() {
    const size_t before = Count("Call established");
    return page->Click(std::string("Call ") + kLongName) &&
           AwaitTrue([&] { return Count("Call established") > before; }, std::chrono::seconds(30)) &&
           page->Shows(std::string("Call state @ Call with ") + kLongName, "connected");
  }
  size_t Count(const std::string& piece) {
    const std::string log = bob.Log();
    size_t n = 0;
    for (size_t at = log.find(piece); at != std::string::npos; at = log.find(piece, at + 1)) ++n;
    return n;
  }
};

// Where the page's fixed parts are: the header's first button and the default account's state.
struct Frame {
  int navX = -1, navY = -1, stateX = -1, stateY = -1;
  bool operator==(const Frame&) const = default;
};
Frame FrameOf(AccessiblePage& page) {
  Frame f;
  int w = 0, h = 0;
  if (!page.Showing("Phone", f.navX, f.navY, w, h) || !page.Showing("Default account state", f.stateX, f.stateY, w, h))
    return Frame{};
  return f;
}

// The control named name brought into the window by its view's scrolling (as the wheel or
// a screen reader would), inside it, and the page's frame still where it was.
bool Reachable(AccessiblePage& page, const std::string& name, const Frame& frame) {
  int x = 0, y = 0, w = 0, h = 0;
  const bool fits = page.Box(name, x, y, w, h) && InSight(page, name);
  const Frame now = FrameOf(page);
  if (!(now == frame))
    std::fprintf(stderr, "the page moved: its first button at %d,%d (was %d,%d)\n", now.navX, now.navY, frame.navX,
                 frame.navY);
  return fits && now == frame;
}

// At the window's smallest size (the page's, times the text scale) and at 640x480 and up to
// 800x600, with the long-named contact in a call: the header, the strip's state, timer and
// buttons lie whole in the window (the name shortened, whole in its tool tip); Contacts',
// Accounts', Settings' and History's controls are reached by their view's scrolling while
// the header and status bar stay in place; Tab and Shift+Tab from the search field (onto the
// list, onto the strip's "Hang up") never move the page.
void FitsFromTheSmallestSize(const std::string& textScale, double scale) {
  ExpectPassed(peertest::InLoopbackNamespace([&] {
    SizeRow row(textScale);
    int minWidth = 0, minHeight = 0;
    if (const int up = row.UpAtTheSmallest(minWidth, minHeight)) return up;
    AccessiblePage& page = *row.page;
    std::fprintf(stderr, "the window's smallest size: %dx%d\n", minWidth, minHeight);
    ROW_CHECK(row, minWidth == static_cast<int>(std::ceil(CVorlanApp::kPageMinWidth * scale)), 11);
    ROW_CHECK(row, minHeight == static_cast<int>(std::ceil(CVorlanApp::kPageMinHeight * scale)), 12);
    ROW_CHECK(row, row.AddLongContact(), 13);
    const std::string name(kLongName);

    std::vector<RowSize> sizes = {{minWidth, minHeight}};
    for (const RowSize& more : {RowSize{640, 480}, RowSize{800, 600}})
      if (more.width >= minWidth && more.height >= minHeight) sizes.push_back(more);
    int step = 20;
    for (const RowSize& size : sizes) {
      std::fprintf(stderr, "at %dx%d\n", size.width, size.height);
      // A call for each size: the rows saw a call end after a minute.
      ROW_CHECK(row, SizeWindow(size.width, size.height) && page.Click("Contacts") && row.CallLongContact(), step);
      ROW_CHECK(row, page.Click("Contacts") && page.Wait("Call in progress"), step + 1);
      WindowedProgram::Screenshot("sizes-" + std::to_string(size.width) + "x" + std::to_string(size.height));
      for (const char* control : {"Phone", "Contacts", "Chat", "History", "Settings", "Accounts", "My presence"})
        ROW_CHECK(row, InSight(page, control), step + 2);
      for (const char* control : {"Call state @ Call in progress", "Call timer @ Call in progress",
                                  "Open the calls in Phone", "Hang up @ Call in progress"})
        ROW_CHECK(row, InSight(page, control), step + 3);
      ROW_CHECK(row, page.Whole("Call state @ Call in progress") && page.Whole("Call timer @ Call in progress"),
                step + 4);
      ROW_CHECK(row, page.Description("Call peer @ Call in progress") == name, step + 5);
      const Frame frame = FrameOf(page);
      ROW_CHECK(row, frame.navX >= 0, step + 6);

      for (const std::string& control : {std::string("Search contacts"), std::string("Add contact"), "Call " + name, "Chat with " + name,
                                         "Edit " + name, "Delete " + name})
        ROW_CHECK(row, Reachable(page, control, frame), step + 7);
      // The focus onto the list and back onto the strip: the page stays.
      ROW_CHECK(row, page.Click("Search contacts"), step + 8);
      for (int tab = 0; tab < 5; ++tab) ROW_CHECK(row, page.Key("Tab") && FrameOf(page) == frame, step + 9);
      ROW_CHECK(row, page.Click("Search contacts") && page.Key("shift+Tab") && page.Focused() == "Hang up", step + 10);
      ROW_CHECK(row, FrameOf(page) == frame && InSight(page, "Hang up @ Call in progress"), step + 11);

      ROW_CHECK(row, page.Click("Accounts") && page.Click("Add account"), step + 12);
      for (const char* control : {"Server", "Save account", "Cancel"})
        ROW_CHECK(row, Reachable(page, control, frame), step + 13);
      ROW_CHECK(row, page.Click("Cancel"), step + 14);
      ROW_CHECK(row, page.Click("Settings"), step + 15);
      for (const char* control : {"Microphone", "Save settings", "Add directory"})
        ROW_CHECK(row, Reachable(page, control, frame), step + 16);
      ROW_CHECK(row, InSight(page, "Save settings"), step + 17);
      ROW_CHECK(row, page.Click("History"), step + 18);
      for (const char* control : {"Delete all history", "History state"})
        ROW_CHECK(row, Reachable(page, control, frame), step + 19);
      ROW_CHECK(row, page.Click("Hang up @ Call in progress") && page.Gone("Call in progress"), step + 19);
      step += 20;
    }
    ROW_CHECK(row, row.Stop(), 91);
    return 0;
  }));
}

// At the smallest size: the first account's form with a wrong password says so whole in its
// bar (wrapped, not cut); with the password corrected, a call to the long-named contact and a
// call from him missed, History's rows keep their kind whole (the name gives way, whole in the
// row's tool tip) and "1 missed call" stays on one line of the status bar.
TEST(WindowPageSizes, AtTheSmallestSizeEveryMessageAndStateIsWhole) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    SizeRow row;
    if (const int up = row.Start(CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight)) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddAccount("wrong"), 20);
    ROW_CHECK(row, page.Shows("Account form message", "(Unauthorized): correct them and save again"), 21);
    WindowedProgram::Screenshot("sizes-wrong-password");
    ROW_CHECK(row, InSight(page, "Account form message") && page.Whole("Account form message"), 22);
    ROW_CHECK(row, page.Description("Account form message").find("correct them and save again") != std::string::npos,
              22);
    const std::string alice = "alice@" + row.Server();
    ROW_CHECK(row, page.Click("Password") && page.Key("ctrl+a") && page.Type("secret") && page.Click("Save account"), 23);
    ROW_CHECK(row, page.Wait(alice + ": registered"), 24);
    // The account's state, shortened beside a call in the strip, is whole in its tool tip.
    ROW_CHECK(row, page.Description("Default account state") == alice + ": registered", 25);

    ROW_CHECK(row, row.AddLongContact() && row.CallLongContact(), 30);
    ROW_CHECK(row, page.Click(std::string("Hang up @ Call with ") + kLongName), 31);
    ROW_CHECK(row, page.Gone(std::string("Call with ") + kLongName), 32);
    // bob is the contact: his call is named by the contact's name.
    const std::string incoming = std::string("Incoming call from ") + kLongName;
    ROW_CHECK(row, page.Click("Contacts") && row.bob.Command("/dial alice") && page.Wait(incoming), 40);
    ROW_CHECK(row, row.bob.Command("/hangup") && page.Gone(incoming), 41);
    ROW_CHECK(row, page.Shows("Missed calls", "1 missed call"), 42);
    int x = 0, y = 0, w = 0, h = 0, barX = 0, barY = 0, barW = 0, barH = 0;
    ROW_CHECK(row, page.Showing("Missed calls", x, y, w, h) && page.Showing("Default account state", barX, barY, barW, barH),
              43);
    std::fprintf(stderr, "missed calls %d,%d %dx%d; the account's state %d,%d %dx%d\n", x, y, w, h, barX, barY, barW, barH);
    // One line: no higher than the account's state beside it, and whole.
    ROW_CHECK(row, h <= barH + 2 && page.Whole("Missed calls"), 44);

    ROW_CHECK(row, page.Click("History") && page.Wait(std::string(kLongName) + " · bob · "), 50);
    WindowedProgram::Screenshot("sizes-history");
    const std::string outgoing = page.Texts("History list");
    std::fprintf(stderr, "history: %s\n", outgoing.c_str());
    // The newest row, named by its whole text (its two lines' texts joined), its tool tip the same.
    const size_t at = outgoing.find(kLongName), cut = outgoing.find(" | ", at);
    ROW_CHECK(row, at != std::string::npos && cut != std::string::npos, 51);
    const size_t restAt = outgoing.find_first_not_of(' ', cut + 3), restEnd = outgoing.find(" | ", restAt);
    const std::string rowName = outgoing.substr(at, cut - at) + " · " + outgoing.substr(restAt, restEnd - restAt);
    std::fprintf(stderr, "the row: %s\n", rowName.c_str());
    ROW_CHECK(row, page.Description(rowName) == rowName, 52);
    // Its kind, the text's end, drawn before the row's first button, not under it.
    int cx = 0, cy = 0, cw = 0, ch = 0, bx = 0, by = 0, bw = 0, bh = 0;
    ROW_CHECK(row, page.LastCharacter(rowName, x, y, w, h, cx, cy, cw, ch), 53);
    ROW_CHECK(row, page.Showing(std::string("Call back ") + kLongName, bx, by, bw, bh), 54);
    std::fprintf(stderr, "the row's last character %d,%d %dx%d; its first button at %d\n", cx, cy, cw, ch, bx);
    ROW_CHECK(row, cw > 0 && cx >= x && cx + cw <= bx, 55);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// A node's box on the screen.
struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool Overlaps(const ScreenBox& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height && other.y < y + height;
  }
  bool Inside(const ScreenBox& other) const {
    return x >= other.x && y >= other.y && x + width <= other.x + other.width && y + height <= other.y + other.height;
  }
};

// The box of the control named name, brought into the window by its view's scrolling (as the
// wheel or a screen reader would) and lying whole in it; false when it does not.
bool BoxInSight(AccessiblePage& page, const std::string& name, ScreenBox& box) {
  return page.Box(name, box.x, box.y, box.width, box.height) && InSight(page, name) &&
         page.Showing(name, box.x, box.y, box.width, box.height);
}

// The control named name lies in the window with no part of it under card; with beside, all of
// it left of the card's column (a view's control cut at the view's edge reaches under it).
bool ClearOf(AccessiblePage& page, const std::string& name, const ScreenBox& card, bool beside) {
  ScreenBox box;
  if (!BoxInSight(page, name, box)) return false;
  if (beside ? box.x + box.width <= card.x : !box.Overlaps(card)) return true;
  std::fprintf(stderr, "%s at %d,%d %dx%d reaches under the card at %d,%d %dx%d\n", name.c_str(), box.x, box.y,
               box.width, box.height, card.x, card.y, card.width, card.height);
  return false;
}

// While the long-named contact's call rings in, at the size the window opens at and at its
// smallest: a search typed into Contacts' field is taken by it and the list follows; no
// control of any view (Contacts' toolbar and first row, the top and the right-hand end of the
// others, the right-hand column of a form) lies under the incoming call's card or reaches
// under it, each brought into the window by its view's scrolling, nor does the header's last;
// the card's text and buttons lie whole inside it and in the window. A question asked then
// (the contact form left with a name typed in it) keeps its choices clear of the card. Each
// call is rejected from the card, which goes. textScale: as FitsFromTheSmallestSize's.
void CardCoversNoControl(const std::string& textScale) {
  ExpectPassed(peertest::InLoopbackNamespace([&] {
    SizeRow row(textScale);
    int minWidth = 0, minHeight = 0;
    if (const int up = row.UpAtTheSmallest(minWidth, minHeight)) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.AddLongContact(), 11);
    const std::string name(kLongName), incoming = "Incoming call from " + name;
    const std::pair<const char*, std::vector<std::string>> views[] = {
        {"Contacts",
         {"Search contacts", "Add contact", "Import CSV", "Contacts count", "Call " + name, "Delete " + name}},
        {"Phone", {"Number", "Key 3"}},
        {"Chat", {"Message", "Send"}},
        {"History", {"Delete all history", "Outgoing"}},
        {"Settings", {"Microphone", "Ringing device", "Save settings"}},
        {"Accounts", {"Add account", "Remove alice@" + row.Server(), "Password", "Save account"}},
    };
    const std::string question = "The contact form has unsaved changes.";
    const RowSize sizes[] = {{0, 0}, {minWidth, minHeight}};
    int step = 20;
    for (const RowSize& size : sizes) {
      std::fprintf(stderr, "at %dx%d\n", size.width, size.height);
      ROW_CHECK(row, SizeWindow(size), step);
      ROW_CHECK(row, page.Click("Contacts") && row.bob.Command("/dial alice") && page.Wait(incoming), step + 1);
      ROW_CHECK(row, page.Click("Search contacts") && page.Key("ctrl+a") && page.Type("Feather"), step + 2);
      ROW_CHECK(row, page.Text("Search contacts") == "Feather" && page.Wait("Call " + name), step + 3);
      const std::string shot = std::to_string(size.width) + (textScale.empty() ? "" : "-scaled");
      WindowedProgram::Screenshot("sizes-incoming-" + shot);
      ScreenBox card, part;
      ROW_CHECK(row, BoxInSight(page, "Incoming call", card), step + 4);
      for (const char* control : {"Incoming call text", "Answer", "Answer with video", "Reject"})
        ROW_CHECK(row, BoxInSight(page, control, part) && part.Inside(card), step + 5);
      ROW_CHECK(row, page.Whole("Incoming call text"), step + 6);
      for (const auto& [view, controls] : views) {
        ROW_CHECK(row, page.Click(view), step + 7);
        for (const std::string& control : controls) ROW_CHECK(row, ClearOf(page, control, card, true), step + 8);
      }
      ROW_CHECK(row, ClearOf(page, "My presence", card, false), step + 9);

      ROW_CHECK(row, page.Click("Contacts") && page.Click("Add contact") && page.Fill("Display name", "Ann"), step + 10);
      for (const char* field : {"First name", "Display name", "Phone 3", "Save contact"})
        ROW_CHECK(row, ClearOf(page, field, card, true), step + 11);
      ROW_CHECK(row, page.Click("Phone") && page.Wait(question), step + 12);
      WindowedProgram::Screenshot("sizes-incoming-question-" + shot);
      for (const char* choice : {"Save and leave", "Discard changes", "Stay here"})
        ROW_CHECK(row, ClearOf(page, choice, card, false), step + 13);
      ROW_CHECK(row, page.Click("Discard changes") && page.Gone(question), step + 14);
      ROW_CHECK(row, page.Click("Reject") && page.Gone(incoming), step + 15);
      step += 20;
    }
    ROW_CHECK(row, row.Stop(), 70);
    return 0;
  }));
}

TEST(WindowPageSizes, AnIncomingCallsCardCoversNoControlOfAnyViewWhileASearchIsTyped) {
  SKIP_WITHOUT_PEERS();
  CardCoversNoControl("");
}

TEST(WindowPageSizes, AtATextScaleOfOneAndAHalfTheIncomingCallsCardStillCoversNoControl) {
  SKIP_WITHOUT_PEERS();
  CardCoversNoControl("1.5");
}

// The Tabs from the focus until the control named target has it; limit + 1 when it did not
// within limit.
int TabsTo(AccessiblePage& page, const std::string& target, int limit) {
  for (int tabs = 1; tabs <= limit; ++tabs) {
    if (!page.Key("Tab")) return limit + 1;
    if (page.Focused() == target) return tabs;
  }
  std::fprintf(stderr, "%s not reached in %d Tabs (at %s)\n", target.c_str(), limit, page.Focused().c_str());
  return limit + 1;
}

// By keyboard at the smallest size: the first account's form, a view opened from the header
// and "Add account" put the focus on their first field; the codec list and the keypad are one
// Tab stop each, moved through by the arrows and described with their keys (a digit typed on
// the keypad is its key); after "Hang up" the focus is on the number field, after "Save
// contact" on the saved contact in the list.
TEST(WindowPageKeys, EachViewAndFormOpensOnItsFirstFieldAndAListOrKeypadIsOneTabStop) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    SizeRow row;
    if (const int up = row.Start(CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight)) return up;
    AccessiblePage& page = *row.page;
    // The first account's form, shown at the start, has the focus on its first field.
    ROW_CHECK(row, page.Focused() == "Server", 11);
    ROW_CHECK(row, row.AddAccount("secret"), 12);
    ROW_CHECK(row, page.Wait("alice@" + row.Server() + ": registered"), 13);

    ROW_CHECK(row, page.Click("Settings") && page.Focused() == "Microphone", 20);
    // 13 stops before the codec list made one: 66 when each codec's box and buttons were.
    ROW_CHECK(row, TabsTo(page, "Sound for new messages", 20) <= 14, 21);
    ROW_CHECK(row, page.Description("Codecs").find("arrows") != std::string::npos, 22);
    // Back over the calls' three fields into the codec list, at the box the focus left.
    const auto isBox = [](const std::string& name) {
      return name.size() > 8 && name.substr(name.size() - 8) == " enabled";
    };
    std::string first;
    for (int back = 0; back < 4 && !isBox(first); ++back)
      ROW_CHECK(row, page.Key("shift+Tab") && !(first = page.Focused()).empty(), 23);
    std::fprintf(stderr, "back into the codec list: %s\n", first.c_str());
    ROW_CHECK(row, isBox(first), 24);
    ROW_CHECK(row, page.Key("Down") && page.Focused() != first && page.Focused().find(" enabled") != std::string::npos,
              25);
    ROW_CHECK(row, page.Key("Right") && page.Focused().rfind("Move ", 0) == 0, 26);

    // The saved account's form is still open: its first field; closed, the view's first control.
    ROW_CHECK(row, page.Click("Accounts") && page.Focused() == "Server", 30);
    ROW_CHECK(row, page.Click("Cancel") && page.Click("Phone") && page.Click("Accounts"), 31);
    ROW_CHECK(row, page.Focused() == "Add account", 32);
    ROW_CHECK(row, page.Key("Return") && page.Focused() == "Server", 33);
    ROW_CHECK(row, page.Click("Cancel"), 34);

    ROW_CHECK(row, page.Click("Phone") && page.Focused() == "Number", 40);
    ROW_CHECK(row, page.Description("Keypad").find("0 to 9") != std::string::npos, 41);
    // A digit typed on the keypad is its key; the arrows move through the keys.
    ROW_CHECK(row, TabsTo(page, "Key 1", 8) <= 8 && page.Key("Right") && page.Focused() == "Key 2", 42);
    ROW_CHECK(row, page.Key("Down") && page.Focused() == "Key 5" && page.Type("7") && page.Focused() == "Key 7", 43);
    ROW_CHECK(row, page.Text("Number") == "7", 44);
    ROW_CHECK(row, page.Click("Number") && page.Key("BackSpace") && page.Type("bob") && page.Key("Return"), 45);
    ROW_CHECK(row, page.Shows("Call state @ Call with bob", "connected"), 46);
    // Out of the number field the keypad is one stop on the way round to the call's controls,
    // which stand above the dialler here: past the keypad and the header's seven controls.
    ROW_CHECK(row, page.Click("Number") && TabsTo(page, "Hang up", 25) <= 20, 47);
    ROW_CHECK(row, page.Key("Return") && page.Gone("Call state @ Call with bob"), 48);
    ROW_CHECK(row, AwaitTrue([&] { return page.Focused() == "Number"; }, std::chrono::seconds(20)), 49);

    const std::string name(kLongName);
    ROW_CHECK(row, row.AddLongContact(), 50);
    ROW_CHECK(row, AwaitTrue([&] { return page.Focused() == "Call " + name; }, std::chrono::seconds(20)), 51);
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// At the smallest size a CSV file deep in long-named folders: the import's heading keeps the
// file's name on one line and the folder beside it in the window (shortened at its start, its
// most specific part, its end, whole); the whole path is in the tool tips.
TEST(WindowPageSizes, AnImportsHeadingShortensALongFolderAtItsStart) {
  if (!HasWebExtension()) GTEST_SKIP() << "the web-process extension was not built";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ImportRow row(3);
    const std::string folder = row.folder + "/the-phonebooks-of-the-whole-office-and-its-branches/2027/exported-by-hand";
    const std::string path = folder + "/contacts-of-the-sales-team.csv";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::copy_file(row.file, path, ec);
    if (ec || !row.program.ready()) return 1;
    if (const int step = StartPage(row.program, row.pid, row.reaper, row.page, 2)) return step == 2 ? step : row.Fail(step);
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight), 10);
    ROW_CHECK(row, page.Click("Contacts"), 11);
    if (const int step = row.Choose(path, 20)) return row.Fail(step);
    WindowedProgram::Screenshot("sizes-import-heading");
    int x = 0, y = 0, w = 0, fileHeight = 0, folderHeight = 0;
    ROW_CHECK(row, page.Box("Import file", x, y, w, fileHeight) && page.Box("Import folder", x, y, w, folderHeight), 30);
    std::fprintf(stderr, "file name %d px high, folder %d px\n", fileHeight, folderHeight);
    ROW_CHECK(row, fileHeight > 0 && fileHeight < 2 * folderHeight, 31);
    // (Which end gives way the screenshot shows: the tree reports a text overflowing at its
    // start at odd places.)
    ROW_CHECK(row, InSight(page, "Import folder") && InSight(page, "Import file"), 32);
    ROW_CHECK(row, page.Description("Import folder") == path && page.Description("Import file") == path, 33);
    ROW_CHECK(row, page.Click("Close import"), 34);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

// At the window's size at start and at its smallest, three contacts listed, then searches
// that give each row on show another contact (or none): every row's buttons act on the
// contact the row names now, not on the one it named before (the form its Edit opens, the
// question its Delete asks), and the contacts the search left out are gone from the list. One
// name is 40 characters long.
TEST(WindowPageSizes, AContactRowFilledAnewBySearchActsOnTheContactItNames) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const std::string carl = "Carl " + std::string(35, 'c');
    struct Case {
      const char* search;  // the whole text of the search field
      std::string shown;   // a contact the answer lists
      std::string gone;    // one it leaves out ("" for none)
      bool edit;           // its Edit pressed, else its Delete
    };
    const Case cases[] = {
        {"Carl", carl, "Anna Adler", true},  // the first row, Anna's, now Carl's
        {"Bob", "Bob Berg", carl, false},    // the first row again, the question names Bob
        {"", "Anna Adler", "", true},        // the first row back to Anna, the others made anew
        {"Ber", "Bob Berg", "Anna Adler", true},
    };
    for (const bool smallest : {false, true}) {
      SizeRow row;
      if (const int up = smallest ? row.Start(CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight) : row.Start())
        return up;
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, AddContact(page, "Anna Adler", "1001") && AddContact(page, "Bob Berg", "1002"), 10);
      ROW_CHECK(row, AddContact(page, carl, "1003") && page.Shows("Contacts count", "3 contacts"), 11);
      int step = 20;
      for (const Case& c : cases) {
        ROW_CHECK(row, page.Click("Search contacts") && page.Key("ctrl+a") && page.Key("BackSpace"), step);
        ROW_CHECK(row, !*c.search || page.Type(c.search), step + 1);
        ROW_CHECK(row, page.Wait("Edit " + c.shown) && (c.gone.empty() || page.Gone("Edit " + c.gone)), step + 2);
        if (c.edit) {
          ROW_CHECK(row, page.Click("Edit " + c.shown) && page.Text("Display name") == c.shown, step + 3);
          ROW_CHECK(row, page.Click("Cancel contact") && page.Gone("Contact form"), step + 4);
        } else {
          ROW_CHECK(row, page.Click("Delete " + c.shown) && page.Wait("Delete the contact " + c.shown + "?"), step + 3);
          ROW_CHECK(row, page.Click("Keep contact") && page.Gone("Delete the contact " + c.shown + "?"), step + 4);
        }
        step += 10;
      }
      ROW_CHECK(row, page.Shows("Contacts count", "1 contact") && page.Wait("Edit Bob Berg"), 70);
      ROW_CHECK(row, row.Stop(), 80);
    }
    return 0;
  }));
}

TEST(WindowPageSizes, FromTheSmallestSizeUpEveryControlIsInTheWindowAndThePageNeverMoves) {
  SKIP_WITHOUT_PEERS();
  FitsFromTheSmallestSize("", 1.0);
}

TEST(WindowPageSizes, AtATextScaleOfOneAndAHalfTheSmallestSizeGrowsAndEveryControlStillFits) {
  SKIP_WITHOUT_PEERS();
  FitsFromTheSmallestSize("1.5", 1.5);
}

// In Phone, the long-named contact's call in talk lies in the window with its name, state,
// timer and "Hang up", without any scrolling: at the window's smallest size at a text scale of
// 1, 1.5 and 2 (and at 800x600), with the focus in the number field and with it on the
// keypad's last key (the dialler scrolled to it). The call lay below the keypad, and the strip,
// which keeps a call in sight elsewhere, is not shown in Phone.
TEST(WindowPageSizes, InPhoneTheCallInTalkIsInSightAtEverySizeAndScale) {
  SKIP_WITHOUT_PEERS();
  for (const auto& [textScale, scale] : {std::pair{"", 1.0}, std::pair{"1.5", 1.5}, std::pair{"2", 2.0}}) {
    SCOPED_TRACE(std::string("text scale ") + (*textScale ? textScale : "1"));
    ExpectPassed(peertest::InLoopbackNamespace([&] {
      SizeRow row(textScale);
      int minWidth = 0, minHeight = 0;
      if (const int up = row.UpAtTheSmallest(minWidth, minHeight)) return up;
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, minWidth == static_cast<int>(std::ceil(CVorlanApp::kPageMinWidth * scale)), 11);
      ROW_CHECK(row, row.AddLongContact(), 12);
      const std::string card = std::string("Call with ") + kLongName;
      std::vector<RowSize> sizes = {{minWidth, minHeight}};
      if (scale == 1.0) sizes.push_back({800, 600});
      int step = 20;
      for (const RowSize& size : sizes) {
        std::fprintf(stderr, "at %dx%d\n", size.width, size.height);
        ROW_CHECK(row, SizeWindow(size.width, size.height) && page.Click("Contacts") && row.CallLongContact(), step);
        ROW_CHECK(row, page.Click("Phone") && page.Focused() == "Number", step + 1);
        WindowedProgram::Screenshot("sizes-phone-call-" + std::to_string(size.width) + "x" + std::to_string(size.height));
        const auto inSight = [&] {
          for (const char* part : {"Call peer @ ", "Call state @ ", "Call timer @ ", "Hang up @ "})
            if (!InSight(page, part + card)) return false;
          return InSight(page, "Number");
        };
        ROW_CHECK(row, inSight(), step + 2);
        // The keypad's last key in the focus: the dialler scrolls, the call stays.
        bool onPad = false;
        for (int tabs = 0; tabs < 10 && !onPad; ++tabs) onPad = page.Key("Tab") && page.Focused().rfind("Key ", 0) == 0;
        ROW_CHECK(row, onPad && page.Key("End") && page.Focused() == "Key #", step + 3);
        ROW_CHECK(row, InSight(page, "Key #"), step + 4);
        for (const char* part : {"Call state @ ", "Call timer @ ", "Hang up @ "})
          ROW_CHECK(row, InSight(page, part + card), step + 5);
        ROW_CHECK(row, page.Click("Hang up @ " + card) && page.Gone(card), step + 6);
        step += 10;
      }
      ROW_CHECK(row, row.Stop(), 60);
      return 0;
    }));
  }
}

}  // namespace
}  // namespace windowed
