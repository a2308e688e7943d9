// The update object through the real program and a JSON-RPC client, against an HTTPS stand-in
// update server in a loopback namespace of the row's own: the start's check, "checkForUpdates",
// "downloadUpdates" with its progress, and "beginInstall" of a package the build did not sign.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "HeadlessProgram.h"
#include "peer/loopback_namespace.h"
#include "utils/http/test_server.h"

using namespace headless;

namespace {

constexpr char kPhoneCallback[] = R"({"type":"scriptObject","scriptObject":31})";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments after the handle of each "phone" callback named event, in order.
std::vector<std::string> PhoneEvents(const std::vector<std::string>& callbacks, const std::string& event) {
  std::vector<std::string> out;
  const std::string head = std::string(R"("params":[)") + kPhoneCallback + ",\"" + event + "\",";
  for (const std::string& c : callbacks) {
    const size_t at = c.find(head);
    if (at != std::string::npos) out.push_back(c.substr(at + head.size()));
  }
  return out;
}

// Signed in, with the "phone" callback registered: the update object ("" when a step failed).
std::string UpdateObject(WsTestClient& client, std::vector<std::string>& callbacks, int& id) {
  ++id;
  if (Call(client, Request(id, "authenticate", std::string("\"") + kToken + "\"")) != Result(id, "true")) return "";
  const std::string root = ObjectOf(Call(client, Request(++id, "getRootObject", "")));
  if (root.empty() ||
      CallAnswering(client, Request(++id, "execute", root + R"(,"registerCallback","phone",)" + kPhoneCallback),
                    callbacks)
              .find(R"("result":0)") == std::string::npos)
    return "";
  return ObjectOf(Call(client, Request(++id, "get", root + R"(,"updateApplication")")));
}

// "checkForUpdates" and the arguments of the "update_check" it fires ("" when none came).
std::string CheckOnce(WsTestClient& client, std::vector<std::string>& callbacks, int& id, const std::string& update) {
  if (CallAnswering(client, Request(++id, "execute", update + R"(,"checkForUpdates")"), callbacks)
              .find(R"("result":0)") == std::string::npos ||
      !AwaitCallbacks(client, callbacks, [](const auto& c) { return !PhoneEvents(c, "update_check").empty(); }))
    return "";
  return PhoneEvents(callbacks, "update_check")[0];
}

int CheckAndDownload() {
  return peertest::InLoopbackNamespace([] {
    vorlan_test::TestPki pki;
    CHILD_CHECK(pki.ok, 2);
    // A signed package of 2 MiB: big enough for several percents of progress.
    const std::string content = pki.dir + "/content.deb";
    std::ofstream(content, std::ios::binary) << std::string(2 << 20, 'd');
    const std::string package = pki.dir + "/package.p7";
    CHILD_CHECK(std::system(("openssl cms -sign -binary -nodetach -outform DER -in " + content + " -signer " +
                             pki.leafCert + " -inkey " + pki.leafKey + " -out " + package + " >/dev/null 2>&1")
                                .c_str()) == 0,
                3);
    const std::string packageBytes = ReadAll(package);
    std::string base;
    vorlan_test::TestHttpServer server(
        [&](const vorlan_test::HttpRequestSeen& request) {
          if (request.target.rfind("/versions/check_for_updates?", 0) == 0)
            return vorlan_test::HttpReply::Make(
                200, "OK",
                "<updates><status>0</status><version>6.0.0</version><download_urls><download_url><url>" + base +
                    "/Update.pkg</url><installer_type>deb</installer_type></download_url></download_urls></updates>");
          if (request.target == "/Update.pkg") return vorlan_test::HttpReply::Make(200, "OK", packageBytes);
          return vorlan_test::HttpReply::Make(404, "Not Found", "");
        },
        pki.leafCert, pki.leafKey);
    base = server.BaseUrl();

    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port);
    sandbox.environment = {"VORLAN_UPDATE_URL=" + base, "SSL_CERT_FILE=" + pki.caCert};
    const pid_t pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 4);
    Reaper reaper(pid);
    // The start's one check.
    CHILD_CHECK(server.WaitForRequests(1, 30000), 5);

    WsTestClient client;
    CHILD_CHECK(client.Connect(port), 6);
    std::vector<std::string> callbacks;
    int id = 0;
    const std::string update = UpdateObject(client, callbacks, id);
    CHILD_CHECK(!update.empty(), 7);

    const std::string check = CheckOnce(client, callbacks, id, update);
    CHILD_CHECK(check.rfind("\"" + base + "/Update.pkg\",0,true,\"6.0.0\",", 0) == 0, 13);

    CHILD_CHECK(
        CallAnswering(client, Request(++id, "execute", update + R"(,"downloadUpdates",")" + base + "/Update.pkg\""),
                      callbacks)
                .find(R"("result":0)") != std::string::npos,
        14);
    auto finished = [](const std::vector<std::string>& c) {
      for (const std::string& e : PhoneEvents(c, "update_download"))
        if (std::regex_search(e, std::regex(R"re(^"[^"]*",[0-9]+,true,)re"))) return true;
      return false;
    };
    CHILD_CHECK(AwaitCallbacks(client, callbacks, finished, 60000), 15);
    // Progress in order, then the final event with the last percent.
    const std::vector<std::string> downloads = PhoneEvents(callbacks, "update_download");
    CHILD_CHECK(downloads.size() >= 2, 16);
    std::string path;
    long previous = 0;
    for (size_t i = 0; i < downloads.size(); ++i) {
      std::smatch m;
      static const std::regex event(R"re(^"([^"]*)",([0-9]+),(true|false),0,)re");
      CHILD_CHECK(std::regex_search(downloads[i], m, event), 17);
      const long percent = std::stol(m[2].str());
      const bool last = i + 1 == downloads.size();
      CHILD_CHECK((m[3].str() == "true") == last, 18);
      CHILD_CHECK(last ? percent == previous : (percent > previous && percent <= 99), 19);
      previous = percent;
      path = m[1].str();
    }
    CHILD_CHECK(path.size() > 11 && path.substr(path.size() - 11) == "/Update.pkg", 20);
    CHILD_CHECK(ReadAll(path) == packageBytes, 21);

    // Signed, but not by the build's certificate (this build names none): nothing is opened.
    const size_t before = callbacks.size();
    CallAnswering(client, Request(++id, "execute", update + R"(,"beginInstall",")" + path + "\""), callbacks);
    CHILD_CHECK(PhoneEvents(std::vector<std::string>(callbacks.begin() + static_cast<long>(before), callbacks.end()),
                            "shutdown")
                    .empty(),
                22);
    ++id;
    CHILD_CHECK(Call(client, Request(id, "get", update + R"(,"version")")) == Result(id, "\"6.0.0\""), 23);
    // The start's check, the one asked for and the download.
    CHILD_CHECK(server.RequestCount() == 3, 24);
    CHILD_CHECK(server.Requests()[0].target.rfind("/versions/check_for_updates?build=Vorlan5%205.6.13", 0) == 0, 25);
    return 0;
  });
}

TEST(HeadlessUpdate, CheckDownloadAndARefusedInstall) { ExpectPassed(CheckAndDownload()); }

// A build that names no update server: the start's check and one asked for both fail as a
// malformed address ("update_check" with the HTTP error 3), and neither opened the HTTP
// library or the directory and TLS libraries it brings, which would stay in the idle process.
// With a server (the row above) the check opens them on its request.
TEST(HeadlessUpdate, WithoutAnUpdateServerTheCheckFailsAndLoadsNoHttpLibrary) {
  if (std::string(VORLAN_UPDATE_BASE_URL) != "") GTEST_SKIP() << "this build names an update server";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port);
    const pid_t pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 1);
    Reaper reaper(pid);
    WsTestClient client;
    CHILD_CHECK(client.Connect(port), 2);
    std::vector<std::string> callbacks;
    int id = 0;
    const std::string update = UpdateObject(client, callbacks, id);
    CHILD_CHECK(!update.empty(), 3);
    CHILD_CHECK(CheckOnce(client, callbacks, id, update).rfind(R"("",0,false,8,)", 0) == 0, 4);
    CHILD_CHECK(MappedOf(pid, {"libcurl", "libldap", "libgnutls"}).empty(), 5);
    return 0;
  }));
}

}  // namespace
