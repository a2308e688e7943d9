// The accounts driven by name over JSON-RPC in the real headless program, kamailio on
// 127.0.0.1 as registrar, both inside a network namespace of the test's own: an account
// added through the phone's "accounts", its properties set, "apply" registering it,
// "unregister", "register" and "removeAccount", each step seen in the account's "state",
// read over the API while the program waits for the answer to the step's "reg_state", and in
// kamailio's bindings; registrations the registrar refuses end not registered with the cause;
// a registration after "unregister" answers the registrar's last challenge at once.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/iax2_registrar.h"
#include "peer/kamailio.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;

// The client's handles for the callbacks of the list's methods and for "certificate".
const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";
const char kCertificateCallback[] = R"({"type":"scriptObject","scriptObject":23})";

// A client that, at every "reg_state", reads the account's "state" before it answers: the
// program waits for the answer, so the state read is the one the event announced.
struct APIClient : AccountClient {
  std::string accounts;                                    // the phone's account list
  std::map<std::string, std::vector<std::string>> states;  // per account object
  std::map<std::string, std::string> errors;               // the error object of its last "reg_state"
  std::vector<std::string> asideReplies;                   // replies that came while a state was read

  bool OpenList(int port) {
    if (!Open(port)) return false;
    accounts = ObjectOf(Call(ws, Request(++id, "get", root + R"(,"accounts")")));
    return !accounts.empty();
  }
  // One message within timeoutMs (a reply put aside earlier first), a callback kept and
  // answered; "" when none came.
  std::string Pump(int timeoutMs) {
    if (!asideReplies.empty()) {
      const std::string reply = asideReplies.front();
      asideReplies.erase(asideReplies.begin());
      return reply;
    }
    std::string message;
    if (!ws.Receive(message, timeoutMs)) return "";
    message = Compact(message);
    std::fprintf(stderr, "< %s\n", message.c_str());
    if (message.find(R"("method":"callback")") != std::string::npos) Answer(message);
    return message;
  }
  // Keeps and answers a callback; at a "reg_state" the account's state is read first. A
  // request sent before runs inside the program's wait too, so its reply may come first: it
  // is put aside for Pump.
  void Answer(const std::string& message) {
    callbacks.push_back(message);
    static const std::regex regState(R"re(\},(\{"type":"scriptObject","scriptObject":[0-9]+\}),"reg_state",)re"
                                     R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
    std::smatch event;
    if (std::regex_search(message, event, regState)) {
      const std::string account = event[1].str();
      errors[account] = event[2].str();
      const int getId = ++id;
      const std::string tail = R"("id":)" + std::to_string(getId) + "}";
      if (ws.SendText(Request(getId, "get", account + R"(,"state")"))) {
        for (std::string reply; ws.Receive(reply, 20000);) {
          reply = Compact(reply);
          if (reply.find(R"("method":"callback")") != std::string::npos) {
            Answer(reply);
          } else if (EndsWith(reply, tail)) {
            states[account].push_back(ResultOf(reply));
            std::fprintf(stderr, "state %s\n", states[account].back().c_str());
            break;
          } else {
            asideReplies.push_back(reply);
          }
        }
      }
    }
    std::smatch callbackId;
    if (std::regex_search(message, callbackId, std::regex(R"re("id":("[^"]*"|[0-9]+))re")))
      ws.SendText(R"({"jsonrpc":"2.0","id":)" + callbackId[1].str() + R"(,"result":null})");
  }
  static bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
  // The reply to the request, the callbacks before it pumped.
  std::string Send(const std::string& method, const std::string& params) {
    const int requestId = ++id;
    const std::string request = Request(requestId, method, params);
    std::fprintf(stderr, "> %s\n", request.c_str());
    if (!ws.SendText(request)) return "";
    const std::string tail = R"("id":)" + std::to_string(requestId) + "}";
    for (std::string m; !(m = Pump(20000)).empty();)
      if (m.find(R"("method":"callback")") == std::string::npos && EndsWith(m, tail)) return m;
    return "";
  }
  std::string Execute(const std::string& object, const std::string& method, const std::string& arguments = "") {
    return ResultOf(Send("execute", object + R"(,")" + method + "\"" + (arguments.empty() ? "" : "," + arguments)));
  }
  std::string Read(const std::string& object, const std::string& property) {
    return ResultOf(Send("get", object + ",\"" + property + "\""));
  }
  bool Write(const std::string& object, const std::string& property, const std::string& value) {
    return Send("set", object + ",\"" + property + "\"," + value).find(R"("result":)") != std::string::npos;
  }
  // Callbacks pumped until done() holds, for at most 30 s.
  template <typename Done>
  bool PumpUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) Pump(200);
    return done();
  }
  // A SIP account added through the list: the object, "" when none came back.
  std::string AddAccount(const std::string& user, const std::string& password, int kamailioPort) {
    const size_t before = callbacks.size();
    const std::string result =
        Execute(accounts, "addAccount",
                "0,\"" + user + "\",\"" + user + "@127.0.0.1\",\"" + password +
                    "\",\"\",\"127.0.0.1:" + std::to_string(kamailioPort) + "\",\"\"," + kListCallback);
    if (result != "0") {
      std::fprintf(stderr, "addAccount answered %s\n", result.c_str());
      return "";
    }
    const std::regex added(std::string(R"re(\[)re") + R"re(\{"type":"scriptObject","scriptObject":22\},0,)re" +
                           R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
    // The callback runs before the reply is sent; a reply put aside while a state was read
    // may still be taken before it.
    std::string object;
    PumpUntil([&] {
      std::smatch match;
      for (size_t i = before; i < callbacks.size() && object.empty(); ++i)
        if (std::regex_search(callbacks[i], match, added)) object = match[1].str();
      return !object.empty();
    });
    return object;
  }
  const std::vector<std::string>& StatesOf(const std::string& account) { return states[account]; }
  // The item at index of a list object, as its "itemAt" callback hands it over; "" when none came.
  std::string ItemAt(const std::string& list, int index) {
    const size_t before = callbacks.size();
    if (Execute(list, "itemAt", std::to_string(index) + "," + kListCallback) != "0") return "";
    std::string item;
    PumpUntil([&] {
      item = ObjectReportedTo(callbacks, before, kListCallback);
      return !item.empty();
    });
    return item;
  }

  static std::string ResultOf(const std::string& reply) {
    const size_t at = reply.find(R"("result":)");
    const size_t end = reply.rfind(R"(,"jsonrpc")");
    return at == std::string::npos || end == std::string::npos || end < at + 9 ? ""
                                                                               : reply.substr(at + 9, end - at - 9);
  }
};

// The program without accounts, STUN off, kamailio beside it (program.pid -1 when it did not
// come up); with tls kamailio also listens for TLS, and with trusted the program trusts its
// CA.
struct ProgramAndRegistrar {
  explicit ProgramAndRegistrar(bool tls = false, bool trusted = true)
      : kamailio({0, 0}, tls), program(tls && trusted ? "<sip_options>\n  <tls_certificate_file>" + kamailio.dir() +
                                                            "/ca.crt</tls_certificate_file>\n</sip_options>\n"
                                                      : std::string()) {}
  bool Up() const { return kamailio.ok() && program.pid > 0; }
  peertest::Kamailio kamailio;
  ServedProgram program;
};

// kamailio forwards a request for alice to the program, which answers it.
bool Reached(int kamailioPort, int& attempt) {
  const int status = OptionsThroughProxy(kamailioPort, ++attempt);
  return status != 404 && status != 0;
}

bool Ends(const std::vector<std::string>& states, const std::vector<std::string>& tail) {
  return states.size() >= tail.size() && std::equal(tail.begin(), tail.end(), states.end() - tail.size());
}

// The states a registration over a connection ends with: the registrar sees another source
// port than the contact's, so the engine takes the binding down and registers the contact
// the registrar saw (rport), which kamailio reaches over that connection; that is a step of
// the registration, not told as states of its own.
const std::vector<std::string> kOverAConnection = {"2", "3"};

// The error objects of the "certificate" questions the client was asked so far, in order.
std::vector<std::string> Questions(const APIClient& client) {
  static const std::regex asked(std::string(R"re(\[)re") + R"re(\{"type":"scriptObject","scriptObject":23\},)re" +
                                R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
  std::vector<std::string> found;
  std::smatch match;
  for (const std::string& c : client.callbacks)
    if (std::regex_search(c, match, asked)) found.push_back(match[1].str());
  return found;
}

// "addCertificate" on the question, then the registration it stopped going again by itself
// through to a registration over its connection.
bool AcceptedAndRegistered(APIClient& client, const std::string& error, const std::string& account) {
  const size_t seen = client.StatesOf(account).size();
  if (client.Execute(error, "addCertificate") != "1") return false;
  return client.PumpUntil([&] {
    return client.StatesOf(account).size() >= seen + kOverAConnection.size() &&
           Ends(client.StatesOf(account), kOverAConnection);
  });
}

struct TransportRow {
  const char* name;
  int transport;                        // transportType
  bool tls;                             // to kamailio's TLS port
  std::vector<std::string> registered;  // the states a registration ends with
};

// UDP, TCP and TLS: added, set, applied (which registers it), unregistered, registered again
// and removed, kamailio's binding following each step.
TEST(HeadlessAccounts, AddRegisterUnregisterAndRemoveThroughTheAPI) {
  for (const TransportRow& row : std::vector<TransportRow>{
           {"udp", 0, false, {"2", "3"}}, {"tcp", 1, false, kOverAConnection}, {"tls", 2, true, kOverAConnection}}) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&row] {
      ProgramAndRegistrar setUp(row.tls);
      CHILD_CHECK(setUp.Up(), 1);
      const int port = setUp.kamailio.port();
      const int accountPort = row.tls ? setUp.kamailio.tlsPort() : port;
      int attempt = 0;
      CHILD_CHECK(OptionsThroughProxy(port, ++attempt) == 404, 2);
      APIClient client;
      CHILD_CHECK(client.OpenList(setUp.program.port), 3);
      CHILD_CHECK(client.Read(client.accounts, "count") == "0", 4);

      const std::string account = client.AddAccount("alice", "secret", accountPort);
      CHILD_CHECK(!account.empty(), 5);
      CHILD_CHECK(client.Read(client.accounts, "count") == "1", 6);
      CHILD_CHECK(client.Write(account, "callerIDName", R"("Alice")"), 7);
      CHILD_CHECK(client.Write(account, "transportType", std::to_string(row.transport)), 8);
      const std::string stun = client.Read(account, "optionsSTUN");
      CHILD_CHECK(client.Write(stun, "STUNMode", "0"), 9);
      CHILD_CHECK(client.Read(account, "callerIDName") == R"("Alice")", 10);
      CHILD_CHECK(client.Read(account, "protocolTypeName") == R"("SIP")", 11);
      CHILD_CHECK(client.Read(account, "password").empty(), 12);  // write-only
      CHILD_CHECK(client.Read(account, "state") == "1", 13);      // not registered

      // "apply" gives it its engine user, which registers: REGISTERING, then REGISTERED.
      CHILD_CHECK(client.Execute(account, "apply") == R"({"type":"empty"})", 14);
      CHILD_CHECK(client.PumpUntil([&] { return Ends(client.StatesOf(account), row.registered); }), 15);
      CHILD_CHECK(client.StatesOf(account).front() == "1", 16);  // the new engine user starts over
      CHILD_CHECK(Reached(port, attempt), 17);
      CHILD_CHECK(client.Read(client.errors[account], "isError") == "false", 18);

      // "unregister": UNREGISTERING, then NOT_REGISTERED, and kamailio forgets the binding.
      CHILD_CHECK(client.Execute(account, "unregister") == "0", 19);
      CHILD_CHECK(client.PumpUntil([&] { return Ends(client.StatesOf(account), {"1"}); }), 20);
      CHILD_CHECK(OptionsThroughProxy(port, ++attempt) == 404, 21);

      // "register": REGISTERING, then REGISTERED again.
      const size_t seen = client.StatesOf(account).size();
      CHILD_CHECK(client.Execute(account, "register") == "0", 22);
      CHILD_CHECK(client.PumpUntil([&] {
        return client.StatesOf(account).size() >= seen + row.registered.size() &&
               Ends(client.StatesOf(account), row.registered);
      }),
                  23);
      CHILD_CHECK(Reached(port, attempt), 24);

      // "removeAccount": the list forgets it and the registrar's binding goes.
      CHILD_CHECK(client.Execute(client.accounts, "removeAccount", account) == "0", 26);
      CHILD_CHECK(client.Read(client.accounts, "count") == "0", 27);
      CHILD_CHECK(client.PumpUntil([&] { return OptionsThroughProxy(port, ++attempt) == 404; }), 28);

      CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 29);
      CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 30);
      setUp.program.reaper.Release();
      return 0;
    }));
  }
}

// Each step of a registration told once, over UDP, TCP and TLS, the state read at each
// "reg_state": "apply" tells not registered (the new engine user), registering, registered;
// "unregister" unregistering, not registered; "register" registering, registered. A password
// the registrar refuses tells registering and, after its second refusal, not registered. Over
// a connection the binding made again with the address the registrar saw (rport) was told as
// four more steps (registered, unregistering, not registered, registering), and the refusal's
// retry as registering once more.
TEST(HeadlessAccounts, EachRegistrationStateIsToldOnce) {
  for (const TransportRow& row : std::vector<TransportRow>{
           {"udp", 0, false, {}}, {"tcp", 1, false, {}}, {"tls", 2, true, {}}}) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&row] {
      ProgramAndRegistrar setUp(row.tls);
      CHILD_CHECK(setUp.Up(), 1);
      const int accountPort = row.tls ? setUp.kamailio.tlsPort() : setUp.kamailio.port();
      APIClient client;
      CHILD_CHECK(client.OpenList(setUp.program.port), 2);
      // Callbacks answered for a while: anything told late is seen too.
      const auto settle = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) client.Pump(100);
      };
      const auto added = [&](const char* user, const char* password) {
        const std::string account = client.AddAccount(user, password, accountPort);
        const bool set = !account.empty() &&
                         client.Write(account, "transportType", std::to_string(row.transport)) &&
                         client.Write(client.Read(account, "optionsSTUN"), "STUNMode", "0");
        return set ? account : std::string();
      };
      const std::string alice = added("alice", "secret");
      CHILD_CHECK(!alice.empty(), 3);
      CHILD_CHECK(client.Execute(alice, "apply") == R"({"type":"empty"})", 4);
      CHILD_CHECK(client.PumpUntil([&] { return Ends(client.StatesOf(alice), {"3"}); }), 5);
      settle();
      CHILD_CHECK(client.StatesOf(alice) == std::vector<std::string>({"1", "2", "3"}), 6);
      CHILD_CHECK(client.Execute(alice, "unregister") == "0", 7);
      CHILD_CHECK(client.PumpUntil([&] { return Ends(client.StatesOf(alice), {"1"}); }), 8);
      settle();
      CHILD_CHECK(client.StatesOf(alice) == std::vector<std::string>({"1", "2", "3", "5", "1"}), 9);
      CHILD_CHECK(client.Execute(alice, "register") == "0", 10);
      CHILD_CHECK(client.PumpUntil([&] { return Ends(client.StatesOf(alice), {"3"}); }), 11);
      settle();
      CHILD_CHECK(client.StatesOf(alice) == std::vector<std::string>({"1", "2", "3", "5", "1", "2", "3"}), 12);

      const std::string wrong = added("carol", "wrong");
      CHILD_CHECK(!wrong.empty(), 13);
      CHILD_CHECK(client.Execute(wrong, "apply") == R"({"type":"empty"})", 14);
      CHILD_CHECK(client.PumpUntil([&] { return client.StatesOf(wrong).size() >= 3 && Ends(client.StatesOf(wrong), {"1"}); }),
                  15);
      settle();
      CHILD_CHECK(client.StatesOf(wrong) == std::vector<std::string>({"1", "2", "1"}), 16);
      CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 17);
      CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 18);
      setUp.program.reaper.Release();
      return 0;
    }));
  }
}

// kamailio's REGISTER rounds from its log: each answer ("401" or "accepted") with the nonce
// the request's credentials answered ("" for none).
struct RegisterRound {
  std::string answer;
  std::string nonce;
};
std::vector<RegisterRound> RegisterRounds(const std::string& log) {
  std::vector<RegisterRound> rounds;
  static const std::regex line(R"re(registrar: REGISTER [0-9]+ (answered 401|accepted); credentials: ([^\n]*))re");
  static const std::regex nonce(R"re(nonce="([^"]*)")re");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    std::smatch n;
    const std::string credentials = (*it)[2].str();
    rounds.push_back({(*it)[1].str() == "accepted" ? "accepted" : "401",
                      std::regex_search(credentials, n, nonce) ? n[1].str() : ""});
  }
  return rounds;
}

// "unregister", which the registrar accepted with credentials, then "register": its REGISTER
// answers the registrar's last challenge (its nonce, counted on) and is accepted at once, with
// no 401 round. A registrar that changed its nonce meanwhile (kamailio started again, with a
// new secret) answers those credentials with 401, and the phone registers on the retry.
TEST(HeadlessAccounts, RegisterAfterUnregisterAnswersTheLastChallengeAtOnce) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAndRegistrar setUp;
    CHILD_CHECK(setUp.Up(), 1);
    const int port = setUp.kamailio.port();
    APIClient client;
    CHILD_CHECK(client.OpenList(setUp.program.port), 2);
    const std::string account = client.AddAccount("alice", "secret", port);
    CHILD_CHECK(!account.empty(), 3);
    CHILD_CHECK(client.Write(client.Read(account, "optionsSTUN"), "STUNMode", "0"), 4);
    CHILD_CHECK(client.Execute(account, "apply") == R"({"type":"empty"})", 5);
    CHILD_CHECK(client.PumpUntil([&] { return Ends(client.StatesOf(account), {"2", "3"}); }), 6);
    const std::vector<RegisterRound> first = RegisterRounds(setUp.kamailio.log());
    // The first registration knows no challenge yet: a 401 round, then accepted.
    CHILD_CHECK(first.size() == 2 && first[0].answer == "401" && first[1].answer == "accepted", 7);
    // "unregister" or "register", until the account's state says it is done.
    auto step = [&](const char* method, const std::vector<std::string>& done) {
      const size_t seen = client.StatesOf(account).size();
      return client.Execute(account, method) == "0" && client.PumpUntil([&] {
        return client.StatesOf(account).size() >= seen + done.size() && Ends(client.StatesOf(account), done);
      });
    };

    CHILD_CHECK(step("unregister", {"1"}), 8);
    const std::vector<RegisterRound> removed = RegisterRounds(setUp.kamailio.log());
    CHILD_CHECK(removed.size() == 3 && removed[2].answer == "accepted" && !removed[2].nonce.empty(), 10);

    CHILD_CHECK(step("register", {"2", "3"}), 11);
    const std::vector<RegisterRound> again = RegisterRounds(setUp.kamailio.log());
    CHILD_CHECK(again.size() == 4, 13);  // one REGISTER, no 401 round
    CHILD_CHECK(again[3].answer == "accepted" && again[3].nonce == removed[2].nonce, 14);

    // Unregistered again; kamailio starts over with another secret, so the nonce the phone
    // holds is no longer one of its own.
    CHILD_CHECK(step("unregister", {"1"}), 15);
    const std::string held = RegisterRounds(setUp.kamailio.log()).back().nonce;
    CHILD_CHECK(setUp.kamailio.Restart(), 17);
    CHILD_CHECK(step("register", {"2", "3"}), 18);
    const std::vector<RegisterRound> changed = RegisterRounds(setUp.kamailio.log());
    CHILD_CHECK(changed.size() == 2, 20);
    CHILD_CHECK(changed[0].answer == "401" && changed[0].nonce == held, 21);
    CHILD_CHECK(changed[1].answer == "accepted" && !changed[1].nonce.empty() && changed[1].nonce != held, 22);
    int attempt = 0;
    CHILD_CHECK(Reached(port, attempt), 23);

    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 24);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 25);
    setUp.program.reaper.Release();
    return 0;
  }));
}

// The registrar refuses user "blocked" with 403 and answers a wrong password with 401: each
// account ends not registered, its error object holding the registrar's answer.
TEST(HeadlessAccounts, RefusedRegistrationsEndNotRegisteredWithTheCause) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAndRegistrar setUp;
    CHILD_CHECK(setUp.Up(), 1);
    const int port = setUp.kamailio.port();
    APIClient client;
    CHILD_CHECK(client.OpenList(setUp.program.port), 2);
    struct Row {
      const char* user;
      const char* password;
      const char* code;
      const char* text;
    };
    int step = 10;
    for (const Row& row : std::vector<Row>{{"blocked", "secret", "403", R"("Forbidden")"},
                                           {"alice", "wrong", "401", R"("Unauthorized")"}}) {
      std::fprintf(stderr, "row %s\n", row.user);
      const std::string account = client.AddAccount(row.user, row.password, port);
      CHILD_CHECK(!account.empty(), step + 1);
      CHILD_CHECK(client.Write(client.Read(account, "optionsSTUN"), "STUNMode", "0"), step + 2);
      CHILD_CHECK(client.Execute(account, "apply") == R"({"type":"empty"})", step + 3);
      CHILD_CHECK(client.PumpUntil([&] {
        return Ends(client.StatesOf(account), {"1"}) && client.Read(client.errors[account], "isError") == "true";
      }),
                  step + 4);
      CHILD_CHECK(Ends(client.StatesOf(account), {"2", "1"}), step + 5);
      CHILD_CHECK(client.Read(account, "state") == "1", step + 6);
      const std::string error = client.errors[account];
      CHILD_CHECK(client.Read(error, "layer") == "3", step + 7);
      CHILD_CHECK(client.Read(error, "layerCode") == row.code, step + 8);
      CHILD_CHECK(client.Read(error, "text") == row.text, step + 9);
      int attempt = 0;
      CHILD_CHECK(OptionsThroughProxy(port, ++attempt, row.user) == 404, step + 10);
      step += 10;
    }
    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 50);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 51);
    setUp.program.reaper.Release();
    return 0;
  }));
}

// Refused registrations are the account's new history: each attempt a row of its own,
// counted in "historyNewCount"; "updateNewCount" counts again (announced by "updated"),
// "historyChangeStatus" 2 makes every row read, "deleteHistory" takes this account's rows
// and leaves the other account's.
TEST(HeadlessAccounts, RefusedRegistrationsAreTheAccountsNewHistory) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAndRegistrar setUp;
    CHILD_CHECK(setUp.Up(), 1);
    const int port = setUp.kamailio.port();
    const std::string file = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    const auto sql = [&](const std::string& text) { return peertest::SqliteQuery(file, text); };
    APIClient client;
    CHILD_CHECK(client.OpenList(setUp.program.port), 2);
    // Applies the account, or registers it again, and waits for the refusal.
    const auto refused = [&](const std::string& account, const char* method) {
      const size_t before = client.StatesOf(account).size();
      if (client.Execute(account, method).empty()) return false;
      return client.PumpUntil(
          [&] { return client.StatesOf(account).size() >= before + 2 && Ends(client.StatesOf(account), {"1"}); });
    };
    std::map<std::string, std::string> accounts, idents;
    for (const char* user : {"blocked", "alice"}) {
      const std::string account = client.AddAccount(user, user == std::string("alice") ? "wrong" : "secret", port);
      CHILD_CHECK(!account.empty(), 3);
      CHILD_CHECK(client.Write(client.Read(account, "optionsSTUN"), "STUNMode", "0"), 4);
      CHILD_CHECK(refused(account, "apply"), 5);
      const std::string ident = client.Read(account, "ident");
      CHILD_CHECK(ident.size() > 2 && ident.front() == '"', 6);
      accounts[user] = account;
      idents[user] = ident.substr(1, ident.size() - 2);
    }
    const std::string alice = accounts["alice"];
    const std::string rows = "SELECT count(*) FROM HistoryView WHERE Type = 48 AND Account = '" + idents["alice"] + "'";
    // The count follows the row's write, which may come a moment after the refused state.
    const auto newCount = [&](const char* count) {
      return client.AnswerUntil([&] { return client.Read(alice, "historyNewCount") == count; });
    };
    // A step's rows reach the file from the store's worker, a moment after the step's events
    // and counts; the file is read until it holds them.
    const auto fileSays = [&](const std::string& query, const std::string& value) {
      return client.AnswerUntil([&] { return sql(query) == value; });
    };
    CHILD_CHECK(newCount("1"), 10);
    CHILD_CHECK(refused(alice, "register"), 11);
    CHILD_CHECK(newCount("2"), 12);
    CHILD_CHECK(fileSays(rows + " AND Status = 1", "2"), 13);
    // One row read behind the program's back: the recount finds one.
    sql("PRAGMA busy_timeout = 10000; UPDATE History SET Status = 2 WHERE ID = (SELECT min(ID) FROM HistoryView "
        "WHERE Type = 48 AND Status = 1 AND Account = '" +
        idents["alice"] + "')");
    CHILD_CHECK(sql(rows + " AND Status = 1") == "1", 14);
    const size_t before = client.callbacks.size();
    CHILD_CHECK(client.Execute(alice, "updateNewCount") == "0", 15);
    CHILD_CHECK(client.PumpUntil([&] {
      for (size_t i = before; i < client.callbacks.size(); ++i)
        if (client.callbacks[i].find(alice + R"(,"updated",)") != std::string::npos) return true;
      return false;
    }),
                16);
    CHILD_CHECK(client.Read(alice, "historyNewCount") == "1", 17);
    CHILD_CHECK(client.Execute(alice, "historyChangeStatus", "2") == "0", 18);
    CHILD_CHECK(client.Read(alice, "historyNewCount") == "0", 19);
    CHILD_CHECK(fileSays(rows + " AND Status = 1", "0") && sql(rows + " AND Status = 2") == "2", 20);
    CHILD_CHECK(client.Execute(alice, "deleteHistory") == "0", 21);
    CHILD_CHECK(fileSays(rows, "0"), 22);
    // The other account's refused rows stay, unread, and its count says how many refusals
    // they hold: each refusal of an attempt the engine retries by itself joins the attempt's
    // open row as one more failed end (a detail with the error) and counts once, so the
    // count is compared with those ends, not with the rows.
    const std::string blockedRows =
        "SELECT count(*) FROM HistoryView WHERE Type = 48 AND Status = 1 AND Account = '" + idents["blocked"] + "'";
    const std::string blockedRefusals =
        "SELECT count(*) FROM DetailView JOIN HistoryView ON DetailView.History = HistoryView.ID WHERE "
        "HistoryView.Type = 48 AND HistoryView.Status = 1 AND HistoryView.Account = '" +
        idents["blocked"] +
        "' AND DetailView.Event = 0x30001000 AND DetailView.Integer = 2 AND "
        "DetailView.Error IS NOT NULL";
    CHILD_CHECK(sql(blockedRows) != "0", 23);
    CHILD_CHECK(
        client.AnswerUntil([&] { return client.Read(accounts["blocked"], "historyNewCount") == sql(blockedRefusals); }),
        24);
    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 50);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 51);
    setUp.program.reaper.Release();
    CHILD_CHECK(sql("PRAGMA integrity_check") == "ok", 52);
    return 0;
  }));
}

// A registration's steps write the account's history row, and their "reg_state" events do
// not wait for the file: with another program holding HistoryV2.db's write lock, "apply"
// still ends registered (the steps' saves used to wait for the lock on the application
// thread, up to the store's 10 s each); once the lock is let go, the attempt's row is there
// whole: its start, server, user name and successful end, marked read.
TEST(HeadlessAccounts, RegistrationEventsDoNotWaitForTheHistoryFile) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAndRegistrar setUp;
    CHILD_CHECK(setUp.Up(), 1);
    const std::string file = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    const auto sql = [&](const std::string& text) { return peertest::SqliteQuery(file, text); };
    APIClient client;
    CHILD_CHECK(client.OpenList(setUp.program.port), 2);
    const std::string account = client.AddAccount("alice", "secret", setUp.kamailio.port());
    CHILD_CHECK(!account.empty(), 3);
    CHILD_CHECK(client.Write(client.Read(account, "optionsSTUN"), "STUNMode", "0"), 4);
    const std::string quoted = client.Read(account, "ident");
    CHILD_CHECK(quoted.size() > 2 && quoted.front() == '"', 5);
    const std::string ident = quoted.substr(1, quoted.size() - 2);
    // The store opens its file beside the application thread, and the rest of its start (a
    // purge that writes the file) follows there; nothing so far used the history, so the file
    // may still lack its schema. A count waits for the whole start: the lock taken below then
    // holds back only the registration's writes, not the start's.
    CHILD_CHECK(client.Execute(account, "updateNewCount") == "0", 6);
    CHILD_CHECK(sql("SELECT count(*) FROM sqlite_master WHERE name = 'HistoryView'") == "1", 7);

    sqlite3* gate = nullptr;
    CHILD_CHECK(sqlite3_open_v2(file.c_str(), &gate, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK, 8);
    sqlite3_busy_timeout(gate, 10000);
    CHILD_CHECK(sqlite3_exec(gate, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, 9);
    CHILD_CHECK(client.Execute(account, "apply") == R"({"type":"empty"})", 10);
    // Well inside the store's 10 s wait for a lock, after which its writes would be lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (!Ends(client.StatesOf(account), {"2", "3"}) && std::chrono::steady_clock::now() < deadline)
      client.Pump(100);
    const bool registered = Ends(client.StatesOf(account), {"2", "3"});
    sqlite3_exec(gate, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(gate);
    CHILD_CHECK(registered, 11);

    const std::string row = "(SELECT max(ID) FROM HistoryView WHERE Type = 48 AND Account = '" + ident + "')";
    const std::string events = "SELECT group_concat(printf('%x:%s', Event, ifnull(Integer, '')), ' ') FROM (SELECT "
                               "Event, Integer FROM DetailView WHERE History = " + row + " ORDER BY ID)";
    const std::string whole = "30001000:1 30001300: 30001400: 30001000:2";
    for (int i = 0; i < 200 && sql(events) != whole; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CHILD_CHECK(sql(events) == whole, 12);
    CHILD_CHECK(sql("SELECT Status FROM HistoryView WHERE ID = " + row) == "2", 13);
    CHILD_CHECK(sql("SELECT Mapped FROM DetailView WHERE Event = 805311488 AND History = " + row) == "alice", 14);
    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 50);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 51);
    setUp.program.reaper.Release();
    CHILD_CHECK(sql("PRAGMA integrity_check") == "ok", 52);
    return 0;
  }));
}

// IAX2 through the real program: its socket reported by "optionsIAX" "openedPort", an IAX2
// account added and applied registering at the in-test registrar (MD5 challenge), and one
// whose password the second registrar does not know ending not registered with the server's
// cause (layer 5).
TEST(HeadlessAccounts, Iax2AccountsRegisterAtTheRegistrar) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Iax2Registrar knowing({});
    peertest::Iax2Registrar refusing({"alice", "another secret"});
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    APIClient client;
    CHILD_CHECK(client.OpenList(program.port), 2);
    const std::string iax = client.Read(client.root, "optionsIAX");
    CHILD_CHECK(!iax.empty(), 3);
    const std::string opened = client.Read(iax, "openedPort");
    CHILD_CHECK(!opened.empty() && opened != "0", 4);

    struct Row {
      peertest::Iax2Registrar* registrar;
      std::vector<std::string> tail;  // the states it ends with
      bool error;
    };
    int step = 10;
    for (const Row& row : std::vector<Row>{{&knowing, {"2", "3"}, false}, {&refusing, {"2", "1"}, true}}) {
      const int server = ntohs(row.registrar->address().sin_port);
      std::fprintf(stderr, "row %d\n", step);
      const size_t before = client.callbacks.size();
      const std::string result = client.Execute(client.accounts, "addAccount",
                                                "1,\"alice-" + std::to_string(step) +
                                                    "\",\"alice\",\"secret\",\"127.0.0.1:" + std::to_string(server) +
                                                    "\",\"\",\"\"," + kListCallback);
      CHILD_CHECK(result == "0", step + 1);
      const std::regex added(std::string(R"re(\[)re") + R"re(\{"type":"scriptObject","scriptObject":22\},0,)re" +
                             R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
      std::string account;
      client.PumpUntil([&] {
        std::smatch match;
        for (size_t i = before; i < client.callbacks.size() && account.empty(); ++i)
          if (std::regex_search(client.callbacks[i], match, added)) account = match[1].str();
        return !account.empty();
      });
      CHILD_CHECK(!account.empty(), step + 2);
      CHILD_CHECK(client.Read(account, "protocolTypeName") == R"("IAX")", step + 3);
      CHILD_CHECK(client.Execute(account, "apply") == R"({"type":"empty"})", step + 4);
      CHILD_CHECK(client.PumpUntil([&] { return Ends(client.StatesOf(account), row.tail); }), step + 5);
      const std::string error = client.errors[account];
      if (row.error) {
        CHILD_CHECK(client.Read(error, "isError") == "true", step + 6);
        CHILD_CHECK(client.Read(error, "layer") == "5", step + 7);
        CHILD_CHECK(client.Read(error, "layerCode") == "29", step + 8);
        CHILD_CHECK(client.Read(error, "text") == R"("Registration Refused")", step + 9);
      } else {
        CHILD_CHECK(client.Read(error, "isError") == "false", step + 6);
        CHILD_CHECK(row.registrar->registrations() == 1, step + 7);
      }
      CHILD_CHECK(!row.registrar->saw_password(), step + 8);
      step += 10;
    }
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 50);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 51);
    program.reaper.Release();
    return 0;
  }));
}

// "probeAccount" with the settings of an IAX2 account at the in-test registrar: the IAX2 probe
// reports success, and its "type" says IAX (1).
TEST(HeadlessAccounts, Iax2ProbeSucceedsAtTheRegistrar) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Iax2Registrar registrar({});
    const int server = ntohs(registrar.address().sin_port);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    APIClient client;
    CHILD_CHECK(client.OpenList(program.port), 2);
    const char kProbeCallback[] = R"({"type":"scriptObject","scriptObject":24})";
    CHILD_CHECK(
        client.Execute(client.root, "registerCallback", std::string(R"("probe-account",)") + kProbeCallback) == "0", 3);
    CHILD_CHECK(
        client.Execute(client.accounts, "probeAccount",
                       "\"probe\",\"alice\",\"secret\",\"127.0.0.1:" + std::to_string(server) + "\",\"\",\"\"") == "0",
        4);
    const std::regex succeeded(std::string(R"re(\[)re") + R"re(\{"type":"scriptObject","scriptObject":24\},)re" +
                               R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}),"success")re");
    std::string probe;
    CHILD_CHECK(client.PumpUntil([&] {
      std::smatch match;
      for (const std::string& c : client.callbacks)
        if (probe.empty() && std::regex_search(c, match, succeeded)) probe = match[1].str();
      return !probe.empty();
    }),
                5);
    CHILD_CHECK(client.Read(probe, "type") == "1", 6);
    CHILD_CHECK(registrar.registrations() >= 1, 7);
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 50);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 51);
    program.reaper.Release();
    return 0;
  }));
}

// The program does not know kamailio's CA: the TLS registration asks through "certificate",
// "addCertificate" lets the next registration through, and a second run of the program
// (a new process on the same data) registers at start-up from the saved exception and no
// longer lists the account removed before the end.
TEST(HeadlessAccounts, AnUntrustedCertificateIsAskedAboutAndKept) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ProgramAndRegistrar setUp(true, false);
    CHILD_CHECK(setUp.Up(), 1);
    const int port = setUp.kamailio.port();
    int attempt = 0;
    APIClient client;
    CHILD_CHECK(client.OpenList(setUp.program.port), 2);
    CHILD_CHECK(
        client.Execute(client.root, "registerCallback", std::string(R"("certificate",)") + kCertificateCallback) == "0",
        3);
    const std::string account = client.AddAccount("alice", "secret", setUp.kamailio.tlsPort());
    CHILD_CHECK(!account.empty(), 4);
    CHILD_CHECK(client.Write(account, "transportType", "2"), 5);
    CHILD_CHECK(client.Write(client.Read(account, "optionsSTUN"), "STUNMode", "0"), 6);
    CHILD_CHECK(client.Execute(account, "apply") == R"({"type":"empty"})", 7);

    // The question, with kamailio's certificate; the attempt ends not registered.
    const auto questions = [&client] { return Questions(client); };
    CHILD_CHECK(client.PumpUntil([&] { return !questions().empty() && Ends(client.StatesOf(account), {"1"}); }), 8);
    const std::string error = questions().front();
    CHILD_CHECK(client.Read(error, "errorMask") != "0", 9);
    CHILD_CHECK(client.Read(error, "subject").find("127.0.0.1") != std::string::npos, 10);
    CHILD_CHECK(OptionsThroughProxy(port, ++attempt) == 404, 11);

    CHILD_CHECK(AcceptedAndRegistered(client, error, account), 12);
    CHILD_CHECK(Reached(port, attempt), 38);

    // A second registrar with a certificate of its own is asked about too, although its
    // check fails the same way.
    peertest::Kamailio other({0, 0}, true);
    CHILD_CHECK(other.ok(), 30);
    const std::string bob = client.AddAccount("bob", "secret", other.tlsPort());
    CHILD_CHECK(!bob.empty() && client.Write(bob, "transportType", "2"), 31);
    CHILD_CHECK(client.Write(client.Read(bob, "optionsSTUN"), "STUNMode", "0"), 32);
    CHILD_CHECK(client.Execute(bob, "apply") == R"({"type":"empty"})", 33);
    CHILD_CHECK(client.PumpUntil([&] { return questions().size() == 2 && Ends(client.StatesOf(bob), {"1"}); }), 34);
    CHILD_CHECK(client.Read(questions()[1], "errorMask") == client.Read(error, "errorMask"), 35);
    CHILD_CHECK(client.Read(questions()[1], "certificate") != client.Read(error, "certificate"), 36);
    // bob is in the file before he goes: his removal must reach it by itself.
    CHILD_CHECK(client.Execute(client.root, "saveOptions") == "0", 39);
    CHILD_CHECK(client.Execute(client.accounts, "removeAccount", bob) == "0", 37);

    CHILD_CHECK(::kill(setUp.program.pid, SIGTERM) == 0, 15);
    CHILD_CHECK(WaitForExit(setUp.program.pid, std::chrono::seconds(60)) == 0, 16);
    setUp.program.reaper.Release();
    CHILD_CHECK(client.ws.WaitClosed(10000), 17);

    // The account and the exception were saved: the next run registers at start-up.
    const pid_t again = StartServer(setUp.program.sandbox, setUp.program.port);
    CHILD_CHECK(again > 0, 18);
    Reaper reaper(again);
    const int status = AwaitBinding(port, attempt);
    if (status == 404 || status == 0) std::fprintf(stderr, "second run: %d\n", status);
    CHILD_CHECK(status != 404 && status != 0, 19);
    APIClient second;
    CHILD_CHECK(second.OpenList(setUp.program.port), 20);
    CHILD_CHECK(second.Read(second.accounts, "count") == "1", 21);
    CHILD_CHECK(second.Read(second.Read(second.root, "tlsErrors"), "count") == "0", 22);  // nothing asked this time
    CHILD_CHECK(::kill(again, SIGTERM) == 0, 23);
    CHILD_CHECK(WaitForExit(again, std::chrono::seconds(60)) == 0, 24);
    reaper.Release();
    return 0;
  }));
}

// kamailio over TLS alone with a self-signed certificate naming name (run out expiredDaysAgo
// days ago when above 0), the program without accounts, which does not know it, and alice's
// account added over TLS and applied: its registration stops at the client's "certificate"
// question, not registered.
struct AskedAboutItsCertificate {
  explicit AskedAboutItsCertificate(const std::string& name, int expiredDaysAgo = 0)
      : kamailio({0, 0}, true, false, "", "", name, expiredDaysAgo) {}
  // 0, or the step that failed (1 to 7).
  int Up() {
    if (!kamailio.ok()) std::fprintf(stderr, "%s\n", kamailio.whyNotStarted().c_str());
    CHILD_CHECK(kamailio.ok(), 1);
    CHILD_CHECK(program.pid > 0, 2);
    CHILD_CHECK(client.OpenList(program.port), 3);
    CHILD_CHECK(
        client.Execute(client.root, "registerCallback", std::string(R"("certificate",)") + kCertificateCallback) == "0",
        4);
    account = client.AddAccount("alice", "secret", kamailio.tlsPort());
    CHILD_CHECK(!account.empty() && client.Write(account, "transportType", "2"), 5);
    CHILD_CHECK(client.Execute(account, "apply") == R"({"type":"empty"})", 6);
    CHILD_CHECK(client.PumpUntil([&] { return !Questions(client).empty() && Ends(client.StatesOf(account), {"1"}); }),
                7);
    question = Questions(client).front();
    return 0;
  }
  peertest::Kamailio kamailio;
  ServedProgram program;
  APIClient client;
  std::string account;   // alice's
  std::string question;  // the error object of the first question
};

// The mask of the saved exception files in folder that read from: rewritten to to; how many.
int RewriteSavedMasks(const std::string& folder, int from, int to) {
  int rewritten = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".bak") continue;  // a backup is read only for a file cut
    std::string text = ReadBytes(entry.path().string());
    const std::string mask = "<ErrorMask>" + std::to_string(from) + "</ErrorMask>";
    const size_t at = text.find(mask);
    if (at == std::string::npos) continue;
    text.replace(at, mask.size(), "<ErrorMask>" + std::to_string(to) + "</ErrorMask>");
    std::ofstream(entry.path()) << text;
    ++rewritten;
  }
  return rewritten;
}

// A run of the program on its saved data whose registration at start-up asks about kamailio's
// certificate again (perhaps before this client came), with mask alone and naming
// expectedName when given: nothing reaches kamailio on port before "addCertificate", and the
// registration the question stopped then goes again by itself. 0, or the step that failed
// (from step on).
int AskedAgainAtTheNextStart(const ServedProgram& program, int port, int& attempt, const std::string& mask,
                             const std::string& expectedName, int step) {
  const pid_t again = StartServer(program.sandbox, program.port);
  CHILD_CHECK(again > 0, step);
  Reaper reaper(again);
  APIClient client;
  CHILD_CHECK(client.OpenList(program.port), step + 1);
  const std::string errors = ObjectOf(client.Send("get", client.root + R"(,"tlsErrors")"));
  CHILD_CHECK(!errors.empty(), step + 2);
  CHILD_CHECK(client.PumpUntil([&] { return client.Read(errors, "count") == "1"; }), step + 3);
  const std::string asked = client.ItemAt(errors, 0);
  CHILD_CHECK(!asked.empty(), step + 4);
  CHILD_CHECK(client.Read(asked, "errorMask") == mask, step + 5);
  if (!expectedName.empty()) CHILD_CHECK(client.Read(asked, "expectedName") == expectedName, step + 6);
  CHILD_CHECK(OptionsThroughProxy(port, ++attempt) == 404, step + 7);
  CHILD_CHECK(client.Execute(asked, "addCertificate") == "1", step + 8);
  const int status = AwaitBinding(port, attempt);
  CHILD_CHECK(status != 404 && status != 0, step + 9);
  CHILD_CHECK(::kill(again, SIGTERM) == 0, step + 10);
  CHILD_CHECK(WaitForExit(again, std::chrono::seconds(60)) == 0, step + 11);
  reaper.Release();
  return 0;
}

// kamailio's certificate is self-signed and names only "other.example" (its CN, no
// subjectAltName), the account reaches it at 127.0.0.1. The one question says both what is
// wrong and which names the certificate holds, and nothing reaches kamailio before the
// person answers. "addCertificate" then covers that name at that host. An acceptance of the
// issuer alone (the saved exception turned into one, as an earlier run may have saved it)
// never lets the wrong name through: the next run asks about the name alone (32, the issuer
// being accepted), sends nothing, and registers once that is accepted.
TEST(HeadlessAccounts, ACertificateNamingAnotherHostIsAskedAboutForItsName) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    AskedAboutItsCertificate setUp("other.example");
    if (const int failed = setUp.Up()) return failed;
    ServedProgram& program = setUp.program;
    APIClient& client = setUp.client;
    const std::string &account = setUp.account, &error = setUp.question;
    const int port = setUp.kamailio.port();
    int attempt = 0;
    // Issuer (1) and name (32); the name reached and the one the certificate holds.
    const std::string mask = client.Read(error, "errorMask"), expected = client.Read(error, "expectedName"),
                      actual = client.Read(error, "actualNameList");
    std::fprintf(stderr, "asked: %s %s %s\n", mask.c_str(), expected.c_str(), actual.c_str());
    CHILD_CHECK(mask == "33" && expected == R"("127.0.0.1")" && actual == R"("other.example")", 8);
    CHILD_CHECK(OptionsThroughProxy(port, ++attempt) == 404, 9);

    CHILD_CHECK(AcceptedAndRegistered(client, error, account), 10);
    CHILD_CHECK(Reached(port, attempt), 13);
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 14);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 15);
    program.reaper.Release();
    CHILD_CHECK(client.ws.WaitClosed(10000), 16);
    CHILD_CHECK(OptionsThroughProxy(port, ++attempt) == 404, 17);  // unregistered at the end

    // The saved exception made an acceptance of the issuer alone.
    const std::string folder = program.sandbox.Root() + "/data/Vorlan5/CertificateExceptions";
    CHILD_CHECK(RewriteSavedMasks(folder, 33, 1) == 1, 18);
    return AskedAgainAtTheNextStart(program, port, attempt, "32", R"("127.0.0.1")", 19);
  }));
}

// kamailio's self-signed certificate names its address (its CN 127.0.0.1) but ran out a year
// ago. The question names both faults, the issuer and the date (1 + 4), and nothing reaches
// kamailio before the person answers; after "addCertificate" the account registers with no
// "register" from the client, and the saved exception holds in the next run. An acceptance of
// the issuer alone (the saved exception turned into one, as a run before this mend saved it)
// lets nothing through: the run after asks about the date alone, then registers by itself.
TEST(HeadlessAccounts, AnExpiredCertificateIsAskedAboutWithItsDate) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    AskedAboutItsCertificate setUp("127.0.0.1", 365);
    if (const int failed = setUp.Up()) return failed;
    ServedProgram& program = setUp.program;
    APIClient& client = setUp.client;
    const std::string& error = setUp.question;
    const int port = setUp.kamailio.port();
    int attempt = 0;
    const std::string mask = client.Read(error, "errorMask"), expected = client.Read(error, "expectedName");
    std::fprintf(stderr, "asked: %s %s %s\n", mask.c_str(), expected.c_str(), client.Read(error, "notAfter").c_str());
    CHILD_CHECK(mask == "5" && expected == R"("127.0.0.1")", 8);
    CHILD_CHECK(OptionsThroughProxy(port, ++attempt) == 404, 9);

    CHILD_CHECK(client.Execute(error, "addCertificate") == "1", 10);
    const int status = AwaitBinding(port, attempt);
    CHILD_CHECK(status != 404 && status != 0, 11);
    CHILD_CHECK(Questions(client).size() == 1, 12);
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 13);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 14);
    program.reaper.Release();
    CHILD_CHECK(client.ws.WaitClosed(10000), 15);

    // Saved as asked: the next run registers at start-up and asks nothing.
    const std::string folder = program.sandbox.Root() + "/data/Vorlan5/CertificateExceptions";
    {
      const pid_t again = StartServer(program.sandbox, program.port);
      CHILD_CHECK(again > 0, 20);
      Reaper reaper(again);
      const int registered = AwaitBinding(port, attempt);
      CHILD_CHECK(registered != 404 && registered != 0, 21);
      APIClient second;
      CHILD_CHECK(second.OpenList(program.port), 22);
      CHILD_CHECK(second.Read(second.Read(second.root, "tlsErrors"), "count") == "0", 23);
      CHILD_CHECK(::kill(again, SIGTERM) == 0, 24);
      CHILD_CHECK(WaitForExit(again, std::chrono::seconds(60)) == 0, 25);
      reaper.Release();
    }

    CHILD_CHECK(RewriteSavedMasks(folder, 5, 1) == 1, 30);
    return AskedAgainAtTheNextStart(program, port, attempt, "4", "", 31);
  }));
}

}  // namespace
