// The Narvio contact service through the real headless program and JSON-RPC, the Narvio
// service played by the tests' HTTPS stand-in (VORLAN_NARVIO_URL, its CA by SSL_CERT_FILE):
// once the device grant authorised the account, the Narvio service object has its contact
// service, "addContactServiceNarvio" adds another, the stand-in's contact is listed by
// "contacts", and after a restart the stored service comes back (the refresh token renewed)
// and lists it again. Run in a network namespace of the test's own.
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "engine/narvio/narvio_stand_in.h"

namespace {

using namespace headless;
using vorlan_test::NarvioStandIn;

const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":31})";

const char kContacts[] =
    R"({"list":[{"_id":"nv-1","remote":{"id":"crm-1","provider":"hubspot"},"firstName":"Ann","lastName":"Lee",)"
    R"("displayName":"Ann Lee","type":"contact","email":["ann@example.org"],)"
    R"("phones":[{"type":"mobile","phone":"+441632960123"}]}],"query":{"start":0,"limit":0,"total":1},)"
    R"("pagination":{"next_page_url":"","next_page":false,"next_start":0,"next_limit":0,"next_pageId":""}})";

// The service objects of the "contact-service" events with that text, oldest first.
std::vector<std::string> ServicesOfEvent(const AccountClient& client, const std::string& text) {
  std::vector<std::string> out;
  const std::string head = std::string(R"("params":[)") + kServiceEvents + ",";
  for (const std::string& c : client.callbacks) {
    const size_t at = c.find(head);
    if (at != std::string::npos && c.find("\"" + text + "\"") != std::string::npos)
      out.push_back(ObjectOf(c.substr(at + head.size())));
  }
  return out;
}

// Opens the program's API with the "contact-service" events and waits until its Narvio
// service is authorised; the Narvio service object in *narvio.
bool OpenAuthorised(AccountClient& client, int port, std::string* narvio) {
  if (!client.Open(port) ||
      client.Execute(client.root, "registerCallback", std::string(R"("contact-service",)") + kServiceEvents)
              .find(R"("result":0)") == std::string::npos)
    return false;
  *narvio = ObjectOf(client.Get(client.root, "narvioService"));
  return !narvio->empty() && client.AnswerUntil([&] { return client.Get(*narvio, "state") == "3"; });
}

// Filters the contact list by text until it lists count contacts (the services' searches
// end one by one); false after 3 tries.
bool Lists(AccountClient& client, const std::string& text, const std::string& count) {
  const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (client.Execute(contacts, "filter", "\"" + text + R"(",0,0,true)").find(R"("result":0)") == std::string::npos)
      return false;
    if (client.AnswerUntil([&] { return client.Get(contacts, "count") == count; })) return true;
  }
  return false;
}

TEST(HeadlessContactServiceNarvio, AddedListedAndBackAfterARestart) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    NarvioStandIn standIn;
    CHILD_CHECK(standIn.Ok(), 1);
    standIn.Script("/oauth/token", {NarvioStandIn::Json(400, R"({"error":"authorization_pending"})"),
                                    NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-1", "ref-1"))});
    standIn.Script("/api/v1/contacts", {NarvioStandIn::Json(200, kContacts)});
    ::setenv("VORLAN_NARVIO_URL", standIn.Base().c_str(), 1);

    ServedProgram program("<narvio>\n  <enabled>true</enabled>\n</narvio>\n");
    CHILD_CHECK(program.pid > 0, 2);
    AccountClient client;
    std::string narvio;
    CHILD_CHECK(OpenAuthorised(client, program.port, &narvio), 3);
    const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
    CHILD_CHECK(!services.empty(), 4);
    // The authorised Narvio service made its own contact service.
    CHILD_CHECK(client.AnswerUntil([&] { return ServicesOfEvent(client, "added").size() == 1; }), 5);
    const std::string own = ServicesOfEvent(client, "added")[0];
    CHILD_CHECK(client.Get(own, "name") == R"("Narvio service")", 6);
    CHILD_CHECK(client.Get(own, "type") == "10", 7);
    CHILD_CHECK(client.Get(own, "canRemoveService") == "false", 8);

    // One more through the API: made, announced and applied.
    CHILD_CHECK(
        client.Execute(services, "addContactServiceNarvio", R"("Cloud")").find(R"("result":0)") != std::string::npos,
        9);
    CHILD_CHECK(ServicesOfEvent(client, "added").size() == 2, 10);
    const std::string added = ServicesOfEvent(client, "added")[1];
    CHILD_CHECK(client.Get(added, "name") == R"("Cloud")", 11);
    CHILD_CHECK(client.Get(added, "type") == "10", 12);
    CHILD_CHECK(client.AnswerUntil([&] { return client.Get(added, "state") == "3"; }), 13);
    CHILD_CHECK(client.Execute(services, "addContactServiceNarvio").find(R"("result":2)") != std::string::npos, 14);

    // Each Narvio service asks the cloud for the word and lists its contact.
    CHILD_CHECK(Lists(client, "ann", "2"), 15);
    CHILD_CHECK(client.AnswerUntil([&] {
      for (const auto& seen : standIn.Seen("/api/v1/contacts"))
        if (seen.query.find("search=ann") != std::string::npos) return true;
      return false;
    }),
                16);
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    const std::string ann = ItemAt(client, contacts, 0);
    CHILD_CHECK(client.Get(ann, "name") == R"("Ann Lee")", 17);
    const std::string ident = client.Get(added, "ident");

    CHILD_CHECK(client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 18);
    const std::string config = ReadBytes(program.sandbox.Config());
    CHILD_CHECK(config.find("<type>narvio</type>") != std::string::npos, 19);
    CHILD_CHECK(config.find("<name>Cloud</name>") != std::string::npos, 20);

    // The next start: the account authorised again by its refresh token, the stored
    // service (both elements load into the one Narvio service, the later one's settings
    // last) back and listing the contact.
    ::kill(program.pid, SIGTERM);
    CHILD_CHECK(ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0, 21);
    program.reaper.Release();
    standIn.Script("/oauth/token", {NarvioStandIn::Json(200, NarvioStandIn::TokensJson("acc-2", "ref-1"))});
    const pid_t again = StartServer(program.sandbox, program.port);
    CHILD_CHECK(again > 0, 22);
    Reaper reaper(again);
    AccountClient second;
    CHILD_CHECK(OpenAuthorised(second, again > 0 ? program.port : 0, &narvio), 23);
    CHILD_CHECK(standIn.Seen("/oauth/device").size() == 1u, 24);
    const std::string stored = ObjectOf(second.Get(second.root, "optionsContactService"));
    std::string back;
    for (int index = 0; index < 6 && back.empty(); ++index) {
      const std::string service = ItemAt(second, stored, index);
      if (!service.empty() && second.Get(service, "type") == "10") back = service;
    }
    CHILD_CHECK(!back.empty(), 25);
    CHILD_CHECK(second.Get(back, "ident") == ident, 26);
    CHILD_CHECK(second.AnswerUntil([&] { return second.Get(back, "state") == "3"; }), 27);
    CHILD_CHECK(Lists(second, "lee", "1"), 28);
    return 0;
  }));
}

}  // namespace
