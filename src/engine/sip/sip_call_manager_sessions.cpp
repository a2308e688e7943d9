// The life of our calls' INVITE sessions (sip_call_manager.h): new incoming calls and the
// dialogs of our own INVITEs, failures, ringing, early media, connection, redirection and
// the end of a session. SIP thread, m_Mutex held by the pass.
#include <exception>
#include <utility>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/sip/app_dialog_set.h"
#include "engine/sip/invite_dialog_set.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_media.h"
#include "engine/sip/sip_error_report.h"
#include "engine/sip/sip_headers_event.h"
#include "engine/sip/sip_local_errors.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

void RejectNew(sip::ServerInviteSessionHandle& h, int status) {
  try {
    h->reject(status);
  } catch (const std::exception& e) {
    SCM_LOG(kError, "onNewSession(UAS): reject failed: " << e.what());
  }
}

// The URI's address without scheme: user@host, with ":port" when it has one.
sip::Data AddressOf(const sip::Uri& uri) { return uri.port() > 0 ? uri.getAor() : uri.getAorNoPort(); }

int Report(int error, uint64_t callId, const char* function, const char* text = nullptr) {
  return ErrorMsg::Report(error, kOwnerCall, static_cast<std::intptr_t>(callId), __FILE__, __LINE__, function, text);
}

}  // namespace

void SipCallManager::NewServerSession(sip::ServerInviteSessionHandle h, const sip::SipMessage& msg) {
  sip::AppDialogSetHandle setHandle = m_Dum.findAppDialogSet(h->getDialogId().getDialogSetId());
  auto* set = setHandle.isValid() ? dynamic_cast<AppDialogSet*>(setHandle.get()) : nullptr;
  if (set == nullptr) {
    SCM_LOG(kError, "onNewSession(UAS): Not our dialog set, rejecting!");
    RejectNew(h, 500);
    return;
  }
  std::shared_ptr<SipUser> user;
  bool known = false;
  if (set->GetUserId() != AppDialogSet::kNone) user = m_Users.Find(static_cast<uint64_t>(set->GetUserId()));
  if (user) {
    SCM_LOG(kDebug, "onNewSession(UAS): Call for known user");
    known = true;
  } else {
    if (!m_AcceptUnknownUserCalls) {
      SCM_LOG(kError, "onNewSession(UAS): Calls for unknown users are disabled, rejecting");
      RejectNew(h, 404);
      return;
    }
    SCM_LOG(kDebug, "onNewSession(UAS): Call for unknown user");
    const sip::Uri& to = msg.header(sip::h_To).uri();
    const int64_t id = CreateSipUser(to.user(), "", "", to.host(), "UNREAL", "UNREAL", true);
    user = id > 0 ? m_Users.Find(static_cast<uint64_t>(id)) : nullptr;
    if (!user) {
      SCM_LOG(kError, "onNewSession(UAS): Failed to create unknown user, rejecting");
      RejectNew(h, 404);
      return;
    }
    if (std::shared_ptr<StunServer> stun = m_StunServers.Default()) user->AssignStunServer(stun);
    user->m_ZrtpEnabled = m_ZrtpEnabled;
    user->m_ZrtpConfig = m_ZrtpConfig;
  }

  std::shared_ptr<SipCall> replaced = ReplacedCallOf(msg);
  auto call = std::make_shared<SipCall>(user, 0, m_Dum, h.getId());
  call->m_Flow = msg.getSource();
  set->SetCallId(static_cast<int64_t>(call->GetCallId()));
  call->SetAppDialogSetHandle(setHandle);
  call->SetServerInviteSessionHandle(h);
  const sip::NameAddr& from = msg.header(sip::h_From);
  sip::Data name = from.displayName();
  if (name.empty()) name = from.uri().user();
  if (name.empty()) name = AddressOf(from.uri());
  call->SetRemoteName(name);
  if (!from.uri().user().empty()) call->SetRemoteUser(from.uri().user());
  sip::Data host = AddressOf(from.uri());
  if (host.empty() && msg.exists(sip::h_Vias) && !msg.header(sip::h_Vias).empty() &&
      msg.header(sip::h_Vias).front().isWellFormed()) {
    host = msg.header(sip::h_Vias).front().sentHost();
  }
  if (host.empty()) host = "localhost";
  call->SetRemoteHost(host);
  call->SetCalledUser(msg.header(sip::h_To).uri().user());
  call->SetSipCallId(msg.header(sip::h_CallId).value());
  // The session's own INVITE (msg is it), shared rather than copied once more.
  call->SetInviteMessage(h->sharedInvite());

  RegisterKpmlDialog(*call, h->getDialogId());
  if (replaced) {
    // The application knows the call this one replaces: no call-created event; the offer
    // (or the answer to ours) completes the replacement.
    LinkReplacingCall(*call, replaced);
    call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
    AddCall(call);
    if (call->IsHeaderDump()) call->PostEvent(new SipHeadersEvent(call->GetCallId(), msg, true));
    return;
  }
  // The peer's identity goes into the call-created event, not into an event of its own.
  IEvent* discarded = nullptr;
  call->UpdatePeerInfo(msg, &discarded, true);
  delete discarded;
  // Prepared now: a call that waits for its RTP port's mapping is announced with it later.
  std::unique_ptr<IEvent> created(new CCallCreated(user->GetId(), call->GetCallId(), call->GetRemoteName().c_str(),
                                                   call->GetRemoteUser().c_str(), call->GetRemoteHost().c_str(),
                                                   call->GetCalledUser().c_str(), known, CallInfoAnswerAfter(msg)));
  const int stun = call->ResolveCallRTPAddrPorts(IncomingCall, created);
  if (stun == -2) {
    SCM_LOG(kDebug,
            "onNewSession(UAS): Starting STUN port resolve failed, continuing with the call, silently ignoring the STUN!");
  }
  call->SDPGen(m_SdpIdentity.SessionName(), m_SdpIdentity.OriginUsername());
  AddCall(call);
  if (stun == 1) {
    call->SetEventCallCreatedStatus(EventCallCreated::WaitsStun);
    return;
  }
  if (call->StartIncoming() != 0) {
    SCM_LOG(kError, "onNewSession(UAS): Failed to set up the call. (SipCall::IncomingCreate())");
    if (created) call->PostEvent(created.release());
    call->PostEvent(new CCallFailure(call->GetCallId(), Report(sip_errors::kMediaStreams, call->GetCallId(), "onNewSession")));
    call->Hangup(488, 1);
    return;
  }
  if (call->UsesPreconditions()) {
    // The offer handling announces the call once its preconditions are met.
    call->SetEventCallCreatedStatus(EventCallCreated::WaitsPrecon);
  } else if (created) {
    call->PostEvent(created.release());
  }
  if (call->IsHeaderDump()) call->PostEvent(new SipHeadersEvent(call->GetCallId(), msg, true));
  if (msg.getContents() == nullptr) {
    // No offer: ours goes in the 200 and the answer comes in the ACK.
    call->SetState(SipCall::State::IncomingNoOffer);
    call->SetOfferRequired(true);
  }
}

void SipCallManager::NewClientSession(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kDebug, "onNewSession for " << h.getId() << " oat= msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kWarning, "call not found, ignoring");
    return;
  }
  // Another fork's dialog after the call connected neither takes the call over nor reaches
  // its KPML subscribers: that session is ended when it connects.
  const SipCall::State state = call->GetState();
  if (state != SipCall::State::Idle && state != SipCall::State::OutgoingStart &&
      state != SipCall::State::OutgoingRinging && state != SipCall::State::EarlyMedia) {
    return;
  }
  call->SetClientInviteSessionHandle(h);
  call->m_Flow = msg.getSource();
  call->UpdatePeerInfo(msg, nullptr, false);
  RegisterKpmlDialog(*call, h->getDialogId());
}

void SipCallManager::CallFailure(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onFailure: h= " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) return;
  const int status = msg.isResponse() ? msg.header(sip::h_StatusLine).statusCode() : 0;
  if (status == 408 || status == 503 || status == 923) {
    if (std::shared_ptr<SipUser> user = call->GetSipUser()) TerminateUserConnection(user);
  }
  const int code = ReportSipFailure(msg, kOwnerCall, static_cast<std::intptr_t>(call->GetCallId()), __FILE__,
                                    __LINE__, "onFailure");
  call->PostEvent(new CCallRejected(call->GetCallId(), code));
  call->Hangup(-1, 1);
}

void SipCallManager::CallProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onProvisional for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kWarning, "call not found, ignoring");
    return;
  }
  RegisterKpmlDialog(*call, h->getDialogId());
  if (call->m_InviteSentBy.empty() && msg.exists(sip::h_Vias) && !msg.header(sip::h_Vias).empty())
    call->m_InviteSentBy = msg.header(sip::h_Vias).front().sentHost();
  if (msg.header(sip::h_StatusLine).statusCode() == 180 && call->Ring() == 0) {
    if (call->IsHeaderDump()) call->PostEvent(new SipHeadersEvent(call->GetCallId(), msg, true));
    SCM_LOG(kDebug, "sending ringing notification for call " << call->GetCallId());
    call->PostEvent(new CCallRinging(call->GetCallId()));
  }
  call->UpdatePeerInfo(msg, nullptr, false);
}

void SipCallManager::CallConnectedUac(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onConnected(UAC) for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kWarning, "Not our call, ending");
    h->end();
    return;
  }
  const SipCall::State state = call->GetState();
  const bool early = state == SipCall::State::Idle || state == SipCall::State::OutgoingStart ||
                     state == SipCall::State::OutgoingRinging || state == SipCall::State::EarlyMedia;
  // The 2xx's answer is applied before the call connects, so that its acceptance names the
  // codec (the stack reports the answer after the connection).
  if (early && call->GetState() != SipCall::State::EarlyMedia) {
    if (const auto* sdp = dynamic_cast<const sip::SdpContents*>(msg.getContents())) {
      CallAnswer(h->getSessionHandle(), msg, *sdp);
      if (call->GetState() == SipCall::State::Hangup) return;
      call->MarkConnectAnswer(msg);
    }
  }
  if (!early || call->Accept() != 0) {
    SCM_LOG(kDebug, "Call already accepted (second fork 2xx?)");
    h->end();
    return;
  }
  call->SetClientInviteSessionHandle(h);
  RegisterKpmlDialog(*call, h->getDialogId());
  // A move while the call rang: once the ACK is out, the peer learns the address the phone has
  // now in a re-INVITE (its Contact and its media), where the call kept the INVITE's for good.
  // A hold asked meanwhile goes in a re-INVITE of its own, which names it as well.
  const bool moved = std::exchange(call->m_RefreshWhenAnswered, false);
  if (call->IsHoldPending()) {
    CallHold(call->GetCallId());
  } else if (moved && h->isConnected()) {
    SCM_LOG(kInfo, "onConnected(UAC) for " << h.getId() << ": the phone moved while the call rang; refreshing");
    call->Refresh(1);
  }
}

void SipCallManager::CallConnected(sip::InviteSessionHandle h, bool confirmed) {
  SCM_LOG(kInfo, (confirmed ? "onConnectedConfirmed for " : "onConnected for ") << h.getId());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call || !h->isConnected()) return;
  if (!confirmed) call->Accept();
  // Video answered to the peer's offer starts once the peer has our answer (its ACK);
  // without clearing the mark the stream would never be made with its encoder.
  if (confirmed) call->SetVideoOfferPending(false);
  call->PostCallAccepted();
  RegisterKpmlDialog(*call, h->getDialogId());
  if (confirmed) call->UpdateStream();
}

void SipCallManager::CallAckReceived(sip::InviteSessionHandle h) {
  SCM_LOG(kInfo, "onAckReceived for " << h.getId());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call || !h->isConnected()) return;
  call->SetVideoOfferPending(false);  // the ACK of a re-INVITE's answer: as onConnectedConfirmed
  if (call->IsHoldPending()) {
    call->Hold();
  } else {
    call->UpdateStream();
  }
}

bool SipCallManager::WaitsForReinvite(SipCall& call, const char* name, std::function<void()> request) {
  const sip::InviteSession* session = call.GetInviteSession();
  if (session == nullptr) return false;
  const sip::InviteSession::State state = session->state();
  if (state != sip::InviteSession::SentReinvite && state != sip::InviteSession::SentReinviteGlare &&
      state != sip::InviteSession::AcceptedReinvite)
    return false;
  SCM_LOG(kInfo, name << ": waits for the re-INVITE in flight (" << sip::InviteSession::stateName(state) << ")");
  call.m_RequestsAfterReinvite.push_back(std::move(request));
  return true;
}

void SipCallManager::RunRequestsAfterReinvite(sip::InviteSessionHandle h) {
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  // One at a time: a request that sends its own re-INVITE leaves the rest waiting for it.
  while (call && !call->m_RequestsAfterReinvite.empty() && h.isValid() &&
         h->state() == sip::InviteSession::Connected) {
    std::function<void()> request = std::move(call->m_RequestsAfterReinvite.front());
    call->m_RequestsAfterReinvite.erase(call->m_RequestsAfterReinvite.begin());
    request();
  }
}

void SipCallManager::CallStaleTimeout(sip::ClientInviteSessionHandle h) {
  SCM_LOG(kInfo, "onStaleCallTimeout for " << h.getId());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) return;
  call->PostEvent(new CCallFailure(call->GetCallId(), Report(sip_errors::kStale, call->GetCallId(), "onStaleCallTimeout")));
}

void SipCallManager::CallFlowTerminated(sip::InviteSessionHandle h) {
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) return;
  // A closed connection does not end the dialog (the peer or a proxy may only have closed an
  // idle one), but a peer that was killed sends nothing more, and with session timers off (the
  // default) nothing would ever tell: a session refresh over a new connection tells the two
  // apart (RFC 4028 §7.4), and one no destination takes ends the call.
  // An account that registers again now (over a new connection, maybe from a new address)
  // moves the call with one re-INVITE once it is registered, naming the address it has then;
  // its failure asks the peer after all. Asked here as well, the peer got two re-INVITEs, the
  // first with the address and port the phone had before.
  if (std::shared_ptr<SipUser> user = call->GetSipUser();
      call->m_RefreshAfterRegistration || (user && user->IsReplacingRegistration())) {
    SCM_LOG(kInfo, "onFlowTerminated for " << h.getId() << ": refreshing once the account has registered again");
    call->m_RefreshAfterRegistration = true;
    return;
  }
  if (h->refreshNow()) {
    SCM_LOG(kInfo, "onFlowTerminated for " << h.getId() << ": refreshing the session");
    return;
  }
  // A re-INVITE is under way (its transaction fails with the connection): the question is asked
  // once it has ended.
  SCM_LOG(kInfo, "onFlowTerminated for " << h.getId() << ": refreshing after the re-INVITE under way");
  call->m_RequestsAfterReinvite.push_back([h] {
    if (h.isValid()) h->refreshNow();
  });
}

void SipCallManager::CallTerminated(sip::InviteSessionHandle h, TerminatedReason reason,
                                    const sip::SipMessage* related) {
  SCM_LOG(kInfo, "onTerminated for " << h.getId() << " reason= " << static_cast<int>(reason));
  if (related != nullptr) SCM_LOG(kDebug, "                 msg= " << related->brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) {
    SCM_LOG(kWarning, "Not our call (ignoring)");
    return;
  }
  const sip::ClientInviteSessionHandle& recorded = call->GetClientInviteSessionHandle();
  if (recorded.isValid() && recorded.getId() != h.getId()) {
    SCM_LOG(kWarning, "Termination for a secondary fork (ignoring)");
    return;
  }
  UnregisterKpml(*call);
  // The peer's Reason (RFC 3326): its text stands for ours; a CANCEL with a 2xx cause says
  // the call was answered elsewhere.
  sip::Data reasonText;
  int reasonCause = 0;
  if (related != nullptr && related->exists(sip::h_Reasons) && !related->header(sip::h_Reasons).empty()) {
    try {
      const auto& first = related->header(sip::h_Reasons).front();
      if (first.exists(sip::p_text)) reasonText = first.param(sip::p_text);
      if (first.exists(sip::p_cause)) reasonCause = first.param(sip::p_cause).convertInt();
    } catch (const std::exception&) {
    }
  }
  const char* text = reasonText.empty() ? nullptr : reasonText.c_str();
  const uint64_t id = call->GetCallId();
  IEvent* event = nullptr;
  switch (reason) {
    case LocalBye:
    case LocalCancel:
    case Rejected:
    case Referred:
      event = new CCallHangup(id, Report(sip_errors::kLocalHangup, id, "onTerminated"));
      break;
    case RemoteBye:
      event = new CCallHangup(id, Report(sip_errors::kRemoteHangup, id, "onTerminated", text));
      break;
    case RemoteCancel: {
      const int error = reasonCause >= 200 && reasonCause <= 299 ? sip_errors::kRemoteHangup : sip_errors::kRemoteCancel;
      event = new CCallHangup(id, Report(error, id, "onTerminated", text));
      break;
    }
    case NoAnswer:
      // Answered without the SDP our offer asked for: no media could be agreed, so the call
      // failed, although the peer said 200.
      SCM_LOG(kError, "onTerminated: the answer to our offer carries no SDP, the call fails");
      event = new CCallFailure(id, Report(sip_errors::kBadSdp, id, "onTerminated"));
      break;
    case Error:
      // The stack's own 503: the peer's connection went and no new one could be made.
      if (related != nullptr && related->isResponse() && !related->isExternal() &&
          related->header(sip::h_StatusLine).statusCode() == 503) {
        event = new CCallFailure(id, Report(sip_errors::kConnectionLost, id, "onTerminated"));
        break;
      }
      if (related != nullptr && related->isResponse()) {
        event = new CCallFailure(
            id, ReportSipFailure(*related, kOwnerCall, static_cast<std::intptr_t>(id), __FILE__, __LINE__, "onTerminated"));
        break;
      }
      [[fallthrough]];
    default:
      event = new CCallFailure(id, Report(sip_errors::kUnspecified, id, "onTerminated"));
      break;
  }
  call->PostEvent(event);
  call->Hangup(-1, 1);
  DeleteCallById(id);
}

void SipCallManager::CallByeRefused(sip::InviteSessionHandle h, const sip::SipMessage& response) {
  // The call itself is gone here; its dialog set still names it.
  sip::DialogSetId scratch;
  const sip::AppDialogSetHandle handle = m_Dum.findAppDialogSet(DialogSetIdOf(*h, scratch));
  auto* set = handle.isValid() ? dynamic_cast<AppDialogSet*>(handle.get()) : nullptr;
  if (set == nullptr || set->GetCallId() == AppDialogSet::kNone) return;
  const auto id = static_cast<uint64_t>(set->GetCallId());
  SCM_LOG(kWarning, "onByeRefused: the server refused the hang-up of call " << id << ": " << response.brief()
                                                                              << "; it may keep the call up");
  // Past the call's own event gate, which lets one end through: this one tells why the end
  // did not reach the server.
  ApplEventQueue::GetInstance().Notify(new CCallHangup(
      id, ReportSipFailure(response, kOwnerCall, static_cast<std::intptr_t>(id), __FILE__, __LINE__, "onByeRefused")));
}

void SipCallManager::CallRedirected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  SCM_LOG(kInfo, "onRedirected for " << h.getId() << " msg= " << msg.brief());
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call || msg.header(sip::h_StatusLine).statusCode() != 302) return;
  if (!msg.exists(sip::h_Contacts) || msg.header(sip::h_Contacts).empty()) return;
  const sip::NameAddr& contact = msg.header(sip::h_Contacts).front();
  // The peer's text, parsed on first use: one that is no address redirects nowhere.
  if (!contact.isWellFormed()) {
    SCM_LOG(kWarning, "onRedirected: unreadable Contact, ignoring");
    return;
  }
  const sip::Data user = contact.uri().user();
  const sip::Data display = contact.displayName().empty() ? user : contact.displayName();
  const sip::Data address = AddressOf(contact.uri());
  SCM_LOG(kDebug, "Redirected to " << display << " (" << user << "), " << address);
  call->PostEvent(new CCallRedirected(call->GetCallId(), user.c_str(), display.c_str(), address.c_str()));
}

void SipCallManager::CallReadyToSend(sip::InviteSessionHandle h, sip::SipMessage& msg) {
  std::shared_ptr<SipCall> call = CallOfSession(*h);
  if (!call) return;
  if (msg.isResponse() && call->m_183Sent) {
    SCM_LOG(kInfo, "onReadyToSend for " << h.getId() << " msg= " << msg.brief()
                                        << "adding \"precondition\" tag in Require header");
    msg.header(sip::h_Requires).push_back(sip::Token("precondition"));
    call->m_183Sent = false;
  }
  if (msg.isRequest() && call->IsNat64InUse()) SetNAT64MappedForceTarget(msg);
}

}  // namespace qtx
