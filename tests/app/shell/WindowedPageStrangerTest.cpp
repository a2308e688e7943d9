// Presence only for the contacts the person saved, in the program's own page under Xvfb used
// as a person would (controls by their accessible names, AccessiblePage.h), at the window's
// smallest size and at its first, with a name of 40 characters: bob, whom nobody saved,
// texts alice, and the phone keeps a hidden contact of his for the conversation; until the
// person saves him from Contacts' form his SUBSCRIBE to alice's presence is refused and the
// phone sends him none, once saved it watches him and serves his SUBSCRIBE. kamailio relays
// every SUBSCRIBE to the binding of its user; baresip is bob's phone and a socket of the
// row's own his watcher, in a namespace of the row's own; a failed step leaves a screenshot,
// the page's tree and the logs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/shell/AccessiblePage.h"
#include "app/shell/HeadlessStranger.h"
#include "app/shell/PageRowSteps.h"
#include "app/shell/WindowRow.h"
#include "app/shell/WindowedProgram.h"
#include "peer/loopback_capture.h"
#include "peer/sqlite_cli.h"

namespace windowed {
namespace {

using namespace headless;

TEST(WindowPageStranger, AStrangerWhoTextedIsWatchedAndWatchesOnlyOnceSavedFromTheContactForm) {
  SKIP_WITHOUT_PEERS();
  AtEachSize([&](const RowSize& size) {
    BobRow row(kDiagnosticsOn, "tests/app/shell/kamailio/presence_relay.cfg.in");
    if (const int up = row.Up()) return up;
    ROW_CHECK(row, SizeWindow(size), 19);
    const int port = row.kamailio.port();
    peertest::LoopbackCapture wire(port);
    ROW_CHECK(row, wire.ok(), 20);
    std::vector<std::string> seen;
    const auto drain = [&] {
      for (std::string& datagram : wire.Drain()) seen.push_back(std::move(datagram));
    };

    // bob's text: the phone keeps a hidden contact of his.
    ROW_CHECK(row, TextFrom("bob@127.0.0.1", port, "alice", "text-1") == 200, 21);
    const std::string contacts = row.program.sandbox().Root() + "/data/Vorlan5/ContactsV2.db";
    ROW_CHECK(
        row,
        AwaitTrue([&] { return peertest::SqliteQuery(contacts, "SELECT count(*) FROM Info WHERE Hidden != 0") == "1"; },
                  std::chrono::seconds(30)),
        22);
    const std::string before = PresenceSeenBy("bob@127.0.0.1", port, "alice", "watch-1");
    std::fprintf(stderr, "bob's watch before: %s\n", before.c_str());
    ROW_CHECK(row, before == "refused", 23);
    AwaitTrue([] { return false; }, std::chrono::seconds(1));
    drain();
    ROW_CHECK(row, SubscribesTo("bob@127.0.0.1", seen) == 0, 24);

    // Saved from Contacts' form as the person saves a contact.
    ROW_CHECK(row, row.AddLongContact(), 25);
    ROW_CHECK(row,
              AwaitTrue(
                  [&] {
                    drain();
                    return SubscribesTo("bob@127.0.0.1", seen) > 0;
                  },
                  std::chrono::seconds(30)),
              26);
    const std::string after = PresenceSeenBy("bob@127.0.0.1", port, "alice", "watch-2");
    std::fprintf(stderr, "bob's watch after: %s\n", after.c_str());
    ROW_CHECK(row, after == "open Online", 27);
    ROW_CHECK(row, row.Stop(), 40);
    return 0;
  });
}

}  // namespace
}  // namespace windowed
