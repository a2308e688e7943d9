// One MSRP chat session or file transfer over one SIP INVITE dialog. Created only by
// MsrpManager::CreateCall and held by shared references (the manager's registries, plus
// copies taken while work runs); the manager walks, hangs up and polls its calls under its
// own lock, on the host's threads, the SIP thread and the timer queue's worker.
//
// This holds what the manager itself relies on: identity (call id, user, contact, the id of
// the call's file-transfer object), the state with its names and queries, Hangup and the
// file-transfer poll. The operations that leave idle (outgoing and incoming chat, file
// transfers, the MSRP session and its dialog) come with the MSRP call's own subsystem; until
// then a call stays idle, so Hangup and PollEvents have nothing to end or advance.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "sip/message/NameAddr.h"

namespace sip {
class DialogUsageManager;
}

namespace qtx {

class MsrpManager;
class User;

class MsrpCall : public std::enable_shared_from_this<MsrpCall> {
 public:
  enum State : int {
    idle = 0,
    outgoing_init = 1,
    outgoing_file_digest = 2,
    outgoing_session_create = 3,
    outgoing_file_session_create = 4,
    outgoing_invite = 5,
    outgoing_file_invite = 6,
    incoming_init = 7,
    incoming_chat_request = 8,
    incoming_session_create = 9,
    incoming_file_transfer = 10,
    incoming_file_session_create = 11,
    incoming_file_wait_connection = 12,
    established = 13,
    send_file = 14,
    receive_file = 15,
    send_report = 16,
    wait_report = 17,
    terminated = 18,
  };
  // The state's name for the log; "unknown" for any other value.
  static const char* StateName(int state);

  // Takes a new call id and a new file-transfer id from the process-wide counter, starts in
  // idle and copies the account's MSRP-over-TLS setting. The call keeps the user weakly.
  // contactId -1: no contact.
  MsrpCall(MsrpManager* manager, const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& target,
           sip::DialogUsageManager* dum);
  ~MsrpCall();
  MsrpCall(const MsrpCall&) = delete;
  MsrpCall& operator=(const MsrpCall&) = delete;

  uint64_t GetId() const { return m_Id; }
  // The account's id; -1 (logged) when the account no longer exists.
  int64_t GetUserId() const;
  int64_t GetContactId() const { return m_ContactId; }
  uint64_t GetFileTransferId() const { return m_FileTransferId; }
  MsrpManager* GetManager() const { return m_Manager; }
  int GetState() const { return m_State; }
  bool IsTlsEnabled() const { return m_EnableTls; }
  const sip::NameAddr& GetTarget() const { return m_Target; }
  sip::DialogUsageManager* GetDum() const { return m_Dum; }

  // Chat states: outgoing_session_create, outgoing_invite, incoming_chat_request,
  // incoming_session_create, established.
  bool IsChat() const;
  bool IsEstablished() const { return m_State == established; }

  // Ends whatever the call runs; never removes it from the manager's registries itself
  // (removal comes later through MsrpManager::RemoveCall). 0.
  int Hangup();
  // Advances a running file transfer (states send_file and receive_file only).
  void PollEvents();

  // One line for the log.
  friend std::ostream& operator<<(std::ostream& os, const MsrpCall& call);

 private:
  MsrpManager* m_Manager;      // not owned; outlives every call it registers
  std::weak_ptr<User> m_User;  // the account may go before the call
  int64_t m_ContactId;         // -1: no contact
  sip::NameAddr m_Target;      // the peer's address
  sip::DialogUsageManager* m_Dum;  // not owned; the SIP call manager's
  uint64_t m_Id;               // call id, from the process-wide counter
  uint64_t m_FileTransferId;   // id of the call's file-transfer object (every call has one)
  int m_State = idle;
  bool m_EnableTls;            // copied from the account when the call is built
};

}  // namespace qtx
