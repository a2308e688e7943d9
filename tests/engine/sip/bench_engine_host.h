// The engine as a bench's SIP callee: the call and SIP call managers registered and started
// with a callback table that collects each CCallCreated, the account "alice" on 127.0.0.1,
// and the host's pump that sleeps until the engine's wake-up and accepts each new call. Bench
// main thread (the callback runs on the thread that pumps events).
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/proto_type.h"
#include "engine/sip/sip_call_manager_component.h"

namespace benchhost {

inline std::mutex g_Mutex;
inline std::vector<qtx_id> g_Created;

inline void OnCreated(qtx_id, qtx_id call, const char*, const char*, const char*, const char*, int32_t) {
  std::lock_guard lock(g_Mutex);
  g_Created.push_back(call);
}

// The engine's wake-up: an event was queued while none waited (any engine thread).
inline std::condition_variable g_Woken;
inline bool g_EventsPending = false;
inline void OnEventsPending(void*) {
  {
    std::lock_guard lock(g_Mutex);
    g_EventsPending = true;
  }
  g_Woken.notify_one();
}

// Starts the engine; *callbacks is the table to destroy after qtxDestroyCallManager. The
// account's id, or 0 when the engine did not start.
inline qtx_id StartEngineWithAlice(qtx_slot** callbacks) {
  ::signal(SIGPIPE, SIG_IGN);
  qtx::ClearEngineComponents();
  qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
  qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
  if (qtxCreateCallbackTable(44, callbacks) != 0) return 0;
  (*callbacks)[7] = reinterpret_cast<qtx_slot>(&OnCreated);
  if (qtxInitCallManager(*callbacks, 0, 0) != 0) return 0;
  if (qtxInitEventQueue(*callbacks, &OnEventsPending, nullptr) != 0) return 0;
  return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", "127.0.0.1", "Alice", "100"));
}

// One turn of the host: it sleeps until the engine queues an event (at most `most`, so that
// the caller can look at what else it waits for), then events are delivered and each new call
// accepted (rung first when ring).
inline void PumpAndAccept(bool ring = false, std::chrono::milliseconds most = std::chrono::milliseconds(20)) {
  {
    std::unique_lock lock(g_Mutex);
    g_Woken.wait_for(lock, most, [] { return g_EventsPending; });
    g_EventsPending = false;  // before the poll: an event queued during it wakes the next turn
  }
  qtxPollEvents();
  std::vector<qtx_id> created;
  {
    std::lock_guard lock(g_Mutex);
    created.swap(g_Created);
  }
  for (qtx_id call : created) {
    if (ring) qtxCallRinging(call);
    qtxCallAccept(call);
  }
}

}  // namespace benchhost
