// A text is sent once and told what happened to it, through the real headless program and a
// JSON-RPC client set up as a client is, over UDP, TCP and TLS, alice's server and outbound
// proxy a peer of the row's own (HeadlessTextPeer.h) that keeps every MESSAGE it gets: a text
// still unanswered when the account registers anew reaches the peer once; a text on the wire
// when its contact's number changes is told its own answer, the ones behind it never leave;
// the texts of an account whose server is gone fail at once, for the same reason over every
// transport; texts wait for a connection the server dropped as for a registration; a text
// unanswered at a stop, or awaiting its answer when the program is killed, reads failed after
// the next start.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessRegistrarClient.h"
#include "HeadlessSip.h"
#include "HeadlessTextPeer.h"
#include "peer/loopback_namespace.h"
#include "peer/sqlite_cli.h"
#include "peer/temp_folder.h"

namespace {

using namespace headless;

struct TransportRow {
  const char* name;
  int transport;  // alice's transportType: 0 UDP, 1 TCP, 2 TLS
};
const std::vector<TransportRow> kTransports = {{"UDP", 0}, {"TCP", 1}, {"TLS", 2}};
const std::vector<TransportRow> kConnections = {{"TCP", 1}, {"TLS", 2}};

// The peer's CA in a file of its own for the program's Config.xml, gone with the object.
struct CaFile {
  explicit CaFile(const std::string& pem) {
    if (pem.empty()) return;
    folder = peertest::MakeTempFolder("vorlan-text-ca");
    if (!folder.empty()) std::ofstream(folder + "/ca.crt") << pem;
  }
  ~CaFile() { peertest::RemoveTempFolder(folder); }
  // The Config.xml section that makes the program trust it; "" without one.
  std::string Section() const {
    return folder.empty() ? ""
                          : "<sip_options>\n  <tls_certificate_file>" + folder +
                                "/ca.crt</tls_certificate_file>\n</sip_options>\n";
  }
  std::string folder;
};

// The program, alice registered at the peer over transport and the default account, the
// "contact" callback registered, and Bob (number "bob") saved and watched through her. Over
// TLS the program trusts the peer's CA, as a server's own CA is given to it.
struct TextSetUp {
  explicit TextSetUp(int transport = 0)
      : transport(transport), peer(transport == 2), ca(peer.caPem()), program(ca.Section()) {}
  const int transport;
  TextPeer peer;
  CaFile ca;
  ServedProgram program;
  RegistrarClient client;
  std::string account, local, bob, phone;

  // False, with the step that failed, when a part did not come up.
  bool Up(int& step) {
    step = 1;
    if (!peer.ok() || program.pid <= 0) return false;
    step = 2;
    if (!client.OpenList(program.port) || !RegisterContactEvents(client)) return false;
    step = 3;
    const int port = transport == 2 ? peer.tlsPort() : peer.port();
    account = client.Add("alice", "alice@127.0.0.1", "secret", "127.0.0.1:" + std::to_string(port), transport);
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
  // The texts told so far (ReadTextOutcomes), in order.
  std::vector<std::string> Outcomes() {
    ReadTextOutcomes(client, outcomes);
    return outcomes;
  }
  bool AwaitOutcomes(size_t count) {
    return client.AnswerUntil([&] { return Outcomes().size() >= count; });
  }
  std::vector<std::string> outcomes;
};

// body over each transport of rows in a namespace of its own, once the set-up is up (step 10).
template <typename Body>
void OverEachTransport(Body body, const std::vector<TransportRow>& rows = kTransports) {
  for (const TransportRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectPassed(peertest::InLoopbackNamespace([&] {
      TextSetUp setUp(row.transport);
      int step = 0;
      const bool up = setUp.Up(step);
      if (!up) std::fprintf(stderr, "%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str());
      CHILD_CHECK(up, step);
      return body(setUp);
    }));
  }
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
    for (int round = 1; round <= 3; ++round) CHILD_CHECK(setUp.peer.Copies("round " + std::to_string(round)) == 1, 40);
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
    CHILD_CHECK(setUp.peer.Copies("on the wire") == 1 && setUp.peer.Copies("queued") == 0, 17);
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

// The program started again on the set-up's folder; its pid, -1 when it did not start.
pid_t StartAgain(TextSetUp& setUp) { return StartServer(setUp.program.sandbox, setUp.program.port); }

// The server gone while a text is on the wire and two wait behind it: its port closed (no
// answer over UDP), then a new registration that fails; or, over TCP and TLS, hung (it drops
// the account's connection, takes the next one and answers nothing), the account registering
// again by itself. The two fail as soon as the registration has, as not sent since the account
// is not registered, over every transport, and "sendMessage" answers 1 while it is not; over
// a connection the one on the wire, whose connection dropped, is told so too (it read "Service
// Unavailable": one outage, two reasons). Before, over UDP each waited
// out the transaction time-out of the one before (32 s apiece) and "sendMessage" answered 0;
// over TCP they read "Message cancelled" when the phone let its contacts go before the
// registration failed. The text "sendMessage" refuses meanwhile is told in "outgoing_message"
// and stored failed, with that reason (once over UDP: the next start's history reads it);
// before, it left no event and no row.
TEST(HeadlessTextOutcome, TheTextsOfAnAccountWhoseServerIsGoneFailAtOnce) {
  struct Case {
    const char* name;
    bool hung;  // else its port closes
    std::vector<TransportRow> transports;
  };
  const Case cases[] = {{"its port closed", false, kTransports}, {"hung", true, kConnections}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverEachTransport(
        [&c](TextSetUp& setUp) {
          setUp.peer.Hold(true);
          CHILD_CHECK(setUp.Send("first") == "0", 10);
          CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.peer.Waiting() == 1; }), 11);
          CHILD_CHECK(setUp.Send("second") == "0" && setUp.Send("third") == "0", 12);
          if (c.hung) {
            setUp.peer.Hang();
          } else {
            setUp.peer.Silence();
            CHILD_CHECK(setUp.client.Apply(setUp.account), 13);
          }
          const auto failed = [&](const std::string& text) {
            for (const std::string& t : setUp.Outcomes())
              if (t.rfind(text + ": 2 ", 0) == 0) return true;
            return false;
          };
          // The new REGISTER's time-out is 2 s; each text before them waited out 32 s.
          const bool told =
              Within(setUp.client, std::chrono::seconds(15), [&] { return failed("second") && failed("third"); });
          for (const std::string& t : setUp.Outcomes()) std::fprintf(stderr, "told %s\n", t.c_str());
          CHILD_CHECK(told, 15);
          const auto toldAs = [&](const std::string& outcome) {
            const std::vector<std::string> outcomes = setUp.Outcomes();
            return std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end();
          };
          for (const char* queued : {"second", "third"})
            CHILD_CHECK(toldAs(std::string(queued) + R"(: 2 "not sent: the account is not registered")"), 17);
          // One outage, one reason: over a connection the first, whose connection dropped under
          // it, reads as the others do (before, "Service Unavailable"); over UDP it waits out
          // its own time-out.
          if (setUp.transport != 0)
            CHILD_CHECK(toldAs(R"(first: 2 "not sent: the account is not registered")"), 18);
          // Refused, and kept: told with the reason and stored so.
          CHILD_CHECK(setUp.Send("while down") == "1", 16);
          const bool refusedTold = setUp.client.AnswerUntil(
              [&] { return toldAs(R"(while down: 2 "not sent: the account is not registered")"); });
          for (const std::string& t : setUp.Outcomes()) std::fprintf(stderr, "then told %s\n", t.c_str());
          CHILD_CHECK(refusedTold, 19);
          CHILD_CHECK(StopProgram(setUp.program), 20);
          if (setUp.transport != 0) return 0;
          const pid_t again = StartAgain(setUp);
          Reaper reaper(again);
          CHILD_CHECK(again > 0, 21);
          AccountClient next;
          CHILD_CHECK(next.Open(setUp.program.port), 22);
          const std::string stored = StoredTexts(next);
          std::fprintf(stderr, "stored:\n%s\n", stored.c_str());
          CHILD_CHECK(stored.rfind("while down: not sent: the account is not registered\n", 0) == 0, 23);
          CHILD_CHECK(::kill(again, SIGTERM) == 0 && WaitForExit(again, std::chrono::seconds(60)) == 0, 24);
          reaper.Release();
          return 0;
        },
        c.transports);
  }
}

// The account's server refuses its next registration (403, 404, a 5xx) while a text is on
// the wire and one waits behind it: the queued one fails at once, "not sent: the account is
// not registered", as when the server is gone, and a text sent then is refused ("sendMessage"
// answers 1), told in "outgoing_message" and stored failed with that reason, also once the
// phone is renumbered and has no subscription at all. Before, a text refused left no event,
// and one without a subscription no history row either.
TEST(HeadlessTextOutcome, TheTextsOfAnAccountWhoseRegistrationIsRefusedFailSayingSo) {
  for (const int code : {403, 404, 500, 503}) {
    SCOPED_TRACE(code);
    OverEachTransport([code](TextSetUp& setUp) {
      setUp.peer.Hold(true);
      CHILD_CHECK(setUp.Send("first") == "0", 10);
      CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.peer.Waiting() == 1; }), 11);
      CHILD_CHECK(setUp.Send("queued") == "0", 12);
      setUp.peer.RefuseRegistrations(code);
      CHILD_CHECK(setUp.client.Apply(setUp.account), 13);
      const auto toldAs = [&](const std::string& outcome) {
        const std::vector<std::string> outcomes = setUp.Outcomes();
        return std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end();
      };
      const std::string reason = R"(: 2 "not sent: the account is not registered")";
      CHILD_CHECK(setUp.client.AnswerUntil([&] { return toldAs("queued" + reason); }), 14);
      CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.client.Get(setUp.account, "state") != "3"; }), 15);
      CHILD_CHECK(setUp.Send("refused") == "1", 16);
      // Renumbered meanwhile, the phone has no subscription the account could make.
      CHILD_CHECK(setUp.client.Set(setUp.phone, "phone", R"("carol")") &&
                      setUp.client.Execute(setUp.bob, "apply").find(R"("result":0)") != std::string::npos,
                  17);
      CHILD_CHECK(setUp.Send("to carol") == "1", 18);
      const bool told = setUp.client.AnswerUntil([&] { return toldAs("refused" + reason) && toldAs("to carol" + reason); });
      for (const std::string& t : setUp.Outcomes()) std::fprintf(stderr, "told %s\n", t.c_str());
      CHILD_CHECK(told, 19);
      setUp.peer.Hold(false);
      CHILD_CHECK(StopProgram(setUp.program), 20);
      const pid_t again = StartAgain(setUp);
      Reaper reaper(again);
      CHILD_CHECK(again > 0, 21);
      AccountClient next;
      CHILD_CHECK(next.Open(setUp.program.port), 22);
      const std::string stored = StoredTexts(next);
      std::fprintf(stderr, "stored:\n%s\n", stored.c_str());
      CHILD_CHECK(stored.rfind("to carol: not sent: the account is not registered\nrefused: not sent: the account is "
                               "not registered\n",
                               0) == 0,
                  23);
      CHILD_CHECK(::kill(again, SIGTERM) == 0 && WaitForExit(again, std::chrono::seconds(60)) == 0, 24);
      reaper.Release();
      return 0;
    });
  }
}

// "t0" .. the count's texts, the first on the wire (the peer holds it), the others queued
// behind it; false when one was not taken.
bool SendHeldAndQueued(TextSetUp& setUp, int count) {
  setUp.peer.Hold(true);
  if (setUp.Send("t0") != "0" || !setUp.client.AnswerUntil([&] { return setUp.peer.Waiting() == 1; })) return false;
  for (int i = 1; i < count; ++i)
    if (setUp.Send("t" + std::to_string(i)) != "0") return false;
  return true;
}

// The outcomes sorted, for rows in which a text that went again may pass the ones behind it.
std::vector<std::string> Sorted(std::vector<std::string> outcomes) {
  std::sort(outcomes.begin(), outcomes.end());
  return outcomes;
}

// The server resets the account's connection while a text is on the wire and the others wait
// behind it, and serves on: the account registers again and the queued texts go out once
// each, the one on the wire once more, as the same request (its Call-ID and CSeq, on a new
// branch: one text at the peer, which came twice); all are told sent, also when the peer
// answers that copy 482 (it took the first). A second reset of the text sent again tells it
// the loss, the others still go. 10 and 100 texts, over TCP and TLS. Before, the one on the
// wire read "Service Unavailable", the next one went, and every other read "Message
// cancelled" and never left; the copy was a new request, which the peer kept as a second text.
TEST(HeadlessTextOutcome, TextsWaitForAConnectionTheServerDroppedAsForARegistration) {
  struct Case {
    const char* name;
    int texts;
    int resets;  // of the first text's connection, each while the peer holds it
    bool merging;  // the peer answers the copy of a text it took 482
  };
  const Case cases[] = {{"10 texts", 10, 1, false},
                        {"100 texts", 100, 1, false},
                        {"the reset twice in a row", 10, 2, false},
                        {"the copy answered 482", 10, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverEachTransport(
        [&c](TextSetUp& setUp) {
          setUp.peer.Merge(c.merging);
          CHILD_CHECK(SendHeldAndQueued(setUp, c.texts), 10);
          for (int reset = 1; reset <= c.resets; ++reset) {
            const int registers = setUp.peer.Registers();
            setUp.peer.Reset();
            // Sent again once the account has registered again, and held again.
            if (reset < c.resets)
              CHILD_CHECK(setUp.client.AnswerUntil(
                              [&] { return setUp.peer.Registers() > registers && setUp.peer.Waiting() == 1; }),
                          11);
          }
          setUp.peer.Hold(false);
          const bool all = setUp.AwaitOutcomes(static_cast<size_t>(c.texts));
          // A copy sent after its answer, or a text sent more often, would come meanwhile.
          Settle(setUp.client, std::chrono::seconds(1));
          for (const std::string& t : setUp.Outcomes())
            if (t.find(": 1") == std::string::npos) std::fprintf(stderr, "told %s\n", t.c_str());
          CHILD_CHECK(all, 12);
          std::vector<std::string> expected;
          for (int i = 0; i < c.texts; ++i) expected.push_back("t" + std::to_string(i) + ": 1");
          if (c.resets > 1) expected.front() = R"(t0: 2 "Service Unavailable")";
          CHILD_CHECK(Sorted(setUp.Outcomes()) == Sorted(expected), 13);
          CHILD_CHECK(setUp.peer.Copies("t0") == 1 && setUp.peer.Arrivals("t0") == 2, 14);
          for (int i = 1; i < c.texts; ++i) CHILD_CHECK(setUp.peer.Copies("t" + std::to_string(i)) == 1, 15);
          CHILD_CHECK(StopProgram(setUp.program), 20);
          return 0;
        },
        kConnections);
  }
}

// Ten texts queued behind one on the wire, then a peer that resets the connection of every
// MESSAGE it gets, answering none (each registration still holds): every text goes twice, the
// second time as the same request, and is then told the loss, and nothing more goes out.
// Before, the first read "Service Unavailable" and the others "Message cancelled".
TEST(HeadlessTextOutcome, ATextWhoseConnectionDropsEachTimeGoesTwiceAndIsToldTheLoss) {
  OverEachTransport(
      [](TextSetUp& setUp) {
        constexpr int kTexts = 10;
        CHILD_CHECK(SendHeldAndQueued(setUp, kTexts), 10);
        setUp.peer.Drop(true);
        setUp.peer.Reset();
        const bool all = setUp.AwaitOutcomes(kTexts);
        Settle(setUp.client, std::chrono::seconds(1));
        for (const std::string& t : setUp.Outcomes()) std::fprintf(stderr, "told %s\n", t.c_str());
        CHILD_CHECK(all, 11);
        std::vector<std::string> expected;
        for (int i = 0; i < kTexts; ++i) expected.push_back("t" + std::to_string(i) + R"(: 2 "Service Unavailable")");
        CHILD_CHECK(Sorted(setUp.Outcomes()) == Sorted(expected), 12);
        for (int i = 0; i < kTexts; ++i) {
          const std::string text = "t" + std::to_string(i);
          std::fprintf(stderr, "%s: %d at the peer, came %d times\n", text.c_str(), setUp.peer.Copies(text),
                       setUp.peer.Arrivals(text));
          CHILD_CHECK(setUp.peer.Copies(text) == 1 && setUp.peer.Arrivals(text) == 2, 13);
        }
        CHILD_CHECK(setUp.peer.Resets() == 2 * kTexts, 14);
        CHILD_CHECK(StopProgram(setUp.program), 20);
        return 0;
      },
      kConnections);
}

// A text still unanswered when the program stops (the peer holds it) and two queued behind
// it, beside one answered: after the next start the history reads the one on the wire failed
// as "no answer: the program stopped" (it may have arrived), the queued ones as "not sent: the
// program stopped", the answered one with no error; also when the account is not registered
// then (its server gone over UDP: a text queued behind the one on the wire failed meanwhile,
// as the account was not registered). Before, the one still on the wire kept no outcome and
// read as delivered, and then as not sent.
TEST(HeadlessTextOutcome, ATextUnansweredAtAStopReadsFailedAfterTheNextStart) {
  struct Case {
    const char* name;
    bool serverGone;
    std::vector<TransportRow> transports;
    const char* stored;  // newest first
  };
  const Case cases[] = {
      {"registered", false, kTransports,
       "queued 2: not sent: the program stopped\nqueued 1: not sent: the program stopped\nleft waiting: no answer: "
       "the program stopped\nanswered: "},
      {"its server gone",
       true,
       {{"UDP", 0}},
       "queued: not sent: the account is not registered\nleft waiting: no answer: the program stopped\nanswered: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverEachTransport(
        [&c](TextSetUp& setUp) {
          CHILD_CHECK(setUp.Send("answered") == "0" && setUp.AwaitOutcomes(1), 10);
          setUp.peer.Hold(true);
          CHILD_CHECK(setUp.Send("left waiting") == "0", 11);
          CHILD_CHECK(setUp.client.AnswerUntil([&] { return setUp.peer.Waiting() == 1; }), 12);
          if (c.serverGone) {
            CHILD_CHECK(setUp.Send("queued") == "0", 13);
            setUp.peer.Silence();
            CHILD_CHECK(setUp.client.Apply(setUp.account) && setUp.AwaitOutcomes(2), 14);
          } else {
            CHILD_CHECK(setUp.Send("queued 1") == "0" && setUp.Send("queued 2") == "0", 13);
          }
          CHILD_CHECK(StopProgram(setUp.program), 15);

          const pid_t again = StartAgain(setUp);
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
        },
        c.transports);
  }
}

// The history's event of a text awaiting its answer, as the store numbers it.
constexpr int kAwaitingEvent = 0x20001800;

// 5 and 50 texts awaiting their answer (the peer holds the first, the others queued behind
// it), stored so, when the program is killed (SIGKILL, as a crash ends it), beside one
// answered: after the next start the history reads each failed, "no answer: the program
// ended before it came", the store holds none awaiting, and none of them is sent again.
// Before, they read as delivered ones do (no error) and nobody was told.
TEST(HeadlessTextOutcome, TextsAwaitingTheirAnswerAtAKillReadFailedAfterTheNextStart) {
  for (const int count : {5, 50}) {
    SCOPED_TRACE(std::to_string(count) + " texts");
    OverEachTransport([count](TextSetUp& setUp) {
      CHILD_CHECK(setUp.Send("answered") == "0" && setUp.AwaitOutcomes(1), 10);
      CHILD_CHECK(SendHeldAndQueued(setUp, count), 11);
      // Killed once the store holds them as awaiting (its writes go to the file beside the
      // application thread).
      const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
      const std::string awaiting = "SELECT COUNT(*) FROM Detail WHERE Event = " + std::to_string(kAwaitingEvent);
      CHILD_CHECK(
          setUp.client.AnswerUntil([&] { return peertest::SqliteQuery(db, awaiting) == std::to_string(count); }), 12);
      CHILD_CHECK(::kill(-setUp.program.pid, SIGKILL) == 0 &&
                      WaitForExit(setUp.program.pid, std::chrono::seconds(30)) == 128 + SIGKILL,
                  13);

      const pid_t again = StartAgain(setUp);
      Reaper reaper(again);
      CHILD_CHECK(again > 0, 20);
      AccountClient next;
      CHILD_CHECK(next.Open(setUp.program.port), 21);
      const std::string stored = StoredTexts(next);
      std::string expected;
      for (int i = count - 1; i >= 0; --i)
        expected += "t" + std::to_string(i) + ": no answer: the program ended before it came\n";
      expected += "answered: ";
      std::fprintf(stderr, "stored:\n%s\n", stored.c_str());
      CHILD_CHECK(stored == expected, 22);
      CHILD_CHECK(peertest::SqliteQuery(db, awaiting) == "0", 23);
      // A copy sent again would reach the peer meanwhile (the account registers again).
      Settle(next, std::chrono::seconds(1));
      CHILD_CHECK(setUp.peer.Copies("t0") == 1, 24);
      for (int i = 1; i < count; ++i) CHILD_CHECK(setUp.peer.Copies("t" + std::to_string(i)) == 0, 25);
      CHILD_CHECK(::kill(again, SIGTERM) == 0 && WaitForExit(again, std::chrono::seconds(60)) == 0, 26);
      reaper.Release();
      return 0;
    });
  }
}

}  // namespace
