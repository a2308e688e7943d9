// Small POSIX socket helpers of the LAN certificate exchange (IPv4). Any thread.
#pragma once

#include <netinet/in.h>

#include <string>

namespace qtx::certx {

// Owns one descriptor; closes it when destroyed or reset.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Reset(); }
  Socket(Socket&& o) noexcept : fd_(o.Release()) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

bool MakeNonBlocking(int fd);
// "a.b.c.d:port"
std::string AddressText(const sockaddr_in& address);
// A numeric IPv4 address ("" gives INADDR_ANY); false when the text is no such address.
bool ParseIPv4(const std::string& text, in_addr& out);
// The local port a socket is bound to; 0 on failure.
int LocalPort(int fd);
std::string ErrnoText();

}  // namespace qtx::certx
