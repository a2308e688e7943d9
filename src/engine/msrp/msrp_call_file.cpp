// The MSRP call's file-transfer operations (RFC 5547): offering a file or asking for one,
// the host's accept, reject and cancel of an offer, the buffered data interface, the poll
// and the end of a transfer by its success REPORT. The bytes, ranges and notifications are
// the FileTransfer's; this file decides what the call does with them and when.
// Entered under the SIP call manager's and the MSRP manager's locks (host commands), the MSRP
// manager's lock alone (qtxPollEvents, deferred steps on the timer queue's worker).
#include <exception>
#include <memory>
#include <mutex>

#include "engine/core/error_msg.h"
#include "engine/msrp/digest_thread.h"
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/sip_call_manager.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

const char* Text(const char* value) { return value != nullptr ? value : ""; }

// The host's read or write failed in the transfer: the call fails with the transfer's own
// error (its error event included) and ends. -2.
int FailTransfer(MsrpCall& call, const char* what, const char* function) {
  const int error = static_cast<int>(call.GetFileTransfer().GetLastError());
  MSRPM_LOG(kDebug, what << " failed: " << error << ", " << ErrorMap::GetText(error));
  call.FailOutputQueue(error, __FILE__, __LINE__, function);
  call.NormalCleanup();
  return -2;
}

}  // namespace

int MsrpCall::FileTransferCreate(eFileTransferDirection_tag direction, const char* path, const char* name,
                                 uint64_t size, const char* type, const char* creationDate,
                                 const char* modificationDate, DigestTypeEnum_tag digestType, const char* hash,
                                 uint64_t rangeStart, uint64_t rangeEnd, eFileTransferInterface_tag interfaceType,
                                 qtx_id userData) {
  MSRPM_LOG(kDebug, "FileTransferCreate " << static_cast<const void*>(this) << " name= " << Text(name)
                                          << " mime= " << Text(type) << " digestType= " << digestType
                                          << " range= " << rangeStart << "-" << rangeEnd << "/" << size
                                          << " int= " << interfaceType << " ud= " << Hex(userData));
  if (m_State != idle) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return -2;
  }
  if (m_FileTransfer.Init(direction, path, name, size, type, creationDate, modificationDate, digestType, hash,
                          rangeStart, rangeEnd, interfaceType, userData, m_FileMedium) != 0) {
    MSRPM_LOG(kDebug, "Failed to prepare");
    return -2;
  }
  // Only a file this side sends from disk can be hashed here; an application-fed transfer
  // has no bytes yet, and a requested file is the peer's to describe.
  if (hash != nullptr || digestType == eDigestNone || direction != eFileTransferSend ||
      interfaceType != eFileTransferDirect) {
    Transition(outgoing_file_session_create);
    return CreateSession();
  }
  return StartDigest(path, digestType);
}

int MsrpCall::FileTransferCreateFromFile(const char* path, const char* name, const char* type,
                                         DigestTypeEnum_tag digestType, qtx_id userData) {
  MSRPM_LOG(kDebug, "FileTransferCreateFromFile " << static_cast<const void*>(this) << " fn= " << Text(path)
                                                  << " name= " << Text(name) << " mime= " << Text(type)
                                                  << " digestType= " << digestType << " ud= " << Hex(userData));
  if (m_State != idle) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return -2;
  }
  if (path == nullptr || m_FileTransfer.InitSendFile(path, name, type, nullptr, nullptr, digestType, nullptr, 0,
                                                     FileTransfer::kUnset, userData, m_FileMedium) != 0) {
    MSRPM_LOG(kDebug, "Failed to prepare " << Text(path));
    return -2;
  }
  if (digestType == eDigestNone) {
    Transition(outgoing_file_session_create);
    return CreateSession();
  }
  return StartDigest(path, digestType);
}

int MsrpCall::StartDigest(const char* path, DigestTypeEnum_tag digestType) {
  MSRPM_LOG(kDebug, "Calculating hash for " << Text(path));
  Transition(outgoing_file_digest);
  // The digest thread must never wait for a lock of ours: the call joins it while holding
  // them (NormalCleanup, the destructor). Its completion only hands a task to the timer queue,
  // whose own lock is never held across a join; the task takes the locks in their usual
  // order and reaches the call, if it still exists, by id.
  MsrpManager* const manager = m_Manager;
  const uint64_t callId = m_Id;
  const uint64_t owner = m_TimerOwnerId;
  // The call joins the thread before it goes and cancels its owner's tasks then, so the
  // manager is alive when this posts; the task itself runs only while the manager exists.
  auto completion = [manager, callId, owner]() {
    manager->PostWork(owner, 0, [callId](MsrpManager& m) { m.PostCallCommand(callId, &MsrpCall::OnDigestReady, 0); });
  };
  m_DigestThread.reset();
  m_DigestThread = std::make_unique<DigestThread>(sip::Data(path), digestType, completion);
  if (!m_DigestThread->Start()) {
    MSRPM_LOG(kError, "Failed to start the digest of " << Text(path));
    m_DigestThread.reset();
    NormalCleanup();
    return -2;
  }
  return 0;
}

int MsrpCall::FileTransferAccept(eFileTransferInterface_tag interfaceType, const char* path, qtx_id userData) {
  MSRPM_LOG(kDebug, "FileTransferAccept " << static_cast<const void*>(this) << " if= " << interfaceType << " fn= \""
                                          << Text(path) << "\" d= " << Hex(userData));
  if (m_State != incoming_file_transfer) {
    MSRPM_LOG(kDebug, "Invalid state: " << StateName(m_State));
    return -2;
  }
  if (m_FileTransfer.SetInterface(interfaceType, path, userData) != 0) return -2;
  Transition(incoming_file_session_create);
  return CreateSession();
}

int MsrpCall::FileTransferReject() {
  MSRPM_LOG(kDebug, "FileTransferReject " << static_cast<const void*>(this));
  if (m_State != incoming_file_transfer) {
    MSRPM_LOG(kDebug, "Invalid state: " << StateName(m_State));
    return -2;
  }
  try {
    if (m_Dum != nullptr) {
      m_Dum->post(std::make_unique<sip::UsageCommand<sip::ServerInviteSession>>(
          m_ServerInviteSession, [](sip::ServerInviteSession& session) { session.reject(486); }));
    }
  } catch (const std::exception& e) {
    MSRPM_LOG(kError, "Failed to reject: " << e.what());
  }
  NormalCleanup();
  return 0;
}

int MsrpCall::FileTransferCancel() {
  MSRPM_LOG(kDebug, "FileTransferCancel " << static_cast<const void*>(this) << " id= " << Hex(m_Id) << " fileId= "
                                          << Hex(m_FileTransfer.GetId()) << " state " << StateName(m_State));
  switch (m_State) {
    case idle:
    case terminated:
      return 0;
    case incoming_chat_request:
      return ChatSessionReject();
    case incoming_file_transfer:
      return FileTransferReject();
    default:
      // The host ended the transfer itself: no error event, the queue stays as it is.
      NormalCleanup();
      return 0;
  }
}

int MsrpCall::FileTransferRead(uint64_t length, void* destination, uint64_t* count) {
  switch (m_State) {
    case incoming_file_transfer:
    case incoming_file_session_create:
      if (count != nullptr) *count = 0;
      return 1;
    case receive_file:
      break;
    case send_report:
    case terminated:
      if (count != nullptr) *count = 0;
      return 0;
    default:
      MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
      return -2;
  }
  const int result = m_FileTransfer.Read(length, destination, count);
  if (result == 1) return 1;
  if (result == 0) {
    FinishFileTransfer();
    return 0;
  }
  return FailTransfer(*this, "Read", "FileTransferRead");
}

int MsrpCall::FileTransferWrite(int length, const void* data) {
  switch (m_State) {
    case outgoing_file_session_create:
    case outgoing_file_invite:
    case incoming_file_session_create:
    case incoming_file_wait_connection:
    case send_file:
      break;
    default:
      MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
      return -2;
  }
  if (m_FileTransfer.Write(length, data) == 0) {
    FinishFileTransfer();
    return 0;
  }
  return FailTransfer(*this, "Write", "FileTransferWrite");
}

void MsrpCall::PollEvents() {
  if (m_State != send_file && m_State != receive_file) return;
  if (m_FileTransfer.Poll() == 0) {
    FinishFileTransfer();
    return;
  }
  const uint32_t error = m_FileTransfer.GetLastError();
  MSRPM_LOG(kDebug, "File transfer id= " << Hex(m_FileTransfer.GetId()) << " failed with error "
                                         << ErrorMap::GetText(static_cast<int>(error)));
  FailOutputQueue(error, __FILE__, __LINE__, "PollEvents");
  m_Manager->Graylist(m_ContactId, MsrpManager::kDefaultGraylistMs);
  NormalCleanup();
}

void MsrpCall::FinishFileTransfer() {
  if (!m_FileTransfer.IsDone()) return;
  switch (m_State) {
    case send_report:
    case wait_report:
      return;
    case send_file:
      if (m_FileTransfer.IsReportComplete()) {
        MSRPM_LOG(kDebug, "Have complete success report");
        m_FileTransfer.NotifyCompleted();
        NormalCleanup();
        return;
      }
      MSRPM_LOG(kDebug, "Waiting for report");
      Transition(wait_report);
      return;
    case receive_file: {
      const sip::Data messageId = m_FileTransfer.GetMessageId();
      if (messageId.empty()) {
        MSRPM_LOG(kDebug, "No message-id, cleanup");
        NormalCleanup();
        return;
      }
      m_FileTransfer.NotifyCompleted();
      MSRPM_LOG(kDebug, "Sending report for message-id " << messageId);
      const uint64_t first = m_FileMedium.range.empty ? 1 : m_FileMedium.range.start;
      const uint64_t last = m_FileTransfer.GetPosition() - 1;
      const uint64_t total =
          m_FileMedium.selector.hasSize ? m_FileMedium.selector.size : FileTransfer::kUnset;  // "*" on the wire
      m_Manager->Stack().SendReport(m_SessionId, messageId, 200, first, last, total);
      Transition(send_report);
      return;
    }
    default:
      MSRPM_LOG(kDebug, "Unhandled state " << StateName(m_State));
      NormalCleanup();
      return;
  }
}

}  // namespace qtx
