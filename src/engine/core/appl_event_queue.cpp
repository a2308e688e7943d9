// The application event queue (appl_event_queue.h).
#include "engine/core/appl_event_queue.h"

#include <chrono>
#include <exception>

#include "utils/base/logger.h"

#define QUEUE_LOG(level, expr) QTX_LOG("WRAPPER", level, expr)

namespace qtx {

using utils::logger::kDebug;
using utils::logger::kError;
using utils::logger::kInfo;

ApplEventQueue& ApplEventQueue::GetInstance() {
  // Never destroyed: media and graph threads that a host did not stop before exit may still
  // post while static objects go, and must find a live queue.
  static ApplEventQueue* const instance = new ApplEventQueue();
  return *instance;
}

ApplEventQueue::ApplEventQueue() { QUEUE_LOG(kInfo, "ApplEventQueue: " << static_cast<const void*>(this)); }

ApplEventQueue::~ApplEventQueue() {
  QUEUE_LOG(kInfo, "~ApplEventQueue: " << static_cast<const void*>(this));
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
  { std::lock_guard<std::mutex> lock(waitMutex_); }
  waitCondition_.notify_all();
  // One wake-up per burst: a woken host drains the whole queue.
  if (size == 1) handleProcessNotification();
  return 0;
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
