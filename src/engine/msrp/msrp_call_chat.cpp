// The chat operations of an MSRP call: sending messages (queued while the session is being
// set up), the local composing state, accepting or declining an offered chat, and the
// output queue's cancel and failure exits. Entered under the MSRP manager's lock: host
// commands, the SIP thread, or the timer queue's worker for the composing timer.
#include <memory>
#include <utility>

#include "engine/core/error_msg.h"
#include "engine/msrp/file_transfer.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_call_events.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/core/appl_event_queue.h"
#include "msrp/msrp_stack.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/IsComposingContents.h"

namespace qtx {
namespace {

constexpr int kInternalMsrpError = 53;
constexpr int kUnsupportedContentType = 54;
constexpr int kMessageCancelled = 45;
constexpr int kTerminatedByRemote = 49;
constexpr int kComposingRefreshSeconds = 60;
constexpr uint64_t kComposingTimeoutMs = 60000;

const char* ActiveText(bool active) { return active ? "active" : "inactive"; }

bool IsFileState(int state) {
  switch (state) {
    case MsrpCall::outgoing_file_digest:
    case MsrpCall::outgoing_file_session_create:
    case MsrpCall::outgoing_file_invite:
    case MsrpCall::incoming_file_transfer:
    case MsrpCall::incoming_file_session_create:
    case MsrpCall::incoming_file_wait_connection:
    case MsrpCall::send_file:
    case MsrpCall::receive_file:
    case MsrpCall::send_report:
    case MsrpCall::wait_report:
      return true;
    default:
      return false;
  }
}

bool IsChatState(int state) {
  switch (state) {
    case MsrpCall::outgoing_init:
    case MsrpCall::outgoing_session_create:
    case MsrpCall::outgoing_invite:
    case MsrpCall::incoming_init:
    case MsrpCall::incoming_chat_request:
    case MsrpCall::incoming_session_create:
    case MsrpCall::established:
      return true;
    default:
      return false;
  }
}

// Rejects the offered INVITE on the SIP thread, where the DUM may be touched.
void PostReject(sip::DialogUsageManager* dum, const sip::ServerInviteSessionHandle& session, int code) {
  if (dum == nullptr) return;
  dum->post(std::make_unique<sip::UsageCommand<sip::ServerInviteSession>>(
      session, [code](sip::ServerInviteSession& s) { s.reject(code); }));
}

// Fails and destroys every queued message with the local error. Taken out of the queue
// first: the events a failure posts may lead back into the call.
void FailQueued(std::vector<std::unique_ptr<MsrpCall::MsrpMessageHandler>>& queue, int localError) {
  std::vector<std::unique_ptr<MsrpCall::MsrpMessageHandler>> failed = std::move(queue);
  queue.clear();
  for (auto& handler : failed) handler->OnLocalError(localError);
}

// The transfer forgets its file and tells the host why it ended.
void FailTransfer(FileTransfer& transfer, int localError, const char* file, int line, const char* function) {
  transfer.Reset();
  transfer.NotifyError(ErrorMap::GetInstance().Report(localError, 0, kOwnerFileTransfer,
                                                      static_cast<std::intptr_t>(transfer.GetId()), file, line,
                                                      function, nullptr));
}

}  // namespace

int MsrpCall::SendCustomMessage(const char* contentType, uint64_t size, const void* body, uint64_t* messageId,
                                uint32_t flags) {
  MSRPM_LOG(kDebug, "SendCustomMessage " << static_cast<const void*>(this) << " type= "
                                         << (contentType != nullptr ? contentType : "") << " flags= " << flags);
  bool queue = false;
  switch (m_State) {
    case outgoing_session_create:
    case outgoing_invite:
      MSRPM_LOG(kDebug, "Enqueueing message for later");
      queue = true;
      break;
    case established:
      break;
    default:
      MSRPM_LOG(kDebug, "Not attempting in state " << StateName(m_State));
      return -2;
  }
  const std::optional<sip::NameAddr> from = GetFrom();
  auto handler = std::make_unique<MsrpMessageHandler>(m_Id, static_cast<qtx_id>(GetUserId()),
                                                      static_cast<qtx_id>(m_ContactId), from ? &*from : nullptr,
                                                      &m_Target, contentType, body, size, flags);
  const uint64_t id = handler->GetId();
  if (queue) {
    m_OutputQueue.push_back(std::move(handler));
  } else {
    // A refusal has already reached the host as this message's failed event.
    TransmitMessage(handler.release());
  }
  if (messageId != nullptr) *messageId = id;
  // Sending a message ends typing; the peer's own refresh timeout ends it there.
  m_LocalComposing = false;
  return 0;
}

int MsrpCall::TransmitMessage(MsrpMessageHandler* handler) {
  if (handler == nullptr) return -2;
  // Owned here until the stack takes it; a message that cannot go has reported its
  // failure and nothing uses it again.
  std::unique_ptr<MsrpMessageHandler> owned(handler);
  bool wrapped = false;
  if (!m_RemoteAcceptTypes.CanReceive(owned->GetContentType(), wrapped)) {
    owned->OnLocalError(kUnsupportedContentType);
    return -2;
  }
  if (wrapped) owned->WrapCpim();
  owned->SetTransmitted();
  if (m_Manager->Stack().SendMessage(m_SessionId, owned->GetContentType(), owned->GetLength(), 0, 0, owned.get()) !=
      0) {
    owned->OnLocalError(kInternalMsrpError);
    return -2;
  }
  owned.release();
  return 0;
}

int MsrpCall::SetLocalComposingState(bool active, uint32_t flags) {
  MSRPM_LOG(kDebug, "SetLocalComposingState " << static_cast<const void*>(this) << " active= " << active
                                              << " flags= " << flags);
  const bool established = m_State == MsrpCall::established;
  if (!established) MSRPM_LOG(kDebug, "Not sending update in state " << StateName(m_State));
  if (active == m_LocalComposing) return 0;
  MSRPM_LOG(kDebug, "State changed from " << ActiveText(m_LocalComposing) << " to " << ActiveText(active));
  m_LocalComposing = active;
  if (established) SendIsComposing(active, kComposingRefreshSeconds);
  if (active) {
    m_Manager->PostCallTimer(
        m_Id, [](MsrpCall* call) { call->OnLocalComposingTimeout(); }, kComposingTimeoutMs, m_Id);
  }
  return 0;
}

int MsrpCall::SendIsComposing(bool active, int refreshSeconds) {
  const int64_t userId = GetUserId();
  if (userId == -1) {
    MSRPM_LOG(kDebug, "SendIsComposing: Stale SipUser!");
    return -2;
  }
  sip::IsComposingContents notice(active ? 1 : 0, refreshSeconds, sip::Data(), sip::Data());
  const sip::Data body = notice.getBodyData();
  const std::optional<sip::NameAddr> from = GetFrom();
  auto handler = std::make_unique<MsrpMessageHandler>(
      m_Id, static_cast<qtx_id>(userId), static_cast<qtx_id>(m_ContactId), from ? &*from : nullptr, &m_Target,
      MsrpAcceptTypeConfig::ComposingType().c_str(), body.data(), body.size(), 0);
  return TransmitMessage(handler.release());
}

void MsrpCall::OnLocalComposingTimeout() {
  MSRPM_LOG(kDebug, "OnLocalComposingTimeout " << static_cast<const void*>(this));
  if (m_State != established) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return;
  }
  m_LocalComposing = false;
}

int MsrpCall::ChatSessionAccept(int32_t flags) {
  MSRPM_LOG(kDebug, "ChatSessionAccept " << static_cast<const void*>(this) << " id= " << Hex(m_Id) << " flags= "
                                         << flags << " target= " << m_Target.uri().toString());
  if (m_State != incoming_chat_request) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return -2;
  }
  if (!m_ServerInviteSession.isValid()) {
    MSRPM_LOG(kDebug, "Server handle invalid");
    return -2;
  }
  m_Flags = flags;
  Transition(incoming_session_create);
  m_Manager->SetChat(m_Id, m_ContactId);
  if (CreateSession() == 0) return 0;
  MSRPM_LOG(kDebug, "Rejecting due to session creation error");
  // The call waits in incoming_session_create for the INVITE session's end to reach it.
  PostReject(m_Dum, m_ServerInviteSession, 488);
  return -2;
}

int MsrpCall::ChatSessionReject() {
  MSRPM_LOG(kDebug, "ChatSessionReject " << static_cast<const void*>(this) << " id= " << Hex(m_Id) << " contact= "
                                         << Hex(m_ContactId) << " target= " << m_Target.uri().toString());
  if (m_State != incoming_chat_request) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return -2;
  }
  if (!m_ServerInviteSession.isValid()) {
    MSRPM_LOG(kDebug, "Server handle invalid");
    return -2;
  }
  MSRPM_LOG(kDebug, "Rejecting offer");
  PostReject(m_Dum, m_ServerInviteSession, 486);
  NormalCleanup();
  return 0;
}

void MsrpCall::CancelOutputQueue(const char* file, int line, const char* function) {
  MSRPM_LOG(kDebug, "CancelOutputQueue " << static_cast<const void*>(this) << " contact= " << Hex(m_ContactId));
  FailQueued(m_OutputQueue, kMessageCancelled);
  if (IsFileState(m_State)) {
    FailTransfer(m_FileTransfer, kTerminatedByRemote, file, line, function);
  } else if (IsChatState(m_State) && (m_Flags & eChatSessionContactMessages) == 0) {
    MSRPM_LOG(kDebug, "Notifying onChatSessionEnded " << Hex(m_Id));
    ApplEventQueue::GetInstance().Notify(new CChatSessionEnded(m_Id));
  }
}

void MsrpCall::FailOutputQueue(int localError, const char* file, int line, const char* function) {
  MSRPM_LOG(kDebug, "FailOutputQueue " << static_cast<const void*>(this) << " contact= " << Hex(m_ContactId)
                                       << " local error= " << localError << ", " << ErrorMap::GetText(localError));
  FailQueued(m_OutputQueue, localError);
  if (IsFileState(m_State)) {
    FailTransfer(m_FileTransfer, localError, file, line, function);
  } else if (IsChatState(m_State) && (m_Flags & eChatSessionContactMessages) == 0) {
    const int code = ErrorMap::GetInstance().Report(localError, 0, kOwnerChatSession, static_cast<std::intptr_t>(m_Id),
                                                    file, line, function, nullptr);
    ApplEventQueue::GetInstance().Notify(new CChatSessionError(m_Id, code));
  }
}

}  // namespace qtx
