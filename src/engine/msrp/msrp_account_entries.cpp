// The MSRP setting entries of SIP accounts (msrp_account_entries.h): each logs its name and
// value (a secret by its length only), finds the SIP account under the SIP call manager's
// mutex and changes the MSRP manager's record of it.
#include "engine/msrp/msrp_account_entries.h"

#include <memory>
#include <mutex>

#include "engine/core/entry_frame.h"
#include "engine/core/result_codes.h"
#include "engine/msrp/msrp_component.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"

namespace {

using qtx::MsrpAccountSettings;

// The change on the MSRP record of the SIP account of this id; -7 while the managers are not
// running, -1 for an id that names no SIP account.
template <typename Change>
int OnMsrpAccount(qtx_id id, Change change) {
  qtx::SipCallManager* sip = qtx::GetSipCallManager();
  qtx::MsrpManager* msrp = qtx::GetMsrpManager();
  if (sip == nullptr || msrp == nullptr) return qtx::kApiNotInitialized;
  return qtx::api::Guarded("MsrpAccountSetting", -2, [&]() -> int {
    std::lock_guard lock(sip->Mutex());
    if (!sip->IsInitialized()) return qtx::kApiNotInitialized;
    if (!sip->GetSipUser(id)) return qtx::kApiBadArgument;
    msrp->UpdateAccountSettings(id, change);
    return 0;
  });
}

template <typename Store>
qtx_result SetValue(const char* name, qtx_id user, int value, Store store) {
  QTX_ENTRY_REQUIRE_INIT(name);
  QTX_API_LOG(qtx::utils::logger::kDebug, name << ": userId= " << user << ", value= " << value);
  return QTX_ENTRY_RESULT(OnMsrpAccount(user, [&](MsrpAccountSettings& s) { store(s, value != 0); }));
}

enum class LogText { kShown, kLengthOnly };

// A text setting; null is refused. A secret is logged by its length only.
template <typename Store>
qtx_result SetText(const char* name, qtx_id user, const char* text, LogText log, Store store) {
  QTX_ENTRY_REQUIRE_INIT(name);
  QTX_ENTRY_REQUIRE_ARG(text);
  const sip::Data value(text);
  if (log == LogText::kShown) {
    QTX_API_LOG(qtx::utils::logger::kDebug, name << ": userId= " << user << ", value= " << value);
  } else {
    QTX_API_LOG(qtx::utils::logger::kDebug, name << ": userId= " << user << ", length= " << value.size());
  }
  return QTX_ENTRY_RESULT(OnMsrpAccount(user, [&](MsrpAccountSettings& s) { store(s, value); }));
}

// A MIME type goes into the blank-separated "accept-types" line of every later SDP offer, so
// a blank, line break or other control byte would split it or end the line; none is taken.
bool IsMimeText(const sip::Data& text) {
  if (text.empty()) return false;
  for (char c : text.view()) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" {

qtx_result qtxSetUserMsrp(qtx_id user, int flag) {
  return SetValue("SetUserMsrp", user, flag, [](MsrpAccountSettings& s, bool v) { s.enabled = v; });
}

qtx_result qtxSetUserEnableMsrpRelay(qtx_id user, int flag) {
  return SetValue("SetUserEnableMsrpRelay", user, flag, [](MsrpAccountSettings& s, bool v) { s.relay = v; });
}

qtx_result qtxSetUserEnableMsrpTls(qtx_id user, int flag) {
  return SetValue("SetUserEnableMsrpTls", user, flag, [](MsrpAccountSettings& s, bool v) { s.tls = v; });
}

qtx_result qtxSetUserMsrpRelayUri(qtx_id user, const char* uri) {
  return SetText("SetUserMsrpRelayUri", user, uri, LogText::kShown,
                 [](MsrpAccountSettings& s, const sip::Data& v) { s.relayUri = v; });
}

qtx_result qtxSetUserMsrpRelayAuthUsername(qtx_id user, const char* name) {
  return SetText("SetUserMsrpRelayAuthUsername", user, name, LogText::kShown,
                 [](MsrpAccountSettings& s, const sip::Data& v) { s.relayAuthUsername = v; });
}

qtx_result qtxSetUserMsrpRelayPassword(qtx_id user, const char* password) {
  return SetText("SetUserMsrpRelayPassword", user, password, LogText::kLengthOnly,
                 [](MsrpAccountSettings& s, const sip::Data& v) { s.relayPassword = v; });
}

qtx_result qtxClearUserChatAcceptTypes(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("ClearUserChatAcceptTypes");
  QTX_API_LOG(qtx::utils::logger::kDebug, "ClearUserChatAcceptTypes: userId= " << user);
  return QTX_ENTRY_RESULT(OnMsrpAccount(user, [](MsrpAccountSettings& s) { s.chatAcceptTypes.Clear(); }));
}

qtx_result qtxAddUserChatAcceptType(qtx_id user, const char* mimeType, int flag) {
  QTX_ENTRY_REQUIRE_INIT("AddUserChatAcceptType");
  const sip::Data type = mimeType != nullptr ? sip::Data(mimeType) : sip::Data();
  if (!IsMimeText(type)) {
    QTX_API_LOG(qtx::utils::logger::kError, "AddUserChatAcceptType: Invalid MIME type for userId= " << user
                                                << ", length= " << type.size());
    return qtx::kApiBadArgument;
  }
  QTX_API_LOG(qtx::utils::logger::kDebug,
              "AddUserChatAcceptType: userId= " << user << ", type= " << type << ", flag= " << flag);
  return QTX_ENTRY_RESULT(OnMsrpAccount(user, [&](MsrpAccountSettings& s) {
    s.chatAcceptTypes.Add(type, qtx::MsrpAcceptTypeConfig::Direct, flag != 0);
  }));
}

qtx_result qtxAddUserChatComposingNotifications(qtx_id user, int flag) {
  return SetValue("AddUserChatComposingNotifications", user, flag,
                  [](MsrpAccountSettings& s, bool v) { s.chatAcceptTypes.AddComposing(v); });
}

qtx_result qtxSetUserForceMsrpForChat(qtx_id user, int flag) {
  return SetValue("SetUserForceMsrpForChat", user, flag, [](MsrpAccountSettings& s, bool v) { s.forceForChat = v; });
}

}  // extern "C"
