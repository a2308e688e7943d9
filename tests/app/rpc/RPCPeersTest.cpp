// The RPC API server against clients that share none of its code: a Python client written
// from the standard library only, and Debian's Chromium (headless) running a page whose
// script calls the server through the browser's own WebSocket and JSON, answers a callback
// and reports its findings back through the API. Both start from the test on 127.0.0.1.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "RPCServerHarness.h"
#include "peer/temp_folder.h"

extern char** environ;

using namespace rpctest;

namespace {

const ::testing::Environment* const kServer = ::testing::AddGlobalTestEnvironment(new Server);

std::string SourceFile(const char* name) {
  const char* root = std::getenv("VORLAN_SOURCE_DIR");
  const std::filesystem::path base =
      root ? std::filesystem::path(root) / "tests/app/rpc" : std::filesystem::path(__FILE__).parent_path();
  return (base / name).string();
}

std::string Which(const char* program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + program;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// A started program, in a process group of its own (so that everything it starts can be
// ended with it), its standard output on a pipe or on /dev/null, with this process's
// environment or the one given.
struct Child {
  pid_t pid = -1;
  int out = -1;

  bool Start(const std::vector<std::string>& args, bool captureOutput, char** environment = environ) {
    int pipeFds[2] = {-1, -1};
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput) {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const bool spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (captureOutput) {
      ::close(pipeFds[1]);
      out = pipeFds[0];
    }
    if (!spawned) pid = -1;
    return spawned;
  }
  // Everything written to standard output until it closes, within the time.
  std::string ReadAll(std::chrono::seconds limit) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (out >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  // The exit status, or -1 when it had to be killed after the time.
  int Wait(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    End();
    return -1;
  }
  // Ends the whole group: politely, then for good.
  void End() {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < end && ::waitpid(pid, &status, WNOHANG) != pid)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(-pid, SIGKILL);  // what is left of the group
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Child() {
    End();
    if (out >= 0) ::close(out);
  }
};

TEST(RPCPeers, PythonStandardLibraryClient) {
  const std::string python = Which("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  Child child;
  ASSERT_TRUE(child.Start({python, SourceFile("rpc_client.py"), std::to_string(Server::Instance()->port), "Vtoken1"}, true));
  const std::string output = child.ReadAll(std::chrono::seconds(60));
  ASSERT_EQ(child.Wait(std::chrono::seconds(30)), 0) << output;
  std::istringstream lines(output);
  std::vector<std::string> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(Canonical(line));
  ASSERT_EQ(replies.size(), 6u) << output;
  EXPECT_EQ(replies[0], R"({"result":true,"jsonrpc":"2.0","id":1})");
  EXPECT_EQ(MemberOf(replies[1], "result").find(R"({"type":"scriptObject","scriptObject":)"), 0u);
  EXPECT_EQ(replies[2], R"({"result":0.75,"jsonrpc":"2.0","id":3})");
  // A JSON real in params is no value (type 0); a text and an integer keep theirs.
  EXPECT_EQ(replies[3], R"({"result":"0,3,1","jsonrpc":"2.0","id":4})");
  EXPECT_EQ(replies[4], R"({"result":["ALPHA","VERSION","name","count","label","name","ratio"],"jsonrpc":"2.0","id":5})");
  EXPECT_EQ(MemberOf(replies[5], "result"), "\"" + std::string(70000, 'y') + "\"");
  EXPECT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }));
}

TEST(RPCPeers, ChromiumPageCallsTheServer) {
  const std::string chromium = Which("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/packages.d/20-test-peers.txt)";
  const char* tmp = std::getenv("TEST_TMPDIR");
  const std::filesystem::path profile = std::filesystem::path(tmp ? tmp : "/tmp") / "chromium-profile";
  std::filesystem::remove_all(profile);
  // The browser's single-instance socket lies in its temporary folder and takes a name of 107
  // bytes at most, which a long TMPDIR passes: that folder is a short one, beside the profile.
  peertest::ShortTempFolder browserTemp(profile.string() + "-tmp", "vorlan-chromium");
  ASSERT_FALSE(browserTemp.Path().empty());
  peertest::EnvironmentWithTempFolder environment(browserTemp.Path());
  const std::string page = "file://" + SourceFile("browser_client.html") +
                           "?port=" + std::to_string(Server::Instance()->port) + "&token=Vtoken1";
  Child browser;
  ASSERT_TRUE(browser.Start(
      {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
       "--disable-extensions", "--disable-background-networking", "--user-data-dir=" + profile.string(), page},
      false, environment.Envp()));
  // The page reports through the API once it is done; a browser that never gets there
  // fails the test after the bound (it starts slowly on a loaded machine).
  const bool reported = WaitFor([] { return !Server::Instance()->root->Reports().empty(); }, std::chrono::seconds(120));
  browser.End();
  // The killed browser leaves its single-instance folder in the temporary folder; the
  // profile's link to its socket names it.
  std::error_code unread;
  const std::filesystem::path socket = std::filesystem::read_symlink(profile / "SingletonSocket", unread);
  if (!unread && socket.parent_path().filename().string().rfind("org.chromium.Chromium.", 0) == 0)
    std::filesystem::remove_all(socket.parent_path(), unread);
  std::filesystem::remove_all(profile);
  ASSERT_TRUE(reported) << "the page sent no report";
  const std::string report = Server::Instance()->root->Reports().front();
  EXPECT_NE(MemberOf(report, "userAgent").find("Chrome"), std::string::npos) << report;
  const std::string results = MemberOf(report, "results");
  EXPECT_EQ(results,
            R"([{"result":true,"jsonrpc":"2.0","id":1},{"result":0.75,"jsonrpc":"2.0","id":3},)"
            R"({"result":"0,3","jsonrpc":"2.0","id":4},{"result":0,"jsonrpc":"2.0","id":5},)"
            R"({"result":true,"jsonrpc":"2.0","id":6}])");
  EXPECT_EQ(MemberOf(report, "callbacks"), R"([[{"type":"scriptObject","scriptObject":5},"from the browser"]])");
  EXPECT_TRUE(WaitFor([] { return CRPCAPIProvider::GetLiveCount() == 0; }));
}

}  // namespace
