// send()/recv()-based BIO method for TLS sockets. Any thread (the method is made once).
#include "sip/base/SendBio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace sip {
namespace {

int fdOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool retryable(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == EINPROGRESS; }

// Wait: the socket's own mode decides whether a call waits (a blocking test peer's socket).
template <int Wait>
int bioWrite(BIO* bio, const char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  ssize_t n = ::send(fdOf(bio), buffer, static_cast<size_t>(length), MSG_NOSIGNAL | (Wait ? 0 : MSG_DONTWAIT));
  if (n < 0) {
    if (retryable(errno)) BIO_set_retry_write(bio);
    return -1;
  }
  return static_cast<int>(n);
}

template <int Wait>
int bioRead(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  if (length <= 0) return 0;
  ssize_t n = ::recv(fdOf(bio), buffer, static_cast<size_t>(length), Wait ? 0 : MSG_DONTWAIT);
  if (n < 0) {
    if (retryable(errno)) BIO_set_retry_read(bio);
    return -1;
  }
  return static_cast<int>(n);
}

long bioCtrl(BIO*, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_PUSH:
    case BIO_CTRL_POP:
      return 1;
    default:
      return 0;
  }
}

int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int bioDestroy(BIO*) { return 1; }

template <int Wait>
BIO_METHOD* method() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                    Wait ? "sip send socket (waiting)" : "sip send socket");
    if (made) {
      BIO_meth_set_write(made, bioWrite<Wait>);
      BIO_meth_set_read(made, bioRead<Wait>);
      BIO_meth_set_ctrl(made, bioCtrl);
      BIO_meth_set_create(made, bioCreate);
      BIO_meth_set_destroy(made, bioDestroy);
    }
    return made;
  }();
  return m;
}

}  // namespace

BIO* newSendBio(int fd, bool wait) {
  BIO_METHOD* m = wait ? method<1>() : method<0>();
  if (!m) return nullptr;
  BIO* bio = BIO_new(m);
  if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return bio;
}

}  // namespace sip
