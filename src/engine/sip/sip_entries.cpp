// The SIP transport and SDP identity entries (sip_entries.h).
#include "engine/sip/sip_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace {

// The manager of the started engine; null when start-up did not create one.
qtx::SipCallManager* Manager() {
  return qtx::GetSipCallManager();
}

template <typename Setter>
qtx_result SetSdpText(const char* name, const char* text, Setter setter) {
  QTX_ENTRY_REQUIRE_INIT(name);
  QTX_ENTRY_REQUIRE_ARG(text);
  qtx::SipCallManager* manager = Manager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  return QTX_ENTRY_RESULT(qtx::api::Guarded(name, -2, [&] { return (manager->*setter)(text); }));
}

}  // namespace

extern "C" {

qtx_result qtxSetRTPSessionName(const char* text) {
  return SetSdpText("SetRTPSessionName", text, &qtx::SipCallManager::SdpSetMediaSessionName);
}

qtx_result qtxSetRTPUsername(const char* text) {
  return SetSdpText("SetRTPUsername", text, &qtx::SipCallManager::SdpSetMediaOriginUsername);
}

qtx_result qtxSetRTPUrl(const char* text) {
  return SetSdpText("SetRTPUrl", text, &qtx::SipCallManager::SdpSetMediaUrl);
}

qtx_result qtxSetRTPEmail(const char* text) {
  return SetSdpText("SetRTPEmail", text, &qtx::SipCallManager::SdpSetMediaEmail);
}

qtx_result qtxGetSipPort() {
  QTX_ENTRY_REQUIRE_INIT_QUIET(0);
  qtx::SipCallManager* manager = Manager();
  if (manager == nullptr) return 0;
  return manager->GetUdpPort();
}

qtx_result qtxGetSipTcpPort(int* port) {
  QTX_ENTRY_REQUIRE_INIT("GetSipTcpPort");
  QTX_ENTRY_REQUIRE_ARG(port);
  qtx::SipCallManager* manager = Manager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  *port = manager->GetTcpPort();
  return qtx::kApiSuccess;
}

qtx_result qtxGetSipTlsPort(int* port) {
  QTX_ENTRY_REQUIRE_INIT("GetSipTlsPort");
  QTX_ENTRY_REQUIRE_ARG(port);
  qtx::SipCallManager* manager = Manager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  *port = manager->GetTlsPort();
  return qtx::kApiSuccess;
}

qtx_result qtxInitIPv6() {
  QTX_ENTRY_REQUIRE_INIT("InitIPv6");
  qtx::SipCallManager* manager = Manager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  return QTX_ENTRY_RESULT(qtx::api::Guarded("InitIPv6", -2, [&] { return manager->InitIPv6(); }));
}

}  // extern "C"
