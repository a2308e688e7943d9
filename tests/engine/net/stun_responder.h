// An in-test STUN responder for the mapping tests: a primary socket on 127.0.0.1:P, the
// alternate address 127.0.0.2 on the same port P and on a second port P2 (or two addresses
// of the caller's, in a network namespace of its own). It answers each
// Binding Request with the mapped address configured for the socket it arrived on (or the
// real source), can drop requests, and records arrival times. Its own thread. Beside it, the
// client's media socket whose public port a STUN port entry resolves.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

// A Binding Success Response; mapped "" leaves the address out.
std::vector<uint8_t> BuildBindingResponse(const std::string& tid, const std::string& mappedIp, int mappedPort,
                                          bool xorEncoding, const std::string& otherIp, int otherPort,
                                          bool changedAttribute);

class StunResponder {
 public:
  enum Socket { kPrimary = 0, kAltSamePort = 1, kAlt = 2 };
  struct Mapping {
    std::string ip;  // empty: the request's real source address
    int port = 0;
    // With ip and port 0: the request's source port plus this (modulo 65536), as a NAT
    // would map each port to a port of its own.
    int portOffset = 0;
  };
  struct Arrival {
    int socket;
    std::chrono::steady_clock::time_point at;
    std::string tid;
    uint16_t sourcePort = 0;
  };

  explicit StunResponder(std::string primaryIp = "127.0.0.1", std::string altIp = "127.0.0.2");
  ~StunResponder();

  uint16_t PrimaryPort() const { return primaryPort_; }
  uint16_t AltPort() const { return altPort_; }

  void SetMapping(Socket s, Mapping m);
  void SetOtherAddress(bool send, bool asChanged = false);
  void SetXorOnly(bool xorOnly);
  void SetDrop(bool drop);
  // Requests from that source port: answered with `m` instead of their socket's mapping,
  // and dropped while held (a mapping that is late to come).
  void SetSourceMapping(uint16_t sourcePort, Mapping m);
  void HoldSource(uint16_t sourcePort, bool hold);
  std::vector<Arrival> Arrivals();

 private:
  void Run();

  std::string altIp_;
  int fds_[3] = {-1, -1, -1};
  int stop_ = -1;
  uint16_t primaryPort_ = 0;
  uint16_t altPort_ = 0;
  std::mutex mutex_;
  Mapping mappings_[3];
  bool sendOther_ = true;
  bool asChanged_ = false;
  bool xorOnly_ = false;
  bool drop_ = false;
  std::map<uint16_t, Mapping> sourceMappings_;
  std::set<uint16_t> heldSources_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

// A UDP media socket on 127.0.0.1.
struct MediaSocket {
  int fd;
  MediaSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~MediaSocket() { ::close(fd); }
  sockaddr_in Address() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
  }
};

}  // namespace nettest
