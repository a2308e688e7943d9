// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for transfer tests: one request per
// connection, answered by a handler the test gives; stops and joins on destruction.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpRequest {
  std::string line;  // the request line as sent ("GET /path?query HTTP/1.1")
  std::string method, path, body;
  std::map<std::string, std::string> headers;  // lower-case names
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~LoopbackHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      Serve(c);
      close(c);
    }
  }
  bool ReadMore(int c, std::string& buf) {
    pollfd p{c, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    char tmp[16384];
    ssize_t n = recv(c, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  static void SendAll(int c, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void Serve(int c) {
    std::string buf;
    size_t headerEnd;
    while ((headerEnd = buf.find("\r\n\r\n")) == std::string::npos)
      if (!ReadMore(c, buf)) return;
    HttpRequest req;
    std::string head = buf.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    req.line = first;
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        req.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = e + 2;
    }
    if (req.headers.count("expect")) SendAll(c, "HTTP/1.1 100 Continue\r\n\r\n");
    size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    std::string rest = buf.substr(headerEnd + 4);
    while (rest.size() < length)
      if (!ReadMore(c, rest)) break;
    req.body = rest.substr(0, length);
    HttpResponse res = handler_(req);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nConnection: close\r\n";
    for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    if (res.status != 204 && res.status != 304) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += "\r\n";
    SendAll(c, out);
    SendAll(c, res.body);
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback server that keeps every request it received and answers each with the reply the
// test set last. Hold() makes the next requests wait inside the server until Release(), so a
// test can act while a client waits for its answer; the destructor releases them.
class RecordingHttpServer {
 public:
  RecordingHttpServer() : server_([this](const HttpRequest& r) { return Answer(r); }) {}
  ~RecordingHttpServer() { Release(); }

  int Port() const { return server_.Port(); }
  std::string Url(const std::string& path) const { return server_.Url(path); }
  // "127.0.0.1:port", the authority of Url.
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(server_.Port()); }

  void Reply(int status, std::string body = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_.status = status;
    reply_.body = std::move(body);
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Waits (at most limit) until count requests have arrived.
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }
  std::vector<HttpRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
  }

 private:
  HttpResponse Answer(const HttpRequest& request) {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(request);
    cv_.notify_all();
    // Bounded: a test that forgets to release still ends.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
    return reply_;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<HttpRequest> requests_;
  HttpResponse reply_;
  bool held_ = false;
  LoopbackHttpServer server_;  // last: its thread stops before the state it uses goes
};
