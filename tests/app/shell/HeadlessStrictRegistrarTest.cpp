// The program against a registrar strict as many in the field are (HeadlessStrictRegistrar.h):
// nonces that serve one answer and challenges that never say stale, so that each refresh is
// challenged anew, over UDP, TCP and TLS, to the account's server and through its outbound
// proxy; a password the server refuses, which no request of the account sends again until
// the person registers it; and redirects that would take a TLS account off TLS, a TCP one to
// UDP, or go through the outbound proxy. Each row in a network namespace of its own, through
// the real headless program and a JSON-RPC client.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "HeadlessStrictRegistrar.h"
#include "peer/iax2_registrar.h"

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

// The requests of user logged from `from` on (seconds since the epoch).
std::vector<Logged> SentSince(const std::string& log, const std::string& user, double from) {
  std::vector<Logged> found;
  for (const Logged& l : LoggedRequests(log, user))
    if (l.time >= from) found.push_back(l);
  return found;
}

// A password the server refuses from the start (it was changed there), on an account with
// the registrar as its server, its mailbox subscribed at once (the default), and on one set
// up as the README shows (the registrar as outbound proxy, the mailbox subscribed once
// registered). The REGISTER's first refusal is tried again 2 s later without telling it, the
// second is told once ("Unauthorized" in the account's error record, one new row in its
// history). Watched for 40 s after it, as long as the mailbox subscription's own retries
// take to come twice (10 s and 30 s after its refusal): no request of the accounts carries
// an answer, nor does a subscription go again. The server takes the password back and the
// person asks to register: the REGISTER goes at once, the account registers and its mailbox
// subscription goes out and is taken.
TEST(HeadlessStrictRegistrar, ARefusedPasswordIsSentByNoRequestUntilRegisterIsAsked) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    StrictRegistrar server;
    CHILD_CHECK(server.kamailio.ok() && server.Lock(true), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 3);
    const std::string registrar = "127.0.0.1:" + std::to_string(server.kamailio.port());
    struct Row {
      const char* user;
      std::string address, proxy, account;
    } rows[] = {{"alice", "alice@" + registrar, "", ""}, {"bob", "bob@127.0.0.1", registrar, ""}};
    for (Row& r : rows) {
      r.account = client.Add(r.user, r.address, "secret", r.proxy, 0);
      CHILD_CHECK(!r.account.empty() && client.Apply(r.account), 4);
    }
    const auto refused = [&](const std::string& account) {
      const std::vector<std::string> errors = client.ErrorsOf(account);
      return !errors.empty() && client.Get(errors.back(), "layerCode") == "401";
    };
    CHILD_CHECK(client.AnswerUntil([&] { return refused(rows[0].account) && refused(rows[1].account); }), 5);
    client.Watch(std::chrono::seconds(40));
    const std::string log = server.kamailio.log();
    int step = 10;
    for (const Row& r : rows) {
      CHILD_CHECK(client.Get(r.account, "state") == "1", step);
      CHILD_CHECK(client.Get(client.ErrorsOf(r.account).back(), "text") == R"("Unauthorized")", step + 1);
      const std::vector<Logged> all = LoggedRequests(log, r.user);
      std::vector<Logged> registers;
      for (const Logged& l : all)
        if (l.method == "REGISTER") registers.push_back(l);
      for (const Logged& l : all)
        std::fprintf(stderr, "  %s %.3f %s %s %s %d\n", r.user, l.time - all.front().time, l.method.c_str(),
                     l.event.c_str(), l.Answered() ? "answered" : "-", l.answer);
      // Two tries, each a 401 round and the refusal of its answer, 2 s apart.
      CHILD_CHECK(registers.size() == 4, step + 2);
      CHILD_CHECK(registers[2].time - registers[1].time >= 1.5, step + 3);
      // One refusal told: one new row in the account's history.
      CHILD_CHECK(client.Get(r.account, "historyNewCount") == "1", step + 4);
      // After the refusal, nothing of the account's carries an answer; the mailbox waits.
      const double last = registers.back().time;
      for (const Logged& l : all)
        if (l.time > last + 0.01) CHILD_CHECK(!l.Answered() && l.method != "SUBSCRIBE", step + 5);
      step += 10;
    }

    CHILD_CHECK(server.Lock(false), 40);
    for (const Row& r : rows) {
      const double asked = WallSeconds();
      CHILD_CHECK(client.Execute(r.account, "register").find(R"("result":0)") != std::string::npos, step);
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(r.account, "state") == "3"; }), step + 1);
      const std::vector<Logged> again = SentSince(server.kamailio.log(), r.user, asked);
      CHILD_CHECK(!again.empty() && again.front().method == "REGISTER", step + 2);
      std::fprintf(stderr, "%s: the REGISTER %.3f s after \"register\"\n", r.user, again.front().time - asked);
      CHILD_CHECK(again.front().time - asked < 1.5, step + 3);
      CHILD_CHECK(client.AnswerUntil([&] {
        for (const Logged& l : SentSince(server.kamailio.log(), r.user, asked))
          if (l.method == "SUBSCRIBE" && l.event == "message-summary" && l.answer == 200) return true;
        return false;
      }),
                  step + 4);
      step += 10;
    }
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

// An IAX2 account whose password the registrar refuses (REGREJ): tried once more 2 s later
// without telling it, then told ("Registration Refused") and no more REGREQs in the 14 s
// after (the back-off would have tried at 4 and 8 s), until the person asks to register,
// which tries again at once.
TEST(HeadlessStrictRegistrar, AnIax2PasswordRefusedIsNotTriedAgainUntilRegisterIsAsked) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Iax2Registrar refusing({"alice", "another secret"});
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    RegistrarClient client;
    CHILD_CHECK(client.OpenList(program.port), 2);
    const size_t before = client.callbacks.size();
    const std::string reply = client.Execute(
        client.accounts, "addAccount",
        "1,\"alice\",\"alice\",\"secret\",\"127.0.0.1:" + std::to_string(ntohs(refusing.address().sin_port)) +
            "\",\"\",\"\"," + kListCallback);
    CHILD_CHECK(reply.find(R"("result":0)") != std::string::npos, 3);
    const std::string account = ObjectReportedTo(client.callbacks, before, kListCallback);
    CHILD_CHECK(!account.empty() && client.Apply(account), 4);
    const auto told = [&] {
      const std::vector<std::string> errors = client.ErrorsOf(account);
      return !errors.empty() && client.Get(errors.back(), "layerCode") == "29";
    };
    CHILD_CHECK(client.AnswerUntil(told), 5);
    CHILD_CHECK(refusing.rejections() == 2, 6);
    CHILD_CHECK(client.Get(client.ErrorsOf(account).back(), "text") == R"("Registration Refused")", 7);
    CHILD_CHECK(client.Get(account, "historyNewCount") == "1", 8);
    client.Watch(std::chrono::seconds(14));
    CHILD_CHECK(refusing.rejections() == 2, 9);
    CHILD_CHECK(client.Get(account, "state") == "1", 10);
    CHILD_CHECK(client.Execute(account, "register").find(R"("result":0)") != std::string::npos, 11);
    CHILD_CHECK(client.AnswerUntil([&] { return refusing.rejections() == 3; }), 12);
    CHILD_CHECK(StopProgram(program), 90);
    return 0;
  }));
}

}  // namespace
