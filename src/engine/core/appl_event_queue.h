// ApplEventQueue: the process-wide FIFO through which engine threads hand events to the
// host. Notify runs on any engine thread and calls the host's wake-up hook when the queue
// turns non-empty; Poll runs on the host's thread and delivers each event to the installed
// callback table; Wait blocks the host's thread until events are there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "engine/core/api_types.h"
#include "engine/core/event.h"
#include "sip/base/AsyncProcessHandler.h"
#include "sip/base/Fifo.h"

namespace qtx {

class ApplEventQueue : public sip::AsyncProcessHandler {
 public:
  static ApplEventQueue& GetInstance();

  ApplEventQueue();
  ~ApplEventQueue() override;
  ApplEventQueue(const ApplEventQueue&) = delete;
  ApplEventQueue& operator=(const ApplEventQueue&) = delete;

  // Takes ownership of `event` in every case. Queues it when a callback table is installed
  // (0; the empty-to-one transition calls the wake-up hook); otherwise logs, deletes it and
  // returns -1. A null event gives -1.
  int Notify(IEvent* event);

  // Installs the table (null: none); removing it disposes of every queued event.
  void SetCallbackTable(qtx_slot* table);
  qtx_slot* GetCallbackTable() const;
  // Null restores the built-in no-op hook.
  void SetWakeUpHook(qtx_wake_fn hook);
  void SetWakeContext(void* context);

  // Deletes every queued event without delivering it.
  void DisposeEvents();

  // Delivers queued events in FIFO order on the calling thread, until the queue is empty or
  // the table is removed (the rest is then disposed of). Each event is deleted after its
  // slot returns. Returns the number delivered.
  size_t Poll();

  // 0: at once; -1: until an event is queued; > 0: until an event is queued or that many
  // milliseconds passed; other negatives: at once. A wait also ends when the table is
  // removed (no event can come any more). Returns the number of queued events.
  size_t Wait(int milliseconds);

  size_t Size() const { return fifo_.size(); }

  // The queue's own wake-up: calls the host's hook with its context.
  void handleProcessNotification() override;

  // A thread that holds a lock the host takes in answer to most events (the SIP call
  // manager's) marks the hold (nested). The wake-ups its events ask for meanwhile, of every
  // queue, are made when its outermost hold ends: made at once, they only move the host from
  // its sleep to that lock. The events themselves are queued at once, in order.
  static void HoldWakeUps();
  static void ReleaseWakeUps();

 private:
  // Notify's wake-up: the waiters of Wait, and the host's hook when the queue turned non-empty.
  void WakeHost(bool turnedNonEmpty);
  // Signals the threads blocked in Wait, if there are any.
  void WakeWaiters();

  mutable std::mutex mutex_;        // table, hook and context; held across check-and-add
  qtx_slot* table_ = nullptr;       // host's callback table, not owned
  qtx_wake_fn hook_ = nullptr;      // null: no-op
  void* context_ = nullptr;         // host's pointer for the hook
  sip::Fifo<IEvent> fifo_;          // owns the queued events

  std::mutex waitMutex_;            // pairs with waitCondition_ for Wait
  std::condition_variable waitCondition_;
  std::atomic<int> waiters_{0};     // threads in Wait; changed under waitMutex_
};

}  // namespace qtx
