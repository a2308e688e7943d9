// The STUN server entries of the function table (stun_entries.h): each checks that the engine
// runs, hands the request to the SIP call manager and passes action results through the
// result mapping; the queries answer the manager's values unchanged.
#include "engine/sip/stun_entries.h"

#include <exception>

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

using qtx::SipCallManager;

// The initialised check of an entry whose "not initialised" answer is its own value; a
// missing manager counts as a stopped engine. Keeps the entry guard for the enclosing block.
#define STUN_ENTRY_MANAGER(name, value)                                \
  ::qtx::EngineEntryGuard qtx_entry_guard_;                            \
  SipCallManager* manager = ::qtx::GetSipCallManager();                \
  if (!qtx_entry_guard_.Held() || manager == nullptr) {                \
    ::qtx::api::LogNotInitialized((name), __LINE__);                   \
    return (value);                                                    \
  }                                                                    \
  static_assert(true, "")

using qtx::api::Guarded;

int64_t ToId(qtx_id id) { return static_cast<int64_t>(id); }

}  // namespace

extern "C" {

qtx_result qtxAddStunServer(qtx_id* server) {
  STUN_ENTRY_MANAGER("AddStunServer", qtx::kApiNotInitialized);
  QTX_ENTRY_REQUIRE_ARG(server);
  return Guarded("AddStunServer", qtx::kApiFailure, [&] {
    int64_t id = -1;
    const int result = manager->AddStunServer(id);
    if (result == 0) *server = static_cast<qtx_id>(id);
    return QTX_ENTRY_RESULT(result);
  });
}

qtx_result qtxRemoveStunServer(qtx_id server) {
  STUN_ENTRY_MANAGER("RemoveStunServer", qtx::kApiNotInitialized);
  return Guarded("RemoveStunServer", qtx::kApiFailure,
                 [&] { return QTX_ENTRY_RESULT(manager->RemoveStunServer(ToId(server))); });
}

qtx_result qtxSetDefaultStunServer(qtx_id server) {
  STUN_ENTRY_MANAGER("SetDefaultStunServer", qtx::kApiNotInitialized);
  return Guarded("SetDefaultStunServer", qtx::kApiFailure,
                 [&] { return QTX_ENTRY_RESULT(manager->SetDefaultStunServer(ToId(server))); });
}

qtx_result qtxSetStunServer(qtx_id server, const char* host) {
  STUN_ENTRY_MANAGER("SetStunServer", qtx::kApiNotInitialized);
  return Guarded("SetStunServer", qtx::kApiFailure,
                 [&] { return QTX_ENTRY_RESULT(manager->SetStunServerAddress(ToId(server), host)); });
}

qtx_result qtxSetStunPort(qtx_id server, int port) {
  STUN_ENTRY_MANAGER("SetStunPort", qtx::kApiNotInitialized);
  // A port the server cannot hold is refused rather than cut to 16 bits, which would point
  // the server at some other port.
  if (port < 0 || port > 65535) {
    QTX_API_LOG(qtx::utils::logger::kError, "SetStunPort: Invalid port= " << port);
    return qtx::kApiBadArgument;
  }
  return Guarded("SetStunPort", qtx::kApiFailure, [&] {
    return QTX_ENTRY_RESULT(manager->SetStunServerPort(ToId(server), static_cast<uint16_t>(port)));
  });
}

qtx_result qtxSetStunRefreshPeriod(qtx_id server, unsigned periodMs) {
  STUN_ENTRY_MANAGER("SetStunRefreshPeriod", qtx::kApiNotInitialized);
  return Guarded("SetStunRefreshPeriod", qtx::kApiFailure, [&] {
    return QTX_ENTRY_RESULT(manager->SetStunServerRefreshPeriod(ToId(server), static_cast<int64_t>(periodMs)));
  });
}

qtx_result qtxStartStunResolve(qtx_id server) {
  STUN_ENTRY_MANAGER("StartStunResolve", qtx::kApiNotInitialized);
  return Guarded("StartStunResolve", qtx::kApiFailure,
                 [&] { return QTX_ENTRY_RESULT(manager->StartStunServer(ToId(server))); });
}

qtx_result qtxStopStunResolve(qtx_id server) {
  STUN_ENTRY_MANAGER("StopStunResolve", qtx::kApiNotInitialized);
  return Guarded("StopStunResolve", qtx::kApiFailure,
                 [&] { return QTX_ENTRY_RESULT(manager->StopStunServer(ToId(server))); });
}

const char* qtxGetStunServer(qtx_id server) {
  STUN_ENTRY_MANAGER("GetStunServer", nullptr);
  return Guarded("GetStunServer", static_cast<const char*>(nullptr),
                 [&] { return manager->GetStunServerAddress(ToId(server)); });
}

qtx_result qtxGetStunPort(qtx_id server) {
  STUN_ENTRY_MANAGER("GetStunPort", 0);
  return Guarded("GetStunPort", qtx_result{0},
                 [&] { return static_cast<qtx_result>(manager->GetStunServerPort(ToId(server))); });
}

qtx_result qtxGetStunResolvedAddress(qtx_id server) {
  STUN_ENTRY_MANAGER("GetStunResolvedAddress", -1);
  return Guarded("GetStunResolvedAddress", qtx_result{-1},
                 [&] { return static_cast<qtx_result>(manager->GetStunResolvedAddress(ToId(server))); });
}

qtx_result qtxGetStunResolvedPort(qtx_id server) {
  STUN_ENTRY_MANAGER("GetStunResolvedPort", 0);
  return Guarded("GetStunResolvedPort", qtx_result{0},
                 [&] { return static_cast<qtx_result>(manager->GetStunResolvedPort(ToId(server))); });
}

qtx_result qtxGetStunNetworkType(qtx_id server) {
  STUN_ENTRY_MANAGER("GetStunNetworkType", qtx::kNetworkTypeUnknown);
  return Guarded("GetStunNetworkType", qtx_result{qtx::kNetworkTypeUnknown},
                 [&] { return static_cast<qtx_result>(manager->GetStunNetworkType(ToId(server))); });
}

qtx_result qtxIsStunEnabled(qtx_id server) {
  STUN_ENTRY_MANAGER("IsStunEnabled", -1);
  return Guarded("IsStunEnabled", qtx_result{-1},
                 [&] { return static_cast<qtx_result>(manager->IsStunEnabled(ToId(server))); });
}

qtx_result qtxIsStunResolved(qtx_id server) {
  STUN_ENTRY_MANAGER("IsStunResolved", -1);
  return Guarded("IsStunResolved", qtx_result{-1},
                 [&] { return static_cast<qtx_result>(manager->IsStunResolved(ToId(server))); });
}

}  // extern "C"
