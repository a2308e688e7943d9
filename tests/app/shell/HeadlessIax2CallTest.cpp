// IAX2 calls end to end through the real headless program: an IAX2 account added through
// JSON-RPC whose server is iaxmodem (Debian's IAX2 modem), iaxmodem's own server being the
// program's IAX2 port ("optionsIAX" "openedPort"); the test's JSON-RPC client places a call
// that iaxmodem answers after "ATA", and answers iaxmodem's "ATD". All on 127.0.0.1 in a
// namespace of the test's own.
#include <algorithm>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/iaxmodem.h"

namespace {

using namespace headless;

const char kCallCallback[] = R"({"type":"scriptObject","scriptObject":23})";
const char kCreateCallback[] = R"({"type":"scriptObject","scriptObject":24})";
const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";

std::vector<std::string> CallEvents(const std::vector<std::string>& callbacks, const std::string& call) {
  return EventNames(callbacks, kCallCallback, call);
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The program, iaxmodem, and the IAX2 account "modem" at it, the default account.
struct ModemSetUp {
  ModemSetUp() : program("<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n") {}
  bool Up(int& step) {
    step = 1;
    if (program.pid <= 0 || !client.Open(program.port)) return false;
    step = 2;
    if (client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
            .find(R"("result":0)") == std::string::npos)
      return false;
    step = 3;
    const std::string iax = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"optionsIAX")"), client.callbacks));
    const std::string opened = iax.empty() ? "" : client.Get(iax, "openedPort");
    if (opened.empty() || opened == "0") return false;
    step = 4;
    peertest::IaxModem::Options options;
    options.server_port = std::atoi(opened.c_str());
    options.refresh = 0;  // no registration: calls go straight between the two
    modem = std::make_unique<peertest::IaxModem>(options);
    if (!modem->running()) return false;
    modem->Command("AT+FCLASS=1");
    if (!modem->WaitFor("OK")) return false;
    step = 5;
    const std::string accounts = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
    if (accounts.empty()) return false;
    const size_t before = client.callbacks.size();
    if (client
            .Execute(accounts, "addAccount",
                     "1,\"modem\",\"modem\",\"\",\"127.0.0.1:" + std::to_string(modem->port()) + "\",\"\",\"\"," +
                         kListCallback)
            .find(R"("result":0)") == std::string::npos)
      return false;
    step = 6;
    account = ObjectReportedTo(client.callbacks, before, kListCallback);
    if (account.empty()) return false;
    step = 7;
    // iaxmodem is no registrar: the account does not register, so that no registration event
    // crosses the calls' requests.
    if (!client.Set(accounts, "defaultAccount", account) || !client.Set(account, "registerOnStartup", "false"))
      return false;
    step = 8;
    const size_t applied = client.callbacks.size();
    if (client.Execute(account, "apply").find("error") != std::string::npos) return false;
    // The account reports its state twice (not registered) after "apply", the second time
    // from the engine's thread: answered here, or it would cross the next request's callbacks.
    return client.AnswerUntil([&] {
      return RegStateErrors(std::vector<std::string>(client.callbacks.begin() + static_cast<long>(applied),
                                                     client.callbacks.end()))
                 .size() >= 2;
    });
  }
  bool Stop() {
    if (::kill(program.pid, SIGTERM) != 0) return false;
    const bool ended = WaitForExit(program.pid, std::chrono::seconds(60)) == 0;
    program.reaper.Release();
    return ended;
  }
  ServedProgram program;
  AccountClient client;
  std::unique_ptr<peertest::IaxModem> modem;
  std::string account;
};

template <typename Body>
int WithModem(Body body) {
  return peertest::InLoopbackNamespace([&body] {
    ModemSetUp setUp;
    int step = 0;
    const bool up = setUp.Up(step);
    if (!up) std::fprintf(stderr, "%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str());
    CHILD_CHECK(up, step);
    const int rc = body(setUp);
    if (rc != 0) std::fprintf(stderr, "%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str());
    return rc;
  });
}

// "createCall" to iaxmodem: "outgoing", "accepted" once it answers after "ATA"; hung up
// through the API ("hangup", then "removed").
TEST(HeadlessIax2Call, OutgoingCallToIaxmodemIsAnsweredAndHungUp) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ExpectPassed(WithModem([](ModemSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string created = CallAnswering(
        client.ws,
        Request(++client.id, "execute", client.root + R"(,"createCall","modem",false,"kept",)" + kCreateCallback),
        client.callbacks);
    CHILD_CHECK(created.find(R"("result":0)") != std::string::npos, 20);
    std::string call;
    for (const std::string& c : client.callbacks) {
      std::smatch match;
      if (std::regex_search(c, match,
                            std::regex(std::string(R"re(\{"type":"scriptObject","scriptObject":24\},0,)re") +
                                       R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re")))
        call = match[1].str();
    }
    CHILD_CHECK(!call.empty(), 21);
    CHILD_CHECK(client.Get(call, "isOutgoing") == "true", 22);
    CHILD_CHECK(setUp.modem->WaitFor("RING", std::chrono::seconds(20)), 23);
    CHILD_CHECK(!Has(CallEvents(client.callbacks, call), "accepted"), 24);
    setUp.modem->Command("ATA");
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 25);
    const std::vector<std::string> events = CallEvents(client.callbacks, call);
    CHILD_CHECK(!events.empty() && events.front() == "outgoing", 26);
    CHILD_CHECK(client.Get(call, "state") == "4", 27);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"hangup")"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                30);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 31);
    const std::vector<std::string> ended = CallEvents(client.callbacks, call);
    const auto hangup = std::find(ended.begin(), ended.end(), "hangup");
    CHILD_CHECK(hangup != ended.end() && std::find(hangup, ended.end(), "removed") != ended.end(), 32);
    CHILD_CHECK(setUp.modem->WaitFor("NO CARRIER"), 33);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

// iaxmodem's "ATD" reaches the client as "incoming", is answered through "accept" and hung up
// through the API: "hangup", then "removed"; iaxmodem reports the end of its call.
TEST(HeadlessIax2Call, IncomingCallFromIaxmodemIsAcceptedAndHungUp) {
  if (!peertest::IaxModem::Available()) GTEST_SKIP() << "iaxmodem is not installed";
  ExpectPassed(WithModem([](ModemSetUp& setUp) {
    AccountClient& client = setUp.client;
    setUp.modem->Command("ATDT4321");
    CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 20);
    const std::string call = CallOfEvent(client.callbacks, "incoming");
    CHILD_CHECK(client.Get(call, "isOutgoing") == "false", 21);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"accept",false)"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                22);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 23);
    CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"hangup")"), client.callbacks)
                        .find(R"("result":0)") != std::string::npos,
                30);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 31);
    CHILD_CHECK(Has(CallEvents(client.callbacks, call), "hangup"), 32);
    CHILD_CHECK(setUp.modem->WaitFor("NO CARRIER"), 33);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

}  // namespace
