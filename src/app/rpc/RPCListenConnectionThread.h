// CRPCListenConnectionThread: the RPC API server's listening thread. It accepts connections
// and hands each to a handshake thread of its own, so that a client slow with its upgrade
// request holds up no other accept; each upgraded connection goes to the sink. While the
// server is full (CRPCConnectionLimits) new connections wait in the accept backlog; one
// beyond its address's share is closed at once. A port that cannot be bound is reported by
// Start and retried every few seconds without spinning.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/framework/WorkerThread.h"
#include "app/rpc/RPCCommunicationEvents.h"
#include "app/rpc/RPCConnectionLimits.h"
#include "app/rpc/websocket/WebSocketListener.h"

class CRPCListenConnectionThread : public CWorkerThread {
 public:
  // Handshakes in progress at once; further connections wait in the accept backlog.
  static constexpr size_t kMaxPendingHandshakes = CRPCConnectionLimits::kMaxHandshakes;
  static constexpr std::chrono::milliseconds kBindRetryInterval{3000};

  // address empty: every local IPv4 address. The sink is not owned.
  CRPCListenConnectionThread(std::string address, uint16_t port, IRPCCommunicationEvents* sink);
  ~CRPCListenConnectionThread() override;

  // Binds and starts the thread. False when the port could not be bound (logged with the
  // port and the reason); the thread then runs all the same and retries the bind.
  bool Start();
  // Ends the thread: closes the listener and wakes a retry wait. Returns true.
  bool Stop() override;
  bool IsListening() const { return bound_.load(); }

 private:
  void Run() override;
  bool Bind(bool logFailure);
  // Waits up to interval unless stopped; true when stopped.
  bool WaitStopped(std::chrono::milliseconds interval);
  void StartHandshake(CWebSocketCommunication* connection);
  void JoinHandshakes(bool all);

  std::unique_ptr<CWebSocketListener> listener_;
  std::string address_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> bound_{false};
  IRPCCommunicationEvents* sink_;
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;

  struct Handshake {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex handshakesMutex_;
  std::list<std::unique_ptr<Handshake>> handshakes_;  // listening thread only, besides Stop's join
};
