// What the MSRP stack reports back to an MSRP call: responses, delivery results and REPORTs of
// the call's session (the relay's answers to AUTH among them), the bytes of the file the call
// sends, and the raw chunks of the file it receives; the MSRP-status form of the call's
// failure exit and the flush of what was queued while the session was set up.
// Called by the MSRP stack on the SIP call manager's thread while the MSRP manager polls it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_call_events.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "msrp/msrp_message.h"
#include "msrp/msrp_stack.h"

namespace qtx {
namespace {

// Local errors by delivery status: 51 "Network socket error", 52 "Network connection lost",
// 53 "Internal MSRP error"; 0 for the statuses that are no failure.
constexpr int kErrorSocket = 51;
constexpr int kErrorConnectionLost = 52;
constexpr int kErrorInternalMsrp = 53;
constexpr int kErrorInitialization = 26;
constexpr int kComposingRefreshSeconds = 60;

int DeliveryError(int status) {
  switch (status) {
    case msrp::MessageSent:
    case msrp::MessageReceived:
    case msrp::MessagePartial:
      return 0;
    case msrp::MessageAcceptFailed:
    case msrp::MessageConnectFailed:
    case msrp::MessageConnectionLost:
      return kErrorConnectionLost;
    case msrp::MessageSocketFailed:
    case msrp::MessageResolveFailed:
    case msrp::MessageReadFailed:
    case msrp::MessageWriteFailed:
      return kErrorSocket;
    default:
      return kErrorInternalMsrp;
  }
}

bool IsSessionCreating(int state) {
  return state == MsrpCall::outgoing_session_create || state == MsrpCall::outgoing_file_session_create ||
         state == MsrpCall::incoming_session_create || state == MsrpCall::incoming_file_session_create;
}

bool IsFileState(int state) {
  return state == MsrpCall::outgoing_file_digest || state == MsrpCall::outgoing_file_session_create ||
         state == MsrpCall::outgoing_file_invite || state == MsrpCall::incoming_file_transfer ||
         state == MsrpCall::incoming_file_session_create || state == MsrpCall::incoming_file_wait_connection ||
         state == MsrpCall::send_file || state == MsrpCall::receive_file || state == MsrpCall::send_report ||
         state == MsrpCall::wait_report;
}

}  // namespace

void MsrpCall::EndCall(int error, const char* file, int line, const char* function) {
  FailOutputQueue(error, file, line, function);
  m_Manager->Graylist(m_ContactId, 0);
  NormalCleanup();
}

void MsrpCall::EndCall(const msrp::CMsrpMessage& message, int code, const sip::Data& comment, const char* file,
                       int line, const char* function) {
  FailOutputQueue(message, code, comment, file, line, function);
  m_Manager->Graylist(m_ContactId, 0);
  NormalCleanup();
}

void MsrpCall::OnResponse(const msrp::CMsrpMessage& message, int statusCode, const sip::Data& statusText) {
  MSRPM_LOG(kDebug, "OnResponse " << static_cast<const void*>(this) << " " << statusCode << " " << statusText);
  OnResponse(message);
}

void MsrpCall::OnResponse(const msrp::CMsrpMessage& message) {
  const int status = message.state();
  const sip::Data& statusText = msrp::MessageStateText(status);
  const int error = DeliveryError(status);
  if (error == 0) {
    MSRPM_LOG(kDebug, "OnResponse " << static_cast<const void*>(this) << " status= " << status << "(" << statusText
                                    << ")\n\n"
                                    << message.ToLogData() << "\n\n");
  } else {
    MSRPM_LOG(kDebug, "OnResponse " << static_cast<const void*>(this) << " status= " << status << "(" << statusText
                                    << ")");
    if (m_State == send_report || m_State == terminated) {
      MSRPM_LOG(kDebug, "Ignored in state " << StateName(m_State));
      return;
    }
    MSRPM_LOG(kDebug, "Failed with status " << status << " " << statusText << " in state " << StateName(m_State));
    EndCall(error, __FILE__, __LINE__, "OnResponse");
    return;
  }

  if (IsSessionCreating(m_State)) {
    OnSessionResponse(message);
    return;
  }
  switch (m_State) {
    case send_file:
    case wait_report:
      OnSentFileResponse(message);
      return;
    case send_report:
      MSRPM_LOG(kDebug, "Report status: " << message.statusCode() << " " << message.comment());
      NormalCleanup();
      return;
    default:
      MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
      return;
  }
}

// The session is being set up: only the relay's answer to AUTH (RFC 4976 section 5) means
// anything here.
void MsrpCall::OnSessionResponse(const msrp::CMsrpMessage& message) {
  switch (m_SessionState) {
    case session_established:
      return;
    case session_relay_create:
      break;
    default:
      MSRPM_LOG(kDebug, "Invalid session state " << SessionStateName(m_SessionState));
      return;
  }
  if (message.request()) {
    MSRPM_LOG(kDebug, "Invalid message type for state " << StateName(m_State));
    EndCall(kErrorInitialization, __FILE__, __LINE__, "OnResponse");
    return;
  }
  const int code = message.statusCode();
  if (code == 401) {
    // The stack has already answered the challenge with a new AUTH carrying the Digest.
    MSRPM_LOG(kDebug, "Received authorization challenge: " << code << " " << message.comment());
    return;
  }
  if (code != 200) {
    MSRPM_LOG(kDebug, "Failed to create session with relay: " << code << " " << message.comment());
    EndCall(message, code, message.comment(), __FILE__, __LINE__, "OnResponse");
    return;
  }
  const msrp::PathHeader* usePath = message.Header(msrp::h_UsePath);
  const msrp::PathHeader* fromPath = message.Header(msrp::h_FromPath);
  const msrp::PathHeader* toPath = message.Header(msrp::h_ToPath);
  if (usePath == nullptr || fromPath == nullptr || toPath == nullptr) {
    MSRPM_LOG(kDebug, "Missing required header fields for state " << StateName(m_State));
    EndCall(kErrorInitialization, __FILE__, __LINE__, "OnResponse");
    return;
  }
  SetSessionState(session_established);
  // The relay's path goes in front of our own URL: peers reach us through the relay.
  m_ConnectionAddress = toPath->url().host();
  m_RelayPath = usePath->url().ToData();
  m_LocalPath = m_RelayPath + " " + toPath->url().ToData();
  MSRPM_LOG(kDebug, "LocalEndpoint host= " << m_ConnectionAddress);
  MSRPM_LOG(kDebug, "LocalPath= " << m_LocalPath);
  SessionCreated();
}

// A file this side sends: the responses to its SEND chunks and the peer's REPORTs.
void MsrpCall::OnSentFileResponse(const msrp::CMsrpMessage& message) {
  switch (message.methodType()) {
    case msrp::RESPONSE: {
      const int code = message.statusCode();
      if (code == 200) return;
      MSRPM_LOG(kDebug, "Failure response " << code << " " << message.comment());
      EndCall(message, code, message.comment(), __FILE__, __LINE__, "OnResponse");
      return;
    }
    case msrp::REPORT: {
      if (m_FileTransfer.ProcessReport(message) != 0) {
        const msrp::StatusHeader* status = message.Header(msrp::h_Status);
        const int code = status != nullptr ? status->statusCode() : 0;
        const sip::Data comment = status != nullptr ? status->comment() : sip::Data();
        MSRPM_LOG(kDebug, "Failure report " << code << " " << comment);
        EndCall(message, code, comment, __FILE__, __LINE__, "OnResponse");
        return;
      }
      if (m_FileTransfer.IsReportComplete()) {
        MSRPM_LOG(kDebug, "Have complete success report");
        m_FileTransfer.NotifyCompleted();
        NormalCleanup();
      }
      return;
    }
    default:
      MSRPM_LOG(kDebug, "Unhandled method type " << msrp::MethodName(message.methodType()));
      return;
  }
}

int MsrpCall::GetData(sip::Data& bytes, uint64_t first, uint64_t last) {
  if (m_State != send_file) {
    bytes.clear();
    return 0;
  }
  return m_FileTransfer.ReadChunk(bytes, first, last);
}

void MsrpCall::OnChunk(const msrp::CMsrpMessage& message, const sip::Data& bytes, bool last) {
  (void)message;
  if (m_State != receive_file) {
    MSRPM_LOG(kDebug, "Unahndled state " << StateName(m_State));
    return;
  }
  if (m_FileTransfer.ProcessChunk(bytes, last) != 0) {
    MSRPM_LOG(kDebug, "Failed processing incoming file chunk");
    EndCall(static_cast<int>(m_FileTransfer.GetLastError()), __FILE__, __LINE__, "OnChunk");
    return;
  }
  // The REPORT goes out from the timer queue, outside the stack's delivery of this chunk;
  // the step finds the call by id and does nothing once it is gone.
  if (m_FileTransfer.IsDone()) m_Manager->PostCallCommand(m_Id, &MsrpCall::FinishFileTransfer, 0);
}

void MsrpCall::FailOutputQueue(const msrp::CMsrpMessage& message, int code, const sip::Data& comment,
                               const char* file, int line, const char* function) {
  MSRPM_LOG(kDebug, "FailOutputQueue " << static_cast<const void*>(this) << " contact= " << Hex(m_ContactId)
                                       << " msrp error= " << code << " " << comment);
  // Taken out first: a handler's report may reach the call again.
  std::vector<std::unique_ptr<MsrpMessageHandler>> queue;
  queue.swap(m_OutputQueue);
  for (auto& handler : queue) {
    // The handler reports its message failed and deletes itself.
    handler.release()->OnResponse(message, code, comment);
  }
  if (IsFileState(m_State)) {
    const uint64_t transferId = m_FileTransfer.GetId();
    m_FileTransfer.Reset();
    m_FileTransfer.NotifyError(ErrorMsg::ReportMsrpResponse(code, comment.c_str(), kOwnerFileTransfer,
                                                            static_cast<std::intptr_t>(transferId), file, line,
                                                            function, nullptr));
  } else if (IsChatSession()) {
    const int error = ErrorMsg::ReportMsrpResponse(code, comment.c_str(), kOwnerChatSession,
                                                   static_cast<std::intptr_t>(m_Id), file, line, function, nullptr);
    ApplEventQueue::GetInstance().Notify(new CChatSessionError(m_Id, error));
  }
}

int MsrpCall::ProcessOutputQueueAndComposing() {
  MSRPM_LOG(kDebug, "ProcessOutputQueueAndComposing " << static_cast<const void*>(this));
  std::vector<std::unique_ptr<MsrpMessageHandler>> queue;
  queue.swap(m_OutputQueue);
  // A message TransmitMessage refuses has already reported its failure to the host.
  for (auto& handler : queue) TransmitMessage(handler.release());
  if (m_RemoteComposingSupported && m_LocalComposing) SendIsComposing(true, kComposingRefreshSeconds);
  return 0;
}

}  // namespace qtx
