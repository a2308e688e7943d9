// Names in the window's lists, strip and headings, read from the on-screen boxes of the
// accessibility tree (AccessiblePage.h) under Xvfb: at the smallest size the window declares
// and at its first size, with and without an incoming call's card beside the view, at text
// scales of 1, 1.5 and 2 (GDK_DPI_SCALE). Every row's buttons lie inside its list (no list
// scrolls sideways), every name keeps its first dozen characters in sight, on one line, and a
// long name (40 characters, 80 without a space, an Arabic one) is shortened at its end in
// reading order, whole in its tool tip. And a new account's form lists the codecs the account
// will have. kamailio as registrar and baresip as bob; each row in a namespace of its own; a
// failed step leaves a screenshot, the page's tree and the logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/HeadlessContactItems.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/window/VorlanApp.h"

// Last: X11's macros would clash with the names above.
#include "app/shell/WindowSizeHints.h"

namespace windowed {
namespace {

using namespace headless;

// 80 characters without a space.
const std::string kNoSpace = "Wolfeschlegelsteinhausenbergerdorffwelchevoralternwarengewissenhaftschaferswessen";
// 47 characters: shortened beside the card in every list.
constexpr char kArabicName[] = "عبد الرحمن بن محمد بن عبد الله الأنصاري الخزرجي";
// What a name keeps in sight.
constexpr int kDozen = 12;

// A node's box on the screen.
struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
};

// The program with its own page, kamailio, baresip as bob (answering at once, named name) and
// the driver.
struct NamesRow : BobRow {
  // textScale: GDK_DPI_SCALE for the program, "" for none.
  explicit NamesRow(const std::string& textScale = "", const std::string& name = "") {
    if (!textScale.empty()) program.sandbox().environment.push_back("GDK_DPI_SCALE=" + textScale);
    bobName = name;
    // bob's tone lasts the row: at its end baresip would hang up.
    bobToneSeconds = 270;
  }

  // Start, alice registered through the first account's form, then the window at the smallest
  // size it declares (minWidth x minHeight); 0, or the step that failed.
  int UpAtTheSmallest(int& minWidth, int& minHeight) {
    if (const int step = Up()) return step;
    if (!DeclaredMinimum(minWidth, minHeight) || !SizeWindow(minWidth, minHeight)) return Fail(11);
    return 0;
  }

  // The long-named contact called from Contacts and answered by bob.
  bool CallLongContact() {
    return page->Click("Contacts") && page->Click(std::string("Call ") + kLongName) &&
           page->Shows(std::string("Call state @ Call with ") + kLongName, "connected");
  }
};

ScreenBox WindowScreenBox() {
  ScreenBox box;
  return WindowBox(box.x, box.y, box.width, box.height) ? box : ScreenBox{};
}

// count characters of the text of the node named name from first on lie whole in sight: none
// under an ellipsis (those it hides are all reported at its place, a pixel or two wide), all
// on one line, inside the node's box and across inside bounds (its list's box, the window).
bool Drawn(AccessiblePage& page, const std::string& name, int first, int count, const ScreenBox& bounds) {
  const std::vector<std::array<int, 4>> boxes = page.Characters(name, first, count);
  if (boxes.empty()) return false;
  const std::array<int, 4>& node = boxes[0];
  for (size_t i = 1; i < boxes.size(); ++i) {
    const auto& [x, y, w, h] = boxes[i];
    // One line: the tops of its characters lie within a few pixels of each other.
    bool whole = w >= 3 && std::abs(y - boxes[1][1]) <= 3 && x >= node[0] && x + w <= node[0] + node[2] + 1 &&
                 x >= bounds.x && x + w <= bounds.x + bounds.width;
    for (size_t j = 1; j < i; ++j) whole = whole && boxes[j][0] != x;
    if (whole) continue;
    std::fprintf(stderr, "%s: character %zu at %d,%d %dx%d, the node %d,%d %dx%d, within %d..%d\n", name.c_str(),
                 first + i - 1, x, y, w, h, node[0], node[1], node[2], node[3], bounds.x, bounds.x + bounds.width);
    return false;
  }
  return true;
}

// The first count characters of the text of the node named name lie across inside its box and
// bounds (the window), on as many lines as they take.
bool Wrapped(AccessiblePage& page, const std::string& name, size_t count, const ScreenBox& bounds) {
  const std::vector<std::array<int, 4>> boxes = page.Characters(name, 0, static_cast<int>(count));
  if (boxes.empty()) return false;
  const int left = std::max(boxes[0][0], bounds.x),
            right = std::min(boxes[0][0] + boxes[0][2], bounds.x + bounds.width);
  for (size_t i = 1; i < boxes.size(); ++i) {
    if (boxes[i][0] >= left && boxes[i][0] + boxes[i][2] <= right + 1) continue;
    std::fprintf(stderr, "%s: character %zu at %d,%d %dx%d past %d..%d\n", name.c_str(), i - 1, boxes[i][0],
                 boxes[i][1], boxes[i][2], boxes[i][3], left, right);
    return false;
  }
  return true;
}

// The control named name, brought into sight by its view's scrolling, lies across inside
// bounds: nothing pushed it past the window's edge.
bool Across(AccessiblePage& page, const std::string& name, const ScreenBox& bounds) {
  ScreenBox c;
  if (!page.Box(name, c.x, c.y, c.width, c.height)) return false;
  if (c.width > 0 && c.x >= bounds.x && c.x + c.width <= bounds.x + bounds.width) return true;
  std::fprintf(stderr, "%s at %d,%d %dx%d lies past %d..%d\n", name.c_str(), c.x, c.y, c.width, c.height, bounds.x,
               bounds.x + bounds.width);
  return false;
}

// The rows of the list named list, each with the names of its controls (those that begin with
// one of controls), in the tree's order.
struct RowNodes {
  std::string name;
  std::vector<std::string> controls;
};
std::vector<RowNodes> RowsOf(AccessiblePage& page, const std::string& list, const std::vector<std::string>& controls) {
  std::vector<RowNodes> rows;
  const std::vector<std::string> names = page.Read(list, list);
  for (size_t i = 1; i < names.size(); ++i) {
    bool control = false;
    for (const std::string& prefix : controls) control = control || names[i].rfind(prefix, 0) == 0;
    if (!control)
      rows.push_back({names[i], {}});
    else if (!rows.empty())
      rows.back().controls.push_back(names[i]);
  }
  return rows;
}

// Every row of the list named list (at least rows of them, some with controls) keeps its
// controls (their names begin with one of controls) whole inside the list's box across, each
// brought into sight by the list's scrolling without scrolling it sideways, and the first dozen
// characters of its text in sight on one line, before the first control beside them (a text
// clipped at its box's edge reaches under it).
bool RowsKeepTheirControlsAndNames(AccessiblePage& page, const std::string& list,
                                   const std::vector<std::string>& controls, size_t rows) {
  ScreenBox box;
  if (!page.Showing(list, box.x, box.y, box.width, box.height)) return false;
  const std::vector<RowNodes> found = RowsOf(page, list, controls);
  std::fprintf(stderr, "%s at %d,%d %dx%d: %zu rows\n", list.c_str(), box.x, box.y, box.width, box.height,
               found.size());
  if (found.size() < rows ||
      std::none_of(found.begin(), found.end(), [](const RowNodes& r) { return !r.controls.empty(); }))
    return false;
  for (const RowNodes& row : found) {
    ScreenBox r;
    if (!page.Box(row.name, r.x, r.y, r.width, r.height)) return false;
    for (const std::string& control : row.controls)
      if (!Across(page, control, box)) return false;
    // Brought into sight without scrolling the list sideways: the row still starts at its left.
    if (!page.Showing(row.name, r.x, r.y, r.width, r.height) || r.x < box.x) return false;
    const std::vector<std::array<int, 4>> first = page.Characters(row.name, 0, 1);
    if (first.size() != 2) return false;
    const auto& [cx, cy, cw, ch] = first[1];
    ScreenBox name = box;
    for (const std::string& control : row.controls) {
      ScreenBox c;
      if (!page.Showing(control, c.x, c.y, c.width, c.height)) return false;
      if (c.x > cx && c.y < cy + ch && cy < c.y + c.height) name.width = std::min(name.width, c.x - name.x);
    }
    if (!Drawn(page, row.name, 0, kDozen, name)) return false;
  }
  return true;
}

// What names the controls of each view's list, and the rows each list holds at least.
struct ListOfView {
  const char* view;
  const char* list;
  std::vector<std::string> controls;
};
const ListOfView kHistory{"History", "History list", {"Call back ", "Delete entry ", "Chat with "}};
const ListOfView kContacts{"Contacts", "Contacts list", {"Call ", "Chat with ", "Edit ", "Delete ", "Presence of "}};
const ListOfView kAccounts{"Accounts",
                           "Accounts list",
                           {"Registration state", "Default account marker", "Edit ", "Register ", "Make ", "Remove "}};

bool ListKeepsItsRows(AccessiblePage& page, const ListOfView& of, size_t rows) {
  return page.Click(of.view) && RowsKeepTheirControlsAndNames(page, of.list, of.controls, rows);
}

// While the long-named contact's call rings in, at the smallest size and at the first one,
// the card beside the view: History's rows (the ringing call's and the earlier call's),
// Contacts' and Accounts' keep their buttons inside the list and a dozen characters of the
// name or state in sight on one line (squeezed beside the card, History's buttons lay past
// the list's edge, Contacts' names were cut to one letter, an account's state wrapped a
// character a line). Each call is rejected from the card.
TEST(WindowPageNames, WhileACallRingsEveryListKeepsItsButtonsAndADozenCharactersOfEachName) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NamesRow row;
    int minWidth = 0, minHeight = 0;
    if (const int up = row.UpAtTheSmallest(minWidth, minHeight)) return up;
    AccessiblePage& page = *row.page;
    const std::string name(kLongName), incoming = "Incoming call from " + name;
    ROW_CHECK(row, row.AddLongContact() && row.CallLongContact(), 12);
    ROW_CHECK(row, page.Click("Hang up @ Call with " + name) && page.Gone("Call with " + name), 13);
    int step = 20;
    for (const RowSize& size : {RowSize{minWidth, minHeight}, RowSize{800, 600}}) {
      std::fprintf(stderr, "at %dx%d\n", size.width, size.height);
      ROW_CHECK(row, SizeWindow(size.width, size.height), step);
      ROW_CHECK(row, page.Click("Contacts") && row.bob.Command("/dial alice") && page.Wait(incoming), step + 1);
      WindowedProgram::Screenshot("names-incoming-" + std::to_string(size.width));
      ROW_CHECK(row, ListKeepsItsRows(page, kHistory, 2), step + 2);
      ROW_CHECK(row, ListKeepsItsRows(page, kContacts, 1), step + 3);
      ROW_CHECK(row, ListKeepsItsRows(page, kAccounts, 1), step + 4);
      ROW_CHECK(row, page.Click("Reject") && page.Gone(incoming), step + 5);
      step += 10;
    }
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// At the smallest size, at a text scale of 1, 1.5 and 2 (560x400, 840x600, 1120x800), a call
// from the long-named contact missed ("1 missed call" in the status bar) and one to him under
// way: the strip keeps a dozen characters of his name in the window, its state, timer and
// buttons whole beside it (the name kept two letters, the account's state beside it wide), and
// his History row keeps "Call back" and "Delete" inside the list (they were pushed past its
// edge, "Delete" cut and the list scrolled sideways) and the name a dozen characters.
TEST(WindowPageNames, AtEveryTextScaleTheRowOfACallUnderWayAndTheStripKeepTheirButtonsAndTheName) {
  SKIP_WITHOUT_PEERS();
  const std::pair<const char*, double> scales[] = {{"", 1.0}, {"1.5", 1.5}, {"2", 2.0}};
  for (const auto& [textScale, scale] : scales) {
    SCOPED_TRACE(std::string("text scale ") + (*textScale ? textScale : "1"));
    ExpectPassed(peertest::InLoopbackNamespace([&] {
      NamesRow row(textScale);
      int minWidth = 0, minHeight = 0;
      if (const int up = row.UpAtTheSmallest(minWidth, minHeight)) return up;
      AccessiblePage& page = *row.page;
      std::fprintf(stderr, "the window's smallest size: %dx%d\n", minWidth, minHeight);
      ROW_CHECK(row, minWidth == static_cast<int>(std::ceil(CVorlanApp::kPageMinWidth * scale)), 12);
      const std::string incoming = std::string("Incoming call from ") + kLongName;
      ROW_CHECK(row, row.AddLongContact() && row.bob.Command("/dial alice") && page.Wait(incoming), 13);
      ROW_CHECK(row, row.bob.Command("/hangup") && page.Gone(incoming) && page.Shows("Missed calls", "1 missed call"),
                14);
      ROW_CHECK(row, row.CallLongContact() && page.Click("Contacts") && page.Wait("Call in progress"), 15);
      WindowedProgram::Screenshot(std::string("names-strip-") + (*textScale ? textScale : "1"));
      const std::string peer = "Call peer @ Call in progress";
      ROW_CHECK(row, Drawn(page, peer, 0, kDozen, WindowScreenBox()) && page.Description(peer) == kLongName, 16);
      for (const char* control : {"Call state @ Call in progress", "Call timer @ Call in progress"})
        ROW_CHECK(row, InSight(page, control) && page.Whole(control), 17);
      for (const char* control : {"Open the calls in Phone", "Hang up @ Call in progress", "Missed calls"})
        ROW_CHECK(row, InSight(page, control), 18);

      ROW_CHECK(row, page.Click("History") && page.Wait(" · under way · outgoing"), 20);
      WindowedProgram::Screenshot(std::string("names-under-way-") + (*textScale ? textScale : "1"));
      ROW_CHECK(row, RowsKeepTheirControlsAndNames(page, kHistory.list, kHistory.controls, 2), 21);
      ROW_CHECK(row, page.Click("Hang up @ Call in progress") && page.Gone("Call in progress"), 22);
      ROW_CHECK(row, row.Stop(), 30);
      return 0;
    }));
  }
}

// At the smallest size, four calls up (carol, dave and erin held, the long-named contact's call
// to bob in talk) and a call of his missed ("1 missed call" beside the account's state): in
// every view but Phone the strip keeps each of its buttons whole inside the window, its state,
// timer and "+3 other calls" whole and a dozen characters of the name in sight, the missed
// calls' note giving way instead, whole in its tool tip until History shows the call. (The
// strip's "Hang up" lay at x 555-627 of the 560-pixel window.)
TEST(WindowPageNames, BesideFourCallsAndAMissedCallTheStripKeepsEachButtonInsideTheWindow) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NamesRow row;
    baresiptest::Process carol, dave, erin;
    const std::pair<const char*, baresiptest::Process*> others[] = {
        {"carol", &carol}, {"dave", &dave}, {"erin", &erin}};
    for (const auto& [name, peer] : others) row.peers.emplace_back(name, peer);
    int minWidth = 0, minHeight = 0;
    if (const int up = row.UpAtTheSmallest(minWidth, minHeight)) return up;
    AccessiblePage& page = *row.page;
    double tone = 500.0;
    for (const auto& [name, peer] : others) {
      ROW_CHECK(row, StartBaresip(*peer, name, row.kamailio.port(), "auto", tone += 100.0), 12);
      ROW_CHECK(row,
                AwaitTrue([&] { return peer->Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30)),
                13);
    }
    const std::string incoming = std::string("Incoming call from ") + kLongName;
    ROW_CHECK(row, row.AddLongContact() && row.bob.Command("/dial alice") && page.Wait(incoming), 14);
    ROW_CHECK(row, row.bob.Command("/hangup") && page.Gone(incoming) && page.Shows("Missed calls", "1 missed call"),
              15);
    int step = 20;
    for (const auto& [name, peer] : others) {
      const std::string card = std::string("Call with ") + name;
      ROW_CHECK(row, DialFromTheField(page, name) && page.Shows("Call state @ " + card, "connected"), step);
      ROW_CHECK(row, page.Click("Hold @ " + card) && page.Shows("Call state @ " + card, "on hold"), step + 1);
      step += 2;
    }
    ROW_CHECK(row, row.CallLongContact(), 30);
    const std::string peer = "Call peer @ Call in progress";
    step = 40;
    // History last: on show, it has the missed call seen, and its note goes.
    for (const std::string view : {"Contacts", "Chat", "Settings", "Accounts", "History"}) {
      ROW_CHECK(row, page.Click(view) && page.Shows("Call in progress", "+3 other calls"), step);
      ROW_CHECK(row, page.Shows(peer, kLongName), step + 1);
      WindowedProgram::Screenshot("names-strip-four-calls-" + view);
      for (const char* control : {"Open the calls in Phone", "Hang up @ Call in progress"})
        ROW_CHECK(row, InSight(page, control), step + 2);
      for (const char* note : {"Call state @ Call in progress", "Call timer @ Call in progress", "Other calls"})
        ROW_CHECK(row, InSight(page, note) && page.Whole(note), step + 3);
      ROW_CHECK(row, Drawn(page, peer, 0, kDozen, WindowScreenBox()) && page.Description(peer) == kLongName, step + 4);
      ROW_CHECK(row, view == "History" || page.Description("Missed calls") == "1 missed call", step + 5);
      step += 10;
    }
    ROW_CHECK(row, page.Click("Hang up @ Call in progress"), 95);
    ROW_CHECK(row, row.Stop(), 96);
    return 0;
  }));
}

// A local contact named name with number, saved through the API as a client does; false when
// a step failed.
bool SaveContact(AccountClient& client, const std::string& local, const std::string& name, const std::string& number) {
  const std::string contact = NewLocalContact(client, local, name, "", number);
  return !contact.empty() && client.Set(contact, "nameDisplay", "\"" + name + "\"") &&
         client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos;
}

// At the smallest size, a contact named with 80 characters and no space and one named in
// Arabic (saved by a client beside the window), a phonebook of the 80 characters, and calls
// from bob, whom the phone knows by an Arabic display name only: in Settings' phonebooks,
// Contacts' rows, the contact form's heading, Chat's heading and conversation, History's rows
// (beside the ringing call's card), the strip and Phone's calls, each name keeps its first
// dozen characters in sight and is shortened at its end in reading order (an Arabic one at
// its left: it lost its start), none widens its view past the window (the message naming the
// unreachable phonebook wraps), and each is whole in its tool tip (Contacts' rows had none).
TEST(WindowPageNames, ALongNameIsShortenedAtItsEndInReadingOrderAndWholeInItsToolTip) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NamesRow row("", kArabicName);
    int minWidth = 0, minHeight = 0;
    if (const int up = row.UpAtTheSmallest(minWidth, minHeight)) return up;
    AccessiblePage& page = *row.page;
    const std::string arabic(kArabicName);
    AccountClient client;
    ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 12);
    const std::string local = ReadyLocalService(client);
    ROW_CHECK(
        row,
        !local.empty() && SaveContact(client, local, kNoSpace, "1001") && SaveContact(client, local, arabic, "1002"),
        13);
    const ScreenBox window = WindowScreenBox();

    // A phonebook of that name in Settings: its "Remove" in the window, the view not scrolled
    // sideways to show it (the buttons beside the list stay where they were).
    ROW_CHECK(row,
              page.Click("Settings") && page.Click("Add phonebook") && page.Fill("Service name", kNoSpace) &&
                  page.Fill("Phonebook address", "http://127.0.0.1:9/phonebook.xml") && page.Click("Save service"),
              14);
    ScreenBox add, after;
    ROW_CHECK(row, page.Box("Add directory", add.x, add.y, add.width, add.height), 15);
    ROW_CHECK(row, RowsKeepTheirControlsAndNames(page, "Contact services", {"Remove "}, 2), 16);
    ROW_CHECK(row, page.Showing("Add directory", after.x, after.y, after.width, after.height) && after.x == add.x, 17);
    ROW_CHECK(row, page.Description(kNoSpace + " (phonebook)") == kNoSpace + " (phonebook)", 18);

    ROW_CHECK(row, page.Click("Contacts") && page.Wait("Call " + kNoSpace) && page.Wait("Call " + arabic), 20);
    WindowedProgram::Screenshot("names-contacts");
    ROW_CHECK(row, RowsKeepTheirControlsAndNames(page, kContacts.list, kContacts.controls, 2), 21);
    for (const std::string& name : {kNoSpace, arabic}) ROW_CHECK(row, page.Description(name) == name, 22);
    // Laid out right to left in a box of its own, the Arabic name's ellipsis is at its end, its left.
    ROW_CHECK(row, page.Direction(arabic, 0) == "rtl" && page.Direction(kNoSpace, 0) == "ltr", 23);
    // The phonebook, which cannot be reached, named above the list: wrapped, not running out of the view.
    ROW_CHECK(row,
              page.Shows("Directories state", kNoSpace) && Wrapped(page, "Directories state", kNoSpace.size(), window),
              24);

    const std::string heading = "Contact " + kNoSpace;
    ROW_CHECK(row, page.Click("Edit " + kNoSpace) && page.Wait(heading), 30);
    ROW_CHECK(row, Drawn(page, heading, 8, kDozen, window) && page.Description(heading) == heading, 31);
    for (const char* control : {"Display name", "Save contact", "Cancel contact"})
      ROW_CHECK(row, Across(page, control, window), 32);
    ROW_CHECK(row, page.Click("Cancel contact") && page.Gone("Contact form"), 33);

    ROW_CHECK(row, page.Click("Chat with " + kNoSpace) && page.Shows("Chat title", "Chat with " + kNoSpace), 40);
    WindowedProgram::Screenshot("names-chat");
    ROW_CHECK(row, Drawn(page, "Chat title", 10, kDozen, window), 41);
    ROW_CHECK(row, page.Description("Chat title") == "Chat with " + kNoSpace, 42);
    const std::string conversation = "Conversation with " + kNoSpace;
    // (A button's text is not in the tree: its box lies in the window.)
    ROW_CHECK(row, InSight(page, conversation), 43);
    ROW_CHECK(row, page.Description(conversation) == kNoSpace, 44);
    for (const char* control : {"Message", "Send"}) ROW_CHECK(row, Across(page, control, window), 45);

    // A call from bob missed, then one ringing beside History.
    const std::string incoming = "Incoming call from " + arabic;
    ROW_CHECK(row, page.Click("Contacts") && row.bob.Command("/dial alice") && page.Wait(incoming), 50);
    ROW_CHECK(row, row.bob.Command("/hangup") && page.Gone(incoming), 51);
    ROW_CHECK(row, row.bob.Command("/dial alice") && page.Wait(incoming), 52);
    ROW_CHECK(row, page.Click("History") && page.Wait(arabic + " · bob · "), 53);
    WindowedProgram::Screenshot("names-history-arabic");
    ROW_CHECK(row, RowsKeepTheirControlsAndNames(page, kHistory.list, kHistory.controls, 2), 54);
    for (const RowNodes& entry : RowsOf(page, kHistory.list, kHistory.controls))
      ROW_CHECK(row, page.Description(entry.name) == entry.name && page.Direction(entry.name, 0) == "rtl", 55);

    // Answered: the strip outside Phone.
    ROW_CHECK(row, page.Click("Answer") && page.Gone(incoming), 60);
    ROW_CHECK(row, page.Click("Contacts") && page.Wait("Call in progress"), 61);
    WindowedProgram::Screenshot("names-strip-arabic");
    const std::string peer = "Call peer @ Call in progress";
    ROW_CHECK(row, Drawn(page, peer, 0, kDozen, window) && page.Description(peer) == arabic, 62);
    ROW_CHECK(row, page.Direction(peer, 0) == "rtl", 63);
    ROW_CHECK(row, InSight(page, "Hang up @ Call in progress"), 64);
    // And in Phone's list of calls.
    const std::string card = "Call peer @ Call with " + arabic;
    ROW_CHECK(row, page.Click("Phone") && Drawn(page, card, 0, kDozen, window) && page.Description(card) == arabic, 65);
    ROW_CHECK(row, page.Direction(card, 0) == "rtl" && Across(page, "Hang up @ Call with " + arabic, window), 66);
    ROW_CHECK(row, page.Click("Hang up @ Call with " + arabic) && page.Gone("Call with " + arabic), 67);
    ROW_CHECK(row, row.Stop(), 70);
    return 0;
  }));
}

// A text property read through the API as its plain text (the JSON string's quotes gone).
std::string Text(AccountClient& client, const std::string& object, const std::string& property) {
  const std::string value = client.Get(object, property);
  return value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : value;
}

// A codec list's codecs as (name, selected), read through the API.
std::vector<std::pair<std::string, bool>> CodecsOf(AccountClient& client, const std::string& list) {
  std::vector<std::pair<std::string, bool>> codecs;
  const int count = std::atoi(client.Get(list, "count").c_str());
  for (int i = 0; i < count; ++i) {
    const std::string codec = ItemAt(client, list, i);
    if (codec.empty()) return {};
    codecs.emplace_back(Text(client, codec, "name"), client.Get(codec, "selected") == "true");
  }
  return codecs;
}

// The codecs as "name on/off" a line, for a failed step.
std::string Listed(const std::vector<std::pair<std::string, bool>>& codecs) {
  std::string out;
  for (const auto& [name, selected] : codecs) out += name + (selected ? " on\n" : " off\n");
  return out;
}

// At the smallest size, the first account's form opened under "Advanced" lists the codecs a
// new account has, each ticked as it is (the list was an empty box); the first ticked one
// unticked there, the saved account's codecs (read by a client beside the window, whose own
// read of the list meanwhile built it anew) have it off and the rest as they were, its form
// lists that, and a new account would still have it.
TEST(WindowPageNames, ANewAccountsFormListsTheCodecsItWillHave) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NamesRow row;
    if (const int up = row.Start()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight), 10);
    AccountClient client;
    ROW_CHECK(row, AwaitTrue([&] { return client.Open(row.port); }, std::chrono::seconds(60)), 11);
    const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
    const std::vector<std::pair<std::string, bool>> defaults =
        CodecsOf(client, ObjectOf(client.Get(accounts, "newAccountCodecs")));
    std::string off;
    for (const auto& [name, selected] : defaults)
      if (selected && off.empty()) off = name;
    ROW_CHECK(row, !off.empty(), 12);
    const auto box = [](const std::string& name) { return "Account codec " + name + " enabled"; };

    ROW_CHECK(row, page.Click("Advanced"), 20);
    WindowedProgram::Screenshot("names-new-account-codecs");
    for (const auto& [name, selected] : defaults)
      ROW_CHECK(row, page.Wait(box(name)) && page.Checked(box(name)) == (selected ? "true" : "false"), 21);
    ROW_CHECK(row, page.Click(box(off)) && AwaitTrue([&] { return page.Checked(box(off)) == "false"; }, std::chrono::seconds(20)),
              22);
    ROW_CHECK(row, row.AddAccount("secret"), 23);
    ROW_CHECK(row, page.Wait(row.Alice() + ": registered"), 24);

    // A client of its own: the first one, not answering the account's events meanwhile, was let go.
    AccountClient after;
    ROW_CHECK(row, after.Open(row.port), 25);
    const std::string list = ObjectOf(after.Get(after.root, "accounts"));
    const std::string account = ObjectOf(after.Get(list, "defaultAccount"));
    std::vector<std::pair<std::string, bool>> wanted = defaults;
    for (auto& [name, selected] : wanted)
      if (name == off) selected = false;
    const std::vector<std::pair<std::string, bool>> saved = CodecsOf(after, ObjectOf(after.Get(account, "codecs")));
    std::fprintf(stderr, "the new account's codecs:\n%sthe saved account's:\n%s", Listed(defaults).c_str(),
                 Listed(saved).c_str());
    ROW_CHECK(row, !account.empty() && saved == wanted, 30);
    ROW_CHECK(row, page.Click("Advanced") && page.Wait(box(off)) && page.Checked(box(off)) == "false", 31);
    ROW_CHECK(row, CodecsOf(after, ObjectOf(after.Get(list, "newAccountCodecs"))) == defaults, 32);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  }));
}

}  // namespace
}  // namespace windowed
