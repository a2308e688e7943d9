// The process-wide RTP port range: hands out UDP sockets bound to the first free port of the
// range (or to a port the system chooses when the base is 0) and takes them back. The
// process-wide instance keeps a socket given back open for the next one who asks for its port
// (with base 0: for the next of its family), cleared of what the last call left in it, so a
// call costs no socket to open, bind and close on the SIP thread. Used by the SIP calls and
// video streams when they set up media, and by the RTP session's destructor. One mutex; any
// thread.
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
  // Takes back a socket handed out by GetAvailableSocket and frees its port: kept open for the
  // port's next user when the manager keeps sockets, else closed. The caller resets its own
  // variable.
  void ReleaseSocket(int& socket);

  int PortBase() const;
  int PortCount() const;
  bool IsPortUsed(int port) const;
  size_t SocketsOut() const;
  // Sockets given back and kept open for their port's next user.
  size_t SocketsKept() const;

  // Tests make their own instances; keepSockets: released sockets stay open for reuse (the
  // process-wide instance does so).
  explicit RtpPortManager(bool keepSockets = false) : keepSockets_(keepSockets) {}
  ~RtpPortManager();
  RtpPortManager(const RtpPortManager&) = delete;
  RtpPortManager& operator=(const RtpPortManager&) = delete;

 private:
  struct Kept {
    int socket;
    int family;
    int port;
  };
  // A kept socket of the family bound to the port (any port when port is 0), taken out of the
  // list; -1 when there is none.
  int TakeKept(int family, int port, int* bound);
  // The kept descriptor still holds the socket kept (family, port, datagram).
  static bool StillOurs(const Kept& kept);
  void CloseKept();
  // Clears what the last call left: datagrams still queued, a connected peer, a pending error
  // and its type of service.
  static void Clear(int socket, int family);

  const bool keepSockets_;
  mutable std::mutex mutex_;
  int base_ = 8000;
  int count_ = 128;
  std::vector<bool> used_ = std::vector<bool>(128, false);
  std::unordered_map<int, int> sockets_;   // socket descriptor -> bound port
  std::vector<Kept> kept_;                 // given back, still bound; at most one a slot
};

}  // namespace qtx
