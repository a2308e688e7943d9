// The real headless program's WebSocket server held to the transport's tables, in a network
// namespace of the test's own: every row of the frame table on a connection of its own
// (authenticated, its messages JSON-RPC requests that each get an answer), every bad upgrade
// refused with its status, and a browser's upgrade from a page of another origin served.
#include <algorithm>

#include "HeadlessProgram.h"
#include "app/rpc/WebSocketCases.h"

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

}  // namespace
