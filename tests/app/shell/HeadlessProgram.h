// The real Vorlan5 program as the headless tests start it: a sandbox of its own (data,
// config and home folders, a Config.xml with the test's port and token), the start in a
// process group of its own, bounded waits for its end, and one JSON-RPC request at a time
// over the tests' own WebSocket client, answering the server's callbacks on the way.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/TestSupport.h"
#include "app/framework/Tools.h"
#include "app/rpc/WsTestClient.h"
#include "peer/loopback_namespace.h"
#include "peer/peer_port.h"
#include "peer/temp_folder.h"

extern char** environ;

namespace headless {

inline constexpr char kToken[] = "V0123456789abcdef0123456789abcdef";

inline void ExpectPassed(int rc) {
  if (rc == peertest::kNamespaceSkip)
    GTEST_SKIP() << "no permission to make a network namespace (unshare -n needs root)";
  EXPECT_EQ(rc, 0) << "failed at step " << rc;
}

// True when user can enter folder (it and every folder above it searchable by that user),
// tried as that user in a child process.
inline bool UserCanEnter(uid_t user, const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) _exit(2);
    _exit(::access(folder.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A new temporary folder (mkdtemp, 0700) where user can reach it: in the run's TMPDIR when
// user can enter that, else in /tmp. The run's own may be private to it (a mktemp -d folder, or
// one inside root's home), and a program of another user that cannot enter its home cannot
// read its options nor start its server. Empty when none could be made.
inline std::string MakeTempFolderFor(uid_t user, const std::string& stem) {
  if (user == 0) return peertest::MakeTempFolder(stem);
  const char* tmpdir = std::getenv("TMPDIR");
  for (const std::string& base : {std::string(tmpdir && *tmpdir ? tmpdir : "/tmp"), std::string("/tmp")}) {
    if (!UserCanEnter(user, base)) continue;
    std::string pattern = base + "/" + stem + "-XXXXXX";
    if (::mkdtemp(pattern.data())) return pattern;
  }
  return "";
}

// A data folder, a config folder, a home and a temporary folder of the program's own (what it
// leaves there, a downloaded update among it, goes with the sandbox), with a Config.xml whose
// "rpc_api" section holds the port and the test's token.
class Sandbox {
 public:
  // port 0: no Config.xml at all.
  // extraSections: more of Config.xml after "rpc_api", as written by hand.
  // asoundrc: the ALSA configuration of the program's home, "{HOME}" standing for that home.
  // user: who the program will run as (Start's uid); the sandbox is made where that user can
  // reach it (the caller gives it the sandbox's files before the start).
  // rpcSettings: more of the "rpc_api" section ("<callback_timeout>9999</callback_timeout>").
  explicit Sandbox(int port, const std::string& extraSections = "", const std::string& asoundrc = "", uid_t user = 0,
                   const std::string& rpcSettings = "") {
    root_ = MakeTempFolderFor(user, "vorlan-headless");
    std::filesystem::create_directories(root_ + "/data/Vorlan5");
    std::filesystem::create_directories(root_ + "/config");
    std::filesystem::create_directories(root_ + "/tmp");
    ::chmod((root_ + "/data/Vorlan5").c_str(), 0700);
    if (!asoundrc.empty()) {
      fileSound_ = asoundrc.find("type file") != std::string::npos;
      std::string text = asoundrc;
      for (size_t at = text.find("{HOME}"); at != std::string::npos; at = text.find("{HOME}", at))
        text.replace(at, 6, root_);
      std::ofstream(root_ + "/.asoundrc") << text;
    }
    if (port == 0) return;
    std::ofstream(root_ + "/data/Vorlan5/Config.xml")
        << "<?xml version=\"1.0\"?>\n<options>\n<rpc_api>\n  <enabled>true</enabled>\n  <port>" << port
        << "</port>\n  <access_tokens>\n    <access_token><name>test</name><token>" << kToken
        << "</token></access_token>\n  </access_tokens>\n" << rpcSettings << "</rpc_api>\n"
        << extraSections << "</options>\n";
  }
  ~Sandbox() { peertest::RemoveTempFolder(root_); }
  const std::string& Root() const { return root_; }
  // More of the program's environment ("NAME=value"), for the rows that point it elsewhere.
  std::vector<std::string> environment;
  // The program started: the build's, or a copy beside a skin of the test's own.
  std::string binary = VORLAN5_BINARY;
  std::string Output() const { return root_ + "/out.txt"; }
  std::string Errors() const { return root_ + "/err.txt"; }
  std::string Config() const { return root_ + "/data/Vorlan5/Config.xml"; }

  // What a program with a sound device that writes to a file may write to any one file: a
  // program left playing (a row killed before it was reaped) must not fill the disk.
  static constexpr rlim_t kSoundFileBound = 256u << 20;

  // The program with the arguments, its standard output in Output(), in a process group of
  // its own; -1 when it could not be started. With a uid other than 0 it runs as that user
  // (the test must be root then).
  pid_t Start(const std::vector<std::string>& arguments, uid_t uid = 0) const {
    std::vector<std::string> args{binary};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"XDG_DATA_HOME=" + root_ + "/data",
                                 "XDG_CONFIG_HOME=" + root_ + "/config",
                                 "HOME=" + root_,
                                 "TMPDIR=" + root_ + "/tmp",
                                 "PATH=/usr/bin:/bin",
                                 "JACK_NO_START_SERVER=1"};
    // A row's own entry stands in for the sandbox's of the same name (HOME empty, say): the
    // first of two would be the one the program reads.
    for (const std::string& entry : environment) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                env.end());
      env.push_back(entry);
    }
    // VORLAN_TEST_TREE, VORLAN_TEST_RUN: the suite's cleanup finds a program a killed row left by them.
    // JSC_slowPathAllocsBetweenGCs: a page's collections made frequent, for a row run by hand.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "VORLAN_NARVIO_URL", "SSL_CERT_FILE",
                             "VORLAN_ANALYTICS_HOST", "VORLAN_TEST_TREE", "VORLAN_TEST_RUN", "JSC_slowPathAllocsBetweenGCs"})
      if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (uid != 0) return StartAs(uid, argv, envp);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The sandbox is the program's working folder: a file a client names by a relative path
    // ("saveToFile" of "x") goes with the sandbox, not into the row's folder in the tree.
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, Errors().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
    if (pid > 0 && fileSound_) {
      const rlimit bound{kSoundFileBound, kSoundFileBound};
      ::prlimit(pid, RLIMIT_FSIZE, &bound, nullptr);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

 private:
  pid_t StartAs(uid_t uid, const std::vector<char*>& argv, const std::vector<char*>& envp) const {
    const int out = ::open(Output().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(Errors().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = out >= 0 && err >= 0 ? ::fork() : -1;
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      ::setpgid(0, 0);
      if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::setgroups(0, nullptr) != 0 ||
          ::setgid(uid) != 0 || ::setuid(uid) != 0)
        _exit(126);
      // In the sandbox as well; in / where the user may not enter it (the rows of a folder
      // it cannot use).
      if (::chdir(root_.c_str()) != 0 && ::chdir("/") != 0) _exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    if (pid > 0 && fileSound_) {
      const rlimit bound{kSoundFileBound, kSoundFileBound};
      ::prlimit(pid, RLIMIT_FSIZE, &bound, nullptr);
    }
    return pid;
  }

  std::string root_;
  bool fileSound_ = false;  // the ALSA configuration holds a device that writes a file
};

// Config.xml sections that start the program with its debug log on.
inline constexpr char kDiagnosticsOn[] = "<diagnostics>\n  <enable_debug_log>true</enable_debug_log>\n</diagnostics>\n";

// The debug log files in the sandbox's data folder, named after the time they started.
inline std::vector<std::string> LogFiles(const Sandbox& sandbox) {
  static const std::regex name(R"(logfile_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.txt)");
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.Root() + "/data/Vorlan5", ignored))
    if (std::regex_match(entry.path().filename().string(), name)) files.push_back(entry.path().string());
  return files;
}

// The one log file's text, polled until it holds piece (at most 30 s); "" when it never did.
inline std::string AwaitLogLine(const Sandbox& sandbox, const std::string& piece) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> files = LogFiles(sandbox);
    if (files.size() == 1) {
      const std::string text = ReadBytes(files[0]);
      if (text.find(piece) != std::string::npos) return text;
    }
    ::poll(nullptr, 0, 100);
  }
  return "";
}

// The exit status of pid once it ends within the time, else -1 (the group is killed then).
inline int WaitForExit(pid_t pid, std::chrono::seconds timeout) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  if (fd >= 0) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(timeout).count()));
    ::close(fd);
    if (ready == 1 && ::waitpid(pid, &status, 0) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The program's exit status after its stop; when it is not 0, says so with what the program
// wrote to its standard error (a sanitizer's report at the exit is there). LeakSanitizer's own
// tracer sometimes crashes while it stops the threads at the exit ("Tracer caught signal 11",
// a fault of the sanitizer's runtime, not a leak): that run's leak check did not happen, which
// is said and not counted as the program's failure; a leak it finds still fails.
inline int ExitReported(pid_t pid, const Sandbox& sandbox, std::chrono::seconds timeout) {
  const int status = WaitForExit(pid, timeout);
  if (status == 0) return 0;
  const std::string errors = ReadBytes(sandbox.Errors());
  std::fprintf(stderr, "program %d ended with %d:\n%s\n", pid, status, errors.c_str());
  const bool checkerCrashed = errors.find("Tracer caught signal") != std::string::npos &&
                              errors.find("LeakSanitizer has encountered a fatal error") != std::string::npos &&
                              errors.find("ERROR: ") == std::string::npos;
  if (checkerCrashed)
    std::fprintf(stderr, "program %d: the leak checker failed at the exit; not the program's fault\n", pid);
  return checkerCrashed ? 0 : status;
}

// Kills the program's group when a step failed before it ended, so that no instance outlives
// its case.
class Reaper {
 public:
  explicit Reaper(pid_t pid) : pid_(pid) {}
  ~Reaper() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Release() { pid_ = -1; }

 private:
  pid_t pid_;
};

// True once the program started in the sandbox has written "Started web socket API server.":
// its start is done. Its JSON-RPC port is held before that, while the engine, the stores and
// the devices still start. False when it ended first (it is reaped then) or after limit.
inline bool WaitUntilStarted(const Sandbox& sandbox, pid_t pid,
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ReadBytes(sandbox.Output()).find("Started web socket API server.") != std::string::npos) return true;
    if (::waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 5);
  }
}

// The headless program started in the sandbox, once its start is done and it listens on port
// (at most 60 s); -1 when it did not start or never listened (it is killed then).
inline pid_t StartServer(const Sandbox& sandbox, int port) {
  const pid_t pid = sandbox.Start({"--start-as-rpc-api-server"});
  if (pid <= 0) return -1;
  if (!WaitUntilStarted(sandbox, pid) ||
      peertest::WaitUntilHeld(pid, peertest::Proto::kTcp, port, std::chrono::seconds(60)) != peertest::Wait::kHeld) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

inline Sandbox& WithEnvironment(Sandbox& sandbox, const std::vector<std::string>& environment) {
  sandbox.environment.insert(sandbox.environment.end(), environment.begin(), environment.end());
  return sandbox;
}

// A headless program of a sandbox of its own, listening on a free port; pid is -1 when it
// did not come up. The reaper ends it unless the test released it.
// environment: more of the program's environment ("NAME=value"), a test hook's among them.
struct ServedProgram {
  explicit ServedProgram(const std::string& extraSections = "", const std::string& asoundrc = "",
                         const std::vector<std::string>& environment = {}, const std::string& rpcSettings = "")
      : port(peertest::FreeLoopbackPort()), sandbox(port, extraSections, asoundrc, 0, rpcSettings),
        pid(port > 0 ? StartServer(WithEnvironment(sandbox, environment), port) : -1), reaper(pid) {}
  const int port;
  Sandbox sandbox;
  const pid_t pid;
  Reaper reaper;
};

// The program ended by SIGTERM as a desktop session ends it.
inline bool StopProgram(ServedProgram& program) {
  if (::kill(program.pid, SIGTERM) != 0 || WaitForExit(program.pid, std::chrono::seconds(60)) != 0) return false;
  program.reaper.Release();
  return true;
}

// The pieces, in their order, that some mapping of the program's process holds (which
// libraries the program has loaded so far).
inline std::string MappedOf(pid_t pid, std::initializer_list<const char*> pieces) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string found;
  for (const char* piece : pieces)
    if (maps.find(piece) != std::string::npos) found += piece + std::string(" ");
  return found;
}

// The reply without the layout blanks the server puts between members.
inline std::string Compact(const std::string& json) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < json.size())
        out += json[++i];
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      out += c;
    }
  }
  return out;
}

// A JSON-RPC request, and the reply that carries value as its result.
inline std::string Request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":[)" + params +
         "]}";
}
inline std::string Result(int id, const std::string& value) {
  return R"({"result":)" + value + R"(,"jsonrpc":"2.0","id":)" + std::to_string(id) + "}";
}

// One request and its reply on an authenticated connection.
inline std::string Call(WsTestClient& client, const std::string& request) {
  std::string reply;
  if (!client.SendText(request) || !client.Receive(reply, 20000)) reply.clear();
  reply = Compact(reply);
  std::fprintf(stderr, "> %s\n< %s\n", request.c_str(), reply.c_str());
  return reply;
}

// One request on an authenticated connection; the server's callbacks that come before the
// reply are answered (null) and kept, compacted, in callbacks. waitMs: the longest wait for
// each message.
inline std::string CallAnswering(WsTestClient& client, const std::string& request,
                                 std::vector<std::string>& callbacks, int waitMs = 20000) {
  std::string reply;
  if (!client.SendText(request)) return "";
  while (client.Receive(reply, waitMs)) {
    reply = Compact(reply);
    std::fprintf(stderr, "> %s\n< %s\n", request.c_str(), reply.c_str());
    if (reply.find(R"("method":"callback")") == std::string::npos) return reply;
    callbacks.push_back(reply);
    std::smatch id;
    static const std::regex callbackId(R"re("id":("[^"]*"|[0-9]+))re");
    if (!std::regex_search(reply, id, callbackId)) return "";
    if (!client.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})")) return "";
  }
  return "";
}

// The server's callbacks that come without a request of the client's, each answered (null)
// and kept, compacted, in callbacks, until done(callbacks) holds; false when the connection
// failed or nothing came for timeoutMs.
template <typename Done>
bool AwaitCallbacks(WsTestClient& client, std::vector<std::string>& callbacks, Done done, int timeoutMs = 20000) {
  std::string message;
  while (!done(callbacks)) {
    if (!client.Receive(message, timeoutMs)) return false;
    message = Compact(message);
    std::fprintf(stderr, "< %s\n", message.c_str());
    if (message.find(R"("method":"callback")") == std::string::npos) continue;
    callbacks.push_back(message);
    std::smatch id;
    static const std::regex callbackId(R"re("id":("[^"]*"|[0-9]+))re");
    if (!std::regex_search(message, id, callbackId)) return false;
    if (!client.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})")) return false;
  }
  return true;
}

// The "scriptObject" value of a reply as a JSON object to pass back, or empty.
inline std::string ObjectOf(const std::string& reply) {
  std::smatch match;
  if (!std::regex_search(reply, match, std::regex(R"re("scriptObject":([0-9]+))re"))) return "";
  return R"({"type":"scriptObject","scriptObject":)" + match[1].str() + "}";
}

// A JSON text's characters without its quotes; any other value as it is.
inline std::string Unquoted(const std::string& text) {
  return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
}

}  // namespace headless
