// The threads a row starts, told apart from those running before it. A web source's worker
// ends on its own thread after its last release; one still ending while the process exits,
// after OpenSSL's own cleanup at exit has run, leaves that thread's OpenSSL state (its error
// queue and random generators) behind, and LeakSanitizer reports it. A count of threads
// cannot tell: another thread of the row (the scheduler's) ending meanwhile makes up for a
// worker still running.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace contacttest {

class StartedThreads {
 public:
  // Notes the threads running now.
  StartedThreads() : before_(Running()) {}

  // Waits, at most 60 s, until every thread started since the construction has ended; the
  // ones still running ("<id> <name>").
  std::vector<std::string> WaitUntilEnded() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<std::string> left = Left();
      if (left.empty() || std::chrono::steady_clock::now() > end) return left;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  static std::set<std::string> Running() {
    std::set<std::string> ids;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored))
      ids.insert(entry.path().filename().string());
    return ids;
  }
  std::vector<std::string> Left() const {
    std::vector<std::string> left;
    for (const std::string& id : Running()) {
      if (before_.count(id) != 0) continue;
      std::ifstream comm("/proc/self/task/" + id + "/comm");
      std::string name;
      std::getline(comm, name);
      if (comm || !name.empty()) left.push_back(id + " " + name);  // gone meanwhile: no name
    }
    return left;
  }

  const std::set<std::string> before_;
};

}  // namespace contacttest
