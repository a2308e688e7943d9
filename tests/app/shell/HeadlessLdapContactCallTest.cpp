// A directory contact called end to end through the real headless program: slapd holds bob
// with the number of baresip's account at kamailio, the LDAP contact service (anonymous
// bind) is added over JSON-RPC, the contact list's filter finds bob, alice calls the number
// read from that contact's phone, baresip answers, and the history service's filter lists
// the call with the directory's contact and service. A call on the account to the typed
// number, whose contact is found only when bob answers, stays one row, also after a restart.
// All on 127.0.0.1 in a namespace of the test's own.
#include <cstdlib>
#include <string>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "peer/slapd.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;

// The client's handles for the "contact-service" and "history-filter" callbacks.
const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":41})";
const char kFilterEvents[] = R"({"type":"scriptObject","scriptObject":42})";

// bob's directory entry carries the number baresip registered at kamailio.
const char kDirectory[] = R"(dn: ou=People,dc=test
objectClass: organizationalUnit
ou: People

dn: cn=Bob Baresip,ou=People,dc=test
objectClass: inetOrgPerson
cn: Bob Baresip
sn: Baresip
givenName: Bob
telephoneNumber: bob
)";

// The LDAP service added over slapd and ready (state 3); "" when a step failed.
std::string AddedDirectory(AccountClient& client, const peertest::Slapd& slapd) {
  if (client.Execute(client.root, "registerCallback", std::string(R"("contact-service",)") + kServiceEvents)
          .find(R"("result":0)") == std::string::npos)
    return "";
  const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
  if (services.empty() || !client.AnswerUntil([&] { return client.Get(services, "count") == "2"; })) return "";
  if (client.Execute(services, "addContactServiceLDAP",
                     R"("Directory",")" + slapd.hostPort() + R"(","","","dc=test",0,0)")
              .find(R"("result":0)") == std::string::npos ||
      client.Get(services, "count") != "3")
    return "";
  const std::string ldap = ItemAt(client, services, 2);
  if (ldap.empty() || !client.AnswerUntil([&] { return client.Get(ldap, "state") == "3"; })) return "";
  return ldap;
}

// The history's call rows (type 16) as a filter run lists them, once the run has ended; ""
// when a step failed.
std::string CallRows(AccountClient& client) {
  if (client.Execute(client.root, "registerCallback", std::string(R"("history-filter",)") + kFilterEvents)
          .find(R"("result":0)") == std::string::npos)
    return "";
  const std::string service = ObjectOf(client.Get(client.root, "historyService"));
  const std::string filter = service.empty() ? "" : PinnedItem(client, service, "addFilter", kItem);
  if (filter.empty() || client.Execute(filter, "addType", "16").find(R"("result":0)") == std::string::npos) return "";
  const int searched = Count(client, kFilterEvents, "search_completed");
  if (client.Execute(filter, "apply", "1,100").find(R"("result":0)") == std::string::npos ||
      !client.AnswerUntil([&] { return Count(client, kFilterEvents, "search_completed") > searched; }))
    return "";
  return ObjectOf(client.Get(filter, "histories"));
}

TEST(HeadlessLdapContactCall, ADirectoryContactCalledShowsInTheHistory) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    peertest::Slapd slapd(kDirectory);
    CHILD_CHECK(slapd.ok(), 20);
    const std::string ldap = AddedDirectory(client, slapd);
    CHILD_CHECK(!ldap.empty(), 21);

    // bob found in the directory; the number dialled is the one his phone holds.
    const std::string bob = FoundContact(client, kServiceEvents, "bob");
    CHILD_CHECK(!bob.empty() && client.Get(bob, "name").find("Bob") != std::string::npos, 22);
    const std::string phones = ObjectOf(client.Get(bob, "phones"));
    CHILD_CHECK(!phones.empty() && client.Get(phones, "count") == "1", 23);
    const std::string phone = ItemAt(client, phones, 0);
    CHILD_CHECK(!phone.empty(), 24);
    const std::string number = Unquoted(client.Get(phone, "phone"));
    CHILD_CHECK(number == "bob", 25);
    CHILD_CHECK(CallAnsweredByBob(setUp, number), 26);

    // The history's call rows list the call to that number, with a duration.
    const std::string histories = CallRows(client);
    CHILD_CHECK(!histories.empty() && client.Get(histories, "count") == "1", 36);
    const std::string row = ItemAt(client, histories, 0);
    CHILD_CHECK(!row.empty() && client.Get(row, "type") == "16", 37);
    const std::string summary = ObjectOf(client.Get(row, "callSummary"));
    CHILD_CHECK(!summary.empty() && Unquoted(client.Get(summary, "peerNumber")) == number, 38);
    CHILD_CHECK(std::atol(client.Get(summary, "duration").c_str()) > 0 && client.Get(summary, "established") == "true",
                39);
    // The row names the directory's contact and the LDAP service it came from. A row read
    // afresh from the store shows its number's contact until the service has found the stored
    // one (the item is then told "history_updated_common").
    const std::string contactService = ObjectOf(client.Get(row, "contactService"));
    CHILD_CHECK(contactService == ldap && client.Get(contactService, "name") == R"("Directory")", 40);
    const auto bobShown = [&] {
      const std::string contact = ObjectOf(client.Get(row, "contact"));
      return !contact.empty() && client.Get(contact, "name").find("Bob") != std::string::npos;
    };
    CHILD_CHECK(client.AnswerUntil(bobShown), 41);
    CHILD_CHECK(setUp.Stop(), 50);
    return 0;
  }));
}

// The account's "createCall" with the number typed: the call looks the number up at once and
// its contact becomes the directory's bob ("replaced_contact"). That names the call's one
// row; bob's answer, which reports the same number, starts neither a second lookup nor a
// second row.
TEST(HeadlessLdapContactCall, ATypedNumberWhoseContactIsFoundLaterIsOneRow) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    peertest::Slapd slapd(kDirectory);
    CHILD_CHECK(slapd.ok(), 20);
    const std::string ldap = AddedDirectory(client, slapd);
    CHILD_CHECK(!ldap.empty(), 21);
    const size_t before = client.callbacks.size();
    CHILD_CHECK(setUp.Execute(setUp.account, "createCall", std::string(R"("bob",false,"",)") + kCreateCallback)
                        .find(R"("result":0)") != std::string::npos,
                22);
    std::vector<std::string> since(client.callbacks.begin() + static_cast<long>(before), client.callbacks.end());
    const std::string call = CreatedCall(since);
    CHILD_CHECK(!call.empty(), 23);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "replaced_contact"); }), 24);
    CHILD_CHECK(client.Get(ObjectOf(client.Get(call, "contact")), "name").find("Bob") != std::string::npos, 24);
    const auto decoded = [&] { return baresiptest::ReadWavSamples(setUp.bob.FileEndingIn("-dec.wav")).size(); };
    CHILD_CHECK(client.AnswerUntil([&] { return decoded() >= static_cast<size_t>(kRate + kRate / 2); }), 25);
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 26);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 27);
    CHILD_CHECK(!Has(CallEvents(client.callbacks, call), "changed_contact"), 27);
    CHILD_CHECK(setUp.Stop(), 28);

    // One call row, from its creation to its end, naming the directory's service.
    const std::string file = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    CHILD_CHECK(peertest::SqliteQuery(file, "PRAGMA integrity_check") == "ok", 30);
    const std::string rows = peertest::SqliteQuery(
        file,
        "SELECT count(*), group_concat(Phone), count(DISTINCT Date), min(Provider <> '') FROM HistoryView "
        "WHERE Type = 16");
    if (rows != "1|bob|1|1") std::fprintf(stderr, "rows: %s\n", rows.c_str());
    CHILD_CHECK(rows == "1|bob|1|1", 31);
    const std::string steps = peertest::SqliteQuery(
        file,
        "SELECT sum(Event = 268439552), sum(Event = 268440064), max(CASE WHEN Event = 268440832 THEN Integer END) "
        "FROM DetailView");  // created, terminated, duration
    if (steps.rfind("1|1|", 0) != 0) std::fprintf(stderr, "steps: %s\n", steps.c_str());
    CHILD_CHECK(steps.rfind("1|1|", 0) == 0 && std::atol(steps.c_str() + 4) >= 1, 32);

    // Started again on the same files: the history service lists that one row.
    const pid_t again = StartServer(setUp.program.sandbox, setUp.program.port);
    Reaper reaper(again);
    CHILD_CHECK(again > 0, 40);
    AccountClient next;
    CHILD_CHECK(next.Open(setUp.program.port), 41);
    const std::string histories = CallRows(next);
    CHILD_CHECK(!histories.empty() && next.Get(histories, "count") == "1", 47);
    CHILD_CHECK(::kill(again, SIGTERM) == 0 && WaitForExit(again, std::chrono::seconds(60)) == 0, 48);
    reaper.Release();
    return 0;
  }));
}

// A call to the typed number hung up while it rings out, its contact still sought in the
// directory (slapd stopped until the call has gone): the directory answers after the call's
// "removed", and the call is told nothing more. Before, its "replaced_contact" came after its
// "removed".
TEST(HeadlessLdapContactCall, ACallHungUpWhileItsContactIsSoughtIsToldNothingAfterItsRemoval) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("manual", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    peertest::Slapd slapd(kDirectory);
    CHILD_CHECK(slapd.ok(), 20);
    CHILD_CHECK(!AddedDirectory(client, slapd).empty(), 21);
    slapd.Freeze();
    const size_t before = client.callbacks.size();
    CHILD_CHECK(setUp.Execute(setUp.account, "createCall", std::string(R"("bob",false,"",)") + kCreateCallback)
                        .find(R"("result":0)") != std::string::npos,
                22);
    const std::string call = CreatedCall(CallbacksSince(client, before));
    CHILD_CHECK(!call.empty(), 23);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "ringing"); }), 24);
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 25);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 26);
    slapd.Thaw();
    Settle(client, std::chrono::seconds(3));
    const std::vector<std::string> events = CallEvents(client.callbacks, call);
    std::string told;
    for (const std::string& e : events) told += e + " ";
    std::fprintf(stderr, "the call's events: %s\n", told.c_str());
    CHILD_CHECK(events.back() == "removed", 27);
    CHILD_CHECK(setUp.Stop(), 28);
    return 0;
  }));
}

}  // namespace
