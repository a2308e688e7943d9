// The MSRP side of the chat, contact-message and file-transfer entries
// (msrp_contact_ops.h). Host threads.
#include "engine/msrp/msrp_contact_ops.h"

#include <mutex>

#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

namespace {

const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int MsrpContactOps::ResolveContact(int64_t contactId, std::shared_ptr<SipUser>& user, sip::NameAddr& target) {
  const int result = m_Sip.ObtainContactInfo(contactId, user, &target);
  if (result != 0) SCM_LOG(kError, "Failed to obtain contact info for " << Hex(contactId));
  return result;
}

int MsrpContactOps::SetTcpPort(int port) {
  std::lock_guard lock(m_Sip.Mutex());
  SCM_LOG(kDebug, "SetMsrpTcpPort " << port);
  return m_Msrp.SetTcpPort(port);
}

int MsrpContactOps::SelectChatMedium(int64_t contactId) {
  std::lock_guard lock(m_Sip.Mutex());
  std::shared_ptr<SipUser> user;
  sip::NameAddr target;
  const int result = m_Sip.ObtainContactInfo(contactId, user, &target);
  if (result != 0) return result;
  if (!m_Msrp.AccountSettings(user->GetId()).enabled) return -4;
  return m_Msrp.ObtainCall(user, contactId, target);
}

int MsrpContactOps::FileTransferCreate(int64_t contactId, int direction, const char* path, const char* name,
                                       uint64_t size, const char* type, const char* created, const char* modified,
                                       int digestType, const char* digest, uint64_t rangeStart, uint64_t rangeEnd,
                                       int interfaceType, qtx_id userData, qtx_id* transferId) {
  SCM_LOG(kDebug, "FileTransferCreate contact= " << Hex(contactId) << " dir= " << (direction == 0 ? "SEND" : "RECEIVE")
                                                 << " fileName= " << Text(path) << " name= " << Text(name)
                                                 << " size= " << size << " mime= " << Text(type)
                                                 << " created= " << Text(created) << " modified= " << Text(modified)
                                                 << " digest= " << digestType << " range= " << rangeStart << " - "
                                                 << rangeEnd << " int= " << interfaceType << " ud= " << Hex(userData));
  std::lock_guard lock(m_Sip.Mutex());
  if (transferId != nullptr) *transferId = kNoId;
  std::shared_ptr<SipUser> user;
  sip::NameAddr target;
  if (const int result = ResolveContact(contactId, user, target); result != 0) return result;
  return m_Msrp.FileTransferCreate(user, contactId, target, static_cast<eFileTransferDirection_tag>(direction), path,
                                   name, size, type, created, modified, static_cast<DigestTypeEnum_tag>(digestType),
                                   digest, rangeStart, rangeEnd, static_cast<eFileTransferInterface_tag>(interfaceType),
                                   userData, transferId);
}

int MsrpContactOps::FileTransferCreateFromFile(int64_t contactId, const char* path, const char* name,
                                               const char* type, int digestType, qtx_id userData,
                                               qtx_id* transferId) {
  SCM_LOG(kDebug, "FileTransferCreateFromFile contact= " << Hex(contactId) << " fn= " << Text(path) << " name= "
                                                         << Text(name) << " mime= " << Text(type)
                                                         << " digest= " << digestType << " ud= " << Hex(userData));
  std::lock_guard lock(m_Sip.Mutex());
  if (transferId != nullptr) *transferId = kNoId;
  std::shared_ptr<SipUser> user;
  sip::NameAddr target;
  if (const int result = ResolveContact(contactId, user, target); result != 0) return result;
  return m_Msrp.FileTransferCreateFromFile(user, contactId, target, path, name, type,
                                           static_cast<DigestTypeEnum_tag>(digestType), userData, transferId);
}

int MsrpContactOps::FileTransferAccept(uint64_t transferId, int interfaceType, const char* path, qtx_id userData) {
  std::lock_guard lock(m_Sip.Mutex());
  SCM_LOG(kDebug, "FileTransferAccept " << Hex(transferId) << " int= " << interfaceType << " data= " << Hex(userData));
  return m_Msrp.FileTransferAccept(transferId, static_cast<eFileTransferInterface_tag>(interfaceType), path,
                                   userData);
}

int MsrpContactOps::FileTransferReject(uint64_t transferId) {
  std::lock_guard lock(m_Sip.Mutex());
  SCM_LOG(kDebug, "FileTransferReject " << Hex(transferId));
  return m_Msrp.FileTransferReject(transferId);
}

int MsrpContactOps::FileTransferCancel(uint64_t transferId) {
  std::lock_guard lock(m_Sip.Mutex());
  SCM_LOG(kDebug, "FileTransferCancel " << Hex(transferId));
  return m_Msrp.FileTransferCancel(transferId);
}

int MsrpContactOps::FileTransferComplete(uint64_t transferId) {
  std::lock_guard lock(m_Sip.Mutex());
  SCM_LOG(kDebug, "FileTransferComplete " << Hex(transferId));
  return m_Msrp.FileTransferComplete(transferId);
}

int MsrpContactOps::FileTransferRead(uint64_t transferId, uint64_t length, void* buffer, uint64_t* count) {
  std::lock_guard lock(m_Sip.Mutex());
  return m_Msrp.FileTransferRead(transferId, length, buffer, count);
}

int MsrpContactOps::FileTransferWrite(uint64_t transferId, int length, const void* data) {
  std::lock_guard lock(m_Sip.Mutex());
  return m_Msrp.FileTransferWrite(transferId, length, data);
}

int MsrpContactOps::SendOverSip(int64_t contactId, const char* type, size_t length, const void* data,
                                qtx_id* messageId) {
  uint64_t id = 0;
  const int result = m_Sip.ContactHandler().SendPlainMessage(static_cast<uint64_t>(contactId), type, length, data, id);
  if (result == 0 && messageId != nullptr) *messageId = id;
  return result;
}

int MsrpContactOps::SendPlainMessage(int64_t contactId, unsigned length, const char* text, qtx_id* messageId) {
  std::lock_guard lock(m_Sip.Mutex());
  const int result = SelectChatMedium(contactId);
  // No MSRP for the account (or the contact is graylisted): a SIP MESSAGE instead.
  if (result == -4) return SendOverSip(contactId, "text/plain", length, text, messageId);
  if (result != 0) return result;
  return m_Msrp.SendCustomMessage(contactId, "text/plain", length, text, messageId);
}

int MsrpContactOps::SendCustomMessage(int64_t contactId, const char* type, int length, const void* data,
                                      qtx_id* messageId) {
  std::lock_guard lock(m_Sip.Mutex());
  // A negative length from the host is no size: nothing is sent either way.
  if (length < 0) return -2;
  const int result = SelectChatMedium(contactId);
  if (result == -4) return SendOverSip(contactId, type, static_cast<size_t>(length), data, messageId);
  if (result != 0) return result;
  return m_Msrp.SendCustomMessage(contactId, type, static_cast<uint64_t>(length), data, messageId);
}

int MsrpContactOps::SetMessageComposingState(int64_t contactId, bool composing) {
  std::lock_guard lock(m_Sip.Mutex());
  const int result = SelectChatMedium(contactId);
  if (result == -4) {
    return m_Sip.ContactHandler().SetMessageComposingState(static_cast<uint64_t>(contactId), composing);
  }
  if (result != 0) return result;
  return m_Msrp.SetLocalComposingState(contactId, composing);
}

int MsrpContactOps::ChatSessionCreate(int64_t contactId, int flags, int requiredFeatures, qtx_id* sessionId) {
  std::lock_guard lock(m_Sip.Mutex());
  SCM_LOG(kDebug, "ChatSessionCreate contact=" << Hex(contactId) << " flags= " << flags
                                               << " requiredFeatures= " << requiredFeatures);
  if (sessionId != nullptr) *sessionId = kNoId;
  std::shared_ptr<SipUser> user;
  sip::NameAddr target;
  if (const int result = ResolveContact(contactId, user, target); result != 0) return result;
  return m_Msrp.ChatSessionCreate(user, contactId, target, flags, requiredFeatures, sessionId);
}

int MsrpContactOps::ChatSessionAccept(uint64_t sessionId, int flags) {
  std::lock_guard lock(m_Sip.Mutex());
  return m_Msrp.ChatSessionAccept(sessionId, flags);
}

int MsrpContactOps::ChatSessionReject(uint64_t sessionId) {
  std::lock_guard lock(m_Sip.Mutex());
  return m_Msrp.ChatSessionReject(sessionId);
}

int MsrpContactOps::ChatSessionSendMessage(uint64_t sessionId, const char* type, int length, const void* data,
                                           uint64_t* messageId) {
  std::lock_guard lock(m_Sip.Mutex());
  return m_Msrp.ChatSessionSendMessage(sessionId, type, length, data, messageId);
}

int MsrpContactOps::ChatSessionSetComposing(uint64_t sessionId, bool active) {
  std::lock_guard lock(m_Sip.Mutex());
  return m_Msrp.ChatSessionSetComposing(sessionId, active);
}

int MsrpContactOps::ChatSessionEnd(int64_t sessionOrContactId) {
  std::lock_guard lock(m_Sip.Mutex());
  SCM_LOG(kDebug, "ChatSessionEnd " << Hex(sessionOrContactId));
  return m_Msrp.ChatSessionEnd(sessionOrContactId);
}

}  // namespace qtx
