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
// soon as it has, and "sendMessage" answers 1 while the account is not registered. Before,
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
    const auto failed = [&](const std::string& text) {
      for (const std::string& t : setUp.Outcomes())
        if (t.rfind(text + ": 2 ", 0) == 0) return true;
      return false;
    };
    // The new REGISTER's time-out over UDP is 2 s; each text before them waited out 32 s.
    const bool told =
        Within(setUp.client, std::chrono::seconds(15), [&] { return failed("second") && failed("third"); });
    for (const std::string& t : setUp.Outcomes()) std::fprintf(stderr, "told %s\n", t.c_str());
    CHILD_CHECK(told, 15);
    CHILD_CHECK(setUp.Send("while down") == "1", 16);
    CHILD_CHECK(StopProgram(setUp.program), 20);
    return 0;
  });
}

// The client's handles for the "history-filter" callback, "addFilter" and a list's "itemAt".
const char kFilterEvents[] = R"({"type":"scriptObject","scriptObject":26})";
const char kAddFilter[] = R"({"type":"scriptObject","scriptObject":27})";
const char kRowItem[] = R"({"type":"scriptObject","scriptObject":28})";

// What the history lists of its message rows, through a filter as a client sets one up: for
// each row "<body>: <its error's text>" ("" for none), one a line; "" when a step failed.
std::string StoredTexts(AccountClient& client) {
  const std::string service = ObjectOf(client.Get(client.root, "historyService"));
  const size_t before = client.callbacks.size();
  if (service.empty() ||
      client.Execute(client.root, "registerCallback", std::string(R"("history-filter",)") + kFilterEvents)
              .find(R"("result":0)") == std::string::npos ||
      client.Execute(service, "addFilter", kAddFilter).find(R"("result":0)") == std::string::npos)
    return "";
  const std::string filter = ObjectReportedTo(client.callbacks, before, kAddFilter);
  const auto completed = [&] { return Count(client, kFilterEvents, "\"search_completed\""); };
  const int runs = completed();
  if (filter.empty() || client.Execute(filter, "addType", "32").find(R"("result":0)") == std::string::npos ||
      client.Execute(filter, "apply", "1,100").find(R"("result":0)") == std::string::npos ||
      !client.AnswerUntil([&] { return completed() > runs; }))
    return "";
  const std::string list = ObjectOf(client.Get(filter, "histories"));
  const int count = std::atoi(client.Get(list, "count").c_str());
  std::string texts;
  for (int i = 0; i < count; ++i) {
    // The item lives while its callback waits: read inside it, then answered.
    std::string read;
    if (!WithItemAt(client, list, i, kRowItem, [&](const std::string& item) {
          const std::string summary = ObjectOf(client.Get(item, "messageSummary"));
          const std::string error = ObjectOf(client.Get(summary, "error"));
          read =
              Unquoted(client.Get(summary, "body")) + ": " + (error.empty() ? "" : Unquoted(client.Get(error, "text")));
        }))
      return "";
    texts += (texts.empty() ? "" : "\n") + read;
  }
  return texts;
}

// A text still unanswered when the program stops (the peer holds it), beside one answered:
// after the next start the history reads the first failed, "not sent: the program stopped",
// the second with no error; also when the account is not registered then (its server gone: a
// text queued behind the one on the wire failed meanwhile, as the account was not registered).
// Before, the one still on the wire kept no outcome and read as delivered.
TEST(HeadlessTextOutcome, ATextUnansweredAtAStopReadsFailedAfterTheNextStart) {
  struct Case {
    const char* name;
    bool serverGone;
    const char* stored;  // newest first
  };
  const Case cases[] = {
      {"registered", false, "left waiting: not sent: the program stopped\nanswered: "},
      {"its server gone", true,
       "queued: not sent: the account is not registered\nleft waiting: not sent: the program stopped\nanswered: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPassed(peertest::InLoopbackNamespace([&] {
      TextSetUp setUp;
      int step = 0;
      CHILD_CHECK(setUp.Up(0, step), step);
      CHILD_CHECK(setUp.Send("answered") == "0" && setUp.AwaitOutcomes(1), 10);
      setUp.peer.Hold(true);
      CHILD_CHECK(setUp.Send("left waiting") == "0", 11);
      CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.peer.Waiting() == 1; }), 12);
      if (c.serverGone) {
        CHILD_CHECK(setUp.Send("queued") == "0", 13);
        setUp.peer.Silence();
        CHILD_CHECK(setUp.client.Apply(setUp.account) && setUp.AwaitOutcomes(2), 14);
      }
      CHILD_CHECK(StopProgram(setUp.program), 15);

      const pid_t again = StartServer(setUp.program.sandbox, setUp.program.port);
      Reaper reaper(again);
      CHILD_CHECK(again > 0, 20);
      AccountClient next;
      CHILD_CHECK(next.Open(setUp.program.port), 21);
      const std::string stored = StoredTexts(next);
      std::fprintf(stderr, "stored:\n%s\n", stored.c_str());
      CHILD_CHECK(stored == c.stored, 22);
      CHILD_CHECK(::kill(again, SIGTERM) == 0 && WaitForExit(again, std::chrono::seconds(60)) == 0, 23);
      reaper.Release();
      return 0;
    }));
  }
}

}  // namespace
