// The MSRP side of the chat, contact-message and file-transfer entries and of the MSRP
// listening port: each operation takes the SIP call manager's lock (lock order: SIP call
// manager, MSRP manager), turns a contact id into its SIP account and address where the
// request names a contact, and hands the rest unchanged to the MSRP manager. Made for one
// entry's work on the host's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/api_types.h"
#include "sip/message/NameAddr.h"

namespace qtx {

class MsrpManager;
class SipCallManager;
class SipUser;

class MsrpContactOps {
 public:
  MsrpContactOps(SipCallManager& sip, MsrpManager& msrp) : m_Sip(sip), m_Msrp(msrp) {}

  // First TCP port of the MSRP listeners; while running, a listener opens there at once.
  // 0; -2 outside 1..65535.
  int SetTcpPort(int port);
  // Results are the MSRP manager's; create operations set their out id to -1 before
  // anything is tried. 0; -1 unknown contact; -2 address unknown; -4 account gone.
  // The medium of a contact's chat message or composing state: 0 its MSRP call, -4 SIP
  // MESSAGE (also when the account has no MSRP); else the failure of the contact's lookup.
  int SelectChatMedium(int64_t contactId);
  // A contact message as a SIP MESSAGE through the contact handler; m_Sip's mutex held.
  int SendOverSip(int64_t contactId, const char* type, size_t length, const void* data, qtx_id* messageId);
  int FileTransferCreate(int64_t contactId, int direction, const char* path, const char* name, uint64_t size,
                         const char* type, const char* created, const char* modified, int digestType,
                         const char* digest, uint64_t rangeStart, uint64_t rangeEnd, int interfaceType,
                         qtx_id userData, qtx_id* transferId);
  int FileTransferCreateFromFile(int64_t contactId, const char* path, const char* name, const char* type,
                                 int digestType, qtx_id userData, qtx_id* transferId);
  int FileTransferAccept(uint64_t transferId, int interfaceType, const char* path, qtx_id userData);
  int FileTransferReject(uint64_t transferId);
  int FileTransferCancel(uint64_t transferId);
  int FileTransferComplete(uint64_t transferId);
  int FileTransferRead(uint64_t transferId, uint64_t length, void* buffer, uint64_t* count);
  int FileTransferWrite(uint64_t transferId, int length, const void* data);
  int SendPlainMessage(int64_t contactId, unsigned length, const char* text, qtx_id* messageId);
  int SendCustomMessage(int64_t contactId, const char* type, int length, const void* data, qtx_id* messageId);
  int SetMessageComposingState(int64_t contactId, bool composing);
  int ChatSessionCreate(int64_t contactId, int flags, int requiredFeatures, qtx_id* sessionId);
  int ChatSessionAccept(uint64_t sessionId, int flags);
  int ChatSessionReject(uint64_t sessionId);
  int ChatSessionSendMessage(uint64_t sessionId, const char* type, int length, const void* data,
                             uint64_t* messageId);
  int ChatSessionSetComposing(uint64_t sessionId, bool active);
  int ChatSessionEnd(int64_t sessionOrContactId);

 private:
  // The contact's account and address for an operation that starts a call (lock held).
  int ResolveContact(int64_t contactId, std::shared_ptr<SipUser>& user, sip::NameAddr& target);

  SipCallManager& m_Sip;
  MsrpManager& m_Msrp;
};

}  // namespace qtx
