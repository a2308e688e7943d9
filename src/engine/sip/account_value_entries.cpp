// The entries of account_value_entries.h: each finds the account of any protocol and changes
// a value of the account base, which guards it itself (atomics or the account's mutex).
#include "engine/sip/account_value_entries.h"

#include <cstdint>

#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/call/user.h"
#include "engine/core/entry_frame.h"
#include "engine/sip/sip_account_lookup.h"

namespace {

using qtx::User;
using qtx::api::OnAnyAccount;

template <typename Operation>
qtx_result OnAccount(const char* name, qtx_id user, Operation operation) {
  QTX_ENTRY_REQUIRE_INIT(name);
  return QTX_ENTRY_RESULT(OnAnyAccount(user, operation));
}

const char* MixTypeName(int type) {
  switch (type) {
    case 0:
      return "BOTH";
    case 1:
      return "LEFT";
    case 2:
      return "RIGHT";
    default:
      return "???";
  }
}

}  // namespace

extern "C" {

qtx_result qtxSetUserRegistrationTime(qtx_id user, int seconds) {
  return OnAccount("SetUserRegistrationTime", user, [&](User& u) { return u.SetRegistrationExpiry(seconds); });
}

qtx_result qtxGetUserRegistrationTime(qtx_id user, int* seconds) {
  QTX_ENTRY_REQUIRE_INIT("GetUserRegistrationTime");
  QTX_ENTRY_REQUIRE_ARG(seconds);
  return QTX_ENTRY_RESULT(OnAnyAccount(user, [&](User& u) {
    *seconds = static_cast<int>(u.GetGrantedExpiry());
    return 0;
  }));
}

qtx_result qtxSetUserFlags(qtx_id user, int bits) {
  return OnAccount("SetUserFlags", user, [&](User& u) { return u.SetFlags(static_cast<uint32_t>(bits)); });
}

qtx_result qtxResetUserFlags(qtx_id user, int bits) {
  return OnAccount("ResetUserFlags", user, [&](User& u) { return u.ResetFlags(static_cast<uint32_t>(bits)); });
}

qtx_result qtxSetUserMixType(qtx_id user, int mixType) {
  QTX_API_LOG(qtx::utils::logger::kDebug,
              "SetUserMixType: userId= " << user << " mixType= " << mixType << ", " << MixTypeName(mixType));
  return OnAccount("SetUserMixType", user, [&](User& u) { return u.SetMixType(mixType); });
}

qtx_result qtxSetUserMusicService(qtx_id user, int flag) {
  if (user == qtx::kNoId) {
    QTX_ENTRY_REQUIRE_INIT("SetUserMusicService");
    qtx::CallManager* manager = qtx::GetCallManager();
    if (manager == nullptr) return qtx::kApiNotInitialized;
    return QTX_ENTRY_RESULT(manager->SetMusicService(flag != 0));
  }
  return OnAccount("SetUserMusicService", user, [&](User& u) { return u.SetMusicService(flag != 0); });
}

qtx_result qtxSetUserForceIPv4(qtx_id user, int flag) {
  return OnAccount("SetUserForceIPv4", user, [&](User& u) {
    u.SetForceIPv4(flag != 0);
    return 0;
  });
}

qtx_result qtxSetUserCallAutoRejectTimeout(qtx_id user, unsigned seconds) {
  return OnAccount("SetUserCallAutoRejectTimeout", user, [&](User& u) {
    u.SetIncomingCallAutoRejectTimeout(static_cast<int64_t>(uint64_t{seconds} * 1000));
    return 0;
  });
}

qtx_result qtxSetUserRtpCollisionState(qtx_id user, int state) {
  return OnAccount("SetUserRtpCollisionState", user,
                   [&](User& u) { return u.SetRtpCollisionState(static_cast<qtx::RTPCollisionState>(state)); });
}

qtx_result qtxSetUserDtmfAutoplay(qtx_id user, int mode) {
  return OnAccount("SetUserDtmfAutoplay", user, [&](User& u) { return u.SetDtmfAutoplay(mode); });
}

qtx_result qtxAddUserCodec(qtx_id user, int codecId) {
  return OnAccount("AddUserCodec", user, [&](User& u) { return u.AddCodec(codecId); });
}

qtx_result qtxClearUserCodecList(qtx_id user) {
  return OnAccount("ClearUserCodecList", user, [&](User& u) { return u.ClearCodecList(); });
}

qtx_result qtxSetUserCodecParameters(qtx_id user, int codecId, int bitrate, int dtx, int vbr) {
  return OnAccount("SetUserCodecParameters", user,
                   [&](User& u) { return u.SetCodecParameters(codecId, bitrate, dtx != 0, vbr != 0); });
}

qtx_result qtxSetVideoFMTPEnabled(qtx_id user, int enabled) {
  return OnAccount("SetVideoFMTPEnabled", user, [&](User& u) {
    u.SetVideoFmtpEnabled(enabled != 0);
    return 0;
  });
}

}  // extern "C"
