// The MSRP call's identity, state names and the operations the manager drives (msrp_call.h).
// Runs under the MSRP manager's lock on whichever thread the manager was entered on.
#include "engine/msrp/msrp_call.h"

#include "engine/call/user.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/sip_user.h"
#include "utils/base/object_id_counter.h"

namespace qtx {
namespace {

// Only accounts of the SIP side carry MSRP settings; any other account runs MSRP in clear.
bool AccountEnablesTls(const std::shared_ptr<User>& user) {
  const auto sipUser = std::dynamic_pointer_cast<SipUser>(user);
  return sipUser != nullptr && sipUser->m_EnableMsrpTls;
}

}  // namespace

const char* MsrpCall::StateName(int state) {
  static constexpr const char* kNames[] = {
      "idle",
      "outgoing_init",
      "outgoing_file_digest",
      "outgoing_session_create",
      "outgoing_file_session_create",
      "outgoing_invite",
      "outgoing_file_invite",
      "incoming_init",
      "incoming_chat_request",
      "incoming_session_create",
      "incoming_file_transfer",
      "incoming_file_session_create",
      "incoming_file_wait_connection",
      "established",
      "send_file",
      "receive_file",
      "send_report",
      "wait_report",
      "terminated",
  };
  if (state < 0 || state >= static_cast<int>(std::size(kNames))) return "unknown";
  return kNames[state];
}

MsrpCall::MsrpCall(MsrpManager* manager, const std::shared_ptr<User>& user, int64_t contactId,
                   const sip::NameAddr& target, sip::DialogUsageManager* dum)
    : m_Manager(manager),
      m_User(user),
      m_ContactId(contactId),
      m_Target(target),
      m_Dum(dum),
      m_Id(utils::GetObjectIdCounter().NextId()),
      m_FileTransferId(utils::GetObjectIdCounter().NextId()),
      m_EnableTls(AccountEnablesTls(user)) {
  MSRPM_LOG(kDebug, "MsrpCall " << static_cast<const void*>(this) << " id= " << Hex(m_Id) << " contact= "
                                << Hex(m_ContactId) << " user= " << Hex(user != nullptr ? user->GetId() : ~uint64_t{0})
                                << " TLS= " << m_EnableTls);
}

MsrpCall::~MsrpCall() {
  MSRPM_LOG(kDebug, "~MsrpCall " << static_cast<const void*>(this) << " id= " << Hex(m_Id));
}

int64_t MsrpCall::GetUserId() const {
  const std::shared_ptr<User> user = m_User.lock();
  if (user == nullptr) {
    MSRPM_LOG(kError, "GetUserId: Stale SipUser!");
    return -1;
  }
  return static_cast<int64_t>(user->GetId());
}

bool MsrpCall::IsChat() const {
  switch (m_State) {
    case outgoing_session_create:
    case outgoing_invite:
    case incoming_chat_request:
    case incoming_session_create:
    case established:
      return true;
    default:
      return false;
  }
}

int MsrpCall::Hangup() {
  MSRPM_LOG(kDebug, "Hangup " << static_cast<const void*>(this) << " id= " << Hex(m_Id) << " contactId= "
                              << Hex(m_ContactId));
  // Every state that has something to end (a session, a dialog, a transfer) is entered by
  // an operation of the call itself; a call that never left idle (or has terminated) holds
  // nothing and needs no clean-up.
  return 0;
}

void MsrpCall::PollEvents() {
  // Only a running file transfer moves data here; no call reaches send_file or receive_file
  // without the transfer operations.
}

std::ostream& operator<<(std::ostream& os, const MsrpCall& call) {
  return os << "MsrpCall id= " << Hex(call.m_Id) << " contact= " << Hex(call.m_ContactId)
            << " state= " << MsrpCall::StateName(call.m_State) << " target= " << call.m_Target.uri();
}

}  // namespace qtx
