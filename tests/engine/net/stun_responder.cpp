// The tests' STUN responder; see stun_responder.h.
#include "stun_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "peer/arrival_time.h"

namespace nettest {

namespace {

// Answers STUN Binding Requests on three UDP sockets from one background thread, with replies that
// a test configures. The constructor binds the sockets and then starts Run, which polls them,
// records each request and builds its reply with BuildBindingResponse. The setters and Arrivals
// share the mappings, drop flags and arrival list with Run under mutex_, so a change applies to
// the next request Run handles. The destructor wakes Run through an eventfd and joins it before
// closing the descriptors.
void Put16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// An IPv4 or (for a text with ':') IPv6 address attribute; XOR-MAPPED-ADDRESS masks an IPv6
// address with the cookie and the transaction id (RFC 5389 section 15.2).
void AddressAttribute(std::vector<uint8_t>& b, int type, const std::string& ip, int port, bool xorEncoding,
                      const std::string& tid) {
  const bool v6 = ip.find(':') != std::string::npos;
  uint8_t bytes[16] = {};
  inet_pton(v6 ? AF_INET6 : AF_INET, ip.c_str(), bytes);
  // The cookie alone masks the four bytes of an IPv4 address; the transaction id after it matters
  // only for IPv6.
  uint8_t mask[16] = {0x21, 0x12, 0xA4, 0x42};
  std::memcpy(mask + 4, tid.data(), std::min<size_t>(tid.size(), 12));
  const int length = v6 ? 16 : 4;
  Put16(b, type);
  // The length counts the reserved byte, family, port and address, not the type and length fields:
  // 8 for IPv4, 20 for IPv6.
  Put16(b, 4 + length);
  b.push_back(0);
  b.push_back(v6 ? 2 : 1);
  // The port is masked with the cookie's upper 16 bits: 40000 (0x9C40) goes out as 0xBD52.
  Put16(b, xorEncoding ? (port ^ 0x2112) : port);
  for (int i = 0; i < length; ++i) b.push_back(xorEncoding ? bytes[i] ^ mask[i] : bytes[i]);
}

// Port 0 lets the kernel choose, and the port read back goes to bound. On failure the result is -1
// and bound keeps its value.
int Bind(const char* ip, uint16_t port, uint16_t& bound) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &a.sin_addr);
  a.sin_port = htons(port);
  // Arrival times from the kernel: the responder thread may wake long after a datagram came
  // on a loaded machine, which would move the arrivals the retransmission test measures.
  peertest::EnableArrivalStamps(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

std::vector<uint8_t> BuildBindingResponse(const std::string& tid, const std::string& mappedIp, int mappedPort,
                                          bool xorEncoding, const std::string& otherIp, int otherPort,
                                          bool changedAttribute) {
  std::vector<uint8_t> b = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
  b.insert(b.end(), tid.begin(), tid.end());
  if (!mappedIp.empty()) AddressAttribute(b, xorEncoding ? 0x0020 : 0x0001, mappedIp, mappedPort, xorEncoding, tid);
  if (!otherIp.empty()) AddressAttribute(b, changedAttribute ? 0x0005 : 0x802C, otherIp, otherPort, false, tid);
  // The header's length field leaves out the 20 header bytes, which presumes a 12-byte tid. Two
  // IPv4 attributes of 12 bytes each give 44 - 20 = 24.
  const size_t len = b.size() - 20;
  b[2] = static_cast<uint8_t>(len >> 8);
  b[3] = static_cast<uint8_t>(len);
  return b;
}

StunResponder::StunResponder(std::string primaryIp, std::string altIp) : altIp_(std::move(altIp)) {
  // The port the kernel picked for the primary address may be taken on the alternate one, so each
  // retry closes the primary socket and draws a new port.
  for (int attempt = 0; attempt < 20 && fds_[1] < 0; ++attempt) {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = Bind(primaryIp.c_str(), 0, primaryPort_);
    uint16_t same = 0;
    fds_[1] = Bind(altIp_.c_str(), primaryPort_, same);
  }
  fds_[2] = Bind(altIp_.c_str(), 0, altPort_);
  if (fds_[0] < 0 || fds_[1] < 0 || fds_[2] < 0) throw std::runtime_error("stun responder: bind");
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because Run reads fds_ and stop_ without the lock.
  thread_ = std::thread([this] { Run(); });
}

StunResponder::~StunResponder() {
  const uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof(one));
  thread_.join();
  for (int fd : fds_) ::close(fd);
  ::close(stop_);
}

void StunResponder::SetMapping(Socket s, Mapping m) {
  std::lock_guard<std::mutex> lock(mutex_);
  mappings_[s] = std::move(m);
}

void StunResponder::SetOtherAddress(bool send, bool asChanged) {
  std::lock_guard<std::mutex> lock(mutex_);
  sendOther_ = send;
  asChanged_ = asChanged;
}

void StunResponder::SetXorOnly(bool xorOnly) {
  std::lock_guard<std::mutex> lock(mutex_);
  xorOnly_ = xorOnly;
}

void StunResponder::SetDrop(bool drop) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_ = drop;
}

void StunResponder::SetSourceMapping(uint16_t sourcePort, Mapping m) {
  std::lock_guard<std::mutex> lock(mutex_);
  sourceMappings_[sourcePort] = std::move(m);
}

// Holding a port twice or releasing one not held changes nothing.
void StunResponder::HoldSource(uint16_t sourcePort, bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hold) {
    heldSources_.insert(sourcePort);
  } else {
    heldSources_.erase(sourcePort);
  }
}

std::vector<StunResponder::Arrival> StunResponder::Arrivals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}

void StunResponder::Run() {
  uint8_t buffer[2048];
  for (;;) {
    pollfd fds[4] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}, {fds_[2], POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0) continue;
    // Checked before the sockets, so requests still queued at shutdown go unanswered.
    if (fds[3].revents != 0) return;
    for (int s = 0; s < 3; ++s) {
      if ((fds[s].revents & POLLIN) == 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof(from);
      std::chrono::steady_clock::time_point at;
      const ssize_t n =
          peertest::ReceiveStamped(fds_[s], buffer, sizeof(buffer), reinterpret_cast<sockaddr*>(&from), &fromLength, at);
      if (n < 20 || buffer[0] != 0x00 || buffer[1] != 0x01) continue;
      const std::string tid(reinterpret_cast<char*>(buffer + 8), 12);
      // Declared outside the locked block so that the send happens after mutex_ is released.
      std::vector<uint8_t> reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint16_t sourcePort = ntohs(from.sin_port);
        // Recorded before the drop check, so tests can count requests that get no answer.
        arrivals_.push_back({s, at, tid, sourcePort});
        if (drop_ || heldSources_.count(sourcePort) != 0) continue;
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
        auto bySource = sourceMappings_.find(sourcePort);
        // This reference points into shared state and is valid only under the lock.
        const Mapping& m = bySource != sourceMappings_.end() ? bySource->second : mappings_[s];
        const std::string mappedIp = m.ip.empty() ? std::string(ip) : m.ip;
        // With an empty ip both port settings are ignored. Otherwise a nonzero port wins over the
        // offset; source port 65000 with offset 1000 wraps to 464.
        const int mappedPort = m.ip.empty() ? ntohs(from.sin_port) : m.port != 0 ? m.port : (sourcePort + m.portOffset) % 65536;
        const bool other = s == kPrimary && sendOther_;
        reply = BuildBindingResponse(tid, mappedIp, mappedPort, xorOnly_, other ? altIp_ : "", altPort_, asChanged_);
      }
      ::sendto(fds_[s], reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }
}

}  // namespace nettest
