// The real Vorlan5 program in its headless mode, started as a child in a network namespace
// of the test's own (the single-instance port and the SIP port are fixed, so instances of
// other tests must not see it): a WebSocket client authenticates with the token of the
// test's Config.xml and talks to the root object; SIGTERM ends it with status 0; a taken
// port ends it with status 5.
#include "HeadlessProgram.h"

namespace {

using namespace headless;

// Serves a client, then ends on the signal with status 0.
int ServeThenStop(int signal) {
  return peertest::InLoopbackNamespace([signal] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    CHILD_CHECK(ReadBytes(program.sandbox.Output()).find("Started web socket API server.") != std::string::npos, 4);

    WsTestClient client;
    CHILD_CHECK(client.Connect(program.port), 5);
    // Nothing but "authenticate" before a token; a wrong one is refused.
    CHILD_CHECK(Call(client, R"({"jsonrpc":"2.0","id":1,"method":"getRootObject","params":[1]})").find("Access denied.") !=
                    std::string::npos,
                6);
    CHILD_CHECK(Call(client, R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":["Vnot-the-token"]})") ==
                    R"({"result":false,"jsonrpc":"2.0","id":2})",
                7);
    CHILD_CHECK(Call(client, std::string(R"({"jsonrpc":"2.0","id":3,"method":"authenticate","params":[")") + kToken +
                                 "\"]}") == R"({"result":true,"jsonrpc":"2.0","id":3})",
                8);
    const std::string rootReply = Call(client, R"({"jsonrpc":"2.0","id":4,"method":"getRootObject","params":[1]})");
    std::smatch match;
    CHILD_CHECK(std::regex_search(rootReply, match, std::regex(R"re("scriptObject":([0-9]+))re")), 9);
    const std::string root = R"({"type":"scriptObject","scriptObject":)" + match[1].str() + "}";
    // Every API object keeps a value for its clients.
    CHILD_CHECK(Call(client, R"({"jsonrpc":"2.0","id":5,"method":"execute","params":[)" + root +
                                 R"(,"setUserData","kept"]})")
                        .find(R"("id":5)") != std::string::npos,
                10);
    const std::string data =
        Call(client, R"({"jsonrpc":"2.0","id":6,"method":"execute","params":[)" + root + R"(,"getUserData"]})");
    CHILD_CHECK(data == R"({"result":"kept","jsonrpc":"2.0","id":6})", 11);

    // The signal with a client still connected: the phone and the server go in order.
    CHILD_CHECK(::kill(program.pid, signal) == 0, 12);
    const int status = WaitForExit(program.pid, std::chrono::seconds(60));
    program.reaper.Release();
    if (status != 0) std::fprintf(stderr, "exit status %d\n%s\n", status, ReadBytes(program.sandbox.Errors()).c_str());
    CHILD_CHECK(status == 0, 13);
    CHILD_CHECK(client.WaitClosed(10000), 14);
    return 0;
  });
}

TEST(HeadlessProgram, ServesAuthenticatedClientsAndEndsCleanlyOnSigterm) { ExpectPassed(ServeThenStop(SIGTERM)); }

TEST(HeadlessProgram, EndsCleanlyOnSigint) { ExpectPassed(ServeThenStop(SIGINT)); }

TEST(HeadlessProgram, TakenPortEndsWithStatusFive) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    CHILD_CHECK(holder >= 0 && ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(holder, 1) == 0 &&
                    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                1);
    Sandbox sandbox(ntohs(address.sin_port));
    const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
    CHILD_CHECK(pid > 0, 2);
    const int status = WaitForExit(pid, std::chrono::seconds(60));
    if (status != 5) std::fprintf(stderr, "exit status %d\n", status);
    CHILD_CHECK(status == 5, 3);
    CHILD_CHECK(ReadBytes(sandbox.Output()).find("Failed to start web socket API server.") != std::string::npos, 4);
    ::close(holder);
    return 0;
  }));
}

// Without a Config.xml the server comes up on the defaults (port 25000, free in the
// namespace) and nothing is written until the options are saved.
TEST(HeadlessProgram, StartsOnTheDefaultsAndWritesNothing) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    Sandbox sandbox(0);
    const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
    CHILD_CHECK(pid > 0, 1);
    Reaper reaper(pid);
    CHILD_CHECK(peertest::WaitUntilHeld(pid, peertest::Proto::kTcp, 25000, std::chrono::seconds(60)) ==
                    peertest::Wait::kHeld,
                2);
    CHILD_CHECK(::kill(pid, SIGTERM) == 0, 3);
    CHILD_CHECK(WaitForExit(pid, std::chrono::seconds(60)) == 0, 4);
    reaper.Release();
    CHILD_CHECK(!std::filesystem::exists(sandbox.Config()), 5);
    return 0;
  }));
}

// The start-up decisions that end the program before any phone exists.
TEST(HeadlessProgram, StartUpDecisions) {
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // a part of standard output
  };
  const std::vector<Row> rows = {
      {{"--help", "--start-as-rpc-api-server"}, 0, "Vorlan5 command line"},  // usage only, no server
      {{"--vdi-show-ipc-port"}, 0, "\n" + std::to_string(19940 + GetPerUserPortOffset()) + "\n"},
      {{"--vdi-show-ipc-port", "--use-vdi"}, 0, "\n" + std::to_string(19940 + GetPerUserPortOffset()) + "\n"},
      {{}, 1, ""},  // the window is not available in this build
  };
  for (const Row& row : rows) {
    const int rc = peertest::InLoopbackNamespace([&row] {
      Sandbox sandbox(1);
      const pid_t pid = sandbox.Start(row.arguments);
      CHILD_CHECK(pid > 0, 1);
      const int status = WaitForExit(pid, std::chrono::seconds(60));
      if (status != row.status) std::fprintf(stderr, "exit status %d\n", status);
      CHILD_CHECK(status == row.status, 2);
      CHILD_CHECK(ReadBytes(sandbox.Output()).find(row.output) != std::string::npos, 3);
      CHILD_CHECK(row.status != 0 || ReadBytes(sandbox.Output()).find("web socket") == std::string::npos, 4);
      return 0;
    });
    if (rc == peertest::kNamespaceSkip) GTEST_SKIP() << "no permission to make a network namespace";
    EXPECT_EQ(rc, 0) << "failed at step " << rc << " with " << ::testing::PrintToString(row.arguments);
  }
}

}  // namespace
