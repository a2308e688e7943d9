// The program against a server that challenges every answer for ever
// (kamailio/challenging_server.cfg.in): a stale nonce each time, two realms in turn, a new
// realm each time, over UDP, TCP and TLS. Each request answers a few challenges and fails with
// the server's code, told as the account's refusal; what is tried again goes on the back-off.
// So too a registrar raising its Min-Expires with each 423 (the same server). And a call whose
// path meets four challenges that each move it on (kamailio/path_proxy.cfg.in twice,
// kamailio/path_domain.cfg.in) goes through, and a publication that never succeeds is warned
// of in the debug log once.
// And a call's own requests challenged by the account's server and outbound proxy
// (kamailio/dialog_challenge.cfg.in): the hold's re-INVITE and the BYE answer as the INVITE
// did; a hold whose challenge cannot be answered fails, told as undone, and the call stays.
// Each row in a network namespace of its own, through the real headless program and a
// JSON-RPC client.
#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessRegistrarClient.h"
#include "HeadlessSip.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

// The requests of user the server logged: their methods, in order.
std::vector<std::string> Challenged(const std::string& log, const std::string& user) {
  static const std::regex line(R"(challenged: (\S+) (\S+) cseq)");
  std::vector<std::string> methods;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    if ((*it)[2].str() == user) methods.push_back((*it)[1].str());
  return methods;
}

// Nine accounts at once, one per challenge and transport, watched for 8 s after their refusal
// is told: each registration tries twice (its refusal once more after 2 s, as any refused
// password), each try answering what moved it on (a realm, that realm stale once: three
// REGISTERs; each of two realms new, then challenged anew once: five; new realms up to four:
// five), where the server took thousands a second; the account reads not registered with the
// server's 401 and one new row in its history, and its mailbox's SUBSCRIBE ends as a try does.
TEST(HeadlessChallenges, ARegistrationChallengedForEverEndsWithTheServersCode) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Kamailio server("tests/app/shell/kamailio/challenging_server.cfg.in", {}, {}, true);
    CHILD_CHECK(server.ok(), 1);
    ServedProgram program("<sip_options>\n  <tls_certificate_file>" + server.dir() +
                          "/ca.crt</tls_certificate_file>\n</sip_options>\n");
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    struct Row {
      std::string user;
      int transport;  // the account's transportType: 0 UDP, 1 TCP, 2 TLS
      int perTry;     // requests one try takes
      std::string account;
    } rows[] = {{"stale0", 0, 3, ""},       {"stale1", 1, 3, ""},       {"stale2", 2, 3, ""},
                {"alternating0", 0, 5, ""}, {"alternating1", 1, 5, ""}, {"alternating2", 2, 5, ""},
                {"newrealm0", 0, 5, ""},    {"newrealm1", 1, 5, ""},    {"newrealm2", 2, 5, ""}};
    for (Row& r : rows) {
      const int port = r.transport == 2 ? server.tlsPort() : server.port();
      r.account = client.Add(r.user, r.user + "@127.0.0.1:" + std::to_string(port), "secret", "", r.transport);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 4);
    }
    const auto refused = [&](const Row& r) {
      const std::vector<std::string> errors = client.ErrorsOf(r.account);
      return !errors.empty() && client.Get(errors.back(), "layerCode") == "401";
    };
    CHILD_CHECK(client.AnswerUntil([&] {
      for (const Row& r : rows)
        if (!refused(r)) return false;
      return true;
    }),
                5);
    client.Watch(std::chrono::seconds(8));
    const std::string log = server.log();
    int step = 10;
    for (const Row& r : rows) {
      const std::vector<std::string> sent = Challenged(log, r.user);
      std::map<std::string, int> byMethod;
      for (const std::string& method : sent) ++byMethod[method];
      std::fprintf(stderr, "%s: %zu requests, %d REGISTERs\n", r.user.c_str(), sent.size(), byMethod["REGISTER"]);
      CHILD_CHECK(byMethod["REGISTER"] == 2 * r.perTry, step);
      // The account's other requests (its mailbox's SUBSCRIBE) end as theirs does.
      for (const auto& [method, count] : byMethod) CHILD_CHECK(method == "REGISTER" || count <= r.perTry, step + 1);
      CHILD_CHECK(client.Get(r.account, "state") == "1", step + 2);
      // Told once: one new row in the account's history.
      CHILD_CHECK(client.Get(r.account, "historyNewCount") == "1", step + 3);
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// The REGISTERs of user the server logged (a retransmission once): the Expires each asked for
// and when it came.
struct Sent {
  std::string cseq;
  long expires;
  double at;  // seconds
};
std::vector<Sent> Registers(const std::string& log, const std::string& user) {
  static const std::regex line(R"(challenged: REGISTER (\S+) cseq (\S+) proto \S+ \S+ expires (\d+) time ([0-9.]+))");
  std::vector<Sent> found;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    if ((*it)[1].str() != user || (!found.empty() && found.back().cseq == (*it)[2].str())) continue;
    found.push_back({(*it)[2].str(), std::atol((*it)[3].str().c_str()), std::atof((*it)[4].str().c_str())});
  }
  return found;
}

// A registrar that answers every REGISTER 423 Interval Too Brief, its Min-Expires twice what
// was asked, over UDP, TCP and TLS: each try follows three of them (four REGISTERs, none
// asking past a day) and ends told, the account's error record naming the 423; the next try
// comes on the back-off (2 s, then 2 to 4 s, 4 to 8 s), where the server took thousands of
// REGISTERs a second asking for ever longer bindings and the account read "registering" with
// nothing told.
TEST(HeadlessChallenges, ARegistrarRaisingItsMinimumForEverIsToldAndBackedOffFrom) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Kamailio server("tests/app/shell/kamailio/challenging_server.cfg.in", {}, {}, true);
    CHILD_CHECK(server.ok(), 1);
    ServedProgram program("<sip_options>\n  <tls_certificate_file>" + server.dir() +
                          "/ca.crt</tls_certificate_file>\n</sip_options>\n");
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    std::vector<std::string> accounts;
    for (int transport : {0, 1, 2}) {
      const int port = transport == 2 ? server.tlsPort() : server.port();
      const std::string user = "brief" + std::to_string(transport);
      accounts.push_back(client.Add(user, user + "@127.0.0.1:" + std::to_string(port), "secret", "", transport));
      CHILD_CHECK(!accounts.back().empty() && client.Apply(accounts.back()), 4);
    }
    const auto told = [&](const std::string& account) {
      for (const std::string& error : client.ErrorsOf(account))
        if (client.Get(error, "layerCode") == "423") return true;
      return false;
    };
    CHILD_CHECK(client.AnswerUntil([&] { return told(accounts[0]) && told(accounts[1]) && told(accounts[2]); }), 5);
    client.Watch(std::chrono::seconds(10));
    const std::string log = server.log();
    for (int transport : {0, 1, 2}) {
      const int step = 10 * (transport + 1);
      const std::vector<Sent> sent = Registers(log, "brief" + std::to_string(transport));
      CHILD_CHECK(!sent.empty(), step);
      // A try starts with the account's own expiry and doubles it with each 423 it follows.
      std::vector<std::vector<Sent>> tries;
      for (const Sent& s : sent) {
        if (tries.empty() || s.expires <= tries.back().back().expires) tries.emplace_back();
        tries.back().push_back(s);
      }
      std::fprintf(stderr, "brief%d: %zu REGISTERs in %zu tries\n", transport, sent.size(), tries.size());
      for (const Sent& s : sent) CHILD_CHECK(s.expires <= 86400, step + 1);
      for (const auto& t : tries) CHILD_CHECK(t.size() <= 4, step + 2);
      // Tried again on the back-off: at least 2 s apart, neither given up nor at once. In the
      // 10 s after the first is told, two or three more.
      CHILD_CHECK(tries.size() >= 2 && tries.size() <= 5, step + 3);
      for (size_t i = 1; i < tries.size(); ++i)
        CHILD_CHECK(tries[i].front().at - tries[i - 1].back().at >= 1.9, step + 4);
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// alice's requests in her calls as the server logged them ("METHOD asked" or "METHOD answered");
// with callee, only the first INVITEs of calls to that user.
std::vector<std::string> DialogRequests(const std::string& log, const std::string& callee = "") {
  static const std::regex line(R"(dialog: (\S+) (?:to (\S+) )?cseq [0-9]+ (\S+))");
  std::vector<std::string> found;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    if (callee.empty() || (*it)[2].str() == callee) found.push_back((*it)[1].str() + " " + (*it)[3].str());
  return found;
}

int Count(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<int>(std::count(list.begin(), list.end(), item));
}

// The client's handle for its "history-filter" callback.
const char kFilterEvents[] = R"({"type":"scriptObject","scriptObject":44})";

// The end the history's call row of the call to callee reads ("terminationError"), as the
// text and layer code of a fresh filter run; empty when no such row was listed.
struct RowEnd {
  std::string text, layerCode;
};
RowEnd EndInHistory(AccountClient& client, const std::string& callee) {
  const std::string service = ObjectOf(client.Get(client.root, "historyService"));
  const std::string filter = service.empty() ? "" : PinnedItem(client, service, "addFilter", kItem);
  if (filter.empty() || client.Execute(filter, "addType", "16").find(R"("result":0)") == std::string::npos) return {};
  const int searched = headless::Count(client, kFilterEvents, "search_completed");
  if (client.Execute(filter, "apply", "1,100").find(R"("result":0)") == std::string::npos ||
      !client.AnswerUntil([&] { return headless::Count(client, kFilterEvents, "search_completed") > searched; }))
    return {};
  const std::string rows = ObjectOf(client.Get(filter, "histories"));
  const int count = rows.empty() ? 0 : std::atoi(client.Get(rows, "count").c_str());
  for (int i = 0; i < count; ++i) {
    const std::string row = ItemAt(client, rows, i);
    const std::string summary = row.empty() ? "" : ObjectOf(client.Get(row, "callSummary"));
    if (summary.empty() || client.Get(summary, "peerNumber") != "\"" + callee + "\"") continue;
    const std::string error = ObjectOf(client.Get(summary, "terminationError"));
    return {client.Get(error, "text"), client.Get(error, "layerCode")};
  }
  return {};
}

// The same once it reads the layer code wanted: the end is rewritten when the BYE's refusal
// reaches the program, which a loaded machine may take a while to do; read again for 10 s at
// most.
RowEnd AwaitEndInHistory(AccountClient& client, const std::string& callee, const std::string& layerCode) {
  RowEnd end = EndInHistory(client, callee);
  for (int tries = 0; end.layerCode != layerCode && tries < 40; ++tries) {
    Settle(client, std::chrono::milliseconds(250));
    end = EndInHistory(client, callee);
  }
  return end;
}

// Over UDP and TCP: a call to bob, its INVITE challenged and answered, held and hung up; the
// re-INVITE's and the BYE's 407 are answered with alice's password, so bob is held and his
// call ends. A call whose INVITE is challenged stale=true for ever ends with the 407 after
// two answers (the realm, then its stale nonce once). A call to "refuse", whose re-INVITEs and
// BYEs are challenged stale=true for ever: the hold answers two challenges and fails, told as
// "unhold" with why, the call not held and still up; its BYE answers two and stops, the call
// ended here at once, and the call's history row reads that the server refused the hang-up
// with its 407. So too a call to "foreign", whose BYEs are challenged for ever in a realm that
// is not alice's. The account's presence PUBLISH, challenged stale=true for ever, answers two
// challenges and stops.
TEST(HeadlessChallenges, ACallsOwnRequestsAnswerTheirChallenges) {
  for (int transport : {0, 1}) {
    ExpectPassed(peertest::InLoopbackNamespace([transport] {
      CallSetUp setUp("", "", false, transport, "tests/app/shell/kamailio/dialog_challenge.cfg.in");
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      AccountClient& client = setUp.client;
      // The presence publication, challenged stale=true for ever since the registration: two
      // answers, then it fails.
      const auto publishes = [&] {
        const std::vector<std::string> sent = DialogRequests(setUp.kamailio.log());
        return Count(sent, "PUBLISH asked") + Count(sent, "PUBLISH answered");
      };
      CHILD_CHECK(client.AnswerUntil([&] { return publishes() >= 3; }), 18);
      Settle(client, std::chrono::seconds(2));
      CHILD_CHECK(publishes() == 3, 19);
      const std::string call = AcceptedCallTo(client, "bob");
      CHILD_CHECK(!call.empty(), 20);
      CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 21);
      CHILD_CHECK(client.AnswerUntil([&] { return Count(DialogRequests(setUp.kamailio.log()), "INVITE answered") >= 2; }),
                  22);
      // Its answer reaches bob and comes back: the hold stands.
      Settle(client, std::chrono::seconds(2));
      CHILD_CHECK(!Has(CallEvents(client.callbacks, call), "unhold"), 23);
      CHILD_CHECK(client.Get(call, "isHold") == "true", 24);
      CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 25);
      CHILD_CHECK(client.AnswerUntil([&] { return setUp.bob.CallsClosed() == 1; }), 26);
      const std::vector<std::string> answered = DialogRequests(setUp.kamailio.log());
      CHILD_CHECK(Count(answered, "BYE asked") == 1 && Count(answered, "BYE answered") == 1, 27);

      // An INVITE the server answers 407 stale=true in alice's realm every time answers two
      // challenges, and the call ends with the server's code.
      const size_t dialled = client.callbacks.size();
      const std::string stale = CreateCallTo(client, "stale", dialled);
      CHILD_CHECK(!stale.empty(), 28);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, dialled), stale), "removed"); }),
                  29);
      const std::string ended = ErrorOfEvent(CallbacksSince(client, dialled), stale, "hangup");
      CHILD_CHECK(!ended.empty() && client.Get(ended, "layerCode") == "407", 40);
      CHILD_CHECK(Count(DialogRequests(setUp.kamailio.log(), "stale"), "INVITE asked") == 1 &&
                      Count(DialogRequests(setUp.kamailio.log(), "stale"), "INVITE answered") == 2,
                  41);

      const size_t before = client.callbacks.size();
      const std::string refused = AcceptedCallTo(client, "refuse");
      CHILD_CHECK(!refused.empty(), 30);
      const size_t held = client.callbacks.size();
      CHILD_CHECK(setUp.Execute(refused, "hold").find(R"("result":0)") != std::string::npos, 31);
      CHILD_CHECK(client.AnswerUntil([&] {
        return Has(CallEvents(CallbacksSince(client, held), refused), "unhold");
      }),
                  32);
      CHILD_CHECK(client.Get(refused, "isHold") == "false" && client.Get(refused, "state") == "4", 33);
      const std::string why = ErrorOfEvent(CallbacksSince(client, held), refused, "unhold");
      CHILD_CHECK(!why.empty() && client.Get(why, "text") == R"("The other party refused the hold")", 34);
      // The INVITE of the call, then the re-INVITE and its two answers.
      std::vector<std::string> sent = DialogRequests(setUp.kamailio.log());
      CHILD_CHECK(Count(sent, "INVITE answered") == 2 + 2 + 1 + 2, 35);
      CHILD_CHECK(setUp.Execute(refused, "hangup").find(R"("result":0)") != std::string::npos, 36);
      CHILD_CHECK(client.AnswerUntil([&] {
        return Has(CallEvents(CallbacksSince(client, before), refused), "removed") &&
               Count(DialogRequests(setUp.kamailio.log()), "BYE answered") == 1 + 2;
      }),
                  37);
      Settle(client, std::chrono::seconds(2));
      sent = DialogRequests(setUp.kamailio.log());
      CHILD_CHECK(Count(sent, "BYE asked") == 2 && Count(sent, "BYE answered") == 1 + 2, 38);
      // The call ended as a hang-up here, at once; its row says the server refused it.
      CHILD_CHECK(Has(CallEvents(CallbacksSince(client, before), refused), "hangup"), 44);
      CHILD_CHECK(setUp.Execute(client.root, "registerCallback", std::string(R"("history-filter",)") + kFilterEvents)
                          .find(R"("result":0)") != std::string::npos,
                  45);
      const RowEnd end = AwaitEndInHistory(client, "refuse", "407");
      std::fprintf(stderr, "the refused call's row ends: %s (%s)\n", end.text.c_str(), end.layerCode.c_str());
      CHILD_CHECK(end.text == R"("The server refused the hang-up: 407 Proxy Authentication Required")" &&
                      end.layerCode == "407",
                  46);
      // A hang-up the server took keeps its own end.
      CHILD_CHECK(EndInHistory(client, "bob").text == R"("Normal local hang up")", 47);

      // The BYE challenged for ever in a realm that is not alice's: at most its bound of answers.
      const size_t foreignStart = client.callbacks.size();
      const std::string foreign = AcceptedCallTo(client, "foreign");
      CHILD_CHECK(!foreign.empty(), 48);
      const int byesBefore = Count(DialogRequests(setUp.kamailio.log()), "BYE asked") +
                             Count(DialogRequests(setUp.kamailio.log()), "BYE answered");
      CHILD_CHECK(setUp.Execute(foreign, "hangup").find(R"("result":0)") != std::string::npos, 49);
      CHILD_CHECK(
          client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, foreignStart), foreign), "removed"); }),
          50);
      const RowEnd foreignEnd = AwaitEndInHistory(client, "foreign", "407");
      // Nothing more after its refusal.
      Settle(client, std::chrono::seconds(2));
      sent = DialogRequests(setUp.kamailio.log());
      const int byes = Count(sent, "BYE asked") + Count(sent, "BYE answered") - byesBefore;
      std::fprintf(stderr, "BYEs of the call challenged in a foreign realm: %d\n", byes);
      CHILD_CHECK(byes >= 1 && byes <= 1 + 2, 51);
      CHILD_CHECK(foreignEnd.text == R"("The server refused the hang-up: 407 Proxy Authentication Required")" &&
                      foreignEnd.layerCode == "407",
                  52);
      // No PUBLISH after its failure.
      CHILD_CHECK(Count(sent, "PUBLISH asked") == 1 && Count(sent, "PUBLISH answered") == 2, 43);
      CHILD_CHECK(setUp.Stop(), 39);
      return 0;
    }));
  }
}

// The account's presence publication, challenged stale=true for ever (dialog_challenge.cfg.in):
// no client is told of it, so the debug log warns of it once, with the server's code, however
// long the account stays up, where nothing but a line at each failure told of it.
TEST(HeadlessChallenges, APublicationThatNeverSucceedsIsWarnedOfOnce) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    CallSetUp setUp(kDiagnosticsOn, "", false, 0, "tests/app/shell/kamailio/dialog_challenge.cfg.in");
    int step = 0;
    CHILD_CHECK(setUp.Up("auto", step), step);
    const char warning[] = "failed: 401 Unauthorized; not published again until the account registers again";
    CHILD_CHECK(!AwaitLogLine(setUp.program.sandbox, warning).empty(), 20);
    Settle(setUp.client, std::chrono::seconds(4));
    const std::string log = AwaitLogLine(setUp.program.sandbox, warning);
    size_t told = 0;
    for (size_t at = log.find("presence publication of user"); at != std::string::npos;
         at = log.find("presence publication of user", at + 1))
      ++told;
    std::fprintf(stderr, "the publication's failure told %zu times\n", told);
    CHILD_CHECK(told == 1, 21);
    CHILD_CHECK(setUp.Stop(), 22);
    return 0;
  }));
}

// The INVITEs each kamailio on the path logged ("<realm> <answer>"), for calls over proto.
std::vector<std::string> PathSteps(const std::string& log, const std::string& proto) {
  static const std::regex line(R"(path: (\S+) INVITE cseq \S+ proto (\S+) answered (.*)|path: (\S+) INVITE cseq \S+ proto (\S+) relayed)");
  std::vector<std::string> steps;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
    if ((*it)[1].matched && (*it)[2].str() == proto) steps.push_back((*it)[1].str() + " " + (*it)[3].str());
    if ((*it)[4].matched && (*it)[5].str() == proto) steps.push_back((*it)[4].str() + " relayed");
  }
  return steps;
}

// A call whose path meets four challenges it can answer in a row, through three kamailio
// instances as a provider runs them, over UDP, TCP and TLS from the program to the first: the
// account's outbound proxy challenges in its realm (407), then takes the answer for an aged
// nonce (407 stale=true), a second proxy challenges in its own (407), and the domain in its
// (401); each moves the INVITE on, and bob answers, where the fourth challenge ended the call
// with "401 Unauthorized".
TEST(HeadlessChallenges, ACallWhosePathMeetsFourChallengesIsAnswered) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Kamailio domain("tests/app/shell/kamailio/path_domain.cfg.in", {{"REALM", "domain.test"}});
    CHILD_CHECK(domain.ok(), 1);
    peertest::Kamailio edge("tests/app/shell/kamailio/path_proxy.cfg.in",
                            {{"REALM", "edge.test"}, {"NEXT", std::to_string(domain.port())}, {"STALE", "0"}});
    CHILD_CHECK(edge.ok(), 2);
    peertest::Kamailio proxy("tests/app/shell/kamailio/path_proxy.cfg.in",
                             {{"REALM", "proxy.test"}, {"NEXT", std::to_string(edge.port())}, {"STALE", "1"}}, {}, true);
    CHILD_CHECK(proxy.ok(), 3);
    baresiptest::Process bob;
    CHILD_CHECK(StartBaresip(bob, "bob", domain.port(), "auto"), 4);
    ServedProgram program("<sip_options>\n  <tls_certificate_file>" + proxy.dir() +
                          "/ca.crt</tls_certificate_file>\n</sip_options>\n");
    CHILD_CHECK(program.pid > 0, 5);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 6);
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                        .find(R"("result":0)") != std::string::npos,
                7);
    const char* protos[] = {"udp", "tcp", "tls"};
    for (int transport : {0, 1, 2}) {
      const int step = 10 * (transport + 1);
      const int first = transport == 2 ? proxy.tlsPort() : proxy.port();
      const std::string user = "alice" + std::to_string(transport);
      const std::string account = client.Add(user, user + "@127.0.0.1:" + std::to_string(domain.port()), "secret",
                                             "127.0.0.1:" + std::to_string(first), transport);
      CHILD_CHECK(!account.empty() && client.Apply(account), step);
      // Over a connection the first registration is made again with the address the proxy saw
      // (rport): registered once the state has stayed so for a second.
      const auto steady = [&] {
        for (int tries = 0; tries < 5; ++tries) {
          bool seen = false;
          client.AnswerUntil([&] { return seen = seen || client.Get(account, "state") == "3"; });
          Settle(client, std::chrono::seconds(1));
          if (seen && client.Get(account, "state") == "3") return true;
        }
        return false;
      };
      CHILD_CHECK(steady(), step + 1);
      CHILD_CHECK(client.Set(client.accounts, "defaultAccount", account), step + 2);
      const std::string call = AcceptedCallTo(client, "bob");
      const std::vector<std::string> atProxy = PathSteps(proxy.log(), protos[transport]);
      const std::vector<std::string> atEdge = PathSteps(edge.log(), "udp");
      const std::vector<std::string> atDomain = PathSteps(domain.log(), "udp");
      std::fprintf(stderr, "over %s the proxy logged %zu INVITEs, the edge %zu, the domain %zu\n", protos[transport],
                   atProxy.size(), atEdge.size(), atDomain.size());
      CHILD_CHECK(!call.empty(), step + 3);
      // Each hop challenged as it does and let the INVITE on once answered: the proxy three
      // times (after its stale nonce, after the edge's challenge, after the domain's).
      CHILD_CHECK(Count(atProxy, "proxy.test 407") == 1 && Count(atProxy, "proxy.test 407 stale") == 1 &&
                      Count(atProxy, "proxy.test relayed") == 3,
                  step + 4);
      CHILD_CHECK(Count(atEdge, "edge.test relayed") == 2 * (transport + 1), step + 5);
      CHILD_CHECK(Count(atDomain, "domain.test 401") == transport + 1 &&
                      Count(atDomain, "domain.test relayed") == transport + 1,
                  step + 6);
      CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, step + 7);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), step + 8);
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// A call through a server far away (its BYEs answered 300 ms late) up when the program stops
// (SIGTERM), over UDP and TCP: the stop hangs it up and its BYE, challenged by the account's
// server, is answered with alice's password within the stop's time, so the server lets bob's
// side go. Before, the engine's shutdown dropped the BYE waiting for its answer, its challenge
// came after that and was never answered, and the server kept the call up.
TEST(HeadlessChallenges, ACallTheStopHangsUpAnswersItsByesChallenge) {
  for (int transport : {0, 1}) {
    SCOPED_TRACE(transport);
    ExpectPassed(peertest::InLoopbackNamespace([transport] {
      CallSetUp setUp("", "", false, transport, "tests/app/shell/kamailio/dialog_challenge.cfg.in");
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      CHILD_CHECK(!AcceptedCallTo(setUp.client, "far").empty(), 20);
      Settle(setUp.client, std::chrono::seconds(1));
      CHILD_CHECK(setUp.Stop(), 21);
      const std::vector<std::string> sent = DialogRequests(setUp.kamailio.log());
      std::fprintf(stderr, "BYEs at the stop: %d asked, %d answered\n", Count(sent, "BYE asked"),
                   Count(sent, "BYE answered"));
      CHILD_CHECK(Count(sent, "BYE asked") == 1 && Count(sent, "BYE answered") == 1, 22);
      const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (setUp.bob.CallsClosed() == 0 && std::chrono::steady_clock::now() < ended) ::poll(nullptr, 0, 50);
      CHILD_CHECK(setUp.bob.CallsClosed() == 1, 23);
      return 0;
    }));
  }
}

}  // namespace
