// The RPC API server's listening thread.
#include "app/rpc/RPCListenConnectionThread.h"

#include <system_error>

#include "app/framework/AppLog.h"

namespace {
constexpr const char* kSource = "RPCListenConnectionThread";
// After a failed accept (descriptor limit, network down), before the next one.
constexpr std::chrono::milliseconds kAcceptRetryInterval{100};
// How long one wait for room lasts before the stop flag is looked at again.
constexpr std::chrono::milliseconds kRoomWaitSlice{100};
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
    JoinHandshakes(false);  // those that ended no longer need their threads
    if (!CRPCConnectionLimits::Get().WaitForRoom(kRoomWaitSlice)) continue;  // full: the backlog holds them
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
  const std::string address = connection->GetPeerAddress();
  if (stop_.load()) return;
  CRPCConnectionLimits& limits = CRPCConnectionLimits::Get();
  if (!limits.AdmitHandshake(address)) {
    LogApp(kSource, __LINE__, eLogLevelWarning,
           Concat(u"RPC API server - Too many connections from ", UTF8ToU16(address), u", connection closed."));
    return;  // the connection's socket closes with it
  }
  std::lock_guard<std::mutex> lock(handshakesMutex_);
  auto handshake = std::make_unique<Handshake>();
  Handshake* h = handshake.get();
  handshakes_.push_back(std::move(handshake));
  try {
    h->thread = std::thread([this, h, address, c = owned.get()] {
      std::unique_ptr<CWebSocketCommunication> connection(c);
      CRPCConnectionLimits& limits = CRPCConnectionLimits::Get();
      // Bounded in size and time by the connection itself (a first byte soon, the rest within
      // the handshake's limit).
      if (connection->Initialize(std::string(), 0, CWebSocketCommunication::kProtocolText) && !stop_.load()) {
        limits.Upgraded(connection.get(), address);
        sink_->OnNewConnection(connection.release());
      } else {
        limits.HandshakeFailed(address);
      }
      h->done.store(true);
    });
    owned.release();
  } catch (const std::system_error&) {
    handshakes_.pop_back();
    limits.HandshakeFailed(address);
    LogApp(kSource, __LINE__, eLogLevelError, u"RPC API server - No thread for a handshake, connection closed.");
  }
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
