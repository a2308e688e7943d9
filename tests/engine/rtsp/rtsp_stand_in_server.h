// A stand-in RTSP server for the RTSP tests: a thread of the test listening on a loopback
// port of the system's choosing, answering each request with the reply a script gives for it
// (none: silence) and recording every request it received. One connection at a time, kept
// open across requests as libcurl keeps it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtsptest {

class StandInServer {
 public:
  // The reply to one request (its whole text, CSeq included); empty for none.
  using Script = std::function<std::string(const std::string& request)>;

  explicit StandInServer(Script script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 4) == 0) {
      socklen_t l = sizeof a;
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &l);
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~StandInServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  std::string Url(const std::string& path = "/") const { return "rtsp://127.0.0.1:" + std::to_string(port_) + path; }

  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits (bounded) until n requests came.
  bool WaitRequests(size_t n, int seconds = 20) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return requests_.size() >= n; });
  }

  // The CSeq of a request, for the reply.
  static std::string CSeq(const std::string& request) {
    const size_t at = request.find("CSeq:");
    if (at == std::string::npos) return "0";
    size_t b = at + 5;
    while (b < request.size() && request[b] == ' ') ++b;
    return request.substr(b, request.find("\r\n", b) - b);
  }
  // A reply with that status line, the request's CSeq, extra header lines and a body.
  static std::string Reply(const std::string& request, const std::string& statusLine, const std::string& headers = "",
                           const std::string& body = "") {
    std::string r = statusLine + "\r\nCSeq: " + CSeq(request) + "\r\n" + headers;
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }
  static std::string Method(const std::string& request) { return request.substr(0, request.find(' ')); }

 private:
  void Run() {
    int conn = -1;
    std::string pending;
    while (!stop_) {
      pollfd p{conn >= 0 ? conn : listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (conn < 0) {
        conn = ::accept(listen_, nullptr, nullptr);
        pending.clear();
        continue;
      }
      char b[4096];
      const ssize_t n = ::recv(conn, b, sizeof b, 0);
      if (n <= 0) {
        ::close(conn);
        conn = -1;
        continue;
      }
      pending.append(b, static_cast<size_t>(n));
      for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
        const std::string request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        changed_.notify_all();
        const std::string reply = script_(request);
        if (!reply.empty()) (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    if (conn >= 0) ::close(conn);
  }

  Script script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace rtsptest
