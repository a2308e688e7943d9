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
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/net/dns_manager.h"
#include "engine/net/dns_responder.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/probe_entries.h"
#include "engine/sip/sip_call_manager_component.h"
#include "peer/kamailio.h"

namespace {

const bool g_InOwnNetwork = [] {
  return ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up >/dev/null 2>&1") == 0;
}();

using sipenginetest::PumpUntil;

enum Slot { kError = 77, kState = 78, kSuccess = 79, kFailed = 80 };

std::mutex g_Mutex;
std::vector<std::vector<int>> g_Events;  // slot, probe (low bits), a

void Record(int slot, qtx_id probe, int a) {
  std::lock_guard lock(g_Mutex);
  g_Events.push_back({slot, static_cast<int>(probe), a});
}
void OnError(qtx_id probe, int32_t state, int32_t) { Record(kError, probe, state); }
void OnState(qtx_id probe, int32_t state) { Record(kState, probe, state); }
void OnSuccess(qtx_id probe, int32_t transport) { Record(kSuccess, probe, transport); }
void OnFailed(qtx_id probe, int32_t code) { Record(kFailed, probe, code); }

// (slot, a) of the probe's events, in order.
std::vector<std::pair<int, int>> EventsOf(qtx_id probe) {
  std::lock_guard lock(g_Mutex);
  std::vector<std::pair<int, int>> out;
  for (const auto& e : g_Events) {
    if (e[1] == static_cast<int>(probe)) out.emplace_back(e[0], e[2]);
  }
  return out;
}
bool Ended(qtx_id probe) {
  for (const auto& [slot, a] : EventsOf(probe)) {
    if (slot == kSuccess || slot == kFailed) return true;
  }
  return false;
}

class ProbeSrv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_InOwnNetwork) GTEST_SKIP() << "no network namespace of our own";
    ASSERT_TRUE(kamailio_.ok());
    {
      std::lock_guard lock(g_Mutex);
      g_Events.clear();
    }
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    callbacks_[kError] = reinterpret_cast<qtx_slot>(&OnError);
    callbacks_[kState] = reinterpret_cast<qtx_slot>(&OnState);
    callbacks_[kSuccess] = reinterpret_cast<qtx_slot>(&OnSuccess);
    callbacks_[kFailed] = reinterpret_cast<qtx_slot>(&OnFailed);
    // RFC 3263 §4.1: SRV per transport, targets with A records.
    dns_.AddSrv("_sips._tcp.example.test", {0, 0, kamailio_.tlsPort(), "sip.example.test"});
    dns_.AddSrv("_sip._tcp.example.test", {0, 0, kamailio_.port(), "sip.example.test"});
    dns_.AddSrv("_sip._udp.example.test", {0, 0, kamailio_.port(), "sip.example.test"});
    dns_.AddA("sip.example.test", "127.0.0.1");
    dns_.AddA("example.test", "127.0.0.1");
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    // The host's entry takes no port: the responder's is given to the engine's DNS directly.
    for (const qtx::SocketAddress& server : dns_.ManagerConfig(1000).nameServers) {
      ASSERT_EQ(qtx::dns::Manager::GetInstance().AddAdditionalNameServer(server), 0);
    }
    ASSERT_EQ(qtxResetDns(), 0);
    ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    if (callbacks_ == nullptr) return;
    qtxDestroyCallManager();
    qtxClearAdditionalNameServers();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }
  static qtx_id Probe() {
    qtx_id id = 0;
    EXPECT_EQ(qtxProbeSipTransport("example.test", "", "alice", "", "secret", &id), 0);
    EXPECT_TRUE(PumpUntil([&] { return Ended(id); }, 60));
    return id;
  }

  // kamailio's server certificate names the SIP domain too (RFC 5922 §7.2: a TLS peer is
  // checked against the domain, not the SRV target).
  peertest::Kamailio kamailio_{{0, 0}, true, false, "example.test"};
  nettest::DnsResponder dns_;
  qtx_slot* callbacks_ = nullptr;
};

TEST_F(ProbeSrv, FindsTlsFirst) {
  const std::string& ca = kamailio_.caPem();
  ASSERT_EQ(qtxAddCertificatesDirect(ca.c_str(), static_cast<int>(ca.size())), 0);
  const qtx_id id = Probe();
  EXPECT_EQ(EventsOf(id), (std::vector<std::pair<int, int>>{{kState, 1}, {kState, 2}, {kSuccess, 2}}));
  EXPECT_GE(dns_.Questions("_sips._tcp.example.test", 33), 1);
  EXPECT_EQ(dns_.Questions("_sip._tcp.example.test", 33), 0) << "TCP never tried";
}

// Without kamailio's CA the TLS peer is not trusted: the probe goes on to TCP, found through
// its own SRV record.
TEST_F(ProbeSrv, UntrustedTlsFallsBackToTcp) {
  const qtx_id id = Probe();
  const auto events = EventsOf(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (std::pair<int, int>{kSuccess, 1}));
  EXPECT_NE(std::find(events.begin(), events.end(), std::pair<int, int>{kError, 2}), events.end());
  EXPECT_GE(dns_.Questions("_sip._tcp.example.test", 33), 1);
}

}  // namespace
