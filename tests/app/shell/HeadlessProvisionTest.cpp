// Provisioning through the real headless program, kamailio and an HTTP stand-in of the
// test's own inside a network namespace: a Provision.xml in the data folder names the
// stand-in; the client reads "provision", types the login into "optionsProvision", runs
// "apply", and the provisioned SIP account registers after "applyOptions" but is not saved;
// "addProviderProvision" adds an account from a provider's template that registers at once
// and is saved. A document of 100 MB is stopped at the parser's limit.
#include <fstream>
#include <thread>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "app/framework/LoopbackHttpServer.h"
#include "peer/kamailio.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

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
         "</account>";
}

// The program in a sandbox whose Provision.xml names provisionUrl, kamailio beside it.
struct ProvisionedProgram {
  explicit ProvisionedProgram(const std::string& provisionUrl) : port(peertest::FreeLoopbackPort()), sandbox(port) {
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

// The resident size of a process in kB ("VmRSS" of /proc/PID/status), or -1.
long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// A provisioning server on 127.0.0.1 that answers one request with a document of 100 MB:
// streamed without a Content-Length until the client stops reading, or announced by a
// Content-Length with its first bytes only, the connection then held open. It counts what
// the client took.
class HugeDocumentStand {
 public:
  static constexpr long long kAnnouncedBytes = 100LL * 1024 * 1024;
  explicit HugeDocumentStand(bool announced) : announced_(announced) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener_, 4) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
      port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HugeDocumentStand() {
    stop_.store(true);
    thread_.join();
    ::close(listener_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/huge.xml"; }
  long long Sent() const { return sent_.load(); }

 private:
  void Serve() {
    while (!stop_.load()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd r{c, POLLIN, 0};
        if (::poll(&r, 1, 5000) != 1) break;
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n";
      if (announced_) head += "Content-Length: " + std::to_string(kAnnouncedBytes) + "\r\n";
      head += "\r\n<options><accounts>";
      bool open = Send(c, head);
      const std::string block(64 * 1024, ' ');
      // Announced: the first bytes only, then the connection held until the client leaves.
      for (long long at = 0; open && !stop_.load() && at < (announced_ ? 0 : kAnnouncedBytes); at += block.size())
        open = Send(c, block);
      while (open && !stop_.load()) {
        pollfd r{c, POLLIN, 0};
        if (::poll(&r, 1, 50) == 1 && ::recv(c, buffer, sizeof buffer, 0) <= 0) break;
      }
      ::close(c);
    }
  }
  bool Send(int c, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      pollfd w{c, POLLOUT, 0};
      if (stop_.load() || ::poll(&w, 1, 50) < 0) return false;
      if (!(w.revents & POLLOUT)) continue;
      const ssize_t n = ::send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) return false;
      if (n > 0) done += static_cast<size_t>(n), sent_.fetch_add(n);
    }
    return true;
  }
  const bool announced_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> sent_{0};
  std::thread thread_;
};

// A document of 100 MB, streamed or announced by its Content-Length, is refused as the
// parser refuses one above its 16 MB: the download stops once the limit is passed (at once
// for the announced one), and the program grows by less than 32 MB meanwhile.
TEST(HeadlessProvision, AHundredMegabyteDocumentIsStoppedAtTheLimit) {
  for (const bool announced : {false, true}) {
    SCOPED_TRACE(announced ? "Content-Length of 100 MB" : "100 MB streamed");
    ExpectPassed(peertest::InLoopbackNamespace([announced] {
      HugeDocumentStand stand(announced);
      ProvisionedProgram program(stand.Url());
      CHILD_CHECK(program.pid > 0, 2);
      AccountClient client;
      CHILD_CHECK(client.Open(program.port), 3);
      CHILD_CHECK(ResultOf(CallAnswering(
                      client.ws,
                      Request(++client.id, "execute", client.root + R"(,"registerCallback","phone",)" + kPhoneCallback),
                      client.callbacks)) == "0",
                  4);
      const std::string provision = ObjectOf(
          CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"provision")"), client.callbacks));
      CHILD_CHECK(!provision.empty(), 5);
      const long before = RssKb(program.pid);
      // Read every millisecond meanwhile: a buffer freed at the end would not show after it.
      std::atomic<long> peak{before};
      std::atomic<bool> sampling{true};
      std::thread sampler([&] {
        while (sampling.load()) {
          peak.store(std::max(peak.load(), RssKb(program.pid)));
          ::poll(nullptr, 0, 1);
        }
      });
      const auto start = std::chrono::steady_clock::now();
      client.callbacks.clear();
      CHILD_CHECK(ResultOf(CallAnswering(client.ws, Request(++client.id, "execute", provision + R"(,"apply")"),
                                         client.callbacks)) == "0",
                  6);
      const bool ended =
          client.AnswerUntil([&] { return !PhoneEvents(client.callbacks, "provisioning_finished").empty(); });
      const auto took = std::chrono::steady_clock::now() - start;
      sampling.store(false);
      sampler.join();
      CHILD_CHECK(ended, 7);
      const std::vector<std::string> finished = PhoneEvents(client.callbacks, "provisioning_finished");
      std::fprintf(stderr, "RSS %ld kB before, %ld kB at most; %lld bytes sent; refused after %lld ms\n%s\n", before,
                   peak.load(), stand.Sent(), static_cast<long long>(took / std::chrono::milliseconds(1)),
                   finished.empty() ? "" : finished[0].c_str());
      // Refused (failed), with the general error a document that does not load gets.
      CHILD_CHECK(finished.size() == 1 && finished[0].find(",0,false,1,") != std::string::npos, 8);
      CHILD_CHECK(client.Get(provision, "provisioned") == "false", 9);
      // The bound is read where the program runs with the ordinary allocator: under
      // AddressSanitizer freed blocks stay in its quarantine and count as resident.
      CHILD_CHECK(kUnderAddressSanitizer || peak.load() - before < 32 * 1024, 10);
      // Stopped near the limit, not read to its end (what the sockets held beyond it aside).
      CHILD_CHECK(stand.Sent() < 24LL * 1024 * 1024, 11);
      CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 12);
      CHILD_CHECK(WaitForExit(program.pid, std::chrono::seconds(60)) == 0, 13);
      program.reaper->Release();
      return 0;
    }));
  }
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
