// The program against a registrar strict as many in the field are (HeadlessStrictRegistrar.h):
// nonces that serve one answer and challenges that never say stale, so that each refresh is
// challenged anew, over UDP, TCP and TLS, to the account's server and through its outbound
// proxy; a password the server refuses, which no request of the account sends again until
// the person registers it; and redirects that would take a TLS account off TLS, a TCP one to
// UDP, or go through the outbound proxy. Each row in a network namespace of its own, through
// the real headless program and a JSON-RPC client.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "HeadlessStrictRegistrar.h"

namespace {

using namespace headless;

// Six accounts at once, granted 8 s (a refresh 3 s after each grant): UDP, TCP and TLS, each
// to its server and through the registrar as its outbound proxy (as the README sets it up).
// Watched over 20 s, at least three refreshes each: every refresh's 401 is
// answered in the same registration (one Call-ID, one Contact, CSeq counting on), and the
// account reads registered throughout.
TEST(HeadlessStrictRegistrar, OneTimeNoncesAreAnsweredWithinEachRegistration) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server(true);
    CHILD_CHECK(server.kamailio.ok(), 1);
    ServedProgram program(server.TrustingConfig());
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    struct Row {
      const char* user;
      int transport;
      bool viaProxy;
      std::string account;
    };
    std::vector<Row> rows = {{"udpserver", 0, false, ""}, {"udpproxy", 0, true, ""}, {"tcpserver", 1, false, ""},
                             {"tcpproxy", 1, true, ""},   {"tlsserver", 2, false, ""}, {"tlsproxy", 2, true, ""}};
    for (Row& r : rows) {
      const std::string hostPort =
          "127.0.0.1:" + std::to_string(r.transport == 2 ? server.kamailio.tlsPort() : server.kamailio.port());
      r.account = client.Add(r.user, std::string(r.user) + "@" + (r.viaProxy ? "127.0.0.1" : hostPort), "secret",
                             r.viaProxy ? hostPort : "", r.transport);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 4);
    }
    std::vector<std::string> watched;
    for (const Row& r : rows) watched.push_back(r.account);
    CHILD_CHECK(client.AnswerUntil([&] {
      return std::all_of(watched.begin(), watched.end(), [&](const std::string& a) { return client.Get(a, "state") == "3"; });
    }),
                5);
    // A registration over a connection binds the address the registrar saw once at its start.
    client.Watch(std::chrono::seconds(3));
    const double start = WallSeconds();
    std::vector<std::string> left(rows.size());
    client.Watch(std::chrono::seconds(20), watched, "3", &left);
    const std::string log = server.kamailio.log();
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      std::vector<Logged> sent;
      for (const Logged& l : LoggedRequests(log, r.user))
        if (l.method == "REGISTER" && l.time >= start) sent.push_back(l);
      size_t granted = 0;
      std::set<std::string> callIds, contacts;
      bool counting = true;
      for (size_t k = 0; k < sent.size(); ++k) {
        callIds.insert(sent[k].callId);
        contacts.insert(sent[k].contact);
        if (sent[k].answer == 200) ++granted;
        if (k > 0 && sent[k].cseq != sent[k - 1].cseq + 1) counting = false;
      }
      std::fprintf(stderr, "%s: %zu REGISTERs, %zu granted, %zu Call-IDs, %zu Contacts, states left: %s\n", r.user,
                   sent.size(), granted, callIds.size(), contacts.size(), left[i].c_str());
      for (const Logged& l : sent)
        std::fprintf(stderr, "  %.3f %s %ld %s %d\n", l.time - start, l.callId.c_str(), l.cseq, l.contact.c_str(),
                     l.answer);
      CHILD_CHECK(granted >= 3, 10 + static_cast<int>(i) * 10);
      CHILD_CHECK(callIds.size() == 1 && contacts.size() == 1, 11 + static_cast<int>(i) * 10);
      CHILD_CHECK(counting, 12 + static_cast<int>(i) * 10);
      // Each refresh is challenged: the answers are the registrar's, not a lucky reuse.
      CHILD_CHECK(std::count_if(sent.begin(), sent.end(), [](const Logged& l) { return l.answer == 401; }) >= 3,
                  13 + static_cast<int>(i) * 10);
      CHILD_CHECK(left[i].empty(), 14 + static_cast<int>(i) * 10);
      CHILD_CHECK(client.Get(client.ErrorsOf(r.account).back(), "isError") == "false", 15 + static_cast<int>(i) * 10);
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

}  // namespace
