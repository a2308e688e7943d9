// The listening socket and the factories.
#include "app/rpc/websocket/WebSocketListener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/rpc/websocket/WebSocketClient.h"
#include "app/rpc/websocket/WebSocketServer.h"

namespace {
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;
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
      const int fd = ::socket(r->ai_family, r->ai_socktype | SOCK_CLOEXEC, r->ai_protocol);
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
      if (::bind(fd, r->ai_addr, r->ai_addrlen) == 0 && ::listen(fd, 10) == 0) {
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
  socket_.Close();  // shutting the socket down ends an accept blocked on it
  return true;
}

CWebSocketCommunication* CWebSocketListenerImpl::Accept() {
  if (!bound_.load()) return nullptr;
  try {
    const int accepted = socket_.Use([&](int fd) {
      if (::listen(fd, 10) != 0) {
        std::lock_guard<std::mutex> errorLock(errorMutex_);
        lastError_ = std::strerror(errno);
        std::printf("listen failed");
        return -1;
      }
      return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    });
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

std::string CWebSocketListenerImpl::GetLastError() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastError_;
}

CWebSocketListener* MakeWebSocketListener() { return new CWebSocketListenerImpl(); }

CWebSocketCommunication* MakeWebSocketClient() { return new CWebSocketClient(); }
