// C entries of the callback table and the event queue. Host's thread. The lifecycle mutex
// guards installing and removing the table, never the host's callbacks: a callback may call
// any entry, including these.
#include <exception>
#include <mutex>
#include <new>
#include <set>

#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_table.h"
#include "engine/core/engine_components.h"
#include "engine/core/engine_events.h"
#include "engine/core/entry_frame.h"
#include "engine/core/event_delivery.h"
#include "engine/core/lifecycle_entries.h"
#include "utils/base/timer_queue.h"

using qtx::utils::logger::kError;
using qtx::utils::logger::kInfo;

namespace {

// Tables this engine allocated: only these may be freed by qtxDestroyCallbackTable (a table
// the host allocated itself would otherwise be freed with the wrong allocator).
struct AllocatedTables {
  std::mutex mutex;
  std::set<qtx_slot*> tables;
};

AllocatedTables& Allocated() {
  static AllocatedTables allocated;
  return allocated;
}

// Removes the installed table under the lifecycle mutex and waits for deliveries of other
// threads that may still use it.
void DetachTable(std::unique_lock<std::mutex>& lock) {
  qtx::EngineLifecycle::Get().SetDeliveryEnabled(false);
  qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  qtx::delivery::WaitForOtherPollers(lock);
}

}  // namespace

extern "C" qtx_result qtxCreateCallbackTable(int version, qtx_slot** table) {
  QTX_ENTRY_REQUIRE_ARG(table);
  qtx_slot* created = new (std::nothrow) qtx_slot[qtx::kCallbackTableSlots]();
  if (created == nullptr) return qtx::kApiOutOfMemory;
  // Filled as for this engine's version first, so every slot holds a default whatever the
  // caller's version; the caller's version is stored afterwards.
  qtx::WriteTableVersion(created, qtx::kCallbackTableVersion);
  qtx::FillCallbackDefaults(created);
  qtx::WriteTableVersion(created, version);
  {
    std::lock_guard<std::mutex> lock(Allocated().mutex);
    Allocated().tables.insert(created);
  }
  *table = created;
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxInitCallbackTable(int version, qtx_slot* table) {
  QTX_ENTRY_REQUIRE_ARG(table);
  // A version already in the table wins over the argument.
  if (qtx::ReadTableVersion(table) == 0) qtx::WriteTableVersion(table, version);
  qtx::FillCallbackDefaults(table);
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxDestroyCallbackTable(qtx_slot* table) {
  {
    std::unique_lock<std::mutex> lock(qtx::EngineLifecycle::Get().Mutex());
    DetachTable(lock);
  }
  if (table == nullptr) return qtx::kApiBadArgument;
  {
    std::lock_guard<std::mutex> lock(Allocated().mutex);
    if (Allocated().tables.erase(table) == 0) {
      QTX_API_LOG(kError, "DestroyCallbackTable: table " << static_cast<const void*>(table)
                                                          << " was not created by the engine, not freed");
      return qtx::kApiBadArgument;
    }
  }
  delete[] table;
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxInitEventQueue(qtx_slot* table, qtx_wake_fn wakeUp, void* context) {
  QTX_API_LOG(kInfo, "InitEventQueue <<<");
  qtx::EngineLifecycle& lifecycle = qtx::EngineLifecycle::Get();
  std::unique_lock<std::mutex> lock(lifecycle.Mutex());
  if (table == nullptr) {
    QTX_API_LOG(kError, "InitEventQueue: Missing callback table");
    return qtx::kApiBadArgument;
  }
  qtx::ApplEventQueue& queue = qtx::ApplEventQueue::GetInstance();
  qtx_slot* previous = queue.GetCallbackTable();
  queue.SetCallbackTable(table);
  queue.SetWakeUpHook(wakeUp);
  queue.SetWakeContext(context);
  lifecycle.SetDeliveryEnabled(true);
  // The host may free the table it replaced as soon as this returns.
  if (previous != nullptr && previous != table) qtx::delivery::WaitForOtherPollers(lock);
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxSetCallbackTable(qtx_slot* table) { return qtxInitEventQueue(table, nullptr, nullptr); }

extern "C" qtx_result qtxStopEventQueue(void) {
  std::unique_lock<std::mutex> lock(qtx::EngineLifecycle::Get().Mutex());
  DetachTable(lock);
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxPollEvents(void) {
  qtx::EngineLifecycle& lifecycle = qtx::EngineLifecycle::Get();
  {
    std::lock_guard<std::mutex> lock(lifecycle.Mutex());
    if (!lifecycle.IsDeliveryEnabled()) {
      qtx::api::LogNotInitialized("PollEvents", __LINE__);
      return qtx::kApiNotInitialized;
    }
    qtx::delivery::EnterPoll();
  }
  // The host's callbacks run without the lifecycle mutex, so one of them may start, stop or
  // re-install the engine without deadlocking; the delivery bookkeeping keeps the table
  // alive meanwhile.
  try {
    qtx::ApplEventQueue::GetInstance().Poll();
    qtx::EngineEntryGuard guard;  // the managers polled below stay alive until we are done
    if (guard.Held()) qtx::detail::PollEngineComponents();
  } catch (const std::exception& e) {
    QTX_API_LOG(kError, "PollEvents: " << e.what());
  } catch (...) {
    QTX_API_LOG(kError, "PollEvents: failed");
  }
  {
    std::lock_guard<std::mutex> lock(lifecycle.Mutex());
    qtx::delivery::LeavePoll();
  }
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxWaitForEvents(int milliseconds) {
  if (!qtx::EngineLifecycle::Get().IsDeliveryEnabled()) return qtx::kApiNotInitialized;
  return static_cast<qtx_result>(qtx::ApplEventQueue::GetInstance().Wait(milliseconds));
}

extern "C" qtx_result qtxAddCustomEvent(qtx_custom_fn function, void* user) {
  try {
    qtx::ApplEventQueue::GetInstance().Notify(new qtx::CCustomEvent(function, user));
  } catch (...) {
    // Queued or not, the host gets 0.
  }
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxAddTimedCustomEvent(qtx_custom_fn function, void* user, unsigned delayMs) {
  QTX_ENTRY_REQUIRE_INIT("AddTimedCustomEvent");
  if (function == nullptr) return qtx::kApiSuccess;  // nothing would run
  try {
    // Runs on the timer queue's thread, not through the event queue; the engine's timer
    // owner takes pending ones away at shutdown.
    const uint64_t id = qtx::utils::TimerQueue::GetInstance().Schedule(
        [function, user] { function(user); }, qtx::EngineTimerOwner(), delayMs);
    if (id == qtx::kNoId) return qtx::kApiFailure;
  } catch (const std::exception& e) {
    QTX_API_LOG(kError, "AddTimedCustomEvent: " << e.what());
    return qtx::kApiFailure;
  }
  return qtx::kApiSuccess;
}
