// IAX2 calls between two engines on loopback (this process and iax2_call_peer), G.711 mu-law
// 20 ms frames both ways. Calls are added ten at a time; after each step both directions run
// for a while and every call's receive side is read: a call that received fewer frames than
// the time allows ends the climb; frames dropped as late are counted. Prints the calls reached, this
// engine's CPU time per call-second and its threads at each step, and the wake-ups per second
// of this engine idle without IAX2 and with the IAX2 manager started (the aim: no more).
//   bench_iax2_calls [max calls (200)] [seconds per step (5)]
#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/call/call_manager.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/proto_type.h"
#include "engine/iax2/iax2_audio_media.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_call_reports.h"
#include "engine/iax2/iax2_stream.h"
#include "engine/peer_engine_process.h"
#include "engine/rtp/neteq_source.h"

namespace {

using namespace std::chrono;

size_t Count(const std::string& prefix) { return iax2enginetest::ReportLines::StartingWith(prefix).size(); }

bool Pump(const std::function<bool()>& done, int seconds = 30) {
  const auto end = steady_clock::now() + std::chrono::seconds(seconds);
  while (steady_clock::now() < end) {
    qtxPollEvents();
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return done();
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches of every thread of this process: each is a wake-up.
uint64_t Switches() {
  uint64_t total = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  ::closedir(tasks);
  return total;
}

int Threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

double WakeupsPerSecond(int seconds) {
  const uint64_t before = Switches();
  Pump([] { return false; }, seconds);
  return double(Switches() - before) / seconds;
}

struct Received {
  uint64_t packets = 0;
  uint64_t late = 0;
};

Received ReceivedBy(qtx_id id) {
  Received r;
  auto call = std::dynamic_pointer_cast<qtx::Iax2Call>(qtx::GetCallManager()->GetCall(id));
  if (!call) return r;
  auto media = call->GetAudioMedia();
  std::shared_ptr<qtx::Iax2Stream> stream = media ? media->GetStream() : nullptr;
  if (!stream || stream->JitterBufferSource() == nullptr) return r;
  const auto stats = stream->JitterBufferSource()->GetLifetimeStatistics();
  r.packets = stats.packets_received;
  r.late = stats.late_packets_discarded;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t maxCalls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int stepSeconds = argc > 2 ? std::atoi(argv[2]) : 5;
  qtx::api::RegisterBuiltInComponents();
  qtx_slot* callbacks = nullptr;
  if (qtxCreateCallbackTable(44, &callbacks) != 0) return 1;
  iax2enginetest::ReportLines::Install(callbacks);
  if (qtxInitCallManager(callbacks, 0, 0) != 0) return 1;
  const double idleWithout = WakeupsPerSecond(3);
  if (qtxStartCallManager(qtx::PROTO_IAX, 0) != 0) return 1;
  const double idleWith = WakeupsPerSecond(3);
  std::printf("idle wake-ups/s: %.1f without IAX2, %.1f with the IAX2 manager (%+.1f)\n", idleWithout, idleWith,
              idleWith - idleWithout);
  int port = 0;
  qtxGetIaxPort(&port);
  {
    enginetest::PeerEngineProcess bob({IAX2_CALL_PEER, std::to_string(port), "bob", "0"});
    if (!Pump([&] {
          qtxPollEvents();
          return !bob.Lines("port ").empty();
        }))
      return 2;
    const std::string server = "127.0.0.1:" + bob.Lines("port ").at(0).substr(5);
    const auto alice = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_IAX, "alice", "", server.c_str(), "", "A", "100"));
    qtxAddUserCodec(alice, 0);
    std::vector<qtx_id> calls;
    size_t reached = 0;
    size_t reachedWithoutLoss = 0;
    bool ok = true;
    bool clean = true;
    while (ok && calls.size() < maxCalls) {
      for (int i = 0; i < 10; ++i) {
        qtx_id call = 0;
        if (qtxCallCreate(alice, "bob", &call) != 0) {
          ok = false;
          break;
        }
        const size_t offered = bob.Lines("created ").size();
        if (!Pump([&] { return bob.Lines("created ").size() > offered; })) ok = false;
        bob.Send("accept");
        if (!ok || !Pump([&] { return Count("accepted " + std::to_string(int64_t(call)) + " ") > 0; })) ok = false;
        calls.push_back(call);
      }
      if (!ok) break;
      Pump([] { return false; }, 1);  // every stream running
      std::map<qtx_id, Received> before;
      for (qtx_id c : calls) before[c] = ReceivedBy(c);
      const double cpu = CpuSeconds();
      const auto start = steady_clock::now();
      Pump([] { return false; }, stepSeconds);
      const double elapsed = duration<double>(steady_clock::now() - start).count();
      const double used = CpuSeconds() - cpu;
      size_t short_ = 0, late = 0;
      for (qtx_id c : calls) {
        const Received now = ReceivedBy(c);
        // 50 frames a second; one frame of slack at either end of the window.
        if (double(now.packets - before[c].packets) < elapsed * 50 - 2) ++short_;
        late += now.late - before[c].late;
      }
      std::printf("calls %zu: %.3f ms CPU per call-second, %d threads, %zu calls short of frames, %zu late\n",
                  calls.size(), 1000 * used / (elapsed * double(calls.size())), Threads(), short_, late);
      std::fflush(stdout);
      // Reached only while no step so far lost or dropped a frame.
      if (short_ != 0 || late != 0) clean = false;
      if (clean) reached = calls.size();
      if (short_ == 0)
        reachedWithoutLoss = calls.size();
      else
        ok = false;
    }
    std::printf("concurrent calls reached without a lost or late frame: %zu; without a lost frame: %zu\n", reached,
                reachedWithoutLoss);
    for (qtx_id c : calls) qtxCallHangup(c);
    Pump([&] { return Count("hangup ") >= calls.size(); });
  }
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);
  return 0;
}
