// The process-wide RTP port range: hands out UDP sockets bound to the first free port of the
// range (or to a port the system chooses when the base is 0) and takes them back, closing them.
// Used by the SIP calls and video streams when they set up media, and by the RTP session's
// destructor. One mutex; any thread.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include "engine/net/socket_address.h"

namespace qtx {

class RtpPortManager {
 public:
  static RtpPortManager& GetInstance();

  void ChangePortBase(int base, int count);
  // A UDP socket of the local address's family bound to a free port of the range; the port
  // is written into local. -1 when no port could be had.
  int GetAvailableSocket(SocketAddress& local);
  // Closes a socket handed out by GetAvailableSocket and frees its port. The caller resets
  // its own variable.
  void ReleaseSocket(int& socket);

  int PortBase() const;
  int PortCount() const;
  bool IsPortUsed(int port) const;
  size_t SocketsOut() const;

  RtpPortManager() = default;   // tests make their own instances

 private:
  mutable std::mutex mutex_;
  int base_ = 8000;
  int count_ = 128;
  std::vector<bool> used_ = std::vector<bool>(128, false);
  std::unordered_map<int, int> sockets_;   // socket descriptor -> bound port
};

}  // namespace qtx
