// The IAX2 event queues and dispatcher: passes run by hand (no thread) for the order, the
// detaching and the poll switches; rows with the real thread for delivery, its sleeps while a
// call's queue is silent, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "engine/iax2/iax2_dispatcher.h"
#include "engine/thread_sleeps.h"

namespace {

using qtx::Iax2Dispatcher;
using qtx::Iax2Queue;
using qtx::Iax2QueueHandler;

// Records the event codes it receives (and the payload's first byte); may act on its own
// queue from inside the handler.
class Recorder : public Iax2QueueHandler {
 public:
  void HandleIax2Event(iax2::datum* d) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(d->event);
    if (onEvent) onEvent(d);
    cond_.notify_all();
  }
  std::vector<int> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= n; });
  }
  std::function<void(iax2::datum*)> onEvent;

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<int> events_;
};

void Append(const std::shared_ptr<Iax2Queue>& q, int event, const std::string& payload = "") {
  ASSERT_EQ(
      iax2::list_append(q->GetList(), iax2::datum_new_command(event, 1, 0, payload.data(), int(payload.size())), 1), 1);
}

int Pending(const std::shared_ptr<Iax2Queue>& q) { return q->GetList()->count; }

TEST(Iax2Dispatcher, DeliversInAppendOrderAndDropsWhatADetachedQueueHolds) {
  Iax2Dispatcher dispatcher(false);
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  auto q1 = dispatcher.CreateQueue(first);
  auto q2 = dispatcher.CreateQueue(second);
  EXPECT_EQ(dispatcher.GetQueueCount(), 2u);

  Append(q1, iax2::REGACK, "payload");
  Append(q1, iax2::QUITCMD);
  Append(q2, iax2::NEW);
  dispatcher.Pass();
  EXPECT_EQ(first->Events(), (std::vector<int>{iax2::REGACK, iax2::QUITCMD}));
  EXPECT_EQ(second->Events(), (std::vector<int>{iax2::NEW}));

  // An empty pass calls no handler.
  dispatcher.Pass();
  EXPECT_EQ(first->Events().size(), 2u);

  // Detached: the next pass frees the pending datums without a call.
  q2->SetHandler(nullptr);
  Append(q2, iax2::HANGUP, "freed by the pass");
  dispatcher.Pass();
  EXPECT_EQ(second->Events().size(), 1u);
  EXPECT_EQ(Pending(q2), 0);

  // Removed: no more passes; what is pending goes with the owner's reference.
  dispatcher.RemoveQueue(q1);
  dispatcher.RemoveQueue(q1);  // not in the map any more: ignored
  Append(q1, iax2::HANGUP, "freed with the queue");
  dispatcher.Pass();
  EXPECT_EQ(first->Events().size(), 2u);
  EXPECT_EQ(Pending(q1), 1);
  EXPECT_EQ(dispatcher.GetQueueCount(), 1u);
}

TEST(Iax2Dispatcher, DatumsTakenBeforeADetachStillReachTheOldHandler) {
  Iax2Dispatcher dispatcher(false);
  auto handler = std::make_shared<Recorder>();
  auto queue = dispatcher.CreateQueue(handler);
  Append(queue, iax2::ACCEPT);
  Append(queue, iax2::ANSWER);
  // The handler detaches and removes its own queue on the first datum and drops the last
  // reference its owner held; the second datum, taken in the same pass, still reaches it.
  std::vector<int> seen;
  std::weak_ptr<Recorder> weak = handler;
  handler->onEvent = [&](iax2::datum* d) {
    seen.push_back(d->event);
    if (d->event != iax2::ACCEPT) return;
    queue->SetHandler(nullptr);
    dispatcher.RemoveQueue(queue);
    queue.reset();
  };
  handler.reset();
  dispatcher.Pass();
  EXPECT_EQ(seen, (std::vector<int>{iax2::ACCEPT, iax2::ANSWER}));
  EXPECT_TRUE(weak.expired()) << "released once the pass is done with it";
}

TEST(Iax2Dispatcher, PollSwitchesWithTheFastCount) {
  qtx::hooktest::LogCapture log;
  Iax2Dispatcher dispatcher(false);
  struct Step {
    bool increase;
    int32_t count;
    int32_t pollMs;
  };
  // Removals beyond the registrations leave the count negative and the period slow; only a
  // count above 0 polls fast again.
  const Step steps[] = {{true, 1, 1},     {true, 2, 1},   {false, 1, 1}, {false, 0, 200},
                        {false, -1, 200}, {true, 0, 200}, {true, 1, 1},  {false, 0, 200}};
  for (const Step& s : steps) {
    log.Clear();
    s.increase ? dispatcher.IncreasePoll() : dispatcher.DecreasePoll();
    EXPECT_EQ(dispatcher.GetFastPollCount(), s.count);
    EXPECT_EQ(dispatcher.GetPollMs(), s.pollMs);
    qtx::hooktest::LoggedLine line;
    EXPECT_TRUE(log.Has("Iax2Dispatcher: switched poll to " + std::to_string(s.pollMs) + " ms", &line))
        << "count " << s.count;
    EXPECT_EQ(line.category, "WRAPPER");
    EXPECT_EQ(line.level, 5);
  }
}

TEST(Iax2Dispatcher, ThreadDeliversUntilShutdownThenReleasesEveryQueue) {
  qtx::hooktest::LogCapture log;
  auto handler = std::make_shared<Recorder>();
  std::weak_ptr<Iax2Queue> weak;
  {
    Iax2Dispatcher dispatcher;
    dispatcher.IncreasePoll();
    auto queue = dispatcher.CreateQueue(handler);
    weak = queue;
    // Producers on another thread, as the library's transactions are.
    std::thread producer([&] {
      for (int i = 0; i < 50; ++i) Append(queue, iax2::FTVOICE);
    });
    producer.join();
    ASSERT_TRUE(handler->WaitFor(50));
    queue.reset();
    dispatcher.Shutdown();
    EXPECT_TRUE(weak.expired()) << "the map's reference is released";
    EXPECT_TRUE(log.Has("~Iax2Dispatcher: shutting down"));
    EXPECT_TRUE(log.Has("~Iax2Dispatcher: done"));
    // A second shutdown only repeats the lines.
    log.Clear();
    dispatcher.Shutdown();
    EXPECT_TRUE(log.Has("~Iax2Dispatcher: clearing"));
  }
  EXPECT_EQ(handler->Events().size(), 50u);
}

// Polling fast (a call exists) the thread sleeps until a datum arrives: a silent call costs
// the 200 ms passes only, where the 1 ms pass woke it about 1000 times a second.
TEST(Iax2Dispatcher, ASilentCallsQueueLetsTheThreadSleepAndADatumStillArrives) {
  auto handler = std::make_shared<Recorder>();
  auto dispatcher = std::make_unique<Iax2Dispatcher>();
  dispatcher->IncreasePoll();
  auto queue = dispatcher->CreateQueue(handler);
  Append(queue, iax2::ACCEPT);
  ASSERT_TRUE(handler->WaitFor(1));
  const auto before = enginetest::ThreadSleeps("Iax2Dispatcher");
  ASSERT_EQ(before.size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the span measured
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto after = enginetest::ThreadSleeps("Iax2Dispatcher");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_LE((after.begin()->second - before.begin()->second) / seconds, 20.0) << "sleeps a second";

  // Datums from a producer thread still reach the handler, one at a time and in a burst.
  for (int i = 0; i < 5; ++i) {
    Append(queue, iax2::FTVOICE);
    ASSERT_TRUE(handler->WaitFor(2 + i));
  }
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) Append(queue, iax2::FTVOICE);
  });
  producer.join();
  ASSERT_TRUE(handler->WaitFor(106));
  // The queue outlives the dispatcher: appends to it touch nothing of the dispatcher's (ASan).
  dispatcher.reset();
  Append(queue, iax2::HANGUP);
  EXPECT_EQ(Pending(queue), 1);
}

}  // namespace

// Nothing arriving, the thread sleeps with or without a call (with none it used to pass every
// 200 ms); a datum still arrives, after no more than the poll period since the last pass,
// and a burst in one or a few passes.
TEST(Iax2Dispatcher, TheThreadSleepsUntilADatumComesWithOrWithoutACall) {
  struct Case {
    const char* what;
    bool call;
  };
  for (const Case& c : {Case{"no call", false}, Case{"a silent call", true}}) {
    SCOPED_TRACE(c.what);
    auto handler = std::make_shared<Recorder>();
    auto dispatcher = std::make_unique<Iax2Dispatcher>();
    if (c.call) dispatcher->IncreasePoll();
    auto queue = dispatcher->CreateQueue(handler);
    Append(queue, iax2::ACCEPT);
    ASSERT_TRUE(handler->WaitFor(1));
    const auto before = enginetest::ThreadSleeps("Iax2Dispatcher");
    ASSERT_EQ(before.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the span measured
    const auto after = enginetest::ThreadSleeps("Iax2Dispatcher");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_LE(after.begin()->second - before.begin()->second, 2) << "sleeps in 1.2 s";

    const auto sent = std::chrono::steady_clock::now();
    Append(queue, iax2::FTVOICE);
    ASSERT_TRUE(handler->WaitFor(2));
    // Generous: the bound is the poll period, the rest is a loaded machine's scheduling.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
    std::thread producer([&] {
      for (int i = 0; i < 100; ++i) Append(queue, iax2::FTVOICE);
    });
    producer.join();
    ASSERT_TRUE(handler->WaitFor(102));
    // Switching to fast delivers what waits for the slow pass at once.
    if (!c.call) {
      Append(queue, iax2::FTVOICE);
      dispatcher->IncreasePoll();
      ASSERT_TRUE(handler->WaitFor(103));
    }
    dispatcher.reset();
  }
}
