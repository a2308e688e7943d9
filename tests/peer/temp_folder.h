// A new private folder for a test, made with mkdtemp in the temporary folder TMPDIR names
// (/tmp without it), so that a run given a temporary folder of its own finds there everything
// its tests made and left (a peer's short folder in /tmp is reached from there by a link).
// Any thread.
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

// A new private folder with a short path whatever TMPDIR names, for a peer whose paths have a
// bound that a long TMPDIR passes (iaxmodem makes no pty link at a name over 64 bytes, a unix
// socket's name holds 107, baresip cuts a file's name at 127): in the row's short folder
// (VORLAN_SHORT_TMPDIR, which the row launcher makes in /tmp and removes with the row, killed
// too), or in /tmp without it. A link at link, in the row's own folder, leads to it, so that a
// row which left its folder behind shows this one too; the folder goes with the object, and the
// link with it (or with the row's folder). Path() is empty when either could not be made.
class ShortTempFolder {
 public:
  ShortTempFolder(const std::string& link, const std::string& stem) {
    if (link.empty()) return;
    const char* base = ::getenv("VORLAN_SHORT_TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return;
    if (::symlink(pattern.c_str(), link.c_str()) != 0) {
      ::rmdir(pattern.c_str());
      return;
    }
    path_ = pattern;
    link_ = link;
  }
  ~ShortTempFolder() {
    if (path_.empty()) return;
    ::unlink(link_.c_str());
    RemoveTempFolder(path_);
  }
  ShortTempFolder(const ShortTempFolder&) = delete;
  ShortTempFolder& operator=(const ShortTempFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string link_;
};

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
