// Message waiting and presence of an account through the real headless program and its
// JSON-RPC API, kamailio on 127.0.0.1 as registrar and presence server (presence,
// presence_xml, presence_mwi over db_text tables), both inside a network namespace of the
// test's own: a mailbox summary published at the server for the account reaches the client
// as the account's "voice_message" event, and the account's message counts read it back.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

const char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";
const std::vector<std::string> kTables = {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"};

// A PUBLISH of the message-summary document for alice sent to kamailio as the voice-mail
// system would; its final status, 0 when none came within a second.
int PublishMailbox(int port, int attempt, const std::string& summary) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  sockaddr_in server = local;
  server.sin_port = htons(static_cast<uint16_t>(port));
  int status = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    const std::string me = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    const std::string n = std::to_string(attempt);
    const std::string request =
        "PUBLISH sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-mwi" + n +
        "\r\nMax-Forwards: 70\r\nFrom: <sip:voicemail@127.0.0.1>;tag=v" + n +
        "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: mwi-" + n + "@127.0.0.1\r\nCSeq: 1 PUBLISH\r\n" +
        "Event: message-summary\r\nExpires: 600\r\nContent-Type: application/simple-message-summary\r\n" +
        "Content-Length: " + std::to_string(summary.size()) + "\r\n\r\n" + summary;
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char buffer[4096];
    while (status == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 200) != 1) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 12 || std::string(buffer, 8) != "SIP/2.0 ") continue;
      const int code = std::atoi(std::string(buffer + 8, 3).c_str());
      if (code >= 200) status = code;
    }
  }
  ::close(fd);
  return status;
}

// The account object of the list's "added" callback among callbacks from index from, or "".
std::string AddedAccount(const std::vector<std::string>& callbacks, size_t from) {
  const std::regex added(std::string(R"re(\[)re") + R"re(\{"type":"scriptObject","scriptObject":22\},0,)re" +
                         R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
  std::smatch match;
  for (size_t i = from; i < callbacks.size(); ++i)
    if (std::regex_search(callbacks[i], match, added)) return match[1].str();
  return "";
}

TEST(HeadlessPresence, AMailboxSummaryIsTheAccountsVoiceMessage) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}}, kTables);
    CHILD_CHECK(kamailio.ok(), 1);
    ServedProgram program("<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n");
    CHILD_CHECK(program.pid > 0, 2);
    const int port = kamailio.port();
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 3);
    const std::string accounts = ObjectOf(Call(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")")));
    CHILD_CHECK(!accounts.empty(), 4);
    const size_t before = client.callbacks.size();
    CHILD_CHECK(client.Execute(accounts, "addAccount",
                               "0,\"alice\",\"alice@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" + std::to_string(port) +
                                   "\",\"\"," + kListCallback)
                        .find(R"("result":0)") != std::string::npos,
                5);
    std::string account;
    CHILD_CHECK(client.AnswerUntil([&] { return !(account = AddedAccount(client.callbacks, before)).empty(); }), 6);
    CHILD_CHECK(client.Set(client.Get(account, "optionsSTUN"), "STUNMode", "0"), 7);
    // Subscribed for the mailbox once registered.
    CHILD_CHECK(client.Set(account, "MWISubscriptionMode", "2"), 8);
    CHILD_CHECK(client.Execute(account, "apply").find("error") == std::string::npos, 9);
    int attempt = 0;
    CHILD_CHECK(client.AnswerUntil([&] {
      const int status = OptionsThroughProxy(port, ++attempt);
      return status != 404 && status != 0;
    }),
                10);

    // The server keeps the summary: a SUBSCRIBE that reaches it later is told at once.
    const std::string summary =
        "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.1\r\n"
        "Voice-Message: 2/8 (1/0)\r\n";
    auto told = [&] {
      const std::vector<std::string> names = EventNames(client.callbacks, kAccountCallback, account);
      return std::find(names.begin(), names.end(), "voice_message") != names.end();
    };
    CHILD_CHECK(PublishMailbox(port, ++attempt, summary) == 200, 11);
    CHILD_CHECK(client.AnswerUntil(told), 12);
    CHILD_CHECK(client.Get(account, "newMessages") == "2", 13);
    CHILD_CHECK(client.Get(account, "oldMessages") == "8", 14);

    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 20);
    CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 21);
    program.reaper.Release();
    return 0;
  }));
}

}  // namespace
