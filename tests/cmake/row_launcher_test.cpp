// The row launcher's temporary folders: a row's program ends in each of the ways a row ends
// (exits having left nothing or a file in either folder, dies of a signal, or it and its
// launcher are killed as ctest kills a row that ran out of time), and what is left of its
// folders and of what it started is as the launcher says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The launcher on /bin/sh -c script, in a run's temporary folder of the test's own; the script
// says its TMPDIR, its short folder and the pids it wants watched in the file "said".
class Launched {
 public:
  explicit Launched(const std::string& script) : run_(peertest::MakeTempFolder("vorlan-launcher-run")),
                                                  home_(peertest::MakeTempFolder("vorlan-launcher-home")) {
    const std::string said = home_ + "/said";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home_, "TMPDIR=" + run_, "SAID=" + said,
                                    // The mark of a tree's rows, of a tree that is none: the
                                    // launcher's fresh HOME and XDG folders stay out of it.
                                    "VORLAN_TEST_TREE=" + home_ + "/tree"};
    if (const char* run = std::getenv("VORLAN_TEST_RUN")) env.push_back(std::string("VORLAN_TEST_RUN=") + run);
    std::vector<std::string> args = {VORLAN_ROW_LAUNCHER, "/bin/sh", "-c", script};
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv, envp;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Launched() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    peertest::RemoveTempFolder(run_);
    peertest::RemoveTempFolder(home_);
    if (said_.size() > 1) peertest::RemoveTempFolder(said_[1]);  // a short folder kept
  }

  // What the script said, once it has: its TMPDIR, its short folder, then its pids.
  const std::vector<std::string>& Said() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (said_.size() < 3 && std::chrono::steady_clock::now() < end) {
      std::ifstream in(home_ + "/said");
      std::vector<std::string> words;
      for (std::string w; in >> w;) words.push_back(w);
      if (words.size() >= 3 && words.back() == "ready") said_ = words;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return said_;
  }
  // The launcher's wait status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // As ctest ends a row that ran out of time: the launcher and every process below it, each
  // stopped first so that it starts no more.
  void KillTree() { KillTree(pid_); }
  // What is left in the run's temporary folder, by name below it.
  std::vector<std::string> LeftInRun() const {
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(run_)) left.push_back(e.path().lexically_relative(run_).string());
    std::sort(left.begin(), left.end());
    return left;
  }

 private:
  static void KillTree(pid_t pid) {
    ::kill(pid, SIGSTOP);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      char state = 0;
      pid_t parent = 0;
      if (rest >> state >> parent && parent == pid) KillTree(std::stoi(name));
    }
    ::kill(pid, SIGKILL);
  }

  std::string run_, home_;
  std::vector<std::string> said_;
  pid_t pid_ = -1;
};

// Ended: gone, or a zombie (the parent that would reap it was killed with the launcher, and
// the test's own launcher reaps it only at the end).
bool Gone(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool GoneFolder(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (!fs::exists(fs::symlink_status(path))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Says the folders, starts a sleeper in a session of its own (out of the row's process group,
// as peers are), says its pid and makes what the case makes.
std::string Script(const std::string& then) {
  return "setsid sleep 600 </dev/null >/dev/null 2>&1 & "
         "echo \"$TMPDIR $VORLAN_SHORT_TMPDIR $!\" >\"$SAID.new\"; " +
         then + "; echo ready >>\"$SAID.new\"; mv \"$SAID.new\" \"$SAID\"; ";
}

TEST(RowLauncher, ARowsFoldersGoAsItEndedAndWhatItStartedEndsWithIt) {
  struct Row {
    const char* name;
    const char* makes;  // before the script says it is ready
    const char* ends;   // after
    bool killLauncher;
    int exitCode;        // -1: died of SIGKILL
    bool tempKept, shortKept;
    std::vector<std::string> left;  // in the run's folder, below the row's own
  };
  const std::vector<Row> rows = {
      {"exits having left nothing", "true", "exit 3", false, 3, false, false, {}},
      {"exits having left a file in TMPDIR", "mkdir \"$TMPDIR/peer\" && touch \"$TMPDIR/peer/log\"", "exit 0", false, 0,
       true, false, {"peer", "peer/log"}},
      {"exits having left a file in its short folder", "touch \"$VORLAN_SHORT_TMPDIR/socket\"", "exit 0", false, 0,
       true, true, {"short"}},
      {"dies of a signal", "touch \"$TMPDIR/log\" \"$VORLAN_SHORT_TMPDIR/socket\"", "kill -KILL $$", false, -1,
       false, false, {}},
      {"its launcher and all below it killed, as ctest kills a row out of time",
       "touch \"$TMPDIR/log\" \"$VORLAN_SHORT_TMPDIR/socket\"", "exec sleep 600", true, -1, false, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Launched launched(Script(row.makes) + row.ends);
    const std::vector<std::string>& said = launched.Said();
    ASSERT_EQ(said.size(), 4u) << "the script never said its folders";
    const std::string temp = said[0], shortFolder = said[1];
    const pid_t sleeper = std::stoi(said[2]);
    EXPECT_NE(temp.find("/row-"), std::string::npos) << temp;
    EXPECT_EQ(shortFolder.rfind("/tmp/", 0), 0u) << shortFolder;
    if (row.killLauncher) launched.KillTree();
    const int status = launched.Wait();
    if (row.exitCode < 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.exitCode) << status;
    }
    EXPECT_TRUE(Gone(sleeper)) << "what the row started runs on";
    if (row.tempKept) {
      EXPECT_TRUE(fs::is_directory(temp));
    } else {
      EXPECT_TRUE(GoneFolder(temp)) << "the row's folder is left";
    }
    if (row.shortKept) {
      EXPECT_TRUE(fs::is_directory(shortFolder));
    } else {
      EXPECT_TRUE(GoneFolder(shortFolder)) << "the row's short folder is left";
    }
    std::vector<std::string> left;
    for (const std::string& entry : launched.LeftInRun()) {
      const size_t slash = entry.find('/');
      if (slash != std::string::npos) left.push_back(entry.substr(slash + 1));
    }
    EXPECT_EQ(left, row.left);
  }
}

}  // namespace
