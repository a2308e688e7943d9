// Debian's Chromium, headless, as a client of the real headless program: a page served by a
// small HTTP server of the test's own on 127.0.0.1 opens the WebSocket with the subprotocol
// "text", authenticates, walks from the root object, changes, applies and saves an option,
// answers the "phone" callback and posts its findings back to that server; a connection
// without the subprotocol fails. All inside the test's network namespace.
#include <atomic>
#include <cctype>
#include <thread>

#include "HeadlessProgram.h"
#include "app/framework/HeadlessChromium.h"

namespace {

using namespace headless;

std::string SourceFile(const char* name) {
  const char* root = std::getenv("VORLAN_SOURCE_DIR");
  const std::filesystem::path base =
      root ? std::filesystem::path(root) / "tests/app/shell" : std::filesystem::path(__FILE__).parent_path();
  return (base / name).string();
}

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

// The browser in a process group of its own, its output in log; -1 when it could not start.
pid_t StartBrowser(const std::vector<std::string>& arguments, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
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
  if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST(HeadlessBrowser, ChromiumPageDrivesTheProgram) {
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed (scripts/packages.d/20-test-peers.txt)";
  const std::string page = ReadBytes(SourceFile("headless_page.html"));
  ASSERT_FALSE(page.empty());
  ExpectPassed(peertest::InLoopbackNamespace([&] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);

    PageServer server(page);
    CHILD_CHECK(server.Port() > 0, 4);
    const std::string profile = program.sandbox.Root() + "/chromium-profile";
    std::vector<std::string> arguments = HeadlessChromiumArguments(profile);
    arguments.push_back("http://127.0.0.1:" + std::to_string(server.Port()) +
                        "/page?port=" + std::to_string(program.port) + "&token=" + kToken);
    const std::string browserLog = program.sandbox.Root() + "/chromium.txt";
    const pid_t browser = StartBrowser(arguments, browserLog);
    CHILD_CHECK(browser > 0, 5);
    Reaper browserReaper(browser);
    // The browser starts slowly on a loaded machine; the namespace's alarm bounds the whole case.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!server.HasReport() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!server.HasReport()) std::fprintf(stderr, "%s\n", ReadBytes(browserLog).c_str());
    CHILD_CHECK(server.HasReport(), 6);
    const std::string report = server.Report();
    std::fprintf(stderr, "report: %s\n", report.c_str());
    CHILD_CHECK(report.find(R"("results":[true,true,"v2.10.20.14","chromium.example",0,0,0])") != std::string::npos, 7);
    CHILD_CHECK(report.find(R"([{"type":"scriptObject","scriptObject":5},"options_save",)") != std::string::npos, 8);
    CHILD_CHECK(report.find(R"("withoutSubprotocol":"refused")") != std::string::npos, 9);
    CHILD_CHECK(report.find("Chrome") != std::string::npos, 10);
    CHILD_CHECK(ReadBytes(program.sandbox.Config()).find("<domain>chromium.example</domain>") != std::string::npos, 11);

    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 12);
    const int status = WaitForExit(program.pid, std::chrono::seconds(30));
    if (status != 0) std::fprintf(stderr, "exit status %d\n%s\n", status, ReadBytes(program.sandbox.Errors()).c_str());
    CHILD_CHECK(status == 0, 13);
    program.reaper.Release();
    return 0;
  }));
}

}  // namespace
