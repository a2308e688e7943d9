// Wake-ups of the engine's SIP thread while a call holds a KPML subscription and nothing is
// due (aim: none). sipp on 127.0.0.1 calls the engine, which answers; sipp subscribes to the
// call's keys (an inter-digit timer of an hour) and holds the call. Once the exchange's
// transaction timers have run out (the thread's next wait is over 10 s), the bench counts the
// SIP thread's passes for IDLE_S seconds (5 by default), then ends the call.
//   bench_sip_kpml_idle [seconds]
// VORLAN_SOURCE_DIR names the source tree (the sipp scenario); the current directory else.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_engine_host.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_settings_entries.h"
#include "peer/peer_port.h"

namespace {

using namespace std::chrono;

void PumpAndAccept() { benchhost::PumpAndAccept(true); }

bool PumpUntil(const std::function<bool()>& done, seconds bound) {
  const auto end = steady_clock::now() + bound;
  while (!done()) {
    if (steady_clock::now() >= end) return false;
    PumpAndAccept();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 5;
  qtx_slot* callbacks = nullptr;
  const qtx_id user = benchhost::StartEngineWithAlice(&callbacks);
  if (user == 0) {
    std::fprintf(stderr, "bench: the engine did not start\n");
    return 1;
  }
  qtxAddUserCodec(user, 0);
  qtxSetUserKpmlEnabled(user, 1);
  qtx::SipCallManager& manager = *qtx::GetSipCallManager();

  const char* src = std::getenv("VORLAN_SOURCE_DIR");
  const std::string scenario = std::string(src ? src : ".") + "/tests/engine/sip/sipp/uac_call_kpml_held.xml";
  const std::string target = "127.0.0.1:" + std::to_string(manager.GetUdpPort());
  int port = 0;
  const pid_t sipp = peertest::StartHoldingPort(
      [&](int p) {
        return std::vector<std::string>{"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(p),
                                        "-key", "callee", "alice", "-cid_str", "ki%u-%p", "-m", "1",
                                        "-d", "600000", "-nostdin", "-timeout", "700s", target};
      },
      peertest::Proto::kUdp, &port, false);
  int status = 1;
  if (sipp <= 0) {
    std::fprintf(stderr, "bench: sipp did not start\n");
  } else if (!PumpUntil([&] { return manager.KpmlSubscriptionCount() == 1; }, seconds(30))) {
    std::fprintf(stderr, "bench: no KPML subscription (is %s there?)\n", scenario.c_str());
  } else if (!PumpUntil([&] { return manager.PollWaitMs() > 10000; }, seconds(90))) {
    std::fprintf(stderr, "bench: the SIP thread kept having work due within 10 s\n");
  } else {
    const uint64_t before = manager.PassCount();
    const auto end = steady_clock::now() + seconds(idleSeconds);
    while (steady_clock::now() < end) PumpAndAccept();
    const uint64_t passes = manager.PassCount() - before;
    std::printf("SIP thread with a call holding a KPML subscription, nothing due: %llu passes in %d s "
                "(next wait %u ms)\n",
                static_cast<unsigned long long>(passes), idleSeconds, manager.PollWaitMs());
    status = 0;
  }
  if (sipp > 0) {
    ::kill(sipp, SIGTERM);
    ::waitpid(sipp, nullptr, 0);
  }
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);
  qtx::ClearEngineComponents();
  return status;
}
