// Whether this process is down to the calling thread, for the tests that fork a child which
// then runs our code. A child copies only the forking thread: a lock another thread held at
// that moment (the timer queue's, a logger's, the sanitizer allocator's) stays held in the
// child for good, and a worker the child's code waits on is not there. Such a fork hangs now
// and then; refusing it makes the fault show on every run.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace peertest {

// The names of this process's threads other than the caller's, blank-separated; empty when
// the caller is alone (or /proc cannot tell).
inline std::string OtherThreads() {
  const std::string self = std::to_string(::gettid());
  std::string names;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + tid + "/comm"), name);
    names += (names.empty() ? "" : " ") + tid + ":" + name;
  }
  ::closedir(tasks);
  return names;
}

// True when the caller is this process's only thread; otherwise false, with the others named
// on stderr for `who`.
inline bool SingleThreaded(const char* who) {
  const std::string others = OtherThreads();
  if (others.empty()) return true;
  std::fprintf(stderr, "%s: no fork while other threads run (%s); fork before any starts\n", who, others.c_str());
  return false;
}

}  // namespace peertest
