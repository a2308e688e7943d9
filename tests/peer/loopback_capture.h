// The UDP datagrams sent on loopback to (or from) one port, in the order they went out, for rows that
// check the order of requests on the wire: a packet socket on "lo" opened before the step
// (needs root, as the namespace tests have), drained afterwards. Each datagram is seen once
// (the copy the interface receives), with the time it passed when the capture is stamped: a
// bench reads the wire after its round, and read times would then say nothing. Test thread only.
#pragma once

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace peertest {

class LoopbackCapture {
 public:
  // port: the destination port whose datagrams are kept, or with fromPort their source port
  // (a server's answers and requests to every peer); 0 keeps every datagram.
  explicit LoopbackCapture(int port, bool fromPort = false, bool stamped = false) : port_(port), fromPort_(fromPort) {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd_ < 0) return;
    // Room for every datagram of a row that drains only at its end.
    const int size = 8 << 20, on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (at.sll_ifindex == 0 || (stamped && ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackCapture() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;

  bool ok() const { return fd_ >= 0; }
  using Wall = std::chrono::system_clock;
  struct Datagram {
    int source = 0, destination = 0;
    std::string payload;
    Wall::time_point passed{};  // when the capture is stamped
  };
  // Whether a datagram is there to drain within timeoutMs.
  bool Wait(int timeoutMs) {
    pollfd entry{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&entry, 1, timeoutMs) == 1;
  }
  // The datagrams to the port captured since the last call, in order.
  std::vector<Datagram> DrainDatagrams() {
    std::vector<Datagram> datagrams;
    std::vector<char> buffer(65536);
    for (;;) {
      sockaddr_ll from{};
      iovec part{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = fd_ < 0 ? -1 : ::recvmsg(fd_, &message, 0);
      if (n <= 0) return datagrams;
      Wall::time_point passed{};
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          passed = Wall::time_point(std::chrono::duration_cast<Wall::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                               std::chrono::nanoseconds(ts.tv_nsec)));
        }
      if (from.sll_pkttype == PACKET_OUTGOING || static_cast<size_t>(n) < sizeof(iphdr)) continue;
      const auto* ip = reinterpret_cast<const iphdr*>(buffer.data());
      const size_t header = ip->ihl * 4u;
      if (ip->protocol != IPPROTO_UDP || static_cast<size_t>(n) < header + sizeof(udphdr)) continue;
      const auto* udp = reinterpret_cast<const udphdr*>(buffer.data() + header);
      if (port_ != 0 && ntohs(fromPort_ ? udp->source : udp->dest) != port_) continue;
      datagrams.push_back({ntohs(udp->source), ntohs(udp->dest),
                           std::string(buffer.data() + header + sizeof(udphdr), buffer.data() + n), passed});
    }
  }
  // Their payloads only.
  std::vector<std::string> Drain() {
    std::vector<std::string> payloads;
    for (Datagram& d : DrainDatagrams()) payloads.push_back(std::move(d.payload));
    return payloads;
  }

 private:
  int fd_ = -1;
  int port_;
  bool fromPort_;
};

}  // namespace peertest
