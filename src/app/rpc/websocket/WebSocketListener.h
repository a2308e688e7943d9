// CWebSocketListener: a listening IPv4 TCP socket that accepts WebSocket connections, with
// CWebSocketListenerImpl its implementation, and the factories of listeners and clients.
// The socket never blocks: Accept runs on the listening thread when its event loop says a
// connection waits; Finalize may be called from another thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "app/rpc/websocket/WebSocketCommunication.h"
#include "app/rpc/websocket/WebSocketServer.h"

class CWebSocketListener {
 public:
  virtual ~CWebSocketListener() = default;
  // Binds address (empty: every local IPv4 address) and port; false when already bound,
  // when port is 0 or when nothing binds (GetLastError says why).
  virtual bool Initialize(const std::string& address, unsigned short port) = 0;
  virtual bool Finalize() = 0;
  // A new server connection whose handshake has not begun (the caller owns it), or null;
  // wouldBlock then says whether none was waiting (rather than a failure).
  virtual CWebSocketServer* Accept(bool* wouldBlock = nullptr) = 0;
  // Adds the listening socket to an epoll set (level-triggered, tag as the event's data), or
  // removes it; false when it is not bound.
  virtual bool WatchWith(int epollFd, uint64_t tag) = 0;
  virtual bool UnwatchFrom(int epollFd) = 0;
  virtual std::string GetLastError() const = 0;
};

class CWebSocketListenerImpl : public CWebSocketListener {
 public:
  CWebSocketListenerImpl() = default;
  ~CWebSocketListenerImpl() override { Finalize(); }

  bool Initialize(const std::string& address, unsigned short port) override;
  bool Finalize() override;
  CWebSocketServer* Accept(bool* wouldBlock = nullptr) override;
  bool WatchWith(int epollFd, uint64_t tag) override;
  bool UnwatchFrom(int epollFd) override;
  std::string GetLastError() const override;

 private:
  std::mutex mutex_;  // Initialize and Finalize
  std::atomic<bool> bound_{false};
  CSocketHolder socket_;
  mutable std::mutex errorMutex_;
  std::string lastError_;
};

CWebSocketListener* MakeWebSocketListener();
CWebSocketCommunication* MakeWebSocketClient();
