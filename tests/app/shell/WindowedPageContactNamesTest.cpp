// The names History and Chat give their entries following what changed, in the program's own
// page under Xvfb used as a person would (controls by their accessible names, clicked and
// typed into through the accessibility tree, AccessiblePage.h), at the window's first size and
// its smallest, with names of 40 characters: a contact renamed, the local store made anew by a
// JSON-RPC client's "hideContactsWithoutName", a contact's number changed, a contact named in
// Arabic. kamailio and baresip as bob in a namespace of the row's own; a failed step leaves a
// screenshot, the page's tree and the logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/HeadlessContactItems.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "app/shell/window/VorlanApp.h"

namespace windowed {
namespace {

using namespace headless;

// Forty characters each.
const std::string kRoberto = "Roberto Builder " + std::string(24, 'r');
const std::string kBobby = "Bobby Builder " + std::string(26, 'b');
const std::string kBert = "Bert Builder " + std::string(27, 'e');

// The program with its own page, kamailio, baresip as bob (answering by itself) and the driver.
struct NamesRow : BobRow {
  // number dialled from the Phone view, connected, talked to for a moment and hung up.
  bool CallAndHangUp(const std::string& number, const std::string& shown) {
    return page->Click("Phone") && page->Click("Number") && page->Key("ctrl+a") && page->Type(number) &&
           page->Key("Return") && page->Shows("Call state @ Call with " + shown, "connected") &&
           page->Click("Hang up @ Call with " + shown) && page->Gone("Call with " + shown);
  }

  // The History list's entries, each name joined to the rest of its line.
  // History's entries as "name · number · time · length · kind", the name above its line.
  std::string HistoryLines() {
    std::string entries = page->Texts("History list");
    for (size_t at; (at = entries.find(" | ")) != std::string::npos;) entries.replace(at, 3, " · ");
    std::fprintf(stderr, "history: %s\n", entries.c_str());
    return entries;
  }
};

// The contact's form opened from its row, its display name replaced and saved.
bool Rename(AccessiblePage& page, const std::string& from, const std::string& to) {
  return page.Click("Contacts") && page.Click("Edit " + from) && page.Click("Display name") && page.Key("ctrl+a") &&
         page.Type(to) && page.Click("Save contact") && page.Wait("Call " + to);
}

// A call to bob's contact in History, the contact renamed in Contacts (at the first size, then
// again at 560x400): History names the entry by the new name at once, as Chat and Contacts do,
// and no longer by the old one.
TEST(WindowPageContactNames, HistoryFollowsARenamedContactAtOnce) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NamesRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, AddContact(page, kRoberto, "bob"), 20);
    ROW_CHECK(row, row.CallAndHangUp("bob", kRoberto), 21);
    ROW_CHECK(row, page.Click("History"), 22);
    ROW_CHECK(row,
              AwaitTrue([&] { return row.HistoryLines().find(kRoberto + " · bob · ") != std::string::npos; },
                        std::chrono::seconds(20)),
              23);
    const struct {
      int width, height;
      const std::string& from;
      const std::string& to;
    } renames[] = {{0, 0, kRoberto, kBobby}, {CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight, kBobby, kBert}};
    int step = 30;
    for (const auto& r : renames) {
      ROW_CHECK(row, !r.width || SizeWindow(r.width, r.height), step);
      ROW_CHECK(row, Rename(page, r.from, r.to), step + 1);
      ROW_CHECK(row, page.Click("History"), step + 2);
      ROW_CHECK(row,
                AwaitTrue([&] { return row.HistoryLines().find(r.to + " · bob · ") != std::string::npos; },
                          std::chrono::seconds(20)),
                step + 3);
      ROW_CHECK(row, row.HistoryLines().find(r.from) == std::string::npos, step + 4);
      WindowedProgram::Screenshot("history-renamed-" + std::to_string(step));
      step += 10;
    }
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

// The local service's "hideContactsWithoutName" set and applied by a JSON-RPC client beside
// the window (which makes the local store's source anew); false when a step failed.
bool HideContactsWithoutName(int port, bool hide) {
  AccountClient client;
  if (!client.Open(port)) return false;
  const std::string local = ReadyLocalService(client);
  return !local.empty() && client.Set(local, "hideContactsWithoutName", hide ? "true" : "false") &&
         client.Execute(local, "apply").find("error") == std::string::npos &&
         client.AnswerUntil([&] { return client.Get(local, "state") == "3"; });
}

// A JSON-RPC client sets and applies the local store's "hideContactsWithoutName" (a new source
// for the store) while Chat holds a conversation with bob's contact begun in this run: Chat
// still lists and titles it by the contact's name and still writes to bob from it. Then the
// program started again, at 560x400: the conversation the history keeps, and the setting
// applied back, the same.
TEST(WindowPageContactNames, ChatKeepsItsNamesWhenAClientMakesTheLocalStoreAnew) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NamesRow row;
    if (const int up = row.Up()) return up;
    int x = 0, y = 0, width = 0, height = 0;
    ROW_CHECK(row, WindowBox(x, y, width, height), 19);
    ROW_CHECK(row, AddContact(*row.page, kRoberto, "bob") && row.page->Click("Chat with " + kRoberto), 20);
    ROW_CHECK(row, row.page->Fill("Message", "hello bob") && row.page->Key("Return"), 21);
    ROW_CHECK(row, row.page->Shows("Messages", "me · sent"), 22);

    // Chat names the conversation by the contact, in its list and its title.
    const auto named = [&](int step) {
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, page.Click("Chat") && page.Wait("Conversation with " + kRoberto), step);
      ROW_CHECK(row, page.Click("Conversation with " + kRoberto), step + 1);
      ROW_CHECK(row, page.Shows("Chat title", "Chat with " + kRoberto), step + 2);
      ROW_CHECK(row, page.Gone("Conversation with bob") && page.Gone("Chat with bob"), step + 3);
      return 0;
    };
    // The setting applied at that size, the conversation named and written to bob from.
    const auto applied = [&](int width, int height, bool hide, const std::string& text, int step) {
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, SizeWindow(width, height), step);
      if (const int failed = named(step + 1)) return failed;
      ROW_CHECK(row, HideContactsWithoutName(row.port, hide), step + 5);
      // Looked at again once the store's new source has found the contact.
      ROW_CHECK(row, page.Click("Contacts") && page.Wait("Call " + kRoberto), step + 6);
      if (const int failed = named(step + 7)) return failed;
      ROW_CHECK(row, page.Fill("Message", text) && page.Key("Return"), step + 11);
      ROW_CHECK(row,
                AwaitTrue([&] { return row.bob.Log().find("\"" + text + "\"") != std::string::npos; },
                          std::chrono::seconds(20)),
                step + 12);
      return 0;
    };
    if (const int failed = applied(width, height, true, "still there", 30)) return failed;
    ROW_CHECK(row, row.Stop(), 50);

    if (const int failed = row.StartAgain(51)) return failed;
    ROW_CHECK(row, row.page->Shows("Default account state", ": registered"), 55);
    if (const int failed = applied(CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight, false, "back again", 60))
      return failed;
    ROW_CHECK(row, row.Stop(), 80);
    return 0;
  }));
}

// Contacts with names in Arabic of 40 characters, called from their "Call" in Contacts at the
// first size and at 560x400: one is bob, who answers, the other a number written with a space
// that nobody has (kamailio answers 404). History lists each call under the contact's name,
// with the number beside, as the call showed it.
TEST(WindowPageContactNames, ACallToAContactNamedInArabicIsListedUnderItsName) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NamesRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    // "عبد الرحمن" and more letters, 40 characters; one letter more tells the two apart.
    const auto arabic = [](const char* last) {
      std::string name = "\u0639\u0628\u062f \u0627\u0644\u0631\u062d\u0645\u0646 ";
      for (int i = 0; i < 28; ++i) name += "\u0628";
      return name + last;
    };
    const struct {
      std::string name;
      const char* stored;  // the contact's phone
      const char* number;  // as the call and its entry show it
      bool answered;
    } contacts[] = {{arabic("\u0628"), "bob", "bob", true}, {arabic("\u062a"), "555 0123", "5550123", false}};
    for (const auto& c : contacts) ROW_CHECK(row, AddContact(page, c.name, c.stored), 20);
    int x = 0, y = 0, width = 0, height = 0;
    ROW_CHECK(row, WindowBox(x, y, width, height), 21);
    const RowSize sizes[] = {{width, height}, {CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight}};
    int step = 30, round = 0;
    for (const RowSize& size : sizes) {
      ++round;
      ROW_CHECK(row, SizeWindow(size.width, size.height), step);
      for (const auto& c : contacts) {
        const std::string card = "Call with " + c.name;
        ROW_CHECK(row, page.Click("Contacts") && page.Click("Call " + c.name), step + 1);
        if (c.answered) {
          ROW_CHECK(row, page.Shows("Call state @ " + card, "connected"), step + 2);
          ROW_CHECK(row, page.Click("Hang up @ " + card) && page.Gone(card), step + 3);
        } else {
          // Ended at once: the card may name the number or the contact, as far as the lookup got.
          ROW_CHECK(row, page.Wait("ended (Not Found)"), step + 2);
        }
        ROW_CHECK(row, page.Click("History"), step + 4);
        const auto listed = [&] {
          const std::string lines = row.HistoryLines();
          const std::string entry = c.name + " · " + c.number + " · ";
          int named = 0;
          for (size_t at = lines.find(entry); at != std::string::npos; at = lines.find(entry, at + 1)) ++named;
          return named == round;
        };
        ROW_CHECK(row, AwaitTrue(listed, std::chrono::seconds(20)), step + 5);
        step += 10;
      }
      WindowedProgram::Screenshot("history-arabic-" + std::to_string(step));
    }
    ROW_CHECK(row, row.Stop(), 80);
    return 0;
  }));
}

// bob's contact given another number ("bobby") in its form: a call from bob is named bob, in
// its banner and its History entry, not after that contact, at the first size and at 560x400
// after a start.
TEST(WindowPageContactNames, ACallFromAContactsOldNumberIsNotNamedAfterIt) {
  SKIP_WITHOUT_PEERS();
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NamesRow row;
    if (const int up = row.Up()) return up;
    ROW_CHECK(row, AddContact(*row.page, kRoberto, "bob"), 20);
    ROW_CHECK(row,
              row.page->Click("Edit " + kRoberto) && row.page->Click("Phone 1") && row.page->Key("ctrl+a") &&
                  row.page->Type("bobby") && row.page->Click("Save contact") && row.page->Wait("Call " + kRoberto),
              21);
    // A call from bob rung and rejected: named bob, nowhere after the contact.
    const auto unnamed = [&](int step) {
      AccessiblePage& page = *row.page;
      ROW_CHECK(row, page.Click("History"), step);
      ROW_CHECK(row, row.bob.Command("/dial alice") && page.Wait("Incoming call from bob"), step + 1);
      ROW_CHECK(row, page.Gone("Incoming call from " + kRoberto), step + 2);
      ROW_CHECK(row, page.Click("Reject") && page.Gone("Incoming call from"), step + 3);
      ROW_CHECK(row,
                AwaitTrue([&] { return row.HistoryLines().find(" · declined") != std::string::npos; },
                          std::chrono::seconds(20)),
                step + 4);
      ROW_CHECK(row, row.HistoryLines().find(kRoberto) == std::string::npos, step + 5);
      return 0;
    };
    if (const int failed = unnamed(30)) return failed;
    ROW_CHECK(row, row.Stop(), 40);
    if (const int failed = row.StartAgain(41)) return failed;
    ROW_CHECK(row, row.page->Shows("Default account state", ": registered"), 45);
    ROW_CHECK(row, SizeWindow(CVorlanApp::kPageMinWidth, CVorlanApp::kPageMinHeight), 46);
    if (const int failed = unnamed(50)) return failed;
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  }));
}

}  // namespace
}  // namespace windowed
