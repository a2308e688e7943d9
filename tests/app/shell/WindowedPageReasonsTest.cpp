// The reasons that stop what the person did, shown where the person looks, at the window's
// smallest size and at its first: a text that cannot be sent says why beside the message
// field, in sight, a call whose hang-up the server refused (kamailio answering its BYE 403)
// says so in its History entry, whole in sight (one of a few thousand characters cut, whole in
// its tool tip, beside the entry's time, length and kind), and a call that failed beside two
// calls up says why under the number field, and a history the disk refuses says so under the
// status bar until the disk takes it. The real program driven through its
// accessibility tree (controls found by their accessible names) against kamailio and baresip
// as bob. Each row in a namespace of its own; a failed step leaves a screenshot, the page's
// tree and the logs.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "peer/mount_namespace.h"

namespace windowed {
namespace {

using namespace headless;

// kamailio whose dialogs to "keeper" (bob) answer alice's BYE 403 Forbidden.
constexpr char kRefusingDialogs[] = "tests/app/shell/kamailio/refusing_dialogs.cfg.in";
// The header's and the status bar's heights (the page's --top and --status).
constexpr int kAboveTheViews = 44 + 36;

// The last character of the node named name lies inside the window and inside the node named
// within (a list whose box clips its rows).
bool LastCharacterInside(AccessiblePage& page, const std::string& name, const std::string& within) {
  int x = 0, y = 0, w = 0, h = 0, cx = 0, cy = 0, cw = 0, ch = 0, lx = 0, ly = 0, lw = 0, lh = 0;
  if (!page.LastCharacter(name, x, y, w, h, cx, cy, cw, ch) || !page.Showing(within, lx, ly, lw, lh)) return false;
  std::fprintf(stderr, "%s: its last character at %d,%d %dx%d, in %s at %d,%d %dx%d\n", name.c_str(), cx, cy, cw, ch,
               within.c_str(), lx, ly, lw, lh);
  return InSight(page, name) && cw > 0 && ch > 0 && cx >= lx && cx + cw <= lx + lw && cy >= ly && cy + ch <= ly + lh;
}

// In Chat with no conversation open, a text typed in "Message" and sent is not sent: the
// reason stands under the field, whole and in sight, the text stays in the field, and the
// conversation list starts below the header and the status bar. (At 560x400 the view
// scrolled: the reason stood at y 400-420 of the 400-pixel window.)
TEST(WindowPageReasons, AReasonThatStopsASendStandsInSightBesideTheMessageField) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    WindowRow row;
    if (!row.kamailio.ok()) return 1;
    if (const int step = row.StartProgram()) return step;
    if (const int step = row.Register()) return step;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, page.Click("Chat") && page.Focused() == "Message", 20);
    ROW_CHECK(row, page.Type("hello there") && page.Key("Return"), 21);
    ROW_CHECK(row, page.Shows("Chat state", "Choose a conversation first"), 22);
    ROW_CHECK(row, InSight(page, "Chat state") && page.Whole("Chat state") && InSight(page, "Message"), 23);
    ROW_CHECK(row, page.Text("Message") == "hello there", 24);
    int wx = 0, wy = 0, ww = 0, wh = 0, x = 0, y = 0, w = 0, h = 0;
    ROW_CHECK(row, WindowBox(wx, wy, ww, wh) && page.Showing("Conversations", x, y, w, h), 25);
    std::fprintf(stderr, "Conversations at %d,%d %dx%d in the window %d,%d %dx%d\n", x, y, w, h, wx, wy, ww, wh);
    ROW_CHECK(row, y >= wy + kAboveTheViews, 26);
    WindowedProgram::Screenshot(size.width ? "chat-reason-smallest" : "chat-reason");
    ROW_CHECK(row, row.Stop(), 30);
    return 0;
  });
}

// A call to "keeper", saved as a contact of 40 characters, hung up from its card after two
// seconds: kamailio answers its BYE 403 and bob keeps the call. The card goes, and the call's
// History entry says, in red, whole and in sight, "The server refused the hang-up: 403
// Forbidden" beside its length (where it read "… · 00:02 · outgoing" with no word of it).
TEST(WindowPageReasons, AHangUpTheServerRefusedSaysSoInTheCallsHistoryEntry) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    BobRow row(kDiagnosticsOn, kRefusingDialogs);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    const std::string card = std::string("Call with ") + kLongName;
    ROW_CHECK(row, AddContact(page, kLongName, "keeper"), 20);
    ROW_CHECK(row, page.Click(std::string("Call ") + kLongName) && page.Shows("Call state @ " + card, "connected"), 21);
    ::sleep(2);
    ROW_CHECK(row, page.Click("Hang up @ " + card) && page.Gone(card), 22);
    const std::string refusal = "The server refused the hang-up: 403 Forbidden";
    // The refusal comes after the call ended here: read again until the entry says it.
    ROW_CHECK(row, AwaitTrue([&] { return page.Click("History") && page.Texts("History list").find(refusal) !=
                                                                      std::string::npos; },
                             std::chrono::seconds(20)),
              30);
    std::fprintf(stderr, "history: %s\n", page.Texts("History list").c_str());
    const std::string shown = "Hang-up refused @ History list";
    ROW_CHECK(row, page.Text(shown) == refusal, 31);
    ROW_CHECK(row, LastCharacterInside(page, shown, "History list"), 32);
    ROW_CHECK(row, DrawsRed(page, shown) == Red::kDrawn, 33);
    ROW_CHECK(row, page.Texts("History list").find(" · outgoing") != std::string::npos, 34);
    WindowedProgram::Screenshot(size.width ? "history-refused-hang-up-smallest" : "history-refused-hang-up");
    row.bob.Command("/hangup");
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// The node named name lies whole inside the window and the list named within: its box and
// its last character.
bool WholeInside(AccessiblePage& page, const std::string& name, const std::string& within) {
  int x = 0, y = 0, w = 0, h = 0, lx = 0, ly = 0, lw = 0, lh = 0;
  return page.Showing(name, x, y, w, h) && page.Showing(within, lx, ly, lw, lh) && x >= lx && x + w <= lx + lw &&
         LastCharacterInside(page, name, within);
}

// A hang-up kamailio refuses with a reason phrase of 313 characters ("Forbidden" and
// "-because-of-reasons" 16 times, no space in it), a call to the long-named contact, and one of
// ten times that, a call to "wordier": each History entry keeps its time, length and kind whole
// in sight inside the list, the refusal's first characters in sight in red beside them, and
// the whole reason in its tool tip. (The reason pushed the time, length and kind out of sight:
// "…because-of-rea…" ended the line.)
TEST(WindowPageReasons, AHistoryEntryKeepsItsTimeLengthAndKindInSightBesideALongRefusal) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    BobRow row(kDiagnosticsOn, kRefusingDialogs);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, AddContact(page, kLongName, "wordy"), 20);
    int step = 30;
    for (const int times : {16, 160}) {
      std::string refusal = "The server refused the hang-up: 403 Forbidden";
      for (int i = 0; i < times; ++i) refusal += "-because-of-reasons";
      const std::string card = std::string("Call with ") + (times == 16 ? kLongName : "wordier");
      if (times == 16) {
        ROW_CHECK(row, page.Click("Contacts") && page.Click(std::string("Call ") + kLongName), step);
      } else {
        ROW_CHECK(row, DialFromTheField(page, "wordier"), step);
      }
      ROW_CHECK(row, page.Shows("Call state @ " + card, "connected"), step + 1);
      ::sleep(2);
      ROW_CHECK(row, page.Click("Hang up @ " + card) && page.Gone(card), step + 2);
      ROW_CHECK(
          row,
          AwaitTrue(
              [&] { return page.Click("History") && page.Texts("History list").find(refusal) != std::string::npos; },
              std::chrono::seconds(20)),
          step + 3);
      WindowedProgram::Screenshot("history-long-refusal-" + std::to_string(times) + "-" + std::to_string(size.width));
      // The entry's own nodes: below the one whose name holds its whole reason (the row).
      const std::string shown = "Hang-up refused @ " + refusal, when = "Time, length and kind @ " + refusal;
      ROW_CHECK(row, page.Text(shown) == refusal && page.Description(shown) == refusal, step + 4);
      ROW_CHECK(row, page.Text(when).find(" · 00:0") != std::string::npos, step + 5);
      ROW_CHECK(row, page.Text(when).find(" · outgoing") != std::string::npos, step + 5);
      ROW_CHECK(row, WholeInside(page, when, "History list"), step + 6);
      int lx = 0, ly = 0, lw = 0, lh = 0;
      const std::vector<std::array<int, 4>> first = page.Characters(shown, 0, 12);
      ROW_CHECK(row, first.size() == 13 && page.Showing("History list", lx, ly, lw, lh), step + 7);
      for (size_t i = 1; i < first.size(); ++i)
        ROW_CHECK(row, first[i][2] >= 3 && first[i][0] >= lx && first[i][0] + first[i][2] <= lx + lw, step + 8);
      ROW_CHECK(row, DrawsRed(page, shown) == Red::kDrawn, step + 9);
      row.bob.Command("/hangup");
      step += 10;
    }
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  });
}

// bob held and carol in talk when "nobody", a number kamailio knows no one at, is dialled: the
// failed call's card says "ended (Not Found)" below the calls up, and the reason stands under
// the number field as well, whole and in sight ("The call to nobody failed: Not Found"), the
// call in talk's "Hang up" in sight still. (At the smallest size the card lay out of sight
// below the calls up, which the calls' box keeps in sight first, and nothing else said why.)
TEST(WindowPageReasons, ACallThatFailedSaysWhyUnderTheNumberField) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    BobRow row;
    baresiptest::Process carol;
    row.peers.emplace_back("carol", &carol);
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, StartBaresip(carol, "carol", row.kamailio.port(), "auto", 700.0), 20);
    ROW_CHECK(row, AwaitTrue([&] { return carol.Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30)),
              21);
    ROW_CHECK(row, DialFromTheField(page, "bob") && page.Shows("Call state @ Call with bob", "connected"), 22);
    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 23);
    ROW_CHECK(row, DialFromTheField(page, "carol") && page.Shows("Call state @ Call with carol", "connected"), 24);
    ROW_CHECK(row, DialFromTheField(page, "nobody") && page.Shows("Call state @ Call with nobody", "ended (Not Found)"),
              30);
    ROW_CHECK(row, page.Shows("Dial message", "The call to nobody failed: Not Found"), 31);
    ROW_CHECK(row, InSight(page, "Dial message") && page.Whole("Dial message"), 32);
    ROW_CHECK(row, InSight(page, "Hang up @ Call with carol"), 33);
    WindowedProgram::Screenshot(size.width ? "call-failed-smallest" : "call-failed");
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// A small tmpfs laid over folder, with the files folder held copied onto it; unmounted at the
// end. The caller is in a mount namespace of its own.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder) : folder_(folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) files.emplace_back(entry.path().filename().string(), ReadBytes(entry.path().string()));
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32m,mode=0700") == 0;
    for (const auto& [name, bytes] : files) std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// The data folder on a small tmpfs of the row's own, filled once alice is registered: a call
// to nobody (kamailio's 404) makes history writes the disk refuses, and the note under the
// status bar says why and that the entries are kept, whole in sight in Phone and in History,
// heard by a screen reader; once the filler goes the note goes, and History lists the call.
// (Only a JSON-RPC client heard "history_save": the window said nothing.)
TEST(WindowPageReasons, AHistoryTheDiskRefusesIsSaidUntilItIsStoredAndThenListed) {
  SKIP_WITHOUT_EXTENSION();
  AtEachSize([&](const RowSize& size) {
    if (!peertest::EnterPrivateMountNamespace()) return peertest::kNamespaceSkip;
    WindowRow row;
    if (!row.kamailio.ok()) return 1;
    const std::string data = row.program.sandbox().Root() + "/data/Vorlan5";
    SmallDisk disk(data);
    if (!disk.ok()) return 2;
    if (const int step = row.StartProgram()) return step;
    if (const int step = row.Register()) return step;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 19);
    ROW_CHECK(row, peertest::FillFileSystem(data), 21);
    ROW_CHECK(row, DialFromTheField(page, "nobody") && page.Shows("Call state @ Call with nobody", "ended (Not Found)"),
              22);
    const std::string note = "History saving";
    ROW_CHECK(row,
              page.Shows(note, "History not saved: the disk refused it (full?). The entries are kept and saved once "
                               "the disk takes them."),
              30);
    // A live region: a screen reader reads out what comes in it.
    ROW_CHECK(row, page.Attribute(note, "live") == "polite", 31);
    ROW_CHECK(row, InSight(page, note) && page.Whole(note), 32);
    ROW_CHECK(row, page.Click("History") && InSight(page, note) && page.Whole(note), 33);
    WindowedProgram::Screenshot(size.width ? "history-not-saved-smallest" : "history-not-saved");
    ROW_CHECK(row, std::remove((data + "/filler").c_str()) == 0, 40);
    ROW_CHECK(row, page.Gone("History not saved"), 41);
    ROW_CHECK(row, page.Shows("History list", "nobody"), 42);
    ROW_CHECK(row, row.Stop(), 50);
    return 0;
  });
}

}  // namespace
}  // namespace windowed
