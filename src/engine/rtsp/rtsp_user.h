// An RTSP account: a User whose realm is the base URL of an RTSP server. Registering sends
// one OPTIONS to the base URL through the account's own RtspClient (name and password as its
// credentials); a 2xx answer is a registration success, a failure answer or transfer error a
// failure, a time-out a failure and a retry after a growing interval. The first call after a
// registration takes the verified client over. Operations come from the call manager and the
// engine entries, results from the client's thread, the retry from the timer queue's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/call/user.h"
#include "engine/rtsp/rtsp_client.h"

namespace qtx {

class RtspManager;

class RtspUser : public User, public RtspHandler, public std::enable_shared_from_this<RtspUser> {
 public:
  enum State : int { kInit = 0, kRegister = 1, kRetry = 2, kShutdown = 3 };
  static const char* StateName(int state);
  // Runs `task` after `delayMs` on the timer queue (tests put their own in its place).
  using RetryScheduler = std::function<void(std::function<void()> task, uint64_t owner, uint64_t delayMs)>;

  RtspUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy, const sip::Data& realm,
           const sip::Data& callerId, const sip::Data& callerNumber, RtspManager* manager, std::shared_ptr<User> parent,
           bool removalPending);
  ~RtspUser() override;

  int Register(int reason) override;
  int Unregister(int reason) override;
  int ReplaceRegistration() override;
  void NetworkChanged(bool force) override;
  void HandleNetworkChangeFailure() override;
  void ResolveServer(bool initial) override;
  int CreateCall(std::shared_ptr<Call>& out, int direction) override;
  int AddContact(std::shared_ptr<void>& out) override;
  int PublishStatus() override { return 0; }
  int CancelPublication() override { return 0; }
  void Shutdown() override;
  void Destroy() override;

  // From the account's client, on its thread.
  void OnSuccess(RtspClient* client, const RtspMessage& reply) override;
  void OnFailure(RtspClient* client, const RtspMessage& reply) override;
  void OnTimeout(RtspClient* client) override;
  void OnLocalFailure(RtspClient* client, int curlCode, const char* text) override;
  // The retry task, on the timer queue's thread.
  void OnLocalRetry();

  State GetState() const { return static_cast<State>(state_.load()); }
  void SetRetryScheduler(RetryScheduler scheduler);
  // The client a call made now in state Init would take (tests).
  std::shared_ptr<RtspClient> Client();

 private:
  void SetState(State state);
  void EnsureClientLocked();
  // Detaches and shuts the client down outside the account's lock (the join waits for a
  // running callback, which may be waiting for that lock).
  void StopClient();
  // Whether the callback reached the account in state Register; logs the invalid state.
  bool ResultInRegister(const char* name);

  std::atomic<int> state_{kInit};
  RtspManager* manager_;  // not owned
  // Guards the state's read-then-act checks and the client reference; never held while the
  // client's thread is joined.
  std::mutex accountMutex_;
  std::shared_ptr<RtspClient> client_;
  uint64_t timerOwner_ = 0;
  RetryScheduler scheduler_;  // under accountMutex_
};

}  // namespace qtx
