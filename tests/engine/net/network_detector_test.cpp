// Network-change detector: address changes inside a network namespace made by the test
// reach NetworkChanged(); no call after destruction; a socket that cannot be opened surfaces
// as FailedToInitialize and leaves nothing open; while it watches, the source address towards
// a destination is probed once, until a change of routes or addresses. Each case runs in a
// forked child.
#include "engine/net/network_detector.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/net/network_helper.h"
#include "engine/net/source_address_cache.h"
#include "peer/single_threaded.h"

// socket() of this program, before the C library's (and a sanitizer's) for the engine's
// libraries, static or shared: each thread counts the IP sockets it opens.
thread_local int tIpSockets = 0;
extern "C" int socket(int domain, int type, int protocol) noexcept {
  using Socket = int (*)(int, int, int);
  static const Socket next = reinterpret_cast<Socket>(::dlsym(RTLD_NEXT, "socket"));
  if (domain == AF_INET || domain == AF_INET6) ++tIpSockets;
  return next(domain, type, protocol);
}

namespace {

constexpr int kSkip = 77;
constexpr int kThreadedParent = 76;

class Counter : public qtx::NetworkChangeHandler {
 public:
  void NetworkChanged() override { calls.fetch_add(1); }
  std::atomic<int> calls{0};
};

bool WaitFor(const std::function<bool()>& pred, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Runs body in a child; its exit code is the verdict (0 pass, kSkip skip, kThreadedParent
// when this process has other threads to leave behind, else the step).
int InChild(const std::function<int()>& body) {
  if (!peertest::SingleThreaded("InChild")) return kThreadedParent;
  const pid_t pid = ::fork();
  if (pid == 0) _exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int Shell(const char* command) { return std::system((std::string(command) + " >/dev/null 2>&1").c_str()); }

TEST(NetworkDetector, AddressChangesInOwnNamespace) {
  const int rc = InChild([] {
    if (::unshare(CLONE_NEWNET) != 0) return kSkip;
    if (Shell("ip link set lo up") != 0) return kSkip;
    Counter counter;
    {
      auto detector = qtx::CreateNetworkDetector(&counter);
      if (Shell("ip addr add 10.77.0.1/32 dev lo") != 0) return 2;
      if (!WaitFor([&] { return counter.calls.load() > 0; }, 3000)) return 3;
      counter.calls.store(0);
      if (Shell("ip addr del 10.77.0.1/32 dev lo") != 0) return 4;
      if (!WaitFor([&] { return counter.calls.load() > 0; }, 3000)) return 5;
      counter.calls.store(0);
      if (Shell("ip -6 addr add fd00:77::1/128 dev lo") == 0 &&
          !WaitFor([&] { return counter.calls.load() > 0; }, 3000)) {
        return 6;
      }
    }
    counter.calls.store(0);
    Shell("ip addr add 10.77.0.2/32 dev lo");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return counter.calls.load() == 0 ? 0 : 7;
  });
  if (rc == kSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

TEST(NetworkDetector, SocketThatCannotBeOpenedFailsCleanly) {
  for (int extra : {0, 1}) {
    const int rc = InChild([extra] {
      // The sanitizers' type checks need descriptors of their own the first time they see a
      // type; let them meet the log stream and the exception before the limit is lowered.
      {
        std::ostringstream warm;
        warm << "NetworkDetector: " << errno;
        try {
          throw qtx::FailedToInitialize();
        } catch (const std::exception& e) {
          warm << e.what();
        }
      }
      const int lowest = ::dup(0);
      ::close(lowest);
      // extra 0: the netlink socket cannot be opened; 1: it opens, the next step fails.
      rlimit limit{static_cast<rlim_t>(lowest + extra), static_cast<rlim_t>(lowest + extra)};
      getrlimit(RLIMIT_NOFILE, &limit);
      rlimit low{static_cast<rlim_t>(lowest + extra), limit.rlim_max};
      if (setrlimit(RLIMIT_NOFILE, &low) != 0) return kSkip;
      Counter counter;
      try {
        auto detector = qtx::CreateNetworkDetector(&counter);
        return 2;
      } catch (const qtx::FailedToInitialize&) {
      }
      setrlimit(RLIMIT_NOFILE, &limit);
      const int next = ::dup(0);
      return next == lowest ? 0 : 3;
    });
    if (rc == kSkip) GTEST_SKIP() << "cannot lower the descriptor limit";
    EXPECT_EQ(rc, 0) << "extra " << extra;
  }
}

// Every call probes the address it leaves from towards its server and its media peer. While
// the detector watches, a known destination (whatever its port) is answered without a socket,
// also one with no route there (the wildcard); a change of the route's source or of the
// addresses makes the next probe see the new network, never the old answer. Without a
// detector every probe opens its socket, as before.
TEST(NetworkDetector, SourceAddressIsProbedOncePerDestinationUntilTheNetworkChanges) {
  const int rc = InChild([] {
    if (::unshare(CLONE_NEWNET) != 0) return kSkip;
    if (Shell("ip link set lo up") != 0 || Shell("ip addr add 10.77.0.1/32 dev lo") != 0 ||
        Shell("ip addr add 10.77.0.3/32 dev lo") != 0 ||
        Shell("ip route add 10.88.0.0/16 dev lo src 10.77.0.1") != 0) {
      return kSkip;
    }
    using qtx::NetworkHelper;
    auto source = [](uint16_t port) {
      qtx::SocketAddress destination;
      NetworkHelper::ParseAddress("10.88.0.5", destination, false);
      NetworkHelper::SetPort(port, destination);
      qtx::SocketAddress out;
      NetworkHelper::determineSourceAddress(out, destination);
      return std::string(NetworkHelper::AddressToString(out).c_str());
    };
    auto& cache = qtx::SourceAddressCache::GetInstance();
    Counter counter;
    {
      auto detector = qtx::CreateNetworkDetector(&counter);
      struct Step {
        const char* change;  // shell command, null for none
        const char* source;  // the answer after it
        int sockets;         // opened for five probes
      };
      const Step steps[] = {
          {nullptr, "10.77.0.1", 1},
          {"ip route replace 10.88.0.0/16 dev lo src 10.77.0.3", "10.77.0.3", 1},
          // The address goes and its route with it: nothing leads there now (UDP, then TCP,
          // once).
          {"ip addr del 10.77.0.3/32 dev lo", "0.0.0.0", 2},
          {"ip route add 10.88.0.0/16 dev lo src 10.77.0.1", "10.77.0.1", 1},
      };
      int step = 10;
      for (const Step& s : steps) {
        if (s.change != nullptr) {
          if (Shell(s.change) != 0) return step;
          if (!WaitFor([&] { return cache.Size() == 0; }, 3000)) return step + 1;
        }
        // The namespace may still be settling (IPv6 on lo brings routes of its own): a series
        // during which anything changed is run again.
        bool counted = false;
        for (int attempt = 0; attempt < 50 && !counted; ++attempt) {
          const uint64_t generation = cache.Generation();
          const int before = tIpSockets;
          for (uint16_t port = 4000; port < 4005; ++port) {
            if (source(port) != s.source) return step + 2;
          }
          if (cache.Generation() != generation) continue;
          if (tIpSockets - before != s.sockets) return step + 3;
          counted = true;
        }
        if (!counted) return step + 4;
        step += 10;
      }
    }
    const int before = tIpSockets;
    for (uint16_t port = 4000; port < 4003; ++port) {
      if (source(port) != "10.77.0.1") return 60;
    }
    return tIpSockets - before == 3 ? 0 : 61;
  });
  if (rc == kSkip) GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

}  // namespace
