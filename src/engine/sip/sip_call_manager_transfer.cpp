// Call transfer by REFER in the SIP call manager (sip_call_manager.h). Transferor side: the
// answer to our REFER and the "refer" subscription's sipfrag NOTIFYs decide the outcome (a
// subscription that ends without one fails the transfer).
// Transferee side: the host accepts a REFER received in a call (a new call to the Refer-To
// target, whose INVITE's answers the stack reports back to the transferor) or refuses it.
// Also the in-dialog NOTIFY "talk" (answer the call). Stack callbacks on the SIP thread;
// TransferAccept and TransferReject on a host thread; m_Mutex held throughout.
#include <exception>
#include <memory>
#include <random>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/sip/common_command.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_error_report.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/DialogId.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipFrag.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {

namespace {

constexpr int kNotAcceptableHere = 488;
constexpr int kAcceptedExpires = 18000;  // seconds the transferor may wait for our NOTIFYs

// Refuses the REFER behind the subscription, once.
void RefuseRefer(sip::ServerSubscriptionHandle& sub, int code) {
  if (!sub.isValid()) return;
  try {
    sub->reject(code);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "Transfer: REFER refusal failed: " << e.what());
  }
  sub = sip::ServerSubscriptionHandle();
}

// user@host[:port] of a URI, without scheme.
sip::Data AddressWithoutScheme(const sip::Uri& uri) { return uri.port() > 0 ? uri.getAor() : uri.getAorNoPort(); }

}  // namespace

// ---- transferor side ----

void SipCallManager::CallReferAccepted(sip::InviteSessionHandle h, sip::ClientSubscriptionHandle sub,
                                       const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onReferAccepted for " << h.getId() << " csh= " << sub.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) return;
  if (msg.exists(sip::h_SubscriptionState) && !msg.header(sip::h_SubscriptionState).value().empty()) {
    SCM_LOG(kDebug, "onReferAccepted: SubscriptionState: " << msg.header(sip::h_SubscriptionState).value());
  }
  if (call->GetState() != SipCall::State::Transfer) return;
  if (sub.isValid()) {
    call->KeepReferSubscription(sub);
    return;
  }
  // RFC 4488: the peer took the REFER but no subscription, so no outcome will ever come; the
  // transfer is the transferee's from here (RFC 5589 §6), and the call ends as transferred.
  SCM_LOG(kInfo, "onReferAccepted: no subscription, the transfer is the peer's");
  call->PostEvent(new CCallTransferSucceeded(call->GetCallId()));
  call->SetState(SipCall::State::Hold);
  call->Hangup(-1, 1);
}

void SipCallManager::CallReferRejected(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onReferRejected for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kWarning, "onReferRejected: call not found");
    return;
  }
  if (call->GetState() != SipCall::State::Transfer) return;
  // RFC 3261 §14.1: a 491 means the peer's own re-INVITE was under way (our ACK and REFER
  // can cross it); the request goes again once after a random wait, 2.1 to 4 s for the UAC
  // that owns the Call-ID (the side that sent the first INVITE), up to 2 s for the other.
  if (msg.isResponse() && msg.header(sip::h_StatusLine).statusCode() == 491 && call->TakeReferRetry()) {
    const bool ownsCallId = call->GetDirection() == 1;
    const uint64_t waitMs = ReferRetryWait(ownsCallId);
    SCM_LOG(kInfo, "onReferRejected: 491, sending the REFER again in " << waitMs << " ms");
    auto rejection = std::make_shared<sip::SipMessage>(msg);
    // The wait runs on the timer thread, the REFER is built on the SIP thread, which owns the
    // stack's per-thread state (one built on the timer thread left OpenSSL's random state of
    // that thread behind).
    utils::TimerQueue::GetInstance().Schedule(
        [token = LivenessToken(), weak = std::weak_ptr<SipCall>(call), rejection, this] {
          RunLocked(token, [&] {
            m_Dum.post(std::make_unique<TaskCommand>([weak, rejection, this] {
              std::shared_ptr<SipCall> again = weak.lock();
              if (!again || again->GetState() != SipCall::State::Transfer) return;
              if (again->ResendRefer() != 0) FailTransfer(again, *rejection);
            }));
          });
        },
        m_TimerOwnerId, waitMs);
    return;
  }
  FailTransfer(call, msg);
}

uint64_t SipCallManager::ReferRetryWait(bool ownsCallId) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<uint64_t> wait(ownsCallId ? 2100 : 0, ownsCallId ? 4000 : 2000);
  return wait(random);
}

void SipCallManager::FailTransfer(const std::shared_ptr<SipCall>& call, const sip::SipMessage& msg) {
  SCM_LOG(kDebug, "onReferRejected: unholding");
  call->SetState(SipCall::State::Hold);
  call->Unhold();
  const int code =
      ReportSipFailure(msg, kOwnerCall, static_cast<std::intptr_t>(call->GetCallId()), __FILE__, __LINE__, "onReferRejected");
  call->PostEvent(new CCallTransferFailure(call->GetCallId(), code));
}

void SipCallManager::TransferSubscriptionEnded(sip::ClientSubscriptionHandle h) {
  std::shared_ptr<SipCall> call;
  for (const auto& [id, candidate] : m_Calls) {
    if (candidate->IsReferSubscription(h)) call = candidate;
  }
  // A final NOTIFY has already decided the transfer, and the call is no longer transferring.
  if (!call || call->GetState() != SipCall::State::Transfer) return;
  // The transferee stopped reporting before it told the outcome: the call would otherwise
  // wait held for good, as "unhold" cannot take a REFER back.
  SCM_LOG(kError, "TransferSubscriptionEnded: no outcome came, the transfer fails, call " << call->GetCallId());
  call->SetState(SipCall::State::Hold);
  call->Unhold();
  const int code = ErrorMsg::Report(sip_errors::kTimedOut, kOwnerCall, static_cast<std::intptr_t>(call->GetCallId()),
                                    __FILE__, __LINE__, "TransferSubscriptionEnded", nullptr);
  call->PostEvent(new CCallTransferFailure(call->GetCallId(), code));
}

void SipCallManager::ProcessTransferNotify(sip::ClientSubscriptionHandle h, const sip::SipMessage& notify) {
  SCM_LOG(kDebug, "ProcessTransferNotify for " << h.getId() << " notify= " << notify.brief());
  // The NOTIFY came in the call's dialog: our tag is its To tag.
  std::shared_ptr<SipCall> call;
  if (notify.isRequest()) {
    const sip::InviteSessionHandle session = m_Dum.findInviteSession(sip::DialogId::fromMessage(notify, false));
    if (session.isValid()) call = CallOfSession(*session);
  }
  if (!call) {
    SCM_LOG(kError, "ProcessTransferNotify: call not found");
    return;
  }
  if (call->GetState() != SipCall::State::Transfer) {
    SCM_LOG(kError, "ProcessTransferNotify: call in invalid state " << SipCall::StateName(call->GetState()));
    return;
  }
  // The first NOTIFY may come before the REFER's 202 (RFC 3515 §2.4.4).
  call->KeepReferSubscription(h);
  const auto* frag = dynamic_cast<const sip::SipFrag*>(notify.getContents());
  if (frag == nullptr) {
    SCM_LOG(kError, "ProcessTransferNotify: no sipfrag in notify");
    return;
  }
  sip::SipMessage status;
  try {
    status = frag->message();
  } catch (const std::exception& e) {
    SCM_LOG(kError, "ProcessTransferNotify: failed to parse sip fragment, " << e.what());
    return;
  }
  if (!status.isResponse()) {
    SCM_LOG(kError, "ProcessTransferNotify: sipfrag is not a response");
    return;
  }
  const int code = status.header(sip::h_StatusLine).statusCode();
  const sip::Data& reason = status.header(sip::h_StatusLine).reason();
  if (code < 200) {
    SCM_LOG(kDebug, "ProcessTransferNotify: transfer is proceeding, " << code << " " << reason);
  } else if (code < 300) {
    SCM_LOG(kDebug, "ProcessTransferNotify: transfer succeeded, " << code << " " << reason);
    call->PostEvent(new CCallTransferSucceeded(call->GetCallId()));
    call->SetState(SipCall::State::Hold);
    call->Hangup(-1, 1);
  } else {
    SCM_LOG(kError, "ProcessTransferNotify: transfer failed, " << code << " " << reason);
    const int error = ReportSipFailure(status, kOwnerCall, static_cast<std::intptr_t>(call->GetCallId()), __FILE__,
                                       __LINE__, "ProcessTransferNotify");
    call->PostEvent(new CCallTransferFailure(call->GetCallId(), error));
    call->SetState(SipCall::State::Hold);
    call->Unhold();
  }
}

// ---- NOTIFY outside any subscription ----

void SipCallManager::CallSingleNotify(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kDebug, "onSingleNotify for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kError, "onSingleNotify: call not found");
    return;
  }
  if (!msg.exists(sip::h_Event) || msg.header(sip::h_Event).value().empty()) {
    SCM_LOG(kError, "NOTIFY without Event");
    return;
  }
  if (!msg.header(sip::h_Event).value().isEqualNoCase("talk")) return;
  // A "talk" request answers the call for the user: only the account's own server may ask.
  if (!call->IsFromAccountServer(msg)) {
    SCM_LOG(kWarning, "onSingleNotify: talk event from " << msg.getSource() << " refused: not the account's server");
    return;
  }
  SCM_LOG(kDebug, "Talk event request for call " << call->GetCallId());
  call->PostEvent(new CCallAutoAnswer(call->GetCallId(), 0));
}

// ---- transferee side ----

int SipCallManager::TransferAccept(uint64_t callId, uint64_t& newCallId) {
  SCM_REQUIRE_INITIALIZED("TransferAccept", -7);
  SCM_LOG(kInfo, "TransferAccept: callId= " << callId);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = GetSipCall(callId);
  if (!call) {
    SCM_LOG(kError, "TransferAccept: Invalid callId= " << callId);
    return -1;
  }
  sip::ServerSubscriptionHandle sub = call->m_PendingTransferRequest;
  call->m_PendingTransferRequest = sip::ServerSubscriptionHandle();
  if (!sub.isValid() || !call->m_StoredRefer) {
    SCM_LOG(kError, "TransferAccept: No pending Transfer request for callId= " << callId);
    return -1;
  }
  std::shared_ptr<SipUser> user = call->GetSipUser();
  if (!user) {
    SCM_LOG(kError, "TransferAccept: Stale user! ABORT!");
    RefuseRefer(sub, kNotAcceptableHere);
    return -1;
  }
  const int started = call->SetIncomingTransfer();
  if (started != 0) {
    SCM_LOG(kError, "TransferAccept: IncomingTransfer FAILED!");
    RefuseRefer(sub, kNotAcceptableHere);
    return started;
  }
  std::shared_ptr<SipCall> target;
  try {
    target = std::make_shared<SipCall>(user, 1);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "TransferAccept: Not enough memory! " << e.what());
    RefuseRefer(sub, kNotAcceptableHere);
    return -3;
  }
  newCallId = target->GetCallId();
  if (user->m_ZrtpEnabled) target->SetupZrtp(user->m_ZrtpConfig, GetGlobalZrtpCache());
  const sip::NameAddr& referTo = call->m_StoredRefer->header(sip::h_ReferTo);
  const sip::Data& display = referTo.displayName().empty() ? referTo.uri().user() : referTo.displayName();
  target->SetRemoteName(display);
  target->SetRemoteUser(referTo.uri().user());
  target->SetRemoteHost(AddressWithoutScheme(referTo.uri()));
  target->SetTargetAddress(sip::NameAddr(referTo.uri()));
  target->m_StoredRefer = call->m_StoredRefer;
  target->m_PendingTransferRequest = sub;
  std::unique_ptr<IEvent> none;
  const int stun = target->ResolveCallRTPAddrPorts(TransferCall, none);
  if (stun == -2) {
    SCM_LOG(kError, "TransferAccept: Starting STUN port resolution for an audio port failed");
    RefuseRefer(sub, kNotAcceptableHere);
    target->m_PendingTransferRequest = sip::ServerSubscriptionHandle();
    return -2;
  }
  AddCall(target);
  if (stun == 1) {
    SCM_LOG(kDebug, "TransferAccept: Waiting for STUN port resolution");
    return 0;
  }
  return FinalizeCallTransfer(target);
}

int SipCallManager::FinalizeCallTransfer(const std::shared_ptr<SipCall>& call) {
  SCM_LOG(kInfo, "FinalizeCallTransfer: callId= " << call->GetCallId());
  std::shared_ptr<SipUser> user = call->GetSipUser();
  sip::ServerSubscriptionHandle sub = call->m_PendingTransferRequest;
  call->m_PendingTransferRequest = sip::ServerSubscriptionHandle();
  // Giving up refuses the REFER (the transferor would otherwise wait for NOTIFYs that never
  // come) and reports the target call's failure: the host knows its id from TransferAccept.
  auto giveUp = [&](const char* line, int error, int result) {
    SCM_LOG(kError, line);
    RefuseRefer(sub, kNotAcceptableHere);
    call->SetEventCallCreatedStatus(EventCallCreated::Sent);
    const int code = error == 0 ? 0
                                : ErrorMsg::Report(error, kOwnerCall, static_cast<std::intptr_t>(call->GetCallId()),
                                                   __FILE__, __LINE__, "FinalizeCallTransfer", nullptr);
    call->PostEvent(new CCallFailure(call->GetCallId(), code));
    call->Hangup(-1, 1);
    DeleteCallById(call->GetCallId());
    return result;
  };
  if (!user) return giveUp("FinalizeCallTransfer: Stale user! ABORT!", 0, -1);
  if (!sub.isValid() || !call->m_StoredRefer) {
    return giveUp("FinalizeCallTransfer: Lost pending Transfer request! ABORT", 0, -1);
  }
  if (call->StartOutgoing(call->GetRemoteName().c_str()) != 0) {
    return giveUp("FinalizeCallTransfer: OutgoingCreate FAILED!", sip_errors::kMediaStreams, -2);
  }
  call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
  std::unique_ptr<sip::SipMessage> invite;
  try {
    sub->setExpires(kAcceptedExpires);
    sub->accept(202);
    user->UpdateContact();
    auto set = std::make_unique<AppDialogSet>(m_Dum, user->GetProfile());
    set->SetCallId(static_cast<int64_t>(call->GetCallId()));
    call->SetAppDialogSetHandle(set->getHandle());
    invite = m_Dum.makeInviteSessionFromRefer(*call->m_StoredRefer, sub, user->GetProfile(), call->LocalSdpForSending(),
                                              std::move(set));
  } catch (const std::exception& e) {
    SCM_LOG(kError, "FinalizeCallTransfer: INVITE not built: " << e.what());
    if (sub.isValid() && sub->state() != sip::ServerSubscription::Terminated) {
      try {
        sub->sendReferStatus(503);
      } catch (const std::exception&) {
      }
    }
    sub = sip::ServerSubscriptionHandle();
    return giveUp("FinalizeCallTransfer: OutgoingCreate FAILED!", sip_errors::kMediaStreams, -2);
  }
  call->SetSipCallId(invite->header(sip::h_CallId).value());
  if (invite->header(sip::h_From).uri().user().empty()) {
    const sip::Data tag = invite->header(sip::h_From).param(sip::p_tag);
    invite->header(sip::h_From) = user->GetAor();
    invite->header(sip::h_From).setParam(sip::p_tag, tag);
  }
  const char* transport = SipUser::TransportName(user->GetTransport());
  invite->header(sip::h_RequestLine).uri().setParam(sip::p_transport, transport);
  if (invite->exists(sip::h_Contacts) && !invite->header(sip::h_Contacts).empty()) {
    invite->header(sip::h_Contacts).front().uri().setParam(sip::p_transport, transport);
  }
  call->SetInviteMessage(std::make_shared<sip::SipMessage>(*invite));
  SetNAT64MappedForceTarget(*invite);
  m_Dum.send(std::move(invite));
  // No CCallCreate: the host learnt the call's id from TransferAccept.
  call->SetEventCallCreatedStatus(EventCallCreated::Sent);
  return 0;
}

int SipCallManager::TransferReject(uint64_t callId, unsigned code) {
  SCM_REQUIRE_INITIALIZED("TransferReject", -7);
  std::lock_guard lock(m_Mutex);
  std::shared_ptr<SipCall> call = GetSipCall(callId);
  if (!call) {
    SCM_LOG(kError, "TransferReject: Invalid callId= " << callId);
    return -1;
  }
  if (!call->m_PendingTransferRequest.isValid()) {
    SCM_LOG(kError, "TransferReject: Transfer call gone away for callId= " << callId);
    call->m_PendingTransferRequest = sip::ServerSubscriptionHandle();
    return -2;
  }
  // The host's code when it is a failure status, else Not Acceptable Here.
  RefuseRefer(call->m_PendingTransferRequest, code >= 400 && code <= 699 ? static_cast<int>(code) : kNotAcceptableHere);
  return 0;
}

}  // namespace qtx
