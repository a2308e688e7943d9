// The account's password kept to its own servers, through the real headless program on its
// defaults and a JSON-RPC client, each row in a network namespace of its own: alice registers
// at kamailio (kamailio/field_registrar.cfg.in) in the registrar's realm of its own word, and
// calls a host of another domain directly (kamailio/foreign_host.cfg.in on 127.0.0.5), which
// challenges in its own realm.
#include <chrono>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/kamailio.h"
#include "peer/peer_port.h"

namespace {

using namespace headless;

// The layerCode of the error that came with the call's "hangup", or "" when none came; only
// the callbacks from index before on are read: a new call can take the object number of one
// that has ended, whose "hangup" came first.
std::string HangupCode(AccountClient& client, const std::string& call, size_t before) {
  const std::string head = std::string(R"("params":[)") + kCallCallback + "," + call + R"(,"hangup",)";
  for (size_t i = before; i < client.callbacks.size(); ++i) {
    const std::string& c = client.callbacks[i];
    const size_t at = c.find(head);
    if (at == std::string::npos) continue;
    const std::string error = ObjectOf(c.substr(at + head.size()));
    return error.empty() ? "" : client.Get(error, "layerCode");
  }
  return "";
}

// Over the account's transport, a proxy's 407 ("proxy") and a 401 ("www") from the host
// called by its address: neither is answered (the host hears no credentials, only the
// request), and each call ends with the host's code. The registrar, the account's own
// server, was answered in its realm of another name all the same.
TEST(HeadlessOwnServers, AHostCalledDirectlyGetsNoAnswerInARealmOfItsOwn) {
  for (const char* transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    ExpectPassed(peertest::InLoopbackNamespace([transport] {
      const int movedPort = peertest::FreeLoopbackPort();
      peertest::Kamailio registrar("tests/app/shell/kamailio/field_registrar.cfg.in",
                                   {{"MOVED_PORT", std::to_string(movedPort)},
                                    {"REALM", "edge"},
                                    {"PROXY_REALM", "calls"},
                                    {"RETRY_AFTER", "6"}});
      CHILD_CHECK(registrar.ok(), 1);
      peertest::Kamailio foreign("tests/app/shell/kamailio/foreign_host.cfg.in", {{"REALM", "foreign.example"}});
      CHILD_CHECK(foreign.ok(), 2);
      ServedProgram program;
      CHILD_CHECK(program.pid > 0, 3);
      AccountClient client;
      CHILD_CHECK(client.Open(program.port), 4);
      CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                          .find(R"("result":0)") != std::string::npos,
                  5);
      const std::string accounts = client.Get(client.root, "accounts");
      CHILD_CHECK(!accounts.empty(), 6);
      const AddedAccount alice = AddAccount(client, accounts, AliceRegisteringAt("127.0.0.1", registrar.port()));
      CHILD_CHECK(alice.answered && !alice.account.empty(), 7);
      if (std::string(transport) == "tcp") CHILD_CHECK(client.Set(alice.account, "transportType", "1"), 8);
      CHILD_CHECK(client.Set(accounts, "defaultAccount", alice.account), 9);
      CHILD_CHECK(client.Execute(alice.account, "apply").find("error") == std::string::npos, 10);
      const std::string state = StateOnceRegistered(client, alice.account, std::chrono::seconds(30));
      if (state != "3") std::fprintf(stderr, "%s\n", registrar.log().c_str());
      CHILD_CHECK(state == "3", 11);
      CHILD_CHECK(registrar.log().find("answered 401 in realm edge") != std::string::npos, 12);

      for (const char* user : {"proxy", "www"}) {
        const size_t before = client.callbacks.size();
        const std::string target = std::string("sip:") + user + "@127.0.0.5:" + std::to_string(foreign.port());
        const std::string call = CreateCallTo(client, target, before);
        CHILD_CHECK(!call.empty(), 20);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "hangup"); }),
                  21);
        const std::string code = HangupCode(client, call, before);
        const std::string log = foreign.log();
        std::fprintf(stderr, "%s: hangup %s\n", user, code.c_str());
        CHILD_CHECK(code == (std::string(user) == "proxy" ? "407" : "401"), 22);
        CHILD_CHECK(log.find(std::string("foreign: INVITE to ") + user + " over " + transport + " asked") !=
                        std::string::npos,
                    23);
        if (log.find("with credentials") != std::string::npos) std::fprintf(stderr, "%s\n", log.c_str());
        CHILD_CHECK(log.find("with credentials") == std::string::npos, 24);
      }
      CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 30);
      CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 31);
      program.reaper.Release();
      return 0;
    }));
  }
}

}  // namespace
