// The MSRP entries of the function table (msrp_entries.h): each checks that the engine runs
// and hands the request to the SIP call manager; nothing throws across the C interface.
#include "engine/msrp/msrp_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

extern "C" {

qtx_result qtxSetMsrpTcpPort(int port) {
  QTX_ENTRY_REQUIRE_INIT("SetMsrpTcpPort");
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) {
    qtx::api::LogNotInitialized("SetMsrpTcpPort", __LINE__);
    return qtx::kApiNotInitialized;
  }
  return QTX_ENTRY_RESULT(
      qtx::api::Guarded("SetMsrpTcpPort", -2, [&]() -> int { return manager->SetMsrpTcpPort(port); }));
}

}  // extern "C"
