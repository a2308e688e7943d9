// The per-account setting entries of SIP accounts (sip_settings_entries.h): each logs its name
// and value, then stores the value in the account while holding the SIP call manager's mutex,
// which serialises it with the SIP thread that reads the settings.
#include "engine/sip/sip_settings_entries.h"

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_account_lookup.h"
#include "engine/sip/sip_user.h"

namespace {

using qtx::SipUser;

using qtx::api::OnSipAccount;
using qtx::api::SetSipText;
using qtx::api::SetSipValue;

// A null value is an empty one; a null name is refused before anything happens.
qtx_result AddHeader(const char* entry, qtx_id user, const char* name, const char* value, int requestMask) {
  QTX_ENTRY_REQUIRE_INIT(entry);
  QTX_ENTRY_REQUIRE_ARG(name);
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& u) { return u.AddHeaderField(name, value, requestMask); }));
}

}  // namespace

extern "C" {

qtx_result qtxSetUserSrtp(qtx_id user, int mode) {
  return SetSipValue("SetUserSrtp", user, mode, [](SipUser& u, int v) { u.m_Srtp = v; return 0; });
}

qtx_result qtxSetUserRportMedia(qtx_id user, int flag) {
  return SetSipValue("SetUserRportMedia", user, flag, [](SipUser& u, int v) { u.m_RportMedia = v != 0; return 0; });
}

qtx_result qtxSetUserPresenceWinfo(qtx_id user, int flag) {
  return SetSipValue("SetUserPresenceWinfo", user, flag, [](SipUser& u, int v) { u.m_PresenceWinfo = v != 0; return 0; });
}

qtx_result qtxSetUserKpmlEnabled(qtx_id user, int flag) {
  return SetSipValue("SetUserKpmlEnabled", user, flag, [](SipUser& u, int v) { return u.SetKpmlEnabled(v != 0); });
}

qtx_result qtxSetUserForceRFC3264(qtx_id user, int flag) {
  return SetSipValue("SetUserForceRFC3264", user, flag, [](SipUser& u, int v) { u.m_ForceRFC3264 = v != 0; return 0; });
}

qtx_result qtxSetUserSipInfoSymbolic(qtx_id user, int flag) {
  return SetSipValue("SetUserSipInfoSymbolic", user, flag,
                  [](SipUser& u, int v) { u.m_SipInfoSymbolic = v != 0; return 0; });
}

qtx_result qtxSipUserHeaderDump(qtx_id user, int flag) {
  return SetSipValue("SipUserHeaderDump", user, flag, [](SipUser& u, int v) { u.m_HeaderDump = v != 0; return 0; });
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
  return SetSipValue("SetUserShortCodecNegotiation", user, on,
                  [](SipUser& u, int v) { u.m_ShortCodecNegotiation = v != 0; return 0; });
}

qtx_result qtxSetUserConnectionPersistence(qtx_id user, int flag) {
  return SetSipValue("SetUserConnectionPersistence", user, flag,
                  [](SipUser& u, int v) { u.m_ConnectionPersistence = v != 0; return 0; });
}

qtx_result qtxSetUserPreconditions(qtx_id user, int flag) {
  return SetSipValue("SetUserPreconditions", user, flag, [](SipUser& u, int v) { return u.SetPreconditions(v != 0); });
}

qtx_result qtxSetUserFileTransfer(qtx_id user, int flag) {
  return SetSipValue("SetUserFileTransfer", user, flag, [](SipUser& u, int v) { return u.SetFileTransfer(v != 0); });
}

qtx_result qtxSetUserChatSessionBehavior(qtx_id user, int behaviour) {
  return SetSipValue("SetUserChatSessionBehavior", user, behaviour,
                  [](SipUser& u, int v) { return u.SetChatSessionBehavior(v); });
}

qtx_result qtxSetUserRegisterForSMS(qtx_id user, int flag) {
  return SetSipValue("SetUserRegisterForSMS", user, flag, [](SipUser& u, int v) { u.SetRegisterForSMS(v != 0); return 0; });
}

qtx_result qtxSetUserUseSMSCenter(qtx_id user, int flag) {
  return SetSipValue("SetUserUseSMSCenter", user, flag, [](SipUser& u, int v) { return u.SetUseSMSCenter(v != 0); });
}

qtx_result qtxSetUserSMSCenterUri(qtx_id user, const char* uri) {
  return SetSipText("SetUserSMSCenterUri", user, uri, qtx::api::NullText::kEmpty, qtx::api::LogText::kShown,
                 [](SipUser& u, const sip::Data& v) { return u.SetSMSCenterUri(v); });
}

qtx_result qtxSetRTCPFBPermissions(qtx_id user, int permissions) {
  return SetSipValue("SetRTCPFBPermissions", user, permissions,
                  [](SipUser& u, int v) { u.m_RTCPFBPermissions = v; return 0; });
}

qtx_result qtxSetRTPProfileType(qtx_id user, int profileType) {
  return SetSipValue("SetRTPProfileType", user, profileType, [](SipUser& u, int v) { u.m_RTPProfileType = v; return 0; });
}

}  // extern "C"
