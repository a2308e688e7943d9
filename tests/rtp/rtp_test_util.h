// Loopback sockets and a scripted raw peer for the RTP session tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "rtp/rtp_endpoint.h"
#include "rtp/rtp_packet.h"
#include "rtp/udp_transmitter.h"

namespace rtptest {

// A UDP socket bound to an ephemeral port of the loopback address of the family.
struct LoopSocket {
  int fd = -1;
  rtp::Endpoint ep;
  // ip: another loopback address (127.0.0.2, ...) stands for a second host.
  explicit LoopSocket(bool v6 = false, const char* ip = nullptr) {
    fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    ep = *rtp::Endpoint::Parse(ip != nullptr ? ip : (v6 ? "::1" : "127.0.0.1"), 0);
    sockaddr_storage ss;
    socklen_t l = ep.ToSockaddr(0, ss);
    bind(fd, reinterpret_cast<sockaddr*>(&ss), l);
    l = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &l);
    ep = *rtp::Endpoint::FromSockaddr(ss);
  }
  ~LoopSocket() {
    if (fd >= 0) close(fd);
  }
  LoopSocket(const LoopSocket&) = delete;
  LoopSocket& operator=(const LoopSocket&) = delete;

  rtp::TransmissionParams Params() const {
    rtp::TransmissionParams p;
    p.family = ep.family;
    p.bindAddress = ep;
    p.socket = fd;
    return p;
  }
  void SendTo(const rtp::Endpoint& to, uint16_t port, const std::vector<uint8_t>& d) const {
    sockaddr_storage ss;
    const socklen_t l = to.ToSockaddr(port, ss);
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&ss), l);
  }
  // Next datagram within timeoutMs; empty when none came.
  std::vector<uint8_t> Receive(int timeoutMs = 1000) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    std::vector<uint8_t> b(65535);
    const ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return b;
  }
};

inline std::vector<uint8_t> MakeRtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc,
                                    size_t payloadLen = 160, bool marker = false) {
  std::vector<uint8_t> payload(payloadLen, 0x55), out;
  rtp::RtpPacket::Build(pt, marker, seq, ts, ssrc, payload.data(), payload.size(), out);
  return out;
}

}  // namespace rtptest
