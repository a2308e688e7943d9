// IAX2 calls to a server named in DNS: a test DNS responder on 127.0.0.1 answers for
// "example.test" with the SRV record "_iax._udp" (RFC 5456 names no SRV of its own; the
// engine asks "_iax._udp" first, then the address) leading to a scripted peer's port; a name
// the responder does not know ends the call with the DNS failure (Q.850 38).
//
// The whole binary runs in a network namespace of its own with only loopback up (entered
// before main, while the process has one thread), so the engine's questions for the test
// domain reach no name server but the responder.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/core/engine_components.h"
#include "engine/core/proto_type.h"
#include "engine/iax2/iax2_call_reports.h"
#include "engine/net/dns_manager.h"
#include "engine/net/dns_responder.h"
#include "engine/sip/host_pump.h"
#include "iax2/wire.h"
#include "peer/iax2_registrar.h"
#include "peer/single_threaded.h"

namespace {

// unshare moves the calling thread alone: a thread started before would stay outside.
const bool g_AloneAtStart = peertest::SingleThreaded("engine_iax2_dns_test");
const bool g_InOwnNetwork = [] {
  return g_AloneAtStart && ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up >/dev/null 2>&1") == 0;
}();

using sipenginetest::PumpUntil;

// Alice's report lines that start with prefix.
std::vector<std::string> Ours(const std::string& prefix) { return iax2enginetest::ReportLines::StartingWith(prefix); }

class Iax2Dns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_AloneAtStart) << "threads ran before the namespace was entered";
    if (!g_InOwnNetwork) GTEST_SKIP() << "no network namespace of our own";
    iax2enginetest::ReportLines::Clear();
    dns_.AddSrv("_iax._udp.example.test", {0, 0, ntohs(peer_.address().sin_port), "iax.example.test"});
    dns_.AddA("iax.example.test", "127.0.0.1");
    qtx::ClearEngineComponents();
    qtx::api::RegisterBuiltInComponents();
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    iax2enginetest::ReportLines::Install(callbacks_);
    iax2enginetest::InstallRegistrationReports(callbacks_);
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    for (const qtx::SocketAddress& server : dns_.ManagerConfig(1000).nameServers) {
      ASSERT_EQ(qtx::dns::Manager::GetInstance().AddAdditionalNameServer(server), 0);
    }
    ASSERT_EQ(qtxResetDns(), 0);
    ASSERT_EQ(qtxStartCallManager(qtx::PROTO_IAX, 0), 0);
  }
  void TearDown() override {
    if (callbacks_ == nullptr) return;
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtxClearAdditionalNameServers();
    qtx::ClearEngineComponents();
  }
  qtx_id Account(const std::string& server, const char* password = "") {
    const auto id =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_IAX, "alice", password, server.c_str(), "", "Alice", "100"));
    EXPECT_GT(static_cast<int64_t>(id), 0);
    EXPECT_EQ(qtxAddUserCodec(id, 0), 0);
    return id;
  }

  qtx_slot* callbacks_ = nullptr;
  nettest::DnsResponder dns_;
  iax2test::PeerSocket peer_;
};

TEST_F(Iax2Dns, TheCallGoesWhereTheSrvRecordLeads) {
  const qtx_id alice = Account("example.test");
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(alice, "200", &call), 0);
  std::optional<iax2test::Seen> created;
  ASSERT_TRUE(PumpUntil([&] {
    for (auto seen = peer_.recv(0); seen && !created; seen = peer_.recv(0)) {
      if (seen->is(6, 1)) created = seen;
    }
    return created.has_value();
  })) << "the NEW at the SRV target's port";
  EXPECT_EQ(*created->ie(1), iax2test::Bytes({'2', '0', '0'}));
  EXPECT_GE(dns_.Questions("_iax._udp.example.test", 33), 1);
  ASSERT_EQ(qtxCallHangup(call), 0);
}

TEST_F(Iax2Dns, AServerThatDoesNotResolveFailsTheCall) {
  const qtx_id alice = Account("nowhere.example.test");
  qtx_id call = 0;
  ASSERT_EQ(qtxCallCreate(alice, "200", &call), 0);
  const std::string id = std::to_string(static_cast<int64_t>(call));
  ASSERT_TRUE(PumpUntil([&] { return !Ours("failure " + id + " ").empty(); }, 60));
  const std::string line = Ours("failure " + id + " ").at(0);
  const long code = std::stol(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(code & 0xFF, 38) << line << ": the Q.850 cause of a DNS failure";
  EXPECT_TRUE(Ours("create " + id).size() == 1u) << "announced before it failed";
}

TEST_F(Iax2Dns, AnAccountRegistersWhereTheSrvRecordLeads) {
  peertest::Iax2Registrar registrar({});
  dns_.AddSrv("_iax._udp.reg.test", {0, 0, ntohs(registrar.address().sin_port), "iax.reg.test"});
  dns_.AddA("iax.reg.test", "127.0.0.1");
  const qtx_id alice = Account("reg.test", "secret");
  ASSERT_EQ(qtxRegisterUser(alice), 0);
  const std::string id = std::to_string(static_cast<int64_t>(alice));
  ASSERT_TRUE(PumpUntil([&] { return !Ours("registered " + id).empty(); }, 60));
  EXPECT_EQ(registrar.registrations(), 1);
  EXPECT_GE(dns_.Questions("_iax._udp.reg.test", 33), 1);
  EXPECT_TRUE(Ours("regfail " + id).empty());
}

// The server's name is unknown for the first three tries, each retry waiting twice as long
// as the one before; once the name is in DNS the next try registers.
TEST_F(Iax2Dns, ThreeDnsFailuresThenTheRegistrationSucceeds) {
  peertest::Iax2Registrar registrar({});
  const uint16_t port = ntohs(registrar.address().sin_port);
  const qtx_id alice = Account("late.test:" + std::to_string(port), "secret");
  ASSERT_EQ(qtxRegisterUser(alice), 0);
  const std::string id = std::to_string(static_cast<int64_t>(alice));
  ASSERT_TRUE(PumpUntil([&] { return Ours("retrying " + id).size() == 3u; }, 60));
  dns_.AddA("late.test", "127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return !Ours("registered " + id).empty(); }, 60))
      << "the server text's port is kept through the failures";
  EXPECT_EQ(Ours("retrying " + id),
            (std::vector<std::string>{"retrying " + id + " 2", "retrying " + id + " 4", "retrying " + id + " 8"}));
  const std::vector<std::string> failures = Ours("regfail " + id);
  ASSERT_EQ(failures.size(), 3u);
  for (const std::string& line : failures) {
    const long code = std::stol(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(code & 0xFF, 38) << line << ": the Q.850 cause of a DNS failure";
  }
  EXPECT_EQ(registrar.registrations(), 1);
}

}  // namespace
