// Texts and numbers in the forms they come in, through the real headless program with
// kamailio and baresip as bob: an incoming text in another charset, or opening with a
// byte-order mark, reads the same in its "incoming_message" event and in its history row; a
// number with white space around it is called, texted and transferred to as the window, which
// trims what is typed, would; a text that comes again by another branch or as a
// retransmission is told once.
#include <chrono>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;
using namespace std::string_literals;

// The history event of a text's body.
constexpr uint32_t kMessageBodyEvent = 0x20001300;

struct IncomingRow {
  const char* name;
  const char* contentType;
  std::string body;     // as it goes on the wire
  const char* text;     // what the event and the row read, UTF-8
};

// Texts from 5550199 to alice through kamailio: ISO-8859-1 and windows-1252 bodies arrive as
// the characters they name ("café" read "caf\ufffd" before), a UTF-8 byte-order mark is
// none of the text in the event as in the history (the history's store dropped it, the event
// kept it); UTF-16 and UTF-32 texts, named by their charset or by their mark alone, arrive
// whole.
TEST(HeadlessTextForms, AnIncomingTextReadsTheSameInItsEventAndItsRow) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const IncomingRow rows[] = {
      {"ISO-8859-1", "text/plain;charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"windows-1252, quoted", "text/plain; charset=\"windows-1252\"", "\x80 5", "\xe2\x82\xac 5"},
      {"a byte-order mark", "text/plain;charset=UTF-8", "\xef\xbb\xbfhello", "hello"},
      {"a byte-order mark without charset", "text/plain", "\xef\xbb\xbfhi there", "hi there"},
      {"no charset at all", "text/plain", "plain", "plain"},
      // Nearly every UTF-16 and UTF-32 character holds a zero byte: the text is judged for a
      // NUL as converted (before, each of these was refused 400 and lost).
      {"UTF-16 with a byte-order mark", "text/plain;charset=UTF-16", "\xff\xfe" "c\0a\0f\0\xe9\0"s, "caf\xc3\xa9"},
      {"UTF-16BE by name, beyond the first plane", "text/plain; charset=UTF-16BE",
       "\0o\0k\0 \xd8\x3d\xde\x00"s, "ok \xf0\x9f\x98\x80"},
      {"a UTF-16LE mark without charset", "text/plain", "\xff\xfe" "h\0i\0 \0\xac\x20"s, "hi \xe2\x82\xac"},
      {"UTF-32 with a byte-order mark", "text/plain;charset=UTF-32",
       "\0\0\xfe\xff" "\0\0\0" "a\0\x01\xf6\0"s, "a\xf0\x9f\x98\x80"},
      {"a UTF-32LE mark without charset", "text/plain", "\xff\xfe\0\0" "z\0\0\0\xe9\0\0\0"s, "z\xc3\xa9"},
      // Named without a mark: big-endian, as RFC 2781 reads it (taken in this host's order,
      // "\0h\0e" read as CJK characters, and UTF-32 refused 400).
      {"UTF-16 by name without a mark", "text/plain;charset=UTF-16", "\0h\0e\0l\0l\0o\0 \x20\xac"s,
       "hello \xe2\x82\xac"},
      {"UTF-32 by name without a mark", "text/plain; charset=utf-32", "\0\0\0o\0\0\0k\0\x01\xf6\0"s,
       "ok\xf0\x9f\x98\x80"},
      // The mark shows the order whatever the name says (read in the named order, garbled and
      // answered 200).
      {"UTF-16LE by name, a big-endian mark", "text/plain;charset=UTF-16LE", "\xfe\xff\0c\0a\0f\0\xe9"s,
       "caf\xc3\xa9"},
  };
  ExpectPassed(WithCallSetUp("manual", [&rows](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(RegisterContactEvents(client), 20);
    int step = 20;
    for (const IncomingRow& row : rows) {
      step += 3;
      const size_t before = ContactEvents(client, "incoming_message").size();
      const int status = MessageToAlice(setUp.kamailio.port(), "5550199@127.0.0.1", "form-" + std::to_string(step),
                                        row.contentType, row.body);
      CHILD_CHECK(status == 200, step);
      CHILD_CHECK(client.AnswerUntil([&] { return ContactEvents(client, "incoming_message").size() > before; }),
                  step + 1);
      const std::string message = MessageOf(ContactEvents(client, "incoming_message").back());
      const std::string text = client.Get(message, "text");
      std::fprintf(stderr, "%s: the event reads %s\n", row.name, text.c_str());
      CHILD_CHECK(text == std::string("\"") + row.text + "\"", step + 2);
      // The reference the event handed over, given back as a client does once it has read it.
      CHILD_CHECK(client.Execute(message, "release").find("error") == std::string::npos, step + 2);
    }
    CHILD_CHECK(setUp.Stop(), 40);
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    std::string expected;
    for (const IncomingRow& row : rows) expected += std::string(expected.empty() ? "" : "\n") + row.text;
    // Each text's body is written twice to its row (before and after its contact is found).
    const std::string stored = peertest::SqliteQuery(
        db, "SELECT String FROM Detail WHERE Event = " + std::to_string(kMessageBodyEvent) +
                " GROUP BY History ORDER BY History");
    std::fprintf(stderr, "stored:\n%s\n", stored.c_str());
    CHILD_CHECK(stored == expected, 41);
    return 0;
  }));
}

// " bob " (blanks and a tab around the name) called through the phone's "createCall", a
// contact phone written " bob " then texted, and a transfer to " carol ": each goes to the
// name without the white space (before, sip:%20bob%20@ reached no one).
TEST(HeadlessTextForms, ANumberWithWhiteSpaceAroundItIsCalledTextedAndTransferredToTrimmed) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(RegisterContactEvents(client), 20);
    size_t before = client.callbacks.size();
    const std::string call = CreateCallTo(client, " bob\\t ", before);
    CHILD_CHECK(!call.empty(), 21);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "accepted"); }),
                22);
    CHILD_CHECK(client.Get(call, "phone") == R"("bob")", 23);
    CHILD_CHECK(setUp.Execute(call, "transferBlind", R"(" carol ")").find(R"("result":0)") != std::string::npos, 24);
    CHILD_CHECK(client.AnswerUntil([&] { return setUp.bob.Log().find("connecting to '<sip:carol@") != std::string::npos; }),
                25);
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 26);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 27);

    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 30);
    std::string contact;
    const std::string phone = WatchedPhone(client, local, "Bob", "Builder", " bob ", contact);
    CHILD_CHECK(!phone.empty(), 31);
    CHILD_CHECK(client.Get(phone, "phone") == R"("bob")", 32);
    CHILD_CHECK(client.Execute(phone, "sendMessage", R"("hi")").find(R"("result":0)") != std::string::npos, 33);
    CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "outgoing_message").empty(); }), 34);
    const std::string sent = MessageOf(ContactEvents(client, "outgoing_message").back());
    CHILD_CHECK(client.Get(sent, "state") == "1", 35);  // sent
    CHILD_CHECK(client.Execute(sent, "release").find("error") == std::string::npos, 36);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

// The same MESSAGE (Call-ID, CSeq and From tag) sent to the program's own port more than once
// from one sender: on another branch, as a forking proxy delivers it, it is answered 482 and
// told once, one event and one history row; on its branch again it is a retransmission,
// answered as before and told once; a new CSeq is a new text, told. Before, the second branch
// was told again, with a second row.
TEST(HeadlessTextForms, ATextThatComesAgainIsToldOnceUnlessItIsANewOne) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  struct Delivery {
    const char* branch;
    int cseq;
    int status;  // the program's final answer
  };
  struct DuplicateRow {
    const char* name;
    std::vector<Delivery> deliveries;
    int told;  // its "incoming_message" events and history rows
  };
  const DuplicateRow rows[] = {
      {"on two branches", {{"a", 1, 200}, {"b", 1, 482}}, 1},
      {"on one branch twice, a retransmission", {{"a", 1, 200}, {"a", 1, 200}}, 1},
      {"a new CSeq", {{"a", 1, 200}, {"b", 2, 200}}, 2},
  };
  ExpectPassed(WithCallSetUp("manual", [&rows](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(RegisterContactEvents(client), 20);
    const std::string opened = client.Get(ObjectOf(client.Get(client.root, "optionsSIP")), "openedPort");
    CHILD_CHECK(std::atoi(opened.c_str()) > 0, 21);
    peertest::RequestSocket sender(std::atoi(opened.c_str()));
    CHILD_CHECK(!sender.address().empty(), 22);
    int step = 22;
    for (size_t r = 0; r < std::size(rows); ++r) {
      const DuplicateRow& row = rows[r];
      const std::string id = "dup-" + std::to_string(r);
      for (const Delivery& d : row.deliveries) {
        ++step;
        const std::string branch = "z9hG4bK-" + id + d.branch;
        const std::string message =
            "MESSAGE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + sender.address() + ";branch=" + branch +
            "\r\nMax-Forwards: 70\r\nFrom: <sip:5550199@127.0.0.1>;tag=" + id +
            "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + id + "@127.0.0.1\r\nCSeq: " + std::to_string(d.cseq) +
            " MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(id.size()) + "\r\n\r\n" + id;
        const int status = sender.Send(message, branch);
        std::fprintf(stderr, "%s, %s: %d\n", row.name, d.branch, status);
        CHILD_CHECK(status == d.status, step);
      }
    }
    // A text told twice would be told within this.
    Settle(client, std::chrono::seconds(1));
    const auto told = [&](const std::string& text) {
      int n = 0;
      for (const std::string& event : ContactEvents(client, "incoming_message")) {
        const std::string message = MessageOf(event);
        n += client.Get(message, "text") == "\"" + text + "\"" ? 1 : 0;
      }
      return n;
    };
    for (size_t r = 0; r < std::size(rows); ++r) CHILD_CHECK(told("dup-" + std::to_string(r)) == rows[r].told, 40);
    for (const std::string& event : ContactEvents(client, "incoming_message"))
      CHILD_CHECK(client.Execute(MessageOf(event), "release").find("error") == std::string::npos, 41);
    CHILD_CHECK(setUp.Stop(), 42);
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    const std::string stored = peertest::SqliteQuery(
        db, "SELECT String, COUNT(DISTINCT History) FROM Detail WHERE Event = " + std::to_string(kMessageBodyEvent) +
                " AND String LIKE 'dup-%' GROUP BY String ORDER BY String");
    std::fprintf(stderr, "rows:\n%s\n", stored.c_str());
    std::string expected;
    for (size_t r = 0; r < std::size(rows); ++r)
      expected += (expected.empty() ? "" : "\n") + ("dup-" + std::to_string(r)) + "|" + std::to_string(rows[r].told);
    CHILD_CHECK(stored == expected, 43);
    return 0;
  }));
}

}  // namespace
