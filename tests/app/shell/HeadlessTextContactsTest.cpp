// Texts and calls filed under the contact they belong to, through the real headless program
// and a JSON-RPC client set up as a client is: a text sent from one of two contacts of a
// number is that contact's; the texts and calls of a number saved as a contact afterwards are
// all its own; one address written two ways ("zed", "sip:zed@<the domain>", "tel:", spaced)
// is one contact and one number in the history; calls and texts of bob with an imported and a
// saved contact of his are under one; a call from a contact's old number is not that
// contact's. kamailio, baresip as bob and the program on 127.0.0.1 in a namespace of the
// row's own; the rows read HistoryV2.db and ContactsV2.db with sqlite3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/loopback_capture.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;

const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":31})";
// The "history-filter" callback and the one "addFilter" hands its filter to.
const char kFilterEvents[] = R"({"type":"scriptObject","scriptObject":26})";
const char kAddFilter[] = R"({"type":"scriptObject","scriptObject":27})";

// The store identifier inside a contact's "ident" (the hex of "<service> <identifier>").
std::string StoreKeyOf(AccountClient& client, const std::string& contact) {
  const std::string ident = client.Get(contact, "ident");
  std::string text;
  for (size_t i = 1; i + 2 < ident.size(); i += 2)
    text += static_cast<char>(std::stoi(ident.substr(i, 2), nullptr, 16));
  return text.substr(text.rfind(' ') + 1);
}

// The history's call and message rows, one a line: "type|contact|phone", in the order written.
std::string HistoryRows(const std::string& db) {
  return peertest::SqliteQuery(db,
                               "SELECT Type || '|' || IFNULL(Contact, '') || '|' || IFNULL(Phone, '') FROM HistoryView "
                               "WHERE Type IN (16, 32) ORDER BY ID");
}

// The rows of HistoryRows not filed under contact key with phone; "" when every one is.
std::string RowsElsewhere(const std::string& db, const std::string& key, const std::string& phone) {
  return peertest::SqliteQuery(db,
                               "SELECT Type || '|' || IFNULL(Contact, '') || '|' || IFNULL(Phone, '') FROM HistoryView "
                               "WHERE Type IN (16, 32) AND (IFNULL(Contact, '') != '" +
                                   key + "' OR IFNULL(Phone, '') != '" + phone + "') ORDER BY ID");
}

// Whether every row of HistoryRows is filed under contact key with phone; those that are not
// are printed, with all the rows.
bool AllRowsUnder(const std::string& db, const std::string& key, const std::string& phone) {
  const std::string elsewhere = RowsElsewhere(db, key, phone);
  if (!elsewhere.empty())
    std::fprintf(stderr, "rows not under %s|%s:\n%s\nall:\n%s\n", key.c_str(), phone.c_str(), elsewhere.c_str(),
                 HistoryRows(db).c_str());
  return elsewhere.empty();
}

// How many hidden contacts the local store in the data folder holds.
std::string HiddenContacts(const std::string& data) {
  return peertest::SqliteQuery(data + "ContactsV2.db", "SELECT count(*) FROM Info WHERE Hidden != 0");
}

std::string CountOf(const std::string& db, const std::string& where) {
  return peertest::SqliteQuery(db, "SELECT count(*) FROM HistoryView WHERE " + where);
}

// A chat text to alice through kamailio from user, as user's own client sends it; its final
// status (0 when none came within a second).
int TextFrom(int kamailioPort, const std::string& user, int attempt, const std::string& body) {
  return MessageToAlice(kamailioPort, user + "@127.0.0.1", "from-" + std::to_string(attempt), "text/plain", body);
}

// bob calls alice and gives up after her phone rang; false when a step did not happen.
bool MissedCallFromBob(CallSetUp& setUp) {
  AccountClient& client = setUp.client;
  const size_t before = client.callbacks.size();
  if (!setUp.bob.Command("/dial alice")) return false;
  std::string call;
  if (!client.AnswerUntil([&] { return !(call = CallOfEvent(CallbacksSince(client, before), "incoming")).empty(); }))
    return false;
  // The call's contact is found before it ends: the row is named then.
  client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "replaced_contact"); });
  return setUp.bob.Command("/hangup") &&
         client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); });
}

// A call from alice to number that ends by itself (bob answers and is hung up; anyone else is
// unknown to kamailio); false when a step did not happen.
bool CallTo(CallSetUp& setUp, const std::string& number) {
  if (number == "bob") return CallAnsweredByBob(setUp, number);
  AccountClient& client = setUp.client;
  const size_t before = client.callbacks.size();
  const std::string call = CreateCallTo(client, number, before);
  return !call.empty() &&
         client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); });
}

template <typename Body>
void WithTexts(Body body) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [&body](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchContacts(client, kServiceEvents), 15);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 16);
    const int rc = body(setUp, client, local, setUp.program.sandbox.Root() + "/data/Vorlan5/");
    if (rc != 0) std::fprintf(stderr, "%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str());
    return rc;
  }));
}

// Two local contacts with bob's number, both watched: a text sent from the second is recorded
// and announced as the second's ("outgoing_message" names it, never the first, to the sending
// client and to a second client beside it), and once the first is deleted with its history,
// the second's text is still there, the second's.
TEST(HeadlessTextContacts, ATextSentFromTheSecondContactOfANumberIsThatContacts) {
  WithTexts([](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string& data) {
    const std::string db = data + "HistoryV2.db";
    std::string first, second;
    CHILD_CHECK(!WatchedPhone(client, local, "Dana", "First", "bob", first).empty(), 20);
    const std::string phone = WatchedPhone(client, local, "Dana", "Second", "bob", second);
    CHILD_CHECK(!phone.empty(), 21);
    AccountClient beside;
    CHILD_CHECK(beside.Open(setUp.program.port) && WatchContacts(beside, kServiceEvents), 21);
    // Both clients answer their callbacks in turns: a client that left its own unanswered
    // while the other was served would be one that does not read.
    CHILD_CHECK(client.Execute(phone, "sendMessage", R"("from the second")").find(R"("result":0)") != std::string::npos,
                22);
    const auto told = [](AccountClient& c) { return !ContactEvents(c, "outgoing_message").empty(); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(told(client) && told(beside)) && std::chrono::steady_clock::now() < deadline)
      for (AccountClient* c : {&client, &beside})
        AwaitCallbacks(
            c->ws, c->callbacks,
            [n = c->callbacks.size()](const std::vector<std::string>& all) { return all.size() > n; }, 100);
    CHILD_CHECK(told(client) && told(beside), 22);
    const std::string event = ContactEvents(client, "outgoing_message").back();
    const std::string named = ContactOfEvent(event);
    std::fprintf(stderr, "outgoing_message names %s\n", client.Get(named, "name").c_str());
    CHILD_CHECK(client.Get(named, "ident") == client.Get(second, "ident"), 23);
    CHILD_CHECK(event.find(phone) != std::string::npos, 24);
    Settle(client, std::chrono::seconds(2));
    CHILD_CHECK(ContactEvents(client, "outgoing_message").size() == 1, 25);
    CHILD_CHECK(ContactEvents(beside, "outgoing_message").size() == 1, 25);
    CHILD_CHECK(beside.Get(ContactOfEvent(ContactEvents(beside, "outgoing_message").front()), "ident") ==
                    client.Get(second, "ident"),
                25);
    const std::string key = StoreKeyOf(client, second);
    std::fprintf(stderr, "rows (second is %s):\n%s\n", key.c_str(), HistoryRows(db).c_str());
    CHILD_CHECK(HistoryRows(db) == "32|" + key + "|bob", 26);

    // The first goes with its history: the second's conversation stays.
    CHILD_CHECK(client.Execute(first, "remove", "true").find(R"("result":0)") != std::string::npos, 30);
    Settle(client, std::chrono::seconds(2));
    CHILD_CHECK(HistoryRows(db) == "32|" + key + "|bob", 31);
    CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
    return 0;
  });
}

// alice's call to bob through her account's "createCall" (no contact named), answered and
// hung up; false when a step did not happen.
bool AccountCallToBob(CallSetUp& setUp) {
  AccountClient& client = setUp.client;
  const size_t before = client.callbacks.size();
  if (setUp.Execute(setUp.account, "createCall", std::string(R"("bob",false,"",)") + kCreateCallback)
          .find(R"("result":0)") == std::string::npos)
    return false;
  const std::string call = CreatedCall(CallbacksSince(client, before));
  return !call.empty() &&
         client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "accepted"); }) &&
         setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos &&
         client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); });
}

// A text and a call while no contact has bob's number (the text first, or first a call from
// bob or one to bob dialled through the account), then a contact saved for him: it takes the
// earlier rows, and the later ones (a text from bob, one sent from the new contact, a call from
// bob) are its own too, none under the hidden contact made for bob.
TEST(HeadlessTextContacts, TheTextsAndCallsOfANumberSavedLaterAreAllItsContacts) {
  enum First { kText, kCallFromBob, kCallToBob };
  for (const First first : {kText, kCallFromBob, kCallToBob}) {
    SCOPED_TRACE(first == kText          ? "the text first"
                 : first == kCallFromBob ? "a call from bob first"
                                         : "a call to bob first");
    WithTexts([first](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string& data) {
      const std::string db = data + "HistoryV2.db";
      const int port = setUp.kamailio.port();
      const auto text = [&] {
        const size_t arrived = ContactEvents(client, "incoming_message").size();
        return TextFrom(port, "bob", 1, "who is this") == 200 &&
               client.AnswerUntil([&] { return ContactEvents(client, "incoming_message").size() > arrived; });
      };
      CHILD_CHECK(first == kText          ? text()
                  : first == kCallFromBob ? MissedCallFromBob(setUp)
                                          : AccountCallToBob(setUp),
                  21);
      CHILD_CHECK(first == kText ? MissedCallFromBob(setUp) : text(), 22);
      CHILD_CHECK(client.AnswerUntil([&] { return CountOf(db, "Type IN (16, 32)") == "2"; }), 23);
      // One contact for both, as the number's text and call find it.
      std::fprintf(stderr, "rows before the contact:\n%s\n", HistoryRows(db).c_str());
      CHILD_CHECK(
          peertest::SqliteQuery(db, "SELECT count(DISTINCT Contact) FROM HistoryView WHERE Type IN (16, 32)") == "1",
          23);

      std::string bob;
      const std::string phone = WatchedPhone(client, local, "Bob", "Builder", "bob", bob);
      CHILD_CHECK(!phone.empty(), 24);
      const std::string key = StoreKeyOf(client, bob);
      // The earlier rows move to the contact.
      CHILD_CHECK(client.AnswerUntil([&] { return RowsElsewhere(db, key, "bob").empty(); }), 25);

      const size_t before = ContactEvents(client, "incoming_message").size();
      CHILD_CHECK(TextFrom(port, "bob", 2, "it is bob") == 200, 30);
      CHILD_CHECK(client.AnswerUntil([&] { return ContactEvents(client, "incoming_message").size() > before; }), 31);
      const std::string in = ContactEvents(client, "incoming_message").back();
      CHILD_CHECK(client.Get(ContactOfEvent(in), "ident") == client.Get(bob, "ident"), 32);
      const std::string out = SendFrom(client, phone, "hello bob");
      CHILD_CHECK(!out.empty() && client.Get(ContactOfEvent(out), "ident") == client.Get(bob, "ident"), 33);
      CHILD_CHECK(MissedCallFromBob(setUp), 34);
      CHILD_CHECK(client.AnswerUntil([&] { return CountOf(db, "Type IN (16, 32)") == "5"; }), 35);
      Settle(client, std::chrono::seconds(1));
      CHILD_CHECK(AllRowsUnder(db, key, "bob"), 36);
      CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
      // No hidden contact of bob is left.
      CHILD_CHECK(HiddenContacts(data) == "0", 41);
      return 0;
    });
  }
}

// text with its "<port>" made port.
std::string WithPort(const std::string& text, int port) {
  const size_t at = text.find("<port>");
  return at == std::string::npos ? text : text.substr(0, at) + std::to_string(port) + text.substr(at + 6);
}

// One address written two ways: the contact's phone in one form, the peer's text, a text sent
// from the contact and a call dialled in another. Every row is the contact's with the one
// number, no hidden contact is made, and the phone's "normalizedPhone" reads that number.
TEST(HeadlessTextContacts, AnAddressWrittenTwoWaysIsOneContactAndOneNumber) {
  const struct {
    const char* name;
    const char* stored;  // the contact's phone
    bool watched;        // the phone watched through alice (a text can be sent from it)
    const char* from;    // the user the texts come from
    const char* dialled;
    const char* number;  // the rows' number
  } rows[] = {
      {"a SIP address, watched", "sip:zed@127.0.0.1", true, "zed", "zed", "zed"},
      {"a SIP address, not watched", "sip:zed@127.0.0.1", false, "zed", "zed", "zed"},
      {"a bare user, the domain's port dialled", "zed", true, "zed", "sip:zed@127.0.0.1:5060", "zed"},
      {"a spaced number, tel: dialled", " 555 0123", true, "5550123", "tel:555-0123", "5550123"},
      // The registrar's port written in the address, or "user=phone": one address still. ("<port>"
      // is kamailio's.)
      {"the registrar's address, watched", "sip:zed@127.0.0.1:<port>", true, "zed", "zed", "zed"},
      {"a bare user, the registrar's address dialled", "zed", true, "zed", "sip:zed@127.0.0.1:<port>", "zed"},
      {"a bare user, user=phone dialled", "zed", true, "zed", "sip:zed@127.0.0.1;user=phone", "zed"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    WithTexts([&r](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string& data) {
      const std::string db = data + "HistoryV2.db";
      const std::string stored = WithPort(r.stored, setUp.kamailio.port());
      const std::string dialled = WithPort(r.dialled, setUp.kamailio.port());
      std::string zed, phone;
      if (r.watched) {
        phone = WatchedPhone(client, local, "Zed", "Two", stored, zed);
      } else {
        zed = NewLocalContact(client, local, "Zed", "Two", stored);
        CHILD_CHECK(!zed.empty() && client.Set(LastItem(client), "presenceAccountMappingType", "0") &&
                        client.Execute(zed, "apply").find(R"("result":0)") != std::string::npos,
                    20);
        phone = ItemAt(client, ObjectOf(client.Get(zed, "phones")), 0);
      }
      CHILD_CHECK(!phone.empty(), 21);
      CHILD_CHECK(client.Get(phone, "normalizedPhone") == "\"" + std::string(r.number) + "\"", 22);
      const std::string key = StoreKeyOf(client, zed);
      const size_t before = ContactEvents(client, "incoming_message").size();
      CHILD_CHECK(TextFrom(setUp.kamailio.port(), r.from, 1, "hello alice") == 200, 23);
      CHILD_CHECK(client.AnswerUntil([&] { return ContactEvents(client, "incoming_message").size() > before; }), 24);
      CHILD_CHECK(client.Get(ContactOfEvent(ContactEvents(client, "incoming_message").back()), "ident") ==
                      client.Get(zed, "ident"),
                  25);
      int written = 1;
      if (r.watched) {
        CHILD_CHECK(!SendFrom(client, phone, "hello zed").empty(), 26);
        ++written;
      }
      CHILD_CHECK(CallTo(setUp, dialled), 27);
      ++written;
      CHILD_CHECK(client.AnswerUntil([&] { return CountOf(db, "Type IN (16, 32)") == std::to_string(written); }), 28);
      // The call's contact is found after its row is written.
      client.AnswerUntil([&] { return RowsElsewhere(db, key, r.number).empty(); });
      CHILD_CHECK(AllRowsUnder(db, key, r.number), 29);
      CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
      CHILD_CHECK(HiddenContacts(data) == "0", 41);
      return 0;
    });
  }
}

// bob as a contact imported from a CSV file and as a contact saved for him (watched): calls
// dialled to "bob", a text sent from the saved contact and texts from bob are all the saved
// contact's, one person in the history.
TEST(HeadlessTextContacts, CallsAndTextsOfBobWithAnImportedAndASavedContactAreOneContacts) {
  WithTexts([](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string& data) {
    const std::string db = data + "HistoryV2.db";
    const std::string file = setUp.program.sandbox.Root() + "/tmp/bob.csv";
    std::ofstream(file, std::ios::binary) << "Name,Phone\r\nBob Imported,bob\r\n";
    const std::string import =
        PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
    CHILD_CHECK(!import.empty(), 20);
    CHILD_CHECK(client.Execute(import, "analyzeFile", "\"" + file + "\"").find(R"("result":0)") != std::string::npos,
                21);
    CHILD_CHECK(client.Execute(import, "setColumnType", "0,4").find(R"("result":0)") != std::string::npos &&
                    client.Execute(import, "setColumnType", "1,14").find(R"("result":0)") != std::string::npos,
                22);
    client.Execute(import, "processData");
    const std::string contacts = ObjectOf(client.Get(import, "contacts"));
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(contacts, "count") == "1"; }), 23);
    const int saved = Count(client, kContactEvents, R"("saved")");
    CHILD_CHECK(client.Execute(ItemAt(client, contacts, 0), "copy", local).find(R"("result":0)") != std::string::npos,
                24);
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") > saved; }), 25);
    client.Execute(import, "release");

    std::string bob;
    const std::string phone = WatchedPhone(client, local, "Bob", "Saved", "bob", bob);
    CHILD_CHECK(!phone.empty(), 26);
    const std::string key = StoreKeyOf(client, bob);
    for (int call = 0; call < 2; ++call) CHILD_CHECK(CallTo(setUp, "bob"), 30);
    CHILD_CHECK(!SendFrom(client, phone, "hello bob").empty(), 31);
    const size_t before = ContactEvents(client, "incoming_message").size();
    CHILD_CHECK(TextFrom(setUp.kamailio.port(), "bob", 1, "hello alice") == 200, 32);
    CHILD_CHECK(client.AnswerUntil([&] { return ContactEvents(client, "incoming_message").size() > before; }), 33);
    CHILD_CHECK(client.AnswerUntil([&] { return CountOf(db, "Type IN (16, 32)") == "4"; }), 34);
    client.AnswerUntil([&] { return RowsElsewhere(db, key, "bob").empty(); });
    CHILD_CHECK(AllRowsUnder(db, key, "bob"), 35);
    CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
    return 0;
  });
}

// A contact whose number was bob's and is now "bobby" (which holds "bob", so that the store
// reads the contact's rows for a call from bob): a call from bob is not that contact's
// (neither the call's contact nor its row), also once the program has started again.
TEST(HeadlessTextContacts, ACallFromAContactsOldNumberIsNotThatContacts) {
  WithTexts([](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string& data) {
    const std::string db = data + "HistoryV2.db";
    const std::string roberto = NewLocalContact(client, local, "Roberto", "Builder", "bob");
    CHILD_CHECK(!roberto.empty() && client.Execute(roberto, "apply").find(R"("result":0)") != std::string::npos, 20);
    const std::string phone = ItemAt(client, ObjectOf(client.Get(roberto, "phones")), 0);
    // Saved at once after the first save, while its merge of hidden contacts may still run.
    const int saved = Count(client, kContactEvents, R"("saved")");
    CHILD_CHECK(client.Set(phone, "phone", R"("bobby")") &&
                    client.Execute(roberto, "apply").find(R"("result":0)") != std::string::npos &&
                    client.AnswerUntil([&] { return Count(client, kContactEvents, R"("saved")") > saved; }),
                21);
    const std::string key = StoreKeyOf(client, roberto);
    CHILD_CHECK(MissedCallFromBob(setUp), 22);
    CHILD_CHECK(client.AnswerUntil([&] { return CountOf(db, "Type = 16") == "1"; }), 23);
    Settle(client, std::chrono::seconds(1));
    std::fprintf(stderr, "rows (Roberto is %s):\n%s\n", key.c_str(), HistoryRows(db).c_str());
    CHILD_CHECK(CountOf(db, "Type = 16 AND Contact = '" + key + "'") == "0", 24);
    CHILD_CHECK(setUp.Stop(), 25);

    const pid_t again = StartServer(setUp.program.sandbox, setUp.program.port);
    Reaper reaper(again);
    CHILD_CHECK(again > 0, 30);
    AccountClient second;
    CHILD_CHECK(second.Open(setUp.program.port), 31);
    int attempt = 0;
    const int status = AwaitBinding(setUp.kamailio.port(), attempt);
    CHILD_CHECK(status != 404 && status != 0, 32);
    CHILD_CHECK(setUp.bob.Command("/dial alice"), 33);
    CHILD_CHECK(second.AnswerUntil([&] { return CountOf(db, "Type = 16") == "2"; }), 34);
    Settle(second, std::chrono::seconds(2));
    CHILD_CHECK(setUp.bob.Command("/hangup"), 35);
    Settle(second, std::chrono::seconds(1));
    std::fprintf(stderr, "rows after the start:\n%s\n", HistoryRows(db).c_str());
    CHILD_CHECK(CountOf(db, "Type = 16 AND Contact = '" + key + "'") == "0", 36);
    CHILD_CHECK(::kill(again, SIGTERM) == 0, 37);
    CHILD_CHECK(ExitReported(again, setUp.program.sandbox, std::chrono::seconds(60)) == 0, 38);
    reaper.Release();
    return 0;
  });
}

// The name of the contact of each "history_updated_common" the client is told of, read as a
// client reads it, while the callback runs (its detail is held only then), until done(names)
// holds or 30 s passed; the names told, in order.
std::vector<std::string> NamesTold(AccountClient& client,
                                   const std::function<bool(const std::vector<std::string>&)>& done) {
  std::vector<std::string> names;
  const std::regex told(R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}),"history_updated_common"\])re");
  const std::regex callbackId(R"re("id":("[^"]*"|[0-9]+))re");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string message;
  while (!done(names) && std::chrono::steady_clock::now() < deadline) {
    if (!client.ws.Receive(message, 200)) continue;
    message = Compact(message);
    if (message.find(R"("method":"callback")") == std::string::npos) continue;
    client.callbacks.push_back(message);
    std::smatch detail, id;
    if (message.find(std::string(R"("params":[)") + kFilterEvents) != std::string::npos &&
        std::regex_search(message, detail, told)) {
      const std::string contact = ObjectOf(client.Get(detail[1].str(), "contact"));
      names.push_back(contact.empty() ? "" : client.Get(contact, "name"));
      std::fprintf(stderr, "told: %s\n", names.back().c_str());
    }
    if (!std::regex_search(message, id, callbackId) ||
        !client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})"))
      break;
  }
  return names;
}

// A text sent from bob's contact, listed by a client's history filter kept open (grouped by
// contact, as the chat's list of conversations is) and named by the contact; then the client
// sets and applies the local store's "hideContactsWithoutName", which makes the store's source
// anew: the row is told of it and, read as it is told, comes to name the contact again (never
// left at the number, which is what the row showed before the new source could answer).
TEST(HeadlessTextContacts, AHistoryRowNamesItsContactAgainAfterTheStoreIsMadeAnew) {
  WithTexts([](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string&) {
    std::string roberto;
    const std::string phone = WatchedPhone(client, local, "Roberto", "Builder", "bob", roberto);
    CHILD_CHECK(!phone.empty() && !SendFrom(client, phone, "hello bob").empty(), 20);
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("history-filter",)") + kFilterEvents)
                        .find(R"("result":0)") != std::string::npos,
                21);
    const std::string service = ObjectOf(client.Get(client.root, "historyService"));
    const size_t before = client.callbacks.size();
    CHILD_CHECK(client.Execute(service, "addFilter", kAddFilter).find(R"("result":0)") != std::string::npos, 22);
    const std::string filter = ObjectReportedTo(client.callbacks, before, kAddFilter);
    CHILD_CHECK(!filter.empty() && client.Execute(filter, "addType", "32").find(R"("result":0)") != std::string::npos,
                23);
    const auto completed = [&] { return Count(client, kFilterEvents, "search_completed"); };
    const int searched = completed();
    CHILD_CHECK(client.Execute(filter, "apply", "2,100").find(R"("result":0)") != std::string::npos, 24);
    CHILD_CHECK(client.AnswerUntil([&] { return completed() > searched; }), 25);
    // The contact's save and the send each asked the lists grouped by contact to be searched
    // again, and the phone gathers such asks: a run of them may begin after the first run
    // ended, the list empty until it ends. The row is read once the list holds it.
    std::string item;
    CHILD_CHECK(client.AnswerUntil([&] {
      item = ItemAt(client, ObjectOf(client.Get(filter, "histories")), 0);
      return !item.empty();
    }),
                26);
    const std::string name = client.Get(roberto, "name");
    CHILD_CHECK(name == R"("Roberto Builder")", 27);
    // The row's contact found by its service: read, then told.
    client.Get(item, "contact");
    NamesTold(client, [&](const std::vector<std::string>& names) { return !names.empty() && names.back() == name; });
    CHILD_CHECK(client.Get(ObjectOf(client.Get(item, "contact")), "name") == name, 28);

    // "apply" is sent and its answer left to NamesTold: the store's new source may tell the row
    // before that answer comes, and a callback answered while waiting for it holds its detail no
    // more when it is read.
    CHILD_CHECK(client.Set(local, "hideContactsWithoutName", "true") &&
                    client.ws.SendText(Request(++client.id, "execute", local + R"(,"apply")")),
                30);
    const std::vector<std::string> names =
        NamesTold(client, [&](const std::vector<std::string>& told) { return !told.empty() && told.back() == name; });
    CHILD_CHECK(!names.empty() && names.back() == name, 31);
    CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
    return 0;
  });
}

// bob's contact texted, then the local store made anew ("hideContactsWithoutName" applied) and
// bob texted at once from the phone the client held before: right after the "apply" answers,
// while the store's new source is still coming up, and again once it is ready. Each text
// reaches bob and is told sent. Before, a text from that phone was refused at once, "not
// sent: the phone is not watched through a registered account", while the account read
// registered.
TEST(HeadlessTextContacts, ATextSentAsTheStoreIsMadeAnewReachesItsContact) {
  WithTexts([](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string&) {
    std::string roberto;
    const std::string phone = WatchedPhone(client, local, "Roberto", "Builder", "bob", roberto);
    CHILD_CHECK(!phone.empty() && !SendFrom(client, phone, "before").empty(), 20);
    const auto send = [&](const std::string& text) {
      const std::string reply = client.Execute(phone, "sendMessage", "\"" + text + "\"");
      std::fprintf(stderr, "%s: %s\n", text.c_str(), reply.c_str());
      return reply.find(R"("result":0)") != std::string::npos;
    };
    CHILD_CHECK(client.Set(local, "hideContactsWithoutName", "true") &&
                    client.Execute(local, "apply").find("error") == std::string::npos,
                22);
    CHILD_CHECK(send("right after"), 23);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(local, "state") == "3"; }), 24);
    CHILD_CHECK(send("once ready"), 25);
    const auto arrived = [&] {
      for (const char* text : {"right after", "once ready"})
        if (setUp.bob.Log().find(std::string("\"") + text + "\"") == std::string::npos) return false;
      return true;
    };
    CHILD_CHECK(client.AnswerUntil(arrived), 26);
    CHILD_CHECK(client.AnswerUntil([&] { return ContactEvents(client, "outgoing_message").size() >= 3; }), 27);
    for (const std::string& event : ContactEvents(client, "outgoing_message"))
      CHILD_CHECK(client.Get(MessageOf(event), "state") == "1", 28);
    CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
    return 0;
  });
}

// baresip as user@domain, reaching alice through kamailio without registering there, as a
// party of another domain whose calls the server relays; false when it did not start.
bool StartStranger(baresiptest::Process& stranger, const std::string& address, int kamailioPort) {
  stranger.SetAccountLine("<sip:" + address + ">;outbound=\"sip:127.0.0.1:" + std::to_string(kamailioPort) +
                          "\";regint=0;audio_codecs=PCMU");
  return stranger.Start(kBaresipCommandConfig, "");
}

// Ann and Bea, both numbered "zed" at alice's domain and watched: a text and a call from
// sip:zed@other.example, a stranger of another domain, are filed under neither (both rows
// name the stranger's address), and a text from the domain's own zed is still Ann's.
TEST(HeadlessTextContacts, AStrangerOfAnotherDomainIsFiledUnderNeitherContactOfItsUser) {
  WithTexts([](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string& data) {
    const std::string db = data + "HistoryV2.db";
    const int port = setUp.kamailio.port();
    std::string ann, bea;
    CHILD_CHECK(!WatchedPhone(client, local, "Ann", "Zed", "zed", ann).empty(), 20);
    CHILD_CHECK(!WatchedPhone(client, local, "Bea", "Zed", "zed", bea).empty(), 21);
    const std::string annKey = StoreKeyOf(client, ann), beaKey = StoreKeyOf(client, bea);
    const auto textFrom = [&](const std::string& from, int attempt) -> std::string {
      const size_t arrived = ContactEvents(client, "incoming_message").size();
      if (MessageToAlice(port, from, "stranger-" + std::to_string(attempt), "text/plain", "who is this") != 200 ||
          !client.AnswerUntil([&] { return ContactEvents(client, "incoming_message").size() > arrived; }))
        return "";
      return client.Get(ContactOfEvent(ContactEvents(client, "incoming_message").back()), "ident");
    };
    const std::string texted = textFrom("zed@other.example", 1);
    CHILD_CHECK(!texted.empty(), 22);
    std::fprintf(stderr, "the stranger's text is %s's\n", texted.c_str());
    CHILD_CHECK(texted != client.Get(ann, "ident") && texted != client.Get(bea, "ident"), 23);

    baresiptest::Process stranger;
    CHILD_CHECK(StartStranger(stranger, "zed@other.example", port), 24);
    const size_t before = client.callbacks.size();
    CHILD_CHECK(stranger.Command("/dial sip:alice@127.0.0.1"), 25);
    std::string call;
    CHILD_CHECK(
        client.AnswerUntil([&] { return !(call = CallOfEvent(CallbacksSince(client, before), "incoming")).empty(); }),
        26);
    std::fprintf(stderr, "the stranger's call reads %s\n", client.Get(call, "phone").c_str());
    CHILD_CHECK(client.Get(call, "phone") == R"("sip:zed@other.example")", 27);
    Settle(client, std::chrono::seconds(1));
    CHILD_CHECK(stranger.Command("/hangup") && client.AnswerUntil([&] {
      return Has(CallEvents(CallbacksSince(client, before), call), "removed");
    }),
                28);
    CHILD_CHECK(client.AnswerUntil([&] { return CountOf(db, "Type IN (16, 32)") == "2"; }), 29);
    Settle(client, std::chrono::seconds(1));
    std::fprintf(stderr, "rows (Ann %s, Bea %s):\n%s\n", annKey.c_str(), beaKey.c_str(), HistoryRows(db).c_str());
    CHILD_CHECK(CountOf(db, "Type IN (16, 32) AND Contact IN ('" + annKey + "', '" + beaKey + "')") == "0", 30);
    CHILD_CHECK(CountOf(db, "Type IN (16, 32) AND Phone = 'sip:zed@other.example'") == "2", 31);

    // The domain's own zed is still the first of them; a user of the domain nobody saved is
    // named by the user, as before.
    CHILD_CHECK(textFrom("zed@127.0.0.1", 2) == client.Get(ann, "ident"), 32);
    const std::string eve = textFrom("eve@127.0.0.1", 3);
    CHILD_CHECK(!eve.empty(), 33);
    const std::string named = ContactOfEvent(ContactEvents(client, "incoming_message").back());
    std::fprintf(stderr, "eve's contact is named %s\n", client.Get(named, "name").c_str());
    CHILD_CHECK(client.Get(named, "name") == R"("eve")", 34);
    CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
    return 0;
  });
}

// Ann and Bea, both numbered "bob", saved in that order: a call placed from Bea's phone
// ("createCall" on it) or with Bea named ("createCallUsingContact"), answered by bob, stays
// Bea's: no "changed_contact" when the answer names bob, the call's contact and its history
// row Bea's.
TEST(HeadlessTextContacts, ACallPlacedFromTheSecondContactOfANumberStaysItsOwn) {
  for (const bool fromPhone : {true, false}) {
    SCOPED_TRACE(fromPhone ? "createCall on the phone" : "createCallUsingContact");
    WithTexts([fromPhone](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string& data) {
      const std::string db = data + "HistoryV2.db";
      std::string contacts[2];
      for (int i = 0; i < 2; ++i) {
        contacts[i] = NewLocalContact(client, local, i == 0 ? "Ann" : "Bea", "Builder", "bob");
        CHILD_CHECK(
            !contacts[i].empty() && client.Execute(contacts[i], "apply").find(R"("result":0)") != std::string::npos,
            20 + i);
      }
      const std::string& bea = contacts[1];
      const std::string phone = ItemAt(client, ObjectOf(client.Get(bea, "phones")), 0);
      CHILD_CHECK(!phone.empty(), 22);
      const size_t before = client.callbacks.size();
      const std::string placed =
          fromPhone
              ? client.Execute(phone, "createCall", std::string(R"(false,"",)") + kCreateCallback)
              : client.Execute(setUp.account, "createCallUsingContact", bea + R"(,"bob",false,"",)" + kCreateCallback);
      CHILD_CHECK(placed.find(R"("result":0)") != std::string::npos, 23);
      const std::string call = CreatedCall(CallbacksSince(client, before));
      CHILD_CHECK(!call.empty(), 24);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "accepted"); }),
                  25);
      Settle(client, std::chrono::seconds(1));
      const std::vector<std::string> events = CallEvents(CallbacksSince(client, before), call);
      CHILD_CHECK(!Has(events, "changed_contact"), 26);
      CHILD_CHECK(client.Get(ObjectOf(client.Get(call, "contact")), "ident") == client.Get(bea, "ident"), 27);
      CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos && client.AnswerUntil([&] {
        return Has(CallEvents(CallbacksSince(client, before), call), "removed");
      }),
                  28);
      Settle(client, std::chrono::seconds(1));
      std::fprintf(stderr, "rows (Bea is %s):\n%s\n", StoreKeyOf(client, bea).c_str(), HistoryRows(db).c_str());
      CHILD_CHECK(HistoryRows(db) == "16|" + StoreKeyOf(client, bea) + "|bob", 29);
      CHILD_CHECK(setUp.Stop(), 40);
      return 0;
    });
  }
}

// A call dialled to bob at another domain (127.0.0.2, which kamailio relays to bob's binding
// all the same) while Ann is numbered "bob" at alice's domain: answered, it keeps that address
// as its "phone" and its own contact; no "changed_contact" makes it Ann's when the answer
// names bob.
TEST(HeadlessTextContacts, ACallToAUserOfAnotherDomainKeepsItsAddressWhenAnswered) {
  WithTexts([](CallSetUp& setUp, AccountClient& client, const std::string& local, const std::string&) {
    const std::string ann = NewLocalContact(client, local, "Ann", "Builder", "bob");
    CHILD_CHECK(!ann.empty() && client.Execute(ann, "apply").find(R"("result":0)") != std::string::npos, 20);
    const size_t before = client.callbacks.size();
    const std::string call = AcceptedCallTo(client, "sip:bob@127.0.0.2");
    CHILD_CHECK(!call.empty(), 21);
    Settle(client, std::chrono::seconds(1));
    std::fprintf(stderr, "the call reads %s\n", client.Get(call, "phone").c_str());
    CHILD_CHECK(!Has(CallEvents(CallbacksSince(client, before), call), "changed_contact"), 22);
    CHILD_CHECK(client.Get(call, "phone") == R"("sip:bob@127.0.0.2")", 23);
    CHILD_CHECK(client.Get(ObjectOf(client.Get(call, "contact")), "ident") != client.Get(ann, "ident"), 24);
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos && client.AnswerUntil([&] {
      return Has(CallEvents(CallbacksSince(client, before), call), "removed");
    }),
                25);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  });
}

// A contact phone written as a SIP address, watched through alice: its SUBSCRIBE, its text and
// a call from it ("createCall") go to that address (at alice's own domain, every way of
// writing it, as bob's user, whose baresip takes the text and answers), never to the address
// taken as a user ("sip%3A...") nor to another port or transport.
TEST(HeadlessTextContacts, AContactPhoneWrittenAsASipAddressIsWatchedAndTextedThere) {
  const struct {
    const char* stored;   // "<port>" is kamailio's
    const char* address;  // the requests' address, its parameters aside
    bool delivered;       // bob takes the text and answers the call
  } rows[] = {
      {"sip:bob@127.0.0.1:<port>", "sip:bob@127.0.0.1", true},
      {"sip:bob@127.0.0.1", "sip:bob@127.0.0.1", true},
      {"SIPS:bob@127.0.0.1;user=phone", "sip:bob@127.0.0.1", true},
      {"sip:dave@other.example", "sip:dave@other.example", false},
  };
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.stored);
    ExpectPassed(peertest::InLoopbackNamespace([&r] {
      // alice watches the presence of her contacts: the row is about the SUBSCRIBE.
      CallSetUp setUp;
      setUp.beforeApply = [](AccountClient& client, const std::string& account) {
        return client.Set(account, "subscribePresence", "true");
      };
      int step = 0;
      CHILD_CHECK(setUp.Up("auto", step), step);
      AccountClient& client = setUp.client;
      CHILD_CHECK(WatchContacts(client, kServiceEvents), 20);
      const std::string local = ReadyLocalService(client);
      CHILD_CHECK(!local.empty(), 20);
      peertest::LoopbackCapture wire(setUp.kamailio.port());
      CHILD_CHECK(wire.ok(), 20);
      std::string contact;
      const std::string phone =
          WatchedPhone(client, local, "Watched", "Phone", WithPort(r.stored, setUp.kamailio.port()), contact);
      CHILD_CHECK(!phone.empty(), 21);
      const std::string sent = SendFrom(client, phone, "hello there");
      CHILD_CHECK(!sent.empty(), 22);
      std::vector<std::string> seen;
      client.AnswerUntil([&] {
        for (std::string& datagram : wire.Drain()) seen.push_back(std::move(datagram));
        return !RequestAddress(seen, "SUBSCRIBE").empty() && !RequestAddress(seen, "MESSAGE").empty();
      });
      const auto strip = [](const std::string& address) { return address.substr(0, address.find(';')); };
      std::fprintf(stderr, "SUBSCRIBE %s, MESSAGE %s\n", RequestAddress(seen, "SUBSCRIBE").c_str(),
                   RequestAddress(seen, "MESSAGE").c_str());
      CHILD_CHECK(strip(RequestAddress(seen, "SUBSCRIBE")) == r.address, 23);
      CHILD_CHECK(strip(RequestAddress(seen, "MESSAGE")) == r.address, 24);
      if (r.delivered) CHILD_CHECK(client.Get(MessageOf(sent), "state") == "1", 25);

      const size_t before = client.callbacks.size();
      CHILD_CHECK(
          client.Execute(phone, "createCall", std::string(R"(false,"",)") + kCreateCallback).find(R"("result":0)") !=
              std::string::npos,
          30);
      const std::string call = CreatedCall(CallbacksSince(client, before));
      CHILD_CHECK(!call.empty(), 31);
      const auto ended = [&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); };
      CHILD_CHECK(client.AnswerUntil([&] {
        for (std::string& datagram : wire.Drain()) seen.push_back(std::move(datagram));
        return !RequestAddress(seen, "INVITE").empty() &&
               (!r.delivered || Has(CallEvents(CallbacksSince(client, before), call), "accepted") || ended());
      }),
                  32);
      std::fprintf(stderr, "INVITE %s\n", RequestAddress(seen, "INVITE").c_str());
      CHILD_CHECK(strip(RequestAddress(seen, "INVITE")) == r.address, 33);
      if (r.delivered) {
        CHILD_CHECK(Has(CallEvents(CallbacksSince(client, before), call), "accepted"), 34);
        CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 35);
      }
      CHILD_CHECK(client.AnswerUntil(ended), 36);
      CHILD_CHECK(ReleaseMessages(client) && setUp.Stop(), 40);
      return 0;
    }));
  }
}

}  // namespace
