// SipRequestQueue: round-robin pacing across accounts with a per-account limit of requests
// in flight, removal before the turn, account removal and the wake-up of the SIP thread.
#include "engine/sip/sip_request_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qtx {
namespace {

// Records the order in which the queue started the requests.
struct Started {
  std::vector<std::string> names;
};

class NamedRequest : public SipRequest {
 public:
  NamedRequest(uint64_t user, std::string name, Started& log) : m_User(user), m_Name(std::move(name)), m_Log(log) {}
  void Execute() override { m_Log.names.push_back(m_Name); }
  uint64_t GetUserId() const override { return m_User; }

 private:
  uint64_t m_User;
  std::string m_Name;
  Started& m_Log;
};

std::vector<std::shared_ptr<SipRequest>> MakeRequests(uint64_t user, const std::string& prefix, int count,
                                                      Started& log) {
  std::vector<std::shared_ptr<SipRequest>> out;
  for (int i = 0; i < count; ++i) out.push_back(std::make_shared<NamedRequest>(user, prefix + std::to_string(i), log));
  return out;
}

TEST(SipRequestQueue, AlternatesBetweenAccountsWithinTheLimit) {
  Started log;
  SipRequestQueue queue(2);
  auto a = MakeRequests(1, "a", 10, log);
  auto b = MakeRequests(2, "b", 10, log);
  for (int i = 0; i < 10; ++i) {
    queue.Add(a[i]);
    queue.Add(b[i]);
  }
  queue.Poll();
  EXPECT_EQ(log.names, (std::vector<std::string>{"a0", "b0", "a1", "b1"}));
  EXPECT_EQ(queue.InFlightCount(), 4u);
  EXPECT_FALSE(queue.HasStartableWork());

  // Nothing starts until an answer frees a slot; then exactly one more.
  queue.Poll();
  EXPECT_EQ(log.names.size(), 4u);
  queue.RemoveActive(a[0]);
  EXPECT_TRUE(queue.HasStartableWork());
  queue.Poll();
  ASSERT_EQ(log.names.size(), 5u);
  EXPECT_EQ(log.names.back(), "a2");
  // An answer for a request not in flight frees nothing.
  queue.RemoveActive(a[0]);
  queue.RemoveActive(a[9]);
  queue.Poll();
  EXPECT_EQ(log.names.size(), 5u);
}

TEST(SipRequestQueue, RemovedAndRepeatedRequests) {
  Started log;
  SipRequestQueue queue(2);
  auto a = MakeRequests(1, "a", 4, log);
  queue.Add(a[0]);
  queue.Add(a[0]);  // already waiting: still one entry
  queue.Add(a[1]);
  queue.Add(a[2]);
  queue.Add(a[3]);
  queue.RemoveQueued(a[1]);  // skipped without taking a slot
  EXPECT_EQ(queue.PendingCount(), 3u);
  queue.Poll();
  EXPECT_EQ(log.names, (std::vector<std::string>{"a0", "a2"}));
  queue.RemoveActive(a[0]);
  queue.RemoveActive(a[2]);
  queue.Poll();
  EXPECT_EQ(log.names, (std::vector<std::string>{"a0", "a2", "a3"}));
  EXPECT_EQ(queue.PendingCount(), 0u);
}

TEST(SipRequestQueue, RemoveUserDropsOnlyThatAccountsWaitingRequests) {
  Started log;
  SipRequestQueue queue(1);
  auto a = MakeRequests(1, "a", 3, log);
  auto b = MakeRequests(2, "b", 3, log);
  auto c = MakeRequests(3, "c", 3, log);
  for (auto* list : {&a, &b, &c})
    for (auto& r : *list) queue.Add(r);
  queue.Poll();
  EXPECT_EQ(log.names, (std::vector<std::string>{"a0", "b0", "c0"}));
  queue.RemoveUser(2);
  EXPECT_EQ(queue.PendingCount(), 4u);
  // b0 stays in flight until answered; the limit now counts two accounts.
  queue.RemoveActive(a[0]);
  queue.RemoveActive(c[0]);
  queue.Poll();
  EXPECT_EQ(log.names, (std::vector<std::string>{"a0", "b0", "c0", "a1"}));
  queue.RemoveActive(b[0]);
  queue.Poll();
  EXPECT_EQ(log.names.back(), "c1");
  // The account comes back as a new group; the others keep their order.
  auto b2 = MakeRequests(2, "B", 1, log);
  queue.Add(b2[0]);
  queue.RemoveActive(a[1]);
  queue.RemoveActive(c[1]);
  queue.Poll();
  EXPECT_EQ(log.names, (std::vector<std::string>{"a0", "b0", "c0", "a1", "c1", "a2", "c2", "B0"}));
  queue.RemoveUser(77);  // unknown: nothing changes
  EXPECT_EQ(queue.InFlightCount(), 3u);
}

TEST(SipRequestQueue, ClearForgetsRequestsInFlight) {
  Started log;
  SipRequestQueue queue(2);
  auto a = MakeRequests(1, "a", 3, log);
  for (auto& r : a) queue.Add(r);
  queue.Poll();
  queue.Clear();
  EXPECT_EQ(queue.InFlightCount(), 0u);
  EXPECT_EQ(queue.PendingCount(), 0u);
  queue.RemoveActive(a[0]);  // finds nothing
  queue.Poll();
  EXPECT_EQ(log.names.size(), 2u);
}

// The SIP thread sleeps until its next due work: queuing a request, and an answer that frees a
// slot while requests wait, must wake it.
TEST(SipRequestQueue, WakesTheSipThread) {
  Started log;
  SipRequestQueue queue(1);
  int wakes = 0;
  queue.SetWakeUp([&] { ++wakes; });
  auto a = MakeRequests(1, "a", 2, log);
  queue.Add(a[0]);
  EXPECT_EQ(wakes, 1);
  queue.Poll();
  queue.RemoveActive(a[0]);  // nothing waits: no wake-up needed
  EXPECT_EQ(wakes, 1);
  queue.Add(a[1]);
  queue.Add(a[0]);
  EXPECT_EQ(wakes, 3);
  queue.Poll();
  queue.RemoveActive(a[1]);
  EXPECT_EQ(wakes, 4);
}

// Local retries add from the timer thread while the SIP thread polls and answers.
TEST(SipRequestQueue, AddsFromAnotherThreadWhilePolling) {
  SipRequestQueue queue(2);
  struct Counting : SipRequest, std::enable_shared_from_this<Counting> {
    Counting(uint64_t u, std::vector<std::shared_ptr<SipRequest>>& s) : user(u), started(s) {}
    void Execute() override { started.push_back(shared_from_this()); }
    uint64_t GetUserId() const override { return user; }
    uint64_t user;
    std::vector<std::shared_ptr<SipRequest>>& started;
  };
  std::vector<std::shared_ptr<SipRequest>> started;  // the polling thread's only
  std::vector<std::shared_ptr<SipRequest>> requests;
  for (int i = 0; i < 200; ++i) requests.push_back(std::make_shared<Counting>(i % 5, started));
  std::thread adder([&] {
    for (auto& r : requests) queue.Add(r);
  });
  size_t answered = 0;
  while (started.size() < requests.size()) {
    queue.Poll();
    while (answered < started.size()) queue.RemoveActive(started[answered++]);
    std::this_thread::yield();
  }
  adder.join();
  EXPECT_EQ(queue.PendingCount(), 0u);
  EXPECT_EQ(queue.InFlightCount(), 0u);
}

}  // namespace
}  // namespace qtx
