// The application event queue (appl_event_queue.h).
#include "engine/core/appl_event_queue.h"

#include <chrono>
#include <algorithm>
#include <exception>
#include <vector>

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

// This thread's holds and the wake-ups its events asked for during them.
thread_local unsigned tHolds = 0;
thread_local std::vector<DeferredWakeUp> tDeferred;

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
  tDeferred.erase(std::remove_if(tDeferred.begin(), tDeferred.end(),
                                 [this](const DeferredWakeUp& d) { return d.queue == this; }),
                  tDeferred.end());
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (table_ == nullptr) {
      QUEUE_LOG(kError, "Notify: No callback table!");
      // Refused events would otherwise leak: their posters never use them again.
      delete event;
      return -1;
    }
    size = fifo_.add(event);
  }
  // One wake-up per burst: a woken host drains the whole queue.
  const bool turnedNonEmpty = size == 1;
  if (tHolds > 0) {
    auto it = std::find_if(tDeferred.begin(), tDeferred.end(), [this](const DeferredWakeUp& d) { return d.queue == this; });
    if (it == tDeferred.end()) {
      tDeferred.push_back({this, turnedNonEmpty});
    } else {
      it->turnedNonEmpty = it->turnedNonEmpty || turnedNonEmpty;
    }
    return 0;
  }
  WakeHost(turnedNonEmpty);
  return 0;
}

void ApplEventQueue::WakeHost(bool turnedNonEmpty) {
  { std::lock_guard<std::mutex> lock(waitMutex_); }
  waitCondition_.notify_all();
  if (turnedNonEmpty) handleProcessNotification();
}

void ApplEventQueue::HoldWakeUps() { ++tHolds; }

void ApplEventQueue::ReleaseWakeUps() {
  if (tHolds == 0 || --tHolds > 0) return;
  // Taken first: a hook may post again (and find no hold).
  std::vector<DeferredWakeUp> due;
  due.swap(tDeferred);
  for (const DeferredWakeUp& d : due) d.queue->WakeHost(d.turnedNonEmpty);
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
  if (milliseconds == -1) {
    waitCondition_.wait(lock, ready);
  } else {
    waitCondition_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
  }
  return fifo_.size();
}

}  // namespace qtx
