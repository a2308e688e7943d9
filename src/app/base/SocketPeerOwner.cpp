// Peer owner lookup. The other socket's local address is our remote one and the other way
// round, so both sources look up the 4-tuple reversed.
#include "app/base/SocketPeerOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

struct Tuple {
  int family = 0;
  sockaddr_storage local{};
  sockaddr_storage remote{};
};

bool ReadTuple(int fd, Tuple& t) {
  socklen_t n = sizeof t.local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&t.local), &n) != 0) return false;
  n = sizeof t.remote;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&t.remote), &n) != 0) return false;
  t.family = t.local.ss_family;
  return t.family == AF_INET || t.family == AF_INET6;
}

uint16_t PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_port;
  return reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
}

// The address as four 32-bit words in network order (an IPv4 address fills the first).
void WordsOf(const sockaddr_storage& a, uint32_t words[4]) {
  std::memset(words, 0, 4 * sizeof(uint32_t));
  if (a.ss_family == AF_INET)
    words[0] = reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr;
  else
    std::memcpy(words, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, 16);
}

// The timer kind of a time-wait entry, in inet_diag and in /proc/net/tcp's "tr" column.
constexpr uint8_t kTimeWaitTimer = 3;

PeerOwner AskDiagnostics(const Tuple& t) {
  PeerOwner owner;
  int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (s < 0) return owner;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<uint8_t>(t.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer socket: its source is our remote end, its destination our local end.
  message.request.id.idiag_sport = PortOf(t.remote);
  message.request.id.idiag_dport = PortOf(t.local);
  WordsOf(t.remote, message.request.id.idiag_src);
  WordsOf(t.local, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  timeval timeout{1, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (sendto(s, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    close(s);
    return owner;
  }
  alignas(nlmsghdr) char buffer[8192];
  ssize_t n = recv(s, buffer, sizeof buffer, 0);
  close(s);
  if (n <= 0) return owner;
  int remaining = static_cast<int>(n);
  for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
    if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) break;
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* reply = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (reply->id.idiag_sport != message.request.id.idiag_sport ||
        reply->id.idiag_dport != message.request.id.idiag_dport)
      continue;
    // A time-wait entry (timer 3) is what remains of a socket already closed: the kernel
    // reports uid 0 for it, which would pass for root.
    if (reply->idiag_timer == kTimeWaitTimer) return owner;
    owner.source = ePeerOwnerSource_tag::kSocketDiagnostics;
    owner.uid = reply->idiag_uid;
    return owner;
  }
  return owner;
}

// One address of /proc/net/tcp[6]: hexadecimal 32-bit words as the kernel prints them
// (each in host order), a colon, the port in hexadecimal.
bool ParseProcAddress(const std::string& text, int family, uint32_t words[4], uint16_t& port) {
  size_t colon = text.find(':');
  size_t digits = family == AF_INET ? 8 : 32;
  if (colon != digits) return false;
  std::memset(words, 0, 4 * sizeof(uint32_t));
  for (size_t w = 0; w < digits / 8; ++w) {
    unsigned long v = std::strtoul(text.substr(w * 8, 8).c_str(), nullptr, 16);
    words[w] = static_cast<uint32_t>(v);  // the kernel printed the network-order word natively
  }
  port = htons(static_cast<uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 16)));
  return true;
}

PeerOwner AskProcfs(const Tuple& t) {
  PeerOwner owner;
  uint32_t wantLocal[4], wantRemote[4];
  WordsOf(t.remote, wantLocal);  // the peer's local end
  WordsOf(t.local, wantRemote);
  uint16_t wantLocalPort = PortOf(t.remote), wantRemotePort = PortOf(t.local);
  std::ifstream in(t.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    uint32_t l[4], r[4];
    uint16_t lp = 0, rp = 0;
    if (!ParseProcAddress(local, t.family, l, lp) || !ParseProcAddress(remote, t.family, r, rp)) continue;
    if (lp != wantLocalPort || rp != wantRemotePort) continue;
    if (std::memcmp(l, wantLocal, sizeof l) != 0 || std::memcmp(r, wantRemote, sizeof r) != 0) continue;
    if (timer.rfind("03:", 0) == 0) return owner;  // time-wait: uid 0 stands for nobody
    owner.source = ePeerOwnerSource_tag::kProcNetTcp;
    owner.uid = static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
    return owner;
  }
  return owner;
}

}  // namespace

const char* PeerOwnerSourceName(ePeerOwnerSource_tag source) {
  switch (source) {
    case ePeerOwnerSource_tag::kSocketDiagnostics:
      return "socket diagnostics";
    case ePeerOwnerSource_tag::kProcNetTcp:
      return "procfs";
    case ePeerOwnerSource_tag::kNone:
      break;
  }
  return "none";
}

PeerOwner FindSocketPeerOwner(int fd, ePeerLookup_tag lookup) {
  Tuple t;
  if (!ReadTuple(fd, t)) return {};
  if (lookup != ePeerLookup_tag::kProcfsOnly) {
    PeerOwner owner = AskDiagnostics(t);
    if (owner.Found() || lookup == ePeerLookup_tag::kDiagnosticsOnly) return owner;
  }
  return AskProcfs(t);
}
