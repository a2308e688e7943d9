// The account probe through the engine's entry against kamailio: the transport that worked
// for a good account (TLS fails on the plain TCP port, TCP wins) with the registration
// removed again, a wrong password, a server that is not there, settings refused before any
// request, the entry before start, and probe ids taken from the object-id counter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/probe_entries.h"
#include "engine/sip/probe_events.h"
#include "engine/sip/sip_call_manager_component.h"
#include "peer/kamailio.h"
#include "peer/peer_port.h"
#include "peer/silent_udp_port.h"
#include "utils/base/object_id_counter.h"

namespace {

using sipenginetest::LogContains;
using sipenginetest::PumpUntil;

using sipenginetest::ProbeEvent;
using Events = sipenginetest::ProbeEvents;

constexpr int kError = sipenginetest::kProbeError;
constexpr int kState = sipenginetest::kProbeState;
constexpr int kSuccess = sipenginetest::kProbeSuccess;
constexpr int kFailed = sipenginetest::kProbeFailed;

std::vector<ProbeEvent> EventsOf(qtx_id probe) { return Events::Of(probe); }
bool Has(qtx_id probe, int slot) { return Events::Has(probe, slot); }
std::vector<int> States(qtx_id probe) { return Events::States(probe); }

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    Events::Clear();
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    Events::Install(callbacks_);
  }
  void TearDown() override {
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }
  void Start() { ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0); }

  static qtx_id StartProbe(const std::string& domain, const char* password, const char* user = "alice") {
    qtx_id id = 0;
    EXPECT_EQ(qtxProbeSipTransport(domain.c_str(), "", user, "", password, &id), 0);
    return id;
  }

  qtx_slot* callbacks_ = nullptr;
};

TEST_F(Probe, EntryBeforeStart) {
  qtx::hooktest::LogCapture log;
  qtx_id id = 0;
  EXPECT_EQ(qtxProbeSipTransport("127.0.0.1", "", "alice", "", "secret", &id), -7);
  EXPECT_TRUE(log.Has("ProbeSipTransport: Not initialized!"));
}

TEST_F(Probe, GoodAccountFindsTcpAndRemovesTheBinding) {
  peertest::Kamailio kamailio;
  ASSERT_TRUE(kamailio.ok());
  Start();
  qtx::hooktest::LogCapture log;
  const qtx_id id = StartProbe("127.0.0.1:" + std::to_string(kamailio.port()), "secret");
  ASSERT_TRUE(PumpUntil([&] { return Has(id, kSuccess) || Has(id, kFailed); }));
  std::vector<ProbeEvent> events = EventsOf(id);
  ASSERT_FALSE(Has(id, kFailed));
  EXPECT_EQ(States(id), (std::vector<int>{1, 2, 3}));
  for (const auto& e : events) {
    if (e.slot == kSuccess) {
      EXPECT_EQ(e.a, 1);  // TCP
    }
  }
  // The binding is removed, then the probe deletes itself.
  EXPECT_TRUE(PumpUntil([&] { return LogContains(log, "~SipProbe id= " + std::to_string(id)); }));
  EXPECT_TRUE(LogContains(log, "Unregistering"));
  EXPECT_TRUE(LogContains(log, "State: St_Unregister -> St_Ready"));
  EXPECT_FALSE(Has(id, kFailed));
}

TEST_F(Probe, WrongPasswordReportsEveryFailureThenFails) {
  peertest::Kamailio kamailio;
  ASSERT_TRUE(kamailio.ok());
  Start();
  qtx::hooktest::LogCapture log;
  const qtx_id id = StartProbe("127.0.0.1:" + std::to_string(kamailio.port()), "wrong");
  ASSERT_TRUE(PumpUntil([&] { return Has(id, kFailed); }, 60));
  EXPECT_FALSE(Has(id, kSuccess));
  EXPECT_EQ(States(id), (std::vector<int>{1, 2, 3, 4}));
  // TCP and UDP reach the registrar, which refuses the credentials.
  std::vector<int> errorStates;
  for (const auto& e : EventsOf(id)) {
    if (e.slot == kError) errorStates.push_back(e.a);
  }
  EXPECT_NE(std::find(errorStates.begin(), errorStates.end(), 3), errorStates.end());
  EXPECT_NE(std::find(errorStates.begin(), errorStates.end(), 4), errorStates.end());
  // The end names the registrar's refusal, not that every transport failed.
  EXPECT_TRUE(LogContains(log, " as answered: SipResp: 401"));
  EXPECT_FALSE(LogContains(log, "All protocols failed"));
  EXPECT_TRUE(PumpUntil([&] { return LogContains(log, "~SipProbe id= " + std::to_string(id)); }));
}

TEST_F(Probe, ServerThatIsNotThereFailsAfterEveryTransport) {
  Start();
  qtx::hooktest::LogCapture log;
  const int closed = peertest::FreeLoopbackPort();
  ASSERT_NE(closed, 0);
  const qtx_id id = StartProbe("127.0.0.1:" + std::to_string(closed), "secret");
  ASSERT_TRUE(PumpUntil([&] { return Has(id, kFailed); }, 60));
  EXPECT_FALSE(Has(id, kSuccess));
  EXPECT_EQ(States(id), (std::vector<int>{1, 2, 3, 4}));
  // The end names the first attempt's failure: its connection refused.
  EXPECT_TRUE(LogContains(log, " as answered: SipResp: 503"));
  EXPECT_FALSE(LogContains(log, "All protocols failed"));
}

// A server that takes the datagrams and never answers: the end says so.
TEST_F(Probe, ASilentServerEndsTimedOut) {
  const peertest::SilentUdpPort server;
  ASSERT_NE(server.port, 0);
  const int fd = server.fd;
  Start();
  qtx::hooktest::LogCapture log;
  const qtx_id id = StartProbe("127.0.0.1:" + std::to_string(server.port) + ";transport=udp", "secret");
  ASSERT_TRUE(PumpUntil([&] { return Has(id, kFailed); }, 60));
  EXPECT_FALSE(Has(id, kSuccess));
  EXPECT_TRUE(LogContains(log, "err= 13, Request timed out"));
  EXPECT_FALSE(LogContains(log, "All protocols failed"));
  // Its REGISTER ends with the run: nothing more reaches the server (the next retransmission
  // was due within half a second of the end, the stack's own time-out seconds away).
  char buf[4096];
  int sent = 0;
  while (::recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) ++sent;
  EXPECT_GT(sent, 0) << "the REGISTERs came";
  int late = 0;
  PumpUntil([&] {
    while (::recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) ++late;
    return false;
  }, 4);
  EXPECT_EQ(late, 0) << "REGISTERs sent after the run ended";
}

TEST_F(Probe, SettingsRefusedBeforeAnyRequest) {
  Start();
  qtx::hooktest::LogCapture log;
  struct Case {
    const char* domain;
    const char* proxy;
    const char* user;
    const char* line;
  };
  const Case cases[] = {
      {"127.0.0.1", "", "", "err= 30, Missing username in configuration"},
      {"", "", "alice", "err= 31, Missing domain in configuration"},
      {"127.0.0.1", "bad proxy", "alice", "err= 33, Invalid proxy in configuration"},
      {"exa mple.com", "", "alice", "err= 32, Invalid domain in configuration"},
  };
  for (const Case& c : cases) {
    log.Clear();
    qtx_id id = 0;
    ASSERT_EQ(qtxProbeSipTransport(c.domain, c.proxy, c.user, "", "pw", &id), 0) << c.line;
    EXPECT_TRUE(PumpUntil([&] { return Has(id, kFailed); })) << c.line;
    EXPECT_TRUE(LogContains(log, c.line)) << c.line;
    EXPECT_EQ(States(id), (std::vector<int>{1})) << c.line;
    EXPECT_FALSE(LogContains(log, "trying to register")) << c.line;
    // A failed probe does not stay behind.
    EXPECT_TRUE(PumpUntil([&] { return LogContains(log, "~SipProbe id= " + std::to_string(id)); })) << c.line;
  }
}

// A registrar that takes the connection and never answers keeps the probe waiting for its
// bail timer; stopping the engine then must end the probe before its DUM goes.
TEST_F(Probe, EngineStopEndsAWaitingProbe) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof(a);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  Start();
  qtx::hooktest::LogCapture log;
  const qtx_id id = StartProbe("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "secret");
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<int> states = States(id);
    return std::find(states.begin(), states.end(), 3) != states.end();  // testing TCP
  }));
  ASSERT_EQ(qtxDestroyCallManager(), 0);
  EXPECT_TRUE(PumpUntil([&] { return LogContains(log, "~SipProbe id= " + std::to_string(id)); }, 20));
  EXPECT_TRUE(LogContains(log, "StopAll: ending probe id= " + std::to_string(id)));
  ::close(listener);
}

TEST_F(Probe, IdsComeFromTheObjectIdCounter) {
  Start();
  const uint64_t before = qtx::utils::GetObjectIdCounter().NextId();
  qtx_id first = 0;
  qtx_id second = 0;
  ASSERT_EQ(qtxProbeSipTransport("", "", "alice", "", "", &first), 0);
  ASSERT_EQ(qtxProbeSipTransport("", "", "alice", "", "", &second), 0);
  const uint64_t after = qtx::utils::GetObjectIdCounter().NextId();
  EXPECT_GT(first, before);
  EXPECT_GT(second, first);
  EXPECT_LT(second, after);
  EXPECT_TRUE(PumpUntil([&] { return Has(first, kFailed) && Has(second, kFailed); }));
}

}  // namespace
