// The real Vorlan5 program in its headless mode, started as a child in a network namespace
// of the test's own (the single-instance port and the SIP port are fixed, so instances of
// other tests must not see it): a WebSocket client authenticates with the token of the
// test's Config.xml and talks to the root object; SIGTERM ends it with status 0; a taken
// port ends it with status 5.
#include "HeadlessProgram.h"

#include "peer/kamailio.h"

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

// The final status of an OPTIONS request for sip:alice@127.0.0.1 sent through the proxy on
// port: 404 while no binding of alice is held, the answer of her user agent once one is; 0
// when no final answer came within a second.
int OptionsThroughProxy(int port, int attempt) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  sockaddr_in proxy = local;
  proxy.sin_port = htons(static_cast<uint16_t>(port));
  int status = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    const std::string request = "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me +
                                ";branch=z9hG4bK-probe" + std::to_string(attempt) +
                                "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + me + ">;tag=p" +
                                std::to_string(attempt) + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: probe-" +
                                std::to_string(attempt) + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buffer[4096];
    while (status == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 200) != 1) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 12 || std::string(buffer, 8) != "SIP/2.0 ") continue;
      const int code = std::atoi(std::string(buffer + 8, 3).c_str());
      if (code >= 200) status = code;
    }
  }
  ::close(fd);
  return status;
}

// kamailio answers 404 at once until a binding of alice exists: asked again every 100 ms
// until it forwards, for at most 30 s. The last status, 0 when none came.
int AwaitBinding(int kamailioPort, int& attempt) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    status = OptionsThroughProxy(kamailioPort, ++attempt);
    if (status != 0 && status != 404) return status;
    ::poll(nullptr, 0, 100);
  }
  return status;
}

// The Config.xml sections of one SIP account, alice with the password, registering on
// start-up at kamailio on port over UDP.
std::string AccountSections(int port, const std::string& password) {
  const std::string proxy = "127.0.0.1:" + std::to_string(port);
  return "<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n<accounts>\n  <account>\n"
         "    <name>office</name>\n    <protocol>sip</protocol>\n    <username>alice</username>\n"
         "    <password>" + password + "</password>\n    <SIP_domain>127.0.0.1</SIP_domain>\n"
         "    <SIP_use_outbound_proxy>true</SIP_use_outbound_proxy>\n"
         "    <SIP_outbound_proxy>" + proxy + "</SIP_outbound_proxy>\n"
         "    <register_on_startup>true</register_on_startup>\n"
         "    <stun>\n      <use_stun>disabled</use_stun>\n    </stun>\n"
         "  </account>\n</accounts>\n";
}

// kamailio, whether it answered 404 for alice before the program started, and the program
// with alice's account at it, listening (program.pid -1 when it did not come up).
struct ProgramAtKamailio {
  explicit ProgramAtKamailio(const std::string& password)
      : noBindingBefore(kamailio.ok() && OptionsThroughProxy(kamailio.port(), 0) == 404),
        program(AccountSections(kamailio.port(), password)) {}
  bool Up() const { return kamailio.ok() && noBindingBefore && program.pid > 0; }
  int KamailioPort() const { return kamailio.port(); }
  peertest::Kamailio kamailio;
  const bool noBindingBefore;
  ServedProgram program;
};

std::string Request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":[)" + params +
         "]}";
}

// The client's handle for its "account" callback.
const char kAccountCallback[] = R"({"type":"scriptObject","scriptObject":21})";

// The error objects of the "reg_state" events among callbacks, in order: each event carries
// (the callback, the account, "reg_state", the account's error record).
std::vector<std::string> RegStateErrors(const std::vector<std::string>& callbacks) {
  const std::regex event(std::string(R"re("params":\[)re") + R"re(\{"type":"scriptObject","scriptObject":21\})re" +
                         R"re(,\{"type":"scriptObject","scriptObject":[0-9]+\},"reg_state",)re" +
                         R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
  std::vector<std::string> errors;
  std::smatch match;
  for (const std::string& c : callbacks)
    if (std::regex_search(c, match, event)) errors.push_back(match[1].str());
  return errors;
}

// One client of the program: authenticated, with the "account" callback registered and the
// profile object at hand; every callback the server sends is answered (null) and kept.
struct AccountClient {
  WsTestClient ws;
  std::string root, profile;
  std::vector<std::string> callbacks;
  int id = 0;

  bool Open(int port) {
    if (!ws.Connect(port)) return false;
    if (Call(ws, Request(++id, "authenticate", std::string("\"") + kToken + "\"")).find(R"("result":true)") ==
        std::string::npos)
      return false;
    root = ObjectOf(Call(ws, Request(++id, "getRootObject", "")));
    if (root.empty() ||
        CallAnswering(ws, Request(++id, "execute", root + R"(,"registerCallback","account",)" + kAccountCallback),
                      callbacks)
                .find(R"("result":0)") == std::string::npos)
      return false;
    profile = ObjectOf(Call(ws, Request(++id, "get", root + R"(,"optionsProfile")")));
    return !profile.empty();
  }
  // The profile's state set (1 offline, 3 online), the callbacks kept from now on; the
  // number of "reg_state" events fired while the request ran, -1 when it failed.
  int SetProfileState(int value) {
    callbacks.clear();
    const std::string reply =
        CallAnswering(ws, Request(++id, "set", profile + R"(,"state",)" + std::to_string(value)), callbacks);
    if (reply.find(R"("result":)" + std::to_string(value)) == std::string::npos) return -1;
    return static_cast<int>(RegStateErrors(callbacks).size());
  }
  // The callbacks answered until done() holds, for at most 30 s; done() once more then.
  template <typename Done>
  bool AnswerUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      AwaitCallbacks(ws, callbacks, [n = callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; },
                     200);
    return done();
  }
  // A property of an API object as the compacted result text ("" on an error).
  std::string Get(const std::string& object, const std::string& property) {
    const std::string reply = CallAnswering(ws, Request(++id, "get", object + ",\"" + property + "\""), callbacks);
    const size_t at = reply.find(R"("result":)");
    const size_t end = reply.rfind(R"(,"jsonrpc")");
    return at == std::string::npos || end == std::string::npos || end < at + 9 ? "" : reply.substr(at + 9, end - at - 9);
  }
  // The error object of the latest "reg_state", or "".
  std::string LastError() const {
    const std::vector<std::string> errors = RegStateErrors(callbacks);
    return errors.empty() ? "" : errors.back();
  }
};

// A Config.xml with one SIP account registering on start-up at kamailio: the program
// registers it, and kamailio then forwards a request for the account's address instead of
// answering 404. Through the JSON-RPC client, the profile's "offline" unregisters it and
// "online" registers it again, each step announced as "reg_state" to the "account"
// callback: the start of an attempt while the request runs, its end after; the error object
// reads no error once kamailio accepted.
TEST(HeadlessProgram, AccountRegistersOnStartUp) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAtKamailio setUp("secret");
    CHILD_CHECK(setUp.Up(), 1);
    int attempt = 0;
    int status = AwaitBinding(setUp.KamailioPort(), attempt);
    if (status == 404 || status == 0)
      std::fprintf(stderr, "no binding: %d\n%s\n", status, ReadBytes(setUp.program.sandbox.Output()).c_str());
    CHILD_CHECK(status != 404 && status != 0, 6);

    AccountClient client;
    CHILD_CHECK(client.Open(setUp.program.port), 7);
    // "offline": the unregistration's start and end (which of them come before the answer
    // depends on the engine's pace), then kamailio holds no binding.
    CHILD_CHECK(client.SetProfileState(1) >= 0, 8);
    CHILD_CHECK(client.AnswerUntil([&] {
      return RegStateErrors(client.callbacks).size() >= 2 && OptionsThroughProxy(setUp.KamailioPort(), ++attempt) == 404;
    }),
                9);
    // "online": the registration likewise, and the error object reads no error at its end.
    CHILD_CHECK(client.SetProfileState(3) >= 0, 10);
    CHILD_CHECK(client.AnswerUntil([&] {
      if (RegStateErrors(client.callbacks).size() < 2) return false;
      status = OptionsThroughProxy(setUp.KamailioPort(), ++attempt);
      return status != 404 && status != 0;
    }),
                11);
    CHILD_CHECK(client.Get(client.LastError(), "isError") == "false", 12);
    CHILD_CHECK(client.Get(client.LastError(), "q931Code") == "0", 13);
    CHILD_CHECK(client.Get(client.LastError(), "text") == R"("")", 14);

    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 15);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 16);
    setUp.program.reaper.Release();
    return 0;
  }));
}

// With a wrong password the registration at start-up fails; "online" through the client
// tries again unless that attempt still runs, and the failure reaches the client as
// "reg_state" with the error object holding kamailio's 401 and its cause; kamailio holds no
// binding.
TEST(HeadlessProgram, AccountWithAWrongPasswordReportsTheCause) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAtKamailio setUp("wrong");
    CHILD_CHECK(setUp.Up(), 1);
    // The attempt at start-up may have failed before the client came, or still run: "online"
    // starts one unless it runs, and the failure reaches the client.
    AccountClient client;
    CHILD_CHECK(client.Open(setUp.program.port), 5);
    CHILD_CHECK(client.SetProfileState(3) >= 0, 6);
    CHILD_CHECK(client.AnswerUntil([&] {
      return !client.LastError().empty() && client.Get(client.LastError(), "isError") == "true";
    }),
                7);
    const std::string error = client.LastError();
    const std::string cause = client.Get(error, "q931Code"), layer = client.Get(error, "layer");
    const std::string code = client.Get(error, "layerCode"), text = client.Get(error, "text");
    std::fprintf(stderr, "cause %s, layer %s, code %s, text %s\n", cause.c_str(), layer.c_str(), code.c_str(),
                 text.c_str());
    // The registrar's final status on the SIP layer; the cause is the engine's Q.931 mapping.
    CHILD_CHECK(!cause.empty() && cause != "0", 8);
    CHILD_CHECK(layer == "3" && code == "401" && text == R"("Unauthorized")", 9);
    int attempt = 0;
    CHILD_CHECK(OptionsThroughProxy(setUp.KamailioPort(), ++attempt) == 404, 10);
    CHILD_CHECK(client.Get(client.root, "isStarted") == "true", 11);  // still serving

    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 12);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 13);
    setUp.program.reaper.Release();
    return 0;
  }));
}

}  // namespace
