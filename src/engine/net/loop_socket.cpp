// Self-connected loopback UDP socket; see loop_socket.h.
#include "engine/net/loop_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qtx {

// Keeps one non-blocking loopback datagram socket that sends to itself, so a Signal on one thread
// makes the descriptor readable on another. The Locked helpers run under mutex_ and change the
// descriptor and its poll registration together. A hard error closes the socket and Signal opens a
// new one, so a select loop must ask GetSocketFd again each round. The poll group must outlive its
// registration here.
LoopSocket::LoopSocket(sip::FdPollGrp* group) : group_(group) { Open(); }

LoopSocket::~LoopSocket() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CloseLocked();
}

void LoopSocket::processPollEvent(sip::FdPollEventMask) {}

void LoopSocket::Open() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  OpenLocked();
}

void LoopSocket::CloseLocked() {
  // Deregistered before the close: a closed descriptor number can be reused by another socket
  // while the group still watches it.
  if (group_ != nullptr && handle_ != 0) group_->delPollItem(handle_);
  handle_ = 0;
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void LoopSocket::RegisterLocked() {
  const int fd = fd_.load();
  if (group_ != nullptr && fd >= 0) handle_ = group_->addPollItem(fd, sip::FPEM_Read, this);
}

void LoopSocket::OpenLocked() {
  CloseLocked();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the chosen port back into addr, so
  // connect targets the socket's own address.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  fd_.store(fd);
  RegisterLocked();
}

void LoopSocket::Signal(int32_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fd_.load() < 0) OpenLocked();
  if (::send(fd_.load(), &value, sizeof(value), MSG_NOSIGNAL) == sizeof(value)) return;
  // Only errors other than a full buffer reach the reopen and the single resend.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return;
  OpenLocked();
  if (::send(fd_.load(), &value, sizeof(value), MSG_NOSIGNAL) == sizeof(value)) return;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return;
  OpenLocked();
}

bool LoopSocket::Read(int32_t* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int fd = fd_.load();
  if (fd < 0) return false;
  int32_t v = 0;
  const ssize_t n = ::recv(fd, &v, sizeof(v), 0);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    // With fd_ at -1, the next Signal opens a new socket.
    CloseLocked();
    return false;
  }
  if (n == 0) return false;
  if (value != nullptr) *value = v;
  return true;
}

void LoopSocket::SetPollGroup(sip::FdPollGrp* group) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (group == group_) return;
  // handle_ belongs to the old group, so it is removed there before group_ changes.
  if (group_ != nullptr && handle_ != 0) group_->delPollItem(handle_);
  handle_ = 0;
  group_ = group;
  RegisterLocked();
}

}  // namespace qtx
