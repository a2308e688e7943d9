// STUN port resolution of media sockets: a Binding Request from the media socket itself to
// the server's current destination, read back from the same socket. Part of StunServer; runs
// on the SIP call manager's thread or under its lock.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/net/net_log.h"
#include "engine/net/network_helper.h"
#include "engine/net/random_string.h"
#include "engine/net/stun_message.h"
#include "engine/net/stun_port_answers.h"
#include "engine/net/stun_server.h"
#include "engine/net/stun_software.h"

namespace qtx {

namespace {

constexpr int64_t kPortRetransmitMs[] = {100, 300, 700, 1500, 3100};

// PollStunPort's result for a request just sent: still pending (1), or the send's failure.
int Sent(int sendResult) { return sendResult == 0 ? 1 : sendResult; }

}  // namespace

bool StunServer::IsDiscovering() const { return !m_Disabled && !m_GaveUp && m_StunState != Broken; }

bool StunServer::IsUsable() const {
  return (m_StunState == AddressAcquired || m_StunState == AddressProbing) &&
         m_NetworkType == E_NETWORK_NOT_SYMMETRIC_NAT && !m_Disabled;
}

int StunServer::AddStunPort(int64_t user, int socket, int64_t nowNs, StunPortAction action, int64_t call,
                            std::unique_ptr<IEvent>& event) {
  if (socket == -1) {
    NET_LOG(kError, "AddStunPort: Invalid UDP socket");
    return -1;
  }
  NET_LOG(kInfo, "AddStunPort: user " << user << " socket " << socket << " action " << ToString(action) << " call "
                                      << call << " ipv6 " << (m_IsIPv6 ? 1 : 0));
  if (m_TypeReported && !IsUsable()) {
    NET_LOG(kError, "AddStunPort: STUN is not usable in state " << ToString(m_StunState));
    return -2;
  }
  if (m_Ports.find(socket) != m_Ports.end()) {
    // The first entry stays and the new one goes with its event, before anything is sent: a
    // request of its own would replace the answer the socket holds for the first.
    event.reset();
    return 0;
  }
  auto entry = std::make_unique<StunPort>();
  NetworkHelper::MakeAnyAddress(m_IsIPv6 ? sip::V6 : sip::V4, 0, entry->publicAddress);
  entry->time = nowNs;
  entry->socket = socket;
  entry->action = action;
  entry->call = call;
  entry->user = user;
  if (IsUsable()) {
    const int rc = SendStunPortTest(*entry);
    if (rc != 0) {
      NET_LOG(kError, "AddStunPort: Failed to send the STUN Binding Request");
      StunPortAnswers::Instance().Forget(socket);
      return rc;
    }
  }
  entry->event = std::move(event);
  m_Ports.emplace(socket, std::move(entry));
  WakeOwner();  // the entry's retransmissions and answer are timed by the owner's thread
  NET_LOG(kDebug, "AddStunPort: Added socket " << socket << " for server " << m_StunDest);
  return 0;
}

StunPort* StunServer::FindStunPort(int socket, bool onlyResolved) {
  auto it = m_Ports.find(socket);
  if (it == m_Ports.end()) return nullptr;
  if (onlyResolved && !it->second->resolved) return nullptr;
  return it->second.get();
}

int StunServer::RemoveStunPort(StunPort* entry) {
  if (entry == nullptr) return 0;
  return RemoveStunPort(entry->socket);
}

int StunServer::RemoveStunPort(int socket) {
  m_Ports.erase(socket);
  StunPortAnswers::Instance().Forget(socket);
  return 0;
}

void StunServer::ClearStunPorts() {
  for (const auto& [socket, entry] : m_Ports) StunPortAnswers::Instance().Forget(socket);
  m_Ports.clear();
}

int StunServer::SendStunPortTest(StunPort& entry) {
  NET_LOG(kDebug, "SendStunPortTest: local socket= " << entry.socket);
  if (!IsUsable()) {
    NET_LOG(kError, "SendStunPortTest: STUN is not usable in state " << ToString(m_StunState));
    return -2;
  }
  if (entry.resolved) {
    NET_LOG(kDebug, "SendStunPortTest: Port resolve is complete");
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string host = m_StunDest.presentationFormat().c_str();
  const std::string port = std::to_string(m_StunDest.getPort());
  const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (status != 0 || found == nullptr) {
    NET_LOG(kError, "SendStunPortTest: getaddrinfo returned non-zero status: " << status);
    if (found != nullptr) ::freeaddrinfo(found);
    return -2;
  }
  std::string tid;
  if (!CreateRandomString(stun::kTransactionIdSize, tid)) {
    ::freeaddrinfo(found);
    return -2;
  }
  const std::vector<uint8_t> bytes = stun::BuildBindingRequest(tid, StunSoftware::CurrentValue());
  entry.transactionId = tid;
  entry.requestSent = true;
  // Before it leaves: the socket's media stream may read the answer the moment it comes.
  StunPortAnswers::Instance().Expect(entry.socket, tid);
  const ssize_t sent =
      ::sendto(entry.socket, bytes.data(), bytes.size(), MSG_NOSIGNAL, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  if (sent == static_cast<ssize_t>(bytes.size())) {
    NET_LOG(kDebug, "SendStunPortTest: Sent " << sent << " bytes");
    return 0;
  }
  NET_LOG(kError, "SendStunPortTest: Failed sending to " << m_StunDest);
  return -2;
}

bool StunServer::ReadPortAnswer(StunPort& entry, SocketAddress& mapped, int& error) {
  error = 0;
  stun::Message msg;
  // Taken by the socket's media stream, which reads the socket whenever it runs (a held
  // call's does): without the table the answer would be lost and the entry never resolved.
  if (std::optional<std::vector<uint8_t>> answer = StunPortAnswers::Instance().Take(entry.socket)) {
    return stun::Parse(answer->data(), answer->size(), msg) && msg.type == stun::kBindingSuccess &&
           msg.transactionId == entry.transactionId && msg.GetMappedAddress(mapped);
  }
  pollfd p{entry.socket, POLLIN, 0};
  const int ready = ::poll(&p, 1, 0);
  if (ready < 0) {
    error = -1;
    return false;
  }
  if (ready == 0 || (p.revents & POLLIN) == 0) return false;
  uint8_t buffer[2048];
  sockaddr_storage from{};
  socklen_t fromLength = sizeof(from);
  const ssize_t n =
      ::recvfrom(entry.socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) {
    error = -1;
    return false;
  }
  return stun::Parse(buffer, static_cast<size_t>(n), msg) && msg.type == stun::kBindingSuccess &&
         msg.transactionId == entry.transactionId && msg.GetMappedAddress(mapped);
}

// When PollStunPort next has work for the entry (under m_Mutex).
int64_t StunServer::PortDueNs(const StunPort& entry, int64_t nowNs) const {
  // The server's own discovery comes first; one that gave up releases the entry at once.
  if (!m_TypeReported) return IsDiscovering() ? kNothingDue : nowNs;
  if (!IsUsable() || !entry.requestSent) return nowNs;
  if (entry.resolved) return entry.time + m_RefreshPeriod * 1000000;
  const int n = entry.retransmitCount;
  if (n >= 5) return nowNs;
  // The answer comes on the media socket, which is not in the owner's select set.
  return std::min(entry.time + kPortRetransmitMs[n] * 1000000, nowNs + kPortAnswerPollMs * 1000000);
}

int StunServer::PollStunPort(StunPort& entry, int64_t nowNs) {
  if (!m_TypeReported && IsDiscovering()) return 1;
  if (!IsUsable()) {
    // Without a usable server nothing can resolve the port: a waiting call that kept
    // waiting would never go on.
    NET_LOG(kError, "PollStunPort: STUN is not usable in state " << ToString(m_StunState) << ", releasing socket "
                                                                 << entry.socket);
    entry.resolved = true;
    return kPortReleased;
  }
  if (entry.resolved) {
    if (nowNs < entry.time + m_RefreshPeriod * 1000000) return 1;
    entry.time = nowNs;
    entry.retransmitCount = 0;
    entry.resolved = false;
    // A request on its way is pending (1), never the 0 of an arrived answer: the SIP call
    // manager acts on 0 as a finished resolution.
    return Sent(SendStunPortTest(entry));
  }
  if (!entry.requestSent) {
    entry.time = nowNs;
    return Sent(SendStunPortTest(entry));
  }
  SocketAddress mapped;
  int error = 0;
  if (ReadPortAnswer(entry, mapped, error)) {
    entry.resolved = true;
    entry.time = nowNs;
    entry.publicAddress = mapped;
    StunPortAnswers::Instance().Forget(entry.socket);  // a late duplicate is nobody's now
    NET_LOG(kInfo, "PollStunPort: successfully resolved socket " << entry.socket << " on server " << m_StunDest
                                                                 << " to " << NetworkHelper::ToTuple(mapped));
    return 0;
  }
  if (error != 0) return error;
  const int n = entry.retransmitCount;
  if (n >= 5) {
    entry.resolved = true;
    return -2;
  }
  if (nowNs < entry.time + kPortRetransmitMs[n] * 1000000) return 1;
  entry.retransmitCount = n + 1;
  if (n < 4) return Sent(SendStunPortTest(entry));
  entry.resolved = true;
  NET_LOG(kError, "PollStunPort: resolving of socket " << entry.socket << " failed");
  return -2;
}

}  // namespace qtx
