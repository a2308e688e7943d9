// Calls and texts over TCP and TLS through the real headless program, alice's account reaching
// kamailio over a connection (bob at kamailio over UDP, or TCP where said): a call each way is
// told accepted and ends with bob's hang-up, a call bob refuses is not cancelled after its ACK, a call whose connection goes with kamailio's process ends saying why, and a
// text kamailio closes the connection on (one larger than its buffer) fails saying why, in its
// event and its history row.
#include <signal.h>

#include <chrono>
#include <string>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;

struct TransportRow {
  const char* name;
  int transport;  // alice's transportType: 1 TCP, 2 TLS
};
const TransportRow kTransports[] = {{"TCP", 1}, {"TLS", 2}};

// body with everything up in a namespace of its own, alice's account on transport, bob
// answering by answerMode and reaching kamailio over bobTransport.
template <typename Body>
int WithAccountOver(int transport, const std::string& answerMode, Body body, const std::string& bobTransport = "udp") {
  return peertest::InLoopbackNamespace([&] {
    CallSetUp setUp("", "", false, transport);
    setUp.bobTransport = bobTransport;
    int step = 0;
    const bool up = setUp.Up(answerMode, step);
    if (!up)
      std::fprintf(stderr, "%s\n%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(), setUp.bob.Log().c_str(),
                   setUp.kamailio.log().c_str());
    CHILD_CHECK(up, step);
    return body(setUp);
  });
}

// body over each of kTransports, bob answering by answerMode, once a call to him is placed
// (step 20): body(setUp, call).
template <typename Body>
void WithACallOverEachConnection(const std::string& answerMode, Body body) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const TransportRow& row : kTransports) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithAccountOver(row.transport, answerMode, [&body](CallSetUp& setUp) {
      const std::string call = CreateCallTo(setUp.client, "bob", setUp.client.callbacks.size());
      CHILD_CHECK(!call.empty(), 20);
      return body(setUp, call);
    }));
  }
}

// bob refuses the ringing call (486): the refusal ends the INVITE, so nothing is left to
// cancel, and no CANCEL follows the ACK to kamailio (whose log names every CANCEL).
TEST(HeadlessConnection, ACallRefusedOverAConnectionIsNotCancelledAfterItsAck) {
  WithACallOverEachConnection("manual", [](CallSetUp& setUp, const std::string& call) {
    AccountClient& client = setUp.client;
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
  });
}

// kamailio's process is killed while the call is up: alice's connection closes, nothing more
// comes over it, and the call ends at once with "Network connection lost" rather than reading
// "accepted" until the person hangs up.
TEST(HeadlessConnection, ACallWhoseConnectionGoesWithItsPeerEndsSayingWhy) {
  WithACallOverEachConnection("auto", [](CallSetUp& setUp, const std::string& call) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 21);
    Settle(client, std::chrono::seconds(1));
    CHILD_CHECK(::kill(-setUp.kamailio.pid(), SIGKILL) == 0, 22);
    const auto killed = std::chrono::steady_clock::now();
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "hangup"); }), 23);
    std::fprintf(
        stderr, "the call ended %lld ms after the kill\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()));
    const std::string error = ErrorOfEvent(client.callbacks, call, "hangup");
    const std::string text = client.Get(error, "text");
    std::fprintf(stderr, "hangup: %s %s\n", client.Get(error, "layerCode").c_str(), text.c_str());
    CHILD_CHECK(text == R"("Network connection lost")", 24);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 25);
    CHILD_CHECK(setUp.Stop(), 30);
    return 0;
  });
}

// A call each way through kamailio, alice's account over each connection and bob's over TCP:
// answered, it is told "accepted", and the hang-up of the side that did not answer ends it on
// our side within a few seconds. kamailio routes the ACK and bob's BYE to the Contact alice answered or called with;
// before, an incoming call's answers named no transport, so both went over UDP where nothing
// answered: the 200 was resent, the call never told "accepted", ended 32 s later as an error.
TEST(HeadlessConnection, ACallEachWayOverAConnectionIsToldAcceptedAndEndsWithThePeersHangup) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const TransportRow& row : kTransports) {
    for (const bool incoming : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (incoming ? " incoming" : " outgoing"));
      ExpectPassed(WithAccountOver(row.transport, "manual", [incoming](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        std::string call;
        if (incoming) {
          CHILD_CHECK(setUp.bob.Command("/dial alice"), 20);
          CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 21);
          call = CallOfEvent(client.callbacks, "incoming");
          CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"accept",false)"),
                                    client.callbacks)
                              .find(R"("result":0)") != std::string::npos,
                      22);
        } else {
          call = CreateCallTo(client, "bob", client.callbacks.size());
          CHILD_CHECK(!call.empty(), 20);
          CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "ringing"); }), 21);
          CHILD_CHECK(setUp.bob.Command("/accept"), 22);
        }
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 23);
        Settle(client, std::chrono::seconds(1));
        CHILD_CHECK(!Has(CallEvents(client.callbacks, call), "hangup"), 24);
        CHILD_CHECK(setUp.bob.Command("/hangup"), 25);
        const auto hungUp = std::chrono::steady_clock::now();
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 26);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hungUp).count();
        const std::string error = ErrorOfEvent(client.callbacks, call, "hangup");
        std::fprintf(stderr, "ended %lld ms after bob's hang-up: %s\n", static_cast<long long>(ms),
                     client.Get(error, "text").c_str());
        CHILD_CHECK(ms < 5000, 27);
        CHILD_CHECK(client.Get(error, "isError") != "true", 28);
        CHILD_CHECK(setUp.Stop(), 30);
        return 0;
      }, "tcp"));
    }
  }
}

// The history event that holds a text's delivery result (and its error).
constexpr uint32_t kMessageResultEvent = 0x20001100;

struct TextRow {
  const char* name;
  int transport;        // alice's transportType
  const char* code;     // the failure's layer code
  const char* reason;   // and its text
};

// The error of the latest "outgoing_message" once it came: "code text", or "" when none came;
// the message released.
std::string FailureOfLatestText(AccountClient& client, size_t before) {
  if (!client.AnswerUntil([&] { return ContactEvents(client, "outgoing_message").size() > before; })) return "";
  const std::string sent = MessageOf(ContactEvents(client, "outgoing_message").back());
  const std::string state = client.Get(sent, "state");
  const std::string error = ObjectOf(client.Get(sent, "error"));
  const std::string failure = client.Get(error, "layerCode") + " " + client.Get(error, "text");
  // The reference the event handed over, given back as a client does once it has read it.
  if (client.Execute(sent, "release").find("error") != std::string::npos) return "not released";
  return state == "2" ? failure : "not failed";
}

// A text of 70,000 characters to bob, watched through alice: over UDP no datagram carries it
// (513 at once); over TCP and TLS kamailio reads no message larger than its 64 KiB buffer and
// closes the connection it came on (the stack's own 503, the account then registering again
// over a new one), before it a text to "nobody", whom kamailio refuses with 404. Each fails
// saying why in its "outgoing_message" event and in its history row, where the large one read
// as sent over TCP and TLS.
TEST(HeadlessConnection, ATextThatCannotBeSentFailsSayingSoOverEveryTransport) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const TextRow rows[] = {{"UDP", 0, "513", R"("Message Too Large For Transport")"},
                          {"TCP", 1, "503", R"("Service Unavailable")"},
                          {"TLS", 2, "503", R"("Service Unavailable")"}};
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectPassed(WithAccountOver(row.transport, "manual", [&row](CallSetUp& setUp) {
      AccountClient& client = setUp.client;
      CHILD_CHECK(RegisterContactEvents(client), 20);
      const std::string local = ReadyLocalService(client);
      CHILD_CHECK(!local.empty(), 21);
      std::string bob, nobody;
      const std::string bobPhone = WatchedPhone(client, local, "Bob", "Builder", "bob", bob);
      const std::string nobodyPhone = WatchedPhone(client, local, "No", "Body", "nobody", nobody);
      CHILD_CHECK(!bobPhone.empty() && !nobodyPhone.empty(), 22);
      CHILD_CHECK(client.Execute(nobodyPhone, "sendMessage", R"("hello")").find(R"("result":0)") != std::string::npos,
                  23);
      const std::string refused = FailureOfLatestText(client, 0);
      std::fprintf(stderr, "the text to nobody: %s\n", refused.c_str());
      CHILD_CHECK(refused == R"(404 "Not Found")", 24);
      CHILD_CHECK(client.Execute(bobPhone, "sendMessage", "\"" + std::string(70000, 'x') + "\"")
                          .find(R"("result":0)") != std::string::npos,
                  25);
      const std::string tooLarge = FailureOfLatestText(client, 1);
      std::fprintf(stderr, "the large text: %s\n", tooLarge.c_str());
      CHILD_CHECK(tooLarge == std::string(row.code) + " " + row.reason, 26);
      CHILD_CHECK(setUp.Stop(), 28);
      // Each text's row: its result event carries its error.
      const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
      const std::string stored = peertest::SqliteQuery(
          db, "SELECT e.LayerCode || ' ' || e.Text FROM Detail d JOIN Error e ON d.Error = e.ID WHERE d.Event = " +
                  std::to_string(kMessageResultEvent) + " ORDER BY d.ID");
      std::fprintf(stderr, "stored: %s\n", stored.c_str());
      CHILD_CHECK(stored == "404 Not Found\n" + std::string(row.code) + " " + Unquoted(row.reason), 29);
      return 0;
    }));
  }
}

}  // namespace
