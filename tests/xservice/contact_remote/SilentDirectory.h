// A directory that stops answering at a chosen step, for the rows of the client's bounded
// waits: on a free loopback port it lets no connection complete (its accept queue full),
// takes connections and never answers, or answers the bind and then nothing. It keeps the
// bytes of the request it left unanswered. Any thread may read; it ends with its owner.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ldaptest {

class SilentDirectory {
 public:
  enum Step {
    kConnect,  // the TCP connect never completes
    kBind,     // connected, no request answered
    kSearch,   // the bind answered with success, the search not
  };

  explicit SilentDirectory(Step step) : step_(step) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // A backlog of 0 holds one connection that nobody accepts; every later SYN is dropped,
    // so a client's connect waits as for a host that does not answer.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, step == kConnect ? 0 : 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (step == kConnect) {
      filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
      if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) port_ = 0;
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentDirectory() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  SilentDirectory(const SilentDirectory&) = delete;
  SilentDirectory& operator=(const SilentDirectory&) = delete;

  bool ok() const { return port_ != 0; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // The LDAP message left unanswered (the first of kBind, the second of kSearch), once whole.
  std::vector<uint8_t> Unanswered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unanswered_;
  }

  // The time limit of a search request (RFC 4511 §4.5.1: the fifth field of SearchRequest),
  // or -1 when the bytes are no search request.
  static long TimeLimitOf(const std::vector<uint8_t>& m) {
    size_t at = 0;
    size_t end = m.size();
    if (!Enter(m, at, end, 0x30)) return -1;
    if (!Skip(m, at, end, 0x02) || !Enter(m, at, end, 0x63)) return -1;  // the message id, the request
    // The base, the scope, the aliases rule and the size limit come first.
    for (int tag : {0x04, 0x0a, 0x0a, 0x02})
      if (!Skip(m, at, end, static_cast<uint8_t>(tag))) return -1;
    size_t valueEnd = end;
    if (!Enter(m, at, valueEnd, 0x02) || valueEnd - at > 4) return -1;
    long value = 0;
    for (; at < valueEnd; ++at) value = (value << 8) | m[at];
    return value;
  }

 private:
  // Reads a tag and length at at (within end): at moves to the value, end to its end.
  static bool Enter(const std::vector<uint8_t>& m, size_t& at, size_t& end, uint8_t tag) {
    if (at + 2 > end || m[at] != tag) return false;
    size_t length = m[at + 1];
    at += 2;
    if (length & 0x80) {
      const size_t bytes = length & 0x7f;
      if (bytes == 0 || bytes > 4 || at + bytes > end) return false;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | m[at++];
    }
    if (length > end - at) return false;
    end = at + length;
    return true;
  }
  static bool Skip(const std::vector<uint8_t>& m, size_t& at, size_t end, uint8_t tag) {
    size_t valueEnd = end;
    if (!Enter(m, at, valueEnd, tag)) return false;
    at = valueEnd;
    return true;
  }
  // The length of the first whole LDAP message of bytes, or 0 while it is not whole.
  static size_t WholeMessage(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    size_t end = bytes.size();
    return Enter(bytes, at, end, 0x30) ? end : 0;
  }

  void Serve() {
    std::vector<int> connections;
    std::vector<std::vector<uint8_t>> received;
    std::vector<int> answered;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int c : connections) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c >= 0) {
          connections.push_back(c);
          received.emplace_back();
          answered.push_back(0);
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const size_t n = i - 1;
        uint8_t buffer[4096];
        const ssize_t got = ::read(connections[n], buffer, sizeof buffer);
        if (got <= 0) {
          // Closed by the client: left out of the poll from now on (a negative descriptor).
          ::close(connections[n]);
          connections[n] = -1;
          continue;
        }
        received[n].insert(received[n].end(), buffer, buffer + got);
        while (const size_t whole = WholeMessage(received[n])) {
          std::vector<uint8_t> message(received[n].begin(), received[n].begin() + static_cast<long>(whole));
          received[n].erase(received[n].begin(), received[n].begin() + static_cast<long>(whole));
          if (step_ == kSearch && answered[n] == 0) {
            AnswerBind(connections[n], message);
            ++answered[n];
            continue;
          }
          std::lock_guard<std::mutex> lock(mutex_);
          if (unanswered_.empty()) unanswered_ = message;
        }
      }
    }
    for (int c : connections)
      if (c >= 0) ::close(c);
  }
  // A BindResponse of success with the request's message id.
  static void AnswerBind(int connection, const std::vector<uint8_t>& request) {
    size_t at = 0;
    size_t end = request.size();
    if (!Enter(request, at, end, 0x30)) return;
    const size_t idAt = at;
    if (!Skip(request, at, end, 0x02)) return;
    std::vector<uint8_t> body(request.begin() + static_cast<long>(idAt), request.begin() + static_cast<long>(at));
    for (int b : {0x61, 0x07, 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00}) body.push_back(static_cast<uint8_t>(b));
    std::vector<uint8_t> answer{0x30, static_cast<uint8_t>(body.size())};
    answer.insert(answer.end(), body.begin(), body.end());
    if (::write(connection, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
  }

  const Step step_;
  int listener_ = -1;
  int filler_ = -1;  // the connection that fills the accept queue of kConnect
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;  // guards unanswered_
  std::vector<uint8_t> unanswered_;
};

}  // namespace ldaptest
