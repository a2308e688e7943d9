// An LDAP contact service through the real headless program and JSON-RPC, against slapd on
// the loopback of a network namespace of the test's own: added with
// "addContactServiceLDAP", ready, its directory entries in the contact list's filter, the
// password unreadable over the API and saved only scrambled with the service's keys; a
// directory whose bind fails and one that cannot be reached ending a filter run with their
// errors beside a working one, whose size limit counts only people; one that never answers
// ending it with a time-out after the working one; each service ending a filter once, with
// its own matches, while a search of an earlier filter is out; a directory that went down
// listing nothing of an earlier search; and an XML phonebook service added with
// "addContactServiceXML" over a stand-in HTTP server.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "HeadlessContactItems.h"
#include "peer/peer_port.h"
#include "peer/slapd.h"
#include "utils/http/test_server.h"
#include "xservice/contact_remote/LdapFixture.h"
#include "xservice/contact_remote/SilentDirectory.h"

namespace {

using namespace headless;

const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":41})";

// The program's contact service list once its two built-in services are listed, with the
// "contact-service" callback registered; "" when a step failed.
std::string ServiceList(AccountClient& client, int port) {
  if (!client.Open(port) ||
      client.Execute(client.root, "registerCallback", std::string(R"("contact-service",)") + kServiceEvents)
              .find(R"("result":0)") == std::string::npos)
    return "";
  const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
  return client.AnswerUntil([&] { return client.Get(services, "count") == "2"; }) ? services : "";
}

// The name of the one contact the contact list's filter finds for text once every service
// has ended its run; "" when it found another number of contacts.
std::string FoundName(AccountClient& client, const std::string& text) {
  const std::string found = FoundContact(client, kServiceEvents, text);
  return found.empty() ? "" : client.Get(found, "name");
}

// Whether service's "search_completed" with error came among the callbacks from index from on.
bool EndedSince(const AccountClient& client, size_t from, const std::string& service, const std::string& error) {
  const std::string end = service + R"(,"search_completed",)" + error;
  for (size_t i = from; i < client.callbacks.size(); ++i)
    if (client.callbacks[i].find(end) != std::string::npos) return true;
  return false;
}

TEST(HeadlessContactServiceLdap, AnAddedDirectoryListsItsEntriesAndSavesItsKeys) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Slapd slapd(ldaptest::FixtureLdif());
    CHILD_CHECK(slapd.ok(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    AccountClient client;
    const std::string services = ServiceList(client, program.port);
    CHILD_CHECK(!services.empty(), 3);

    const std::string add = client.Execute(
        services, "addContactServiceLDAP",
        R"("Directory",")" + slapd.hostPort() + R"(","cn=binder,ou=People,dc=test","bindpw","dc=test",0,1)");
    CHILD_CHECK(add.find(R"("result":0)") != std::string::npos, 6);
    CHILD_CHECK(Count(client, kServiceEvents, R"("added")") >= 1, 7);
    CHILD_CHECK(client.Get(services, "count") == "3", 8);
    const std::string ldap = ItemAt(client, services, 2);
    CHILD_CHECK(!ldap.empty(), 9);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(ldap, "state") == "3"; }), 10);
    // Its first listing ended (a filter that comes while it is still out is another row's).
    CHILD_CHECK(client.AnswerUntil([&] { return Count(client, kServiceEvents, ldap + R"(,"search_completed")") >= 1; }),
                10);
    CHILD_CHECK(client.Get(ldap, "type") == "1" && client.Get(ldap, "name") == R"("Directory")", 11);
    CHILD_CHECK(client.Get(ldap, "host") == "\"" + slapd.hostPort() + "\"", 12);
    CHILD_CHECK(client.Get(ldap, "authenticationFlags") == "1", 13);
    CHILD_CHECK(client.Get(ldap, "password").empty(), 14);  // write-only: no value comes back

    // The list's filter finds the directory's entry.
    CHILD_CHECK(FoundName(client, "smith").find("Smith") != std::string::npos, 20);

    // Saved: the service's keys, the password scrambled.
    CHILD_CHECK(client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 30);
    const std::string config = ReadBytes(program.sandbox.Config());
    for (const std::string& piece :
         {std::string("<type>ldap</type>"), "<host>" + slapd.hostPort() + "</host>",
          std::string("<username>cn=binder,ou=People,dc=test</username>"), std::string("<root>dc=test</root>"),
          std::string("<authentication_flags>simple</authentication_flags>"),
          std::string("<attribute_name>telephoneNumber</attribute_name>"),
          std::string("<use_start_tls>false</use_start_tls>")})
      CHILD_CHECK(config.find(piece) != std::string::npos, 31);
    CHILD_CHECK(config.find("bindpw") == std::string::npos, 32);
    CHILD_CHECK(config.find("<password>") != std::string::npos, 33);
    return 0;
  }));
}

// Twenty people under ou=People, the twentieth a Smith.
std::string TwentyPeople() {
  std::string ldif = "dn: ou=People,dc=test\nobjectClass: organizationalUnit\nou: People\n";
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i), last = i == 20 ? "Smith" : "Person" + n;
    ldif += "\ndn: cn=" + last + ",ou=People,dc=test\nobjectClass: inetOrgPerson\ncn: " + last + "\nsn: " + last +
            "\ntelephoneNumber: 20" + n + "\n";
  }
  return ldif;
}

// How many "search_completed" of service came among the callbacks from index from on.
int EndsSince(const AccountClient& client, size_t from, const std::string& service) {
  int n = 0;
  for (size_t i = from; i < client.callbacks.size(); ++i)
    n += client.callbacks[i].find(service + R"(,"search_completed")") != std::string::npos;
  return n;
}

// Mend: a filter is ended once by each service, for its own search, the list then holding
// what that filter finds. Each directory search is held 0.5 s, so a search of an earlier
// filter is still out when the texts come: the directory's first, made as it became ready
// (of everyone), and the searches of texts typed over (the search that runs while the next
// texts wait). Told, such a search's end came first with its own contacts (the twenty
// people, or the eleven of "person1"), a client reading the list at it read those, and the
// filter's own end followed 0.5 s later.
TEST(HeadlessContactServiceLdap, EachServiceEndsAFilterOnceWithItsOwnMatchesWhileEarlierSearchesAreOut) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Slapd slapd(TwentyPeople());
    CHILD_CHECK(slapd.ok(), 1);
    ServedProgram program("", "", {"VORLAN_TEST_HOLD_LDAP_SEARCH_MS=500"});
    CHILD_CHECK(program.pid > 0, 2);
    AccountClient client;
    const std::string services = ServiceList(client, program.port);
    CHILD_CHECK(!services.empty(), 3);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    const std::string local = ItemAt(client, services, 0);
    CHILD_CHECK(!contacts.empty() && !local.empty(), 4);
    CHILD_CHECK(client.Execute(services, "addContactServiceLDAP",
                               R"("Directory",")" + slapd.hostPort() + R"(","","","ou=People,dc=test",0,0)")
                        .find(R"("result":0)") != std::string::npos,
                5);
    const std::string ldap = ItemAt(client, services, 2);
    CHILD_CHECK(!ldap.empty(), 6);
    // Ready, its first search out (the first case's filter comes during it).
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(ldap, "state") == "3"; }), 7);

    struct Case {
      const char* what;
      std::vector<std::string> texts;  // typed in a row, each a "filter" of its own
      std::string found;               // the one contact the last one finds
    };
    std::vector<std::string> ten;
    for (int i = 1; i <= 9; ++i) ten.push_back("person" + std::to_string(i));
    ten.push_back("person7");
    const Case cases[] = {
        {"ready during the filter", {"smith"}, "Smith"},
        {"a second text typed before the first ended", {"person1", "smith"}, "Smith"},
        {"ten texts in a row", ten, "Person7"},
    };
    int step = 10;
    for (const Case& c : cases) {
      const size_t before = client.callbacks.size();
      for (const std::string& text : c.texts)
        CHILD_CHECK(client.Execute(contacts, "filter", "\"" + text + R"(",0,0,true)").find(R"("result":0)") !=
                        std::string::npos,
                    step);
      // The list as a client reads it at the directory's end, as docs/api.md says it may.
      std::string count, name;
      CHILD_CHECK(client.AnswerUntil([&] {
        if (EndsSince(client, before, ldap) == 0) return false;
        count = client.Get(contacts, "count");
        const std::string first = ItemAt(client, contacts, 0);
        name = first.empty() ? "" : client.Get(first, "name");
        return true;
      }),
                  step + 1);
      // Long enough for another end: a search after it is held as long.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
      const int directoryEnds = EndsSince(client, before, ldap), localEnds = EndsSince(client, before, local);
      std::fprintf(stderr, "%s: at the directory's end %s listed, the first %s; ends: directory %d, local %d\n",
                   c.what, count.c_str(), name.c_str(), directoryEnds, localEnds);
      CHILD_CHECK(count == "1" && name.find(c.found) != std::string::npos, step + 2);
      CHILD_CHECK(directoryEnds == 1, step + 3);
      // The local store answers at once, each text's search before the next text comes or
      // not: once per text at most, and once for a single one.
      CHILD_CHECK(localEnds >= 1 && localEnds <= static_cast<int>(c.texts.size()), step + 4);
      CHILD_CHECK(c.texts.size() > 1 || localEnds == 1, step + 5);
      CHILD_CHECK(client.Get(contacts, "count") == "1", step + 6);
      step += 10;
    }
    return 0;
  }));
}

// Eight people under ou=People; the binder lives outside the searched subtree.
std::string EightPeople() {
  std::string ldif =
      "dn: ou=People,dc=test\nobjectClass: organizationalUnit\nou: People\n\n"
      "dn: ou=System,dc=test\nobjectClass: organizationalUnit\nou: System\n\n"
      "dn: cn=binder,ou=System,dc=test\nobjectClass: inetOrgPerson\ncn: binder\nsn: Binder\n"
      "userPassword: bindpw\n";
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    ldif += "\ndn: cn=Person " + n + ",ou=People,dc=test\nobjectClass: inetOrgPerson\ncn: Person " + n +
            "\nsn: Person" + n + "\ntelephoneNumber: 10" + n + "\n";
  }
  return ldif;
}

// slapd with the eight people and the program with its service list (run with the
// environment's settings), for the rows of failing directories beside a working one;
// nowhere: an address where nothing listens.
struct BesideEightPeople {
  explicit BesideEightPeople(const std::vector<std::string>& environment = {}) : program("", "", environment) {}
  peertest::Slapd slapd{EightPeople()};
  ServedProgram program;
  AccountClient client;
  const std::string services = slapd.ok() && program.pid > 0 ? ServiceList(client, program.port) : "";
  const std::string nowhere = "127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort());
  // 0, or the step that did not come up: 1 slapd, 2 the program, 3 its service list.
  int Failed() const { return !slapd.ok() ? 1 : program.pid <= 0 ? 2 : services.empty() ? 3 : 0; }

  // "Fine", slapd's directory, added as the service list's index-th item, ready and through
  // the first search its addition starts; empty when it did not come so far.
  std::string AddFine(size_t index) {
    if (client.Execute(services, "addContactServiceLDAP",
                       R"("Fine",")" + slapd.hostPort() + R"(","","","ou=People,dc=test",0,0)")
            .find(R"("result":0)") == std::string::npos)
      return "";
    const std::string fine = ItemAt(client, services, index);
    if (fine.empty() || !client.AnswerUntil([&] { return client.Get(fine, "state") == "3"; }) ||
        !client.AnswerUntil([&] { return Count(client, kServiceEvents, fine + R"(,"search_completed")") >= 1; }))
      return "";
    return fine;
  }

  // "Hung", the silent directory, added as the service list's index-th item with its restart
  // an hour away (its first search starts as it is added); empty when it did not come so far.
  std::string AddHung(const ldaptest::SilentDirectory& silent, size_t index) {
    if (client.Execute(services, "addContactServiceLDAP",
                       R"("Hung",")" + silent.hostPort() + R"(","","","ou=People,dc=test",0,0)")
            .find(R"("result":0)") == std::string::npos)
      return "";
    const std::string hung = ItemAt(client, services, index);
    return !hung.empty() && client.Set(hung, "restartInterval", "3600") ? hung : "";
  }
};

// One filter over a directory whose bind fails, one that cannot be reached and a working one
// with a size limit of 5: each ends the run, the failing ones with their errors (1 login,
// 3 connect), and the list holds 5 people, the search base not among them.
TEST(HeadlessContactServiceLdap, EveryDirectoryEndsAFilterRunWithItsErrorAndTheLimitCountsPeople) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    BesideEightPeople row;
    if (const int step = row.Failed()) return step;
    AccountClient& client = row.client;
    const std::string& services = row.services;
    const std::string& nowhere = row.nowhere;
    peertest::Slapd& slapd = row.slapd;
    const std::string adds[] = {
        R"("Wrong",")" + slapd.hostPort() + R"(","cn=binder,ou=System,dc=test","not it","ou=People,dc=test",0,1)",
        R"("Away",")" + nowhere + R"(","","","ou=People,dc=test",0,0)",
        R"("Fine",")" + slapd.hostPort() + R"(","","","ou=People,dc=test",5,0)",
    };
    std::string added[3];
    for (int i = 0; i < 3; ++i) {
      CHILD_CHECK(client.Execute(services, "addContactServiceLDAP", adds[i]).find(R"("result":0)") != std::string::npos,
                  4);
      added[i] = ItemAt(client, services, 2 + i);
      CHILD_CHECK(!added[i].empty(), 5);
    }
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(added[2], "state") == "3"; }), 6);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(added[0], "error") == "1"; }), 7);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(added[1], "error") == "3"; }), 8);

    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 9);
    const size_t before = client.callbacks.size();
    CHILD_CHECK(client.Execute(contacts, "filter", R"("",0,0,true)").find(R"("result":0)") != std::string::npos, 10);
    const auto ended = [&](const std::string& service, const std::string& error) {
      return EndedSince(client, before, service, error);
    };
    const auto allEnded = [&] { return ended(added[0], "1") && ended(added[1], "3") && ended(added[2], "0"); };
    CHILD_CHECK(client.AnswerUntil(allEnded), 11);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(contacts, "count") == "5"; }), 12);
    for (int i = 0; i < 5; ++i) {
      const std::string item = ItemAt(client, contacts, i);
      CHILD_CHECK(!item.empty() && client.Get(item, "name").find("Person") != std::string::npos, 13);
    }
    return 0;
  }));
}

// A directory at a port where nothing listens waits to reconnect and still ends every search
// at once with its error (3, connect) beside a working one: three filter runs in a row each
// end from both within a second, long before its restart (an hour away) could bring it back.
TEST(HeadlessContactServiceLdap, ADirectoryWaitingToReconnectEndsEverySearchAtOnceWithItsError) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    BesideEightPeople row;
    if (const int step = row.Failed()) return step;
    AccountClient& client = row.client;
    const std::string& services = row.services;
    CHILD_CHECK(client.Execute(services, "addContactServiceLDAP",
                               R"("Away",")" + row.nowhere + R"(","","","ou=People,dc=test",0,0)")
                        .find(R"("result":0)") != std::string::npos,
                4);
    const std::string away = ItemAt(client, services, 2);
    CHILD_CHECK(!away.empty() && client.Set(away, "restartInterval", "3600"), 5);
    const std::string fine = row.AddFine(3);
    CHILD_CHECK(!fine.empty(), 6);
    // Waiting to reconnect (state 4) with the connect error.
    CHILD_CHECK(
        client.AnswerUntil([&] { return client.Get(away, "state") == "4" && client.Get(away, "error") == "3"; }), 9);

    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 11);
    for (int run = 0; run < 3; ++run) {
      const size_t before = client.callbacks.size();
      const auto started = std::chrono::steady_clock::now();
      CHILD_CHECK(client.Execute(contacts, "filter", R"("",0,0,true)").find(R"("result":0)") != std::string::npos, 20);
      const auto ended = [&](const std::string& service, const std::string& error) {
        return EndedSince(client, before, service, error);
      };
      CHILD_CHECK(client.AnswerUntil([&] { return ended(away, "3") && ended(fine, "0"); }), 21);
      const auto took = std::chrono::steady_clock::now() - started;
      std::fprintf(stderr, "run %d ended from both after %lld ms\n", run,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      CHILD_CHECK(took < std::chrono::seconds(1), 22);
      CHILD_CHECK(client.Get(contacts, "count") == "8", 23);
      CHILD_CHECK(client.Get(away, "state") == "4", 24);
    }
    return 0;
  }));
}

// Mend: a directory that takes the connection and never answers ends the search with a
// time-out (4) within the client's bound of 15 s, and the working directory's people are
// listed before it ends. Without the bound it held its search for good.
TEST(HeadlessContactServiceLdap, ADirectoryThatNeverAnswersEndsTheSearchWithATimeOutAfterTheOthers) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    BesideEightPeople row;
    if (const int step = row.Failed()) return step;
    AccountClient& client = row.client;
    const std::string fine = row.AddFine(2);
    CHILD_CHECK(!fine.empty(), 4);
    ldaptest::SilentDirectory silent(ldaptest::SilentDirectory::kBind);
    CHILD_CHECK(silent.ok(), 8);

    const size_t before = client.callbacks.size();
    const auto started = std::chrono::steady_clock::now();
    // Its first search starts as it is added; the filter's waits behind it.
    const std::string hung = row.AddHung(silent, 3);
    CHILD_CHECK(!hung.empty(), 9);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 11);
    CHILD_CHECK(client.Execute(contacts, "filter", R"("",0,0,true)").find(R"("result":0)") != std::string::npos, 12);
    const auto ended = [&](const std::string& service, const std::string& error) {
      return EndedSince(client, before, service, error);
    };
    CHILD_CHECK(client.AnswerUntil([&] { return ended(fine, "0"); }), 13);
    CHILD_CHECK(client.Get(contacts, "count") == "8", 14);
    CHILD_CHECK(!EndedSince(client, before, hung, ""), 15);  // still waiting for the directory
    CHILD_CHECK(client.AnswerUntil([&] { return ended(hung, "4"); }), 16);
    const auto took = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "the silent directory's search ended after %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    CHILD_CHECK(took < std::chrono::seconds(15 + 5), 17);
    CHILD_CHECK(client.Get(hung, "error") == "4", 18);
    CHILD_CHECK(client.Get(contacts, "count") == "8", 19);
    return 0;
  }));
}

// A directory that never answers under texts typed over each other (each directory search
// held 0.5 s, the first text's out while the next ones wait behind it): the filter still
// ends, once from it with the time-out (4) and once from the working directory, the list at
// that end holding the last text's person. Every wait ends.
TEST(HeadlessContactServiceLdap, TextsTypedOverWhileADirectoryNeverAnswersStillEndOnceWithATimeOut) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    BesideEightPeople row({"VORLAN_TEST_HOLD_LDAP_SEARCH_MS=500"});
    if (const int step = row.Failed()) return step;
    AccountClient& client = row.client;
    const std::string fine = row.AddFine(2);
    CHILD_CHECK(!fine.empty(), 4);
    ldaptest::SilentDirectory silent(ldaptest::SilentDirectory::kBind);
    CHILD_CHECK(silent.ok(), 5);
    const std::string hung = row.AddHung(silent, 3);
    CHILD_CHECK(!hung.empty(), 6);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 8);
    const size_t before = client.callbacks.size();
    for (const char* text : {"person", "person 1", "person 3"})
      CHILD_CHECK(client.Execute(contacts, "filter", "\"" + std::string(text) + R"(",0,0,true)")
                          .find(R"("result":0)") != std::string::npos,
                  10);
    std::string atEnd;
    CHILD_CHECK(client.AnswerUntil([&] {
      if (!EndedSince(client, before, fine, "0")) return false;
      atEnd = client.Get(contacts, "count");
      return true;
    }),
                11);
    CHILD_CHECK(atEnd == "1", 12);
    CHILD_CHECK(client.AnswerUntil([&] { return EndedSince(client, before, hung, "4"); }), 13);
    // Past the end, for another one that would follow it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
    std::fprintf(stderr, "ends: the silent directory %d, the working one %d\n", EndsSince(client, before, hung),
                 EndsSince(client, before, fine));
    CHILD_CHECK(EndsSince(client, before, hung) == 1 && EndsSince(client, before, fine) == 1, 14);
    CHILD_CHECK(client.Get(contacts, "count") == "1", 15);
    const std::string first = ItemAt(client, contacts, 0);
    CHILD_CHECK(!first.empty() && client.Get(first, "name").find("Person3") != std::string::npos, 16);
    return 0;
  }));
}

// Mend: after a search listed a directory's person, searches made while the directory is
// down list none of its contacts; kept, the person stood in the list under texts it does
// not match. Its restart is an hour away, so only the searches' own end may clear it.
TEST(HeadlessContactServiceLdap, ASearchWhileTheDirectoryIsDownListsNothingOfTheSearchBefore) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    BesideEightPeople row;
    if (const int step = row.Failed()) return step;
    AccountClient& client = row.client;
    const std::string fine = row.AddFine(2);
    CHILD_CHECK(!fine.empty(), 4);
    CHILD_CHECK(client.Set(fine, "restartInterval", "3600"), 5);
    CHILD_CHECK(FoundName(client, "Person3").find("Person3") != std::string::npos, 8);

    row.slapd.Stop();
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 9);
    int step = 10;
    for (const char* text : {"Person5", "Zzzq"}) {
      const size_t before = client.callbacks.size();
      CHILD_CHECK(
          client.Execute(contacts, "filter", "\"" + std::string(text) + R"(",0,0,true)").find(R"("result":0)") !=
              std::string::npos,
          step);
      CHILD_CHECK(client.AnswerUntil([&] { return EndedSince(client, before, fine, "3"); }), step + 1);
      CHILD_CHECK(client.Get(contacts, "count") == "0", step + 2);
      step += 10;
    }
    return 0;
  }));
}

TEST(HeadlessContactServiceLdap, AnXmlPhonebookListsItsContacts) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    vorlan_test::TestHttpServer book([](const vorlan_test::HttpRequestSeen&) {
      return vorlan_test::HttpReply::Make(
          200, "OK",
          R"(<Book><Contact id="p1"><Name><First>Petra</First><Last>Book</Last></Name>)"
          R"(<Phone><Type>Work</Type><Type>Phone</Type><Phone>01632 960444</Phone></Phone></Contact></Book>)");
    });
    CHILD_CHECK(book.Listening(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    AccountClient client;
    const std::string services = ServiceList(client, program.port);
    CHILD_CHECK(!services.empty(), 3);
    const std::string add =
        client.Execute(services, "addContactServiceXML", R"("Book",")" + book.BaseUrl() + R"(/book.xml","","",0)");
    CHILD_CHECK(add.find(R"("result":0)") != std::string::npos, 6);
    const std::string xml = ItemAt(client, services, 2);
    CHILD_CHECK(!xml.empty() && client.Get(xml, "type") == "7", 7);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(xml, "state") == "3"; }), 8);
    CHILD_CHECK(client.Get(xml, "authType") == "0", 9);

    CHILD_CHECK(FoundName(client, "petra").find("Petra") != std::string::npos, 10);
    CHILD_CHECK(client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 14);
    const std::string config = ReadBytes(program.sandbox.Config());
    CHILD_CHECK(config.find("<uri>" + book.BaseUrl() + "/book.xml</uri>") != std::string::npos, 15);
    CHILD_CHECK(config.find("<auth_type>none</auth_type>") != std::string::npos, 16);
    return 0;
  }));
}

}  // namespace
