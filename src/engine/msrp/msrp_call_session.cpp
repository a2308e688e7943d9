// MSRP call: the session of the MSRP stack a call runs over, made directly or through the
// account's relay (RFC 4976), the local transport and path it publishes, the outgoing INVITE
// with its SDP offer, the answer of an accepted incoming INVITE, the peer's path and the
// session's To-Path, and the start of sending a file the peer asked for. Runs where the
// call's callers run (msrp_call.h); the relay's DNS answer is moved onto a task of the call.
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_local_medium.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/net/dns_result.h"
#include "engine/net/network_helper.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/InviteSession.h"
#include "sip/message/SipMessage.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

constexpr int kErrorDnsFailed = 11;       // "Failed to resolve address in DNS"
constexpr int kErrorRequestFailed = 12;   // "Failed to generate request"
constexpr int kErrorMediaFailed = 29;     // "Failed to create media streams"
constexpr uint64_t kUnknownSize = ~uint64_t{0};  // the stack's -1: size or range stop not given

// The address with its port, for the log.
sip::Data AddressForLog(const SocketAddress& address) {
  if (!address.isV4() && !address.isV6()) return "(none)";
  const sip::Data host = NetworkHelper::AddressToString(address);
  return (address.isV6() ? "[" + host + "]" : host) + ":" + sip::Data(static_cast<int>(NetworkHelper::GetPort(address)));
}

// An IPv4 peer reached over an IPv6 socket shows up as ::ffff:a.b.c.d; the path, the SDP
// address and its address type must then be the plain IPv4 form, or an IPv4-only peer
// cannot reach us.
SocketAddress Unmapped(const SocketAddress& address) {
  if (!address.isV6() || !IN6_IS_ADDR_V4MAPPED(&address.v6.sin6_addr)) return address;
  in_addr v4{};
  std::memcpy(&v4, &address.v6.sin6_addr.s6_addr[12], sizeof v4);
  SocketAddress out;
  NetworkHelper::MakeIPv4Address(out, v4, NetworkHelper::GetPort(address));
  return out;
}

// The states in which a session is still being made; only these take relay answers.
bool IsSessionCreating(int state) {
  return state == MsrpCall::outgoing_session_create || state == MsrpCall::outgoing_file_session_create ||
         state == MsrpCall::incoming_session_create || state == MsrpCall::incoming_file_session_create;
}

// The states whose offer carries the file attributes.
bool OffersFile(int state) {
  return state == MsrpCall::outgoing_file_session_create || state == MsrpCall::outgoing_file_invite ||
         state == MsrpCall::incoming_file_session_create || state == MsrpCall::send_file ||
         state == MsrpCall::receive_file;
}

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// A set-up step that cannot go on: the queued messages and the session fail with the local
// error, the contact is held back for the manager's default time and the call ends.
void MsrpCall::FailSessionSetUp(int localError, int line, const char* function) {
  FailOutputQueue(localError, __FILE__, line, function);
  m_Manager->Graylist(m_ContactId, 0);
  NormalCleanup();
}

int MsrpCall::PrepareTransport() {
  MSRPM_LOG(kDebug, "PrepareTransport " << static_cast<const void*>(this));
  const std::shared_ptr<SipUser> user = GetSipUser();
  if (user == nullptr) {
    MSRPM_LOG(kDebug, "PrepareTransport: Stale SipUser!");
    return -2;
  }
  const SocketAddress server = user->GetResolvedServer();
  MSRPM_LOG(kDebug, "Determining source for " << AddressForLog(server));
  SocketAddress local;
  try {
    NetworkHelper::determineSourceAddress(local, server);
  } catch (const std::exception& e) {
    MSRPM_LOG(kDebug, "Failed to determine local address: " << e.what());
    return -2;
  }
  // The network helper answers the wildcard when no route leads to the server: a path with
  // that address would send the peer to itself, so the session is not made.
  if ((!local.isV4() && !local.isV6()) || NetworkHelper::IsAnyAddress(local)) {
    MSRPM_LOG(kDebug, "Failed to determine local address: no source address towards " << AddressForLog(server));
    return -2;
  }
  m_LocalAddress = Unmapped(local);

  uint16_t port = 0;
  if (m_Tls) {
    m_Manager->EnsureTlsTransport();
    port = static_cast<uint16_t>(m_Manager->GetTlsPort());
    m_SessionInfo.transportName = "TLS";
    m_SessionInfo.scheme = "msrps";
  } else {
    m_Manager->EnsureTcpTransport();
    port = static_cast<uint16_t>(m_Manager->GetTcpPort());
    m_SessionInfo.transportName = "TCP";
    m_SessionInfo.scheme = "msrp";
  }
  NetworkHelper::SetPort(port, m_LocalAddress);
  m_SessionInfo.host = NetworkHelper::AddressToString(m_LocalAddress);
  m_SessionInfo.port = sip::Data(static_cast<int>(port));
  m_SessionInfo.transportParameter = "tcp";
  m_SessionInfo.handler = static_cast<msrp::CMsrpHandler*>(this);
  return 0;
}

int MsrpCall::CreateDirectSession() {
  MSRPM_LOG(kDebug, "CreateDirectSession " << static_cast<const void*>(this));
  if (PrepareTransport() != 0) return -2;
  m_ConnectionAddress = m_SessionInfo.host;
  m_SessionInfo.relayUrl = msrp::MsrpUrl();
  m_SessionId = m_Manager->Stack().CreateSession(m_SessionInfo);
  // The URL the stack gave the session itself; an IPv6 host is bracketed there as RFC 4975
  // section 9 requires, or the peer's To-Path would name no session of ours.
  const sip::Data& host = m_SessionInfo.host;
  const bool v6 = host.find(":") != sip::Data::npos;
  m_LocalPath = m_SessionInfo.scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + m_SessionInfo.port + "/" +
                m_SessionId + ";" + m_SessionInfo.transportParameter;
  SetSessionState(session_established);
  return SessionCreated();
}

// The DNS manager calls in on the timer queue's worker holding the request's own lock, which
// Hangup takes to cancel it while holding the MSRP manager's lock: taking the manager's lock
// here could deadlock, so the answer is handed to a task of the call that finds the call by
// its id under the manager's lock, like every deferred step of a call. The step acts only
// while the session is still being made and releases the request in every case.
void MsrpCall::PostRelayStep(const std::function<void(MsrpCall*)>& step) {
  const uint64_t id = m_Id;
  m_Manager->PostWork(m_TimerOwnerId, 0, [id, step](MsrpManager& manager) {
    manager.RunOnCallLocked(id, [&](MsrpCall* call) {
      if (IsSessionCreating(call->m_State)) {
        step(call);
      } else {
        MSRPM_LOG(kDebug, "Invalid state " << StateName(call->m_State));
      }
      call->m_RelayDnsRequest.reset();
    });
  });
}

void MsrpCall::onDnsResult(dns::Result& result) {
  const SocketAddress address = result.GetFirstAddress();
  const sip::Data query = result.GetQuery();
  MSRPM_LOG(kDebug, "onDnsResult " << static_cast<const void*>(this) << ": " << query << " -> "
                                   << AddressForLog(address));
  PostRelayStep([address](MsrpCall* call) {
    call->m_RelayAddress = address;
    if (call->CreateRelaySession() == 0) return;
    MSRPM_LOG(kDebug, "CreateRelaySession failed");
    if (IsSessionCreating(call->m_State)) call->FailSessionSetUp(kErrorMediaFailed, __LINE__, "onDnsResult");
  });
}

void MsrpCall::onDnsFailed(dns::Result& result) {
  MSRPM_LOG(kDebug, "onDnsResult " << static_cast<const void*>(this) << " " << result.GetQuery() << " -> failed");
  PostRelayStep([](MsrpCall* call) { call->FailSessionSetUp(kErrorDnsFailed, __LINE__, "onDnsFailed"); });
}

int MsrpCall::CreateRelaySession() {
  MSRPM_LOG(kDebug, "CreateRelaySession " << static_cast<const void*>(this));
  if (PrepareTransport() != 0) return -2;
  m_SessionInfo.scheme = m_RelayUrl.scheme();
  m_SessionInfo.relayUrl = m_RelayUrl;
  // With the relay URL set the stack connects to the relay and authenticates there; the
  // outcome comes back through OnResponse.
  m_SessionId = m_Manager->Stack().CreateSession(m_SessionInfo);
  SetSessionState(session_relay_create);
  return 0;
}

int MsrpCall::SessionCreated() {
  MSRPM_LOG(kDebug, "SessionCreated " << static_cast<const void*>(this));
  switch (m_State) {
    case outgoing_init:
    case outgoing_session_create:
      Transition(outgoing_invite);
      return OutgoingInvite();
    case outgoing_file_session_create:
      Transition(outgoing_file_invite);
      return OutgoingInvite();
    case incoming_session_create:
    case incoming_file_session_create:
      if (IncomingSessionCreated() != 0) {
        FailSessionSetUp(kErrorMediaFailed, __LINE__, "SessionCreated");
        return -2;
      }
      return 0;
    default:
      MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
      return -2;
  }
}

int MsrpCall::OutgoingInvite() {
  MSRPM_LOG(kDebug, "OutgoingInvite " << static_cast<const void*>(this));
  const std::shared_ptr<SipUser> user = GetSipUser();
  if (user == nullptr) {
    MSRPM_LOG(kDebug, "OutgoingInvite: Stale SipUser!");
    return -2;
  }
  const sip::Data transport = SipUser::TransportName(user->m_Transport.load());
  const std::shared_ptr<SipUser::Profile> profile = user->GetProfile();
  try {
    if (m_Dum == nullptr) throw std::runtime_error("no dialog usage manager");
    if (profile == nullptr) throw std::runtime_error("account has no profile");
    m_Target.uri().setParam(sip::p_transport, transport);
    const std::unique_ptr<sip::SdpContents> offer = BuildOffer();
    sip::InviteSessionHandler* handler = this;
    // Tied to the manager's registration: once the MSRP side has gone, DUM's later callbacks
    // of this dialog reach no call.
    auto dialogSet = std::make_unique<HandledDialogSet<sip::InviteSessionHandler>>(
        *m_Dum, profile, handler, m_Manager != nullptr ? m_Manager->SipToken() : std::weak_ptr<const void>());
    HandledDialogSet<sip::InviteSessionHandler>* set = dialogSet.get();
    std::unique_ptr<sip::SipMessage> invite = m_Dum->makeInviteSession(m_Target, profile, offer.get(),
                                                                       std::move(dialogSet));
    AttachDialogSet(set);
    invite->header(sip::h_RequestLine).uri().setParam(sip::p_transport, transport);
    if (!invite->header(sip::h_Contacts).empty()) {
      invite->header(sip::h_Contacts).front().uri().setParam(sip::p_transport, transport);
    }
    m_Dum->send(std::move(invite));
  } catch (const std::exception& e) {
    MSRPM_LOG(kDebug, "Failed to send INVITE: " << e.what());
    FailSessionSetUp(kErrorRequestFailed, __LINE__, "OutgoingInvite");
    return -2;
  }
  return 0;
}

std::unique_ptr<sip::SdpContents> MsrpCall::BuildOffer() {
  auto sdp = std::make_unique<sip::SdpContents>();
  sip::SdpContents::Session& session = sdp->session();
  msrpsdp::FillSession(session, m_SdpOriginUser, MonotonicMs(), static_cast<uint64_t>(m_SdpOriginVersion),
                       m_SdpSessionName, m_LocalAddress, m_ConnectionAddress);
  session.addMedium(msrpsdp::BuildLocalMedium(LocalMediumOf(OffersFile(m_State), true)));
  return sdp;
}

int MsrpCall::IncomingSessionCreated() {
  MSRPM_LOG(kDebug, "IncomingSessionCreated " << static_cast<const void*>(this));
  const std::unique_ptr<sip::SdpContents> answer =
      m_RemoteOffer != nullptr ? GenerateAnswer(*m_RemoteOffer) : nullptr;
  if (answer == nullptr) {
    MSRPM_LOG(kDebug, "Failed to generate answer");
    return -2;
  }
  try {
    // The handle throws when the usage has gone meanwhile (the caller cancelled).
    m_ServerInviteSession->provideAnswer(*answer);
    m_ServerInviteSession->accept(200);
  } catch (const std::exception& e) {
    MSRPM_LOG(kDebug, "Failed to provideAnswer: " << e.what());
    return -2;
  }
  switch (m_State) {
    case incoming_session_create:
      Transition(established);
      ProcessOutputQueueAndComposing();
      return 0;
    case incoming_file_session_create:
      if (m_FileTransfer.Begin() != 0) return -2;
      Transition(m_FileTransfer.GetDirection() == 1 ? receive_file : incoming_file_wait_connection);
      return 0;
    default:
      MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
      return 0;
  }
}

int MsrpCall::SetRemotePath(const sip::SdpContents::Session::Medium& medium) {
  if (!medium.exists("path")) {
    MSRPM_LOG(kDebug, "No path attribute");
    return -2;
  }
  m_RemotePath = medium.getValues("path").front();
  MSRPM_LOG(kDebug, "Remote Path: " << m_RemotePath);
  return 0;
}

int MsrpCall::UpdateToPath() {
  sip::Data toPath = m_RelayPath;
  if (!toPath.empty()) toPath += " ";
  toPath += m_RemotePath;
  MSRPM_LOG(kDebug, "UpdateToPath " << static_cast<const void*>(this) << " to " << toPath);
  return m_Manager->Stack().UpdateToPath(m_SessionId, toPath) == 0 ? 0 : -2;
}

void MsrpCall::ConnectionCompleted() {
  MSRPM_LOG(kDebug, "ConnectionCompleted " << static_cast<const void*>(this));
  if (m_State != incoming_file_wait_connection) {
    MSRPM_LOG(kDebug, "Invalid state " << StateName(m_State));
    return;
  }
  Transition(send_file);
  const MsrpFileMedium::FileSelector& selector = m_FileMedium.selector;
  const MsrpFileMedium::FileRange& range = m_FileMedium.range;
  const uint64_t total = selector.hasSize ? selector.size : kUnknownSize;
  const uint64_t first = range.empty ? 0 : range.start;
  const uint64_t last = range.empty ? 0 : (range.hasStop ? range.stop : kUnknownSize);
  m_Manager->Stack().SendMessage(m_SessionId, selector.type, total, first, last,
                                 static_cast<msrp::MsrpMessageHandler*>(this));
}

}  // namespace qtx
