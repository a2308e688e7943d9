// A UDP peer on 127.0.0.1 that answers each request as the test tells it: the answer
// function gets the request's text and gives the status (0: stay silent) and extra header
// lines. It keeps every new request (retransmissions left out) and answers retransmissions
// as it answers the request then. Its own thread; the readers take its lock.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/sip/fixed_registrar.h"

namespace sipenginetest {

class LoopbackUas {
 public:
  struct Answer {
    int status = 0;
    std::string headers;  // whole lines, each ending in CRLF
  };
  using AnswerFn = std::function<Answer(const std::string& request)>;

  explicit LoopbackUas(AnswerFn answer) : answer_(std::move(answer)) {
    fd_ = BindLoopbackUdp(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackUas() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The new requests whose first line starts with this method.
  std::vector<std::string> Requests(const std::string& method) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : requests_) {
      if (r.rfind(method + " ", 0) == 0) out.push_back(r);
    }
    return out;
  }
  // From now on the answers come from this function.
  void SetAnswer(AnswerFn answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  void Run() {
    std::string lastVia;
    Answer last;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[16384];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      const std::string request(buffer, static_cast<size_t>(n));
      if (request.rfind("SIP/2.0 ", 0) == 0) continue;  // a response (to nothing we sent)
      const std::string via = FixedRegistrar::Line(request, "Via");
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        if (via != lastVia) requests_.push_back(request);
        lastVia = via;
        answer = answer_(request);
      }
      if (answer.status == 0 || request.rfind("ACK ", 0) == 0) continue;
      std::string to = FixedRegistrar::Line(request, "To");
      if (to.find("tag=") == std::string::npos) to += ";tag=peer";
      const std::string response = "SIP/2.0 " + std::to_string(answer.status) + " Answer\r\n" + via + "\r\n" +
                                   FixedRegistrar::Line(request, "From") + "\r\n" + to + "\r\n" +
                                   FixedRegistrar::Line(request, "Call-ID") + "\r\n" +
                                   FixedRegistrar::Line(request, "CSeq") + "\r\n" + answer.headers +
                                   "Content-Length: 0\r\n\r\n";
      ::sendto(fd_, response.data(), response.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  AnswerFn answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The payload types of a request's first audio line (its SDP offer), in order; empty without.
inline std::vector<int> AudioPayloads(const std::string& request) {
  std::vector<int> out;
  const size_t at = request.find("m=audio ");
  if (at == std::string::npos) return out;
  std::istringstream line(request.substr(at, request.find('\r', at) - at));
  std::string word;
  for (int i = 0; i < 3; ++i) line >> word;  // m=audio, the port, the profile
  for (int pt; line >> pt;) out.push_back(pt);
  return out;
}

}  // namespace sipenginetest
