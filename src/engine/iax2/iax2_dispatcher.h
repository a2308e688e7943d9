// The one thread that delivers every IAX2 library event of the engine: a datum appended to
// any queue wakes it; it passes at most once every 200 ms while no call is registered, and
// while one is (a call's queue also carries its received voice) at once, at most once a
// millisecond, so nothing arriving costs no wake-ups. A pass takes each
// registered queue's datums and hands them to the queue's handler without holding any lock.
// One per IAX2 manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "engine/iax2/iax2_queue.h"
#include "sip/base/ThreadIf.h"

namespace qtx {

class Iax2Dispatcher : public sip::ThreadIf {
 public:
  static constexpr int32_t kSlowPollMs = 200;
  static constexpr int32_t kFastPollMs = 1;

  // Starts the thread "Iax2Dispatcher" at once unless startThread is false (tests run the
  // passes themselves with Pass()).
  explicit Iax2Dispatcher(bool startThread = true);
  ~Iax2Dispatcher() override;

  // Stops the thread after its current pass and releases every queue. Repeatable.
  void Shutdown();
  void shutdown() override;

  std::shared_ptr<Iax2Queue> CreateQueue(std::shared_ptr<Iax2QueueHandler> handler);
  void RemoveQueue(const std::shared_ptr<Iax2Queue>& queue);
  // Each fast registration counts up, each fast removal down; only a count above 0 polls
  // fast (a pass as soon as a datum arrives, kFastPollMs apart at least); otherwise passes
  // are kSlowPollMs apart at least. The count may go below 0 when removals outnumber
  // registrations.
  void IncreasePoll();
  void DecreasePoll();

  int32_t GetPollMs() const { return m_PollMs.load(); }
  int32_t GetFastPollCount();
  size_t GetQueueCount();

  // One pass: every queue's datums delivered, queues in address order.
  void Pass();

 protected:
  void thread() override;

 private:
  void UpdatePoll();  // with m_Mutex held
  void Wake();
  // Whether the thread is to wake: shutdown asked, or a datum arrived.
  bool Woken();  // with m_Waker.mutex held

  // Every registered queue's list is hooked to it; unhooked before a queue leaves the map.
  iax2::iax_waker m_Waker;
  bool m_Stopping = false;  // under m_Waker.mutex
  std::mutex m_Mutex;       // guards m_Queues and the poll count
  std::map<const Iax2Queue*, std::shared_ptr<Iax2Queue>> m_Queues;
  int32_t m_FastPollCount = 0;
  std::atomic<int32_t> m_PollMs{kSlowPollMs};  // read by the thread at each wait
};

}  // namespace qtx
