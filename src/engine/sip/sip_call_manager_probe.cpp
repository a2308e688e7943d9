// The account probe operation of the SIP call manager (sip_call_manager.h): creates a probe
// on the manager's DUM and master profile and starts it. Host thread, m_Mutex taken.
#include <memory>

#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_probe.h"

namespace qtx {

int SipCallManager::ProbeSipTransport(const std::string& domain, const std::string& proxy, const std::string& user,
                                      const std::string& authUser, const std::string& password, int64_t& probeId) {
  std::lock_guard lock(m_Mutex);
  SCM_REQUIRE_INITIALIZED("ProbeSipTransport", -7);
  auto probe = std::make_unique<SipProbe>(m_Dum, m_MasterProfile, domain, proxy, user, authUser, password);
  const auto id = static_cast<int64_t>(probe->GetId());
  // A started probe owns itself from here on (it deletes itself when its run is over).
  if (probe->Start() != 0) return -2;
  probe.release();
  probeId = id;
  return 0;
}

}  // namespace qtx
