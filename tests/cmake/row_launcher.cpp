// The launcher every ctest row of this tree runs under.
//
//   vorlan_row_launcher PROGRAM [ARGS...]  runs the row's program as its child, in a HOME and
//       XDG folders of the row's own made fresh (those ctest's environment names, when they lie
//       inside this build tree), with temporary folders of the row's own: TMPDIR names a new
//       folder in the run's one, and VORLAN_SHORT_TMPDIR a new short one in /tmp for peers
//       whose paths have a bound (see peertest::ShortTempFolder), linked from the first as
//       "short". As the child subreaper of everything the row starts, it ends whatever the row
//       left running once its program has ended or died (what a row started in a process group
//       of its own or left behind a killed parent included). The row's temporary folders then
//       go when the program died of a signal, and only when empty after a program that exited,
//       so that the suite's check names what a row left. A sweeper process outside the row's
//       tree does the same when the launcher itself is killed (ctest kills a row that ran out
//       of time with all the processes below it). The child dies with the launcher. Exits as
//       the program did.
//   vorlan_row_launcher --reap TREE  ends every process still marked as started by a row of
//       the build tree TREE (VORLAN_TEST_TREE in its environment) in the same ctest run as the
//       reaper (VORLAN_TEST_RUN, the run's pid, which the launcher adds): what rows killed
//       together with their launcher left. The cleanup of the suite's fixture; it runs after
//       every row. A second ctest run in the same tree keeps its own rows: reaping every row of
//       the tree ended the rows of a run going on beside it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kTreeMark = "VORLAN_TEST_TREE";
constexpr const char* kRunMark = "VORLAN_TEST_RUN";

constexpr const char* kShortTemp = "VORLAN_SHORT_TMPDIR";

pid_t child = -1;

void Forward(int signal) {
  if (child > 0) ::kill(child, signal);
}

struct Process {
  pid_t parent = 0;
  std::string name;
};

// A /proc file's text; empty when it cannot be read. With plain reads: a process that ends
// while its file is read makes the read fail with ESRCH, which a stream reports by throwing.
std::string ProcText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) text.clear();
    break;
  }
  ::close(fd);
  return text;
}

// Every process's parent and name from /proc.
std::map<pid_t, Process> Processes() {
  std::map<pid_t, Process> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string stat = ProcText(std::string("/proc/") + entry->d_name + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    out[static_cast<pid_t>(pid)] = {static_cast<pid_t>(parent), stat.substr(open + 1, close - open - 1)};
  }
  ::closedir(proc);
  return out;
}

void ReapChildren() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Ends every descendant of this process, until none is left (each round may find those a
// dying one started meanwhile); says which on standard error.
void EndDescendants() {
  const pid_t self = ::getpid();
  std::set<pid_t> ended;
  for (int round = 0; round < 50; ++round) {
    ReapChildren();
    const std::map<pid_t, Process> all = Processes();
    std::vector<pid_t> found;
    for (const auto& [pid, process] : all) {
      for (pid_t up = process.parent; up > 1;) {
        if (up == self) {
          found.push_back(pid);
          break;
        }
        auto it = all.find(up);
        up = it == all.end() ? 0 : it->second.parent;
      }
    }
    if (found.empty()) break;
    for (pid_t pid : found) {
      if (ended.insert(pid).second) {
        std::fprintf(stderr, "row launcher: ended %s (%d), left running by the row\n", all.at(pid).name.c_str(), pid);
      }
      ::kill(pid, SIGKILL);
    }
    ::usleep(20 * 1000);
  }
  ReapChildren();
}

// The row's HOME and XDG folders, made fresh: only those inside the build tree, so that a
// row run by hand with the user's own environment never loses a file.
void FreshFolders() {
  const char* tree = std::getenv(kTreeMark);
  if (!tree || !*tree) return;
  const std::string inside = std::string(tree) + "/test-home/";
  std::vector<std::string> folders;
  for (const char* name :
       {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(name); value && std::string(value).rfind(inside, 0) == 0)
      folders.push_back(value);
  std::error_code ignored;
  for (const std::string& folder : folders) std::filesystem::remove_all(folder, ignored);
  for (const std::string& folder : folders) {
    std::filesystem::create_directories(folder, ignored);
    ::chmod(folder.c_str(), 0700);
  }
}

// A /dev/shm of the row's own. libjack keeps a Berkeley DB of its metadata there that every
// process of the user shares (PortAudio's JACK host opens it at each phone's first sound use),
// and a process that ends while it holds that DB's lock keeps it locked for ever: every later
// sound start on the machine hung, one killed row stalling the rows after it. The row gets a
// mount namespace of its own with a fresh tmpfs there, gone with the row. Needs root (as the
// rows' network namespaces do); without it the row shares the machine's.
void PrivateSharedMemory() {
  if (!std::getenv(kTreeMark)) return;
  if (::unshare(CLONE_NEWNS) != 0) return;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}

// The value of NAME in a process's environment; null when it has none (or is gone).
std::optional<std::string> EnvironmentValue(pid_t pid, const std::string& name) {
  const std::string environment = ProcText("/proc/" + std::to_string(pid) + "/environ");
  const std::string prefix = name + "=";
  for (size_t at = 0; at < environment.size();) {
    const size_t end = environment.find('\0', at);
    const size_t stop = end == std::string::npos ? environment.size() : end;
    if (environment.compare(at, prefix.size(), prefix) == 0) return environment.substr(at + prefix.size(), stop - at - prefix.size());
    at = stop + 1;
  }
  return std::nullopt;
}

// The row's temporary folders (none outside a tree's rows, or when either could not be made).
struct RowFolders {
  std::string temp;   // in the run's TMPDIR
  std::string short_;  // in /tmp, linked from temp as "short"
};

RowFolders MakeRowFolders() {
  RowFolders folders;
  if (!std::getenv(kTreeMark)) return folders;
  const char* base = std::getenv("TMPDIR");
  std::string temp = std::string(base && *base ? base : "/tmp") + "/row-XXXXXX";
  std::string short_ = "/tmp/vorlan-row-XXXXXX";
  if (!::mkdtemp(temp.data())) return folders;
  if (!::mkdtemp(short_.data()) || ::symlink(short_.c_str(), (temp + "/short").c_str()) != 0) {
    ::rmdir(short_.c_str());
    ::rmdir(temp.c_str());
    return folders;
  }
  folders.temp = temp;
  folders.short_ = short_;
  return folders;
}

// remove_all gives up at the first entry that vanished while it ran: tried again while the
// folder is there.
void RemoveFolder(const std::string& path) {
  for (int attempt = 0; attempt < 5 && std::filesystem::exists(path); ++attempt) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

// After a program that exited, only what is empty goes: a short folder that holds something
// keeps its link, so that the row's folder shows it.
void TidyRowFolders(const RowFolders& folders, bool everything) {
  if (folders.temp.empty()) return;
  if (everything) {
    RemoveFolder(folders.short_);
    RemoveFolder(folders.temp);
    return;
  }
  if (::rmdir(folders.short_.c_str()) == 0) ::unlink((folders.temp + "/short").c_str());
  ::rmdir(folders.temp.c_str());
}

// Whether a process is the row's: its TMPDIR or short folder lies in one of the row's folders.
bool OfRow(pid_t pid, const RowFolders& folders) {
  for (const char* name : {"TMPDIR", kShortTemp}) {
    const std::optional<std::string> value = EnvironmentValue(pid, name);
    if (!value) continue;
    for (const std::string& folder : {folders.temp, folders.short_})
      if (value->compare(0, folder.size(), folder) == 0 && (value->size() == folder.size() || (*value)[folder.size()] == '/'))
        return true;
  }
  return false;
}

// The sweeper: a process outside the row's tree (ctest kills a row that ran out of time together
// with every process below its launcher), which waits for the launcher. A launcher that ended
// as it should says so on the pipe first; one that was killed leaves it to end what is left of
// the row's processes (those still running carry the row's folders in their environment) and
// to remove the row's folders. Returns the pipe's end the launcher writes to, -1 when there is
// no sweeper.
int StartSweeper(const RowFolders& folders) {
  if (folders.temp.empty()) return -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t first = ::fork();
  if (first < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (first == 0) {
    // Twice: the sweeper's parent is gone at once, so that it is nobody's descendant in the row.
    ::close(fds[1]);
    ::setsid();
    if (::fork() != 0) _exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    char said = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &said, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) _exit(0);
    const pid_t self = ::getpid();
    for (int round = 0; round < 50; ++round) {
      std::vector<pid_t> found;
      for (const auto& [pid, process] : Processes())
        if (pid != self && OfRow(pid, folders)) found.push_back(pid);
      if (found.empty()) break;
      for (pid_t pid : found) ::kill(pid, SIGKILL);
      ::usleep(20 * 1000);
    }
    TidyRowFolders(folders, true);
    _exit(0);
  }
  ::close(fds[0]);
  ::waitpid(first, nullptr, 0);
  return fds[1];
}

int Run(char** argv) {
  FreshFolders();
  const RowFolders folders = MakeRowFolders();
  const int sweeper = StartSweeper(folders);
  // Told as the launcher's last act, once the row's folders are as they should stay.
  const auto done = [sweeper] {
    if (sweeper >= 0 && ::write(sweeper, "x", 1) != 1) std::perror("row launcher: sweeper");
  };
  PrivateSharedMemory();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (!folders.temp.empty()) {
    ::setenv("TMPDIR", folders.temp.c_str(), 1);
    ::setenv(kShortTemp, folders.short_.c_str(), 1);
  }
  const pid_t launcher = ::getpid();
  child = ::fork();
  if (child < 0) {
    std::perror("row launcher: fork");
    TidyRowFolders(folders, true);
    done();
    return 125;
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launcher) _exit(125);  // the launcher is already gone
    ::execv(argv[0], argv);
    std::perror("row launcher: exec");
    _exit(127);
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(signal, Forward);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EndDescendants();
  TidyRowFolders(folders, !WIFEXITED(status));
  done();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Died of a signal: the launcher too, so that ctest reports it as such.
  const int signal = WTERMSIG(status);
  ::signal(signal, SIG_DFL);
  ::kill(::getpid(), signal);
  return 128 + signal;
}

// A process the rows of this run left: of this tree, and of this run, or of no run at all (what
// a row started with an environment of its own, keeping only the tree's mark).
bool LeftByThisRun(pid_t pid, const std::string& tree, const std::string& run) {
  if (EnvironmentValue(pid, kTreeMark) != tree) return false;
  const std::optional<std::string> of = EnvironmentValue(pid, kRunMark);
  return !of || *of == run;
}

int Reap(const std::string& tree) {
  const std::string run = std::to_string(::getppid());
  const pid_t self = ::getpid();
  std::set<pid_t> reaped;
  for (int round = 0; round < 50; ++round) {
    std::vector<pid_t> found;
    for (const auto& [pid, process] : Processes()) {
      if (pid == self || !LeftByThisRun(pid, tree, run)) continue;
      found.push_back(pid);
      if (reaped.insert(pid).second) std::printf("reaped %s (%d), left by a row\n", process.name.c_str(), pid);
    }
    if (found.empty()) break;
    for (pid_t pid : found) ::kill(pid, SIGKILL);
    ::usleep(50 * 1000);
  }
  std::printf("%zu processes of the rows reaped\n", reaped.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--reap") == 0) return Reap(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: vorlan_row_launcher PROGRAM [ARGS...] | --reap TREE\n");
    return 2;
  }
  // ctest starts each row's launcher and the reaper itself: its pid names the run. The
  // launcher takes the mark into its own environment as the kernel shows it (/proc/PID/environ
  // keeps what the process was started with), so that another run's reaper knows it too.
  if (std::getenv(kTreeMark) && !std::getenv(kRunMark)) {
    ::setenv(kRunMark, std::to_string(::getppid()).c_str(), 1);
    ::execv("/proc/self/exe", argv);  // failing that, the row's own processes still carry it
  }
  return Run(argv + 1);
}
