// A newcomer's first account on the program's own defaults: the headless program with a
// Config.xml that holds nothing but the "rpc_api" section (its access token), an account
// added through JSON-RPC and applied as the README shows, with no setting of STUN, rport or
// anything else changed. It registers at kamailio within 5 s and, made the default account,
// calls baresip ("bob").
#include <chrono>

#include "HeadlessCallSetUp.h"

namespace {

using namespace headless;

int FirstAccountOnTheDefaults() {
  peertest::Kamailio kamailio;
  ServedProgram program;
  baresiptest::Process bob;
  CHILD_CHECK(kamailio.ok() && program.pid > 0, 1);
  CHILD_CHECK(StartBaresip(bob, "bob", kamailio.port(), "auto"), 2);
  AccountClient client;
  CHILD_CHECK(client.Open(program.port), 3);
  CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                      .find(R"("result":0)") != std::string::npos,
              4);
  const std::string accounts = client.Get(client.root, "accounts");
  CHILD_CHECK(!accounts.empty(), 5);
  const AddedAccount added = AddAccount(
      client, accounts,
      "0,\"alice\",\"alice@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" + std::to_string(kamailio.port()) + "\",\"\",");
  CHILD_CHECK(added.answered, 6);
  const std::string& account = added.account;
  CHILD_CHECK(!account.empty(), 7);

  // "apply" registers it: registered (state 3) within 5 s, the binding at kamailio.
  CHILD_CHECK(client.Execute(account, "apply").find("error") == std::string::npos, 10);
  const std::string state = StateOnceRegistered(client, account, std::chrono::seconds(5));
  if (state != "3") std::fprintf(stderr, "state %s, error %s\n", state.c_str(), client.LastError().c_str());
  CHILD_CHECK(state == "3", 11);
  int attempt = 0;
  const int status = AwaitBinding(kamailio.port(), attempt);
  CHILD_CHECK(status != 404 && status != 0, 12);

  // A call to bob from that account (made the default one, as docs/headless.md's session
  // does), answered, then hung up.
  CHILD_CHECK(client.Set(accounts, "defaultAccount", account), 19);
  const size_t placed = client.callbacks.size();
  const std::string call = CreateCallTo(client, "bob", placed);
  CHILD_CHECK(!call.empty(), 20);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, placed), call), "accepted"); }),
              21);
  CHILD_CHECK(client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 22);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, placed), call), "removed"); }), 23);
  return 0;
}

TEST(HeadlessDefaults, TheFirstAccountRegistersAndCalls) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace(FirstAccountOnTheDefaults));
}

}  // namespace
