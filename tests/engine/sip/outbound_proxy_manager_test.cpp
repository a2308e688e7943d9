// Outbound proxy selection of a SIP account: the configured order, the latency order over
// DNS answers of an in-test responder and TCP listeners on loopback, dropping proxies and
// the bounded re-selection after failed registrations, resets, and the log lines.
#include "engine/sip/outbound_proxy_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../net/dns_responder.h"
#include "engine/core/hook_log_capture.h"
#include "engine/net/dns_manager.h"
#include "engine/net/network_helper.h"

namespace {

using nettest::DnsResponder;
using qtx::OutboundProxyManager;
using qtx::hooktest::LogCapture;
using Texts = std::vector<std::string>;

Texts ToTexts(const std::vector<sip::Data>& list) {
  Texts out;
  for (const auto& d : list) out.emplace_back(d.c_str());
  return out;
}

bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A TCP listener on a loopback address (the kernel completes connects without accept).
class Listener {
 public:
  explicit Listener(const std::string& address, uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port nobody listens on: connects to it are refused at once.
uint16_t ClosedPort() {
  Listener l("127.0.0.1");
  return l.port();
}

class ProxyManagerTest : public ::testing::Test {
 protected:
  ProxyManagerTest() {
    resolver_ = std::make_unique<qtx::dns::Manager>(dns_.ManagerConfig(1500));
  }

  std::unique_ptr<OutboundProxyManager> Make(sip::TransportType transport, bool ipv6 = false) {
    transport_ = transport;
    ipv6_ = ipv6;
    return std::make_unique<OutboundProxyManager>(
        OutboundProxyManager::Account{[this] { return transport_.load(); }, [this] { return ipv6_.load(); }},
        resolver_.get());
  }

  static bool Settled(const OutboundProxyManager& m) {
    return m.GetProxyState() != OutboundProxyManager::kResolving;
  }

  DnsResponder dns_;
  std::unique_ptr<qtx::dns::Manager> resolver_;
  std::atomic<sip::TransportType> transport_{sip::UDP};
  std::atomic<bool> ipv6_{false};
};

TEST_F(ProxyManagerTest, ConfiguredOrderWithoutLatencySorting) {
  struct Case {
    sip::TransportType transport;
    int32_t algorithm;
  } cases[] = {{sip::UDP, 0}, {sip::TCP, 0}, {sip::TLS, 0}, {sip::UDP, 1}};
  for (const Case& c : cases) {
    LogCapture log;
    auto m = Make(c.transport);
    m->Configure(c.algorithm, 1, 120);
    m->AddOutboundProxyUrl("proxy.example.com:5070;transport=tcp");
    m->AddOutboundProxyUrl("");  // ignored
    m->AddOutboundProxyUrl("second.example.com");
    EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kNotStarted);
    m->onRegistrationStart();
    EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kReady) << c.transport;
    EXPECT_EQ(ToTexts(m->GetSelected()), (Texts{"proxy.example.com:5070;transport=tcp", "second.example.com"}));
    EXPECT_EQ(m->GetCurrentProxy(), "proxy.example.com:5070;transport=tcp");
    EXPECT_FALSE(m->ShouldDelayRegistration());
    EXPECT_TRUE(log.Has("OutboundProxyManager::onRegistrationStart: Not measuring latency"));
  }
  EXPECT_EQ(dns_.TotalQuestions() - dns_.Questions("probe.test"), 0);  // nothing was resolved
}

TEST_F(ProxyManagerTest, NoConfiguredProxyIsReadyWithEmptySelection) {
  auto m = Make(sip::TCP);
  m->Configure(1, 1, 120);
  m->onRegistrationStart();
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kReady);
  EXPECT_TRUE(m->GetSelected().empty());
  EXPECT_EQ(m->GetCurrentProxy(), "");
  EXPECT_FALSE(m->BlacklistCurrentProxy());
  m->onRegistrationFailure();
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kReady);
  EXPECT_EQ(m->GetRetries(), 0);
}

TEST_F(ProxyManagerTest, LatencyOrderOverResolvedAddresses) {
  // p1.test has two SRV targets, one of which refuses; the literal proxy has no port and
  // is measured on 5060 (on an address of its own, so nothing else holds that port).
  Listener fast("127.0.0.1");
  ASSERT_TRUE(fast.ok());
  const uint16_t closed = ClosedPort();
  std::mt19937 rng(std::random_device{}());
  std::string literal;
  std::unique_ptr<Listener> on5060;
  for (int i = 0; i < 20 && !on5060; ++i) {
    literal = "127." + std::to_string(rng() % 200 + 20) + "." + std::to_string(rng() % 250 + 1) + ".1";
    auto l = std::make_unique<Listener>(literal, 5060);
    if (l->ok()) on5060 = std::move(l);
  }
  if (!on5060) GTEST_SKIP() << "no loopback address with a free TCP port 5060";
  dns_.AddSrv("_sip._tcp.p1.test", {10, 0, fast.port(), "a1.test"});
  dns_.AddSrv("_sip._tcp.p1.test", {20, 0, closed, "a2.test"});
  dns_.AddA("a1.test", "127.0.0.1");
  dns_.AddA("a2.test", "127.0.0.1");

  LogCapture log;
  auto m = Make(sip::TCP);
  m->Configure(1, 1, 2000);  // generous: a loaded machine still connects on loopback in time
  m->AddOutboundProxyUrl("p1.test");
  m->AddOutboundProxyUrl(sip::Data(literal));
  m->onRegistrationStart();
  EXPECT_TRUE(log.Has("OutboundProxyManager::onRegistrationStart: Started proxy resolution"));
  EXPECT_TRUE(m->ShouldDelayRegistration());
  ASSERT_TRUE(WaitFor([&] { return Settled(*m); }));

  ASSERT_EQ(m->GetProxyState(), OutboundProxyManager::kReady);
  const Texts selected = ToTexts(m->GetSelected());
  const std::string fastText = "127.0.0.1:" + std::to_string(fast.port());
  const std::string literalText = literal + ":5060";
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_TRUE((selected == Texts{fastText, literalText}) || (selected == Texts{literalText, fastText}));
  EXPECT_TRUE(log.Has("Using the latency sorting proxy selection algorithm"));
  EXPECT_TRUE(log.Has("RemoveDnsResult: MeasureLatency yielded 2 proxies"));
  // The order of the selection is the order of the measured connect times.
  std::vector<long> times;
  Texts logged;
  const std::string head = "RemoveDnsResult: adding proxy ";
  const std::string middle = " to whitelist. It took ";
  for (const auto& l : log.Lines()) {
    if (l.text.rfind(head, 0) != 0) continue;
    const size_t at = l.text.find(middle);
    ASSERT_NE(at, std::string::npos) << l.text;
    logged.push_back(l.text.substr(head.size(), at - head.size()));
    times.push_back(std::stol(l.text.substr(at + middle.size())));
    EXPECT_EQ(l.text.substr(l.text.size() - 14), "us to connect.") << l.text;
  }
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(selected[0].rfind(logged[0], 0), 0u);
  EXPECT_LE(times[0], times[1]);
  EXPECT_FALSE(m->ShouldDelayRegistration());
  // The SIP scheme over TCP; no AAAA question without an IPv6 interface.
  EXPECT_GE(dns_.Questions("_sip._tcp.p1.test", 33), 1);
  EXPECT_EQ(dns_.Questions("a1.test", 28), 0);
}

TEST_F(ProxyManagerTest, TlsAccountAsksForSipsRecords) {
  Listener listener("127.0.0.1");
  ASSERT_TRUE(listener.ok());
  dns_.AddSrv("_sips._tcp.secure.test", {10, 0, listener.port(), "s1.test"});
  dns_.AddA("s1.test", "127.0.0.1");
  auto m = Make(sip::TLS);
  m->Configure(1, 1, 2000);
  m->AddOutboundProxyUrl("secure.test");
  m->onRegistrationStart();
  ASSERT_TRUE(WaitFor([&] { return Settled(*m); }));
  EXPECT_EQ(ToTexts(m->GetSelected()), Texts{"127.0.0.1:" + std::to_string(listener.port())});
  EXPECT_GE(dns_.Questions("_sips._tcp.secure.test", 33), 1);
  EXPECT_EQ(dns_.Questions("_sip._tcp.secure.test", 33), 0);
}

TEST_F(ProxyManagerTest, NothingAnswersThenOneRetryWithDoubledTimeout) {
  dns_.AddSrv("_sip._tcp.dead.test", {10, 0, ClosedPort(), "d1.test"});
  dns_.AddA("d1.test", "127.0.0.1");
  LogCapture log;
  auto m = Make(sip::TCP);
  m->Configure(1, 1, 300);
  EXPECT_EQ(m->GetLatencyTimeout(), 300);  // applies to the first measurement already
  m->AddOutboundProxyUrl("dead.test");
  m->AddOutboundProxyUrl("unknown.test");  // never resolves: contributes nothing
  m->onRegistrationStart();
  ASSERT_TRUE(WaitFor([&] { return Settled(*m); }));
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kFailed);
  EXPECT_TRUE(m->GetSelected().empty());
  EXPECT_TRUE(log.Has("RemoveDnsResult: MeasureLatency yielded 0 proxies"));

  // Failed with a retry left: the REGISTER waits and the selection runs again.
  EXPECT_TRUE(m->ShouldDelayRegistration());
  EXPECT_TRUE(log.Has("OutboundProxyManager::onRegistrationFailure: Retrying proxy selection/resolve, times "
                      "retried already = 0"));
  EXPECT_TRUE(log.Has("OutboundProxyManager::ShouldDelayRegistration(): Registration should be delayed!"));
  EXPECT_EQ(m->GetRetries(), 1);
  EXPECT_EQ(m->GetLatencyTimeout(), 600);
  ASSERT_TRUE(WaitFor([&] { return Settled(*m); }));
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kFailed);
  // Retries used up: no more waiting, the account fails the registration.
  EXPECT_FALSE(m->ShouldDelayRegistration());

  // A reset puts the configured time-out back.
  m->ResetState(false);
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kNotStarted);
  EXPECT_EQ(m->GetRetries(), 0);
  EXPECT_EQ(m->GetLatencyTimeout(), 300);
}

// The configured order over DNS answers: reached when the algorithm is changed back while a
// resolution runs; the proxy text is the answer's host name with its port.
TEST_F(ProxyManagerTest, DefaultOrderOverResolvedAddresses) {
  dns_.AddSrv("_sip._tcp.quick.test", {10, 0, 5070, "h1.test"});
  dns_.AddA("h1.test", "192.0.2.7");
  dns_.Drop("_sip._tcp.slow.test");  // answered only by the stub's time-out, 1.5 s later
  LogCapture log;
  auto m = Make(sip::TCP);
  m->Configure(1, 1, 120);
  m->AddOutboundProxyUrl("quick.test");
  m->AddOutboundProxyUrl("slow.test");
  m->onRegistrationStart();
  ASSERT_EQ(m->GetProxyState(), OutboundProxyManager::kResolving);
  m->Configure(0, 1, 120);
  ASSERT_TRUE(WaitFor([&] { return Settled(*m); }));
  EXPECT_TRUE(log.Has("Using the default proxy selection algorithm"));
  EXPECT_EQ(ToTexts(m->GetSelected()), Texts{"h1.test:5070"});
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kReady);
}

TEST_F(ProxyManagerTest, DropAndReselectSequence) {
  LogCapture log;
  auto m = Make(sip::UDP);
  for (const char* p : {"p1", "p2", "p3"}) m->AddOutboundProxyUrl(p);
  m->onRegistrationStart();
  using S = OutboundProxyManager;
  struct Step {
    Texts selected;
    S::ProxyState state;
    int32_t retries;
  } steps[] = {
      {{"p2", "p3"}, S::kReady, 0},        // 1: drop p1
      {{"p3"}, S::kReady, 0},              // 2: drop p2
      {{"p1", "p2", "p3"}, S::kReady, 1},  // 3: single left: emptied, one retry
      {{"p2", "p3"}, S::kReady, 1},        // 4
      {{"p3"}, S::kReady, 1},              // 5
      {{}, S::kFailed, 1},                 // 6: gives up
  };
  int n = 0;
  for (const Step& s : steps) {
    ++n;
    m->onRegistrationFailure();
    EXPECT_EQ(ToTexts(m->GetSelected()), s.selected) << "call " << n;
    EXPECT_EQ(m->GetProxyState(), s.state) << "call " << n;
    EXPECT_EQ(m->GetRetries(), s.retries) << "call " << n;
  }
  EXPECT_FALSE(m->ShouldDelayRegistration());
  EXPECT_TRUE(log.Has("BlacklistCurrentProxy: Removing the first proxy"));
  EXPECT_TRUE(log.Has("OutboundProxyManager::onRegistrationFailure: There were proxies selected, but all timed "
                      "out, giving up."));
  // A successful registration resets the count; the next failure round selects again.
  m->SetRetries(0);
  EXPECT_TRUE(m->ShouldDelayRegistration());
  EXPECT_EQ(ToTexts(m->GetSelected()), (Texts{"p1", "p2", "p3"}));
}

TEST_F(ProxyManagerTest, BlacklistSingleProxyFails) {
  auto m = Make(sip::UDP);
  m->AddOutboundProxyUrl("only");
  m->onRegistrationStart();
  EXPECT_FALSE(m->BlacklistCurrentProxy());
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kFailed);
  EXPECT_TRUE(m->GetSelected().empty());
}

TEST_F(ProxyManagerTest, NotStartedAndReset) {
  LogCapture log;
  auto m = Make(sip::UDP);
  m->AddOutboundProxyUrl("p1");
  m->ResetState(true);  // never started: nothing, not even a line
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kNotStarted);
  // Only this manager's lines count: the resolver logs on threads of its own.
  for (const auto& l : log.Lines()) EXPECT_EQ(l.file.find("outbound_proxy_manager"), std::string::npos) << l.text;

  EXPECT_TRUE(m->ShouldDelayRegistration());
  qtx::hooktest::LoggedLine line;
  ASSERT_TRUE(log.Has("BUG: OutboundProxyManager::ShouldDelayRegistration: Proxy manager is not started yet", &line));
  EXPECT_EQ(line.level, 2);

  m->onRegistrationStart();
  m->ResetState(true);
  EXPECT_TRUE(log.Has("SipUser::OutboundProxyManager::ResetState"));
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kReady);
  EXPECT_EQ(ToTexts(m->GetSelected()), Texts{"p1"});

  m->ClearOutboundProxyUrls();
  EXPECT_EQ(m->GetProxyState(), OutboundProxyManager::kReady);  // the state stays
  EXPECT_TRUE(m->GetSelected().empty());
  EXPECT_FALSE(m->HasConfigured());
}

TEST_F(ProxyManagerTest, DroppedResolutionAddsNothingToTheNextRound) {
  Listener oldProxy("127.0.0.1");
  Listener newProxy("127.0.0.1");
  dns_.AddSrv("_sip._tcp.old.test", {10, 0, oldProxy.port(), "o1.test"});
  dns_.AddA("o1.test", "127.0.0.1");
  dns_.AddSrv("_sip._tcp.new.test", {10, 0, newProxy.port(), "n1.test"});
  dns_.AddA("n1.test", "127.0.0.1");
  auto m = Make(sip::TCP);
  m->Configure(1, 1, 2000);
  m->AddOutboundProxyUrl("old.test");
  m->onRegistrationStart();
  ASSERT_EQ(m->GetProxyState(), OutboundProxyManager::kResolving);
  m->ClearOutboundProxyUrls();
  m->AddOutboundProxyUrl("new.test");
  m->ResetState(true);  // drops the running round and starts one for new.test
  ASSERT_EQ(m->GetProxyState(), OutboundProxyManager::kResolving);
  ASSERT_TRUE(WaitFor([&] { return Settled(*m); }));
  EXPECT_EQ(ToTexts(m->GetSelected()), Texts{"127.0.0.1:" + std::to_string(newProxy.port())});
}

TEST_F(ProxyManagerTest, DestroyedWhileResolving) {
  Listener listener("127.0.0.1");
  dns_.AddSrv("_sip._tcp.gone.test", {10, 0, listener.port(), "g1.test"});
  dns_.AddA("g1.test", "127.0.0.1");
  for (int i = 0; i < 20; ++i) {
    auto m = Make(sip::TCP);
    m->Configure(1, 1, 500);
    m->AddOutboundProxyUrl("gone.test");
    m->AddOutboundProxyUrl("127.0.0.1:" + std::to_string(listener.port()));
    m->onRegistrationStart();
    // Destroyed at different points of the resolution and measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
  }
  EXPECT_GE(dns_.Questions("_sip._tcp.gone.test", 33), 1);
}

TEST_F(ProxyManagerTest, PrintsItselfOnOneLine) {
  auto m = Make(sip::UDP);
  m->AddOutboundProxyUrl("p1");
  m->onRegistrationStart();
  std::ostringstream out;
  out << *m;
  EXPECT_EQ(out.str(), "OutboundProxyManager state=Ready algorithm=0 retries=0/1 configured=1 selected=1 resolving=0");
}

}  // namespace
