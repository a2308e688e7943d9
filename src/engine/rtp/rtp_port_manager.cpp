// RTP port allocation over the configured range.
#include "engine/rtp/rtp_port_manager.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/net/network_helper.h"
#include "utils/base/logger.h"

namespace qtx {

namespace {
constexpr const char* kCategory = "WRAPPER";
}

RtpPortManager& RtpPortManager::GetInstance() {
  static RtpPortManager instance;
  return instance;
}

void RtpPortManager::ChangePortBase(int base, int count) {
  QTX_LOG(kCategory, utils::logger::kInfo, "ChangePortBase: portBase= " << base << "; portsCount= " << count);
  std::lock_guard<std::mutex> lock(mutex_);
  if (base < 0 || base > 65535) base = 0;
  count = std::clamp(count, 0, 65536 - std::max(base, 1));
  if (base == 0) {
    // The records of sockets still out are kept, so that releasing one later still closes
    // it (forgetting them leaked the socket).
    base_ = 0;
    count_ = 128;
    used_.assign(128, false);
    return;
  }
  if (base == base_ && count == count_) return;
  std::vector<bool> next(static_cast<size_t>(count), false);
  if (base_ != 0) {
    const int from = std::max(base, base_);
    const int to = std::min(base + count, base_ + count_);
    for (int p = from; p < to; ++p) next[static_cast<size_t>(p - base)] = used_[static_cast<size_t>(p - base_)];
  } else {
    // Sockets handed out while the system chose the ports still hold theirs.
    for (const auto& kv : sockets_)
      if (kv.second >= base && kv.second < base + count) next[static_cast<size_t>(kv.second - base)] = true;
  }
  used_ = std::move(next);
  base_ = base;
  count_ = count;
}

int RtpPortManager::GetAvailableSocket(SocketAddress& local) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int family = local.family();
  if (family != AF_INET && family != AF_INET6) return -1;
  for (int i = 0; i < count_; ++i) {
    if (base_ != 0 && used_[static_cast<size_t>(i)]) continue;
    const int s = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      QTX_LOG(kCategory, utils::logger::kError, "GetAvailableSocket: socket error");
      continue;
    }
    const int port = base_ != 0 ? base_ + i : 0;
    SocketAddress any;
    NetworkHelper::MakeAnyAddress(family == AF_INET ? sip::V4 : sip::V6, static_cast<uint16_t>(port), any);
    if (::bind(s, &any.sa, any.length()) != 0) {
      QTX_LOG(kCategory, utils::logger::kError, "GetAvailableSocket: port " << port << " busy");
      ::close(s);
      continue;
    }
    int bound = port;
    if (base_ == 0) {
      SocketAddress got;
      socklen_t len = sizeof got;
      if (::getsockname(s, &got.sa, &len) != 0) {
        QTX_LOG(kCategory, utils::logger::kError,
                "GetAvailableSocket: Failed to get the port from socket= " << s << ", with err= " << errno);
        ::close(s);
        continue;
      }
      bound = NetworkHelper::GetPort(got);
    } else {
      used_[static_cast<size_t>(i)] = true;
    }
    NetworkHelper::SetPort(static_cast<uint16_t>(bound), local);
    sockets_[s] = bound;
    QTX_LOG(kCategory, utils::logger::kDebug, "GetAvailableSocket: Available port: " << bound << "; socket: " << s);
    return s;
  }
  return -1;
}

void RtpPortManager::ReleaseSocket(int& socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sockets_.find(socket);
  if (it == sockets_.end()) {
    QTX_LOG(kCategory, utils::logger::kError, "ReleaseSocket: WARNING!!! socket: " << socket << " not found!");
    return;
  }
  const int port = it->second;
  QTX_LOG(kCategory, utils::logger::kDebug, "ReleaseSocket: releasing port: " << port << "; socket: " << socket);
  ::close(socket);
  sockets_.erase(it);
  if (base_ != 0 && port >= base_ && port < base_ + count_) used_[static_cast<size_t>(port - base_)] = false;
}

int RtpPortManager::PortBase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return base_;
}
int RtpPortManager::PortCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}
bool RtpPortManager::IsPortUsed(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return base_ != 0 && port >= base_ && port < base_ + count_ && used_[static_cast<size_t>(port - base_)];
}
size_t RtpPortManager::SocketsOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sockets_.size();
}

}  // namespace qtx
