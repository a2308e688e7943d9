// The account probe with a SIP domain whose servers come from DNS SRV records (RFC 3263):
// a test DNS responder on 127.0.0.1 answers for "example.test", leading TLS to kamailio's
// TLS port and TCP and UDP to its plain port, and the engine asks it as an additional name
// server. The probe, which tries TLS first, registers over TLS at once once kamailio's CA is
// trusted, and reports TLS; without the CA it falls back to TCP.
//
// The whole binary runs in a network namespace of its own with only loopback up (entered
// before main, while the process has one thread), so the engine's questions for the test
// domain reach no name server but the responder.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/net/dns_manager.h"
#include "engine/net/dns_responder.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/probe_entries.h"
#include "engine/sip/probe_events.h"
#include "engine/sip/sip_engine_fixture.h"
#include "peer/kamailio.h"
#include "peer/single_threaded.h"

namespace {

// unshare moves the calling thread alone: a thread started before would stay outside.
const bool g_AloneAtStart = peertest::SingleThreaded("sip_probe_srv_test");
const bool g_InOwnNetwork = [] {
  return g_AloneAtStart && ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up >/dev/null 2>&1") == 0;
}();

using sipenginetest::ProbeEvent;
using sipenginetest::PumpUntil;
using Events = sipenginetest::ProbeEvents;

class ProbeSrv : public sipenginetest::SipEngineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_AloneAtStart) << "threads ran before the namespace was entered";
    if (!g_InOwnNetwork) GTEST_SKIP() << "no network namespace of our own";
    ASSERT_TRUE(kamailio_.ok());
    Events::Clear();
    SipEngineTest::SetUp();
    Events::Install(callbacks_);
    // RFC 3263 §4.1: SRV per transport, targets with A records.
    dns_.AddSrv("_sips._tcp.example.test", {0, 0, kamailio_.tlsPort(), "sip.example.test"});
    dns_.AddSrv("_sip._tcp.example.test", {0, 0, kamailio_.port(), "sip.example.test"});
    dns_.AddSrv("_sip._udp.example.test", {0, 0, kamailio_.port(), "sip.example.test"});
    dns_.AddA("sip.example.test", "127.0.0.1");
    dns_.AddA("example.test", "127.0.0.1");
    Start();
    // The host's entry takes no port: the responder's is given to the engine's DNS directly.
    for (const qtx::SocketAddress& server : dns_.ManagerConfig(1000).nameServers) {
      ASSERT_EQ(qtx::dns::Manager::GetInstance().AddAdditionalNameServer(server), 0);
    }
    ASSERT_EQ(qtxResetDns(), 0);
    ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    if (callbacks_ == nullptr) return;
    SipEngineTest::TearDown();
    qtxClearAdditionalNameServers();
  }
  static qtx_id Probe() {
    qtx_id id = 0;
    EXPECT_EQ(qtxProbeSipTransport("example.test", "", "alice", "", "secret", &id), 0);
    EXPECT_TRUE(PumpUntil(
        [&] { return Events::Has(id, sipenginetest::kProbeSuccess) || Events::Has(id, sipenginetest::kProbeFailed); },
        60));
    return id;
  }

  // kamailio's server certificate names the SIP domain too (RFC 5922 §7.2: a TLS peer is
  // checked against the domain, not the SRV target).
  peertest::Kamailio kamailio_{{0, 0}, true, false, "example.test"};
  nettest::DnsResponder dns_;
};

TEST_F(ProbeSrv, FindsTlsFirst) {
  const std::string& ca = kamailio_.caPem();
  ASSERT_EQ(qtxAddCertificatesDirect(ca.c_str(), static_cast<int>(ca.size())), 0);
  const qtx_id id = Probe();
  EXPECT_EQ(Events::Of(id), (std::vector<ProbeEvent>{{sipenginetest::kProbeState, id, 1, 0},
                                                      {sipenginetest::kProbeState, id, 2, 0},
                                                      {sipenginetest::kProbeSuccess, id, 2, 0}}));
  EXPECT_GE(dns_.Questions("_sips._tcp.example.test", 33), 1);
  EXPECT_EQ(dns_.Questions("_sip._tcp.example.test", 33), 0) << "TCP never tried";
}

// Without kamailio's CA the TLS peer is not trusted: the probe goes on to TCP, found through
// its own SRV record.
TEST_F(ProbeSrv, UntrustedTlsFallsBackToTcp) {
  const qtx_id id = Probe();
  const auto events = Events::Of(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (ProbeEvent{sipenginetest::kProbeSuccess, id, 1, 0}));
  EXPECT_EQ(Events::States(id), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const ProbeEvent& e) { return e.slot == sipenginetest::kProbeError && e.a == 2; }))
      << "the TLS attempt's failure";
  EXPECT_GE(dns_.Questions("_sip._tcp.example.test", 33), 1);
}

}  // namespace
