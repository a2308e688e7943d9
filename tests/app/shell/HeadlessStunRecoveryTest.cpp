// An account whose registration failed on its STUN server registers once its STUN options
// change, without a restart, through the real headless program in a network namespace of the
// test's own: kamailio on 198.51.100.1 as registrar, a mapping STUN server on 198.51.100.2
// (alternate 198.51.100.3), and a server host that never resolves (the namespace has no
// name server). The change is the account's "apply" with another host, its "apply" with
// STUNMode 0, or the root's server fixed while the account is on "default".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "engine/net/stun_responder.h"
#include "peer/kamailio.h"

namespace headless {
namespace {

constexpr const char* kDomainIp = "198.51.100.1";
constexpr const char* kStunIp = "198.51.100.2";
constexpr const char* kStunAltIp = "198.51.100.3";
constexpr const char* kUnresolvable = "stun.nowhere.invalid";

enum class Change { kAnotherHost, kModeDisabled, kRootFixed };

// The STUN options of owner set to mode at host:port, applied.
bool SetStun(AccountClient& client, const std::string& owner, int mode, const std::string& host, int port) {
  const std::string stun = client.Get(owner, "optionsSTUN");
  return !stun.empty() && client.Set(stun, "STUNMode", std::to_string(mode)) &&
         client.Set(stun, "host", "\"" + host + "\"") && client.Set(stun, "port", std::to_string(port)) &&
         client.Execute(stun, "apply").find(R"("result")") != std::string::npos;
}

int RegistersOnceTheOptionsChange(Change change) {
  CHILD_CHECK(std::system("ip addr add 198.51.100.1/32 dev lo && ip addr add 198.51.100.2/32 dev lo && "
                          "ip addr add 198.51.100.3/32 dev lo") == 0,
              1);
  nettest::StunResponder server(kStunIp, kStunAltIp);
  peertest::Kamailio kamailio("tests/app/shell/kamailio/nat_registrar.cfg.in", {{"ADDRESS", kDomainIp}});
  CHILD_CHECK(kamailio.ok(), 2);
  ServedProgram program(kDiagnosticsOn);
  CHILD_CHECK(program.pid > 0, 3);
  AccountClient client;
  CHILD_CHECK(client.Open(program.port), 4);
  const bool root = change == Change::kRootFixed;
  if (root) CHILD_CHECK(SetStun(client, client.root, 1, kUnresolvable, 3478), 5);

  const std::string accounts = client.Get(client.root, "accounts");
  CHILD_CHECK(!accounts.empty(), 6);
  const AddedAccount added = AddAccount(client, accounts, AliceRegisteringAt(kDomainIp, kamailio.port()));
  CHILD_CHECK(added.answered, 7);
  const std::string& account = added.account;
  CHILD_CHECK(!account.empty(), 8);
  if (!root) CHILD_CHECK(SetStun(client, account, 2, kUnresolvable, 3478), 9);
  CHILD_CHECK(client.Execute(account, "apply").find("error") == std::string::npos, 10);

  // The registration fails on the STUN server.
  std::string text;
  CHILD_CHECK(client.AnswerUntil([&] {
    const std::string error = client.LastError();
    text = error.empty() ? "" : client.Get(error, "text");
    return text.find("STUN") != std::string::npos;
  }),
              11);
  CHILD_CHECK(client.Get(account, "state") == "1", 12);

  // The change, and the account registers within 10 s.
  switch (change) {
    case Change::kAnotherHost: CHILD_CHECK(SetStun(client, account, 2, kStunIp, server.PrimaryPort()), 20); break;
    case Change::kModeDisabled: CHILD_CHECK(SetStun(client, account, 0, kUnresolvable, 3478), 20); break;
    case Change::kRootFixed: CHILD_CHECK(SetStun(client, client.root, 1, kStunIp, server.PrimaryPort()), 20); break;
  }
  const std::string state = StateOnceRegistered(client, account, std::chrono::seconds(10));
  std::fprintf(stderr, "state %s\n", state.c_str());
  CHILD_CHECK(state == "3", 21);
  return 0;
}

TEST(HeadlessStunRecovery, AFailedRegistrationRegistersOnceTheSTUNOptionsChange) {
  const struct {
    const char* name;
    Change change;
  } rows[] = {
      {"the account's apply with another host", Change::kAnotherHost},
      {"the account's apply with STUNMode 0", Change::kModeDisabled},
      {"the root's server fixed, the account on default", Change::kRootFixed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&] { return RegistersOnceTheOptionsChange(row.change); }));
  }
}

}  // namespace
}  // namespace headless
