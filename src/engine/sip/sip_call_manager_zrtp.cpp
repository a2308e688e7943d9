// The SIP call manager's ZRTP settings (sip_call_manager.h): the ZID cache shared by every
// call's ZRTP sessions. Host threads, under m_Mutex.
#include "engine/sip/sip_call_manager.h"

#include "engine/sip/sip_log.h"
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

}  // namespace qtx
