// The ZRTP entries of the function table (zrtp_entries.h): each checks that the engine runs
// and hands the request to the SIP call manager; nothing throws across the C interface.
#include "engine/sip/zrtp_entries.h"

#include <exception>

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

extern "C" {

qtx_result qtxSetGlobalZrtpCache(const char* path) {
  QTX_ENTRY_REQUIRE_INIT("SetGlobalZrtpCache");
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) {
    qtx::api::LogNotInitialized("SetGlobalZrtpCache", __LINE__);
    return qtx::kApiNotInitialized;
  }
  return QTX_ENTRY_RESULT(
      qtx::api::Guarded("SetGlobalZrtpCache", -2, [&]() -> int { return manager->SetGlobalZrtpCache(path); }));
}

}  // extern "C"
