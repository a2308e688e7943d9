// C entries that start and stop the engine, and the version texts. Host's thread.
#include "engine/core/lifecycle_entries.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_components.h"
#include "engine/core/entry_frame.h"
#include "engine/core/event_delivery.h"
#include "engine/core/proto_type.h"
#include "engine/core/version.h"
#include "utils/base/timer_queue.h"

using qtx::utils::logger::kError;
using qtx::utils::logger::kInfo;

namespace qtx {
namespace {

std::atomic<uint64_t> g_timerOwner{kNoId};

}  // namespace

uint64_t EngineTimerOwner() { return g_timerOwner.load(); }

}  // namespace qtx

extern "C" const char* qtxGetLibraryVersion(void) { return qtx::kEngineVersion; }

extern "C" const char* qtxGetLibraryCommitDate(void) { return qtx::kEngineCommitDate; }

extern "C" qtx_result qtxInitCallManager(qtx_slot* callbackTable, uint16_t sipUdpPort, uint16_t iaxPort) {
  QTX_API_LOG(kInfo, "InitCallManager <<<");
  qtx::EngineLifecycle& lifecycle = qtx::EngineLifecycle::Get();
  std::unique_lock<std::mutex> lock(lifecycle.Mutex());
  if (lifecycle.IsInitialized()) {
    QTX_API_LOG(kError, "InitCallManager: Already initialized!");
    return qtx::kApiFailure;
  }
  if (callbackTable == nullptr) {
    QTX_API_LOG(kError, "InitCallManager: Missing callback table");
    return qtx::kApiBadArgument;
  }
  qtx::ApplEventQueue& queue = qtx::ApplEventQueue::GetInstance();
  qtx_slot* previous = queue.GetCallbackTable();
  queue.SetCallbackTable(callbackTable);
  lifecycle.SetDeliveryEnabled(true);
  if (previous != nullptr && previous != callbackTable) qtx::delivery::WaitForOtherPollers(lock);

  qtx::EngineStartParams params;
  params.callbackTable = callbackTable;
  params.sipUdpPort = sipUdpPort;
  params.iaxPort = iaxPort;
  params.settings = qtx::GetEngineStartSettings();
  if (qtx::detail::StartEngineComponents(params) != 0) return qtx::kApiFailure;

  try {
    uint64_t owner = qtx::kNoId;
    qtx::utils::TimerQueue::NewOwnerId(owner);
    qtx::g_timerOwner = owner;
  } catch (const std::exception& e) {
    // Timed custom events then run without an owner; nothing else needs one here.
    QTX_API_LOG(kError, "InitCallManager: no timer owner: " << e.what());
  }
  lifecycle.SetInitialized(true);
  QTX_API_LOG(kInfo, "InitCallManager: DONE");
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxDestroyCallManager(void) {
  QTX_API_LOG(kInfo, "DestroyCallManager <<<");
  qtx::EngineLifecycle& lifecycle = qtx::EngineLifecycle::Get();
  std::unique_lock<std::mutex> lock(lifecycle.Mutex());
  if (!lifecycle.IsInitialized()) {
    qtx::api::LogNotInitialized("DestroyCallManager", __LINE__);
    return qtx::kApiNotInitialized;
  }
  // Called back from inside an entry (a host callback run by an engine operation): tearing
  // the managers down here would free them under the operation that is still running.
  if (qtx::EngineLifecycle::ThreadEntryDepth() > 0) {
    QTX_API_LOG(kError, "DestroyCallManager: called from inside an engine operation, refused");
    return qtx::kApiFailure;
  }
  // From here the checking entries answer -7; those already running finish first, so none
  // of them uses a manager that is being destroyed.
  lifecycle.SetInitialized(false);
  lifecycle.WaitForEntriesToDrain();
  qtx::utils::TimerQueue::ReleaseOwner(qtx::g_timerOwner.exchange(qtx::kNoId));
  qtx::detail::StopEngineComponents();
  qtx::SetUserAgentProduct(nullptr);
  QTX_API_LOG(kInfo, "DestroyCallManager: DONE");
  return qtx::kApiSuccess;
}

extern "C" qtx_result qtxIsInitialized(void) { return qtx::EngineLifecycle::Get().IsInitialized() ? 1 : 0; }

extern "C" qtx_result qtxStartCallManager(int protocol, int port) {
  QTX_ENTRY_REQUIRE_INIT("StartCallManager");
  if (protocol == qtx::PROTO_SIP) return qtx::kApiSuccess;  // SIP always runs after start-up
  if (protocol != qtx::PROTO_IAX && protocol != qtx::PROTO_RTSP) return qtx::kApiBadArgument;
  const int result = qtx::detail::StartProtocolOnComponents(protocol, port);
  if (result == qtx::kComponentNotMine) {
    qtx::api::LogNotAvailable("StartCallManager", __LINE__);
    return qtx::api::kNotAvailable;
  }
  return QTX_ENTRY_RESULT(result);
}

extern "C" qtx_result qtxIsCallManagerRunning(int protocol, int* running) {
  QTX_ENTRY_REQUIRE_INIT("IsCallManagerRunning");
  if (protocol != qtx::PROTO_SIP && protocol != qtx::PROTO_IAX && protocol != qtx::PROTO_RTSP) {
    return qtx::kApiBadArgument;
  }
  int port = 0;
  const int result = qtx::detail::ProtocolPortOfComponents(protocol, &port);
  if (result == qtx::kComponentNotMine) {
    if (protocol != qtx::PROTO_SIP) return qtx::kApiFailure;  // no such manager runs
    qtx::api::LogNotAvailable("IsCallManagerRunning", __LINE__);
    return qtx::api::kNotAvailable;
  }
  if (result == 0 && running != nullptr) *running = port;
  return QTX_ENTRY_RESULT(result);
}
