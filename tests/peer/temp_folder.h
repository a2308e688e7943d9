// A new private folder for a test, made with mkdtemp in the temporary folder TMPDIR names
// (/tmp without it), so that a run given a temporary folder of its own finds there everything
// its tests made and left. Any thread.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace peertest {

// A pattern for mkdtemp or mkstemp (through its data()): a name in the temporary folder that
// starts with prefix and ends in the six letters they replace.
inline std::string TempPattern(const std::string& prefix) {
  const char* base = ::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
}

// The folder's path, or empty when it could not be made. stem starts the folder's name.
inline std::string MakeTempFolder(const std::string& stem) {
  std::string pattern = TempPattern(stem + "-");
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Removes the folder with all it holds. remove_all gives up at the first entry that vanished
// while it ran (a store's connection closing on another thread deletes its log files), and
// left the rest: it is tried again while the folder is there.
inline void RemoveTempFolder(const std::string& path) {
  if (path.empty()) return;
  for (int attempt = 0; attempt < 5 && std::filesystem::exists(path); ++attempt) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

// This process's environment with TMPDIR naming folder, for a program the test starts that
// keeps files in its temporary folder which a kill leaves behind (chromium's single-instance
// socket). Envp() stays valid while the object lives.
class EnvironmentWithTempFolder {
 public:
  explicit EnvironmentWithTempFolder(const std::string& folder) {
    entries_.push_back("TMPDIR=" + folder);
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) entries_.push_back(*e);
    for (std::string& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  char** Envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace peertest
