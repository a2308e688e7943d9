// The SIP call manager's part of a network change (sip_call_manager.h): what the call
// manager's network-change handling asks of it. Runs on the timer queue's worker under
// m_Mutex. SIP accounts are walked here once the manager keeps them; until then only the
// STUN servers take part.
#include "engine/sip/sip_call_manager.h"

#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

bool SipCallManager::HaveConnectivity() {
  std::lock_guard lock(m_Mutex);
  // True as soon as one SIP account has a resolved server (its server or an outbound proxy).
  bool answer = false;
  for (auto& [id, user] : m_Users) {
    if (user->HasResolvedServer()) {
      answer = true;
      break;
    }
  }
  SCM_LOG(kInfo, "HaveConnectivity= " << (answer ? 1 : 0));
  return answer;
}

void SipCallManager::HandleNetworkChange() {
  SCM_LOG(kInfo, "HandleNetworkChange");
  std::lock_guard lock(m_Mutex);
  // Each SIP account is marked, its connection flow closed or its registration replaced at
  // once; there are no accounts yet.
}

void SipCallManager::HandleNetworkChangeFailure() {
  SCM_LOG(kInfo, "HandleNetworkChangeFailure");
  std::lock_guard lock(m_Mutex);
  // Each SIP account's HandleNetworkChangeFailure runs here; there are no accounts yet.
}

void SipCallManager::ResolveDestinations(bool initial) {
  SCM_LOG(kInfo, "ResolveDestinations: initial= " << (initial ? 1 : 0));
  std::lock_guard lock(m_Mutex);
  // Each SIP account's ResolveServer (initial) runs first; there are no accounts yet.
  for (auto& [id, server] : m_StunServers) server->ResolveDestination();
}

}  // namespace qtx
