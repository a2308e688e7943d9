// A UDP relay on loopback between the engine and a real registrar that keeps the text of
// every request it passes on: the account names the relay as its proxy, so the test sees
// what went on the wire towards the peer. Answers come back through it (or straight to the
// engine, when the peer answers to the Via). Its own thread; the reader takes its lock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/sip/fixed_registrar.h"

namespace sipenginetest {

class RecordingRelay {
 public:
  explicit RecordingRelay(int peerPort) {
    peer_.sin_family = AF_INET;
    peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer_.sin_port = htons(static_cast<uint16_t>(peerPort));
    front_ = BindLoopbackUdp(&port_);
    int unused = 0;
    back_ = BindLoopbackUdp(&unused);
    thread_ = std::thread([this] { Run(); });
  }
  ~RecordingRelay() {
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }
  int port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    sockaddr_in engine{};
    bool engineKnown = false;
    while (!stop_) {
      pollfd p[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      char buffer[16384];
      if (p[0].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(front_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n > 0) {
          engine = from;
          engineKnown = true;
          {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(buffer, static_cast<size_t>(n));
          }
          ::sendto(back_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
        }
      }
      if (p[1].revents & POLLIN) {
        const ssize_t n = ::recv(back_, buffer, sizeof buffer, 0);
        if (n > 0 && engineKnown) {
          ::sendto(front_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&engine), sizeof engine);
        }
      }
    }
  }

  sockaddr_in peer_{};
  int front_ = -1;  // towards the engine
  int back_ = -1;   // towards the peer
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace sipenginetest
