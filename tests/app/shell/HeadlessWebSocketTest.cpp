// The real headless program's WebSocket server held to the transport's tables, in a network
// namespace of the test's own: every row of the frame table on a connection of its own
// (authenticated, its messages JSON-RPC requests that each get an answer), every bad upgrade
// refused with its status, and a browser's upgrade from a page of another origin served;
// requests sent back to back by a client whose callbacks come between them, and pipelined
// behind a callback whose handler waits for an answer, kamailio as the accounts' registrar;
// one connection's callbacks beside a file's read, another connection's nesting and its own
// nested deadlines, which a callback answered in time never passes once the one it nests in
// is answered; strings and numbers no value can take answered under their ids.
#include <algorithm>
#include <set>
#include <string_view>

#include <atomic>
#include <thread>

#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "app/rpc/WebSocketCases.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

std::string Request(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"getRootObject","params":[1]})";
}

// The number an answer ends with ("id":N}), or -1. Read without a regular expression: a
// client that takes a millisecond per answer (std::regex under AddressSanitizer) would be
// what keeps a thousand answers and the callback behind them waiting.
int IdOf(const std::string& message) {
  static constexpr std::string_view kKey = "\"id\":";
  const size_t at = message.rfind(kKey);
  if (at == std::string::npos || message.back() != '}') return -1;
  const std::string_view digits(message.data() + at + kKey.size(), message.size() - 1 - at - kKey.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return -1;
  return std::stoi(std::string(digits));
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
// is answered once (those run inside a callback's wait before the one that fired it), the
// connection stays open and every account registers.
TEST(HeadlessWebSocket, RequestsSentBackToBackAreAllAnsweredAcrossTheirCallbacks) {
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
    std::set<int> ids;
    for (const std::string& answer : answers) {
      CHILD_CHECK(answer.find(R"("result":)") != std::string::npos, 11);
      ids.insert(IdOf(answer));
    }
    CHILD_CHECK(ids.size() == added.size() && *ids.begin() == first &&
                    *ids.rbegin() == first + static_cast<int>(added.size()) - 1,
                11);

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

// A client that pipelines: an account's "apply" (or an "addAccount") and gets of the root's
// "versionPhone" in one write, the callbacks answered as they come, except that the handler
// of the first one may first wait for the answer of a request. However many requests came
// before the callback's answer, and whichever answer the handler waits for, every request is
// answered without error well within the callback's time-out and the connection stays open.
struct PipelineCase {
  const char* name;
  bool add;  // "addAccount" with its list callback, rather than a registered account's "apply"
  int gets;  // in the same write, behind it
  // What the handler of the first callback waits for before it answers: nothing, the answer
  // of the second get, or the answer of a get it sends itself.
  enum Wait { kNothing, kAnEarlierGet, kItsOwnGet } wait;
};

const PipelineCase kPipelineCases[] = {
    {"apply and 70 gets", false, 70, PipelineCase::kNothing},
    {"apply and 1,000 gets", false, 1000, PipelineCase::kNothing},
    {"addAccount and 3 gets, the handler waits for the second", true, 3, PipelineCase::kAnEarlierGet},
    {"apply and 3 gets, the handler waits for the second", false, 3, PipelineCase::kAnEarlierGet},
    {"apply and 10 gets, the handler sends a get and waits for it", false, 10, PipelineCase::kItsOwnGet},
};

// 0, or the failing step.
int RunPipelineCase(const PipelineCase& row, int port, int registrarPort, int index) {
  AccountClient client;
  if (!client.Open(port)) return 20;
  const std::string accounts = ObjectOf(CallAnswering(
      client.ws, headless::Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
  if (accounts.empty()) return 21;
  const std::string user = "pipe" + std::to_string(index);
  const std::string listCallback = R"({"type":"scriptObject","scriptObject":22})";
  const std::string addArguments = "0,\"" + user + "\",\"" + user +
                                   "@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" + std::to_string(registrarPort) +
                                   "\",\"\"," + listCallback;
  std::string account;
  if (!row.add) {
    const size_t before = client.callbacks.size();
    if (client.Execute(accounts, "addAccount", addArguments).find(R"("result":0)") == std::string::npos) return 22;
    account = ObjectReportedTo(client.callbacks, before, listCallback);
    if (account.empty()) return 23;
  }
  const int first = client.id + 1;
  std::string burst = WsTestClient::Frame(
      row.add ? headless::Request(++client.id, "execute", accounts + R"(,"addAccount",)" + addArguments)
              : headless::Request(++client.id, "execute", account + R"(,"apply")"));
  for (int i = 0; i < row.gets; ++i)
    burst += WsTestClient::Frame(headless::Request(++client.id, "get", client.root + R"(,"versionPhone")"));
  std::set<int> expected;
  for (int id = first; id <= client.id; ++id) expected.insert(id);
  int awaited = row.wait == PipelineCase::kAnEarlierGet ? first + 2 : -1;
  std::string heldCallback;  // the first callback's id while its handler waits
  bool held = false;
  int callbacksBeforeFirst = 0, errors = 0;
  std::set<int> answered;
  const auto start = std::chrono::steady_clock::now();
  if (!client.ws.SendRaw(burst)) return 24;
  const auto answer = [&](const std::string& id) {
    return client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":null})");
  };
  std::string message;
  while (answered.size() < expected.size() && client.ws.Receive(message, 5000)) {
    message = Compact(message);
    if (message.find(R"("method":"callback")") != std::string::npos) {
      std::smatch id;
      if (!std::regex_search(message, id, std::regex(R"re("id":("[^"]*"|[0-9]+))re"))) return 25;
      if (answered.count(first) == 0) ++callbacksBeforeFirst;
      if (row.wait != PipelineCase::kNothing && !held) {
        held = true;
        heldCallback = id[1].str();
        if (row.wait == PipelineCase::kItsOwnGet) {
          awaited = ++client.id;
          expected.insert(awaited);
          if (!client.ws.SendText(headless::Request(awaited, "get", client.root + R"(,"versionPhone")"))) return 26;
        }
        continue;
      }
      if (!answer(id[1].str())) return 27;
      continue;
    }
    const int id = IdOf(message);
    if (message.find(R"("error")") != std::string::npos) {
      std::fprintf(stderr, "%s: %s\n", row.name, message.c_str());
      ++errors;
    }
    answered.insert(id);
    if (id == awaited && !heldCallback.empty()) {
      if (!answer(heldCallback)) return 28;
      heldCallback.clear();
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::fprintf(stderr, "%s: %zu of %zu answered in %lld ms, %d callbacks before the first answer\n", row.name,
               answered.size(), expected.size(), static_cast<long long>(took.count()), callbacksBeforeFirst);
  if (answered != expected) return 29;
  if (errors != 0) return 30;
  // A callback came while the requests behind its request waited, and none waits any more.
  if (callbacksBeforeFirst == 0 || !heldCallback.empty()) return 31;
  // Still open. A request left waiting for the callback's time-out shows here and in an error
  // answer above; how fast they are answered is bench_rpc's to measure.
  if (client.Get(client.root, "versionPhone").empty()) return 33;
  return 0;
}

TEST(HeadlessWebSocket, PipelinedRequestsNeverCostTheConnectionItsCallback) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    int index = 0, failed = 0;
    for (const PipelineCase& row : kPipelineCases) {
      // A program of its own: the accounts of the rows before would send their events here.
      ServedProgram program;
      CHILD_CHECK(program.pid > 0, 2);
      const int step = RunPipelineCase(row, program.port, kamailio.port(), index++);
      if (step != 0) {
        std::fprintf(stderr, "step %d failed in the pipeline row \"%s\"\n", step, row.name);
        ++failed;
      }
      CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 4);
      CHILD_CHECK(ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0, 5);
      program.reaper.Release();
    }
    CHILD_CHECK(failed == 0, 3);
    return 0;
  }));
}

// The id of a callback the server sent ("..." or a number), or "".
std::string CallbackId(const std::string& message) {
  std::smatch id;
  static const std::regex callbackId(R"re("id":("[^"]*"|[0-9]+))re");
  return std::regex_search(message, id, callbackId) ? id[1].str() : "";
}

bool AnswerCallback(WsTestClient& ws, const std::string& id) {
  return ws.SendText(R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":null})");
}

// A connection's messages read as a client reads them: each callback to onCallback (which
// answers it or keeps it; false ends the reading), each answer to onAnswer, until done();
// false when the connection ended or nothing came for 20 s first.
template <class OnCallback, class OnAnswer, class Done>
bool Converse(WsTestClient& ws, OnCallback onCallback, OnAnswer onAnswer, Done done) {
  std::string message;
  while (!done()) {
    if (!ws.Receive(message, 20000)) return false;
    message = Compact(message);
    if (message.find(R"("method":"callback")") == std::string::npos) {
      onAnswer(message);
    } else if (!onCallback(message, CallbackId(message))) {
      return false;
    }
  }
  return true;
}

// The handler of the one callback it waits for sends a "get" and answers the callback once
// the get is answered; every other callback is answered at once. The get's answer, or "" when
// no callback came or the connection ended first.
std::string GetInsideTheCallback(AccountClient& client) {
  std::string held, answer;
  const int getId = client.id + 100;
  const bool read = Converse(
      client.ws,
      [&](const std::string&, const std::string& id) {
        if (!held.empty()) return AnswerCallback(client.ws, id);
        held = id;
        return client.ws.SendText(headless::Request(getId, "get", client.root + R"(,"versionPhone")"));
      },
      [&](const std::string& message) {
        if (IdOf(message) != getId) return;
        answer = message;
        AnswerCallback(client.ws, held);
      },
      [&] { return !answer.empty(); });
  client.id = getId;
  return read ? answer : "";
}

const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";

std::string AddAccountArguments(const std::string& user) {
  return "0,\"" + user + "\",\"" + user + "@127.0.0.1\",\"secret\",\"\",\"\",\"\"," + kListCallback;
}

// A client reads a file of 999,999 rows ("analyzeFile", answered once it is in) and sends a
// "get" 5 ms behind it; meanwhile another client's "addAccount" fires this one's "account"
// callback, whose handler answers only once that get is answered, as docs/api.md lets it.
// The read's answer comes as soon as the file is in, inside the callback's wait, then the
// get's, and the connection stays open. The callback's time-out is the longest there is, so
// that a slow tree's read fits in it: a read held until the callback is answered holds the
// handler until that time-out all the same, and closes the connection.
TEST(HeadlessWebSocket, AFilesReadIsAnsweredInsideACallbackWhoseHandlerWaitsForTheGetBehindIt) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program("", "", {}, "  <callback_timeout>9999</callback_timeout>\n");
    CHILD_CHECK(program.pid > 0, 1);
    const std::string file = program.sandbox.Root() + "/tmp/rows.csv";
    {
      std::ofstream out(file, std::ios::binary);
      out << "Name,Phone\n";
      for (int i = 1; i < 1000000; ++i) out << "Somebody " << i << ",+1555" << 1000000 + i << "\n";
    }
    AccountClient reader, adder;
    CHILD_CHECK(reader.Open(program.port) && adder.Open(program.port), 2);
    const std::string import =
        PinnedItem(reader, reader.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
    CHILD_CHECK(!import.empty(), 3);
    const std::string accounts = ObjectOf(adder.Get(adder.root, "accounts"));
    CHILD_CHECK(!accounts.empty(), 4);

    const int readId = ++reader.id, getId = ++reader.id;
    CHILD_CHECK(reader.ws.SendText(headless::Request(readId, "execute", import + R"(,"analyzeFile",")" + file + "\"")), 5);
    ::poll(nullptr, 0, 5);
    CHILD_CHECK(reader.ws.SendText(headless::Request(getId, "get", import + R"(,"columnCount")")), 6);
    std::string added;
    std::thread adding([&] { added = adder.Execute(accounts, "addAccount", AddAccountArguments("rows")); });
    std::string held, readAnswer, getAnswer;
    bool heldBeforeRead = false, heldAnswered = false;
    const bool conversed = Converse(
        reader.ws,
        [&](const std::string& message, const std::string& id) {
          if (!held.empty() || message.find(kAccountCallback) == std::string::npos)
            return AnswerCallback(reader.ws, id);
          held = id;
          heldBeforeRead = readAnswer.empty();
          return true;
        },
        [&](const std::string& message) {
          std::fprintf(stderr, "< %s\n", message.c_str());
          if (IdOf(message) == readId) readAnswer = message;
          if (IdOf(message) != getId) return;
          getAnswer = message;
          if (!held.empty()) heldAnswered = AnswerCallback(reader.ws, held);
        },
        [&] { return !getAnswer.empty() && (held.empty() || heldAnswered); });
    adding.join();
    CHILD_CHECK(conversed, 7);
    // The callback came while the file was read, and was answered as its handler wished.
    CHILD_CHECK(heldBeforeRead && heldAnswered, 8);
    CHILD_CHECK(readAnswer.find(R"("result":0)") != std::string::npos, 9);
    CHILD_CHECK(getAnswer.find(R"("result":2)") != std::string::npos, 10);
    CHILD_CHECK(added.find(R"("result":0)") != std::string::npos, 11);
    CHILD_CHECK(reader.Get(import, "columnCount") == "2", 12);  // still open
    CHILD_CHECK(reader.Execute(import, "release").find(R"("result":0)") != std::string::npos, 13);
    return 0;
  }));
}

// A client sends, in one write, requests that each fire a callback (the accounts' "itemAt" out
// of range, with a callback) and an "addAccount" behind them, and answers every callback as it
// comes: each runs inside the wait of the one before, nested as deep as the requests, and the
// "addAccount" fires another client's "account" callback at that depth. That client's handler
// sends a "get" and waits for its answer: it gets it, and both connections stay open and have
// every answer. At 16 the last wait of the first client still runs its requests; at 17 it does
// not (the first client's own bound), which changes nothing for the other.
TEST(HeadlessWebSocket, AnotherConnectionsNestedCallbacksNeverCostACallbackItsAnswer) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    for (const int depth : {16, 17}) {
      AccountClient nester, other;
      CHILD_CHECK(nester.Open(program.port) && other.Open(program.port), 2);
      const std::string accounts = ObjectOf(nester.Get(nester.root, "accounts"));
      CHILD_CHECK(!accounts.empty(), 3);
      std::string otherGet;
      std::thread otherClient([&] { otherGet = GetInsideTheCallback(other); });
      const int first = nester.id + 1;
      std::string burst;
      for (int i = 0; i < depth; ++i)
        burst += WsTestClient::Frame(
            headless::Request(++nester.id, "execute", accounts + R"(,"itemAt",1000,)" + std::string(kListCallback)));
      burst += WsTestClient::Frame(headless::Request(++nester.id, "execute",
                                           accounts + R"(,"addAccount",)" +
                                               AddAccountArguments("nest" + std::to_string(depth))));
      CHILD_CHECK(nester.ws.SendRaw(burst), 4);
      std::set<int> answered;
      int errors = 0, refusals = 0;
      const bool conversed = Converse(
          nester.ws, [&](const std::string&, const std::string& id) { return AnswerCallback(nester.ws, id); },
          [&](const std::string& message) {
            answered.insert(IdOf(message));
            if (message.find(R"("error")") != std::string::npos) ++errors;
            if (message.find(R"("result":12)") != std::string::npos) ++refusals;
          },
          [&] { return static_cast<int>(answered.size()) == depth + 1; });
      otherClient.join();
      std::fprintf(stderr, "%d deep: the other client's get inside its callback: %s\n", depth, otherGet.c_str());
      CHILD_CHECK(conversed && errors == 0 && refusals == depth && *answered.begin() == first, 5);
      CHILD_CHECK(otherGet.find(R"("result":")") != std::string::npos, 6);
      // Both still open.
      CHILD_CHECK(!other.Get(other.root, "versionPhone").empty() && !nester.Get(nester.root, "versionPhone").empty(),
                  7);
    }
    return 0;
  }));
}

// A client that answers no callback and, before each wait's time-out, sends a request that
// fires another (1.5 s apart at the default 2 s time-out, six times): the waits nested so end
// by the first one's deadline, so a second client's "get", sent as the first callback came,
// is answered about one time-out later, not one for each (9.5 s), and the first client is
// closed for its callback.
TEST(HeadlessWebSocket, NestedCallbacksOfAClientEndByItsOutermostWaitsDeadline) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient nester, timer;
    CHILD_CHECK(nester.Open(program.port) && timer.Open(program.port), 2);
    const std::string accounts = ObjectOf(nester.Get(nester.root, "accounts"));
    CHILD_CHECK(!accounts.empty(), 3);
    const auto itemAt = [&] {
      return nester.ws.SendText(
          headless::Request(++nester.id, "execute", accounts + R"(,"itemAt",1000,)" + std::string(kListCallback)));
    };
    CHILD_CHECK(itemAt(), 4);
    std::string message;
    CHILD_CHECK(nester.ws.Receive(message, 20000) && Compact(message).find(R"("method":"callback")") != std::string::npos,
                5);
    std::atomic<long long> tookMs{-1};
    std::thread timed([&] {
      const auto asked = std::chrono::steady_clock::now();
      std::string reply;
      if (timer.ws.SendText(headless::Request(++timer.id, "get", timer.root + R"(,"versionPhone")")) &&
          timer.ws.Receive(reply, 30000) && IdOf(Compact(reply)) == timer.id)
        tookMs.store(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                         .count());
    });
    // Sent whether or not the connection is still open: a closed one refuses them.
    for (int i = 0; i < 6; ++i) {
      ::poll(nullptr, 0, 1500);
      itemAt();
    }
    timed.join();
    std::fprintf(stderr, "the other client's get answered after %lld ms\n", tookMs.load());
    CHILD_CHECK(tookMs.load() >= 0 && tookMs.load() < 6000, 6);
    uint16_t code = 0;
    std::string reason;
    CHILD_CHECK(nester.ws.ReceiveClose(code, &reason, 20000) && code == 1008 &&
                    reason == "Callback not answered in time",
                7);
    CHILD_CHECK(!timer.Get(timer.root, "versionPhone").empty(), 8);
    return 0;
  }));
}

// How a request of the nesting client fires the callback nested in the one before.
enum class Fires {
  kResult,  // an "itemAt" out of range answers through its callback
  kNamed,   // a "saveOptions" fires the "phone" callback of every client registered for it
  kChange,  // a "set" of "alwaysOnTop" fires the general options' change callback
};
struct NestCase {
  const char* name;
  int depth;         // callbacks nested, the first included
  int requestAfter;  // ms from a callback's coming to the request that fires the next
  int answerAfter;   // ms from the last callback's coming to its answer
  Fires fires;
  bool others;  // beside it a client that answers its "phone" callbacks at once, and one that never does
};
// Each callback is answered at least 1 s within the time-out of 4 s from its coming, while the
// last answer comes at least 1 s past the first one's deadline.
constexpr int kNestTimeoutMs = 4000;
const NestCase kNestCases[] = {
    {"a request 1 s before the outer deadline, its callback answered 2.5 s after it came", 2, 3000, 2500,
     Fires::kResult, false},
    {"a request 2 s in, its callback answered 3 s after it came", 2, 2000, 3000, Fires::kResult, false},
    {"three deep, each callback answered 2.5 s after it came at most", 3, 2000, 2500, Fires::kResult, false},
    {"a named callback, beside a client that answers at once and one that never answers", 2, 3000, 2500, Fires::kNamed,
     true},
    {"a change callback", 2, 3000, 2500, Fires::kChange, false},
};

// The nesting client's request that fires a callback of the row's kind (its id is the client's
// next), then the callback that came for it, read within 20 s; the answers read meanwhile go
// to answers. "" when none came.
std::string FireNested(AccountClient& client, const NestCase& row, const std::string& accounts,
                       const std::string& general, std::vector<std::string>& answers) {
  std::string request;
  switch (row.fires) {
    case Fires::kResult:
      request = headless::Request(++client.id, "execute", accounts + R"(,"itemAt",1000,)" + kListCallback);
      break;
    case Fires::kNamed: request = headless::Request(++client.id, "execute", client.root + R"(,"saveOptions")"); break;
    case Fires::kChange: {
      const int id = ++client.id;
      request = headless::Request(id, "set", general + R"(,"alwaysOnTop",)" + (id % 2 == 0 ? "true" : "false"));
      break;
    }
  }
  if (!client.ws.SendText(request)) return "";
  std::string message;
  while (client.ws.Receive(message, 20000)) {
    message = Compact(message);
    if (message.find(R"("method":"callback")") != std::string::npos) return CallbackId(message);
    answers.push_back(message);
  }
  return "";
}

// One row: 0, or the step that failed.
int NestInTime(const ServedProgram& program, const NestCase& row) {
  AccountClient nester, answering, silent;
  CHILD_CHECK(nester.Open(program.port), 2);
  const std::string accounts = ObjectOf(nester.Get(nester.root, "accounts"));
  const std::string general = ObjectOf(nester.Get(nester.root, "optionsGeneral"));
  CHILD_CHECK(!accounts.empty() && !general.empty(), 3);
  const std::string handle = R"({"type":"scriptObject","scriptObject":31})";
  if (row.fires == Fires::kNamed)
    CHILD_CHECK(nester.Execute(nester.root, "registerCallback", "\"phone\"," + handle).find(R"("result":0)") !=
                    std::string::npos,
                4);
  if (row.fires == Fires::kChange)
    CHILD_CHECK(nester.Execute(general, "setChangeCallback", handle).find(R"("type":"empty")") != std::string::npos, 4);
  // Registered after the nesting client, so that their callbacks come after its own.
  std::atomic<bool> answeringDone{false};
  std::thread answeringClient;
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{answeringClient};
  if (row.others) {
    CHILD_CHECK(answering.Open(program.port) && silent.Open(program.port), 5);
    for (AccountClient* other : {&answering, &silent})
      CHILD_CHECK(other->Execute(other->root, "registerCallback", "\"phone\"," + handle).find(R"("result":0)") !=
                      std::string::npos,
                  5);
    answeringClient = std::thread([&] {
      Converse(
          answering.ws, [&](const std::string&, const std::string& id) { return AnswerCallback(answering.ws, id); },
          [](const std::string&) {}, [&] { return answeringDone.load(); });
    });
  }

  const int first = nester.id + 1;
  std::vector<std::string> answers;
  std::vector<std::string> waiting;  // the callbacks not yet answered, by their ids
  waiting.push_back(FireNested(nester, NestCase{row.name, 1, 0, 0, Fires::kResult, false}, accounts, general, answers));
  CHILD_CHECK(!waiting.back().empty(), 6);
  for (int depth = 2; depth <= row.depth; ++depth) {
    ::poll(nullptr, 0, row.requestAfter);
    waiting.push_back(FireNested(nester, row, accounts, general, answers));
    CHILD_CHECK(!waiting.back().empty(), 7);
    // The one it nests in, answered as it came.
    CHILD_CHECK(AnswerCallback(nester.ws, waiting[waiting.size() - 2]), 8);
  }
  ::poll(nullptr, 0, row.answerAfter);
  CHILD_CHECK(AnswerCallback(nester.ws, waiting.back()), 9);
  // Every request answered with its result, and no close.
  const bool conversed = Converse(
      nester.ws, [&](const std::string&, const std::string& id) { return AnswerCallback(nester.ws, id); },
      [&](const std::string& message) { answers.push_back(message); },
      [&] { return static_cast<int>(answers.size()) == row.depth; });
  for (const std::string& answer : answers) std::fprintf(stderr, "< %s\n", answer.c_str());
  CHILD_CHECK(conversed, 10);
  std::set<int> ids;
  for (const std::string& answer : answers) {
    CHILD_CHECK(answer.find(R"("result")") != std::string::npos, 11);
    ids.insert(IdOf(answer));
  }
  CHILD_CHECK(static_cast<int>(ids.size()) == row.depth && *ids.begin() == first, 12);
  CHILD_CHECK(!nester.Get(nester.root, "versionPhone").empty(), 13);  // still open
  if (!row.others) return 0;
  // The client that never answers is closed for its own callback; the other one goes on.
  uint16_t code = 0;
  std::string reason;
  CHILD_CHECK(silent.ws.ReceiveClose(code, &reason, 20000) && code == 1008, 14);
  answeringDone.store(true);
  CHILD_CHECK(answering.ws.SendText(headless::Request(++answering.id, "get", answering.root + R"(,"versionPhone")")),
              15);
  answeringClient.join();
  CHILD_CHECK(!answering.Get(answering.root, "versionPhone").empty(), 16);
  return 0;
}

// A client whose callback waits sends, some time after it came, a request that fires another
// callback, which waits inside the first; it answers the first one as the second comes, and the
// second within the time-out of its coming, but after the first one's deadline. Once the first
// is answered the second has its own time-out from its sending, so the connection stays open
// and every request is answered; so at each depth, for every kind of callback, and beside other
// clients, the one that never answers being closed for its own callback alone.
TEST(HeadlessWebSocket, ACallbackAnsweredInTimeNeverCostsItsConnectionOnceTheOneItNestsInIsAnswered) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program("", "", {},
                          "  <callback_timeout>" + std::to_string(kNestTimeoutMs) + "</callback_timeout>\n");
    CHILD_CHECK(program.pid > 0, 1);
    int failed = 0;
    for (const NestCase& row : kNestCases) {
      std::fprintf(stderr, "%s\n", row.name);
      if (const int step = NestInTime(program, row)) {
        std::fprintf(stderr, "row failed at step %d: %s\n", step, row.name);
        ++failed;
      }
    }
    CHILD_CHECK(failed == 0, 17);
    return 0;
  }));
}

// Valid JSON whose strings carry an escape no text value can take is answered under its id,
// as a param of the wrong type; a surrogate pair is taken; in the id itself, the id is not the
// client's any more and the answer is the one without an id.
TEST(HeadlessWebSocket, StringsNoValueCanTakeAreAnsweredUnderTheirIds) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    const std::string refused = R"({"error":{"code":-32602,"message":"Invalid argument type."},"jsonrpc":"2.0","id":)";
    const struct {
      const char* name;
      std::string request;
      std::string answer;
    } cases[] = {
        {"U+0000 in a param", headless::Request(50, "get", client.root + R"(,"version\u0000Phone")"), refused + "50}"},
        {"a lone high surrogate", headless::Request(51, "get", client.root + R"(,"\ud800")"), refused + "51}"},
        {"a lone low surrogate", headless::Request(52, "get", client.root + R"(,"x\uDC00")"), refused + "52}"},
        {"a high surrogate before a letter", headless::Request(53, "get", client.root + R"(,"\ud800\u0041")"), refused + "53}"},
        {"U+0000 in the method", R"({"jsonrpc":"2.0","id":54,"method":"g\u0000et","params":[]})", refused + "54}"},
        {"U+0000 in a string id", R"({"jsonrpc":"2.0","id":"a\u0000","method":"get","params":[]})",
         R"({"id":null,"jsonrpc":"2.0","error":-32700})"},
        {"a surrogate pair", headless::Request(55, "get", client.root + R"(,"\ud83d\ude00")"),
         R"({"error":{"code":4,"message":"Failed to execute getter : "},"jsonrpc":"2.0","id":55})"},
    };
    int failed = 0;
    for (const auto& row : cases) {
      const std::string answer = Call(client.ws, row.request);
      if (answer == row.answer) continue;
      std::fprintf(stderr, "%s: %s\n", row.name, answer.c_str());
      ++failed;
    }
    CHILD_CHECK(failed == 0, 3);
    CHILD_CHECK(!client.Get(client.root, "versionPhone").empty(), 4);
    return 0;
  }));
}

// A number no 64-bit integer or real can hold (2^63 and beyond, below -2^63, 1e400) is
// answered -32602 under its id for a property of every kind and a method's argument, as a
// value of the wrong type is, where the whole text was answered -32700 without an id; the
// bounds themselves are values (2^63 - 1 answered as the property takes it); in the id the
// answer is the one without an id; in a callback's answer it answers the callback.
TEST(HeadlessWebSocket, NumbersNoValueCanHoldAreAnsweredUnderTheirIds) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    const std::string general = ObjectOf(client.Get(client.root, "optionsGeneral"));
    const std::string sip = ObjectOf(client.Get(client.root, "optionsSIP"));
    const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
    CHILD_CHECK(!general.empty() && !sip.empty() && !accounts.empty(), 3);
    const std::string refused = R"({"error":{"code":-32602,"message":"Invalid argument type."},"jsonrpc":"2.0","id":)";
    struct Target {
      const char* kind;
      std::string object;
      const char* name;
    };
    const Target targets[] = {{"integer", general, "autoAway"},
                              {"boolean", general, "alwaysOnTop"},
                              {"enumeration", general, "recordFormat"},
                              {"text", sip, "domainName"},
                              {"integer as 16 bits", sip, "port"}};
    const char* const huge[] = {"9223372036854775808",
                                "18446744073709551616",
                                "92233720368547758080",
                                "-9223372036854775809",
                                "1e400",
                                "-1.5e309"};
    int failed = 0;
    int id = 100;
    for (const Target& target : targets) {
      const std::string before = client.Get(target.object, target.name);
      for (const char* number : huge) {
        ++id;
        const std::string answer =
            Call(client.ws, headless::Request(id, "set", target.object + ",\"" + target.name + "\"," + number));
        if (answer == refused + std::to_string(id) + "}" && client.Get(target.object, target.name) == before) continue;
        std::fprintf(stderr, "%s %s: %s\n", target.kind, number, answer.c_str());
        ++failed;
      }
    }
    // A method's argument, and a number inside an object argument.
    ++id;
    std::string answer = Call(
        client.ws, headless::Request(id, "execute", accounts + R"(,"itemAt",9223372036854775808,)" + kListCallback));
    if (answer != refused + std::to_string(id) + "}") {
      std::fprintf(stderr, "an argument: %s\n", answer.c_str());
      ++failed;
    }
    ++id;
    answer = Call(client.ws, headless::Request(id, "get", R"({"type":"scriptObject","scriptObject":1e400},"x")"));
    if (answer != refused + std::to_string(id) + "}") {
      std::fprintf(stderr, "in an object: %s\n", answer.c_str());
      ++failed;
    }
    // The bounds are values: the enumeration refuses 2^63 - 1 by its table, the 32-bit integer
    // refuses -2^63 by its range, which the answer names, and keeps what it held.
    ++id;
    answer = Call(client.ws, headless::Request(id, "set", general + R"(,"recordFormat",9223372036854775807)"));
    if (answer.find(R"({"error":{"code":5,)") != 0) {
      std::fprintf(stderr, "2^63 - 1: %s\n", answer.c_str());
      ++failed;
    }
    ++id;
    const std::string awayBefore = client.Get(general, "autoAway");
    answer = Call(client.ws, headless::Request(id, "set", general + R"(,"autoAway",-9223372036854775808)"));
    if (answer.find(R"({"error":{"code":5,)") != 0 || answer.find("from -2147483648 to 2147483647") == std::string::npos ||
        client.Get(general, "autoAway") != awayBefore) {
      std::fprintf(stderr, "-2^63: %s\n", answer.c_str());
      ++failed;
    }
    CHILD_CHECK(failed == 0, 4);
    CHILD_CHECK(Call(client.ws, R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"get","params":[]})") ==
                    R"({"id":null,"jsonrpc":"2.0","error":-32700})",
                5);
    // A callback answered with such a number is answered: the request behind it has its result.
    CHILD_CHECK(client.ws.SendText(headless::Request(++id, "execute", accounts + R"(,"itemAt",1000,)" + kListCallback)),
                6);
    std::string message;
    CHILD_CHECK(client.ws.Receive(message, 20000), 7);
    const std::string callback = CallbackId(Compact(message));
    CHILD_CHECK(!callback.empty(), 8);
    CHILD_CHECK(client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + callback + R"(,"result":18446744073709551616})"), 9);
    CHILD_CHECK(client.ws.Receive(message, 20000) &&
                    Compact(message) == R"({"result":12,"jsonrpc":"2.0","id":)" + std::to_string(id) + "}",
                10);
    CHILD_CHECK(!client.Get(client.root, "versionPhone").empty(), 11);
    return 0;
  }));
}

// A message of 1 MiB is read and answered; one byte more, a long text in a "get", ends the
// connection with 1009, as docs/api.md says.
TEST(HeadlessWebSocket, AMessageOfAtMostOneMiBIsAnsweredAndALongerOneClosesWith1009) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    for (const size_t extra : {0, 1}) {
      AccountClient client;
      CHILD_CHECK(client.Open(program.port), 2);
      const std::string head = headless::Request(60, "get", client.root + R"(,")");
      const std::string request = head + std::string((1u << 20) + extra - head.size() - 3, 'x') + "\"]}";
      CHILD_CHECK(request.size() == (1u << 20) + extra, 3);
      CHILD_CHECK(client.ws.SendText(request), 4);
      if (extra == 0) {
        std::string reply;
        CHILD_CHECK(client.ws.Receive(reply, 20000) && IdOf(Compact(reply)) == 60, 5);
        CHILD_CHECK(!client.Get(client.root, "versionPhone").empty(), 6);
        continue;
      }
      uint16_t code = 0;
      CHILD_CHECK(client.ws.ReceiveClose(code, nullptr, 20000) && code == 1009, 7);
    }
    return 0;
  }));
}

}  // namespace
