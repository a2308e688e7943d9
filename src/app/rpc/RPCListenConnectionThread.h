// CRPCListenConnectionThread: the RPC API server's listening thread. One event loop accepts
// connections and serves every opening handshake at once, without a thread or a slot per
// handshake, so clients slow with their upgrade request (or silent) hold up no other: each
// costs its socket until its deadline. Each upgraded connection goes to the sink. At a cap
// of CRPCConnectionLimits the oldest unauthenticated connection makes room. A port that
// cannot be bound is reported by Start and retried every few seconds without spinning.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/framework/WorkerThread.h"
#include "app/rpc/RPCCommunicationEvents.h"
#include "app/rpc/websocket/WebSocketListener.h"

class CRPCListenConnectionThread : public CWorkerThread {
 public:
  static constexpr std::chrono::milliseconds kBindRetryInterval{3000};

  // address empty: every local IPv4 address. The sink is not owned.
  CRPCListenConnectionThread(std::string address, uint16_t port, IRPCCommunicationEvents* sink);
  ~CRPCListenConnectionThread() override;

  // Binds and starts the thread. False when the port could not be bound (logged with the
  // port and the reason); the thread then runs all the same and retries the bind.
  bool Start();
  // Ends the thread: wakes its loop, which closes the listener and the handshakes under way.
  // Returns true.
  bool Stop() override;
  bool IsListening() const { return bound_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Handshake {
    std::unique_ptr<CWebSocketServer> connection;
    std::string request;
    Clock::time_point deadline;    // of the phase it is in
    Clock::time_point finalLimit;  // of the whole request, or of the drain after a refusal
    bool draining = false;         // refused: what the client still sends is dropped
  };

  void Run() override;
  bool Bind(bool logFailure);
  // Waits up to interval unless stopped; true when stopped.
  bool WaitStopped(std::chrono::milliseconds interval);
  // The loop while bound; returns when stopped or when the loop cannot run.
  void Serve();
  void AcceptWaiting();
  // One step of a handshake whose socket is ready or whose deadline passed; false when it
  // is over (handed on or failed).
  bool Step(Handshake& handshake, Clock::time_point now);
  void Fail(Handshake& handshake);
  int WaitMs(Clock::time_point now) const;

  std::unique_ptr<CWebSocketListener> listener_;
  std::string address_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> bound_{false};
  IRPCCommunicationEvents* sink_;
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd Stop writes; tag 0 in the set (the listener is tag 1)
  Clock::time_point acceptPausedUntil_{};
  bool listenerWatched_ = false;
  uint64_t lastTag_ = 1;
  std::map<uint64_t, Handshake> handshakes_;  // by tag; the thread's own
};
