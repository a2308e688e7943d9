// Operations on existing SIP calls (sip_call_manager.h): ringing with its automatic
// rejection, answering, hold and unhold with their completion events, hang-up, attended
// transfer and DTMF. Host threads and the SIP thread; m_Mutex taken for the whole operation.
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/DialogUsageManager.h"
#include "utils/base/timer_queue.h"

namespace qtx {
// Run on the SIP thread: the hang-up sends a final response through the stack.
class SipCallManager::AutoReject : public sip::DumCommand {
 public:
  AutoReject(SipCallManager& manager, uint64_t callId) : m_Manager(manager), m_CallId(callId) {}
  void executeCommand() override {
    std::lock_guard lock(m_Manager.m_Mutex);
    auto it = m_Manager.m_Calls.find(m_CallId);
    if (it == m_Manager.m_Calls.end()) {
      SCM_LOG(kDebug, "Automatically reject incoming call: Call " << m_CallId << " not found.");
      return;
    }
    if (it->second->GetState() != SipCall::State::IncomingRinging) return;
    SCM_LOG(kInfo, "Automatically reject incoming call: Call " << m_CallId);
    it->second->Hangup(-1, 1);
  }

 private:
  SipCallManager& m_Manager;
  uint64_t m_CallId;
};

void SipCallManager::ScheduleAutoReject(uint64_t callId, int64_t delayMs) {
  std::weak_ptr<Liveness> liveness = m_Liveness;
  utils::TimerQueue::GetInstance().Schedule(
      [liveness, callId] {
        std::shared_ptr<Liveness> alive = liveness.lock();
        if (!alive) return;
        std::lock_guard lock(alive->mutex);
        SipCallManager* manager = alive->manager;
        if (manager == nullptr) return;
        manager->m_Dum.post(std::make_unique<AutoReject>(*manager, callId));
      },
      m_TimerOwnerId, static_cast<uint64_t>(delayMs));
}

int SipCallManager::CallRinging(uint64_t callId) {
  SCM_LOG(kInfo, "CallRinging " << callId);
  SCM_REQUIRE_INITIALIZED("CallRinging", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = GetSipCall(callId);
  if (!call) {
    SCM_LOG(kError, "CallRinging: Invalid callId= " << callId);
    return -1;
  }
  const int result = call->Ring();
  if (result == 0 && call->GetDirection() == 0) {
    std::shared_ptr<User> user = call->GetUser();
    const int64_t timeout = user ? user->GetIncomingCallAutoRejectTimeout() : 0;
    if (timeout > 0) ScheduleAutoReject(callId, timeout);
  }
  return result;
}

#define SCM_CALL_FRAME(name, id)                                                   \
  do {                                                                             \
    if (m_Initialized.load() == 0) {                                               \
      SCM_LOG(kError, name ": Not initialized! callId= " << (id));                 \
      return -7;                                                                   \
    }                                                                              \
  } while (0)

#define SCM_FIND_CALL(name, id, call)                                              \
  std::shared_ptr<SipCall> call = GetSipCall(id);                                  \
  if (!call) {                                                                     \
    SCM_LOG(kError, name ": Invalid callId= " << (id));                            \
    return -1;                                                                     \
  }

int SipCallManager::CallAccept(uint64_t callId) {
  SCM_CALL_FRAME("CallAccept", callId);
  std::lock_guard lock(m_Mutex);
  SCM_FIND_CALL("CallAccept", callId, call);
  SCM_LOG(kInfo, "CallAccept: " << callId);
  const int result = call->Accept();
  if (result != 0) {
    const int code = ErrorMsg::Report(sip_errors::kInvalidState, kOwnerCall, static_cast<std::intptr_t>(callId), __FILE__,
                                      __LINE__, "CallAccept", nullptr);
    call->PostEvent(new CCallFailure(callId, code));
    call->Hangup(488, 1);
  }
  return result;
}

int SipCallManager::CallHold(uint64_t callId) {
  SCM_CALL_FRAME("CallHold", callId);
  std::lock_guard lock(m_Mutex);
  SCM_FIND_CALL("CallHold", callId, call);
  SCM_LOG(kInfo, "CallHold: " << callId);
  if (WaitsForReinvite(*call, "CallHold", [this, callId] { CallHold(callId); })) return 0;
  call->SetPendingReinviteEvent(new CCallHoldCompleted(callId, 0));
  const int r = call->Hold();
  if (r == 0) return 0;
  if (r == 1) {
    // Noted for a call not yet connected (or held by its peer): the hold goes out once it can,
    // and its answer completes it. Completed now, it would read as done with nothing sent.
    SCM_LOG(kDebug, "CallHold: SIP-level hold deferred until the call can take it");
    return 0;
  }
  SCM_LOG(kDebug, "CallHold: SIP-level hold failed; posting immediate event");
  call->PostReinviteEvent(-2);
  return -2;
}

int SipCallManager::CallUnhold(uint64_t callId) {
  SCM_CALL_FRAME("CallUnhold", callId);
  std::lock_guard lock(m_Mutex);
  SCM_FIND_CALL("CallUnhold", callId, call);
  SCM_LOG(kInfo, "CallUnhold: " << callId);
  // Refused at once, whatever re-INVITE is out: nothing is sent and nothing completes later.
  if (call->GetState() == SipCall::State::Transfer) return call->Unhold();
  // The hold a transfer waits for may still be out: taken back now, its answer must not send
  // the REFER before this unhold runs.
  if (call->GetState() == SipCall::State::Hold) call->ClearPendingTransfer();
  if (WaitsForReinvite(*call, "CallUnhold", [this, callId] { CallUnhold(callId); })) return 0;
  call->SetPendingReinviteEvent(new CCallUnholdCompleted(callId, 0));
  const int r = call->Unhold();
  if (r == 0) return 0;
  SCM_LOG(kDebug, "CallUnhold: SIP-level unhold deferrred/failed; posting immediate event");
  call->PostReinviteEvent(r);
  return r;
}

int SipCallManager::CallHangup(uint64_t callId, int32_t status, bool releaseStunPorts) {
  SCM_CALL_FRAME("CallHangup", callId);
  SCM_LOG(kInfo, "CallHangup: callId= " << callId);
  std::lock_guard lock(m_Mutex);
  SCM_FIND_CALL("CallHangup", callId, call);
  if (status == -1) status = 486;
  const int code = ErrorMsg::Report(sip_errors::kLocalHangup, kOwnerCall, static_cast<std::intptr_t>(callId), __FILE__,
                                    __LINE__, "CallHangup", nullptr);
  // An outgoing call that still waits for its ports' public address has sent nothing, and
  // nothing from the network will end it: it ends here, its port entries with it.
  const bool beforeInvite = call->GetDirection() == 1 && call->GetDialogSet() == nullptr &&
                            call->GetInviteSession() == nullptr &&
                            call->GetEventCallCreatedStatus() == EventCallCreated::WaitsStun;
  // The host has the call's id since CallCreate returned, but no event of it yet: its
  // creation comes before its hangup.
  if (beforeInvite) call->PostEvent(new CCallCreate(call->GetUserId(), callId, call->GetRemoteName().c_str()));
  call->PostEvent(new CCallHangup(callId, code));
  const int result = call->Hangup(status, releaseStunPorts || beforeInvite ? 1 : 0);
  if (beforeInvite) {
    SCM_LOG(kInfo, "CallHangup: call " << callId << " ends before its INVITE");
    DeleteCallById(callId);
  }
  return result;
}

int SipCallManager::AttendedCallTransfer(uint64_t callId, uint64_t targetCallId) {
  if (m_Initialized.load() == 0) {
    SCM_LOG(kError, "AttendedCallTransfer: Not initialized! " << callId << " -> " << targetCallId);
    return -7;
  }
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> from = GetSipCall(callId);
  if (!from) {
    SCM_LOG(kError, "AttendedCallTransfer: FROM callId= " << callId << " does not exist! ");
    return -1;
  }
  std::shared_ptr<SipCall> to = GetSipCall(targetCallId);
  if (!to) {
    SCM_LOG(kError, "AttendedCallTransfer: TO callId= " << targetCallId << " does not exist! ");
    return -1;
  }
  SCM_LOG(kInfo, "AttendedCallTransfer: " << callId << " -> " << targetCallId);
  return from->AttendedTransfer(to);
}

int SipCallManager::CallSendDtmf(uint64_t callId, int32_t key) {
  if (m_Initialized.load() == 0) {
    SCM_LOG(kError, "CallSendDtmf: Not initialized! callId= " << callId << ", DTMF= " << key);
    return -7;
  }
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = GetSipCall(callId);
  if (!call) {
    SCM_LOG(kError, "CallSendDtmf: Invalid callId= " << callId << ", DTMF= " << key);
    return -1;
  }
  return SendCallDtmf(*call, key);
}

// Picks up a call that rings at a watched peer: a new call to the peer's caller replaces the
// peer's early dialog. m_Mutex from the lookup on: the dialog records change on the SIP thread.
int SipCallManager::TakeCall(uint64_t userId, uint64_t dialogId, uint64_t& callId) {
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipDialogHandler::Dialog> dialog;
  if (m_DialogHandler.FindDialog(dialogId, dialog) != 0) return -4;
  const sip::DialogContents::Dialog& info = dialog->GetInfo();
  const sip::DialogContents::Participant* remote = info.getRemoteParticipant();
  if (info.getDirection() != sip::DialogContents::kRecipient || info.getState().get() != sip::DialogContents::kEarly ||
      remote == nullptr || remote->getIdentity() == nullptr)
    return -2;
  return CallCreate(userId, *remote->getIdentity(), callId, false, dialog);
}

#undef SCM_CALL_FRAME
#undef SCM_FIND_CALL

}  // namespace qtx
