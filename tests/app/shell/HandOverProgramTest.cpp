// The single-instance hand-over between real program processes, in a network namespace of
// the test's own (the port 19940 is fixed): later starts facing the headless program hand
// their command line over and end (status 0; a line feed in an argument: status 1, nothing
// sent), another user's start is refused, and the running program goes on serving. A real
// second start facing a listener of the test's own shows what travels on the wire, and each
// later start says on standard error what became of its command line.
#include <thread>

#include "HeadlessProgram.h"
#include "platform/xdg/UrlSchemeHandler.h"

namespace {

using namespace headless;

constexpr uid_t kNobody = 65534;
constexpr int kBasePort = 19940;

// The message up to its NUL from one accepted connection of listener, then the empty
// acknowledgement; empty when none came in time.
std::string AcceptOneMessage(int listener) {
  pollfd entry{listener, POLLIN, 0};
  if (::poll(&entry, 1, 30000) != 1) return "";
  const int client = ::accept(listener, nullptr, nullptr);
  if (client < 0) return "";
  std::string message;
  char c = 0;
  while (true) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1 || ::read(client, &c, 1) != 1) break;
    if (c == '\0') {
      (void)!::write(client, "", 1);
      break;
    }
    message += c;
  }
  ::close(client);
  return message;
}

// A TCP listener on 127.0.0.1 at the fixed port, or -1.
int ListenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HandOverProgram, LaterStartsHandOverToTheHeadlessProgram) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    CHILD_CHECK(peertest::WaitUntilHeld(program.pid, peertest::Proto::kTcp, kBasePort, std::chrono::seconds(10)) ==
                    peertest::Wait::kHeld,
                4);

    struct Row {
      std::vector<std::string> arguments;
      int status;
      std::string errors;  // a part of standard error
    };
    const std::vector<Row> rows = {
        // The headless program reads no command lines: each start says so after its wait.
        {{}, 0, "did not acknowledge the command line within 5 s"},
        {{"--dial=100"}, 0, "The running instance at 127.0.0.1:19940 did not acknowledge"},
        {{"--start-as-rpc-api-server"}, 0, "did not acknowledge"},  // a second server hands over too
        {{"--dial=1\n--hang=all"}, 1, "The command line was not handed to the running instance."},
    };
    for (const Row& row : rows) {
      Sandbox later(program.port);
      const pid_t pid = later.Start(row.arguments);
      if (pid <= 0) return 5;
      Reaper laterReaper(pid);
      const int status = WaitForExit(pid, std::chrono::seconds(30));
      laterReaper.Release();
      const std::string output = ReadBytes(later.Output());
      const std::string errors = ReadBytes(later.Errors());
      if (status != row.status || errors.find(row.errors) == std::string::npos ||
          output.find("web socket") != std::string::npos || errors.find("window") != std::string::npos) {
        std::fprintf(stderr, "row %s: status %d\n%s\n%s\n", ::testing::PrintToString(row.arguments).c_str(), status,
                     output.c_str(), errors.c_str());
        return 6;
      }
    }

    // Another user's start learns the listener is not its user's: nothing handed over.
    if (::geteuid() == 0) {
      Sandbox other(program.port, "", "", kNobody);
      CHILD_CHECK(::chown(other.Root().c_str(), kNobody, kNobody) == 0, 7);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(other.Root()))
        CHILD_CHECK(::chown(entry.path().c_str(), kNobody, kNobody) == 0, 8);
      const pid_t pid = other.Start({"--dial=666"}, kNobody);
      CHILD_CHECK(pid > 0, 9);
      Reaper otherReaper(pid);
      const int status = WaitForExit(pid, std::chrono::seconds(30));
      otherReaper.Release();
      if (status != 1) std::fprintf(stderr, "status %d\n%s\n", status, ReadBytes(other.Errors()).c_str());
      CHILD_CHECK(status == 1, 10);
    }

    // The first program still serves its clients and ends cleanly.
    WsTestClient client;
    CHILD_CHECK(client.Connect(program.port), 11);
    CHILD_CHECK(Call(client, std::string(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":[")") + kToken +
                                 "\"]}") == R"({"result":true,"jsonrpc":"2.0","id":1})",
                12);
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 13);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 14);
    program.reaper.Release();
    return 0;
  }));
}

// What a real later start sends: its path and "--show" without arguments, its arguments
// without "--show" otherwise, each ending at a NUL; the acknowledgement lets it end at once.
TEST(HandOverProgram, ARealLaterStartSendsItsCommandLine) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const int perUserPort = kBasePort + static_cast<int>(GetPerUserPortOffset());
    struct Row {
      std::vector<std::string> arguments;
      int listenPort;
      std::string message;
    };
    const std::vector<Row> rows = {
        {{}, kBasePort, std::string(VORLAN5_BINARY) + "\n--show"},
        {{"--dial=100"}, kBasePort, std::string(VORLAN5_BINARY) + "\n--dial=100"},
        // A listener on the user's port takes the first attempt, with or without "use-vdi".
        {{"--use-vdi", "--dial=7"}, perUserPort, std::string(VORLAN5_BINARY) + "\n--use-vdi\n--dial=7"},
        {{"--hang=all"}, perUserPort, std::string(VORLAN5_BINARY) + "\n--hang=all"},
    };
    for (const Row& row : rows) {
      const int listener = ListenOn(row.listenPort);
      CHILD_CHECK(listener >= 0, 1);
      Sandbox later(1);
      const pid_t pid = later.Start(row.arguments);
      CHILD_CHECK(pid > 0, 2);
      Reaper reaper(pid);
      std::string message;
      std::thread reader([&] { message = AcceptOneMessage(listener); });
      const int status = WaitForExit(pid, std::chrono::seconds(30));
      reader.join();
      reaper.Release();
      ::close(listener);
      const std::string errors = ReadBytes(later.Errors());
      const std::string said =
          "The command line was handed to the running instance at 127.0.0.1:" + std::to_string(row.listenPort) + ".";
      if (message != row.message || status != 0 || errors.find(said) == std::string::npos) {
        std::fprintf(stderr, "row %s: status %d, message \"%s\"\n%s\n", ::testing::PrintToString(row.arguments).c_str(),
                     status, message.c_str(), errors.c_str());
        return 3;
      }
    }
    return 0;
  }));
}

// A link opened with xdg-open: our desktop entry starts the real program with "--dial" and
// the link, and that start hands them to the running instance (here a listener of the test's
// own on the fixed port). The desktop is the test's: XDG folders of a sandbox, no desktop
// environment.
TEST(HandOverProgram, OpenedLinkIsHandedOverAsDial) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const int listener = ListenOn(kBasePort);
    CHILD_CHECK(listener >= 0, 1);
    Sandbox desktop(0);
    const std::string root = desktop.Root();
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root + "/none").c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::setenv("DISPLAY", ":0", 1);  // xdg-open asks the desktop's handlers only with a display named
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    CHILD_CHECK(platform::xdg::RegisterUrlSchemeHandler(VORLAN5_BINARY), 2);
    std::string message;
    std::thread reader([&] { message = AcceptOneMessage(listener); });
    const int status = std::system("xdg-open 'sip:1002@127.0.0.1' >/dev/null 2>&1");
    reader.join();
    ::close(listener);
    const std::string expected = std::string(VORLAN5_BINARY) + "\n--dial\nsip:1002@127.0.0.1";
    if (message != expected || status != 0)
      std::fprintf(stderr, "status %d, message \"%s\"\n", status, message.c_str());
    CHILD_CHECK(status == 0, 3);
    CHILD_CHECK(message == expected, 4);
    return 0;
  }));
}

}  // namespace
