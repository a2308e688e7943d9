// The application event queue: delivery order, wake-ups, the per-call gate, polling and
// waiting, and host callbacks that re-enter the lifecycle entries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "engine/core/engine_lifecycle.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/core/pending_event_list.h"
#include "engine/core/sip_events.h"

namespace {

using qtx::ApplEventQueue;
using qtx::IEvent;

// Records its id when delivered and counts its destruction.
struct Recorder {
  std::mutex mutex;
  std::vector<int> delivered;
  std::atomic<int> destroyed{0};
  std::vector<int> Delivered() {
    std::lock_guard<std::mutex> lock(mutex);
    return delivered;
  }
};

class FakeEvent : public IEvent {
 public:
  FakeEvent(int id, Recorder* recorder, int32_t kind = qtx::kEventOther)
      : IEvent(kind), id_(id), recorder_(recorder) {}
  ~FakeEvent() override { ++recorder_->destroyed; }
  void Invoke(const qtx_slot*) override {
    std::lock_guard<std::mutex> lock(recorder_->mutex);
    recorder_->delivered.push_back(id_);
  }

 private:
  int id_;
  Recorder* recorder_;
};

std::atomic<int> g_wakeUps{0};
void CountWakeUp(void* context) {
  ++g_wakeUps;
  EXPECT_EQ(context, &g_wakeUps);
}

class EventQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qtxCreateCallbackTable(44, &table_), 0);
    g_wakeUps = 0;
    ASSERT_EQ(qtxInitEventQueue(table_, &CountWakeUp, &g_wakeUps), 0);
  }
  void TearDown() override {
    qtxStopEventQueue();
    qtxDestroyCallbackTable(table_);
  }
  ApplEventQueue& Queue() { return ApplEventQueue::GetInstance(); }

  qtx_slot* table_ = nullptr;
  Recorder recorder_;
};

TEST_F(EventQueueTest, DeliversInPostingOrderAndDeletesEachEvent) {
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(Queue().Notify(new FakeEvent(i, &recorder_)), 0);
  EXPECT_EQ(qtxWaitForEvents(0), 5);
  EXPECT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(recorder_.Delivered(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(recorder_.destroyed, 5);
  EXPECT_EQ(qtxWaitForEvents(0), 0);
}

TEST_F(EventQueueTest, OneWakeUpPerEmptyToNonEmptyTransition) {
  for (int i = 0; i < 3; ++i) Queue().Notify(new FakeEvent(i, &recorder_));
  EXPECT_EQ(g_wakeUps, 1);
  ASSERT_EQ(qtxPollEvents(), 0);
  Queue().Notify(new FakeEvent(3, &recorder_));
  EXPECT_EQ(g_wakeUps, 2);
  Queue().Notify(new FakeEvent(4, &recorder_));
  EXPECT_EQ(g_wakeUps, 2);
  ASSERT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(recorder_.Delivered().size(), 5u);
}

TEST_F(EventQueueTest, WithoutTableEventsAreRefusedAndFreed) {
  ASSERT_EQ(qtxStopEventQueue(), 0);
  EXPECT_EQ(Queue().Notify(new FakeEvent(1, &recorder_)), -1);
  EXPECT_EQ(recorder_.destroyed, 1);
  EXPECT_EQ(Queue().Notify(nullptr), -1);
  EXPECT_EQ(qtxPollEvents(), -7);
  EXPECT_EQ(qtxWaitForEvents(0), -7);
  EXPECT_EQ(qtxInitEventQueue(nullptr, nullptr, nullptr), -1);
  EXPECT_FALSE(qtx::EngineLifecycle::Get().IsDeliveryEnabled());
}

TEST_F(EventQueueTest, StopDropsQueuedEventsWithoutRunningThem) {
  for (int i = 0; i < 3; ++i) Queue().Notify(new FakeEvent(i, &recorder_));
  ASSERT_EQ(qtxStopEventQueue(), 0);
  EXPECT_TRUE(recorder_.Delivered().empty());
  EXPECT_EQ(recorder_.destroyed, 3);
  EXPECT_EQ(qtxPollEvents(), -7);
}

TEST_F(EventQueueTest, WaitResults) {
  struct Case {
    int milliseconds;
    int queued;
    int expected;
  };
  const Case cases[] = {{0, 0, 0}, {0, 2, 2}, {-5, 0, 0}, {-5, 1, 1}, {100, 3, 3}, {-1, 1, 1}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.queued; ++i) Queue().Notify(new FakeEvent(i, &recorder_));
    EXPECT_EQ(qtxWaitForEvents(c.milliseconds), c.expected) << c.milliseconds << "/" << c.queued;
    ASSERT_EQ(qtxPollEvents(), 0);
  }

  // A timed wait on an empty queue gives up with 0 once its time has passed.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qtxWaitForEvents(100), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

  // An unbounded wait returns once another thread posts.
  std::thread poster([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Queue().Notify(new FakeEvent(9, &recorder_));
  });
  EXPECT_EQ(qtxWaitForEvents(-1), 1);
  poster.join();
  ASSERT_EQ(qtxPollEvents(), 0);

  // Stopping the queue ends an unbounded wait: nothing could ever arrive.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qtxStopEventQueue();
  });
  const qtx_result r = qtxWaitForEvents(-1);  // -7 if the stop came first
  EXPECT_TRUE(r == 0 || r == -7) << r;
  stopper.join();
}

TEST_F(EventQueueTest, CustomEvents) {
  static int calls = 0;
  static void* seen = nullptr;
  calls = 0;
  int token = 0;
  qtx_custom_fn function = [](void* user) {
    ++calls;
    seen = user;
  };
  EXPECT_EQ(qtxAddCustomEvent(function, &token), 0);
  EXPECT_EQ(qtxAddCustomEvent(nullptr, &token), 0);
  EXPECT_EQ(qtxWaitForEvents(0), 2);
  EXPECT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &token);
  EXPECT_EQ(qtxWaitForEvents(0), 0);

  // Without delivery the event is refused, and the entry still answers 0.
  ASSERT_EQ(qtxStopEventQueue(), 0);
  EXPECT_EQ(qtxAddCustomEvent(function, &token), 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(EventQueueTest, GateHoldsCallEventsUntilTheCallIsAnnounced) {
  qtx::PendingEventList gate;
  gate.Post(new FakeEvent(1, &recorder_));                          // ringing, before the create
  gate.Post(new FakeEvent(2, &recorder_));
  EXPECT_EQ(qtxWaitForEvents(0), 0);
  gate.Post(new FakeEvent(3, &recorder_, qtx::kEventAnnouncesCall));  // the create
  EXPECT_TRUE(gate.CreateSent());
  gate.Post(new FakeEvent(4, &recorder_, qtx::kEventEndsCall));
  ASSERT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(recorder_.Delivered(), (std::vector<int>{3, 1, 2, 4}));
}

TEST_F(EventQueueTest, GateDestroyedBeforeTheAnnouncementStillDeliversItsEvents) {
  {
    qtx::PendingEventList gate;
    gate.Post(new FakeEvent(1, &recorder_));
    gate.Post(new FakeEvent(2, &recorder_, qtx::kEventEndsCall));
  }
  ASSERT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(recorder_.Delivered(), (std::vector<int>{1, 2}));
  EXPECT_EQ(recorder_.destroyed, 2);
}

TEST_F(EventQueueTest, ManyPostersOnePoller) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) Queue().Notify(new FakeEvent(t * kEach + i, &recorder_));
    });
  }
  std::atomic<bool> done{false};
  std::thread poller([&] {
    while (!done) {
      qtxWaitForEvents(5);
      qtxPollEvents();
    }
    qtxPollEvents();
  });
  for (auto& p : posters) p.join();
  done = true;
  poller.join();

  const std::vector<int> delivered = recorder_.Delivered();
  ASSERT_EQ(delivered.size(), static_cast<size_t>(kThreads * kEach));
  // Each poster's events arrive in its own order.
  std::vector<int> last(kThreads, -1);
  for (int id : delivered) {
    EXPECT_GT(id % kEach, last[id / kEach]);
    last[id / kEach] = id % kEach;
  }
  EXPECT_EQ(recorder_.destroyed, kThreads * kEach);
}

// A post that races a host just going into an unbounded wait still ends that wait: the
// waiter is signalled only when it counts itself in, so a post that read "no waiter" must
// have come before the waiter looked at the queue. A lost signal hangs this row.
TEST_F(EventQueueTest, AnUnboundedWaitEndsForAPostThatRacesIt) {
  constexpr int kRounds = 2000;
  std::atomic<int> round{-1};
  std::thread poster([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (round.load() != i) std::this_thread::yield();
      Queue().Notify(new FakeEvent(i, &recorder_));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    round.store(i);
    ASSERT_EQ(qtxWaitForEvents(-1), 1) << i;
    ASSERT_EQ(qtxPollEvents(), 0) << i;
  }
  poster.join();
  EXPECT_EQ(recorder_.destroyed, kRounds);
}

// A host callback may call the lifecycle entries: polling runs callbacks without holding
// the lifecycle mutex, so none of these deadlocks.
TEST_F(EventQueueTest, CallbacksMayCallLifecycleEntries) {
  static qtx_slot* table = nullptr;
  static Recorder* recorder = nullptr;
  static std::vector<qtx_result> results;
  table = table_;
  recorder = &recorder_;
  results.clear();
  qtx_custom_fn reenter = [](void*) {
    results.push_back(qtxInitCallManager(table, 0, 0));
    results.push_back(qtxDestroyCallManager());
    results.push_back(qtxPollEvents());  // nested: delivers event 1, queued behind this one
    results.push_back(qtxInitEventQueue(table, nullptr, nullptr));
    ApplEventQueue::GetInstance().Notify(new FakeEvent(2, recorder));
    results.push_back(qtxStopEventQueue());  // drops event 2 undelivered
  };
  ASSERT_EQ(qtxAddCustomEvent(reenter, nullptr), 0);
  Queue().Notify(new FakeEvent(1, &recorder_));
  ASSERT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(results, (std::vector<qtx_result>{0, 0, 0, 0, 0}));
  EXPECT_EQ(recorder_.Delivered(), (std::vector<int>{1}));
  EXPECT_EQ(recorder_.destroyed, 2);
  EXPECT_EQ(qtxPollEvents(), -7);
}

// The table may be freed by the host as soon as qtxDestroyCallbackTable returns: it must not
// return while another thread is still inside one of the table's callbacks.
TEST_F(EventQueueTest, DestroyingTheTableWaitsForADeliveryOnAnotherThread) {
  static std::mutex m;
  static std::condition_variable cv;
  static bool inCallback = false;
  static bool release = false;
  inCallback = release = false;
  qtx_custom_fn blocking = [](void*) {
    std::unique_lock<std::mutex> lock(m);
    inCallback = true;
    cv.notify_all();
    cv.wait(lock, [] { return release; });
  };
  ASSERT_EQ(qtxAddCustomEvent(blocking, nullptr), 0);
  std::thread poller([] { qtxPollEvents(); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [] { return inCallback; });
  }
  std::atomic<bool> destroyed{false};
  qtx_slot* table = table_;
  table_ = nullptr;
  std::thread destroyer([&] {
    EXPECT_EQ(qtxDestroyCallbackTable(table), 0);
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed) << "table freed under a running callback";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  poller.join();
  destroyer.join();
  EXPECT_TRUE(destroyed);
}

// A thread that holds a lock the host needs next keeps the host asleep until the hold ends;
// the events go into the queue at once and in order.
TEST_F(EventQueueTest, WakeUpsAskedDuringAHoldComeWhenTheOutermostHoldEnds) {
  struct Case {
    const char* name;
    int queuedBefore;   // events already waiting when the hold begins
    int holds;          // nesting depth
    int postedInside;
    int wakeUpsAfter;   // hook calls once every hold ended
  };
  const Case cases[] = {
      {"one event", 0, 1, 1, 1},
      {"a burst: one wake-up", 0, 1, 3, 1},
      {"nested: only the outermost end wakes", 0, 2, 2, 1},
      {"queue not empty before: no wake-up, as without a hold", 1, 1, 2, 0},
      {"nothing posted", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int id = 0;
    for (int i = 0; i < c.queuedBefore; ++i) Queue().Notify(new FakeEvent(id++, &recorder_));
    g_wakeUps = 0;
    for (int i = 0; i < c.holds; ++i) ApplEventQueue::HoldWakeUps();
    for (int i = 0; i < c.postedInside; ++i) ASSERT_EQ(Queue().Notify(new FakeEvent(id++, &recorder_)), 0);
    EXPECT_EQ(qtxWaitForEvents(0), c.queuedBefore + c.postedInside);
    for (int i = 0; i < c.holds; ++i) {
      EXPECT_EQ(g_wakeUps, 0) << "woken with " << (c.holds - i) << " hold(s) left";
      ApplEventQueue::ReleaseWakeUps();
    }
    EXPECT_EQ(g_wakeUps, c.wakeUpsAfter);
    recorder_.delivered.clear();
    ASSERT_EQ(qtxPollEvents(), 0);
    std::vector<int> order;
    for (int i = 0; i < id; ++i) order.push_back(i);
    EXPECT_EQ(recorder_.Delivered(), order);
  }
  // An unmatched release changes nothing; the next event wakes at once.
  ApplEventQueue::ReleaseWakeUps();
  g_wakeUps = 0;
  Queue().Notify(new FakeEvent(0, &recorder_));
  EXPECT_EQ(g_wakeUps, 1);
  ASSERT_EQ(qtxPollEvents(), 0);
}

// A thread keeps the wake-ups of only a few queues for its hold's end; with more queues posted
// to during one hold, none is left unwoken, and none is woken twice for one burst.
TEST_F(EventQueueTest, AHoldOverMoreQueuesThanItKeepsLosesNoWakeUp) {
  constexpr int kQueues = 6;
  std::vector<std::unique_ptr<ApplEventQueue>> queues;
  std::vector<std::atomic<int>> woken(kQueues);
  for (int i = 0; i < kQueues; ++i) {
    queues.push_back(std::make_unique<ApplEventQueue>());
    queues.back()->SetCallbackTable(table_);
    queues.back()->SetWakeContext(&woken[i]);
    queues.back()->SetWakeUpHook([](void* context) { ++*static_cast<std::atomic<int>*>(context); });
  }
  ApplEventQueue::HoldWakeUps();
  for (int round = 0; round < 2; ++round) {
    for (auto& q : queues) ASSERT_EQ(q->Notify(new FakeEvent(round, &recorder_)), 0);
  }
  ApplEventQueue::ReleaseWakeUps();
  for (int i = 0; i < kQueues; ++i) {
    EXPECT_EQ(woken[i].load(), 1) << "queue " << i;
    EXPECT_EQ(queues[i]->Poll(), 2u) << "queue " << i;
  }
  for (auto& q : queues) q->SetCallbackTable(nullptr);
}

TEST_F(EventQueueTest, AHoldDefersOnlyItsOwnThreadsWakeUpsAndEndsAWaitWhenReleased) {
  ApplEventQueue::HoldWakeUps();
  std::thread([this] { Queue().Notify(new FakeEvent(1, &recorder_)); }).join();
  EXPECT_EQ(g_wakeUps, 1);  // posted by a thread without a hold
  ASSERT_EQ(qtxPollEvents(), 0);

  // A host blocked in qtxWaitForEvents wakes at the release, not at the post.
  std::promise<int> waited;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    waited.set_value(qtxWaitForEvents(-1));
    returned = true;
  });
  Queue().Notify(new FakeEvent(2, &recorder_));
  ApplEventQueue::ReleaseWakeUps();
  EXPECT_EQ(waited.get_future().get(), 1);
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(g_wakeUps, 2);
  ASSERT_EQ(qtxPollEvents(), 0);
  EXPECT_EQ(recorder_.Delivered(), (std::vector<int>{1, 2}));
}

}  // namespace
