// Message waiting and presence of an account through the real headless program and its
// JSON-RPC API, kamailio on 127.0.0.1 as registrar and presence server (presence,
// presence_xml, presence_mwi over db_text tables), both inside a network namespace of the
// test's own: a mailbox summary published at the server for the account reaches the client
// as the account's "voice_message" event, and the account's message counts read it back;
// the profile's state is the account's publication there, withdrawn when it goes offline.

#include <algorithm>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/kamailio.h"
#include "peer/loopback_capture.h"
#include "sip/dum/SippUas.h"

namespace {

using namespace headless;

const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";
const std::vector<std::string> kTables = {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"};

// A PUBLISH of the message-summary document for alice sent to kamailio as the voice-mail
// system would; its final status, 0 when none came within a second.
int PublishMailbox(int port, int attempt, const std::string& summary) {
  return FinalStatusThroughProxy(port, [&](const std::string& me) {
    const std::string n = std::to_string(attempt);
    return "PUBLISH sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-mwi" + n +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:voicemail@127.0.0.1>;tag=v" + n +
           "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: mwi-" + n + "@127.0.0.1\r\nCSeq: 1 PUBLISH\r\n" +
           "Event: message-summary\r\nExpires: 600\r\nContent-Type: application/simple-message-summary\r\n" +
           "Content-Length: " + std::to_string(summary.size()) + "\r\n\r\n" + summary;
  });
}

// The account object of the list's "added" callback among callbacks from index from, or "".
std::string AddedAccount(const std::vector<std::string>& callbacks, size_t from) {
  const std::regex added(std::string(R"re(\[)re") + R"re(\{"type":"scriptObject","scriptObject":22\},0,)re" +
                         R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
  std::smatch match;
  for (size_t i = from; i < callbacks.size(); ++i)
    if (std::regex_search(callbacks[i], match, added)) return match[1].str();
  return "";
}

// The program and kamailio as presence server, and a client whose account alice, added
// and applied through the list, is registered there; step: the first failure, 0 when up.
struct RegisteredAlice {
  explicit RegisteredAlice(int mwiMode)
      : kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables), program() {
    step = SetUp(mwiMode);
  }
  int SetUp(int mwiMode) {
    if (!kamailio.ok()) return 1;
    if (program.pid <= 0) return 2;
    if (!client.Open(program.port)) return 3;
    const std::string accounts = ObjectOf(Call(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")")));
    if (accounts.empty()) return 4;
    const size_t before = client.callbacks.size();
    if (client
            .Execute(accounts, "addAccount",
                     "0,\"alice\",\"alice@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" + std::to_string(kamailio.port()) +
                         "\",\"\"," + kListCallback)
            .find(R"("result":0)") == std::string::npos)
      return 5;
    if (!client.AnswerUntil([&] { return !(account = AddedAccount(client.callbacks, before)).empty(); })) return 6;
    if (!client.Set(client.Get(account, "optionsSTUN"), "STUNMode", "0")) return 7;
    if (!client.Set(account, "MWISubscriptionMode", std::to_string(mwiMode))) return 8;
    if (client.Execute(account, "apply").find("error") != std::string::npos) return 9;
    if (!client.AnswerUntil([&] { return Bound(); })) return 10;
    return 0;
  }
  // kamailio forwards a request for alice to the program.
  bool Bound() {
    const int status = OptionsThroughProxy(kamailio.port(), ++attempt);
    return status != 404 && status != 0;
  }
  int Stop() {
    if (::kill(program.pid, SIGTERM) != 0) return 1;
    if (WaitForExit(program.pid, std::chrono::seconds(60)) != 0) return 2;
    program.reaper.Release();
    return 0;
  }

  peertest::Kamailio kamailio;
  ServedProgram program;
  AccountClient client;
  std::string account;
  int attempt = 0;
  int step = 0;
};

TEST(HeadlessPresence, AMailboxSummaryIsTheAccountsVoiceMessage) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    // Subscribed for the mailbox once registered.
    RegisteredAlice alice(2);
    CHILD_CHECK(alice.step == 0, alice.step);
    AccountClient& client = alice.client;
    // The server keeps the summary: a SUBSCRIBE that reaches it later is told at once.
    const std::string summary =
        "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.1\r\n"
        "Voice-Message: 2/8 (1/0)\r\n";
    auto told = [&] {
      const std::vector<std::string> names = EventNames(client.callbacks, kAccountCallback, alice.account);
      return std::find(names.begin(), names.end(), "voice_message") != names.end();
    };
    CHILD_CHECK(PublishMailbox(alice.kamailio.port(), ++alice.attempt, summary) == 200, 11);
    CHILD_CHECK(client.AnswerUntil(told), 12);
    CHILD_CHECK(client.Get(alice.account, "newMessages") == "2", 13);
    CHILD_CHECK(client.Get(alice.account, "oldMessages") == "8", 14);
    CHILD_CHECK(alice.Stop() == 0, 20);
    return 0;
  }));
}

// Registered, the account's publication at the server says "Online", the state the profile
// moved to after the registration published its offline start; set away through
// "optionsProfile", it says so, as a watcher there (sipp) is told; set offline, the
// publication is withdrawn before the binding (the server may refuse the account's requests
// once it is unregistered), so a watcher subscribing afterwards is told nothing open.
TEST(HeadlessPresence, TheProfilesStateIsPublishedAndWithdrawnOffline) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    RegisteredAlice alice(0);
    CHILD_CHECK(alice.step == 0, alice.step);
    AccountClient& client = alice.client;
    CHILD_CHECK(client.Get(alice.account, "publishPresence") == "true", 11);
    const std::string server = "127.0.0.1:" + std::to_string(alice.kamailio.port());
    {
      sip::test::SippUas watcher("../../../app/shell/sipp/uac_presence_online_at_server.xml", {server});
      CHILD_CHECK(watcher.started(), 22);
      CHILD_CHECK(client.AnswerUntil([&] { return watcher.poll() >= 0; }), 23);
      CHILD_CHECK(watcher.poll() == 0, 24);
    }
    CHILD_CHECK(client.SetProfileState(4) >= 0, 12);  // away
    {
      sip::test::SippUas watcher("../../../app/shell/sipp/uac_presence_away_at_server.xml", {server});
      CHILD_CHECK(watcher.started(), 13);
      CHILD_CHECK(client.AnswerUntil([&] { return watcher.poll() >= 0; }), 14);
      CHILD_CHECK(watcher.poll() == 0, 15);
    }
    peertest::LoopbackCapture wire(alice.kamailio.port());
    CHILD_CHECK(wire.ok(), 25);
    CHILD_CHECK(client.SetProfileState(1) >= 0, 16);  // offline: unregistered
    CHILD_CHECK(client.AnswerUntil([&] { return !alice.Bound(); }), 17);
    const int order = EndedBeforeTheBinding(wire.Drain(), "PUBLISH");
    if (order != 0) std::fprintf(stderr, "withdrawal order: %d\n", order);
    CHILD_CHECK(order == 0, 26);
    sip::test::SippUas late("../../../app/shell/sipp/uac_presence_gone_at_server.xml", {server});
    CHILD_CHECK(late.started(), 18);
    CHILD_CHECK(client.AnswerUntil([&] { return late.poll() >= 0; }), 19);
    CHILD_CHECK(late.poll() == 0, 20);
    CHILD_CHECK(alice.Stop() == 0, 21);
    return 0;
  }));
}

}  // namespace
