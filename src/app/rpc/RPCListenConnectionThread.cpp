// The RPC API server's listening thread.
#include "app/rpc/RPCListenConnectionThread.h"

#include "app/framework/AppLog.h"

namespace {
constexpr const char* kSource = "RPCListenConnectionThread";
// After a failed accept (descriptor limit, network down), before the next one.
constexpr std::chrono::milliseconds kAcceptRetryInterval{100};
}  // namespace

CRPCListenConnectionThread::CRPCListenConnectionThread(std::string address, uint16_t port, IRPCCommunicationEvents* sink)
    : CWorkerThread(u"RPC listen connection thread"), address_(std::move(address)), port_(port), sink_(sink) {}

CRPCListenConnectionThread::~CRPCListenConnectionThread() {
  Stop();
  Join();
  JoinHandshakes(true);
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
  listener_->Finalize();  // ends a blocked accept
  return true;
}

bool CRPCListenConnectionThread::WaitStopped(std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  return stopSignal_.wait_for(lock, interval, [this] { return stop_.load(); });
}

void CRPCListenConnectionThread::Run() {
  while (!stop_.load()) {
    if (!bound_.load()) {
      // Retried quietly: the failure was reported once, when the server started.
      if (WaitStopped(kBindRetryInterval)) break;
      Bind(false);
      continue;
    }
    CWebSocketCommunication* connection = listener_->Accept();
    if (!connection) {
      if (WaitStopped(kAcceptRetryInterval)) break;
      continue;
    }
    StartHandshake(connection);
  }
  listener_->Finalize();
  bound_.store(false);
}

void CRPCListenConnectionThread::StartHandshake(CWebSocketCommunication* connection) {
  std::unique_ptr<CWebSocketCommunication> owned(connection);
  JoinHandshakes(false);  // those that ended while the accept waited no longer count
  std::lock_guard<std::mutex> lock(handshakesMutex_);
  if (handshakes_.size() >= kMaxPendingHandshakes || stop_.load()) {
    LogApp(kSource, __LINE__, eLogLevelWarning, u"RPC API server - Too many pending handshakes, connection closed.");
    return;  // the connection's socket closes with it
  }
  auto handshake = std::make_unique<Handshake>();
  Handshake* h = handshake.get();
  handshakes_.push_back(std::move(handshake));
  h->thread = std::thread([this, h, c = owned.release()] {
    std::unique_ptr<CWebSocketCommunication> connection(c);
    // Bounded in size and time by the connection itself.
    if (connection->Initialize(std::string(), 0, CWebSocketCommunication::kProtocolText) && !stop_.load()) {
      sink_->OnNewConnection(connection.release());
    }
    h->done.store(true);
  });
}

void CRPCListenConnectionThread::JoinHandshakes(bool all) {
  std::lock_guard<std::mutex> lock(handshakesMutex_);
  for (auto it = handshakes_.begin(); it != handshakes_.end();) {
    if (all || (*it)->done.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = handshakes_.erase(it);
    } else {
      ++it;
    }
  }
}
