// The SIP call manager's part of a network change (sip_call_manager.h): what the call
// manager's network-change handling asks of it. Runs on the timer queue's worker under
// m_Mutex.
#include "engine/sip/sip_call_manager.h"

#include "engine/sip/sip_call.h"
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
  // A closed connection makes the stack report it (post), which replaces the registration
  // of a marked account; an account without one is replaced here at once.
  for (auto& [id, user] : m_Users) {
    user->m_ReplaceAfterChange = true;
    if (!user->m_RegistrationFlow.empty() && TerminateUserConnection(user) == 0) {
      SCM_LOG(kDebug, "HandleNetworkChange: Terminated connection for userId= " << id << ", flow= "
                                                                                << user->m_RegistrationFlow);
      continue;
    }
    ReplaceUserRegistrationInLock(user, true);
  }
  // A call's own connection (to a peer reached directly, not through the registrar) goes too:
  // one from the address that went carries nothing more, and the call's re-INVITE would wait
  // on it until it timed out. The call moves over a new one once its account has registered
  // again (RefreshCallsAfterRegistration), as a call through the registrar does.
  for (auto& [callId, call] : m_Calls) {
    if (call->m_Flow.flowKey() == 0 || call->GetState() == SipCall::State::Hangup) continue;
    SCM_LOG(kDebug, "HandleNetworkChange: closing the connection of call " << callId << ": " << call->m_Flow);
    // Its account's new registration moves it; without one its session refresh asks the peer
    // when the closed connection is reported (CallFlowTerminated).
    std::shared_ptr<SipUser> user = call->GetSipUser();
    if (user && (user->m_ReplaceAfterChange || user->IsReplacingRegistration())) call->m_RefreshAfterRegistration = true;
    m_Stack.terminateFlow(call->m_Flow);
  }
}

void SipCallManager::HandleNetworkChangeFailure() {
  SCM_LOG(kInfo, "HandleNetworkChangeFailure");
  std::lock_guard lock(m_Mutex);
  for (auto& [id, user] : m_Users) user->HandleNetworkChangeFailure();
}

void SipCallManager::ResolveDestinations(bool initial) {
  SCM_LOG(kInfo, "ResolveDestinations: initial= " << (initial ? 1 : 0));
  std::lock_guard lock(m_Mutex);
  for (auto& [id, user] : m_Users) user->ResolveServer(initial);
  for (auto& [id, server] : m_StunServers) server->ResolveDestination();
}

}  // namespace qtx
