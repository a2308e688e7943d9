// What the engine's threads cost: the sleeps (voluntary context switches) of this process's
// threads of one name, and the number of threads, read from /proc. Shared by the rows that
// show a thread sleeps until it has work instead of waking on a tick, and those that count
// the threads a call makes.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace enginetest {

// Voluntary context switches (each one sleep it went into) of every thread of this process
// named `name`, by thread id.
inline std::map<std::string, long> ThreadSleeps(const std::string& name) {
  std::map<std::string, long> sleeps;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        sleeps[task.path().filename()] = std::stol(line.substr(line.find(':') + 1));
    }
  }
  return sleeps;
}

// The threads of this process.
inline int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace enginetest
