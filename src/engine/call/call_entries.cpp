// The call manager's entries (call_entries.h).
#include "engine/call/call_entries.h"

#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/entry_frame.h"
#include "engine/core/proto_type.h"
#include "engine/core/result_codes.h"

extern "C" {

qtx_result qtxNetworkChanged() {
  QTX_ENTRY_REQUIRE_INIT("NetworkChanged");
  qtx::CallManager* manager = qtx::GetCallManager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  return qtx::api::Guarded("NetworkChanged", qtx::kApiFailure, [&]() -> qtx_result {
    manager->NetworkChanged(false, true);
    return qtx::kApiSuccess;
  });
}

qtx_result qtxGetIaxPort(int* port) {
  QTX_ENTRY_REQUIRE_INIT("GetIaxPort");
  QTX_ENTRY_REQUIRE_ARG(port);
  qtx::CallManager* manager = qtx::GetCallManager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  std::shared_ptr<qtx::ProtocolManager> iax;
  if (!manager->GetProtocolManager(qtx::PROTO_IAX, iax)) return qtx::kApiFailure;
  *port = iax->GetPort();
  return qtx::kApiSuccess;
}

}  // extern "C"
