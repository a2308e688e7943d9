// The per-account setting entries of SIP accounts (sip_settings_entries.h): each logs its name
// and value, then stores the value in the account while holding the SIP call manager's mutex,
// which serialises it with the SIP thread that reads the settings.
#include "engine/sip/sip_settings_entries.h"

#include <memory>
#include <mutex>

#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"

namespace {

using qtx::SipUser;

// The operation's result on the SIP account of this id; -7 while the manager is not running,
// -1 (logged by the lookup) for an id that names no SIP account.
template <typename Operation>
int OnSipAccount(qtx_id id, Operation operation) {
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  if (manager == nullptr) return qtx::kApiNotInitialized;
  return qtx::api::Guarded("SipAccountSetting", -2, [&]() -> int {
    std::lock_guard lock(manager->Mutex());
    if (!manager->IsInitialized()) return qtx::kApiNotInitialized;
    std::shared_ptr<SipUser> user = manager->GetSipUser(id);
    if (!user) return qtx::kApiBadArgument;
    return operation(*user);
  });
}

// An int or flag setting.
template <typename Store>
qtx_result SetValue(const char* name, qtx_id user, int value, Store store) {
  QTX_ENTRY_REQUIRE_INIT(name);
  QTX_API_LOG(qtx::utils::logger::kDebug, name << ": userId= " << user << ", value= " << value);
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& account) { return store(account, value); }));
}

enum class NullText { kRefused, kEmpty };
enum class LogText { kShown, kLengthOnly };

// A text setting. A secret is logged by its length only.
template <typename Store>
qtx_result SetText(const char* name, qtx_id user, const char* text, NullText null, LogText log, Store store) {
  QTX_ENTRY_REQUIRE_INIT(name);
  if (null == NullText::kRefused) QTX_ENTRY_REQUIRE_ARG(text);
  const sip::Data value = text != nullptr ? sip::Data(text) : sip::Data();
  if (log == LogText::kShown) {
    QTX_API_LOG(qtx::utils::logger::kDebug, name << ": userId= " << user << ", value= " << value);
  } else {
    QTX_API_LOG(qtx::utils::logger::kDebug, name << ": userId= " << user << ", length= " << value.size());
  }
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& account) { return store(account, value); }));
}

// A null value is an empty one; a null name is refused before anything happens.
qtx_result AddHeader(const char* entry, qtx_id user, const char* name, const char* value, int requestMask) {
  QTX_ENTRY_REQUIRE_INIT(entry);
  QTX_ENTRY_REQUIRE_ARG(name);
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& u) { return u.AddHeaderField(name, value, requestMask); }));
}

}  // namespace

extern "C" {

qtx_result qtxSetUserSrtp(qtx_id user, int mode) {
  return SetValue("SetUserSrtp", user, mode, [](SipUser& u, int v) { u.m_Srtp = v; return 0; });
}

qtx_result qtxSetUserRportMedia(qtx_id user, int flag) {
  return SetValue("SetUserRportMedia", user, flag, [](SipUser& u, int v) { u.m_RportMedia = v != 0; return 0; });
}

qtx_result qtxSetUserPresenceWinfo(qtx_id user, int flag) {
  return SetValue("SetUserPresenceWinfo", user, flag, [](SipUser& u, int v) { u.m_PresenceWinfo = v != 0; return 0; });
}

qtx_result qtxSetUserKpmlEnabled(qtx_id user, int flag) {
  return SetValue("SetUserKpmlEnabled", user, flag, [](SipUser& u, int v) { return u.SetKpmlEnabled(v != 0); });
}

qtx_result qtxSetUserForceRFC3264(qtx_id user, int flag) {
  return SetValue("SetUserForceRFC3264", user, flag, [](SipUser& u, int v) { u.m_ForceRFC3264 = v != 0; return 0; });
}

qtx_result qtxSetUserSipInfoSymbolic(qtx_id user, int flag) {
  return SetValue("SetUserSipInfoSymbolic", user, flag,
                  [](SipUser& u, int v) { u.m_SipInfoSymbolic = v != 0; return 0; });
}

qtx_result qtxSipUserHeaderDump(qtx_id user, int flag) {
  return SetValue("SipUserHeaderDump", user, flag, [](SipUser& u, int v) { u.m_HeaderDump = v != 0; return 0; });
}

qtx_result qtxSipUserAddHeader(qtx_id user, const char* name, const char* value) {
  return AddHeader("SipUserAddHeader", user, name, value, qtx::SipCustomHeaders::kRequestInviteFamily);
}

qtx_result qtxSipUserAddHeaderEx(qtx_id user, const char* name, const char* value, int requestMask) {
  return AddHeader("SipUserAddHeaderEx", user, name, value, requestMask);
}

qtx_result qtxSipUserClearHeader(qtx_id user, const char* name) {
  QTX_ENTRY_REQUIRE_INIT("SipUserClearHeader");
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& u) { return u.RemoveHeaderField(name); }));
}

qtx_result qtxSetUserShortCodecNegotiation(qtx_id user, int on) {
  return SetValue("SetUserShortCodecNegotiation", user, on,
                  [](SipUser& u, int v) { u.m_ShortCodecNegotiation = v != 0; return 0; });
}

qtx_result qtxSetUserConnectionPersistence(qtx_id user, int flag) {
  return SetValue("SetUserConnectionPersistence", user, flag,
                  [](SipUser& u, int v) { u.m_ConnectionPersistence = v != 0; return 0; });
}

qtx_result qtxSetUserPreconditions(qtx_id user, int flag) {
  return SetValue("SetUserPreconditions", user, flag, [](SipUser& u, int v) { return u.SetPreconditions(v != 0); });
}

qtx_result qtxSetUserFileTransfer(qtx_id user, int flag) {
  return SetValue("SetUserFileTransfer", user, flag, [](SipUser& u, int v) { return u.SetFileTransfer(v != 0); });
}

qtx_result qtxSetUserChatSessionBehavior(qtx_id user, int behaviour) {
  return SetValue("SetUserChatSessionBehavior", user, behaviour,
                  [](SipUser& u, int v) { return u.SetChatSessionBehavior(v); });
}

qtx_result qtxSetUserRegisterForSMS(qtx_id user, int flag) {
  return SetValue("SetUserRegisterForSMS", user, flag, [](SipUser& u, int v) { u.SetRegisterForSMS(v != 0); return 0; });
}

qtx_result qtxSetUserUseSMSCenter(qtx_id user, int flag) {
  return SetValue("SetUserUseSMSCenter", user, flag, [](SipUser& u, int v) { return u.SetUseSMSCenter(v != 0); });
}

qtx_result qtxSetUserSMSCenterUri(qtx_id user, const char* uri) {
  return SetText("SetUserSMSCenterUri", user, uri, NullText::kEmpty, LogText::kShown,
                 [](SipUser& u, const sip::Data& v) { return u.SetSMSCenterUri(v); });
}

qtx_result qtxSetRTCPFBPermissions(qtx_id user, int permissions) {
  return SetValue("SetRTCPFBPermissions", user, permissions,
                  [](SipUser& u, int v) { u.m_RTCPFBPermissions = v; return 0; });
}

qtx_result qtxSetRTPProfileType(qtx_id user, int profileType) {
  return SetValue("SetRTPProfileType", user, profileType, [](SipUser& u, int v) { u.m_RTPProfileType = v; return 0; });
}

}  // extern "C"
