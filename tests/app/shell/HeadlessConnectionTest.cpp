// Calls over TCP and TLS through the real headless program, alice's account reaching kamailio
// over a connection (bob at kamailio over UDP): a call bob refuses is not cancelled after its
// ACK, and a call whose connection goes with kamailio's process ends saying why.
#include <signal.h>

#include <chrono>
#include <string>

#include "HeadlessCallSetUp.h"

namespace {

using namespace headless;

struct TransportRow {
  const char* name;
  int transport;  // alice's transportType: 1 TCP, 2 TLS
};
const TransportRow kTransports[] = {{"TCP", 1}, {"TLS", 2}};

// body with everything up in a namespace of its own, alice's account on transport, bob
// answering by answerMode.
template <typename Body>
int WithAccountOver(int transport, const std::string& answerMode, Body body) {
  return peertest::InLoopbackNamespace([&] {
    CallSetUp setUp("", "", false, transport);
    int step = 0;
    const bool up = setUp.Up(answerMode, step);
    if (!up)
      std::fprintf(stderr, "%s\n%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(), setUp.bob.Log().c_str(),
                   setUp.kamailio.log().c_str());
    CHILD_CHECK(up, step);
    return body(setUp);
  });
}

// Answers the callbacks for a while: what should not come has had its time to.
void Settle(AccountClient& client, std::chrono::seconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
}

// bob refuses the ringing call (486): the refusal ends the INVITE, so nothing is left to
// cancel, and no CANCEL follows the ACK to kamailio (whose log names every CANCEL).
TEST(HeadlessConnection, ACallRefusedOverAConnectionIsNotCancelledAfterItsAck) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const TransportRow& row : kTransports) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithAccountOver(row.transport, "manual", [](CallSetUp& setUp) {
      AccountClient& client = setUp.client;
      const size_t before = client.callbacks.size();
      const std::string call = CreateCallTo(client, "bob", before);
      CHILD_CHECK(!call.empty(), 20);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "ringing"); }), 21);
      CHILD_CHECK(setUp.bob.Command("/hangup"), 22);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 23);
      const std::string text = client.Get(ErrorOfEvent(client.callbacks, call, "hangup"), "layerCode");
      std::fprintf(stderr, "the call ended with %s\n", text.c_str());
      CHILD_CHECK(text == "486", 24);
      Settle(client, std::chrono::seconds(2));
      const std::string log = setUp.kamailio.log();
      if (log.find("proxy: CANCEL") != std::string::npos) std::fprintf(stderr, "%s\n", log.c_str());
      CHILD_CHECK(log.find("proxy: CANCEL") == std::string::npos, 25);
      CHILD_CHECK(setUp.Stop(), 30);
      return 0;
    }));
  }
}

// kamailio's process is killed while the call is up: alice's connection closes, nothing more
// comes over it, and the call ends at once with "Network connection lost" rather than reading
// "accepted" until the person hangs up.
TEST(HeadlessConnection, ACallWhoseConnectionGoesWithItsPeerEndsSayingWhy) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const TransportRow& row : kTransports) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithAccountOver(row.transport, "auto", [](CallSetUp& setUp) {
      AccountClient& client = setUp.client;
      const size_t before = client.callbacks.size();
      const std::string call = CreateCallTo(client, "bob", before);
      CHILD_CHECK(!call.empty(), 20);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 21);
      Settle(client, std::chrono::seconds(1));
      CHILD_CHECK(::kill(-setUp.kamailio.pid(), SIGKILL) == 0, 22);
      const auto killed = std::chrono::steady_clock::now();
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "hangup"); }), 23);
      std::fprintf(stderr, "the call ended %lld ms after the kill\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - killed)
                                              .count()));
      const std::string error = ErrorOfEvent(client.callbacks, call, "hangup");
      const std::string text = client.Get(error, "text");
      std::fprintf(stderr, "hangup: %s %s\n", client.Get(error, "layerCode").c_str(), text.c_str());
      CHILD_CHECK(text == R"("Network connection lost")", 24);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 25);
      CHILD_CHECK(setUp.Stop(), 30);
      return 0;
    }));
  }
}

}  // namespace
