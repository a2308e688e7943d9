// The SIP call manager's part of a network change (sip_call_manager.h): what the call
// manager's network-change handling asks of it. Runs on the timer queue's worker under
// m_Mutex; the accounts' replacements it spreads run on the SIP thread.
#include "engine/sip/sip_call_manager.h"

#include <memory>

#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

constexpr int64_t kReturnSpreadMs = 1000;  // the accounts' replacements after a change spread over it

}  // namespace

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

// Executed by DUM on the SIP thread with m_Mutex held; acts only for an account still marked.
class SipCallManager::ReplacementAfterChange : public sip::DumCommand {
 public:
  ReplacementAfterChange(SipCallManager& manager, uint64_t userId) : m_Manager(manager), m_UserId(userId) {}
  void executeCommand() override {
    std::shared_ptr<SipUser> user = m_Manager.m_Users.Find(m_UserId);
    if (user && user->m_ReplaceAfterChange) m_Manager.ReplaceAfterNetworkChange(user);
  }

 private:
  SipCallManager& m_Manager;
  uint64_t m_UserId;
};

void SipCallManager::ReplaceAfterNetworkChange(const std::shared_ptr<SipUser>& user) {
  // A closed connection makes the stack report it (post), which replaces the registration
  // of a marked account; an account without one is replaced here at once.
  if (!user->m_RegistrationFlow.empty() && TerminateUserConnection(user) == 0) {
    SCM_LOG(kDebug, "HandleNetworkChange: Terminated connection for userId= " << user->GetId() << ", flow= "
                                                                              << user->m_RegistrationFlow);
    return;
  }
  ReplaceUserRegistrationInLock(user, true);
}

void SipCallManager::HandleNetworkChange() {
  SCM_LOG(kInfo, "HandleNetworkChange");
  std::lock_guard lock(m_Mutex);
  // Accounts that come back together would each send their registration and subscriptions at
  // once (20 accounts about 140 requests within 0.64 s): the first goes now, each other one
  // after a wait drawn within the first second, as their back-offs are drawn within a step.
  bool first = true;
  for (auto& [id, user] : m_Users) {
    user->m_ReplaceAfterChange = true;
    const int64_t wait = first ? 0 : SpreadWithinMs(kReturnSpreadMs);
    first = false;
    if (wait == 0) {
      ReplaceAfterNetworkChange(user);
      continue;
    }
    std::weak_ptr<Liveness> liveness = m_Liveness;
    const uint64_t userId = id;
    utils::TimerQueue::GetInstance().Schedule(
        [liveness, userId] {
          std::shared_ptr<Liveness> alive = liveness.lock();
          if (!alive) return;
          std::lock_guard aliveLock(alive->mutex);
          if (SipCallManager* manager = alive->manager)
            manager->m_Dum.post(std::make_unique<ReplacementAfterChange>(*manager, userId));
        },
        m_TimerOwnerId, static_cast<uint64_t>(wait));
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
