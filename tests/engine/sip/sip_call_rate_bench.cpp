// Call rate, CPU and memory per call of the engine as a SIP callee, beside baresip in the same
// run: sipp on 127.0.0.1 places 200 ms calls (G.711 a-law both ways, sipp's from its rtp_stream,
// or from its g711a.pcap with BENCH_SIPP_PCAP=1) at each rate of a ramp for a while (20 s), the
// engine and baresip taking turns at every rate, until each has failed a call; the highest rate
// each held, and the CPU per call of each process at 100 calls/s, in the ramp and in
// alternating rounds right after its 100/s rate (the median of the pairs' ratios). Then, each
// in a fresh process (the engine in a copy of this program), the resident memory with 0, 50
// and 100 calls up. Each figure is printed beside baresip's with their ratio and the aim.
// Usage: bench_sip_call_rate [seconds a rate, default 20] [highest rate to try, default 3200]
//        [rounds at 100 calls/s after the ramp's 100/s rate, default 5]
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baresip/baresip_process.h"
#include "bench_engine_host.h"
#include "engine/api/entries.h"
#include "engine/codec/g711.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "peer/peer_port.h"
#include "peer/processor_sets.h"
#include "peer/process_cpu.h"
#include "peer/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// VmRSS of a process, in KB (0 when it is gone).
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// User and system CPU time of a process so far, in ms.
double CpuMs(pid_t pid) {
  if (pid == ::getpid()) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }
  return static_cast<double>(peertest::ProcessCpuTicks(pid)) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string PcapScenarioPath() {
  const char* src = std::getenv("VORLAN_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/engine/sip/sipp/uac_bench_call.xml";
}

// The calls' media as sipp's rtp_stream sends it: a second of a 440 Hz tone in raw a-law,
// looped, from an ordinary UDP socket per call. play_pcap_audio sends from a raw socket per
// call playing, and the kernel hands a copy of every UDP datagram on the host to each of them:
// at 1,600 calls/s about a tenth of the two processors went to those copies, counted in the
// callee's own sends, the more the more calls are up, so that the faster callee paid most.
// BENCH_SIPP_PCAP=1 plays sipp's g711a.pcap as before. The folder goes with the object.
class StreamScenario {
 public:
  StreamScenario() : folder_(peertest::MakeTempFolder("vorlan-sipp")) {
    if (folder_.empty()) return;
    std::vector<int16_t> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    std::string alaw(tone.size(), '\0');
    qtx::g711::EncodeAlaw(tone.data(), tone.size(), reinterpret_cast<uint8_t*>(alaw.data()));
    std::ofstream(folder_ + "/tone.alaw", std::ios::binary) << alaw;
    std::ifstream in(PcapScenarioPath());
    std::stringstream text;
    text << in.rdbuf();
    std::string scenario = text.str();
    if (!Replace(scenario, R"(play_pcap_audio="/usr/share/sip-tester/g711a.pcap")",
                 "rtp_stream=\"" + folder_ + "/tone.alaw,-1,8\"") ||
        !Replace(scenario, "m=audio [media_port]", "m=audio [rtpstream_audio_port]"))
      return;
    std::ofstream(folder_ + "/uac_bench_call_stream.xml") << scenario;
    path_ = folder_ + "/uac_bench_call_stream.xml";
  }
  ~StreamScenario() { peertest::RemoveTempFolder(folder_); }
  StreamScenario(const StreamScenario&) = delete;
  StreamScenario& operator=(const StreamScenario&) = delete;
  // Empty when the scenario could not be written.
  const std::string& path() const { return path_; }

 private:
  static bool Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
  }
  const std::string folder_;
  std::string path_;
};

bool PlaysPcap() { return std::getenv("BENCH_SIPP_PCAP") != nullptr; }

// Set by the process's owner of the stream scenario (main, or the memory child), for as long as
// it lives.
std::string g_StreamScenario;

std::string ScenarioPath() { return PlaysPcap() ? PcapScenarioPath() : g_StreamScenario; }

// The processors this thread may run on: those the bench was given.
cpu_set_t CalleeProcessors() { return peertest::OwnProcessors(); }

// The processors sipp runs on: those outside the callee's set, so that the load generator's own
// work does not take the processors whose callee is measured; the callee's own when there are no
// others, or when BENCH_SIPP_SHARES is set.
cpu_set_t SippProcessors() {
  const cpu_set_t callee = CalleeProcessors();
  return std::getenv("BENCH_SIPP_SHARES") != nullptr ? callee : peertest::OtherProcessors(callee);
}

// For the spawn only: the child takes the spawning thread's processors.
class SpawnOnProcessors {
 public:
  explicit SpawnOnProcessors(const cpu_set_t& set) : saved_(CalleeProcessors()) {
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
  }
  ~SpawnOnProcessors() { ::pthread_setaffinity_np(::pthread_self(), sizeof saved_, &saved_); }
  SpawnOnProcessors(const SpawnOnProcessors&) = delete;
  SpawnOnProcessors& operator=(const SpawnOnProcessors&) = delete;

 private:
  cpu_set_t saved_;
};

// sipp placing `calls` calls at `rate` per second, each held `holdMs`, to alice at the target;
// the unexpected messages go to errorFile when one is named.
pid_t StartSipp(const std::string& target, int rate, int calls, int holdMs, const std::string& errorFile = "") {
  const int mediaPort = peertest::FreeLoopbackPort();
  const int timeout = calls / std::max(rate, 1) + holdMs / 1000 + 40;
  int port = 0;
  const SpawnOnProcessors apart(SippProcessors());
  return peertest::StartHoldingPort(
      [&](int p) {
        std::vector<std::string> args{"sipp",
                                        "-sf",
                                        ScenarioPath(),
                                        "-i",
                                        "127.0.0.1",
                                        "-p",
                                        std::to_string(p),
                                        "-mp",
                                        std::to_string(mediaPort),
                                        "-key",
                                        "callee",
                                        "alice",
                                        "-r",
                                        std::to_string(rate),
                                        "-m",
                                        std::to_string(calls),
                                        "-l",
                                        std::to_string(calls),
                                        "-d",
                                        std::to_string(holdMs),
                                        "-nostdin",
                                        "-timeout",
                                        std::to_string(timeout) + "s",
                                        "-timeout_error",
                                        "-recv_timeout",
                                        "10000",
                                        target};
        if (!errorFile.empty()) {
          args.insert(args.end() - 1, {"-trace_err", "-error_file", errorFile});
        }
        return args;
      },
      peertest::Proto::kUdp, &port, false);
}

// sipp's exit status once it ends (0: every call succeeded); `idle` runs meanwhile.
int WaitForSipp(pid_t pid, const std::function<void()>& idle) {
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) idle();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// One side of the comparison: where its calls go, the process that answers them, and what its
// host does while sipp runs.
struct Callee {
  const char* name;
  std::string target;
  pid_t pid;
  std::function<void()> idle;
  bool failed = false;
  int held = 0;             // highest rate held
  double cpuPerCallMs = 0;  // at 100 calls/s
};

// Of sipp's unexpected messages, the callee's 503 answers (its overload shedding) and the rest.
struct UnexpectedMessages {
  int shed = 0;
  int other = 0;
};

UnexpectedMessages CountUnexpected(const std::string& errorFile) {
  UnexpectedMessages counts;
  std::ifstream in(errorFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("received 'SIP/2.0 503") != std::string::npos) {
      ++counts.shed;
    } else if (line.find("received '") != std::string::npos) {
      ++counts.other;
    }
  }
  return counts;
}

// One run of `seconds` at `rate`, printed; true when every call succeeded.
bool RunCalls(Callee& callee, int rate, int seconds, double& cpuPerCall) {
  const int calls = rate * seconds;
  const char* folder = std::getenv("TMPDIR");
  std::string errorPath = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/sipp-errors-XXXXXX";
  const int fd = ::mkstemp(errorPath.data());
  if (fd >= 0) {
    ::close(fd);
  } else {
    errorPath.clear();
  }
  const double cpuBefore = CpuMs(callee.pid);
  const bool ours = callee.pid == ::getpid();
  const uint64_t failedBefore = ours ? qtx::RtpPortManager::GetInstance().FailedBinds() : 0;
  const int result = WaitForSipp(StartSipp(callee.target, rate, calls, 200, errorPath), callee.idle);
  cpuPerCall = (CpuMs(callee.pid) - cpuBefore) / calls;
  const uint64_t failedBinds = ours ? qtx::RtpPortManager::GetInstance().FailedBinds() - failedBefore : 0;
  UnexpectedMessages unexpected;
  if (!errorPath.empty()) {
    unexpected = CountUnexpected(errorPath);
    ::unlink(errorPath.c_str());
  }
  std::printf("  %-8s %5d calls/s for %d s: %s, %.2f ms CPU a call", callee.name, rate, seconds,
              result == 0 ? "no failed call" : "calls failed", cpuPerCall);
  // Binds the RTP port search tried on a port that was taken (0 expected: it skips this
  // process's own ports without one).
  if (ours) std::printf(", %llu failed binds of the port search", static_cast<unsigned long long>(failedBinds));
  if (result != 0) {
    // Calls sipp gave up on without an answer (its 10 s receive timeout) show in neither count.
    std::printf(" (unexpected at sipp: %d answered 503, %d others)", unexpected.shed, unexpected.other);
  }
  std::printf("\n");
  std::fflush(stdout);
  return result == 0;
}

void RunRate(Callee& callee, int rate, int seconds) {
  double cpuPerCall = 0;
  if (RunCalls(callee, rate, seconds, cpuPerCall)) {
    callee.held = rate;
  } else {
    callee.failed = true;
  }
  if (rate == 100) callee.cpuPerCallMs = cpuPerCall;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The CPU per call at 100 calls/s in alternating rounds, engine then baresip: one run's figure
// moved by up to a fifth between runs of one binary here, as much as the aim's margin. Each
// pair's ratio shares that pair's load on the host; their median is the figure. Rounds in
// which either side failed a call are left out.
void MeasureCpuRounds(Callee& engine, Callee& baresip, int rounds, int seconds) {
  std::printf("CPU per call at 100 calls/s, %d alternating rounds of %d s:\n", rounds, seconds);
  std::vector<double> ours, theirs, ratios;
  for (int i = 0; i < rounds; ++i) {
    double e = 0, b = 0;
    const bool engineOk = RunCalls(engine, 100, seconds, e);
    const bool baresipOk = RunCalls(baresip, 100, seconds, b);
    if (!engineOk || !baresipOk || b <= 0) continue;
    ours.push_back(e);
    theirs.push_back(b);
    ratios.push_back(e / b);
  }
  if (ratios.empty()) {
    std::printf("CPU per call at 100 calls/s: no round without a failed call\n");
    return;
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "CPU per call at 100 calls/s, median of %zu rounds: engine %.2f ms, baresip %.2f ms; the pairs' ratios %.2f to "
      "%.2fx, median %.2fx (aim: at most 0.45x)\n",
      ratios.size(), Median(ours), Median(theirs), *low, *high, Median(ratios));
}

// Resident memory (KB) of a callee with 0, then 50, then 100 calls up (two sipp runs of 50
// calls held 6 s, each given 2 s to connect: shorter than baresip's 10 s tone, at whose end it
// hangs up, so that no call ends with its BYE before sipp's). complete: every call of both runs succeeded;
// otherwise the figures hold fewer calls than they claim.
struct HeldMemory {
  long kb[3] = {0, 0, 0};
  long heapKb[3] = {0, 0, 0};  // this process's heap in use (the engine's side only)
  bool complete = false;
};
long HeapInUseKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }
HeldMemory MeasureHeld(const std::string& target, pid_t pid, const std::function<void()>& idle) {
  HeldMemory m;
  const auto settle = [&](std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) idle();
  };
  settle(std::chrono::milliseconds(500));
  m.kb[0] = ResidentKb(pid);
  m.heapKb[0] = HeapInUseKb();
  const pid_t first = StartSipp(target, 50, 50, 6000);
  settle(std::chrono::seconds(2));
  m.kb[1] = ResidentKb(pid);
  m.heapKb[1] = HeapInUseKb();
  const pid_t second = StartSipp(target, 50, 50, 6000);
  settle(std::chrono::seconds(2));
  m.kb[2] = ResidentKb(pid);
  m.heapKb[2] = HeapInUseKb();
  const bool firstDone = WaitForSipp(first, idle) == 0;
  const bool secondDone = WaitForSipp(second, idle) == 0;
  m.complete = firstDone && secondDone;
  return m;
}

constexpr int kRtpBase = 20000;
constexpr int kRtpCount = 8192;

qtx_id StartEngine(qtx_slot** callbacks) {
  const qtx_id user = benchhost::StartEngineWithAlice(callbacks);
  if (user == 0) return 0;
  // A range wide enough for the calls the higher rates keep up at once (the default 128 ports
  // hold 64 calls), below the ephemeral ports other programs are given; BENCH_RTP_PORTS=0:
  // ports the system chooses, as baresip's are.
  const char* base = std::getenv("BENCH_RTP_PORTS");
  qtx::RtpPortManager::GetInstance().ChangePortBase(base != nullptr ? std::atoi(base) : kRtpBase, kRtpCount);
  qtxAddUserCodec(user, 6);  // PCMA
  qtxAddUserCodec(user, 0);
  return user;
}

std::string EngineTarget() { return "127.0.0.1:" + std::to_string(qtx::GetSipCallManager()->GetUdpPort()); }

void PumpAndAccept() { benchhost::PumpAndAccept(); }

// The child's part of the memory figure: a fresh engine, its three figures on standard output.
int MemoryChild() {
  qtx_slot* callbacks = nullptr;
  if (StartEngine(&callbacks) == 0) return 1;
  HeldMemory m;
  {
    const StreamScenario stream;  // its files go before the quick exit below
    g_StreamScenario = stream.path();
    m = MeasureHeld(EngineTarget(), ::getpid(), PumpAndAccept);
    g_StreamScenario.clear();
  }
  std::printf("held %ld %ld %ld heap %ld %ld %ld complete %d\n", m.kb[0], m.kb[1], m.kb[2], m.heapKb[0], m.heapKb[1],
              m.heapKb[2], m.complete ? 1 : 0);
  std::fflush(stdout);
  std::_Exit(0);  // no orderly engine stop needed: the figures are out
}

// Runs this program again as the memory child; false when it gave no figures.
bool MeasureFreshEngine(HeldMemory& m) {
  const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --held-memory";
  FILE* child = ::popen(command.c_str(), "r");
  if (!child) return false;
  char line[256];
  bool got = false;
  while (std::fgets(line, sizeof line, child)) {
    int complete = 0;
    if (std::sscanf(line, "held %ld %ld %ld heap %ld %ld %ld complete %d", &m.kb[0], &m.kb[1], &m.kb[2], &m.heapKb[0],
                    &m.heapKb[1], &m.heapKb[2], &complete) == 7) {
      got = true;
      m.complete = complete != 0;
    }
  }
  return ::pclose(child) == 0 && got;
}

// baresip answering alice with a 400 Hz tone (its tone generator runs at 48 kHz only).
bool StartBaresip(baresiptest::Process& bob) {
  std::vector<int16_t> tone(8000 * 10);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400 * i / 8000.0));
  baresiptest::WriteWav(bob.Dir() + "/tone.wav", 8000, tone);
  bob.SetAccountLine("<sip:alice@127.0.0.1:" + std::to_string(bob.Port()) +
                     ">;regint=0;answermode=auto;audio_codecs=PCMA");
  return bob.Start(
      "sip_trans_def udp\nnet_interface 127.0.0.1\ncall_max_calls 10000\nmodule stdio.so\n"
      "module g711.so\nmodule aufile.so\nmodule_app account.so\naudio_source aufile," +
          bob.Dir() + "/tone.wav\n",
      "");
}

void Sleep1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

double PerCall(const HeldMemory& m, int from, int to, int calls) {
  return static_cast<double>(m.kb[to] - m.kb[from]) / calls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--held-memory") == 0) return MemoryChild();
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int highest = argc > 2 ? std::atoi(argv[2]) : 3200;
  const int rounds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 5;
  if (!baresiptest::Missing({"g711", "aufile", "stdio", "account"}).empty()) {
    std::printf("baresip or one of its modules is missing\n");
    return 1;
  }

  std::printf("callees on processors %s, sipp on %s\n", peertest::ProcessorList(CalleeProcessors()).c_str(),
              peertest::ProcessorList(SippProcessors()).c_str());
  const StreamScenario stream;
  g_StreamScenario = stream.path();
  if (ScenarioPath().empty()) {
    std::printf("sipp's scenario could not be written\n");
    return 1;
  }
  std::printf("sipp's media: %s\n", PlaysPcap() ? "its g711a.pcap from a raw socket per call (BENCH_SIPP_PCAP)"
                                                : "a-law from an ordinary socket per call (rtp_stream)");

  qtx_slot* callbacks = nullptr;
  if (StartEngine(&callbacks) == 0) return 1;
  baresiptest::Process bob;
  if (!StartBaresip(bob)) {
    std::printf("baresip did not start\n");
    return 1;
  }
  Callee engine{"engine", EngineTarget(), ::getpid(), PumpAndAccept};
  Callee baresip{"baresip", "127.0.0.1:" + std::to_string(bob.Port()), bob.Pid(), Sleep1ms};

  std::printf("200 ms calls with media, each rate for %d s, the two in turn:\n", seconds);
  const int kRates[] = {25, 50, 100, 150, 200, 300, 400, 600, 800, 1200, 1600, 2400, 3200};
  for (int rate : kRates) {
    if (rate > highest || (engine.failed && baresip.failed)) break;
    for (Callee* side : {&engine, &baresip}) {
      if (!side->failed) RunRate(*side, rate, seconds);
    }
    // Before the rates that overload either side: after an overload the engine's calls cost
    // up to twice as much for 40 s to over 100 s, while it ends what the overload left.
    if (rate == 100 && rounds > 0 && !engine.failed && !baresip.failed)
      MeasureCpuRounds(engine, baresip, rounds, seconds);
  }
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);

  HeldMemory engineHeld;
  const bool engineMeasured = MeasureFreshEngine(engineHeld);
  HeldMemory bobHeld;
  baresiptest::Process fresh;
  const bool bobMeasured = StartBaresip(fresh);
  if (bobMeasured) bobHeld = MeasureHeld("127.0.0.1:" + std::to_string(fresh.Port()), fresh.Pid(), Sleep1ms);

  std::printf("highest rate held for %d s: engine %d/s, baresip %d/s: %.2fx (aim: at least 8x)\n", seconds, engine.held,
              baresip.held, baresip.held > 0 ? static_cast<double>(engine.held) / baresip.held : 0.0);
  if (engine.cpuPerCallMs > 0 && baresip.cpuPerCallMs > 0) {
    std::printf("CPU per call at 100 calls/s in the ramp: engine %.2f ms, baresip %.2f ms: %.2fx\n",
                engine.cpuPerCallMs, baresip.cpuPerCallMs, engine.cpuPerCallMs / baresip.cpuPerCallMs);
  }
  if (engineMeasured && bobMeasured && engineHeld.complete && bobHeld.complete) {
    const double ours = PerCall(engineHeld, 0, 2, 100);
    const double theirs = PerCall(bobHeld, 0, 2, 100);
    const double oursAdded = PerCall(engineHeld, 1, 2, 50);
    const double theirsAdded = PerCall(bobHeld, 1, 2, 50);
    std::printf(
        "resident memory, fresh process, 0 / 50 / 100 calls up: engine %ld / %ld / %ld KB, baresip %ld / %ld / "
        "%ld KB\n",
        engineHeld.kb[0], engineHeld.kb[1], engineHeld.kb[2], bobHeld.kb[0], bobHeld.kb[1], bobHeld.kb[2]);
    std::printf(
        "memory per call (0 to 100 calls): engine %.1f KB, baresip %.1f KB: %.2fx; from 50 to 100 calls: engine "
        "%.1f KB, baresip %.1f KB: %.2fx (aim: at most 0.75x)\n",
        ours, theirs, theirs > 0 ? ours / theirs : 0.0, oursAdded, theirsAdded,
        theirsAdded > 0 ? oursAdded / theirsAdded : 0.0);
    std::printf("  of the engine's, heap in use: %.1f KB a call (0 to 100 calls)\n",
                static_cast<double>(engineHeld.heapKb[2] - engineHeld.heapKb[0]) / 100);
  } else {
    const auto state = [](bool measured, const HeldMemory& m) {
      return !measured ? "failed" : m.complete ? "ok" : "calls failed";
    };
    std::printf("memory per call: not measured (engine %s, baresip %s)\n", state(engineMeasured, engineHeld),
                bobMeasured ? state(true, bobHeld) : "did not start");
  }
  return 0;
}
