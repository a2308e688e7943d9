// A text is sent once and told what happened to it, through the real headless program and a
// JSON-RPC client set up as a client is, over UDP and TCP, alice's server and outbound proxy
// a peer of the row's own (HeadlessTextPeer.h) that keeps every MESSAGE it gets: a text still
// unanswered when the account registers anew reaches the peer once; a text on the wire when
// its contact's number changes is told its own answer, the ones behind it never leave; the
// texts of an account whose server is gone fail at once; a text unanswered at a stop reads
// failed after the next start.
#include <chrono>
#include <string>
#include <vector>

#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessRegistrarClient.h"
#include "HeadlessSip.h"
#include "HeadlessTextPeer.h"
#include "peer/loopback_namespace.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;

struct TransportRow {
  const char* name;
  int transport;  // alice's transportType: 0 UDP, 1 TCP
};
const TransportRow kTransports[] = {{"UDP", 0}, {"TCP", 1}};

// The program, alice registered at the peer over transport and the default account, the
// "contact" callback registered, and Bob (number "bob") saved and watched through her.
struct TextSetUp {
  TextPeer peer;
  ServedProgram program;
  RegistrarClient client;
  std::string account, local, bob, phone;

  // False, with the step that failed, when a part did not come up.
  bool Up(int transport, int& step) {
    step = 1;
    if (!peer.ok() || program.pid <= 0) return false;
    step = 2;
    if (!client.OpenList(program.port) || !RegisterContactEvents(client)) return false;
    step = 3;
    account = client.Add("alice", "alice@127.0.0.1", "secret", "127.0.0.1:" + std::to_string(peer.port()), transport);
    if (account.empty() || (transport == 0 && !client.Set(account, "useRport", "false")) ||
        !client.Set(client.accounts, "defaultAccount", account) || !client.Apply(account))
      return false;
    step = 4;
    if (!Registered()) return false;
    step = 5;
    local = ReadyLocalService(client);
    if (local.empty()) return false;
    phone = WatchedPhone(client, local, "Bob", "Builder", "bob", bob);
    return !phone.empty();
  }
  bool Registered() {
    return client.AnswerUntil([&] { return client.Get(account, "state") == "3"; });
  }
  // "sendMessage" on Bob's phone: its result, "0" or "1" ("" when unanswered).
  std::string Send(const std::string& text) {
    const std::string reply = client.Execute(phone, "sendMessage", "\"" + text + "\"");
    const size_t at = reply.find(R"("result":)");
    return at == std::string::npos ? "" : reply.substr(at + 9, 1);
  }
  // The "outgoing_message" events so far: each text's state and error text ("1" for a text
  // sent, "2 <error text>" for one failed), in order, each message released once read.
  std::vector<std::string> Outcomes() {
    for (size_t i = outcomes.size(); i < ContactEvents(client, "outgoing_message").size(); ++i) {
      const std::string message = MessageOf(ContactEvents(client, "outgoing_message")[i]);
      const std::string state = client.Get(message, "state");
      const std::string text = Unquoted(client.Get(message, "text"));
      outcomes.push_back(text + ": " + state +
                         (state == "2" ? " " + client.Get(ObjectOf(client.Get(message, "error")), "text") : ""));
      client.Execute(message, "release");
    }
    return outcomes;
  }
  bool AwaitOutcomes(size_t count) {
    return client.AnswerUntil([&] { return Outcomes().size() >= count; });
  }
  std::vector<std::string> outcomes;
};

// body over each of kTransports in a namespace of its own, once the set-up is up (step 10).
template <typename Body>
void OverEachTransport(Body body) {
  for (const TransportRow& row : kTransports) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&] {
      TextSetUp setUp;
      int step = 0;
      const bool up = setUp.Up(row.transport, step);
      if (!up) std::fprintf(stderr, "%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str());
      CHILD_CHECK(up, step);
      return body(setUp);
    }));
  }
}

// How many of the MESSAGEs the peer got carry the text.
int Copies(TextPeer& peer, const std::string& text) {
  int n = 0;
  for (const TextPeer::Message& m : peer.Messages()) n += m.body == text ? 1 : 0;
  return n;
}

// Rounds of a text the peer holds unanswered, the account's "apply" (a new registration
// answered meanwhile) and the answer: each text reaches the peer once and is told sent once.
// Before, the engine sent each again after the new registration, on the same Call-ID with the
// next CSeq, right after the first one's 200.
TEST(HeadlessTextOutcome, ATextUnansweredWhenTheAccountRegistersAnewGoesOutOnce) {
  OverEachTransport([](TextSetUp& setUp) {
    int step = 10;
    std::vector<std::string> told;
    for (int round = 1; round <= 3; ++round, step += 5) {
      const std::string text = "round " + std::to_string(round);
      setUp.peer.Hold(true);
      CHILD_CHECK(setUp.Send(text) == "0", step);
      CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.peer.Waiting() == 1; }), step + 1);
      const int registers = setUp.peer.Registers();
      CHILD_CHECK(setUp.client.Apply(setUp.account), step + 2);
      CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.peer.Registers() > registers; }) && setUp.Registered(),
                  step + 3);
      // The new registration's answer has been taken before the text's comes.
      Settle(setUp.client, std::chrono::milliseconds(500));
      setUp.peer.Hold(false);
      told.push_back(text + ": 1");
      CHILD_CHECK(setUp.AwaitOutcomes(told.size()), step + 4);
    }
    // A copy sent after an answer would come within its round trip.
    Settle(setUp.client, std::chrono::seconds(1));
    for (const TextPeer::Message& m : setUp.peer.Messages())
      std::fprintf(stderr, "the peer got %s %ld: %s\n", m.callId.c_str(), m.cseq, m.body.c_str());
    for (int round = 1; round <= 3; ++round) CHILD_CHECK(Copies(setUp.peer, "round " + std::to_string(round)) == 1, 40);
    CHILD_CHECK(setUp.Outcomes() == told, 41);
    CHILD_CHECK(StopProgram(setUp.program), 50);
    return 0;
  });
}

// A text on the wire when its contact's number changes, and one queued behind it: the first
// is told the answer the peer gives it once released, the second, which never left, is told
// cancelled. Before, the first was told "Message cancelled" too while the peer had it and
// answered 200.
TEST(HeadlessTextOutcome, ATextOnTheWireWhenItsContactsNumberChangesIsToldItsOwnAnswer) {
  OverEachTransport([](TextSetUp& setUp) {
    setUp.peer.Hold(true);
    CHILD_CHECK(setUp.Send("on the wire") == "0", 10);
    CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.peer.Waiting() == 1; }), 11);
    CHILD_CHECK(setUp.Send("queued") == "0", 12);
    CHILD_CHECK(setUp.client.Set(setUp.phone, "phone", R"("carol")") &&
                    setUp.client.Execute(setUp.bob, "apply").find(R"("result":0)") != std::string::npos,
                13);
    CHILD_CHECK(setUp.AwaitOutcomes(1), 14);
    Settle(setUp.client, std::chrono::milliseconds(500));
    setUp.peer.Hold(false);
    CHILD_CHECK(setUp.AwaitOutcomes(2), 15);
    const std::vector<std::string> told = setUp.Outcomes();
    for (const std::string& t : told) std::fprintf(stderr, "told %s\n", t.c_str());
    CHILD_CHECK(told == (std::vector<std::string>{R"(queued: 2 "Message cancelled")", "on the wire: 1"}), 16);
    Settle(setUp.client, std::chrono::seconds(1));
    CHILD_CHECK(Copies(setUp.peer, "on the wire") == 1 && Copies(setUp.peer, "queued") == 0, 17);
    CHILD_CHECK(StopProgram(setUp.program), 20);
    return 0;
  });
}

// done() within a bound, the callbacks answered meanwhile.
template <typename Done>
bool Within(AccountClient& client, std::chrono::seconds bound, Done done) {
  const auto until = std::chrono::steady_clock::now() + bound;
  client.AnswerUntil([&] { return done() || std::chrono::steady_clock::now() > until; });
  return done();
}

// The server gone (no answer over UDP, the connection and port closed over TCP) while a text
// is on the wire and two wait behind it, then a new registration that fails: the two fail as
// soon as the account reads not registered, and "sendMessage" answers 1 while it does. Before,
// over UDP each waited out the transaction time-out of the one before (32 s apiece) and
// "sendMessage" answered 0; over TCP they failed at once as now.
TEST(HeadlessTextOutcome, TheTextsOfAnAccountWhoseServerIsGoneFailAtOnce) {
  OverEachTransport([](TextSetUp& setUp) {
    setUp.peer.Hold(true);
    CHILD_CHECK(setUp.Send("first") == "0", 10);
    CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.peer.Waiting() == 1; }), 11);
    CHILD_CHECK(setUp.Send("second") == "0" && setUp.Send("third") == "0", 12);
    setUp.peer.Silence();
    CHILD_CHECK(setUp.client.Apply(setUp.account), 13);
    CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.client.Get(setUp.account, "state") == "1"; }), 14);
    const auto failed = [&](const std::string& text) {
      for (const std::string& t : setUp.Outcomes())
        if (t.rfind(text + ": 2 ", 0) == 0) return true;
      return false;
    };
    const bool told = Within(setUp.client, std::chrono::seconds(5), [&] { return failed("second") && failed("third"); });
    for (const std::string& t : setUp.Outcomes()) std::fprintf(stderr, "told %s\n", t.c_str());
    CHILD_CHECK(told, 15);
    CHILD_CHECK(setUp.Send("while down") == "1", 16);
    CHILD_CHECK(StopProgram(setUp.program), 20);
    return 0;
  });
}

}  // namespace
