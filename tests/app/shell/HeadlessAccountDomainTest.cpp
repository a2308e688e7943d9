// The account's own domain is the host its fields name, however its server is written
// ("sip:host", "sips:host", "host;transport=tcp"): through the real headless program and a
// JSON-RPC client, bob of that domain calling alice, called by her (his answer naming him
// "bob" still) and texting her is filed under the contact that holds "bob", and his watch of
// her presence is taken by that contact's subscription. The server field's text was the domain, read as host "sip" or
// "sips" or with its parameters, and bob was a stranger of another domain. kamailio (a proxy
// that relays SUBSCRIBE, no presence server), baresip as bob and the program on 127.0.0.1 in
// a namespace of the row's own; the rows read HistoryV2.db with sqlite3.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;

const char kServiceEvents[] = R"({"type":"scriptObject","scriptObject":31})";

// A SUBSCRIBE to alice's presence from bob of her domain, as his client sends it through
// kamailio, from a socket that then takes alice's NOTIFYs (answered 200): the Subscription-State
// of the first that is not "pending" ("active;expires=60", "terminated;reason=rejected"), or
// the last one when none other came within two seconds. The SUBSCRIBE's own answer says
// nothing: a watcher is answered 202, and told pending, before the account decides.
std::string WatchFromBob(int kamailioPort, int attempt) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  std::string state;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    const std::string n = std::to_string(attempt);
    const std::string subscribe =
        "SUBSCRIBE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-watch" + n +
        "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@127.0.0.1>;tag=w" + n +
        "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: watch-" + n +
        "@127.0.0.1\r\nCSeq: 1 SUBSCRIBE\r\nContact: <sip:bob@" + me +
        ">\r\nEvent: presence\r\nAccept: application/pidf+xml\r\nExpires: 60\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in proxy = local;
    proxy.sin_port = htons(static_cast<uint16_t>(kamailioPort));
    ::sendto(fd, subscribe.data(), subscribe.size(), 0, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char buffer[8192];
    while ((state.empty() || state.rfind("pending", 0) == 0) && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 200) != 1) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      const std::string message(buffer, got > 0 ? static_cast<size_t>(got) : 0);
      if (message.rfind("NOTIFY ", 0) != 0) continue;
      const auto header = [&](const std::string& name) {
        const size_t at = message.find("\r\n" + name + ":");
        if (at == std::string::npos) return std::string();
        const size_t from = message.find_first_not_of(' ', at + name.size() + 3);
        return message.substr(from, message.find("\r\n", from) - from);
      };
      // The NOTIFY's answer: its Via, From, To, Call-ID and CSeq as they came.
      std::string answer = "SIP/2.0 200 OK\r\n";
      for (size_t at = message.find("\r\nVia:"); at != std::string::npos; at = message.find("\r\nVia:", at + 2))
        answer += message.substr(at + 2, message.find("\r\n", at + 2) - at - 2) + "\r\n";
      for (const char* name : {"From", "To", "Call-ID", "CSeq"})
        answer += std::string(name) + ": " + header(name) + "\r\n";
      answer += "Content-Length: 0\r\n\r\n";
      ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      state = header("Subscription-State");
    }
  }
  ::close(fd);
  return state;
}

TEST(HeadlessAccountDomain, AnOwnDomainPeersCallsTextAndWatchMeetItsContactWhateverTheServersForm) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const struct {
    const char* server;  // alice's, her outbound proxy naming kamailio's port
    int transport;       // the one it names
  } rows[] = {{"sip:127.0.0.1", 0}, {"sips:127.0.0.1", 2}, {"127.0.0.1;transport=tcp", 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.server);
    ExpectPassed(peertest::InLoopbackNamespace([&r] {
      CallSetUp setUp("", "", false, r.transport, "tests/app/shell/kamailio/watch_relay.cfg.in");
      setUp.beforeApply = [&r](AccountClient& client, const std::string& account) {
        return client.Set(account, "context", std::string("\"") + r.server + "\"");
      };
      int step = 0;
      const bool up = setUp.Up("auto", step);
      if (!up)
        std::fprintf(stderr, "%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(), setUp.bob.Log().c_str());
      CHILD_CHECK(up, step);
      AccountClient& client = setUp.client;
      // Over a connection the registration is made again on the port the server saw (rport).
      CHILD_CHECK(client.AnswerUntil([&] { return client.Get(setUp.account, "state") == "3"; }), 12);
      CHILD_CHECK(WatchContacts(client, kServiceEvents), 13);
      const std::string local = ReadyLocalService(client);
      CHILD_CHECK(!local.empty(), 14);
      const std::string contact = NewLocalContact(client, local, "Bob", "Builder", "bob");
      CHILD_CHECK(!contact.empty(), 15);
      CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 16);

      // bob calls; alice calls him (he answers); he texts her.
      size_t before = client.callbacks.size();
      CHILD_CHECK(setUp.bob.Command("/dial alice"), 20);
      std::string call;
      CHILD_CHECK(
          client.AnswerUntil([&] { return !(call = CallOfEvent(CallbacksSince(client, before), "incoming")).empty(); }),
          21);
      CHILD_CHECK(
          client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "replaced_contact"); }),
          22);
      CHILD_CHECK(setUp.bob.Command("/hangup"), 23);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); }),
                  24);
      // Answered, the call's party is bob as the engine reports him: still the number dialled.
      before = client.callbacks.size();
      const std::string out = AcceptedCallTo(client, "bob");
      CHILD_CHECK(!out.empty(), 25);
      Settle(client, std::chrono::milliseconds(500));
      const std::string party = client.Get(out, "phone");
      std::fprintf(stderr, "the answered call's phone: %s\n", party.c_str());
      CHILD_CHECK(party == "\"bob\"", 26);
      CHILD_CHECK(setUp.Execute(out, "hangup").find(R"("result":0)") != std::string::npos, 27);
      CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), out), "removed"); }),
                  28);
      CHILD_CHECK(MessageToAlice(setUp.kamailio.port(), "bob@127.0.0.1", "text-1", "text/plain", "hello") == 200, 29);
      CHILD_CHECK(client.AnswerUntil([&] { return !ContactEvents(client, "incoming_message").empty(); }), 30);
      const std::string message = ContactEvents(client, "incoming_message").front();
      CHILD_CHECK(client.Get(ContactOfEvent(message), "ident") == client.Get(contact, "ident"), 31);

      // All three rows bob's, under his contact.
      const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
      const std::string written = "SELECT count(*) FROM HistoryView WHERE Type IN (16, 32)";
      CHILD_CHECK(client.AnswerUntil([&] { return peertest::SqliteQuery(db, written) == "3"; }), 32);
      const std::string elsewhere = peertest::SqliteQuery(
          db,
          "SELECT Type || '|' || IFNULL(Contact, '') || '|' || IFNULL(Phone, '') FROM HistoryView WHERE Type IN "
          "(16, 32) AND (IFNULL(Contact, '') = '' OR IFNULL(Phone, '') != 'bob')");
      if (!elsewhere.empty()) std::fprintf(stderr, "not bob's contact's:\n%s\n", elsewhere.c_str());
      CHILD_CHECK(elsewhere.empty(), 33);

      // Watched, bob's phone takes his watch of alice.
      const std::string phone = ItemAt(client, ObjectOf(client.Get(contact, "phones")), 0);
      CHILD_CHECK(!phone.empty() && client.Set(phone, "presenceAccountMappingType", "1"), 41);
      CHILD_CHECK(client.Execute(contact, "apply").find(R"("result":0)") != std::string::npos, 42);
      // Asked again until the contact's subscription is made (it is, once the apply is
      // handled): a watch it does not take is rejected at once.
      std::string state;
      for (int attempt = 1; attempt <= 10 && state.rfind("active", 0) != 0; ++attempt) {
        Settle(client, std::chrono::milliseconds(200));
        state = WatchFromBob(setUp.kamailio.port(), attempt);
        std::fprintf(stderr, "bob's watch: %s\n", state.c_str());
      }
      CHILD_CHECK(state.rfind("active", 0) == 0, 43);
      CHILD_CHECK(client.Execute(MessageOf(message), "release").find("error") == std::string::npos, 44);
      CHILD_CHECK(setUp.Stop(), 50);
      return 0;
    }));
  }
}

}  // namespace
