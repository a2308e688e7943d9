// The RPC API server's listening thread.
#include "app/rpc/RPCListenConnectionThread.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "app/framework/AppLog.h"
#include "app/rpc/RPCConnectionLimits.h"
#include "app/rpc/RPCStrangerLog.h"
#include "app/rpc/RPCWaitingRoom.h"

namespace {
constexpr const char* kSource = "RPCListenConnectionThread";
// After a failed accept (descriptor limit, network down), before the next one.
constexpr std::chrono::milliseconds kAcceptRetryInterval{100};
constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kListenerTag = 1;
constexpr int kEventsPerWait = 64;
}  // namespace

CRPCListenConnectionThread::CRPCListenConnectionThread(std::string address, uint16_t port,
                                                       IRPCCommunicationEvents* sink)
    : CWorkerThread(u"RPC listen connection thread"), address_(std::move(address)), port_(port), sink_(sink) {}

CRPCListenConnectionThread::~CRPCListenConnectionThread() {
  Stop();
  Join();
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

bool CRPCListenConnectionThread::Bind(bool logFailure) {
  if (listener_->Initialize(address_, port_)) {
    bound_.store(true);
    LogApp(kSource, __LINE__, eLogLevelInfo, Concat(u"RPC API server - Listening on port ", port_));
    return true;
  }
  if (logFailure)
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"RPC API server - Failed to listen on port ", port_, u": ", listener_->GetLastError()));
  return false;
}

bool CRPCListenConnectionThread::Start() {
  if (listener_) return bound_.load();
  listener_.reset(MakeWebSocketListener());
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ >= 0 && wake_ >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  }
  const bool bound = Bind(true);
  CWorkerThread::Start();
  return bound;
}

bool CRPCListenConnectionThread::Stop() {
  if (!listener_) return true;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stop_.store(true);
  }
  stopSignal_.notify_all();
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
  return true;
}

bool CRPCListenConnectionThread::WaitStopped(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  return stopSignal_.wait_for(lock, interval, [this] { return stop_.load(); });
}

void CRPCListenConnectionThread::Run() {
  // Here, beside the phone's start: an admission finds the room's thread running. A room that
  // cannot start now is tried again by the first admission.
  CRPCWaitingRoom::Get().Prepare();
  while (!stop_.load()) {
    if (!bound_.load()) {
      // Retried quietly: the failure was reported once, when the server started.
      if (WaitStopped(kBindRetryInterval)) break;
      Bind(false);
      continue;
    }
    Serve();
    if (!stop_.load() && WaitStopped(kAcceptRetryInterval)) break;  // the loop could not run: not spinning
  }
  for (auto& [tag, handshake] : handshakes_) Fail(handshake);
  handshakes_.clear();
  listener_->Finalize();
  bound_.store(false);
  // The count of a minute the stop cut short would be lost with the scheduler's jobs.
  CRPCStrangerLog::Get().WriteHeld();
}

int CRPCListenConnectionThread::WaitMs(Clock::time_point now) const {
  Clock::time_point soonest = Clock::time_point::max();
  for (const auto& [tag, handshake] : handshakes_) soonest = std::min(soonest, handshake.deadline);
  if (!listenerWatched_) soonest = std::min(soonest, acceptPausedUntil_);
  if (soonest == Clock::time_point::max()) return -1;
  if (soonest <= now) return 0;
  // Rounded up, so that the wake-up finds the deadline passed.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count());
}

void CRPCListenConnectionThread::Serve() {
  if (epoll_ < 0 || wake_ < 0) return;
  listenerWatched_ = listener_->WatchWith(epoll_, kListenerTag);
  if (!listenerWatched_) return;
  epoll_event events[kEventsPerWait];
  while (!stop_.load()) {
    const int n = ::epoll_wait(epoll_, events, kEventsPerWait, WaitMs(Clock::now()));
    if (n < 0 && errno != EINTR) {
      LogApp(kSource, __LINE__, eLogLevelError, u"RPC API server - The listening thread's wait failed.");
      break;
    }
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        uint64_t count;
        [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
        continue;
      }
      if (tag == kListenerTag) {
        AcceptWaiting();
        continue;
      }
      auto it = handshakes_.find(tag);
      if (it != handshakes_.end() && !Step(it->second, now)) handshakes_.erase(it);
    }
    if (!listenerWatched_ && now >= acceptPausedUntil_) listenerWatched_ = listener_->WatchWith(epoll_, kListenerTag);
    for (auto it = handshakes_.begin(); it != handshakes_.end();) {
      if (now >= it->second.deadline && !Step(it->second, now)) {
        it = handshakes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (listenerWatched_) listener_->UnwatchFrom(epoll_);
  listenerWatched_ = false;
}

void CRPCListenConnectionThread::AcceptWaiting() {
  CRPCConnectionLimits& limits = CRPCConnectionLimits::Get();
  for (int taken = 0; taken < kEventsPerWait && !stop_.load(); ++taken) {
    bool none = false;
    std::unique_ptr<CWebSocketServer> connection(listener_->Accept(&none));
    if (!connection) {
      if (none) return;
      // Out of descriptors, say: the listener rests a moment instead of spinning on it.
      listener_->UnwatchFrom(epoll_);
      listenerWatched_ = false;
      acceptPausedUntil_ = Clock::now() + kAcceptRetryInterval;
      return;
    }
    if (!limits.Admit(connection.get())) {
      CRPCStrangerLog::Get().Write(CRPCStrangerLog::Kind::kRefused, kSource, __LINE__, eLogLevelWarning,
                                   Concat(u"RPC API server - Too many connections, connection from ",
                                          UTF8ToU16(connection->GetPeerAddress()), u" closed."));
      continue;  // the connection's socket closes with it
    }
    const uint64_t tag = ++lastTag_;
    Handshake handshake;
    const Clock::time_point now = Clock::now();
    handshake.deadline = now + webSocketTools::kHandshakeFirstByteLimit;
    handshake.finalLimit = now + webSocketTools::kHandshakeTimeLimit;
    CWebSocketServer* raw = connection.get();
    handshake.connection = std::move(connection);
    if (!raw->WatchWith(epoll_, tag, false)) {
      Fail(handshake);
      continue;
    }
    handshakes_.emplace(tag, std::move(handshake));
  }
}

bool CRPCListenConnectionThread::Step(Handshake& handshake, Clock::time_point now) {
  CWebSocketServer& connection = *handshake.connection;
  if (handshake.draining) {
    if (connection.DrainPart() || now >= handshake.deadline) {
      Fail(handshake);
      return false;
    }
    // The client went quiet for the drain's idle limit, or it ends with the drain's bound.
    handshake.deadline = std::min(now + webSocketTools::kDrainIdleLimit, handshake.finalLimit);
    return true;
  }
  const bool hadBytes = !handshake.request.empty();
  const int read = connection.ReadUpgradeRequestPart(handshake.request);
  if (read == webSocketTools::kHeaderPending) {
    if (now >= handshake.deadline) {
      Fail(handshake);  // silent, or too slow with its request
      return false;
    }
    if (!hadBytes && !handshake.request.empty()) handshake.deadline = handshake.finalLimit;
    return true;
  }
  if (read != webSocketTools::kHeaderComplete) {
    Fail(handshake);  // gone, oversized or failed: no reply
    return false;
  }
  if (!connection.AnswerUpgrade(handshake.request)) {
    // Refused: the reply has gone, and its line counts with the other strangers' lines; what
    // the client still sends is dropped until it goes quiet or ends, so that closing does
    // not reset the connection before it read why.
    if (!connection.GetRefusal().empty())
      CRPCStrangerLog::Get().Write(CRPCStrangerLog::Kind::kRefused, kSource, __LINE__, eLogLevelWarning,
                                   connection.GetRefusal());
    handshake.draining = true;
    handshake.finalLimit = now + webSocketTools::kCloseWaitLimit;
    handshake.deadline = std::min(now + webSocketTools::kDrainIdleLimit, handshake.finalLimit);
    return true;
  }
  if (stop_.load()) {
    Fail(handshake);
    return false;
  }
  connection.UnwatchFrom(epoll_);  // what follows is the waiting room's
  CRPCConnectionLimits::Get().Upgraded(&connection);
  sink_->OnNewConnection(handshake.connection.release());
  return false;
}

void CRPCListenConnectionThread::Fail(Handshake& handshake) {
  if (!handshake.connection) return;
  handshake.connection->UnwatchFrom(epoll_);
  CRPCConnectionLimits::Get().HandshakeFailed(handshake.connection.get());
  handshake.connection.reset();
}
