// The JSON-RPC server's connection counts.
#include "app/rpc/RPCConnectionLimits.h"

#include "app/framework/AppLog.h"
#include "app/rpc/RPCStrangerLog.h"
#include "app/rpc/websocket/WebSocketCommunication.h"

namespace {
constexpr const char* kSource = "RPCConnectionLimits";
}

CRPCConnectionLimits& CRPCConnectionLimits::Get() {
  static CRPCConnectionLimits limits;
  return limits;
}

bool CRPCConnectionLimits::ShutOldest() {
  if (oldest_.empty()) return false;
  CWebSocketCommunication* oldest = oldest_.front();
  Unqueue(entries_[oldest]);
  // Its owner sees the end as if the peer had gone, and releases the count then; the
  // object lives until then (every owner takes its count out here before deleting it).
  oldest->Shutdown();
  ++counts_.shut;
  // A stranger's flood makes one at each newcomer: bound with its connections' other lines.
  CRPCStrangerLog::Get().Write(CRPCStrangerLog::Kind::kRefused, kSource, __LINE__, eLogLevelWarning,
                               Concat(u"RPC API server - Too many unauthenticated connections, the oldest (from ",
                                      UTF8ToU16(oldest->GetPeerAddress()), u") closed."));
  return true;
}

void CRPCConnectionLimits::Unqueue(Entry& entry) {
  if (!entry.queued) return;
  oldest_.erase(entry.place);
  entry.queued = false;
  if (counts_.unauthenticated > 0) --counts_.unauthenticated;
}

void CRPCConnectionLimits::Drop(CWebSocketCommunication* connection) {
  auto it = entries_.find(connection);
  if (it == entries_.end()) return;
  Unqueue(it->second);
  if (it->second.handshake && counts_.handshakes > 0) --counts_.handshakes;
  if (counts_.connections > 0) --counts_.connections;
  entries_.erase(it);
}

bool CRPCConnectionLimits::Admit(CWebSocketCommunication* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counts_.unauthenticated >= kMaxUnauthenticated) ShutOldest();
  // Shut connections count in all until their owners end them: the newcomer then waits for
  // nothing, and the descriptors it costs are bounded by the strangers' own pace.
  if (counts_.connections >= kMaxConnections && !ShutOldest()) return false;
  Entry& entry = entries_[connection] = Entry{};
  entry.place = oldest_.insert(oldest_.end(), connection);
  ++counts_.connections;
  ++counts_.unauthenticated;
  ++counts_.handshakes;
  return true;
}

void CRPCConnectionLimits::HandshakeFailed(CWebSocketCommunication* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  Drop(connection);
}

void CRPCConnectionLimits::Upgraded(CWebSocketCommunication* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(connection);
  if (it == entries_.end() || !it->second.handshake) return;
  it->second.handshake = false;
  if (counts_.handshakes > 0) --counts_.handshakes;
}

bool CRPCConnectionLimits::Adopt(CWebSocketCommunication* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(connection);
  if (it == entries_.end() || it->second.handshake || it->second.adopted) return false;
  it->second.adopted = true;
  return true;
}

void CRPCConnectionLimits::Discard(CWebSocketCommunication* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(connection);
  if (it != entries_.end() && !it->second.adopted) Drop(connection);
}

void CRPCConnectionLimits::Authenticated(CWebSocketCommunication* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(connection);
  if (it != entries_.end()) Unqueue(it->second);
}

void CRPCConnectionLimits::Release(CWebSocketCommunication* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  Drop(connection);
}

CRPCConnectionLimits::Counts CRPCConnectionLimits::GetCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}
