// The IAX2 socket, call-number descriptors and the datagram path out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "iax2/internal.h"

namespace iax2 {
namespace {

// A non-blocking UDP socket bound to address:port (network order), or -1.
int open_bound(uint32_t address, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  local.sin_port = port;
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// How long a send may wait for the socket to drain before the datagram counts as lost: a
// transaction thread must never block for good on a full socket buffer.
constexpr int kSendWaitMs = 100;

}  // namespace

iax_socket* socket_create(const log_sink* sink, uint32_t address, uint16_t port) {
  const int fd = open_bound(address, port);
  if (fd < 0) return nullptr;
  iax_socket* s = new (std::nothrow) iax_socket();
  if (s == nullptr) {
    ::close(fd);
    return nullptr;
  }
  if (lock_init(&s->lock) != 0) {
    ::close(fd);
    delete s;
    return nullptr;
  }
  s->sink = const_cast<log_sink*>(sink);
  s->fd = fd;
  s->open = 1;
  s->stop = 0;
  s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s->next_callno = 2;
  s->dst0 = nullptr;
  s->saved_errno = 0;
  return s;
}

int socket_rebind(iax_socket* s, uint32_t address, uint16_t port) {
  if (s == nullptr || lock_acquire(&s->lock) != 0) return -1;
  if (s->fd >= 0) ::close(s->fd);
  s->fd = open_bound(address, port);
  const int fd = s->fd;
  lock_release(&s->lock);
  wake_reader(s);
  return fd;
}

void wake_reader(iax_socket* s) {
  if (s->wake < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(s->wake, &one, sizeof one);
}

int reader_stop(iax_socket* s) {
  set_flag(&s->stop);
  wake_reader(s);
  return 1;
}

int socket_close(iax_socket* s) {
  if (s == nullptr || lock_acquire(&s->lock) != 0) return 0;
  s->entries.clear();
  s->peer_refs.clear();
  s->open = 0;
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  lock_release(&s->lock);
  wake_reader(s);
  return 1;
}

void socket_destroy(iax_socket* s) {
  if (s == nullptr) return;
  socket_close(s);
  if (s->wake >= 0) ::close(s->wake);
  lock_destroy(&s->lock);
  delete s;
}

int socket_get_error(iax_socket* s, void* value, socklen_t* length) {
  return ::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, value, length);
}

int socket_get_fd(iax_socket* s) { return s->fd; }

uint16_t socket_get_port(iax_socket* s) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (::getsockname(s->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int reader_saved_errno(iax_socket* s) { return s->saved_errno; }

int socket_send(iax_socket* s, const cdsc* d, const void* frame, int length) {
  if (s == nullptr || !s->open) return -2;
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &d->peer.sin_addr, text, sizeof(text));
  iax_log(s->sink, "tx to %s:%hu\n", text, ntohs(d->peer.sin_port));
  const int fd = s->fd;
  pollfd p{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, kSendWaitMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) return 0;  // not writable in time: lost, a reliable frame is resent
  const ssize_t sent = ::sendto(fd, frame, size_t(length), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&d->peer), sizeof(d->peer));
  if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return int(sent);
}

cdsc* cdsc_new(iax_socket* s, const sockaddr_in* address, uint16_t peer_callno,
               uint16_t local_callno) {
  cdsc* d = static_cast<cdsc*>(std::calloc(1, sizeof(cdsc)));
  if (d == nullptr) return nullptr;
  d->receive = list_create();
  if (d->receive == nullptr) {
    std::free(d);
    return nullptr;
  }
  if (address != nullptr) d->peer = *address;
  d->peer.sin_family = AF_INET;
  d->peer_callno = peer_callno;
  d->local_callno = local_callno;
  d->socket = s;
  return d;
}

cdsc* cdsc_new_dst0(iax_socket* s) { return cdsc_new(s, nullptr, 0, 0); }

void cdsc_free(cdsc* d, int free_list) {
  if (d == nullptr) return;
  if (free_list) list_destroy(d->receive);
  std::free(d);
}

uint16_t cdsc_get_peer_callno(const cdsc* d) { return load_peer_callno(d); }
uint16_t cdsc_get_local_callno(const cdsc* d) { return d->local_callno; }
sockaddr_in cdsc_get_address(const cdsc* d) { return d->peer; }

}  // namespace iax2
