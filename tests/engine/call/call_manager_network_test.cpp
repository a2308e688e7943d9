// The call manager's network-change handling: one step per burst of notices after the
// back-off delay, the delay table over thirteen steps and beyond, forced and external
// notices, failure handling once per episode without connectivity, the CNetworkChangeDetected
// event to the host, a detector that cannot be created, and an address change in a network
// namespace reaching the handling through the platform detector. Every case runs in a forked
// child inside a network namespace of its own (with or without a default route), so that
// connectivity is what the case says; the parent process starts no engine thread, which a
// child forked later would lack.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "engine/call/call_manager.h"
#include "engine/call/call_manager_doubles.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "engine/core/lifecycle_entries.h"
#include "engine/net/network_helper.h"
#include "peer/single_threaded.h"
#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"

namespace {

using qtx::CallManager;
using qtx::NetworkChangeHelper;
using qtx::calltest::Journal;
using qtx::calltest::TestCallManager;
using qtx::calltest::TestSipSide;
using qtx::calltest::WaitFor;
using Clock = std::chrono::steady_clock;

constexpr int kSkip = 77;
constexpr int kThreadedParent = 76;

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A link with an address and a default route through it: the way out to the public
// resolvers that the connectivity probe connects a UDP socket to (nothing is sent).
// Without IPv6 on it and once its carrier is up, the link sends the detector no more
// notices of its own that would add steps to a case's count.
bool AddRoute() {
  Shell("sysctl -w net.ipv6.conf.default.disable_ipv6=1");
  if (Shell("ip link add v0 type veth peer name v1") != 0 || Shell("ip addr add 10.77.0.1/24 dev v0") != 0 ||
      Shell("ip link set v0 up") != 0 || Shell("ip link set v1 up") != 0 ||
      Shell("ip route add default via 10.77.0.254 dev v0") != 0) {
    return false;
  }
  return WaitFor([] { return Shell("ip -o link show v0 | grep -q 'state UP'") == 0; });
}

// Runs body in a child inside a new network namespace with loopback up and, when `route`,
// a default route over it. The child's exit code is the verdict: 0 pass, kSkip skip,
// kThreadedParent when this process has other threads to leave behind, else the failing step
// (the child prints why on stderr).
int InNamespace(bool route, const std::function<int()>& body) {
  if (!peertest::SingleThreaded("InNamespace")) return kThreadedParent;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0 || Shell("ip link set lo up") != 0) _exit(kSkip);
    if (route && !AddRoute()) _exit(kSkip);
    // The probes for a source address then never fall back to a blocking TCP connect, on
    // this thread or on the timer queue's worker.
    qtx::NetworkHelper::MarkNonBlockingThread();
    _exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

class TimedLog;
TimedLog* g_log = nullptr;  // the child's, for the lines printed with a failure
void DumpLog();

#define CHILD_CHECK(condition, step)                                            \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "step %d failed: %s\n", (step), #condition);         \
      DumpLog();                                                                \
      return (step);                                                            \
    }                                                                           \
  } while (0)

void ExpectPassed(int rc) {
  if (rc == kSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

// Log lines with the time they were written.
class TimedLog {
 public:
  TimedLog() {
    g_log = this;
    qtx::utils::logger::SetLogHandler([this](qtx::utils::logger::Level, const char*, const char*, int,
                                             const char* text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({Clock::now(), text != nullptr ? text : ""});
    });
  }
  ~TimedLog() {
    qtx::utils::logger::SetLogHandler({});
    g_log = nullptr;
  }

  void Dump() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto start = lines_.empty() ? Clock::now() : lines_.front().at;
    for (const auto& l : lines_) std::fprintf(stderr, "%6ld %s\n", Ms(l.at - start), l.text.c_str());
  }

  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.text == text ? 1 : 0;
    return n;
  }
  // Time of the n-th (from 1) line with this text; the epoch when there is none.
  Clock::time_point When(const std::string& text, int n = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.text == text && --n == 0) return l.at;
    }
    return {};
  }
  int CountPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  Clock::time_point WhenPrefix(const std::string& prefix, int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.text.rfind(prefix, 0) == 0 && --n == 0) return l.at;
    }
    return {};
  }
  bool WaitCount(const std::string& text, int n) {
    return WaitFor([&] { return Count(text) >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  struct Line {
    Clock::time_point at;
    std::string text;
  };
  std::mutex mutex_;
  std::vector<Line> lines_;
};

void DumpLog() {
  if (g_log != nullptr) g_log->Dump();
}

// The host's side: a callback table that counts CNetworkChangeDetected.
std::atomic<int> g_detected{0};
void OnNetworkChangeDetected() { ++g_detected; }

struct Host {
  Host() {
    qtxCreateCallbackTable(44, &table);
    table[qtx::kSlotNetworkChangeDetected] = reinterpret_cast<qtx_slot>(&OnNetworkChangeDetected);
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(table);
    g_detected = 0;
  }
  ~Host() {
    qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    qtxDestroyCallbackTable(table);
  }
  // Events delivered so far.
  int Detected() {
    qtx::ApplEventQueue::GetInstance().Poll();
    return g_detected.load();
  }
  qtx_slot* table = nullptr;
};


// The call manager of a case with its doubles: the SIP side attached and one user, alice.
struct Scene {
  Scene() {
    manager.SetSipCallManager(&sip);
    user = manager.NewUser("alice");
  }
  TimedLog log;
  Host host;
  Journal journal;
  TestSipSide sip{&journal};  // outlives the manager, which uses it
  TestCallManager manager{&journal};
  std::shared_ptr<qtx::calltest::TestUser> user;
};

std::string Postponing(int force, uint32_t attempt, uint64_t delay) {
  return "NetworkChangeHelper::Start: Postponing force= " + std::to_string(force) + " attempt= " +
         std::to_string(attempt) + ", with " + std::to_string(delay) + "ms";
}

TEST(NetworkChange, StepsComeAfterTheDelayOncePerBurst) {
  ExpectPassed(InNamespace(true, [] {
    Scene scene;
    auto& [log, host, journal, sip, manager, user] = scene;
    CHILD_CHECK(user != nullptr, 1);

    // One notice: a step 500 ms later that resets the DNS and re-resolves 100 ms after it.
    const auto notice = Clock::now();
    manager.NetworkChanged();
    CHILD_CHECK(log.Count(Postponing(0, 0, 500)) == 1, 2);
    CHILD_CHECK(log.WaitCount("ResolveDestinations", 1), 3);
    CHILD_CHECK(log.Count("HaveConnectivity= 1") == 1, 4);
    CHILD_CHECK(Ms(log.When("HaveConnectivity= 1") - notice) >= 500, 5);
    CHILD_CHECK(Ms(log.When("ResolveDestinations") - log.When("ResetDns")) >= 100, 6);
    CHILD_CHECK(WaitFor([&] { return journal.Count("sip resolve 0") == 1; }), 7);
    CHILD_CHECK(journal.Count("resolve alice 0") == 1, 8);
    CHILD_CHECK(host.Detected() == 0, 9);

    // Notices at 0, 200 and 400 ms: one step, 500 ms after the last. A round whose notices
    // a loaded machine spread wider than the delay is made again.
    bool measured = false;
    for (int round = 0; round < 3 && !measured; ++round) {
      log.Clear();
      manager.NetworkChanged();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      manager.NetworkChanged();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto last = Clock::now();
      manager.NetworkChanged();
      CHILD_CHECK(log.WaitCount("ResolveDestinations", 1), 10);
      // Long enough for a second step of this burst to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      const std::string postponing = "NetworkChangeHelper::Start: Postponing force= 0";
      if (Ms(log.WhenPrefix(postponing, 3) - log.WhenPrefix(postponing, 1)) >= 450) continue;
      CHILD_CHECK(log.CountPrefix(postponing) == 3, 11);
      CHILD_CHECK(log.Count("HaveConnectivity= 1") == 1, 12);
      CHILD_CHECK(Ms(log.When("HaveConnectivity= 1") - last) >= 500, 13);
      measured = true;
    }
    CHILD_CHECK(measured, 14);
    return 0;
  }));
}

TEST(NetworkChange, DelaysFollowTheTableForcedAndExternalNoticesStartOver) {
  ExpectPassed(InNamespace(true, [] {
    Scene scene;
    auto& [log, host, journal, sip, manager, user] = scene;
    CHILD_CHECK(user != nullptr, 1);
    NetworkChangeHelper& helper = manager.GetNetworkChangeHelper();

    // The timer queue's worker is held, so the helper's timer cannot run a step of its own:
    // the test runs every step itself, and each notice re-arms (cancels) the one before.
    std::promise<void> release;
    std::atomic<bool> held{false};
    std::shared_future<void> released = release.get_future().share();
    qtx::utils::TimerQueue::GetInstance().Schedule(
        [&held, released] {
          held = true;
          released.wait();
        },
        qtx::utils::kNoId, 0);
    CHILD_CHECK(WaitFor([&] { return held.load(); }), 2);

    // Whether this notice logs the delay line once.
    auto notice = [&](bool force, bool external, uint32_t attempt, uint64_t delay) {
      const int before = log.Count(Postponing(force ? 1 : 0, attempt, delay));
      manager.NetworkChanged(force, external);
      return log.Count(Postponing(force ? 1 : 0, attempt, delay)) == before + 1;
    };
    const uint64_t expected[] = {500, 500, 500, 500, 500, 1000, 5000, 15000, 30000, 60000, 60000, 60000, 300000, 300000};
    for (uint32_t step = 0; step < 14; ++step) {
      CHILD_CHECK(notice(false, false, step < 12 ? step : 12, expected[step]), 10 + static_cast<int>(step));
      helper.Step();
    }
    CHILD_CHECK(log.Count("ResetDns") == 14, 30);
    CHILD_CHECK(journal.Count("replace alice") == 0, 31);

    // Forced: the shortest delay, but the counter as it stands; the step re-registers every
    // user and the SIP side, tells the host once and starts the counter over.
    CHILD_CHECK(notice(true, false, 12, 500), 32);
    helper.Step();
    CHILD_CHECK(journal.Count("replace alice") == 1, 33);
    CHILD_CHECK(journal.Count("sip change") == 1, 34);
    CHILD_CHECK(log.Count("ResetDns") == 14, 35);
    CHILD_CHECK(host.Detected() == 1, 36);
    CHILD_CHECK(notice(false, false, 0, 500), 37);

    // The host's notice starts the counter over too.
    for (int i = 0; i < 6; ++i) helper.Step();
    CHILD_CHECK(notice(false, false, 6, 5000), 38);
    CHILD_CHECK(notice(false, true, 0, 500), 39);
    CHILD_CHECK(log.Count("NetworkChanged: force= 0, external= 1") == 1, 40);

    // The shutdown stops the pending step for good: a later notice arms nothing.
    release.set_value();
    manager.Shutdown(0);
    log.Clear();
    manager.NetworkChanged(false, true);
    CHILD_CHECK(log.Count("NetworkChanged: force= 0, external= 1") == 1, 41);
    CHILD_CHECK(log.Count(Postponing(0, 0, 500)) == 0, 42);
    return 0;
  }));
}

// Thirteen address notices whose steps found no move (the back-off would stand at 300 s),
// then a stream of them every 200 ms for 4 s: each notice's step comes within a second of
// the first notice since the last step, and the move a user reports inside the stream (a
// forced notice) re-registers within a second of it. Before, each notice while connected
// grew the delay up to 300 s and re-armed the timer with it, so the stream ran no step and
// the move waited until the notices stopped and five minutes more.
TEST(NetworkChange, AMoveIsHandledWithinASecondWhateverNoticesCameBefore) {
  ExpectPassed(InNamespace(true, [] {
    Scene scene;
    auto& [log, host, journal, sip, manager, user] = scene;
    CHILD_CHECK(user != nullptr, 1);
    NetworkChangeHelper& helper = manager.GetNetworkChangeHelper();
    for (int i = 0; i < 13; ++i) {
      manager.NetworkChanged();
      helper.Step();
    }
    CHILD_CHECK(log.Count("ResetDns") >= 13, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // a step the last notice armed
    log.Clear();

    const auto first = Clock::now();
    std::atomic<bool> streaming{true};
    std::thread stream([&] {
      for (int i = 0; i < 20 && streaming; ++i) {
        manager.NetworkChanged();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto moved = Clock::now();
    manager.NetworkChanged(true, false);
    const bool replaced = WaitFor([&] { return journal.Count("replace alice") == 1; });
    const auto handled = Clock::now();
    streaming = false;
    stream.join();
    std::fprintf(stderr, "first step %ld ms after the first notice; the move handled %ld ms after it\n",
                 Ms(log.When("HaveConnectivity= 1") - first), Ms(handled - moved));
    CHILD_CHECK(log.Count("HaveConnectivity= 1") >= 1, 3);
    CHILD_CHECK(Ms(log.When("HaveConnectivity= 1") - first) <= 1300, 4);
    CHILD_CHECK(replaced && Ms(handled - moved) <= 1300, 5);
    return 0;
  }));
}

TEST(NetworkChange, WithoutConnectivityFailureHandlingRunsOncePerEpisode) {
  ExpectPassed(InNamespace(false, [] {
    Scene scene;
    auto& [log, host, journal, sip, manager, user] = scene;
    CHILD_CHECK(user != nullptr, 1);

    // First step: every user and the SIP side are told, the host once, then a DNS reset.
    manager.NetworkChanged();
    CHILD_CHECK(log.WaitCount("ResetDns", 1), 2);
    CHILD_CHECK(log.Count("HaveConnectivity= 0") == 1, 3);
    CHILD_CHECK(journal.Count("failure alice") == 1, 4);
    CHILD_CHECK(journal.Count("sip failure") == 1, 5);
    CHILD_CHECK(log.When("HandleNetworkChangeFailure") < log.When("ResetDns"), 6);
    CHILD_CHECK(WaitFor([&] { return host.Detected() == 1; }), 7);

    // Next step of the same episode: only the DNS reset.
    manager.NetworkChanged();
    CHILD_CHECK(log.WaitCount("ResetDns", 2), 8);
    CHILD_CHECK(journal.Count("failure alice") == 1, 9);
    CHILD_CHECK(host.Detected() == 1, 10);

    // A forced request whose step finds no network is dropped: failure handling (the host's
    // notice set the counter back to 0) and a DNS reset, no re-registration.
    manager.NetworkChanged(false, true);
    manager.NetworkChanged(true, false);
    CHILD_CHECK(log.WaitCount("ResetDns", 3), 11);
    CHILD_CHECK(journal.Count("failure alice") == 2, 12);
    CHILD_CHECK(journal.Count("replace alice") == 0, 13);
    CHILD_CHECK(journal.Count("sip change") == 0, 14);
    CHILD_CHECK(WaitFor([&] { return host.Detected() == 2; }), 15);

    // Connectivity also comes from a user with a resolved server, or from the SIP side.
    struct Case {
      bool user;
      bool sip;
      bool answer;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const Case& c : cases) {
      user->resolved = c.user;
      sip.connected = c.sip;
      CHILD_CHECK(manager.HaveConnectivity() == c.answer, 20);
    }
    // Detached, the SIP side is asked nothing.
    manager.SetSipCallManager(nullptr);
    CHILD_CHECK(!manager.HaveConnectivity(), 21);
    return 0;
  }));
}

TEST(NetworkChange, AddressChangeInOwnNamespaceReachesTheHandling) {
  ExpectPassed(InNamespace(false, [] {
    TimedLog log;
    Host host;
    CallManager manager;
    CHILD_CHECK(manager.HasNetworkDetector(), 1);

    // No route out: the step finds no connectivity and runs the failure handling.
    CHILD_CHECK(Shell("ip addr add 10.77.0.1/32 dev lo") == 0, 2);
    CHILD_CHECK(log.WaitCount("NetworkChanged: force= 0, external= 0", 1), 3);
    CHILD_CHECK(log.WaitCount("HandleNetworkChangeFailure", 1), 4);
    CHILD_CHECK(log.Count("HaveConnectivity= 0") >= 1, 5);
    CHILD_CHECK(WaitFor([&] { return host.Detected() == 1; }), 6);
    CHILD_CHECK(log.WaitCount("ResetDns", 1), 7);

    // With a route the next change finds the network and only resets the DNS.
    CHILD_CHECK(AddRoute(), 8);
    CHILD_CHECK(log.WaitCount("HaveConnectivity= 1", 1), 10);
    CHILD_CHECK(log.WaitCount("ResolveDestinations", 2), 11);
    CHILD_CHECK(log.Count("HandleNetworkChangeFailure") == 1, 12);
    CHILD_CHECK(host.Detected() == 1, 13);
    return 0;
  }));
}

TEST(NetworkChange, CallManagerGoesOnWithoutADetector) {
  ExpectPassed(InNamespace(false, [] {
    TimedLog log;
    // The engine's threads, the id counter and the log stream get their descriptors first,
    // and so do the sanitizers' type checks of the exception.
    { CallManager warm; }
    try {
      throw qtx::FailedToInitialize();
    } catch (const std::exception& e) {
      log.Clear();
    }
    const int lowest = ::dup(0);
    ::close(lowest);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit low{static_cast<rlim_t>(lowest), limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return kSkip;
    log.Clear();
    {
      CallManager manager;
      setrlimit(RLIMIT_NOFILE, &limit);
      CHILD_CHECK(!manager.HasNetworkDetector(), 1);
      CHILD_CHECK(log.Count("CallManager failed to initialize network detector") == 1, 2);
      // The other sources still reach the handling.
      manager.NetworkChanged(false, true);
      CHILD_CHECK(log.Count(Postponing(0, 0, 500)) == 1, 3);
    }
    return 0;
  }));
}

}  // namespace
