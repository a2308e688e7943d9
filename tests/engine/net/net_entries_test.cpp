// Network entries of the function table that need no name server: DSCP, latency through the C
// records and release function, the device id, the refusals of the DNS entries, the RTP port
// range, the SIP transport settings kept for the next start, and the test crash.
#include "engine/net/net_entries.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_components.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/net/network_helper.h"
#include "engine/net/stun_software.h"
#include "engine/rtp/rtp_port_entries.h"
#include "engine/rtp/rtp_port_manager.h"
#include "utils/base/timer_queue.h"

namespace {

TEST(NetEntries, DscpValues) {
  EXPECT_EQ(qtxSetSipDscp(46), 0);
  EXPECT_EQ(qtx::NetworkHelper::GetSipDscp(), 46);
  EXPECT_EQ(qtxSetRtpDscp(34), 0);
  EXPECT_EQ(qtx::NetworkHelper::GetRtpDscp(), 34);
  EXPECT_EQ(qtxSetSipDscp(-1), 0);
  EXPECT_EQ(qtxSetRtpDscp(-1), 0);
}

TEST(NetEntries, MeasureLatency) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(listener, 4);
  socklen_t len = sizeof(a);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));

  qtx_latency_target targets[] = {{"host.example", "80"}, {"127.0.0.1", port.c_str()}};
  void* results = nullptr;
  unsigned count = 0;
  qtx_slot release = nullptr;
  ASSERT_EQ(qtxMeasureLatency(targets, 2, &results, &count, &release, 500), 0);
  ASSERT_EQ(count, 1u);
  auto* list = static_cast<qtx_latency_result*>(results);
  EXPECT_STREQ(list[0].host, "127.0.0.1");
  EXPECT_STREQ(list[0].port, port.c_str());
  reinterpret_cast<qtx_latency_release_fn>(release)(list, count);
  ::close(listener);

  void* untouched = &count;
  EXPECT_EQ(qtxMeasureLatency(targets, 1, &untouched, &count, &release, 100), -2);
  EXPECT_EQ(untouched, &count);
  EXPECT_EQ(qtxMeasureLatency(nullptr, 0, &untouched, &count, &release, 100), -2);
}

TEST(NetEntries, DeviceIdReachesTheSoftwareValue) {
  qtxSetDeviceUniqueId(nullptr);  // ignored
  qtxSetDeviceUniqueId("entry-device");
  const std::string value = qtx::StunSoftware::ValueForDate(20300101);
  EXPECT_EQ(value.substr(0, 48), qtx::StunSoftware::CalcSoftwareAttributeValue("entry-device"));
}

TEST(NetEntries, DnsRefusals) {
  EXPECT_EQ(qtxAddAdditionalNameServer("dns.example.org"), -2);
  EXPECT_EQ(qtxAddAdditionalNameServer("192.0.2.53:53"), -2);
  EXPECT_EQ(qtxAddAdditionalNameServer(nullptr), -1);
  uint64_t id = 0;
  qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  EXPECT_EQ(qtxDnsRequest("example.org", &id, 0), -7);
}

TEST(NetEntries, RtpPortBaseGivesTheRange) {
  struct Case {
    unsigned base;
    int expectBase;
    int expectCount;
  };
  const Case cases[] = {
      {20000, 20000, 128},
      {0, 0, 128},          // the system chooses
      {65500, 65500, 36},   // the range ends at the last port number
      {70000, 0, 128},      // no such port: the system chooses
      {4294967295u, 0, 128},
  };
  qtx::RtpPortManager& ports = qtx::RtpPortManager::GetInstance();
  for (const Case& c : cases) {
    EXPECT_EQ(qtxSetRtpPortBase(c.base), 0);
    EXPECT_EQ(ports.PortBase(), c.expectBase) << c.base;
    EXPECT_EQ(ports.PortCount(), c.expectCount) << c.base;
  }

  // A socket handed out afterwards lies inside the new range. The base is a high random
  // port so that parallel runs rarely meet; a busy port is skipped by the manager.
  const unsigned base = 40000 + static_cast<unsigned>(::getpid() % 200) * 128;
  ASSERT_EQ(qtxSetRtpPortBase(base), 0);
  qtx::SocketAddress local;
  ASSERT_TRUE(qtx::NetworkHelper::ParseAddress(sip::Data("127.0.0.1"), local, true));
  int socket = ports.GetAvailableSocket(local);
  ASSERT_GE(socket, 0);
  EXPECT_GE(qtx::NetworkHelper::GetPort(local), base);
  EXPECT_LT(qtx::NetworkHelper::GetPort(local), base + 128);
  ports.ReleaseSocket(socket);
  qtxSetRtpPortBase(0);
}

// A started engine with no managers, for the entries that only need the initialised state.
class EngineRunning {
 public:
  EngineRunning() {
    qtx::ClearEngineComponents();
    ok_ = qtxCreateCallbackTable(44, &table_) == 0 && qtxInitCallManager(table_, 0, 0) == 0;
  }
  ~EngineRunning() {
    if (qtxIsInitialized() == 1) qtxDestroyCallManager();
    qtxDestroyCallbackTable(table_);
  }
  bool ok() const { return ok_; }

 private:
  qtx_slot* table_ = nullptr;
  bool ok_ = false;
};

qtx::EngineStartSettings g_seen;  // what the last start handed to the SIP call manager stage

class SettingsReader : public qtx::EngineComponent {
 public:
  int Start(const qtx::EngineStartParams& params) override {
    g_seen = params.settings;
    return 0;
  }
  void Stop() override {}
};

TEST(NetEntries, TransportSettingsReachTheNextStart) {
  qtx::ClearEngineComponents();
  qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "settings reader",
                               [] { return std::unique_ptr<qtx::EngineComponent>(new SettingsReader); });
  EXPECT_EQ(qtxSetSipTcpPort(5072), 0);
  EXPECT_EQ(qtxSetSipTlsPort(5073), 0);
  EXPECT_EQ(qtxSetUseReliableProvisional(7), 0);  // any non-zero value switches it on
  qtx_slot* table = nullptr;
  ASSERT_EQ(qtxCreateCallbackTable(44, &table), 0);
  ASSERT_EQ(qtxInitCallManager(table, 5070, 0), 0);
  EXPECT_EQ(g_seen.sipTcpPort, 5072);
  EXPECT_EQ(g_seen.sipTlsPort, 5073);
  EXPECT_TRUE(g_seen.useReliableProvisional);

  // While running: the ports are kept for the next start, the flag is refused unchanged.
  {
    qtx::hooktest::LogCapture log;
    EXPECT_EQ(qtxSetSipTcpPort(6000), 0);
    EXPECT_EQ(qtxSetUseReliableProvisional(0), -2);
    qtx::hooktest::LoggedLine line;
    ASSERT_TRUE(log.Has("SetUseReliableProvisional: Already initialized!", &line));
    EXPECT_EQ(line.level, qtx::utils::logger::kError);
  }
  EXPECT_TRUE(qtx::GetEngineStartSettings().useReliableProvisional);
  EXPECT_EQ(qtxDestroyCallManager(), 0);

  EXPECT_EQ(qtxSetUseReliableProvisional(0), 0);
  ASSERT_EQ(qtxInitCallManager(table, 5070, 0), 0);
  EXPECT_EQ(g_seen.sipTcpPort, 6000);
  EXPECT_EQ(g_seen.sipTlsPort, 5073);
  EXPECT_FALSE(g_seen.useReliableProvisional);
  EXPECT_EQ(qtxDestroyCallManager(), 0);
  qtxDestroyCallbackTable(table);
  qtx::ClearEngineComponents();
  qtxSetSipTcpPort(-1);
  qtxSetSipTlsPort(-1);
}

TEST(NetEntries, ForceNativeCrashNeedsAStartedEngine) {
  qtx::hooktest::LogCapture log;
  qtxForceNativeCrash(0);
  qtxForceNativeCrash(50);
  qtx::hooktest::LoggedLine line;
  ASSERT_TRUE(log.Has("ForceNativeCrash: Not initialized!", &line));
  EXPECT_EQ(line.level, qtx::utils::logger::kError);
  EXPECT_FALSE(log.Has("ForceNativeCrash: delay= 50"));
}

// Child side of the crash tests: no core file, no sanitizer fault handler (the default action
// is what a crash reporter sees), and every log line on stderr with the thread that wrote it.
void PrepareCrashChild() {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  std::signal(SIGSEGV, SIG_DFL);
  const std::thread::id caller = std::this_thread::get_id();
  qtx::utils::logger::SetLogHandler([caller](qtx::utils::logger::Level, const char*, const char*, int,
                                             const char* text) {
    std::fprintf(stderr, "[%s] %s\n", std::this_thread::get_id() == caller ? "caller" : "other", text);
    std::fflush(stderr);
  });
}

// Waits on the child's own clock; reaching the end means the crash never came.
void WaitForTheEnd(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

class ForceNativeCrashDeathTest : public ::testing::Test {
 protected:
  // A fresh process per case: a forked copy of this one would lack the timer thread.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ForceNativeCrashDeathTest, AtOnceOrAfterTheDelayOnTheTimerThread) {
  struct Case {
    unsigned delayMs;
    const char* stderrText;  // what the child wrote, thread by thread
  };
  const Case cases[] = {
      {0, "\\[caller\\] -+ForceNativeCrash-+\n"},
      {150, "\\[caller\\] ForceNativeCrash: delay= 150\nreturned\n\\[other\\] -+ForceNativeCrash-+\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          PrepareCrashChild();
          EngineRunning engine;
          if (!engine.ok()) _exit(2);
          qtxForceNativeCrash(c.delayMs);
          std::fprintf(stderr, "returned\n");
          WaitForTheEnd(60);
          _exit(3);
        },
        ::testing::KilledBySignal(SIGSEGV), c.stderrText)
        << "delay " << c.delayMs;
  }
}

TEST_F(ForceNativeCrashDeathTest, ShutdownCancelsAPendingCrash) {
  EXPECT_EXIT(
      {
        PrepareCrashChild();
        // A task left behind would run after the shutdown and only log its refusal.
        static std::atomic<bool> ranLate{false};
        qtx::utils::logger::SetLogHandler([](qtx::utils::logger::Level, const char*, const char*, int,
                                             const char* text) {
          if (std::string(text) == "ForceNativeCrash: Not initialized!") ranLate.store(true);
        });
        {
          EngineRunning engine;
          if (!engine.ok()) _exit(2);
          qtxForceNativeCrash(200);
        }
        // The queue runs in due order: once a later task ran, the crash task had its turn.
        std::atomic<bool> later{false};
        qtx::utils::TimerQueue::GetInstance().Schedule([&later] { later.store(true); }, qtx::kNoId, 400);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!later.load() && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        _exit(!later.load() ? 4 : ranLate.load() ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
