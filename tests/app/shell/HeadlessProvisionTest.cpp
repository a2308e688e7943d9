// Provisioning through the real headless program, kamailio and an HTTP stand-in of the
// test's own inside a network namespace: a Provision.xml in the data folder names the
// stand-in; the client reads "provision", types the login into "optionsProvision", runs
// "apply", and the provisioned SIP account registers after "applyOptions" but is not saved;
// "addProviderProvision" adds an account from a provider's template that registers at once
// and is saved.
#include <fstream>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "app/framework/LoopbackHttpServer.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

// The client's handle for its "phone" callback.
const char kPhoneCallback[] = R"({"type":"scriptObject","scriptObject":31})";
// MD5 of "login-pw" in upper-case hexadecimal: what "[pass]" becomes.
const char kLoginDigest[] = "15730C2103E4939CE8ACB2B4B4F0C61A";

std::string AccountElement(const std::string& ident, const std::string& user, int kamailioPort) {
  return "<account><ident>" + ident + "</ident><name>" + user + "</name><protocol>sip</protocol><username>" + user +
         "</username><password>secret</password><SIP_domain>127.0.0.1</SIP_domain>"
         "<SIP_use_outbound_proxy>true</SIP_use_outbound_proxy><SIP_outbound_proxy>127.0.0.1:" +
         std::to_string(kamailioPort) +
         "</SIP_outbound_proxy><register_on_startup>true</register_on_startup>"
         "<stun><use_stun>disabled</use_stun></stun></account>";
}

// The program in a sandbox whose Provision.xml names provisionUrl, kamailio beside it.
struct ProvisionedProgram {
  explicit ProvisionedProgram(const std::string& provisionUrl)
      : port(peertest::FreeLoopbackPort(false)), sandbox(port, "<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n") {
    std::ofstream(sandbox.Root() + "/data/Vorlan5/Provision.xml")
        << "<provision><base_urls><base_url>" << provisionUrl << "</base_url></base_urls></provision>\n";
    pid = port > 0 ? StartServer(sandbox, port) : -1;
    reaper = std::make_unique<Reaper>(pid);
  }
  const int port;
  const Sandbox sandbox;
  pid_t pid = -1;
  std::unique_ptr<Reaper> reaper;
};

// The phone events among callbacks with their arguments, as the compacted text after the
// handle.
std::vector<std::string> PhoneEvents(const std::vector<std::string>& callbacks, const std::string& prefix) {
  std::vector<std::string> out;
  const std::string head = std::string(R"("params":[)") + kPhoneCallback + ",\"" + prefix;
  for (const std::string& c : callbacks) {
    const size_t at = c.find(head);
    if (at != std::string::npos) out.push_back(c.substr(at + head.size() - prefix.size() - 1));
  }
  return out;
}

std::string ResultOf(const std::string& reply) {
  const size_t at = reply.find(R"("result":)");
  const size_t end = reply.rfind(R"(,"jsonrpc")");
  return at == std::string::npos || end == std::string::npos || end < at + 9 ? "" : reply.substr(at + 9, end - at - 9);
}

TEST(HeadlessProvision, ProvisionedAccountRegistersAndIsNotSaved) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio;
    CHILD_CHECK(kamailio.ok(), 1);
    const int kamailioPort = kamailio.port();
    // The provisioning server answers the right login with alice's account; the provider's
    // template gives carol's.
    LoopbackHttpServer stand([kamailioPort](const HttpRequest& request) -> HttpResponse {
      if (request.path == std::string("/prov/bob/") + kLoginDigest)
        return {
            200, "<options><accounts>" + AccountElement("prov-", "alice", kamailioPort) + "</accounts></options>", {}};
      if (request.path.rfind("/provider/carol/", 0) == 0)
        return {200,
                "<options><accounts>" + AccountElement("tmpl-", "template", kamailioPort) + "</accounts></options>",
                {}};
      return {403, "<error>wrong login</error>", {}};
    });
    ProvisionedProgram program(stand.Url("/prov/[user]/[pass]"));
    CHILD_CHECK(program.pid > 0, 2);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 3);
    auto get = [&](const std::string& object, const std::string& property) { return client.Get(object, property); };
    auto send = [&](const std::string& method, const std::string& params) {
      return ResultOf(CallAnswering(client.ws, Request(++client.id, method, params), client.callbacks));
    };
    CHILD_CHECK(send("execute", client.root + R"(,"registerCallback","phone",)" + kPhoneCallback) == "0", 4);

    const std::string provision = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"provision")"), client.callbacks));
    CHILD_CHECK(!provision.empty(), 5);
    CHILD_CHECK(get(provision, "enabled") == "true", 6);
    const std::string urls = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", provision + R"(,"provisionURLs")"), client.callbacks));
    CHILD_CHECK(get(urls, "count") == "1", 7);
    const std::string login = ObjectOf(CallAnswering(
        client.ws, Request(++client.id, "get", client.root + R"(,"optionsProvision")"), client.callbacks));
    CHILD_CHECK(!login.empty(), 8);
    send("set", login + R"(,"username","bob")");
    send("set", login + R"(,"password","login-pw")");
    CHILD_CHECK(get(login, "username") == R"("bob")", 9);

    client.callbacks.clear();
    CHILD_CHECK(send("execute", provision + R"(,"apply")") == "0", 10);
    CHILD_CHECK(client.AnswerUntil([&] { return !PhoneEvents(client.callbacks, "provisioning_finished").empty(); }),
                11);
    const std::vector<std::string> started = PhoneEvents(client.callbacks, "provisioning_started");
    const std::vector<std::string> finished = PhoneEvents(client.callbacks, "provisioning_finished");
    CHILD_CHECK(started.size() == 1 && finished.size() == 1, 12);
    // Success, and the address as written: no login in any event.
    CHILD_CHECK(finished[0].find("/prov/[user]/[pass]\",0,false,0,") != std::string::npos, 13);
    CHILD_CHECK(finished[0].find(kLoginDigest) == std::string::npos, 14);
    CHILD_CHECK(get(provision, "provisioned") == "true", 15);

    const std::string accounts = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
    CHILD_CHECK(get(accounts, "count") == "1", 16);
    CHILD_CHECK(send("execute", client.root + R"(,"applyOptions")").size() > 0, 17);
    int attempt = 0;
    const int status = AwaitBinding(kamailioPort, attempt, "alice");
    CHILD_CHECK(status != 404 && status != 0, 18);
    // Registering, then registered, and the profile's own save that follows (a save of ours
    // meanwhile would nest its "options_save" in that one's).
    CHILD_CHECK(client.AnswerUntil([&] {
      return RegStateErrors(client.callbacks).size() >= 2 && !PhoneEvents(client.callbacks, "options_save").empty();
    }),
                19);
    const std::string saveResult = send("execute", client.root + R"(,"saveOptions")");
    CHILD_CHECK(!saveResult.empty(), 20);
    const std::string saved = ReadBytes(program.sandbox.Config());
    CHILD_CHECK(saved.find("prov-") == std::string::npos, 21);
    CHILD_CHECK(saved.find("alice") == std::string::npos, 22);
    CHILD_CHECK(saved.find("login-pw") == std::string::npos, 23);

    // A provider's template: the account registers at once and is saved.
    client.callbacks.clear();
    CHILD_CHECK(send("execute", provision + R"(,"addProviderProvision","Carol's line","carol","secret",")" +
                                    stand.Url("/provider/[user]") + "\"") == "0",
                24);
    CHILD_CHECK(
        client.AnswerUntil([&] { return !PhoneEvents(client.callbacks, "provider_provisioning_finished").empty(); }),
        25);
    CHILD_CHECK(get(accounts, "count") == "2", 26);
    attempt = 0;
    const int carol = AwaitBinding(kamailioPort, attempt, "carol");
    CHILD_CHECK(carol != 404 && carol != 0, 27);
    const std::string withCarol = ReadBytes(program.sandbox.Config());
    CHILD_CHECK(withCarol.find("<ident>tmpl-carol</ident>") != std::string::npos, 28);
    CHILD_CHECK(withCarol.find("prov-") == std::string::npos, 29);

    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 30);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 31);
    program.reaper->Release();
    return 0;
  }));
}

}  // namespace
