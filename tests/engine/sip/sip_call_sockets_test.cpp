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
// the calls after it, from other ports of the same host, open no socket on the SIP thread to
// learn it again.
TEST_F(CallSockets, CallsToAKnownDestinationOpenNoProbeSocketOnTheSipThread) {
  Start();
  AddAccount();
  ASSERT_TRUE(OneAnsweredCall());
  const int afterFirst = SipThreadSockets();
  constexpr int kCalls = 4;
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(OneAnsweredCall()) << "call " << i;
  EXPECT_EQ(SipThreadSockets() - afterFirst, 0) << kCalls << " calls; sockets by thread: " << AllSockets();
}

}  // namespace
