// A page for Debian's chromium in the tests: a small HTTP server of the test's own on
// 127.0.0.1 that serves the page on GET /page and keeps the body of the first POST /report,
// and the browser started in a process group of its own. Used by the rows where a real
// browser is the client; the server runs on a thread of its own until the report came.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/rpc/WsTestClient.h"
#include "peer/temp_folder.h"

extern char** environ;

namespace browsertest {

// Serves the page on GET /page and keeps the body of the first POST /report; anything else
// is 404. Runs until the report came or it is destroyed.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)), fd_(ListenOnLoopback(&port_)) {
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~PageServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  bool HasReport() const { return done_; }
  // Only once HasReport().
  const std::string& Report() const { return report_; }

 private:
  void Serve() {
    while (!stop_ && !done_) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 100) != 1) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      Answer(client);
      ::close(client);
    }
  }
  void Answer(int client) {
    std::string request;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
        const size_t at = U8Lower(request).find("content-length:");
        if (at != std::string::npos && at < headerEnd) length = std::strtoul(request.c_str() + at + 15, nullptr, 10);
      }
      if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + length) break;
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 1000) != 1) continue;
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string answer;
    if (request.rfind("GET /page", 0) == 0) {
      answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
               std::to_string(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_;
    } else if (request.rfind("POST /report", 0) == 0 && headerEnd != std::string::npos) {
      report_ = request.substr(headerEnd + 4, length);
      answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      done_ = true;
    } else {
      answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    (void)!::write(client, answer.data(), answer.size());
  }
  static std::string U8Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  std::string page_;
  int port_ = 0;
  int fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::string report_;
};

// The browser in a process group of its own, its output in log, its temporary folder (where
// it keeps its single-instance socket, which a killed browser leaves behind) tempFolder, one
// of the test's own; -1 when it could not start.
inline pid_t StartBrowser(const std::vector<std::string>& arguments, const std::string& log,
                          const std::string& tempFolder) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  peertest::EnvironmentWithTempFolder environment(tempFolder);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment.Envp()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace browsertest
