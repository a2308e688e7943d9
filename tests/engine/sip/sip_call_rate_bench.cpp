// Call set-up rate and memory per call of the engine as a SIP callee, against baresip alike:
// sipp on 127.0.0.1 places 200 ms calls (G.711 a-law from its g711a.pcap) at a rate that
// doubles each round until a call fails; the engine's host accepts each CCallCreated (audio
// on the virtual endpoints of a host without sound device). Then 100 calls held at once give
// the resident memory per connected call with its audio stream. Prints the highest rate with
// no failed call for the engine and for baresip, and the memory figure.
// Usage: bench_sip_call_rate [highest rate to try, default 3200]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baresip/baresip_process.h"
#include "bench_engine_host.h"
#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/proto_type.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "peer/peer_port.h"

namespace {

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::string ScenarioPath() {
  const char* src = std::getenv("VORLAN_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/engine/sip/sipp/uac_bench_call.xml";
}

// sipp placing `calls` calls at `rate` per second, each held `holdMs`, to alice at the target;
// its exit status (0: every call succeeded). `idle` runs while it goes (the host's pump).
int RunSipp(const std::string& target, int rate, int calls, int holdMs, const std::function<void()>& idle) {
  const int mediaPort = peertest::FreeLoopbackPort();
  int port = 0;
  const pid_t pid = peertest::StartHoldingPort(
      [&](int p) {
        return std::vector<std::string>{"sipp", "-sf", ScenarioPath(), "-i", "127.0.0.1", "-p", std::to_string(p),
                                        "-mp", std::to_string(mediaPort), "-key", "callee", "alice", "-r",
                                        std::to_string(rate), "-m", std::to_string(calls), "-l",
                                        std::to_string(calls), "-d", std::to_string(holdMs), "-nostdin", "-timeout",
                                        "60s", "-timeout_error", "-recv_timeout", "10000", target};
      },
      peertest::Proto::kUdp, &port, false);
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) idle();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The highest rate of the doubling ramp at which every call of a 2 s round succeeded.
int CleanRate(const std::string& target, int highest, const std::function<void()>& idle) {
  int clean = 0;
  for (int rate = 25; rate <= highest; rate *= 2) {
    const int result = RunSipp(target, rate, 2 * rate, 200, idle);
    std::printf("  %5d calls/s: %s\n", rate, result == 0 ? "no failed call" : "calls failed");
    std::fflush(stdout);
    if (result != 0) break;
    clean = rate;
  }
  return clean;
}

// The engine's host: events pumped, each new call accepted.
void PumpAndAccept() { benchhost::PumpAndAccept(); }

}  // namespace

int main(int argc, char** argv) {
  const int highest = argc > 1 ? std::atoi(argv[1]) : 3200;
  qtx_slot* callbacks = nullptr;
  const qtx_id user = benchhost::StartEngineWithAlice(&callbacks);
  if (user == 0) return 1;
  qtxAddUserCodec(user, 6);  // PCMA
  qtxAddUserCodec(user, 0);
  const std::string engine = "127.0.0.1:" + std::to_string(qtx::GetSipCallManager()->GetUdpPort());

  std::printf("engine as callee, 200 ms calls:\n");
  const int engineRate = CleanRate(engine, highest, PumpAndAccept);

  // 100 calls connected at once: resident memory per call with its audio stream.
  constexpr int kHeld = 100;
  const long before = ResidentKb();
  long peak = before;
  size_t most = 0;
  RunSipp(engine, 50, kHeld, 4000, [&] {
    PumpAndAccept();
    const size_t now = qtx::GetSipCallManager()->CallCount();
    if (now >= most) {
      most = now;
      peak = std::max(peak, ResidentKb());
    }
  });
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);

  int baresipRate = 0;
  if (baresiptest::Missing({"g711", "aufile", "stdio", "account"}).empty()) {
    baresiptest::Process bob;
    // Its own audio: a 400 Hz tone from a WAV file (its tone generator runs at 48 kHz only).
    std::vector<int16_t> tone(8000 * 10);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400 * i / 8000.0));
    baresiptest::WriteWav(bob.Dir() + "/tone.wav", 8000, tone);
    bob.SetAccountLine("<sip:alice@127.0.0.1:" + std::to_string(bob.Port()) +
                       ">;regint=0;answermode=auto;audio_codecs=PCMA");
    if (bob.Start("sip_trans_def udp\nnet_interface 127.0.0.1\ncall_max_calls 10000\nmodule stdio.so\n"
                  "module g711.so\nmodule aufile.so\nmodule_app account.so\naudio_source aufile," +
                      bob.Dir() + "/tone.wav\n",
                  "")) {
      std::printf("baresip as callee, 200 ms calls:\n");
      baresipRate = CleanRate("127.0.0.1:" + std::to_string(bob.Port()), highest,
                              [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    } else {
      std::printf("baresip did not start\n");
    }
  } else {
    std::printf("baresip or one of its modules is missing\n");
  }

  std::printf("highest set-up and tear-down rate with no failed call: engine %d/s, baresip %d/s (aim: 400/s and "
              "twice baresip)\n",
              engineRate, baresipRate);
  if (most > 0) {
    std::printf("resident memory per connected call: %.1f KB over %zu calls (aim: under 256 KB)\n",
                static_cast<double>(peak - before) / static_cast<double>(most), most);
  }
  return 0;
}
