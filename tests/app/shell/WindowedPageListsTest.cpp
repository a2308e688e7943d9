// What the window's lists and call cards tell of what happened, in the program's own page under
// Xvfb used as a person would (controls by their accessible names, clicked and typed into
// through the accessibility tree, AccessiblePage.h), at the window's smallest size and at its
// first, with names of 40 characters where a name shows: a call ringing in at a stop is a
// missed call after the next start, tones typed on a held call wait for its resume, the strip
// offers "Hang up" only where Escape would hang up too, the Contacts list follows its own
// search whatever a JSON-RPC client filters, and History's "Call back" says whom it calls.
// kamailio and baresip as bob (and carol) in a namespace of the row's own; a failed step
// leaves a screenshot, the page's tree and the logs.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessCallSetUp.h"
#include "app/shell/HeadlessContactItems.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"

namespace windowed {
namespace {

using namespace headless;

// Forty characters: the contact a number was first saved under.
const std::string kRoberto = "Roberto Builder " + std::string(24, 'r');

// The program with its own page, kamailio, bob (answering by himself) and carol (calling in
// when told), and the driver.
struct ListsRow : BobRow {
  // Start, alice registered, carol registered beside bob, the window at size; 0 or the step
  // that failed.
  int UpWithCarol(const RowSize& size) {
    peers.emplace_back("carol", &carol);
    if (const int step = Up()) return step;
    if (!StartBaresip(carol, "carol", kamailio.port(), "manual", 700.0)) return Fail(12);
    if (!AwaitTrue([&] { return carol.Log().find("200 OK") != std::string::npos; }, std::chrono::seconds(30)))
      return Fail(13);
    return SizeWindow(size) ? 0 : Fail(14);
  }

  // number dialled from the Phone view and connected, shown as peer.
  bool Dial(const std::string& number, const std::string& peer) {
    return page->Click("Phone") && page->Click("Number") && page->Key("ctrl+a") && page->Type(number) &&
           page->Key("Return") && page->Shows("Call state @ Call with " + peer, "connected");
  }

  // Whether bob reported the tone of key.
  bool BobHeard(char key) { return bob.Log().find(std::string("received event: '") + key + "'") != std::string::npos; }

  baresiptest::Process carol;
};

// bob, saved under a name of 40 characters, calls in and rings when the program gets SIGTERM:
// after the next start his call counts as missed in the status bar ("1 missed call") and its
// History entry, under his name, reads "missed", listed by "Missed" too; the stop had filed it
// as declined and counted nothing.
TEST(WindowPageLists, ACallRingingInAtAStopIsAMissedCallAfterTheNextStart) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    ListsRow row;
    if (const int up = row.Up()) return up;
    const std::string incoming = std::string("Incoming call from ") + kLongName;
    ROW_CHECK(row, row.AddLongContact() && row.bob.Command("/dial alice") && row.page->Wait(incoming), 20);
    ROW_CHECK(row, row.Stop(), 21);
    if (const int failed = row.StartAgain(22)) return failed;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size), 30);
    ROW_CHECK(row, page.Shows("Missed calls", "1 missed call"), 31);
    ROW_CHECK(row, page.Click("History") && page.Click("Missed") && page.Shows("History state", "1 entry"), 32);
    ROW_CHECK(row, page.Shows("History list", " · missed") && page.Shows("History list", kLongName), 33);
    WindowedProgram::Screenshot("missed-at-stop-" + std::to_string(size.width));
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// A key of the keypad on bob's call is a tone bob hears ("tones sent"); on hold, a key's tone
// reaches him only after the resume, and the card says it waits until then, and sent once
// resumed, where it read as sent all along.
TEST(WindowPageLists, ATonePressedOnAHeldCallSaysItWaitsUntilTheResume) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    ListsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size) && row.Dial("bob", "bob"), 20);
    const std::string tones = "Tones sent @ Call with bob";
    ROW_CHECK(row, page.Click("Key 5") && page.Shows(tones, "tones sent: 5"), 21);
    ROW_CHECK(row, AwaitTrue([&] { return row.BobHeard('5'); }, std::chrono::seconds(20)), 22);
    ROW_CHECK(row, page.Click("Hold @ Call with bob") && page.Shows("Call state @ Call with bob", "on hold"), 30);
    ROW_CHECK(row, page.Click("Key 9") && page.Shows(tones, "tones sent: 5; tones waiting for the resume: 9"), 31);
    WindowedProgram::Screenshot("tones-waiting-" + std::to_string(size.width));
    ROW_CHECK(row, !row.BobHeard('9'), 32);
    ROW_CHECK(row, page.Click("Resume @ Call with bob") && page.Shows("Call state @ Call with bob", "connected"), 33);
    ROW_CHECK(row, page.Shows(tones, "tones sent: 59") && page.Text(tones).find("waiting") == std::string::npos, 34);
    ROW_CHECK(row, AwaitTrue([&] { return row.BobHeard('9'); }, std::chrono::seconds(20)), 35);
    ROW_CHECK(row, page.Click("Hang up @ Call with bob") && page.Gone("Call with bob"), 36);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// bob in talk, shown in Contacts' strip with "Hang up"; carol rings in: the strip keeps bob's
// call in sight without "Hang up", since Escape now rejects carol's call, which it does (bob's
// call goes on), and then the strip offers "Hang up" for bob's call again, which ends it.
TEST(WindowPageLists, TheStripOffersHangUpOnlyForTheCallEscapeWouldEnd) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    ListsRow row;
    if (const int up = row.UpWithCarol(size)) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, row.Dial("bob", "bob") && page.Click("Contacts"), 20);
    ROW_CHECK(row, page.Shows("Call state @ Call in progress", "connected") && page.Wait("Hang up @ Call in progress"), 21);
    ROW_CHECK(row, row.carol.Command("/dial alice") && page.Wait("Incoming call from carol"), 22);
    ROW_CHECK(row, page.Gone("Hang up @ Call in progress") && page.Wait("Call peer @ Call in progress"), 23);
    WindowedProgram::Screenshot("strip-while-ringing-" + std::to_string(size.width));
    // Escape from a button of the view (a field keeps its Escape for its text).
    ROW_CHECK(row, page.Click("Search contacts") && page.Key("Tab") && page.Focused() == "Add contact", 24);
    ROW_CHECK(row, page.Key("Escape") && page.Gone("Incoming call from carol"), 25);
    ROW_CHECK(row, page.Shows("Call state @ Call in progress", "connected"), 26);
    ROW_CHECK(row, page.Click("Hang up @ Call in progress") && page.Gone("Call in progress"), 27);
    ROW_CHECK(row, AwaitTrue([&] { return row.bob.CallsClosed() == 1; }, std::chrono::seconds(20)), 28);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

// The phone's contact list filtered for text by a JSON-RPC client of its own; false when a step
// failed.
bool ClientFilters(int port, const std::string& text) {
  AccountClient client;
  if (!client.Open(port)) return false;
  const std::string contacts = ObjectOf(
      CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"contacts")"), client.callbacks));
  return !contacts.empty() &&
         client.Execute(contacts, "filter", "\"" + text + "\",0,0,false").find(R"("result":0)") != std::string::npos;
}

// Two contacts (one of 40 characters) listed in Contacts with its search field empty: a
// JSON-RPC client filters the phone's contact list for one of them, with Contacts on show and
// with it hidden behind Phone, and the window's list still lists both ("2 contacts"), where it
// came to list the client's "1 contact" under an empty search field.
TEST(WindowPageLists, TheContactsListFollowsItsOwnSearchWhateverAClientFilters) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    ListsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size) && row.AddLongContact() && AddContact(page, kRoberto, "roberto"), 20);
    ROW_CHECK(row, page.Shows("Contacts count", "2 contacts"), 21);
    int step = 30;
    for (const bool shown : {true, false}) {
      if (!shown) ROW_CHECK(row, page.Click("Phone"), step);
      ROW_CHECK(row, ClientFilters(row.port, "Roberto"), step + 1);
      if (!shown) ROW_CHECK(row, page.Click("Contacts"), step + 2);
      ROW_CHECK(row,
                AwaitTrue(
                    [&] {
                      return page.Text("Contacts count") == "2 contacts" &&
                             page.Wait(std::string("Call ") + kLongName) && page.Wait("Call " + kRoberto);
                    },
                    std::chrono::seconds(20)),
                step + 3);
      ROW_CHECK(row, page.Text("Search contacts").empty(), step + 4);
      step += 10;
    }
    ROW_CHECK(row, row.Stop(), 60);
    return 0;
  });
}

// A call to bob, saved under kRoberto, ended; bob's number then given to another contact (of 40
// characters) and kRoberto given another one: History's entry names the number, no longer the
// contact that gave it up, and its "Call back" says it calls bob, which it does (the call named
// after the new contact), where it said "Call back" kRoberto and called the other contact, and
// then read "kRoberto · bob" beside "Call back bob".
TEST(WindowPageLists, HistorysCallBackSaysWhomItCalls) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    ListsRow row;
    if (const int up = row.Up()) return up;
    AccessiblePage& page = *row.page;
    ROW_CHECK(row, SizeWindow(size) && AddContact(page, kRoberto, "bob"), 20);
    ROW_CHECK(row, page.Click("Call " + kRoberto) && page.Shows("Call state @ Call with " + kRoberto, "connected"), 21);
    ROW_CHECK(row, page.Click("Hang up @ Call with " + kRoberto) && page.Gone("Call with " + kRoberto), 22);
    ROW_CHECK(row, page.Click("History") && page.Wait("Call back " + kRoberto), 23);
    ROW_CHECK(row,
              page.Click("Contacts") && page.Click("Edit " + kRoberto) && page.Click("Phone 1") &&
                  page.Key("ctrl+a") && page.Type("bobby") && page.Click("Save contact") &&
                  page.Wait("Call " + kRoberto),
              24);
    ROW_CHECK(row, row.AddLongContact(), 25);
    ROW_CHECK(row, page.Click("History") && page.Wait("Call back bob"), 30);
    // The entry's name line reads the number, its next line the time.
    ROW_CHECK(row, page.Gone("Call back " + kRoberto) && page.Texts("History list").find("bob | ") != std::string::npos,
              31);
    ROW_CHECK(row, page.Texts("History list").find(kRoberto) == std::string::npos, 35);
    WindowedProgram::Screenshot("history-call-back-" + std::to_string(size.width));
    ROW_CHECK(row, page.Click("Call back bob"), 32);
    const std::string call = std::string("Call with ") + kLongName;
    ROW_CHECK(row, page.Shows("Call state @ " + call, "connected"), 33);
    ROW_CHECK(row, page.Click("Hang up @ " + call) && page.Gone(call), 34);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

}  // namespace
}  // namespace windowed
