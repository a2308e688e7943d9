// The sockets the SIP thread opens for calls to a destination it has reached before: sipp
// calls the engine from 127.0.0.1 again and again, and each call is answered and ended by the
// peer. The test program has a socket() of its own, so every socket the engine's libraries
// open is counted by the name of the thread that opens it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/net/source_address_cache.h"
#include "engine/sip/sip_calls_fixture.h"

namespace {

std::mutex g_SocketsMutex;
std::map<std::string, int> g_Sockets;  // IP sockets opened, by thread name

}  // namespace

// socket() of this program, before the C library's (and a sanitizer's) for the engine's
// libraries, static or shared.
extern "C" int socket(int domain, int type, int protocol) noexcept {
  using Socket = int (*)(int, int, int);
  static const Socket next = reinterpret_cast<Socket>(::dlsym(RTLD_NEXT, "socket"));
  if (domain == AF_INET || domain == AF_INET6) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::lock_guard lock(g_SocketsMutex);
    ++g_Sockets[name];
  }
  return next(domain, type, protocol);
}

namespace {

using namespace sipcallstest;

int SipThreadSockets() {
  std::lock_guard lock(g_SocketsMutex);
  return g_Sockets["SipCallManager"];
}

std::string AllSockets() {
  std::lock_guard lock(g_SocketsMutex);
  std::string out;
  for (const auto& [thread, n] : g_Sockets) out += thread + "=" + std::to_string(n) + " ";
  return out;
}

class CallSockets : public Calls {
 protected:
  // One call from sipp, answered by the engine and hung up by sipp; false when it went wrong.
  bool OneAnsweredCall() {
    ClearEvents();
    sip::test::SippUas sipp("../../../engine/sip/sipp/uac_call_answered.xml", Caller("alice"));
    if (!sipp.started() || AcceptFirstIncomingCall() == 0) return false;
    return SippDone(sipp) && sipp.poll() == 0 && PumpUntil([] { return Manager().CallCount() == 0; });
  }
};

// The first call learns where the engine's messages and media leave from towards 127.0.0.1;
// each call after it, from another port of the same host, opens one socket on the SIP thread,
// its RTP port's, and none to learn those addresses again (seven a call before: six probes for
// the Vias, Contacts and SDP of its messages, and the RTP port's).
TEST_F(CallSockets, CallsToAKnownDestinationOpenNoProbeSocketOnTheSipThread) {
  Start();
  AddAccount();
  ASSERT_TRUE(OneAnsweredCall());
  constexpr int kCalls = 4;
  auto& cache = qtx::SourceAddressCache::GetInstance();
  // A change of the host's network while the calls run (another program's interface, say)
  // makes the next call learn again: such a series runs again.
  bool counted = false;
  for (int attempt = 0; attempt < 5 && !counted; ++attempt) {
    const uint64_t generation = cache.Generation();
    const int before = SipThreadSockets();
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(OneAnsweredCall()) << "call " << i;
    if (cache.Generation() != generation) continue;
    EXPECT_EQ(SipThreadSockets() - before, kCalls) << kCalls << " calls; sockets by thread: " << AllSockets();
    counted = true;
  }
  EXPECT_TRUE(counted) << "the network kept changing";
}

}  // namespace
