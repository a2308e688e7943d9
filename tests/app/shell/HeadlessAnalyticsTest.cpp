// The usage analytics through the real program and a JSON-RPC client, against a TLS stand-in
// collector in a loopback namespace of the row's own.
#include <gtest/gtest.h>

#include "HeadlessProgram.h"
#include "peer/loopback_namespace.h"
#include "utils/http/test_server.h"

using namespace headless;

namespace {

int EnableRecordAndFlush() {
  return peertest::InLoopbackNamespace([] {
    vorlan_test::TestPki pki;
    CHILD_CHECK(pki.ok, 2);
    vorlan_test::TestHttpServer collector(
        [](const vorlan_test::HttpRequestSeen&) { return vorlan_test::HttpReply::Make(200, "OK", ""); }, pki.leafCert,
        pki.leafKey);
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port);
    sandbox.environment = {"VORLAN_ANALYTICS_HOST=127.0.0.1:" + std::to_string(collector.Port()),
                           "SSL_CERT_FILE=" + pki.caCert};
    const pid_t pid = StartServer(sandbox, port);
    CHILD_CHECK(pid > 0, 3);
    Reaper reaper(pid);
    WsTestClient client;
    CHILD_CHECK(client.Connect(port), 4);
    int id = 1;
    CHILD_CHECK(Call(client, Request(id, "authenticate", std::string("\"") + kToken + "\"")) == Result(id, "true"), 5);
    const std::string root = ObjectOf(Call(client, Request(++id, "getRootObject", "")));
    const std::string analytics = ObjectOf(Call(client, Request(++id, "get", root + R"(,"googleAnalytics")")));
    CHILD_CHECK(!analytics.empty(), 6);
    ++id;
    // Off at start: a hit is refused and nothing was sent for the start.
    CHILD_CHECK(Call(client, Request(id, "get", analytics + R"(,"enabled")")) == Result(id, "false"), 7);
    ++id;
    CHILD_CHECK(Call(client, Request(id, "execute", analytics + R"(,"screenViewHit","x")")) == Result(id, "1"), 8);
    ++id;
    CHILD_CHECK(Call(client, Request(id, "set", analytics + R"(,"enabled",true)")).find(R"("result":true)") !=
                    std::string::npos,
                9);
    ++id;
    // An event's value past 32 bits is refused with its range (its low bits went out as 1).
    CHILD_CHECK(Call(client, Request(id, "execute", analytics + R"(,"eventHit","General","Call","Hold",4294967297)"))
                        .find(R"("error":{"code":2,"message":"Error executing method : argument 4 must be a whole )"
                              R"(number from 0 to 4294967295"})") != std::string::npos,
                10);
    ++id;
    CHILD_CHECK(Call(client, Request(id, "execute", analytics + R"(,"eventHit","General","Call","Hold",4294967295)")) ==
                    Result(id, "0"),
                10);
    ++id;
    CHILD_CHECK(Call(client, Request(id, "execute", analytics + R"(,"flushData")")) == Result(id, "0"), 11);
    CHILD_CHECK(collector.WaitForRequests(1, 30000), 12);
    const auto requests = collector.Requests();
    CHILD_CHECK(requests.size() == 1 && requests[0].target == "/collect", 13);
    CHILD_CHECK(requests[0].body ==
                    "t=event&v=1&tid=&&an=Vorlan5&av=5.6.13&aid=Vorlan5&aiid=Vorlan5%205.6.13%20for%"
                    "20Linux%2064bit&ec=General&ea=Call&el=Hold&ev=4294967295",
                14);
    return 0;
  });
}

TEST(HeadlessAnalytics, EnabledHitsReachTheCollectorOnFlush) { ExpectPassed(EnableRecordAndFlush()); }

}  // namespace
