// The program against a server that challenges every answer for ever
// (kamailio/challenging_server.cfg.in): a stale nonce each time, two realms in turn, a new
// realm each time, over UDP and TCP. Each request answers a few challenges and fails with
// the server's code, told as the account's refusal; what is tried again goes on the back-off.
// In a network namespace of its own, through the real headless program and a JSON-RPC client.
#include <map>
#include <regex>
#include <string>
#include <vector>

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

// Six accounts at once, one per challenge and transport, watched for 8 s after their refusal
// is told: each registration tries twice (its refusal once more after 2 s, as any refused
// password), each try answering three challenges, eight REGISTERs in all where the server
// took thousands a second; the account reads not registered with the server's 401, and its
// mailbox's SUBSCRIBE ends after its three answers too.
TEST(HeadlessChallenges, ARegistrationChallengedForEverEndsWithTheServersCode) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Kamailio server("tests/app/shell/kamailio/challenging_server.cfg.in", {});
    CHILD_CHECK(server.ok(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string host = "@127.0.0.1:" + std::to_string(server.port());
    struct Row {
      std::string user;
      int transport;
      std::string account;
    } rows[] = {{"stale0", 0, ""},    {"stale1", 1, ""},    {"alternating0", 0, ""},
                {"alternating1", 1, ""}, {"newrealm0", 0, ""}, {"newrealm1", 1, ""}};
    for (Row& r : rows) {
      r.account = client.Add(r.user, r.user + host, "secret", "", r.transport);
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
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

}  // namespace
