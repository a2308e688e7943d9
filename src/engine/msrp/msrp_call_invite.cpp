// The INVITE-session callbacks of an MSRP call: the SIP call manager hands the DUM's callbacks
// for the call's dialog set on to the call, from the start of its INVITE dialog until the call
// lets the dialog set go. They move the call through its set-up, answer offers (or refuse them
// with 488), report a refused INVITE to the application and end the call with its dialog.
// SIP thread, with the SIP call manager's lock held; each callback that acts also takes the
// MSRP manager's lock, so that the call's deferred steps on the timer queue (which hold only
// that lock) never run on the call at the same time.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_call_events.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/sip_error_report.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

constexpr int kFailedToCreateMediaStreams = 29;
constexpr int kNotAcceptableHere = 488;

const void* Ptr(const MsrpCall* call) { return static_cast<const void*>(call); }

// The first SDP answer to the call's INVITE, in a reliable provisional (onEarlyMedia) or in
// the final response (onAnswer); any later one finds the call moved on and is only logged.
// An answer that cannot be used ends the call: NormalCleanup ends the INVITE's dialog set.
void TakeInitialAnswer(MsrpCall& call, const sip::SipMessage& msg, const sip::SdpContents& sdp,
                       const char* failure, const char* function) {
  std::lock_guard<std::recursive_mutex> lock(call.GetManager()->Mutex());
  if (call.GetState() != MsrpCall::outgoing_invite && call.GetState() != MsrpCall::outgoing_file_invite) {
    MSRPM_LOG(kDebug, "Invalid state " << MsrpCall::StateName(call.GetState()));
    return;
  }
  if (call.OutgoingProcessInitialAnswer(msg, sdp) == 0) return;
  MSRPM_LOG(kDebug, failure);
  call.FailOutputQueue(kFailedToCreateMediaStreams, __FILE__, __LINE__, function);
  call.GetManager()->Graylist(call.GetContactId(), 0);
  call.NormalCleanup();
}

}  // namespace

#define MSRP_CALL_LOG_CLIENT(name, h, msg) \
  MSRPM_LOG(kDebug, name " " << Ptr(this) << " client h=" << (h).getId() << " msg: " << (msg).brief())
#define MSRP_CALL_LOG_SESSION(name, h, msg) \
  MSRPM_LOG(kDebug, name " " << Ptr(this) << " h=" << (h).getId() << " msg: " << (msg).brief())

void MsrpCall::onNewSession(sip::ClientInviteSessionHandle h, OfferAnswerType, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_CLIENT("onNewSession", h, msg);
  std::lock_guard<std::recursive_mutex> lock(m_Manager->Mutex());
  if (m_State != outgoing_invite && m_State != outgoing_file_invite) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return;
  }
  m_ClientInviteSession = h;
  m_InviteSession = h->getSessionHandle();
}

void MsrpCall::onNewSession(sip::ServerInviteSessionHandle h, OfferAnswerType, const sip::SipMessage& msg) {
  MSRPM_LOG(kDebug, "onNewSession " << Ptr(this) << " server h=" << h.getId() << " msg: " << msg.brief());
}

void MsrpCall::onFailure(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_CLIENT("onFailure", h, msg);
  std::lock_guard<std::recursive_mutex> lock(m_Manager->Mutex());
  switch (m_State) {
    case outgoing_invite:
    case outgoing_file_invite:
    case incoming_session_create:
    case incoming_file_session_create:
    case established:
      FailOutputQueue(msg, __FILE__, __LINE__, "onFailure");
      // The dialog set stays linked: the onTerminated that follows finishes the call.
      Transition(terminated);
      break;
    default:
      MSRPM_LOG(kDebug, "Ignoring state " << StateName(m_State));
      break;
  }
}

void MsrpCall::FailOutputQueue(const sip::SipMessage& response, const char* file, int line, const char* function) {
  MSRPM_LOG(kDebug, "FailOutputQueue " << Ptr(this) << " contact= " << Hex(m_ContactId)
                                       << " sip msg= " << response.brief());
  // Taken out first: the events a failure posts may lead back into the call.
  std::vector<std::unique_ptr<MsrpMessageHandler>> queue = std::move(m_OutputQueue);
  m_OutputQueue.clear();
  for (auto& handler : queue) handler->OnSipError(response);
  queue.clear();

  const bool contactMessages = (m_Flags & eChatSessionContactMessages) != 0;
  switch (m_State) {
    case outgoing_file_digest:
    case outgoing_file_session_create:
    case incoming_file_transfer:
    case incoming_file_session_create:
    case incoming_file_wait_connection:
    case send_file:
    case receive_file:
    case send_report:
    case wait_report:
      m_FileTransfer.Reset();
      m_FileTransfer.NotifyError(ReportSipFailure(response, kOwnerFileTransfer,
                                                  static_cast<std::intptr_t>(m_FileTransfer.GetId()), file, line,
                                                  function));
      break;
    case outgoing_session_create:
    case incoming_chat_request:
    case incoming_session_create:
    case established:
      if (contactMessages) break;
      ApplEventQueue::GetInstance().Notify(new CChatSessionError(
          m_Id, ReportSipFailure(response, kOwnerChatSession, static_cast<std::intptr_t>(m_Id), file, line, function)));
      break;
    case outgoing_invite:
      if (contactMessages) break;
      ApplEventQueue::GetInstance().Notify(new CChatSessionRejected(
          m_Id, ReportSipFailure(response, kOwnerChatSession, static_cast<std::intptr_t>(m_Id), file, line, function)));
      break;
    case outgoing_file_invite:
      m_FileTransfer.Reset();
      m_FileTransfer.NotifyRejected();
      break;
    default:
      break;
  }
}

void MsrpCall::onEarlyMedia(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg,
                            const sip::SdpContents& sdp) {
  MSRP_CALL_LOG_CLIENT("onEarlyMedia", h, msg);
  TakeInitialAnswer(*this, msg, sdp, "Failed to process early media answer", "onEarlyMedia");
}

void MsrpCall::onAnswer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  MSRP_CALL_LOG_SESSION("onAnswer", h, msg);
  TakeInitialAnswer(*this, msg, sdp, "Failed to process answer", "onAnswer");
}

void MsrpCall::onOffer(sip::InviteSessionHandle h, const sip::SipMessage& msg, const sip::SdpContents& sdp) {
  MSRP_CALL_LOG_SESSION("onOffer", h, msg);
  std::lock_guard<std::recursive_mutex> lock(m_Manager->Mutex());
  switch (m_State) {
    case incoming_init: {
      if (HasFocusContact(msg)) m_Conference = true;
      m_RemoteOffer = std::make_unique<sip::SdpContents>(sdp);
      if (IncomingProcessInitialOffer() == 0) return;
      MSRPM_LOG(kDebug, "Failed to process offer");
      // The DUM reports the rejected session's end from inside reject: let the dialog set go
      // first, or that onTerminated would end the call before the failure below is reported
      // (a refused file offer would reach the application as "terminated by remote peer").
      DetachDialogSet();
      try {
        h->reject(kNotAcceptableHere);
      } catch (const std::exception& e) {
        MSRPM_LOG(kDebug, "Failed to reject offer: " << e.what());
      }
      FailOutputQueue(kFailedToCreateMediaStreams, __FILE__, __LINE__, "onOffer");
      m_Manager->Graylist(m_ContactId, 0);
      NormalCleanup();
      return;
    }
    case established:
      m_RemoteOffer = std::make_unique<sip::SdpContents>(sdp);
      if (ProcessReinvite(sdp) == 0) return;
      MSRPM_LOG(kDebug, "Failed to process reINVITE offer");
      try {
        h->reject(kNotAcceptableHere);
      } catch (const std::exception& e) {
        MSRPM_LOG(kDebug, "Failed to reject offer: " << e.what());
      }
      return;
    default:
      MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
      return;
  }
}

void MsrpCall::onTerminated(sip::InviteSessionHandle h, TerminatedReason reason, const sip::SipMessage* related) {
  MSRPM_LOG(kDebug, "onTerminated " << Ptr(this) << " h=" << h.getId() << " reason= " << static_cast<int>(reason));
  if (related != nullptr) MSRPM_LOG(kDebug, "             " << Ptr(this) << " " << related->brief());
  std::lock_guard<std::recursive_mutex> lock(m_Manager->Mutex());
  m_InviteSession = sip::InviteSessionHandle();
  m_ServerInviteSession = sip::ServerInviteSessionHandle();
  m_ClientInviteSession = sip::ClientInviteSessionHandle();
  // From here on the dialog set's late callbacks stay with the SIP call manager.
  DetachDialogSet();

  switch (m_State) {
    case incoming_session_create:
    case incoming_file_transfer:
    case incoming_file_session_create:
    case incoming_file_wait_connection:
      CancelOutputQueue(__FILE__, __LINE__, "onTerminated");
      m_Manager->Graylist(m_ContactId, 0);
      break;
    case established:
    case send_file:
    case receive_file:
    case wait_report:
      CancelOutputQueue(__FILE__, __LINE__, "onTerminated");
      break;
    default:
      break;
  }
  NormalCleanup();
}

// ---- callbacks that only log ----

void MsrpCall::onProvisional(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_CLIENT("onProvisional", h, msg);
}

void MsrpCall::onConnected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_CLIENT("onConnected", h, msg);
}

void MsrpCall::onRedirected(sip::ClientInviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_CLIENT("onRedirected", h, msg);
}

void MsrpCall::onStaleCallTimeout(sip::ClientInviteSessionHandle h) {
  MSRPM_LOG(kDebug, "onStaleCallTimeout " << Ptr(this) << " client h=" << h.getId());
}

void MsrpCall::onForkDestroyed(sip::ClientInviteSessionHandle h) {
  MSRPM_LOG(kDebug, "onForkDestroyed " << Ptr(this) << " client h=" << h.getId());
}

void MsrpCall::onConnected(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onConnected", h, msg);
}

void MsrpCall::onConnectedConfirmed(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onConnectedConfirmed", h, msg);
}

void MsrpCall::onOfferRequired(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onOfferRequired", h, msg);
}

void MsrpCall::onOfferRejected(sip::InviteSessionHandle h, const sip::SipMessage* msg) {
  MSRPM_LOG(kDebug, "onOfferRejected " << Ptr(this) << " h=" << h.getId());
  if (msg != nullptr) MSRPM_LOG(kDebug, "                " << Ptr(this) << " msg: " << msg->brief());
}

void MsrpCall::onInfo(sip::InviteSessionHandle h, const sip::SipMessage& msg) { MSRP_CALL_LOG_SESSION("onInfo", h, msg); }

void MsrpCall::onInfoSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onInfoSuccess", h, msg);
}

void MsrpCall::onInfoFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onInfoFailure", h, msg);
}

void MsrpCall::onMessage(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onMessage", h, msg);
}

void MsrpCall::onMessageSuccess(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onMessageSuccess", h, msg);
}

void MsrpCall::onMessageFailure(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onMessageFailure", h, msg);
}

void MsrpCall::onRefer(sip::InviteSessionHandle h, sip::ServerSubscriptionHandle sub, const sip::SipMessage& msg) {
  MSRPM_LOG(kDebug, "onRefer " << Ptr(this) << " h=" << h.getId() << " sh=" << sub.getId() << " msg: " << msg.brief());
}

void MsrpCall::onReferNoSub(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onReferNoSub", h, msg);
}

void MsrpCall::onReferRejected(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onReferRejected", h, msg);
}

void MsrpCall::onReferAccepted(sip::InviteSessionHandle h, sip::ClientSubscriptionHandle sub,
                               const sip::SipMessage& msg) {
  MSRPM_LOG(kDebug, "onReferAccepted " << Ptr(this) << " h=" << h.getId() << " ch=" << sub.getId()
                                       << " msg: " << msg.brief());
}

void MsrpCall::onSingleNotify(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onSingleNotify", h, msg);
}

void MsrpCall::onAckReceived(sip::InviteSessionHandle h, const sip::SipMessage& msg) {
  MSRP_CALL_LOG_SESSION("onAckReceived", h, msg);
}

#undef MSRP_CALL_LOG_CLIENT
#undef MSRP_CALL_LOG_SESSION

}  // namespace qtx
