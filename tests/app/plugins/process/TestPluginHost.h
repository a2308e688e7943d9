// The tests' side of the plug-in wire: a listening socket on 127.0.0.1 that takes one
// connection and speaks NUL-ended JSON texts, and the stand-in helper started as a child
// with its own log file and FIFO for the test plug-in library.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <jansson.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace plugin_test {

using Clock = std::chrono::steady_clock;
constexpr auto kWait = std::chrono::seconds(20);

class TestHost {
 public:
  TestHost() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listen_, 8) == 0 &&
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~TestHost() {
    CloseConnection();
    if (listen_ >= 0) ::close(listen_);
  }
  int Port() const { return port_; }

  bool Accept(std::chrono::milliseconds limit = kWait) {
    pollfd fd{listen_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) != 1) return false;
    connection_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }
  // Takes the plug-in process's side instead: connects to a host's port on 127.0.0.1.
  bool Connect(int port) {
    connection_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(connection_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  void CloseConnection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }
  // Several texts go out in one write, each ended by its NUL.
  bool Send(const std::vector<std::string>& texts) {
    std::string bytes;
    for (const std::string& t : texts) bytes += t + std::string(1, '\0');
    return ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool Send(const std::string& text) { return Send(std::vector<std::string>{text}); }
  // The next message without its NUL; empty when none came in time or the peer closed.
  std::optional<std::string> Receive(std::chrono::milliseconds limit = kWait) {
    const auto end = Clock::now() + limit;
    for (;;) {
      size_t nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        std::string message = buffer_.substr(0, nul);
        buffer_.erase(0, nul + 1);
        return message;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{connection_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) != 1) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::recv(connection_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool PeerClosed() const { return closed_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  int connection_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

inline std::string Request(const std::string& id, const std::string& method, const std::string& params = "") {
  std::string text = "{\"jsonrpc\":\"2.0\"";
  if (!id.empty()) text += ",\"id\":\"" + id + "\"";
  text += ",\"method\":\"" + method + "\"";
  if (!params.empty()) text += ",\"params\":" + params;
  return text + "}";
}

// A received message reduced to what the rows compare: "result:<id>:false",
// "error:<id>:<code>:<message>" or "notify:<method>:<params as compact JSON>".
inline std::string Describe(const std::string& message) {
  json_error_t error;
  json_t* root = json_loads(message.c_str(), 0, &error);
  if (root == nullptr) return "invalid";
  auto text = [](json_t* v) {
    if (v == nullptr) return std::string("-");
    if (json_is_string(v)) return std::string(json_string_value(v));
    char* dumped = json_dumps(v, JSON_COMPACT | JSON_ENCODE_ANY);
    std::string s = dumped ? dumped : "";
    free(dumped);
    return s;
  };
  std::string out;
  json_t* id = json_object_get(root, "id");
  if (json_t* result = json_object_get(root, "result")) {
    out = "result:" + text(id) + ":" + text(result);
  } else if (json_t* err = json_object_get(root, "error")) {
    out = "error:" + text(id) + ":" + text(json_object_get(err, "code")) + ":" + text(json_object_get(err, "message"));
  } else {
    out = "notify:" + text(json_object_get(root, "method")) + ":" + text(json_object_get(root, "params"));
    if (id != nullptr) out += ":id";
  }
  json_decref(root);
  return out;
}

// A fresh folder of the test's own with the library's log and FIFO.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern =
        std::string(std::getenv("TEST_TMPDIR") ? std::getenv("TEST_TMPDIR") : "/tmp") + "/plugin-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    folder_ = ::mkdtemp(buffer.data());
    log_ = folder_ + "/calls.log";
    fifo_ = folder_ + "/events";
    ::mkfifo(fifo_.c_str(), 0600);
  }
  ~Sandbox() {
    ::unlink(log_.c_str());
    ::unlink(fifo_.c_str());
    ::rmdir(folder_.c_str());
  }
  const std::string& Log() const { return log_; }
  const std::string& Fifo() const { return fifo_; }
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    // Without an earlier row's exported pair: the child's getenv would find that first.
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("VORLAN_TEST_PLUGIN_", 0) != 0) env.emplace_back(*e);
    env.push_back("VORLAN_TEST_PLUGIN_LOG=" + log_);
    env.push_back("VORLAN_TEST_PLUGIN_FIFO=" + fifo_);
    return env;
  }
  // Exports the two variables in this process too (the loader rows load the library here).
  void Export() const {
    ::setenv("VORLAN_TEST_PLUGIN_LOG", log_.c_str(), 1);
    ::setenv("VORLAN_TEST_PLUGIN_FIFO", fifo_.c_str(), 1);
  }
  std::vector<std::string> Calls() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits until the log holds at least count lines.
  std::vector<std::string> WaitForCalls(size_t count) const {
    const auto end = Clock::now() + kWait;
    std::vector<std::string> lines = Calls();
    while (lines.size() < count && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = Calls();
    }
    return lines;
  }
  // One line "event wParam" for the library's device thread.
  void RaiseEvent(int event, unsigned wParam) const {
    int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    std::string line = std::to_string(event) + " " + std::to_string(wParam) + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }

 private:
  std::string folder_;
  std::string log_;
  std::string fifo_;
};

inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The exit status, or -1 when the child has not ended in time (it is then killed and reaped).
inline int WaitForExit(pid_t pid, std::chrono::milliseconds limit = kWait) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -2;
    if (Clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace plugin_test
