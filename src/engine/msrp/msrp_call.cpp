// The MSRP call as an object: construction and destruction, its state machine, the start of
// an outgoing or incoming call, the start of its MSRP session (directly or through the
// account's relay), the SIP call manager's MSRP INVITE test, Hangup and the common clean-up.
// Runs under the MSRP manager's lock on whichever thread entered the call (msrp_call.h).
#include "engine/msrp/msrp_call.h"

#include <iterator>

#include "engine/call/user.h"
#include "engine/msrp/digest_thread.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/msrp/msrp_pasta.h"
#include "engine/net/dns_manager.h"
#include "engine/sip/sip_user.h"
#include "sip/base/BaseException.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

// Only accounts of the SIP side carry MSRP settings; any other account runs MSRP in clear.
bool AccountEnablesTls(MsrpManager* manager, const std::shared_ptr<User>& user) {
  MsrpAccountSettings settings;
  return manager != nullptr && manager->AccountSettings(user, settings) && settings.tls;
}

SocketAddress Ipv4Wildcard() {
  SocketAddress address;
  address.v4.sin_family = AF_INET;
  return address;
}

// One MSRP medium as the SIP call manager must see it to hand the INVITE to MSRP: RFC 4975
// section 8.1 "message" media with the single format "*" and a path to reach the peer.
bool IsMsrpMedium(const sip::SdpContents::Session::Medium& medium) {
  if (medium.name() != "message") return false;
  // The SDP parser files numeric formats as codecs: they count as formats here too.
  if (medium.getFormats().size() != 1 || medium.getFormats().front() != "*" || !medium.codecs().empty()) return false;
  if (medium.protocol() != "TCP/MSRP" && medium.protocol() != "TCP/TLS/MSRP") return false;
  return medium.exists("path");
}

// Ends one INVITE usage on the SIP thread: the DUM runs the command in its own pass, where
// the handle is checked again (the usage may have gone in between).
template <class T>
void PostSessionEnd(sip::DialogUsageManager* dum, const sip::Handle<T>& handle) {
  dum->post(std::make_unique<sip::UsageCommand<T>>(handle, [](T& session) { session.end(); }));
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

const char* MsrpCall::SessionStateName(int state) {
  static constexpr const char* kNames[] = {"idle", "relay_resolve", "relay_create", "established", "terminated"};
  if (state < 0 || state >= static_cast<int>(std::size(kNames))) return "unknown";
  return kNames[state];
}

MsrpCall::MsrpCall(MsrpManager* manager, const std::shared_ptr<User>& user, int64_t contactId,
                   const sip::NameAddr& target, sip::DialogUsageManager* dum)
    : m_Manager(manager),
      m_ContactId(contactId),
      m_Target(target),
      m_Dum(dum),
      m_Id(utils::GetObjectIdCounter().NextId()),
      m_Tls(AccountEnablesTls(manager, user)),
      m_LocalAddress(Ipv4Wildcard()),
      m_RelayAddress(Ipv4Wildcard()),
      m_User(user) {
  utils::TimerQueue::NewOwnerId(m_TimerOwnerId);
  MSRPM_LOG(kDebug, "MsrpCall " << static_cast<const void*>(this) << " id= " << Hex(m_Id) << " contact= "
                                << Hex(m_ContactId) << " user= " << Hex(user != nullptr ? user->GetId() : ~uint64_t{0})
                                << " TLS= " << m_Tls);
}

MsrpCall::~MsrpCall() {
  MSRPM_LOG(kDebug, "~MsrpCall " << static_cast<const void*>(this) << " id= " << Hex(m_Id));
  // A call dropped without its clean-up (the manager going, a first step that failed) still
  // has its stack session: the deletion Hangup posts is cancelled below with every other
  // task of the call, and a session left in the stack would go on calling this object.
  const sip::Data sessionId = m_SessionId;
  try {
    Hangup();
  } catch (const std::exception& e) {
    MSRPM_LOG(kError, "~MsrpCall: Hangup failed: " << e.what());
  }
  utils::TimerQueue::ReleaseOwner(&m_TimerOwnerId);
  if (!sessionId.empty() && m_Manager != nullptr) {
    try {
      m_Manager->Stack().DeleteSession(sessionId);
    } catch (const std::exception& e) {
      MSRPM_LOG(kError, "~MsrpCall: DeleteSession failed: " << e.what());
    }
  }
  if (m_DigestThread != nullptr) {
    m_DigestThread->shutdown();
    m_DigestThread->join();
  }
}

// ---- identity and queries ----

int64_t MsrpCall::GetUserId() const {
  const std::shared_ptr<User> user = m_User.lock();
  if (user == nullptr) {
    MSRPM_LOG(kDebug, "GetUserId: Stale SipUser!");
    return -1;
  }
  return static_cast<int64_t>(user->GetId());
}

std::shared_ptr<SipUser> MsrpCall::GetSipUser() const { return std::dynamic_pointer_cast<SipUser>(m_User.lock()); }

std::optional<sip::NameAddr> MsrpCall::GetFrom() const {
  if ((m_Flags & eChatSessionAnonymous) != 0) return std::nullopt;
  const std::shared_ptr<SipUser> user = GetSipUser();
  if (user == nullptr) {
    MSRPM_LOG(kDebug, "GetFrom: Stale SipUser!");
    return std::nullopt;
  }
  return user->GetAor();
}

void MsrpCall::SetAcceptTypes(const MsrpAcceptTypeConfig& types) { m_LocalAcceptTypes = types; }

void MsrpCall::SetFlags(int32_t flags) { m_Flags = flags; }

void MsrpCall::SetRequiredFeatures(int32_t features) {
  m_RequiredFeatures = features;
  // A conference focus relays every participant's message inside CPIM (RFC 4975 section 7.1.1).
  if ((features & kRequireConference) != 0) m_LocalAcceptTypes.AddCpim(false);
}

bool MsrpCall::IsLiveChat() const {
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

void MsrpCall::AttachDialogSet(HandledDialogSet<sip::InviteSessionHandler>* dialogSet) {
  DetachDialogSet();
  if (dialogSet == nullptr) return;
  m_DialogSet = dialogSet;
  m_DialogSetHandle = dialogSet->getHandle();
  dialogSet->SetHandler(this);
}

void MsrpCall::DetachDialogSet() {
  // The DUM destroys a dialog set once its last usage has gone; the handle tells whether the
  // pointer still names a live one.
  if (m_DialogSet != nullptr && m_DialogSetHandle.isValid()) m_DialogSet->SetHandler(nullptr);
  m_DialogSet = nullptr;
  m_DialogSetHandle = sip::AppDialogSetHandle();
}

// ---- state machine ----

void MsrpCall::SetSessionState(int state) {
  MSRPM_LOG(kDebug, "Session " << static_cast<const void*>(&m_SessionState) << " " << SessionStateName(m_SessionState)
                               << " -> " << SessionStateName(state));
  m_SessionState = state;
}

int MsrpCall::CreateOutgoing() {
  MSRPM_LOG(kDebug, "CreateOutgoing " << static_cast<const void*>(this));
  if (m_State != idle) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return -2;
  }
  Transition(outgoing_init);
  const int result = CreateSession();
  // A direct session is created at once and its SessionCreated has already sent the INVITE.
  if (result != 0 || m_State != outgoing_init) return result;
  Transition(outgoing_session_create);
  return 0;
}

int MsrpCall::CreateIncoming(HandledDialogSet<sip::InviteSessionHandler>* dialogSet,
                             sip::ServerInviteSessionHandle session) {
  MSRPM_LOG(kDebug, "CreateIncoming " << static_cast<const void*>(this));
  if (m_State != idle) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return -2;
  }
  AttachDialogSet(dialogSet);
  m_ServerInviteSession = session;
  if (session.isValid()) m_InviteSession = session->getSessionHandle();
  Transition(incoming_init);
  return 0;
}

int MsrpCall::CreateSession() {
  MSRPM_LOG(kDebug, "CreateSession " << static_cast<const void*>(this));
  const std::shared_ptr<SipUser> user = GetSipUser();
  if (user == nullptr) {
    MSRPM_LOG(kDebug, "CreateSession: Stale SipUser!");
    return -2;
  }
  const MsrpAccountSettings settings = m_Manager->AccountSettings(user->GetId());
  if (!settings.relay || settings.relayUri.empty()) return CreateDirectSession();

  m_SessionInfo.password = settings.relayPassword;
  m_SessionInfo.userName = settings.relayAuthUsername.empty() ? user->GetName() : settings.relayAuthUsername;

  sip::Data text = settings.relayUri;
  if (!text.prefix("msrp://") && !text.prefix("msrps://")) text = (m_Tls ? "msrps://" : "msrp://") + text;
  if (text.find(";tcp") == sip::Data::npos) text += ";tcp";

  MSRPM_LOG(kDebug, "Parsing MSRP URI " << text);
  msrp::MsrpUrl url;
  sip::Data error;
  if (!url.Parse(text, error)) {
    MSRPM_LOG(kDebug, "Parse failed: " << error);
    return -2;
  }
  if (url.port() == 0) url.port() = kDefaultRelayPort;
  url.sessionId().clear();
  url.scheme() = m_Tls ? "msrps" : "msrp";
  m_RelayUrl = url;
  MSRPM_LOG(kDebug, "MSRP Relay URI: " << m_RelayUrl.ToData());
  MSRPM_LOG(kDebug, "Resolving " << m_RelayUrl.host());

  SetSessionState(session_relay_resolve);
  // The answer comes on the timer queue's thread. Held weakly, the call stays alive for an
  // answer already being delivered while another thread drops it; a call that is not shared
  // (never the manager's) is reached through the plain pointer, and releasing the request
  // stops any answer not yet delivered.
  dns::Manager& dns = dns::Manager::GetInstance();
  const std::shared_ptr<MsrpCall> self = weak_from_this().lock();
  m_RelayDnsRequest.reset();
  if (self != nullptr) {
    m_RelayDnsRequest = dns.DnsSrvRequest(m_RelayUrl.host(), m_RelayUrl.scheme(), "tcp",
                                          std::shared_ptr<dns::DnsHandler>(self, static_cast<dns::DnsHandler*>(this)),
                                          user->UseIPv6());
  } else {
    m_RelayDnsRequest = dns.DnsSrvRequest(m_RelayUrl.host(), m_RelayUrl.scheme(), "tcp", this, user->UseIPv6());
  }
  return 0;
}

bool MsrpCall::IsMsrpInvite(const sip::SipMessage& message) {
  if (!message.isRequest() || message.method() != sip::INVITE || !message.hasBody()) return false;
  try {
    const auto* sdp = dynamic_cast<const sip::SdpContents*>(message.getContents());
    if (sdp == nullptr) return false;
    for (const sip::SdpContents::Session::Medium& medium : sdp->session().media()) {
      if (!IsMsrpMedium(medium)) return false;
    }
    return true;
  } catch (const sip::BaseException& e) {
    // A body that does not parse as SDP is no MSRP offer; the plain call path refuses it.
    MSRPM_LOG(kDebug, "IsMsrpInvite: " << e.getMessage());
    return false;
  }
}

int MsrpCall::Hangup() {
  MSRPM_LOG(kDebug, "Hangup " << static_cast<const void*>(this) << " id= " << Hex(m_Id) << " contactId= "
                              << Hex(m_ContactId));
  switch (m_State) {
    case send_file:
    case receive_file:
      NormalCleanup();
      break;
    case idle:
    case terminated:
      break;
    default:
      CancelOutputQueue(__FILE__, __LINE__, "Hangup");
      NormalCleanup();
      break;
  }
  // Only this call holds the request: releasing it drops every answer not yet delivered.
  // (Cancel would wait for an answer being delivered, which waits for the manager's lock
  // this thread holds.)
  m_RelayDnsRequest.reset();
  return 0;
}

void MsrpCall::NormalCleanup() {
  if (!m_SessionId.empty()) {
    MSRPM_LOG(kDebug, "Posting DeleteSession for " << m_SessionId);
    const sip::Data sessionId = m_SessionId;
    m_Manager->PostWork(m_TimerOwnerId, 0, [sessionId](MsrpManager& manager) { manager.Stack().DeleteSession(sessionId); });
    m_SessionId.clear();
  }
  const uint64_t id = m_Id;
  m_Manager->PostWork(m_TimerOwnerId, 0, [id](MsrpManager& manager) { manager.RemoveCall(id); });

  switch (m_State) {
    case outgoing_file_digest:
      if (m_DigestThread != nullptr) {
        m_DigestThread->shutdown();
        m_DigestThread->join();
        m_DigestThread.reset();
      }
      break;
    case outgoing_invite:
    case outgoing_file_invite:
      // Ends the INVITE of the dialog set: CANCEL before a final answer, BYE after one.
      if (m_DialogSetHandle.isValid() && m_Dum != nullptr) {
        sip::DialogUsageManager* dum = m_Dum;
        dum->post(std::make_unique<sip::UsageCommand<sip::AppDialogSet>>(
            m_DialogSetHandle, [dum](sip::AppDialogSet& set) { dum->endDialogSet(set.getDialogSetId()); }));
      }
      break;
    case incoming_session_create:
    case incoming_file_session_create:
      if (m_ServerInviteSession.isValid() && m_Dum != nullptr) PostSessionEnd(m_Dum, m_ServerInviteSession);
      break;
    case established:
    case send_file:
    case receive_file:
    case send_report:
    case wait_report:
      if (m_InviteSession.isValid() && m_Dum != nullptr) PostSessionEnd(m_Dum, m_InviteSession);
      break;
    default:
      MSRPM_LOG(kDebug, "Unhandled clean-up for " << StateName(m_State));
      break;
  }

  DetachDialogSet();
  m_InviteSession = sip::InviteSessionHandle();
  m_ServerInviteSession = sip::ServerInviteSessionHandle();
  m_ClientInviteSession = sip::ClientInviteSessionHandle();
  Transition(terminated);
  SetSessionState(session_terminated);
}

std::ostream& operator<<(std::ostream& os, const MsrpCall& call) {
  return os << "MsrpCall id= " << Hex(call.m_Id) << " contact= " << Hex(call.m_ContactId)
            << " state= " << MsrpCall::StateName(call.m_State) << " target= " << call.m_Target.uri();
}

}  // namespace qtx
