// Contacts added, refreshed and removed from several host threads at once while their
// subscriptions' answers and NOTIFYs arrive from a real presence server (kamailio on loopback
// with presence and presence_xml), the test thread delivering the events meanwhile: every
// contact added ends with its CContactTerminated (54), none twice, and ThreadSanitizer sees
// the manager's, the handler's and the request queue's locks keep the SIP thread and the host
// threads apart.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/sip/contact_entries.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/sip_engine_fixture.h"
#include "peer/kamailio.h"

namespace {

using sipenginetest::PumpUntil;

std::map<qtx_id, int> g_terminated;  // contact -> 54 events seen, host thread only

void OnTerminated(qtx_id, qtx_id contact, int32_t, const char*) { ++g_terminated[contact]; }

class ContactThreads : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    g_terminated.clear();
    SipEngineTest::SetUp();
    callbacks_[54] = reinterpret_cast<qtx_slot>(&OnTerminated);
  }
};

TEST_F(ContactThreads, HostThreadsAddAndRemoveWhileNotificationsArrive) {
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}},
                              {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"});
  ASSERT_TRUE(kamailio.ok()) << kamailio.log();
  Start();
  const std::string realm = "127.0.0.1:" + std::to_string(kamailio.port());
  const auto alice =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
  ASSERT_NE(alice, 0u);

  constexpr int kThreads = 4;
  constexpr int kPerThread = 8;
  std::mutex addedLock;
  std::vector<qtx_id> added;  // every contact a thread added
  std::atomic<int> failures{0};
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<qtx_id> mine;
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "bob" + std::to_string(t) + "x" + std::to_string(i);
        qtx_id contact = 0;
        if (qtxAddContact(alice, name.c_str(), &contact, 60) != 0) {
          ++failures;
          continue;
        }
        mine.push_back(contact);
        {
          std::lock_guard lock(addedLock);
          added.push_back(contact);
        }
        // Every other contact goes again at once, while its start may still wait or be out.
        if (i % 2 == 1 && qtxRemoveContact(mine[mine.size() - 2]) != 0) ++failures;
        if (i % 3 == 2) qtxRefreshContact(contact);
      }
      for (size_t i = 0; i < mine.size(); ++i) {
        if (i % 2 == 1 && qtxRemoveContact(mine[i]) != 0) ++failures;
      }
      --running;
    });
  }
  // The host thread delivers the events while the others work.
  EXPECT_TRUE(PumpUntil([&] { return running.load() == 0; }, 120));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(added.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (qtx_id c : added)
          if (g_terminated[c] == 0) return false;
        return true;
      },
      120))
      << kamailio.log();
  for (qtx_id c : added) EXPECT_EQ(g_terminated[c], 1) << "contact " << c;
  // A contact removed twice is refused the second time.
  EXPECT_EQ(qtxRemoveContact(added.front()), -2);
}

}  // namespace
