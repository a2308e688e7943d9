// The ZRTP entries of the function table (zrtp_entries.h): each checks that the engine runs
// and hands the request to the SIP call manager; nothing throws across the C interface.
#include "engine/sip/zrtp_entries.h"

#include <exception>

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/zrtp_algorithm_table.h"

namespace {

using qtx::ZrtpList;

// The manager's operation; `absent` while there is no SIP call manager.
template <typename Operation>
qtx_result OnManager(const char* name, int absent, Operation operation) {
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) return absent;
  return QTX_ENTRY_RESULT(qtx::api::Guarded(name, -2, [&]() -> int { return operation(*manager); }));
}

qtx_result Add(const char* name, qtx_id user, ZrtpList list, int index) {
  QTX_ENTRY_REQUIRE_INIT(name);
  return OnManager(name, -2, [&](qtx::SipCallManager& m) { return m.AddUserZrtpAlgorithm(user, list, index); });
}

qtx_result Clear(const char* name, qtx_id user, ZrtpList list) {
  QTX_ENTRY_REQUIRE_INIT(name);
  return OnManager(name, -2, [&](qtx::SipCallManager& m) { return m.ClearUserZrtpList(user, list); });
}

}  // namespace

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

qtx_result qtxAddUserZrtpHash(qtx_id user, int index) { return Add("AddUserZrtpHash", user, ZrtpList::kHash, index); }

qtx_result qtxClearUserZrtpHashList(qtx_id user) { return Clear("ClearUserZrtpHashList", user, ZrtpList::kHash); }

qtx_result qtxAddUserZrtpCipher(qtx_id user, int index) {
  return Add("AddUserZrtpCipher", user, ZrtpList::kCipher, index);
}

qtx_result qtxClearUserZrtpCipherList(qtx_id user) {
  return Clear("ClearUserZrtpCipherList", user, ZrtpList::kCipher);
}

qtx_result qtxAddUserZrtpAuth(qtx_id user, int index) { return Add("AddUserZrtpAuth", user, ZrtpList::kAuthTag, index); }

qtx_result qtxClearUserZrtpAuthList(qtx_id user) { return Clear("ClearUserZrtpAuthList", user, ZrtpList::kAuthTag); }

qtx_result qtxAddUserZrtpKeyAgreement(qtx_id user, int index) {
  return Add("AddUserZrtpKeyAgreement", user, ZrtpList::kKeyAgreement, index);
}

qtx_result qtxClearUserZrtpKeyAgreementList(qtx_id user) {
  return Clear("ClearUserZrtpKeyAgreementList", user, ZrtpList::kKeyAgreement);
}

qtx_result qtxAddUserZrtpSasEncoding(qtx_id user, int index) {
  return Add("AddUserZrtpSasEncoding", user, ZrtpList::kSas, index);
}

qtx_result qtxClearUserZrtpSasEncodingList(qtx_id user) {
  return Clear("ClearUserZrtpSasEncodingList", user, ZrtpList::kSas);
}

qtx_result qtxSetUserZrtpEnabled(qtx_id user, int flag) {
  QTX_ENTRY_REQUIRE_INIT("SetUserZrtpEnabled");
  return OnManager("SetUserZrtpEnabled", qtx::kApiNotInitialized,
                   [&](qtx::SipCallManager& m) { return m.SetUserZrtpEnabled(user, flag != 0); });
}

qtx_result qtxSetUserZrtpCacheExpiry(qtx_id user, int value) {
  QTX_ENTRY_REQUIRE_INIT("SetUserZrtpCacheExpiry");
  return OnManager("SetUserZrtpCacheExpiry", -2,
                   [&](qtx::SipCallManager& m) { return m.SetUserZrtpCacheExpiry(user, value); });
}

qtx_result qtxCallEnableZrtp(qtx_id call, int flag) {
  QTX_ENTRY_REQUIRE_INIT("CallEnableZrtp");
  return OnManager("CallEnableZrtp", qtx::kApiNotInitialized,
                   [&](qtx::SipCallManager& m) { return m.CallEnableZrtp(call, flag != 0); });
}

qtx_result qtxCallConfirmZrtpSas(qtx_id call, int flag) {
  QTX_ENTRY_REQUIRE_INIT("CallConfirmZrtpSas");
  return OnManager("CallConfirmZrtpSas", qtx::kApiNotInitialized,
                   [&](qtx::SipCallManager& m) { return m.CallConfirmZrtpSas(call, flag != 0); });
}

}  // extern "C"
