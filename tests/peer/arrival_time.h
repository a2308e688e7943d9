// When the kernel took a datagram in, on the steady clock, for tests that measure the gaps
// between retransmissions: the thread that reads the socket may wake long after the datagram
// came on a loaded machine, so its own clock reading would move the arrivals. Callers turn
// on SO_TIMESTAMPNS (EnableArrivalStamps) and read with ReceiveStamped.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace peertest {

inline void EnableArrivalStamps(int fd) {
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
}

// The kernel's stamp is wall-clock time; it is moved onto the steady clock by how long ago
// it was. Now when the datagram carries no stamp.
inline std::chrono::steady_clock::time_point ArrivalTime(msghdr& msg) {
  const auto now = std::chrono::steady_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{}, wall{};
    std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t agoNs = (wall.tv_sec - stamp.tv_sec) * 1000000000LL + (wall.tv_nsec - stamp.tv_nsec);
    if (agoNs >= 0) return now - std::chrono::nanoseconds(agoNs);
  }
  return now;
}

// recvfrom with the arrival time; flags as for recvmsg.
inline ssize_t ReceiveStamped(int fd, void* buffer, size_t size, sockaddr* from, socklen_t* fromLength,
                              std::chrono::steady_clock::time_point& at, int flags = 0) {
  iovec iov{buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_name = from;
  msg.msg_namelen = fromLength ? *fromLength : 0;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  const ssize_t n = ::recvmsg(fd, &msg, flags);
  if (n >= 0) {
    if (fromLength) *fromLength = msg.msg_namelen;
    at = ArrivalTime(msg);
  }
  return n;
}

}  // namespace peertest
