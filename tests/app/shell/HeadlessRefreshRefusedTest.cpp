// The program against a registrar that grants an account's first REGISTER and refuses its
// refresh for good, as a server does whose account was closed, locked or moved while the phone
// was registered (kamailio/refresh_refusing.cfg.in, also the presence server of the accounts'
// mailboxes): the account leaves "registered" told as a first registration's refusal is, its
// subscriptions end, and "register" tries again at once. Through the real headless program
// and a JSON-RPC client, in a network namespace of its own.
#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessRegistrarClient.h"
#include "HeadlessSip.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

// One REGISTER, SUBSCRIBE or PUBLISH as the registrar logged it.
struct Request {
  std::string method;
  double time = 0;  // seconds since the epoch
  std::string event, expires;
  int answer = 0;  // REGISTER only
};
std::vector<Request> Logged(const std::string& log, const std::string& user) {
  static const std::regex line(
      R"re(refusing: (REGISTER|SUBSCRIBE|PUBLISH) (\S+) time ([0-9.]+)(?: event \[([^\]]*)\])? expires \[([^\]]*)\](?: answered ([0-9]+))?)re");
  std::vector<Request> found;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    if (m[2].str() != user) continue;
    found.push_back(
        {m[1].str(), std::stod(m[3].str()), m[4].str(), m[5].str(), m[6].matched ? std::stoi(m[6].str()) : 0});
  }
  return found;
}

// When the first refusal after the first grant came, 0 when none did.
double RefusedAt(const std::vector<Request>& requests) {
  bool granted = false;
  for (const Request& r : requests) {
    if (r.method != "REGISTER") continue;
    if (r.answer == 200)
      granted = true;
    else if (granted)
      return r.time;
  }
  return 0;
}

// The db_text tables of the presence server.
const std::vector<std::string> kPresenceTables = {"version", "presentity", "active_watchers", "watchers", "xcap"};

// The server with TLS, the program trusting its certificate authority, and a client of the
// program's account list.
struct RefusingServer {
  RefusingServer()
      : server("tests/app/shell/kamailio/refresh_refusing.cfg.in", {}, kPresenceTables, true),
        program("<sip_options>\n  <tls_certificate_file>" + server.dir() +
                "/ca.crt</tls_certificate_file>\n</sip_options>\n") {}
  // 0 once all three are up, else the step that failed.
  int Up() {
    if (!server.ok()) return 1;
    if (program.pid <= 0) return 2;
    return client.OpenList(program.port) ? 0 : 3;
  }
  peertest::Kamailio server;
  ServedProgram program;
  RegistrarClient client;
};

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Nine accounts at once, each refused as its name says (403, a password no longer taken, 404)
// over UDP, TCP and TLS, their mailboxes subscribed (the default): each registers, its refresh
// is refused, and it leaves "registered" with the server's code and reason in the record a
// "reg_state" brought, one new row in its history; its mailbox subscription is ended (Expires
// 0) and not made again. "register" then sends a REGISTER at once.
TEST(HeadlessRefreshRefused, ARefusedRefreshIsToldAndRegisterTriesAgain) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    RefusingServer up;
    const int failed = up.Up();
    CHILD_CHECK(failed == 0, failed);
    auto& [server, program, client] = up;
    struct Row {
      std::string user;
      int transport;
      const char* code;
      const char* reason;
      std::string account;
    };
    std::vector<Row> rows;
    const struct {
      const char* kind;
      const char* code;
      const char* reason;
    } refusals[] = {{"forbidden", "403", R"("Forbidden")"},
                    {"password", "401", R"("Unauthorized")"},
                    {"notfound", "404", R"("Not Found")"}};
    const char* transports[] = {"udp", "tcp", "tls"};
    for (const auto& refusal : refusals)
      for (int t = 0; t < 3; ++t)
        rows.push_back({std::string(refusal.kind) + "-" + transports[t], t, refusal.code, refusal.reason, ""});
    for (Row& r : rows) {
      const int port = r.transport == 2 ? server.tlsPort() : server.port();
      r.account = client.Add(r.user, r.user + "@127.0.0.1:" + std::to_string(port), "secret", "", r.transport);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 4);
    }
    const auto told = [&](const Row& r) {
      const std::vector<std::string> errors = client.ErrorsOf(r.account);
      return !errors.empty() && client.Get(errors.back(), "layerCode") == r.code;
    };
    const bool allTold = client.AnswerUntil([&] { return std::all_of(rows.begin(), rows.end(), told); });
    if (!allTold) std::fprintf(stderr, "kamailio:\n%s\n", server.log().c_str());
    CHILD_CHECK(allTold, 5);
    // What should not come (a new SUBSCRIBE) has its time to.
    client.Watch(std::chrono::seconds(3));
    const std::string log = server.log();
    int step = 10;
    for (const Row& r : rows) {
      const std::vector<Request> sent = Logged(log, r.user);
      for (const Request& l : sent)
        std::fprintf(stderr, "  %s %.3f %s %s %s %d\n", r.user.c_str(), l.time - sent.front().time, l.method.c_str(),
                     l.event.c_str(), l.expires.c_str(), l.answer);
      const double refused = RefusedAt(sent);
      CHILD_CHECK(refused > 0, step);
      CHILD_CHECK(client.Get(r.account, "state") != "3", step + 1);
      CHILD_CHECK(client.Get(client.ErrorsOf(r.account).back(), "text") == r.reason, step + 2);
      CHILD_CHECK(client.Get(r.account, "historyNewCount") != "0", step + 3);
      // The mailbox subscription running at the refusal ends, and none is made after it.
      double ended = 0;
      for (const Request& l : sent)
        if (l.method == "SUBSCRIBE" && l.event == "message-summary" && l.time >= refused && l.expires == "0")
          ended = l.time;
      CHILD_CHECK(ended > 0, step + 4);
      for (const Request& l : sent)
        if (l.method == "SUBSCRIBE" && l.time > ended) CHILD_CHECK(l.expires == "0", step + 5);
      step += 10;
    }
    for (const Row& r : rows) {
      double asked = Now();
      // A 404's own timed retry may be in flight ("registering"): asked again once it ended.
      bool taken = false;
      for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
        asked = Now();
        taken = client.Execute(r.account, "register").find(R"("result":0)") != std::string::npos;
        if (!taken) client.AnswerUntil([&] { return client.Get(r.account, "state") != "2"; });
      }
      CHILD_CHECK(taken, step);
      CHILD_CHECK(client.AnswerUntil([&] {
        for (const Request& l : Logged(server.log(), r.user))
          if (l.method == "REGISTER" && l.time >= asked) return true;
        return false;
      }),
                  step + 1);
      double first = 0;
      for (const Request& l : Logged(server.log(), r.user))
        if (l.method == "REGISTER" && l.time >= asked && first == 0) first = l.time;
      std::fprintf(stderr, "%s: the REGISTER %.3f s after \"register\"\n", r.user.c_str(), first - asked);
      CHILD_CHECK(first - asked < 1.5, step + 2);
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 200);
    return 0;
  }));
}

// A local contact watched through the default account, which the registrar then refuses (a
// 403 told at once; a password refused, tried once more 2 s later and then told): the
// contact's presence subscription, made once the account registered, ends with the
// registration (Expires 0) and is not made again.
TEST(HeadlessRefreshRefused, TheContactsOfARefusedAccountAreNoLongerWatched) {
  const struct {
    const char* user;
    const char* code;
  } rows[] = {{"forbidden-watcher", "403"}, {"password-watcher", "401"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user);
    const char* user = row.user;
    const std::string code = row.code;
    ExpectPassed(peertest::InLoopbackNamespace([user, code] {
      peertest::Kamailio server("tests/app/shell/kamailio/refresh_refusing.cfg.in", {}, kPresenceTables);
      CHILD_CHECK(server.ok(), 1);
      ServedProgram program;
      CHILD_CHECK(program.pid > 0, 2);
      RegistrarClient client;
      CHILD_CHECK(client.OpenList(program.port), 3);
      const std::string account =
          client.Add(user, std::string(user) + "@127.0.0.1:" + std::to_string(server.port()), "secret", "", 0);
      CHILD_CHECK(!account.empty() && client.Set(client.accounts, "defaultAccount", account), 4);
      const std::string local = ReadyLocalService(client);
      std::string bob;
      CHILD_CHECK(!local.empty() && !WatchedPhone(client, local, "Bob", "Builder", "bob", bob).empty(), 5);
      CHILD_CHECK(client.Apply(account), 6);
      const auto presence = [&] {
        std::vector<Request> found;
        for (const Request& l : Logged(server.log(), user))
          if (l.method == "SUBSCRIBE" && l.event == "presence") found.push_back(l);
        return found;
      };
      CHILD_CHECK(client.AnswerUntil([&] { return !presence().empty(); }), 7);
      CHILD_CHECK(client.AnswerUntil([&] {
        const std::vector<std::string> errors = client.ErrorsOf(account);
        return !errors.empty() && client.Get(errors.back(), "layerCode") == code;
      }),
                  8);
      client.Watch(std::chrono::seconds(3));
      const double refused = RefusedAt(Logged(server.log(), user));
      CHILD_CHECK(refused > 0, 9);
      double ended = 0;
      for (const Request& l : presence()) {
        std::fprintf(stderr, "  %s %.3f presence %s\n", user, l.time - refused, l.expires.c_str());
        if (l.time >= refused && l.expires == "0") ended = l.time;
      }
      CHILD_CHECK(ended > 0, 10);
      for (const Request& l : presence())
        if (l.time > ended) CHILD_CHECK(l.expires == "0", 11);
      CHILD_CHECK(StopProgram(program), 20);
      return 0;
    }));
  }
}

// A server that grants every REGISTER, SUBSCRIBE and PUBLISH a second ("brief-..."), over
// UDP, TCP and TLS: watched for 45 s, none of them goes again sooner than 20 s after the last
// (the mailbox's and the own presence's SUBSCRIBEs and the PUBLISH each apart), where each went
// every second. A REGISTER answered 200 naming our binding with expires 0 ("dropped-...") or
// only another's ("others-...") is no registration: the account does not read registered, its
// error says why, and it tries again on its back-off, a few times in the window.
TEST(HeadlessRefreshRefused, GrantedTimesHaveAFloorAndADroppedBindingIsNoRegistration) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    RefusingServer up;
    const int failed = up.Up();
    CHILD_CHECK(failed == 0, failed);
    auto& [server, program, client] = up;
    struct Row {
      std::string user;
      int transport;
      std::string account;
    };
    std::vector<Row> rows = {{"brief-udp", 0, ""},   {"brief-tcp", 1, ""},   {"brief-tls", 2, ""},
                             {"dropped-udp", 0, ""}, {"dropped-tcp", 1, ""}, {"others-udp", 0, ""}};
    for (Row& r : rows) {
      const int port = r.transport == 2 ? server.tlsPort() : server.port();
      r.account = client.Add(r.user, r.user + "@127.0.0.1:" + std::to_string(port), "secret", "", r.transport);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 4);
    }
    const double start = Now();
    client.Watch(std::chrono::seconds(45));
    const std::string log = server.log();
    int step = 10;
    for (const Row& r : rows) {
      const std::vector<Request> sent = Logged(log, r.user);
      std::vector<double> registered;
      std::map<std::string, std::vector<double>> by;  // SUBSCRIBE and PUBLISH by event
      for (const Request& l : sent) {
        std::fprintf(stderr, "  %s %.3f %s %s %s %d\n", r.user.c_str(), l.time - start, l.method.c_str(),
                     l.event.c_str(), l.expires.c_str(), l.answer);
        if (l.method == "REGISTER" && l.answer == 200) registered.push_back(l.time);
        if (l.method != "REGISTER" && l.expires != "0") by[l.method + " " + l.event].push_back(l.time);
      }
      const std::string state = client.Get(r.account, "state");
      if (r.user.rfind("brief-", 0) == 0) {
        CHILD_CHECK(state == "3", step);
        by["REGISTER"] = registered;
        CHILD_CHECK(by.count("SUBSCRIBE message-summary") == 1 && by.count("PUBLISH presence") == 1, step + 1);
        // What an account's start sends together (within a second) aside, each goes again no
        // sooner than the floor after the last.
        for (const auto& [kind, times] : by) {
          size_t i = 1;
          while (i < times.size() && times[i] - times[0] < 1.0) ++i;
          for (; i < times.size(); ++i) {
            if (times[i] - times[i - 1] < 19.5)
              std::fprintf(stderr, "%s: %s again after %.3f s\n", r.user.c_str(), kind.c_str(), times[i] - times[i - 1]);
            CHILD_CHECK(times[i] - times[i - 1] >= 19.5, step + 3);
          }
          CHILD_CHECK(times.size() >= 2, step + 4);  // refreshed within the window all the same
        }
      } else {
        CHILD_CHECK(state != "3", step);
        const std::vector<std::string> errors = client.ErrorsOf(r.account);
        CHILD_CHECK(!errors.empty(), step + 1);
        const std::string text = client.Get(errors.back(), "text");
        std::fprintf(stderr, "%s: state %s, %s\n", r.user.c_str(), state.c_str(), text.c_str());
        CHILD_CHECK(text == (r.user.rfind("dropped-", 0) == 0 ? R"x("OK (the registrar dropped our binding: expires 0)")x"
                                                               : R"x("OK (the registrar lists no binding of ours)")x"),
                    step + 2);
        // The back-off: 2 to 4, 4 to 8, 8 to 16, 16 to 32 s.
        CHILD_CHECK(registered.size() >= 2 && registered.size() <= 6, step + 3);
      }
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 200);
    return 0;
  }));
}

}  // namespace
