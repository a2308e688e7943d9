// The real headless program's WebSocket server held to the transport's tables, in a network
// namespace of the test's own: every row of the frame table on a connection of its own
// (authenticated, its messages JSON-RPC requests that each get an answer), every bad upgrade
// refused with its status, and a browser's upgrade from a page of another origin served;
// requests sent back to back by a client whose callbacks come between them, kamailio as
// the accounts' registrar.
#include <algorithm>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "app/rpc/WebSocketCases.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

std::string Request(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"getRootObject","params":[1]})";
}

bool Authenticate(WsTestClient& client) {
  return Call(client, std::string(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":[")") + kToken +
                          "\"]}") == R"({"result":true,"jsonrpc":"2.0","id":1})";
}

// One row of the frame table: the answers to its messages (their ids, in any order) and the
// control frames the program writes back; then the program's end of the connection with
// nothing after its close frame, or the closing handshake started here when the row leaves
// the connection open.
bool RunFrameRow(int port, const wscases::FrameCase& row) {
  WsTestClient client;
  if (!client.Connect(port) || !Authenticate(client) || !client.SendRaw(row.bytes)) return false;
  std::string control;
  std::vector<std::string> ids;
  while (ids.size() < row.messages.size() || control.size() < row.written.size()) {
    uint8_t first = 0;
    std::string payload;
    if (!client.ReceiveFrame(first, payload, 20000)) break;
    if (first & 0x08) {
      control += wscases::ServerFrame(first, payload);
    } else {
      std::smatch id;
      payload = Compact(payload);
      ids.push_back(std::regex_search(payload, id, std::regex(R"re("id":([0-9]+))re")) ? id[1].str() : payload);
    }
  }
  std::vector<std::string> expected;
  for (const std::string& message : row.messages) {
    std::smatch id;
    expected.push_back(std::regex_search(message, id, std::regex(R"re("id":([0-9]+))re")) ? id[1].str() : message);
  }
  std::sort(ids.begin(), ids.end());
  std::sort(expected.begin(), expected.end());
  if (control != row.written) return false;
  if (row.EndsWithClose()) {
    // Once the close frame is out nothing may follow it, so an answer still on its way to
    // a message before it may be dropped: the answers are some of those expected.
    if (!std::includes(expected.begin(), expected.end(), ids.begin(), ids.end())) return false;
    std::string late;
    return client.WaitClosed(10000, &late) && late.empty();
  }
  if (ids != expected) return false;
  uint16_t code = 0;
  return client.SendClose(1000) && client.ReceiveClose(code) && code == 1000 && client.WaitClosed(10000);
}

bool RunUpgradeRow(int port, const wscases::UpgradeCase& row) {
  WsTestClient client;
  std::string reply;
  if (!client.ConnectTcp(port) || !client.SendRaw(row.request) || !client.WaitClosed(10000, &reply)) return false;
  const std::string wrong = wscases::CheckRefusal(reply, row.status);
  if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
  return wrong.empty();
}

int HoldTheProgramToTheTables() {
  return peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    int failed = 0;
    for (const wscases::FrameCase& row : wscases::FrameCases(Request(7), Request(8))) {
      if (RunFrameRow(program.port, row)) continue;
      std::fprintf(stderr, "frame row failed: %s\n", row.name);
      ++failed;
    }
    CHILD_CHECK(failed == 0, 3);
    for (const wscases::UpgradeCase& row : wscases::BadUpgradeCases()) {
      if (RunUpgradeRow(program.port, row)) continue;
      std::fprintf(stderr, "upgrade row failed: %s\n", row.name);
      ++failed;
    }
    CHILD_CHECK(failed == 0, 4);
    // A browser on a page of any origin is served: the token is the guard.
    WsTestClient browser;
    CHILD_CHECK(browser.Connect(program.port, "Origin: https://pages.example\r\nSec-WebSocket-Protocol: text\r\n"), 5);
    CHILD_CHECK(Authenticate(browser), 6);
    CHILD_CHECK(Call(browser, Request(9)).find(R"("id":9)") != std::string::npos, 7);

    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 8);
    const int status = WaitForExit(program.pid, std::chrono::seconds(60));
    program.reaper.Release();
    if (status != 0) std::fprintf(stderr, "exit status %d\n%s\n", status, ReadBytes(program.sandbox.Errors()).c_str());
    CHILD_CHECK(status == 0, 9);
    return 0;
  });
}

TEST(HeadlessWebSocket, TheProgramAnswersTheFrameAndUpgradeTables) { ExpectPassed(HoldTheProgramToTheTables()); }

// A client that follows its accounts sends "apply" to each of ten without waiting for the
// answers, and answers each callback as it comes: the callbacks of a registration come while
// the requests sent behind it wait, and their answers sit behind those requests. Every "apply"
// is answered, in the order sent, the connection stays open and every account registers.
TEST(HeadlessWebSocket, RequestsSentBackToBackAreAnsweredInOrderAcrossTheirCallbacks) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    constexpr int kAccounts = 10;
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 3);
    const std::string accounts = ObjectOf(
        CallAnswering(client.ws, headless::Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
    CHILD_CHECK(!accounts.empty(), 4);
    const std::string listCallback = R"({"type":"scriptObject","scriptObject":22})";
    std::vector<std::string> added;
    for (int i = 0; i < kAccounts; ++i) {
      const std::string user = "user" + std::to_string(i);
      const size_t before = client.callbacks.size();
      CHILD_CHECK(client.Execute(accounts, "addAccount",
                                 "0,\"" + user + "\",\"" + user + "@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" +
                                     std::to_string(kamailio.port()) + "\",\"\"," + listCallback)
                          .find(R"("result":0)") != std::string::npos,
                  5);
      added.push_back(ObjectReportedTo(client.callbacks, before, listCallback));
      CHILD_CHECK(!added.back().empty(), 6);
    }

    // In one write: all ten have arrived before the first one runs.
    const int first = client.id + 1;
    std::string burst;
    for (const std::string& account : added)
      burst += WsTestClient::Frame(headless::Request(++client.id, "execute", account + R"(,"apply")"));
    CHILD_CHECK(client.ws.SendRaw(burst), 7);
    std::vector<std::string> answers;
    std::string message;
    while (answers.size() < added.size() && client.ws.Receive(message, 20000)) {
      message = Compact(message);
      if (message.find(R"("method":"callback")") == std::string::npos) {
        answers.push_back(message);
        continue;
      }
      std::smatch callbackId;
      CHILD_CHECK(std::regex_search(message, callbackId, std::regex(R"re("id":("[^"]*"|[0-9]+))re")), 8);
      CHILD_CHECK(client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + callbackId[1].str() + R"(,"result":null})"), 9);
      client.callbacks.push_back(message);
    }
    for (const std::string& answer : answers) std::fprintf(stderr, "answer %s\n", answer.c_str());
    CHILD_CHECK(answers.size() == added.size(), 10);
    for (size_t i = 0; i < answers.size(); ++i) {
      const std::string tail = R"("id":)" + std::to_string(first + static_cast<int>(i)) + "}";
      CHILD_CHECK(answers[i].find(R"("result":)") != std::string::npos && answers[i].size() >= tail.size() &&
                      answers[i].compare(answers[i].size() - tail.size(), tail.size(), tail) == 0,
                  11);
    }

    // Still open, and each account registered: in its state and at the registrar.
    CHILD_CHECK(client.AnswerUntil([&] {
      for (const std::string& account : added)
        if (client.Get(account, "state") != "3") return false;
      return true;
    }),
                12);
    int attempt = 0;
    for (int i = 0; i < kAccounts; ++i) {
      const int status = AwaitBinding(kamailio.port(), attempt, "user" + std::to_string(i));
      CHILD_CHECK(status != 0 && status != 404, 13);
    }
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 14);
    CHILD_CHECK(ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0, 15);
    program.reaper.Release();
    return 0;
  }));
}

}  // namespace
