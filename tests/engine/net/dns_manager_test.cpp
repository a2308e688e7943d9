// DNS manager, one-query resolution and SRV ordering against an in-test DNS responder on
// 127.0.0.1 that is the manager's only name server.
#include "engine/net/dns_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "dns_responder.h"
#include "engine/net/dns_srv_sink.h"
#include "engine/net/fastest_ip_version.h"
#include "net_test_util.h"

namespace {

using nettest::DnsResponder;
using nettest::RecordingHandler;
using qtx::dns::Manager;

class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_.AddA("host.test", "192.0.2.1");
    dns_.AddA("host.test", "192.0.2.2");
    dns_.AddA("dual.test", "192.0.2.10");
    dns_.AddAAAA("dual.test", "2001:db8::10");
    dns_.AddA("v4only.test", "192.0.2.20");
    dns_.AddAAAA("v6only.test", "2001:db8::30");
    dns_.Drop("slow.test");
    dns_.Drop("slowprobe.test");
    for (auto [name, ip] : std::vector<std::pair<std::string, std::string>>{
             {"t1.test", "192.0.2.101"}, {"t2.test", "192.0.2.102"}, {"t3.test", "192.0.2.103"},
             {"same.test", "192.0.2.110"}, {"nosrv.test", "192.0.2.120"}}) {
      dns_.AddA(name, ip);
    }
    dns_.AddAAAA("t1.test", "2001:db8::101");
    dns_.AddSrv("_sip._udp.srv.test", {20, 0, 5062, "t3.test"});
    dns_.AddSrv("_sip._udp.srv.test", {10, 0, 5060, "t1.test"});
    dns_.AddSrv("_sip._udp.srv.test", {10, 0, 5061, "t2.test"});
    dns_.AddSrv("_sip._udp.same.test", {10, 0, 5060, "same.test"});
    dns_.AddSrv("_sip._udp.same.test", {20, 0, 5070, "same.test"});
    dns_.AddSrv("_sip._udp.partial.test", {10, 0, 5060, "missing.test"});
    dns_.AddSrv("_sip._udp.partial.test", {20, 0, 5070, "t2.test"});
    dns_.AddSrv("_sip._udp.literal.test", {10, 0, 5060, "192.0.2.55"});
    dns_.AddSrv("_sip._udp.literal.test", {20, 0, 5061, "2001:db8::55"});
    manager_ = std::make_unique<Manager>(MakeConfig("probe.test"));
  }

  Manager::Config MakeConfig(const char* probe) {
    // Long enough for the responder thread of a loaded machine to answer; the unanswered
    // cases wait it out.
    Manager::Config config = dns_.ManagerConfig(1500);
    config.probeHostName = probe;
    return config;
  }

  void WaitProbeDone() {
    for (int i = 0; i < 500; ++i) {
      auto probe = manager_->GetProbe();
      if (probe && probe->IsDone()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "probe did not finish";
  }

  RecordingHandler::Outcome Resolve(const char* query, bool tryIPv6) {
    RecordingHandler h;
    auto r = manager_->DnsRequest(sip::Data(query), &h, tryIPv6);
    EXPECT_TRUE(h.Wait()) << query;
    return h.First();
  }
  RecordingHandler::Outcome ResolveSrv(const char* query, bool tryIPv6) {
    RecordingHandler h;
    auto r = manager_->DnsSrvRequest(sip::Data(query), "sip", "udp", &h, tryIPv6);
    EXPECT_TRUE(h.Wait()) << query;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second report would show here
    EXPECT_EQ(h.Outcomes().size(), 1u) << query;
    return h.First();
  }

  DnsResponder dns_;
  std::unique_ptr<Manager> manager_;
};

using Addresses = std::vector<std::string>;

TEST_F(DnsTest, IpLiteralsNeedNoDnsTraffic) {
  struct Case {
    const char* query;
    bool srv;
    bool tryIPv6;
    Addresses expect;
  };
  const Case cases[] = {
      {"192.0.2.7", false, false, {"192.0.2.7:0"}},
      {"192.0.2.7", true, false, {"192.0.2.7:0"}},
      {"192.0.2.7:5070", true, false, {"192.0.2.7:5070"}},
      {"[2001:db8::1]:5062", false, true, {"[2001:db8::1]:5062"}},
      {"::1", false, false, {"[::1]:0"}},
  };
  // The manager's own probe (started by the first lookup) asks its questions from another
  // thread: counting starts once it is over, or a probe question coming after the first count
  // would be taken for one of ours.
  Resolve("host.test", false);
  WaitProbeDone();
  const int before = dns_.TotalQuestions();
  for (const Case& c : cases) {
    RecordingHandler h;
    auto r = c.srv ? manager_->DnsSrvRequest(sip::Data(c.query), "sip", "udp", &h, c.tryIPv6)
                   : manager_->DnsRequest(sip::Data(c.query), &h, c.tryIPv6);
    ASSERT_TRUE(h.Wait()) << c.query;
    EXPECT_TRUE(h.First().success) << c.query;
    EXPECT_EQ(h.First().addresses, c.expect) << c.query;
  }
  EXPECT_EQ(dns_.TotalQuestions(), before);
}

TEST_F(DnsTest, HostLookups) {
  struct Case {
    const char* query;
    bool tryIPv6;
    qtx::eIPVersionPreference_tag preference;
    bool success;
    Addresses expect;
  };
  const Case cases[] = {
      {"host.test", false, qtx::E_IPVP_V4, true, {"192.0.2.1:0", "192.0.2.2:0"}},
      {"dual.test", true, qtx::E_IPVP_V4, true, {"192.0.2.10:0", "[2001:db8::10]:0"}},
      {"dual.test", true, qtx::E_IPVP_V6, true, {"[2001:db8::10]:0", "192.0.2.10:0"}},
      {"dual.test", false, qtx::E_IPVP_V6, true, {"192.0.2.10:0"}},
      {"v4only.test", true, qtx::E_IPVP_V6, true, {"192.0.2.20:0"}},
      {"v6only.test", true, qtx::E_IPVP_V4, true, {"[2001:db8::30]:0"}},
      {"v6only.test", false, qtx::E_IPVP_V4, false, {}},
      {"unknown.test", true, qtx::E_IPVP_V4, false, {}},
      {"alice@dual.test:5080", true, qtx::E_IPVP_V4, true, {"192.0.2.10:5080", "[2001:db8::10]:5080"}},
  };
  for (const Case& c : cases) {
    manager_->SetIPVersionPreference(c.preference);
    const auto o = Resolve(c.query, c.tryIPv6);
    EXPECT_EQ(o.success, c.success) << c.query;
    EXPECT_EQ(o.addresses, c.expect) << c.query;
  }
  EXPECT_EQ(dns_.Questions("dual.test", 33), 0);
  EXPECT_EQ(Resolve("alice@dual.test:5080", false).query, "dual.test");
}

// An idle DNS thread sleeps until a lookup wakes it: no passes while nothing is open, and a
// lookup queued into that sleep is answered.
TEST_F(DnsTest, IdleThreadSleepsUntilALookupWakesIt) {
  Resolve("host.test", false);  // starts the probe
  WaitProbeDone();
  Resolve("host.test", false);  // any time-out of the probe's queries is behind us
  const uint64_t before = manager_->ProcessPassCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(manager_->ProcessPassCount() - before, 1u);
  const auto o = Resolve("dual.test", false);
  EXPECT_TRUE(o.success);
  EXPECT_GT(manager_->ProcessPassCount(), before);
}

TEST_F(DnsTest, NoAAAAQuestionWithoutIPv6) {
  Resolve("host.test", false);
  ResolveSrv("srv.test", false);
  EXPECT_EQ(dns_.Questions("host.test", 28), 0);
  EXPECT_EQ(dns_.Questions("t1.test", 28), 0);
  EXPECT_GT(dns_.Questions("t1.test", 1), 0);
}

TEST_F(DnsTest, SrvOrderAndFailover) {
  manager_->SetIPVersionPreference(qtx::E_IPVP_V4);
  struct Case {
    const char* query;
    bool tryIPv6;
    bool success;
    // Each inner list: the addresses of one priority, in any order.
    std::vector<std::vector<std::string>> groups;
  };
  const Case cases[] = {
      {"srv.test", false, true, {{"192.0.2.101:5060", "192.0.2.102:5061"}, {"192.0.2.103:5062"}}},
      {"srv.test", true, true, {{"192.0.2.101:5060", "192.0.2.102:5061"}, {"192.0.2.103:5062"}, {"[2001:db8::101]:5060"}}},
      // Two records naming one target: one entry for each, with its own port and priority.
      {"same.test", false, true, {{"192.0.2.110:5060"}, {"192.0.2.110:5070"}}},
      // No SRV records: the name itself, without a default port.
      {"nosrv.test", false, true, {{"192.0.2.120:0"}}},
      {"partial.test", false, true, {{"192.0.2.102:5070"}}},
      {"literal.test", true, true, {{"192.0.2.55:5060"}, {"[2001:db8::55]:5061"}}},
      {"literal.test", false, true, {{"192.0.2.55:5060"}, {"[2001:db8::55]:5061"}}},
      {"unknown.test", false, false, {}},
  };
  for (const Case& c : cases) {
    const auto o = ResolveSrv(c.query, c.tryIPv6);
    EXPECT_EQ(o.success, c.success) << c.query;
    size_t pos = 0;
    for (const auto& group : c.groups) {
      ASSERT_LE(pos + group.size(), o.addresses.size()) << c.query;
      std::vector<std::string> got(o.addresses.begin() + static_cast<long>(pos),
                                   o.addresses.begin() + static_cast<long>(pos + group.size()));
      std::vector<std::string> want = group;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << c.query;
      pos += group.size();
    }
    EXPECT_EQ(pos, o.addresses.size()) << c.query;
  }
  const auto same = ResolveSrv("same.test", false);
  EXPECT_EQ(same.priorities, (std::vector<int>{10, 20}));
}

TEST(SrvOrder, WeightsAndShuffles) {
  using Rec = sip::DnsSrvRecord;
  auto rec = [](int prio, int weight, const char* target) {
    Rec r;
    r.priority = prio;
    r.weight = weight;
    r.target = target;
    return r;
  };
  std::map<std::string, int> firsts;
  std::map<std::string, int> zeroFirst;
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    auto v = qtx::dns::SrvResultSink::OrderRecords(
        {rec(20, 0, "late"), rec(10, 0, "zero"), rec(10, 20, "w20"), rec(10, 60, "w60")}, seed);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(std::string(v[2].target.c_str()), "zero");
    EXPECT_EQ(std::string(v[3].target.c_str()), "late");
    firsts[v[0].target.c_str()] += 1;
    auto z = qtx::dns::SrvResultSink::OrderRecords({rec(5, 0, "a"), rec(5, 0, "b"), rec(5, 0, "c")}, seed);
    zeroFirst[z[0].target.c_str()] += 1;
  }
  EXPECT_GT(firsts["w60"], 1300);  // about 1500 of 2000
  EXPECT_LT(firsts["w60"], 1700);
  EXPECT_EQ(firsts["w60"] + firsts["w20"], 2000);
  for (const char* t : {"a", "b", "c"}) {
    EXPECT_GT(zeroFirst[t], 500) << t;  // about 667 each
    EXPECT_LT(zeroFirst[t], 830) << t;
  }
}

TEST_F(DnsTest, UnansweredQueryFails) {
  const auto o = Resolve("slow.test", true);
  EXPECT_FALSE(o.success);
  EXPECT_GE(dns_.Questions("slow.test"), 1);
  const auto srv = ResolveSrv("slow.test", false);
  EXPECT_FALSE(srv.success);
}

TEST_F(DnsTest, ReleasedResultOrGoneHandlerIsNeverCalled) {
  RecordingHandler released;
  manager_->DnsRequest(sip::Data("dual.test"), &released, true).reset();
  manager_->DnsRequest(sip::Data("192.0.2.9"), &released, false).reset();

  auto weak = std::make_shared<RecordingHandler>();
  auto kept = manager_->DnsRequest(sip::Data("dual.test"), std::shared_ptr<qtx::dns::DnsHandler>(weak), true);
  weak.reset();  // the handler goes while its result lives on

  RecordingHandler control;
  auto controlResult = manager_->DnsRequest(sip::Data("dual.test"), &control, true);
  ASSERT_TRUE(control.Wait());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(released.Outcomes().empty());

  // A cancelled result stays silent even when its answer is already in.
  RecordingHandler cancelled;
  auto r = manager_->DnsRequest(sip::Data("192.0.2.9"), &cancelled, false);
  r->Cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(cancelled.Outcomes().empty());
}

TEST_F(DnsTest, IdRequestsPostEvents) {
  nettest::EventRecorder events;
  uint64_t id1 = 0, id2 = 0, id3 = 0, id4 = 0;
  EXPECT_EQ(manager_->DnsRequest(sip::Data("host.test:5090"), id1, false), 0);
  EXPECT_EQ(manager_->DnsRequest(sip::Data("host.test:5090"), id2, false), 0);
  EXPECT_EQ(manager_->DnsRequest(sip::Data("unknown.test"), id3, false), 0);
  EXPECT_EQ(manager_->DnsRequest(sip::Data("192.0.2.44"), id4, false), 0);
  EXPECT_NE(id1, id2);
  ASSERT_TRUE(events.PollUntil([&] { return events.dns.size() == 4; }));
  std::map<uint64_t, nettest::EventRecorder::DnsEvent> byId;
  for (const auto& e : events.dns) byId[e.id] = e;
  for (uint64_t id : {id1, id2}) {
    EXPECT_TRUE(byId[id].success);
    EXPECT_EQ(byId[id].query, "host.test");
    EXPECT_EQ(byId[id].address, "192.0.2.1");
  }
  EXPECT_FALSE(byId[id3].success);
  EXPECT_EQ(byId[id3].query, "unknown.test");
  EXPECT_EQ(byId[id4].address, "192.0.2.44");
  EXPECT_EQ(manager_->PendingRequestCount(), 0u);
}

TEST_F(DnsTest, NameServerListAndReset) {
  qtx::SocketAddress ns;
  qtx::NetworkHelper::ParseAddress(sip::Data("192.0.2.53"), ns, false);
  const size_t before = manager_->GetAdditionalNameServers().size();
  manager_->AddAdditionalNameServer(ns);
  manager_->AddAdditionalNameServer(ns);
  EXPECT_EQ(manager_->GetAdditionalNameServers().size(), before + 2);
  const int setups = manager_->GetDnsStub().setupCount();
  EXPECT_EQ(manager_->ResetDns(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(manager_->GetDnsStub().setupCount(), setups);  // system servers unchanged
  EXPECT_EQ(manager_->ClearAdditionalNameServers(), 0);
  EXPECT_TRUE(manager_->GetAdditionalNameServers().empty());
}

// The automatic preference is measured only once something is resolved: a manager that
// resolves nothing sends no question at all, its first lookup starts the one probe, later ones
// start none, and a network change measures again with the next lookup.
TEST_F(DnsTest, TheProbeWaitsForTheFirstLookup) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the deferred first application is over
  EXPECT_EQ(manager_->GetProbe(), nullptr);
  EXPECT_EQ(dns_.TotalQuestions(), 0);
  Resolve("", false);  // no name: nothing to prefer a version for
  EXPECT_EQ(manager_->GetProbe(), nullptr);
  EXPECT_TRUE(Resolve("host.test", false).success);
  auto first = manager_->GetProbe();
  ASSERT_NE(first, nullptr);
  WaitProbeDone();
  EXPECT_GE(dns_.Questions("probe.test", 1), 1);
  EXPECT_GE(dns_.Questions("probe.test", 28), 1);
  const int asked = dns_.Questions("probe.test");
  Resolve("dual.test", true);
  EXPECT_EQ(manager_->GetProbe(), first);
  EXPECT_EQ(dns_.Questions("probe.test"), asked);
  manager_->RefreshIPVersionPreference();
  EXPECT_EQ(manager_->GetProbe(), first);
  Resolve("host.test", false);
  EXPECT_NE(manager_->GetProbe(), first);
}

// Without a probe host the automatic preference contacts no one: a lookup asks only its own
// questions, no probe is held, and IPv4 goes first as after a probe that reached nothing, also
// after a fixed IPv6 preference is taken back.
TEST_F(DnsTest, NoProbeHostAsksNothingOfItsOwn) {
  manager_.reset();
  manager_ = std::make_unique<Manager>(MakeConfig(""));
  manager_->SetIPVersionPreference(qtx::E_IPVP_V6);
  manager_->SetIPVersionPreference(qtx::E_IPVP_AUTOMATIC);
  EXPECT_EQ(manager_->GetDnsStub().getPreferredIpVersion(), sip::V6);
  EXPECT_TRUE(Resolve("host.test", false).success);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a probe's questions would show here
  EXPECT_EQ(manager_->GetProbe(), nullptr);
  EXPECT_EQ(dns_.TotalQuestions(), dns_.Questions("host.test"));
  EXPECT_EQ(manager_->GetDnsStub().getPreferredIpVersion(), sip::V4);
}

TEST_F(DnsTest, AutomaticProbeAndFixedPreferences) {
  Resolve("host.test", false);
  WaitProbeDone();
  // Nothing listens on port 80 of the probe's addresses: the answer is V4.
  EXPECT_EQ(manager_->GetDnsStub().getPreferredIpVersion(), sip::V4);
  auto first = manager_->GetProbe();
  manager_->RefreshIPVersionPreference();
  Resolve("host.test", false);
  EXPECT_NE(manager_->GetProbe(), first);  // done: a new measurement

  WaitProbeDone();
  manager_->SetIPVersionPreference(qtx::E_IPVP_V6);
  EXPECT_EQ(manager_->GetDnsStub().getPreferredIpVersion(), sip::V6);
  auto held = manager_->GetProbe();
  manager_->SetIPVersionPreference(qtx::E_IPVP_V6);  // unchanged: nothing happens
  EXPECT_EQ(manager_->GetProbe(), held);
  manager_->SetIPVersionPreference(qtx::E_IPVP_AUTOMATIC);
  EXPECT_EQ(manager_->GetProbe(), held);
  Resolve("host.test", false);
  EXPECT_NE(manager_->GetProbe(), held);
}

TEST_F(DnsTest, ProbeStillMeasuringIsNotReplaced) {
  manager_.reset();
  manager_ = std::make_unique<Manager>(MakeConfig("slowprobe.test"));
  Resolve("host.test", false);
  std::shared_ptr<qtx::FastestInterfaceIPVersion> probe;
  for (int i = 0; i < 100 && !probe; ++i) {
    probe = manager_->GetProbe();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->IsDone());
  manager_->RefreshIPVersionPreference();
  EXPECT_EQ(manager_->GetProbe(), probe);
  manager_->SetIPVersionPreference(qtx::E_IPVP_V4);
  EXPECT_TRUE(probe->IsDone());  // cancelled by the fixed setting
}

TEST_F(DnsTest, ProbePrefersIPv6WhenItAnswers) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(80);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "cannot listen on [::1]:80 here (needs root and IPv6 loopback)";
  }
  dns_.AddA("probe6.test", "127.0.0.1");
  dns_.AddAAAA("probe6.test", "::1");
  manager_.reset();
  manager_ = std::make_unique<Manager>(MakeConfig("probe6.test"));
  Resolve("host.test", false);
  WaitProbeDone();
  EXPECT_EQ(manager_->GetDnsStub().getPreferredIpVersion(), sip::V6);
  manager_.reset();
  ::close(fd);
}

}  // namespace
