// A CSV import of a large generated file through the headless program: "analyzeFile" and
// "processData" on one connection while a second connection asks something every 50 ms, from
// the read's start until 2 s after the import's "release". Prints how long the reading and
// the build took, the program's resident size above what it was before the import (at its
// peak, sampled at every request, and the kernel's high-water mark, up to the list's first
// item, for which it sorts what it has not sorted yet), the slowest answer the second
// connection got in each phase (the read, "processData", the build, the first item's read,
// the release and the 2 s after its answer, in which what it let go may still be freed), and
// the resident size 10 s after the import was released and its client gone. Aims: at most
// 256 MB above the start at the peak, no answer over 100 ms in any phase, back within 16 MB of
// the start 10 s after the release.
// Usage: bench_csv_import [rows, default 1000000]
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/loopback_namespace.h"

namespace {

using namespace headless;
using Clock = std::chrono::steady_clock;

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"), -1 when unread.
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Run(int rows) {
  ServedProgram program;
  if (program.pid <= 0) return 1;
  const std::string file = program.sandbox.Root() + "/tmp/bench.csv";
  {
    std::ofstream out(file, std::ios::binary);
    out << "First,Last,Phone,Company\n";
    for (int i = 0; i < rows; ++i) out << "Given" << i << ",Family" << i << ",+1555" << 1000000 + i << ",Firm\n";
  }
  AccountClient client, other;
  if (!client.Open(program.port) || !other.Open(program.port)) return 2;
  if (ReadyLocalService(client).empty()) return 3;
  const std::string import =
      PinnedItem(client, client.root, "createContactCSVImport", std::string(R"(",","\"",)") + kItem);
  if (import.empty()) return 4;
  const long before = StatusKb(program.pid, "VmRSS");

  // The second connection, every 50 ms on a thread of its own: the slowest answer of each phase.
  enum Phase { kAnalyze, kProcess, kBuild, kFirst, kRelease, kPhases };
  static const char* const kPhaseNames[kPhases] = {"analyzeFile", "processData", "the build", "the first item's read",
                                                   "the release"};
  std::atomic<int> phase{kAnalyze};
  std::atomic<bool> done{false};
  std::atomic<double> slowest[kPhases] = {0.0, 0.0, 0.0, 0.0, 0.0};
  std::atomic<int> polls[kPhases] = {0, 0, 0, 0, 0};
  std::atomic<long> peak{before};
  std::thread poller([&] {
    while (!done.load()) {
      const int now = phase.load();
      const auto asked = Clock::now();
      other.Get(other.root, "optionsContactService");
      const double took = Ms(Clock::now() - asked);
      if (took > slowest[now].load()) slowest[now].store(took);
      ++polls[now];
      peak.store(std::max(peak.load(), StatusKb(program.pid, "VmRSS")));
      ::poll(nullptr, 0, 50);
    }
  });
  const auto readStart = Clock::now();
  const bool analyzed =
      client.Execute(import, "analyzeFile", "\"" + file + "\"").find(R"("result":0)") != std::string::npos;
  const auto read = Clock::now() - readStart;
  phase.store(kProcess);
  for (const char* type : {"0,2", "1,1", "2,14", "3,5"}) client.Execute(import, "setColumnType", type);
  const std::string contacts = ObjectOf(client.Get(import, "contacts"));
  const auto buildStart = Clock::now();
  const std::string answer = analyzed ? client.Execute(import, "processData") : "";
  const auto processAnswered = Clock::now() - buildStart;
  phase.store(kBuild);
  while (analyzed && client.Get(import, "state") != "3" && Clock::now() - buildStart < std::chrono::minutes(10))
    ::poll(nullptr, 0, 50);
  const auto built = Clock::now() - buildStart;
  phase.store(kFirst);
  const std::string listed = analyzed ? client.Get(contacts, "count") : "";
  // The list's first item: the list sorts what it has not sorted yet for it, while the second
  // connection goes on asking.
  const auto firstAsked = Clock::now();
  const std::string first = analyzed ? ItemAt(client, contacts, 0) : "";
  const auto firstRead = Clock::now() - firstAsked;
  ::poll(nullptr, 0, 100);  // one more answer after the read's
  long highest = std::max(peak.load(), StatusKb(program.pid, "VmRSS"));
  const std::string firstName = first.empty() ? "" : client.Get(first, "nameFirst");
  highest = std::max(highest, StatusKb(program.pid, "VmRSS"));
  const long highWater = StatusKb(program.pid, "VmHWM");

  // Released, and its client gone: the second connection goes on asking meanwhile and for 2 s
  // after, while what the import held is let go.
  phase.store(kRelease);
  const auto releaseAsked = Clock::now();
  client.Execute(import, "release");
  const auto releaseAnswered = Clock::now() - releaseAsked;
  client.ws.Close();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  done.store(true);
  poller.join();
  if (!analyzed) return 5;
  std::printf("rows %d: analyzeFile %.0f ms; processData answered in %.1f ms (%s), ready after %.0f ms, %s listed\n",
              rows, Ms(read), Ms(processAnswered), answer.c_str(), Ms(built), listed.c_str());
  std::printf("the first item (%s) after %.0f ms\n", firstName.c_str(), Ms(firstRead));
  std::printf("resident above the start (%ld MB): peak sampled %ld MB, high-water mark %ld MB (aim at most 256 MB)\n",
              before / 1024, (highest - before) / 1024, (highWater - before) / 1024);
  std::printf("release answered in %.1f ms\n", Ms(releaseAnswered));
  for (int p = 0; p < kPhases; ++p)
    std::printf("second connection during %s: %d requests, slowest answer %.1f ms (aim at most 100 ms)\n",
                kPhaseNames[p], polls[p].load(), slowest[p].load());

  // What the import took goes back.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const long after = StatusKb(program.pid, "VmRSS");
  std::printf("resident 10 s after the release: %ld MB, %+.1f MB from the start (aim within 16 MB)\n", after / 1024,
              static_cast<double>(after - before) / 1024.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  // In a namespace of its own, as the rows run the program: its loopback and its ports.
  return peertest::InLoopbackNamespace([rows] { return Run(rows); });
}
