// C entries of engine start-up and shutdown, the callback table and the event queue.
// Called by the host on its own thread (any thread is safe).
#pragma once

#include <cstdint>

#include "engine/core/api_types.h"

extern "C" {

// Version texts (static, never freed).
const char* qtxGetLibraryVersion(void);
const char* qtxGetLibraryCommitDate(void);

// Callback table: allocate (filled for version 44, then `version` stored), fill a host
// table by its version, detach and free.
qtx_result qtxCreateCallbackTable(int version, qtx_slot** table);
qtx_result qtxInitCallbackTable(int version, qtx_slot* table);
qtx_result qtxDestroyCallbackTable(qtx_slot* table);

// Event queue.
qtx_result qtxInitEventQueue(qtx_slot* table, qtx_wake_fn wakeUp, void* context);
qtx_result qtxSetCallbackTable(qtx_slot* table);
qtx_result qtxStopEventQueue(void);
qtx_result qtxPollEvents(void);
qtx_result qtxWaitForEvents(int milliseconds);
qtx_result qtxAddCustomEvent(qtx_custom_fn function, void* user);
// Runs function(user) on the timer thread after delayMs; needs a started engine.
qtx_result qtxAddTimedCustomEvent(qtx_custom_fn function, void* user, unsigned delayMs);

// Engine start and stop.
qtx_result qtxInitCallManager(qtx_slot* callbackTable, uint16_t sipUdpPort, uint16_t iaxPort);
qtx_result qtxDestroyCallManager(void);
qtx_result qtxIsInitialized(void);
qtx_result qtxStartCallManager(int protocol, int port);
qtx_result qtxIsCallManagerRunning(int protocol, int* running);

}  // extern "C"

namespace qtx {

// Timer owner of the running engine: its pending timers are cancelled by the shutdown
// (kNoId while the engine is not started).
uint64_t EngineTimerOwner();

}  // namespace qtx
