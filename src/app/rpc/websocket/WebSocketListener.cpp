// The listening socket and the factories.
#include "app/rpc/websocket/WebSocketListener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/rpc/websocket/WebSocketClient.h"
#include "app/rpc/websocket/WebSocketServer.h"

namespace {
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;
// Connections the kernel holds before they are accepted: bursts of strangers reopening
// theirs must not fill it, or a newcomer's connect waits for a SYN retransmission.
constexpr int kBacklog = 256;
}  // namespace

bool CWebSocketListenerImpl::Initialize(const std::string& address, unsigned short port) {
  if (bound_.load() || port == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &results);
  std::string reason;
  if (resolved != 0) {
    reason = ::gai_strerror(resolved);
  } else {
    for (addrinfo* r = results; r; r = r->ai_next) {
      const int fd = ::socket(r->ai_family, r->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, r->ai_protocol);
      if (fd < 0) {
        reason = std::strerror(errno);
        continue;
      }
      const int on = 1;
      if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        break;
      }
      // Listening at once, not only at the first accept: connections that come before it
      // are queued instead of refused, and a port where another socket listens is refused
      // here (SO_REUSEADDR lets bind pass a port only bound elsewhere).
      if (::bind(fd, r->ai_addr, r->ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0) {
        ::freeaddrinfo(results);
        socket_.Reset(fd);
        bound_.store(true);
        return true;
      }
      reason = std::strerror(errno);
      ::close(fd);
    }
    ::freeaddrinfo(results);
  }
  std::lock_guard<std::mutex> errorLock(errorMutex_);
  lastError_ = reason;
  return false;
}

bool CWebSocketListenerImpl::Finalize() {
  if (!bound_.load()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  bound_.store(false);
  socket_.Close();
  return true;
}

CWebSocketServer* CWebSocketListenerImpl::Accept(bool* wouldBlock) {
  if (wouldBlock) *wouldBlock = false;
  if (!bound_.load()) return nullptr;
  try {
    int error = 0;
    const int accepted = socket_.Use([&](int fd) {
      int got;
      do {
        got = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      } while (got < 0 && errno == EINTR);
      if (got < 0) error = errno;
      return got;
    });
    if (accepted < 0 && error != 0) {
      // Gone before it was taken, or nothing waited: no failure of the listener.
      const bool none = error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED;
      if (wouldBlock) *wouldBlock = none;
      if (!none) {
        std::lock_guard<std::mutex> errorLock(errorMutex_);
        lastError_ = std::strerror(error);
      }
    }
    if (accepted < 0) return nullptr;
    // Each message goes out in one send: without Nagle's wait, an answer that follows
    // another is not held back until the client acknowledges the first.
    const int on = 1;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer that vanished without a FIN (a sleeping laptop, a dropped link) is found out
    // within about a minute, so its connection and threads end instead of waiting for ever.
    const int idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds, count = kKeepAliveProbes;
    ::setsockopt(accepted, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(accepted, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(accepted, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(accepted, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    return new CWebSocketServer(accepted);
  } catch (...) {
    return nullptr;
  }
}

bool CWebSocketListenerImpl::WatchWith(int epollFd, uint64_t tag) {
  return socket_.Use(
             [&](int fd) {
               epoll_event event{};
               event.events = EPOLLIN;
               event.data.u64 = tag;
               return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0 ? 1 : 0;
             },
             0) == 1;
}

bool CWebSocketListenerImpl::UnwatchFrom(int epollFd) {
  return socket_.Use([&](int fd) { return ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 1 : 0; }, 0) == 1;
}

std::string CWebSocketListenerImpl::GetLastError() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastError_;
}

CWebSocketListener* MakeWebSocketListener() { return new CWebSocketListenerImpl(); }

CWebSocketCommunication* MakeWebSocketClient() { return new CWebSocketClient(); }
