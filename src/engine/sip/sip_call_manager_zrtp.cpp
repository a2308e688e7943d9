// The SIP call manager's ZRTP settings (sip_call_manager.h): the ZID cache shared by every
// call's ZRTP sessions, the per-account and engine-wide algorithm lists, cache expiry and
// ZRTP switch, and ZRTP on a call: starting it and the user's SAS verdict. Host threads,
// under m_Mutex.
#include "engine/sip/sip_call_manager.h"

#include "engine/core/api_types.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "zrtp/zid_cache.h"

namespace qtx {

int SipCallManager::SetGlobalZrtpCache(const char* path) {
  SCM_REQUIRE_INITIALIZED("SetGlobalZrtpCache", -7);
  std::lock_guard lock(m_Mutex);
  if (path != nullptr && *path != '\0') {
    SCM_LOG(kInfo, "SetGlobalZrtpCache: Using global ZID cache from " << path);
    // Calls that hold the former cache keep it until they end.
    m_ZrtpCache = std::make_shared<zrtp::ZIDCache>(sip::Data(path));
  } else {
    SCM_LOG(kInfo, "SetGlobalZrtpCache: Disabling global ZID cache");
    m_ZrtpCache.reset();
  }
  return 0;
}

std::shared_ptr<zrtp::ZIDCache> SipCallManager::GetGlobalZrtpCache() {
  std::lock_guard lock(m_Mutex);
  return m_ZrtpCache;
}

zrtp::Config* SipCallManager::GetZrtpConfig(uint64_t userId) {
  SCM_REQUIRE_INITIALIZED("GetZrtpConfig", nullptr);
  if (userId == kNoId) return &m_ZrtpConfig;
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  return user ? &user->m_ZrtpConfig : nullptr;
}

int SipCallManager::AddUserZrtpAlgorithm(uint64_t userId, ZrtpList list, int32_t index) {
  std::lock_guard lock(m_Mutex);
  zrtp::Config* config = GetZrtpConfig(userId);
  if (config == nullptr) return -2;
  const uint32_t code = ZrtpCodeOf(list, index);
  if (code == 0 || !ZrtpAccepts(list, code)) return -2;
  ZrtpListOf(*config, list).Add(code);
  return 0;
}

int SipCallManager::ClearUserZrtpList(uint64_t userId, ZrtpList list) {
  std::lock_guard lock(m_Mutex);
  zrtp::Config* config = GetZrtpConfig(userId);
  if (config == nullptr) return -2;
  ZrtpListOf(*config, list).Clear();
  return 0;
}

int SipCallManager::SetUserZrtpCacheExpiry(uint64_t userId, int32_t expiry) {
  std::lock_guard lock(m_Mutex);
  zrtp::Config* config = GetZrtpConfig(userId);
  if (config == nullptr) return -2;
  config->cacheExpiry = static_cast<uint32_t>(expiry);
  return 0;
}

int SipCallManager::SetUserZrtpEnabled(uint64_t userId, bool enabled) {
  std::lock_guard lock(m_Mutex);
  if (userId == kNoId) {
    m_ZrtpEnabled = enabled;
    return 0;
  }
  std::shared_ptr<SipUser> user = GetSipUser(userId);
  if (!user) {
    SCM_LOG(kError, "SetUserZrtpEnabled: Invalid userId= " << userId);
    return -1;
  }
  user->m_ZrtpEnabled = enabled;
  return 0;
}

int SipCallManager::CallEnableZrtp(uint64_t callId, bool enable) {
  SCM_REQUIRE_INITIALIZED("CallEnableZrtp", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = GetSipCall(callId);
  if (!call) {
    SCM_LOG(kError, "CallEnableZrtp: Invalid callId= " << callId);
    return -1;
  }
  std::shared_ptr<SipUser> user = call->GetSipUser();
  if (!user) {
    const std::shared_ptr<User> other = call->GetUser();
    SCM_LOG(kError, "CallEnableZrtp: Stale userId= " << (other ? other->GetId() : kNoId)
                                                     << " associated with callId=" << callId);
    return -4;
  }
  if (!user->m_ZrtpEnabled) {
    SCM_LOG(kError, "CallEnableZrtp: ZRTP not enabled for userId= " << user->GetId());
    return -2;
  }
  return call->EnableZrtp(enable, user->m_ZrtpConfig, m_ZrtpCache);
}

int SipCallManager::CallConfirmZrtpSas(uint64_t callId, bool confirm) {
  SCM_REQUIRE_INITIALIZED("CallConfirmZrtpSas", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = GetSipCall(callId);
  if (!call) return -1;  // GetSipCall has logged it
  return call->ConfirmZrtpSas(confirm);
}

}  // namespace qtx
