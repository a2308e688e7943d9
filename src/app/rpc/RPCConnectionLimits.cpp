// The JSON-RPC server's connection counts.
#include "app/rpc/RPCConnectionLimits.h"

CRPCConnectionLimits& CRPCConnectionLimits::Get() {
  static CRPCConnectionLimits limits;
  return limits;
}

bool CRPCConnectionLimits::WaitForRoom(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return released_.wait_for(
      lock, limit, [this] { return counts_.connections < kMaxConnections && counts_.handshakes < kMaxHandshakes; });
}

bool CRPCConnectionLimits::AdmitHandshake(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  PerAddress& entry = addresses_[address];
  if (entry.connections >= kMaxPerAddress || entry.handshakes >= kMaxHandshakesPerAddress ||
      counts_.unauthenticated >= kMaxUnauthenticated || counts_.connections >= kMaxConnections) {
    if (entry.connections == 0) addresses_.erase(address);
    return false;
  }
  ++entry.connections;
  ++entry.handshakes;
  ++counts_.connections;
  ++counts_.unauthenticated;
  ++counts_.handshakes;
  return true;
}

void CRPCConnectionLimits::Drop(const std::string& address, bool handshake, bool authenticated) {
  auto it = addresses_.find(address);
  if (it == addresses_.end()) return;
  if (it->second.connections > 0) --it->second.connections;
  if (handshake && it->second.handshakes > 0) --it->second.handshakes;
  if (it->second.connections == 0) addresses_.erase(it);
  if (counts_.connections > 0) --counts_.connections;
  if (handshake && counts_.handshakes > 0) --counts_.handshakes;
  if (!authenticated && counts_.unauthenticated > 0) --counts_.unauthenticated;
}

void CRPCConnectionLimits::HandshakeFailed(const std::string& address) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Drop(address, true, false);
  }
  released_.notify_all();
}

void CRPCConnectionLimits::Upgraded(CWebSocketCommunication* connection, const std::string& address) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = addresses_.find(address);
    if (it != addresses_.end() && it->second.handshakes > 0) --it->second.handshakes;
    if (counts_.handshakes > 0) --counts_.handshakes;
    unowned_[connection] = address;
  }
  released_.notify_all();
}

bool CRPCConnectionLimits::Adopt(CWebSocketCommunication* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  return unowned_.erase(connection) == 1;
}

void CRPCConnectionLimits::Discard(CWebSocketCommunication* connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = unowned_.find(connection);
    if (it == unowned_.end()) return;
    Drop(it->second, false, false);
    unowned_.erase(it);
  }
  released_.notify_all();
}

void CRPCConnectionLimits::Authenticated() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (counts_.unauthenticated > 0) --counts_.unauthenticated;
}

void CRPCConnectionLimits::Release(const std::string& address, bool authenticated) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Drop(address, false, authenticated);
  }
  released_.notify_all();
}

CRPCConnectionLimits::Counts CRPCConnectionLimits::GetCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}
