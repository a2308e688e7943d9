// The web contact services through the real headless program and JSON-RPC, Google's token
// endpoint and People API played by a TLS stand-in (VORLAN_GOOGLE_TOKEN_URL and
// VORLAN_GOOGLE_PEOPLE_URL, its CA by SSL_CERT_FILE): a Google and a Salesforce service added
// through the API in a build without OAuth clients refuse to sign in, and a Google service
// stored with its grant in Config.xml renews its token, reads its contacts and lists them in
// "contacts", its tokens never shown. Run in a network namespace of the test's own.
#include <fstream>
#include <string>

#include "../../xservice/web/WebStandIn.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"

namespace {

using namespace headless;
using vorlan_test::HttpReply;
using vorlan_test::HttpRequestSeen;

const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":31})";
const char kItem[] = R"({"type":"scriptObject","scriptObject":33})";

// The service of the list named name (through "itemAt"), or "".
std::string ServiceNamed(AccountClient& client, const std::string& services, const std::string& name) {
  const std::string head = std::string(R"("params":[)") + kItem + ",0,";
  for (int index = 0; index < 8; ++index) {
    client.callbacks.clear();
    if (client.Execute(services, "itemAt", std::to_string(index) + "," + kItem).find(R"("result":0)") ==
        std::string::npos)
      return "";
    for (const std::string& c : client.callbacks) {
      const size_t at = c.find(head);
      if (at == std::string::npos) continue;
      const std::string service = ObjectOf(c.substr(at + head.size()));
      if (client.Get(service, "name") == "\"" + name + "\"") return service;
    }
  }
  return "";
}

// The service object of the latest "contact-service" event with that text, or "".
std::string ServiceOfEvent(const AccountClient& client, const std::string& text) {
  const std::string head = std::string(R"("params":[)") + kServiceEvents + ",";
  for (auto it = client.callbacks.rbegin(); it != client.callbacks.rend(); ++it) {
    const size_t at = it->find(head);
    if (at != std::string::npos && it->find("\"" + text + "\"") != std::string::npos)
      return ObjectOf(it->substr(at + head.size()));
  }
  return "";
}

TEST(HeadlessContactServicesWeb, GoogleByTheAPIRefusesSignInAndAStoredGrantListsItsContacts) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    WebStandIn web;
    CHILD_CHECK(web.Ok(), 1);
    web.Respond("/token", [](const HttpRequestSeen& seen) {
      if (seen.body.rfind("refresh_token=rt-headless&grant_type=refresh_token&", 0) != 0)
        return WebStandIn::Json(400, R"({"error":"invalid_grant"})");
      return WebStandIn::Json(200, R"({"access_token":"at-headless","expires_in":3599})");
    });
    web.Respond("/v1/people/me/connections", [](const HttpRequestSeen& seen) {
      if (seen.Header("Authorization") != "Bearer at-headless") return HttpReply::Make(401, "Unauthorized", "");
      return HttpReply::Make(200, "OK", R"({"connections":[{"resourceName":"people/c7",
        "names":[{"givenName":"Grace","familyName":"Hopper","displayName":"Grace Hopper"}],
        "phoneNumbers":[{"value":"+44 1632 960777","type":"work"}]}]})");
    });
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port,
                    "<diagnostics>\n  "
                    "<enable_debug_log>true</enable_debug_log>\n</"
                    "diagnostics>\n<contact_services>\n<contact_service><ident>stored-google</ident><name>Stored</name>"
                    "<type>google</type><enabled>true</enabled><refresh_token>rt-headless</refresh_token>"
                    "</contact_service>\n</contact_services>\n");
    sandbox.environment = {"VORLAN_GOOGLE_TOKEN_URL=" + web.Url("/token"), "VORLAN_GOOGLE_PEOPLE_URL=" + web.Url("")};
    const pid_t pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 2);
    Reaper reaper(pid);

    AccountClient client;
    CHILD_CHECK(client.Open(port), 3);
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("contact-service",)") + kServiceEvents)
                        .find(R"("result":0)") != std::string::npos,
                4);
    const std::string services = ObjectOf(client.Get(client.root, "optionsContactService"));
    CHILD_CHECK(!services.empty(), 5);

    // Added through the API: made and applied, but this build has no OAuth client of its own.
    CHILD_CHECK(
        client.Execute(services, "addContactServiceGoogle", R"("Mine")").find(R"("result":0)") != std::string::npos, 6);
    const std::string added = ServiceOfEvent(client, "added");
    CHILD_CHECK(!added.empty(), 7);
    CHILD_CHECK(client.Get(added, "type") == "5", 8);
    CHILD_CHECK(client.Get(added, "name") == R"("Mine")", 9);
    CHILD_CHECK(client.Execute(added, "startAuthorization").find(R"("result":1)") != std::string::npos, 10);
    CHILD_CHECK(client.Get(added, "authorizationState") == "0", 11);
    CHILD_CHECK(client.Get(added, "loginURL") == R"("")", 12);
    CHILD_CHECK(client.Execute(services, "addContactServiceGoogle").find(R"("result":2)") != std::string::npos, 13);

    // Nothing makes a Salesforce service through the API.
    CHILD_CHECK(client.Execute(services, "addContactServiceSalesforce", R"("Books")").find(R"("result":1)") !=
                    std::string::npos,
                24);

    // The stored grant: renewed at the stand-in, the person read and found by the list.
    const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
    CHILD_CHECK(!contacts.empty(), 14);
    CHILD_CHECK(client.AnswerUntil([&] { return web.RequestsTo("/v1/people/me/connections").size() >= 2; }), 15);
    bool listed = false;
    for (int attempt = 0; attempt < 30 && !listed; ++attempt) {
      CHILD_CHECK(client.Execute(contacts, "filter", R"("hopper",0,0,true)").find(R"("result":0)") != std::string::npos,
                  16);
      listed = client.AnswerUntil([&] { return client.Get(contacts, "count") == "1"; });
    }
    CHILD_CHECK(listed, 17);
    const std::string stored = ServiceNamed(client, services, "Stored");
    CHILD_CHECK(!stored.empty(), 18);
    CHILD_CHECK(client.Get(stored, "authorizationState") == "3", 19);
    CHILD_CHECK(client.Get(stored, "accessToken") == R"("")", 20);
    CHILD_CHECK(client.Get(stored, "refreshToken") == R"("")", 21);
    CHILD_CHECK(web.RequestsTo("/token").size() == 1, 22);
    // Debug logging is on: still no token in any line the program wrote.
    for (const std::string& file : LogFiles(sandbox)) {
      std::ifstream in(file);
      std::string line;
      while (std::getline(in, line))
        CHILD_CHECK(line.find("rt-headless") == std::string::npos && line.find("at-headless") == std::string::npos, 23);
    }
    return 0;
  }));
}

}  // namespace
