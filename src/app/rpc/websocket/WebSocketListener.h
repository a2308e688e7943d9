// CWebSocketListener: a listening IPv4 TCP socket that accepts WebSocket connections, with
// CWebSocketListenerImpl its implementation, and the factories of listeners and clients.
// Accept runs on the listening thread; Finalize may be called from another thread and ends
// a blocked Accept.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "app/rpc/websocket/WebSocketCommunication.h"

class CWebSocketListener {
 public:
  virtual ~CWebSocketListener() = default;
  // Binds address (empty: every local IPv4 address) and port; false when already bound,
  // when port is 0 or when nothing binds (GetLastError says why).
  virtual bool Initialize(const std::string& address, unsigned short port) = 0;
  virtual bool Finalize() = 0;
  // A new, not yet initialised server connection (the caller owns it), or null.
  virtual CWebSocketCommunication* Accept() = 0;
  virtual std::string GetLastError() const = 0;
};

class CWebSocketListenerImpl : public CWebSocketListener {
 public:
  CWebSocketListenerImpl() = default;
  ~CWebSocketListenerImpl() override { Finalize(); }

  bool Initialize(const std::string& address, unsigned short port) override;
  bool Finalize() override;
  CWebSocketCommunication* Accept() override;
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
