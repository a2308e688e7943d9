// The application event queue (appl_event_queue.h).
#include "engine/core/appl_event_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "utils/base/logger.h"

#define QUEUE_LOG(level, expr) QTX_LOG("WRAPPER", level, expr)

namespace qtx {

using utils::logger::kDebug;
using utils::logger::kError;
using utils::logger::kInfo;

namespace {

struct DeferredWakeUp {
  ApplEventQueue* queue;
  bool turnedNonEmpty;  // the host's hook is due, not only the waiters of Wait
};

// This thread's holds and the wake-ups its events asked for during them, one per queue. Plain
// values only: a thread-local with a destructor made LeakSanitizer's exit scan of the thread's
// dynamic TLS fail in the shared-library builds. A queue beyond the few kept is woken at once.
constexpr unsigned kMostDeferred = 4;
thread_local unsigned tHolds = 0;
thread_local unsigned tDeferredCount = 0;
thread_local DeferredWakeUp tDeferred[kMostDeferred];

}  // namespace

ApplEventQueue& ApplEventQueue::GetInstance() {
  // Never destroyed: media and graph threads that a host did not stop before exit may still
  // post while static objects go, and must find a live queue.
  static ApplEventQueue* const instance = new ApplEventQueue();
  return *instance;
}

ApplEventQueue::ApplEventQueue() { QUEUE_LOG(kInfo, "ApplEventQueue: " << static_cast<const void*>(this)); }

ApplEventQueue::~ApplEventQueue() {
  QUEUE_LOG(kInfo, "~ApplEventQueue: " << static_cast<const void*>(this));
  DeferredWakeUp* const end = std::remove_if(tDeferred, tDeferred + tDeferredCount,
                                             [this](const DeferredWakeUp& d) { return d.queue == this; });
  tDeferredCount = static_cast<unsigned>(end - tDeferred);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    table_ = nullptr;
  }
  DisposeEvents();
}

int ApplEventQueue::Notify(IEvent* event) {
  if (event == nullptr) return -1;
  QUEUE_LOG(kDebug, "Notify: event= " << *event);
  size_t size = 0;
  qtx_wake_fn hook = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_ == nullptr) {
      QUEUE_LOG(kError, "Notify: No callback table!");
      // Refused events would otherwise leak: their posters never use them again.
      delete event;
      return -1;
    }
    size = fifo_.add(event);
    // Read with the add: the wake-up below then needs no second turn of the lock.
    hook = hook_;
    context = context_;
  }
  // One wake-up per burst: a woken host drains the whole queue.
  const bool turnedNonEmpty = size == 1;
  if (tHolds > 0) {
    DeferredWakeUp* const end = tDeferred + tDeferredCount;
    DeferredWakeUp* const it = std::find_if(tDeferred, end, [this](const DeferredWakeUp& d) { return d.queue == this; });
    if (it != end) {
      it->turnedNonEmpty = it->turnedNonEmpty || turnedNonEmpty;
      return 0;
    }
    if (tDeferredCount < kMostDeferred) {
      tDeferred[tDeferredCount++] = {this, turnedNonEmpty};
      return 0;
    }
  }
  WakeWaiters();
  if (turnedNonEmpty && hook != nullptr) hook(context);
  return 0;
}

void ApplEventQueue::WakeWaiters() {
  // A waiter counts itself under waitMutex_ before it looks at the queue, and the event was
  // added before this load: one that reads no waiter cannot have missed the event.
  if (waiters_.load() == 0) return;
  { std::lock_guard<std::mutex> lock(waitMutex_); }
  waitCondition_.notify_all();
}

void ApplEventQueue::WakeHost(bool turnedNonEmpty) {
  WakeWaiters();
  if (turnedNonEmpty) handleProcessNotification();
}

void ApplEventQueue::HoldWakeUps() { ++tHolds; }

void ApplEventQueue::ReleaseWakeUps() {
  if (tHolds == 0 || --tHolds > 0) return;
  // Taken first: a hook may post again (and find no hold).
  DeferredWakeUp due[kMostDeferred];
  const unsigned count = tDeferredCount;
  std::copy(tDeferred, tDeferred + count, due);
  tDeferredCount = 0;
  for (unsigned i = 0; i < count; ++i) due[i].queue->WakeHost(due[i].turnedNonEmpty);
}

void ApplEventQueue::handleProcessNotification() {
  qtx_wake_fn hook = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = hook_;
    context = context_;
  }
  if (hook != nullptr) hook(context);
}

void ApplEventQueue::SetCallbackTable(qtx_slot* table) {
  QUEUE_LOG(kInfo, "SetCallbackTable: " << static_cast<const void*>(this)
                                        << ", pCbk= " << static_cast<const void*>(table));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    table_ = table;
  }
  if (table == nullptr) {
    DisposeEvents();
    // No event can arrive without a table: a waiter blocked without a time limit would
    // otherwise never return.
    { std::lock_guard<std::mutex> waitLock(waitMutex_); }
    waitCondition_.notify_all();
  }
}

qtx_slot* ApplEventQueue::GetCallbackTable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}

void ApplEventQueue::SetWakeUpHook(qtx_wake_fn hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = hook;
}

void ApplEventQueue::SetWakeContext(void* context) {
  QUEUE_LOG(kInfo, "SetContext: " << static_cast<const void*>(this) << ", context= " << context);
  std::lock_guard<std::mutex> lock(mutex_);
  context_ = context;
}

void ApplEventQueue::DisposeEvents() {
  QUEUE_LOG(kDebug, "DisposeEvents: " << static_cast<const void*>(this));
  while (IEvent* event = fifo_.getNext(0)) delete event;
}

size_t ApplEventQueue::Poll() {
  size_t delivered = 0;
  for (;;) {
    // The table is read again for every event: a callback may remove it (and the host may
    // free it) while this loop runs.
    qtx_slot* table = GetCallbackTable();
    if (table == nullptr) {
      DisposeEvents();
      break;
    }
    IEvent* event = fifo_.getNext(0);
    if (event == nullptr) break;
    try {
      event->Invoke(table);
    } catch (const std::exception& e) {
      QUEUE_LOG(kError, "Poll: event failed: " << e.what());
    } catch (...) {
      QUEUE_LOG(kError, "Poll: event failed");
    }
    delete event;
    ++delivered;
  }
  return delivered;
}

size_t ApplEventQueue::Wait(int milliseconds) {
  if (milliseconds == 0 || milliseconds < -1) return fifo_.size();
  std::unique_lock<std::mutex> lock(waitMutex_);
  const auto ready = [this] { return fifo_.size() > 0 || GetCallbackTable() == nullptr; };
  ++waiters_;
  if (milliseconds == -1) {
    waitCondition_.wait(lock, ready);
  } else {
    waitCondition_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }
  --waiters_;
  return fifo_.size();
}

}  // namespace qtx
