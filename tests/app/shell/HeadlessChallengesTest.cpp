// The program against a server that challenges every answer for ever
// (kamailio/challenging_server.cfg.in): a stale nonce each time, two realms in turn, a new
// realm each time, over UDP, TCP and TLS. Each request answers a few challenges and fails with
// the server's code, told as the account's refusal; what is tried again goes on the back-off.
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
// password), each try answering three challenges, eight REGISTERs in all where the server
// took thousands a second; the account reads not registered with the server's 401 and one
// new row in its history, and its mailbox's SUBSCRIBE ends after its three answers too.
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
      std::string account;
    } rows[] = {{"stale0", 0, ""},       {"stale1", 1, ""},       {"stale2", 2, ""},
                {"alternating0", 0, ""}, {"alternating1", 1, ""}, {"alternating2", 2, ""},
                {"newrealm0", 0, ""},    {"newrealm1", 1, ""},    {"newrealm2", 2, ""}};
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
      CHILD_CHECK(byMethod["REGISTER"] == 8, step);
      // The account's other requests (its mailbox's SUBSCRIBE) end as theirs does.
      for (const auto& [method, count] : byMethod) CHILD_CHECK(method == "REGISTER" || count <= 4, step + 1);
      CHILD_CHECK(client.Get(r.account, "state") == "1", step + 2);
      // Told once: one new row in the account's history.
      CHILD_CHECK(client.Get(r.account, "historyNewCount") == "1", step + 3);
      step += 10;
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
// three answers. A call to "refuse", whose re-INVITEs and BYEs are challenged for ever: the hold
// answers three challenges and fails, told as "unhold" with why, the call not held and still
// up; its BYE answers three challenges and stops, the call ended here at once, and the call's
// history row reads that the server refused the hang-up with its 407. So too a call to
// "foreign", whose BYEs are challenged for ever in a realm that is not alice's. The account's presence
// PUBLISH, challenged stale=true for ever, answers three challenges and stops.
TEST(HeadlessChallenges, ACallsOwnRequestsAnswerTheirChallenges) {
  for (int transport : {0, 1}) {
    ExpectPassed(peertest::InLoopbackNamespace([transport] {
      CallSetUp setUp("", "", false, transport, "tests/app/shell/kamailio/dialog_challenge.cfg.in");
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      AccountClient& client = setUp.client;
      // The presence publication, challenged stale=true for ever since the registration: three
      // answers, then it fails.
      const auto publishes = [&] {
        const std::vector<std::string> sent = DialogRequests(setUp.kamailio.log());
        return Count(sent, "PUBLISH asked") + Count(sent, "PUBLISH answered");
      };
      CHILD_CHECK(client.AnswerUntil([&] { return publishes() >= 4; }), 18);
      Settle(client, std::chrono::seconds(2));
      CHILD_CHECK(publishes() == 4, 19);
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

      // An INVITE the server answers 407 stale=true in alice's realm every time answers three
      // challenges, and the call ends with the server's code.
      const size_t dialled = client.callbacks.size();
      const std::string stale = CreateCallTo(client, "stale", dialled);
      CHILD_CHECK(!stale.empty(), 28);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, dialled), stale), "removed"); }),
                  29);
      const std::string ended = ErrorOfEvent(CallbacksSince(client, dialled), stale, "hangup");
      CHILD_CHECK(!ended.empty() && client.Get(ended, "layerCode") == "407", 40);
      CHILD_CHECK(Count(DialogRequests(setUp.kamailio.log(), "stale"), "INVITE asked") == 1 &&
                      Count(DialogRequests(setUp.kamailio.log(), "stale"), "INVITE answered") == 3,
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
      // The INVITE of the call, then the re-INVITE and its three answers.
      std::vector<std::string> sent = DialogRequests(setUp.kamailio.log());
      CHILD_CHECK(Count(sent, "INVITE answered") == 2 + 3 + 1 + 3, 35);
      CHILD_CHECK(setUp.Execute(refused, "hangup").find(R"("result":0)") != std::string::npos, 36);
      CHILD_CHECK(client.AnswerUntil([&] {
        return Has(CallEvents(CallbacksSince(client, before), refused), "removed") &&
               Count(DialogRequests(setUp.kamailio.log()), "BYE answered") == 1 + 3;
      }),
                  37);
      Settle(client, std::chrono::seconds(2));
      sent = DialogRequests(setUp.kamailio.log());
      CHILD_CHECK(Count(sent, "BYE asked") == 2 && Count(sent, "BYE answered") == 1 + 3, 38);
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
      CHILD_CHECK(byes >= 1 && byes <= 1 + 3, 51);
      CHILD_CHECK(foreignEnd.text == R"("The server refused the hang-up: 407 Proxy Authentication Required")" &&
                      foreignEnd.layerCode == "407",
                  52);
      // No PUBLISH after its failure.
      CHILD_CHECK(Count(sent, "PUBLISH asked") == 1 && Count(sent, "PUBLISH answered") == 3, 43);
      CHILD_CHECK(setUp.Stop(), 39);
      return 0;
    }));
  }
}

}  // namespace
