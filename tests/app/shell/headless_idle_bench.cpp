// What the idle headless program costs: started in a sandbox of its own (no accounts), then
// again with one account registered at kamailio, each left alone for a while; the wake-ups
// a second of each of its threads (the growth of its voluntary and involuntary context
// switches in /proc/PID/task/*/status) and the CPU it used (utime + stime of
// /proc/PID/stat) over that time, then its resident size (anonymous and file-backed, with the
// files that take the most); the program without accounts again once its first requests came
// (a WebSocket upgrade with its "authenticate", and one SIP OPTIONS to its UDP port). baresip
// left idle with an account at the same kamailio is measured the same way beside it. Threads
// are named by their comm.
// Usage: bench_headless_idle [seconds, default 30]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"
#include "peer/process_cpu.h"

namespace {

struct ThreadFigure {
  std::string name;
  long switches = 0;
};

// Per thread id: its name and its context switches so far.
std::map<int, ThreadFigure> Threads(pid_t pid) {
  std::map<int, ThreadFigure> threads;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return threads;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(base + "/" + entry->d_name + "/status");
    ThreadFigure figure;
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) figure.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        figure.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    threads[std::atoi(entry->d_name)] = figure;
  }
  ::closedir(dir);
  return threads;
}

// The idle process's resident size from /proc/PID/smaps: in all, anonymous and file-backed,
// and the files whose pages take the most of it (what a smaller figure has to leave out).
void PrintResident(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> byFile;  // kB per mapped file, "" for anonymous memory
  long anonymous = 0, all = 0;
  std::string line, mapping;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, mapping);
      if (!mapping.empty() && mapping[0] == '[') mapping.clear();
    } else if (line.rfind("Rss:", 0) == 0) {
      const long kb = std::strtol(line.c_str() + 4, nullptr, 10);
      all += kb;
      byFile[mapping] += kb;
    } else if (line.rfind("Anonymous:", 0) == 0) {
      anonymous += std::strtol(line.c_str() + 10, nullptr, 10);
    }
  }
  std::printf("  resident %.1f MB: anonymous %.1f MB, file-backed %.1f MB in %zu files; largest files:\n",
              all / 1024.0, anonymous / 1024.0, (all - anonymous) / 1024.0, byFile.size() - byFile.count(""));
  std::multimap<long, std::string, std::greater<long>> largest;
  for (const auto& [file, kb] : byFile)
    if (!file.empty()) largest.emplace(kb, file.substr(file.find_last_of('/') + 1));
  int shown = 0;
  for (const auto& [kb, name] : largest) {
    if (++shown > 6) break;
    std::printf("    %-36s %6.1f MB\n", name.c_str(), kb / 1024.0);
  }
}

// Whether pid is still running (an ended child not yet reaped is a zombie: state Z).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() && text[name + 2] != 'Z';
}

// Watches pid for seconds and prints its wake-ups a second per thread and its CPU share.
void Measure(const char* label, pid_t pid, int seconds) {
  const std::map<int, ThreadFigure> before = Threads(pid);
  const long cpuBefore = peertest::ProcessCpuTicks(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::map<int, ThreadFigure> after = Threads(pid);
  const long cpuAfter = peertest::ProcessCpuTicks(pid);
  if (!Running(pid)) {  // a process gone has no figures, not figures of 0
    std::printf("%s: the process ended during the measurement\n", label);
    return;
  }
  double total = 0;
  std::printf("%s: %zu threads\n", label, after.size());
  for (const auto& [tid, figure] : after) {
    const auto was = before.find(tid);
    const long grown = figure.switches - (was == before.end() ? 0 : was->second.switches);
    const double rate = grown / elapsed;
    total += rate;
    if (grown > 0) std::printf("  %-7d %-16s %8.2f wake-ups/s\n", tid, figure.name.c_str(), rate);
  }
  const double cpu = 100.0 * (cpuAfter - cpuBefore) / ::sysconf(_SC_CLK_TCK) / elapsed;
  std::printf("  all threads: %.2f wake-ups/s, CPU %.2f %% of a core over %.0f s\n", total, cpu, elapsed);
  PrintResident(pid);
}

// The UDP ports pid's sockets are bound to (from /proc/PID/net/udp and its descriptors).
std::set<int> UdpPortsOf(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(fds.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      char target[64] = {};
      const std::string link = fds + "/" + entry->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
      if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(dir);
  }
  std::set<int> ports;
  for (const char* table : {"udp", "udp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (inodes.count(inode) == 0 || local.find(':') == std::string::npos) continue;
      ports.insert(static_cast<int>(std::strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16)));
    }
  }
  return ports;
}

// One OPTIONS to each UDP port of pid on 127.0.0.1; true when one of them answered.
bool SendOptions(pid_t pid) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof me;
  ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &length);
  const std::string via = "127.0.0.1:" + std::to_string(ntohs(me.sin_port));
  bool answered = false;
  for (int port : UdpPortsOf(pid)) {
    const std::string request = "OPTIONS sip:alice@127.0.0.1:" + std::to_string(port) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP " + via + ";branch=z9hG4bK-idle" + std::to_string(port) +
                                "\r\nMax-Forwards: 70\r\nFrom: <sip:bench@127.0.0.1>;tag=idle\r\nTo: "
                                "<sip:alice@127.0.0.1>\r\nCall-ID: idle-" +
                                std::to_string(port) + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd in{fd, POLLIN, 0};
    char reply[2048];
    if (::poll(&in, 1, 2000) == 1 && ::recv(fd, reply, sizeof reply, 0) > 0) answered = true;
  }
  ::close(fd);
  return answered;
}

// The child of this process whose name is name, or -1.
pid_t ChildNamed(const std::string& name) {
  for (pid_t child : peertest::ChildrenOf(::getpid())) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return child;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  {
    headless::ServedProgram program;
    if (program.pid <= 0) {
      std::fprintf(stderr, "the program did not start\n");
      return 1;
    }
    // Start-up work (the first saves, the history store's opening) is over by then.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Measure("idle program, no account", program.pid, seconds);
    // Its first requests: what they leave resident beside the figure above.
    WsTestClient ws;
    const bool upgraded =
        ws.Connect(program.port) &&
        headless::Call(ws, headless::Request(1, "authenticate", std::string("\"") + headless::kToken + "\""))
                .find(R"("result":true)") != std::string::npos;
    const bool optionsAnswered = SendOptions(program.pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("the program after its first requests (a WebSocket upgrade%s, one SIP OPTIONS%s):\n",
                upgraded ? "" : " that failed", optionsAnswered ? "" : " not answered");
    PrintResident(program.pid);
    ws.Close();
  }

  peertest::Kamailio kamailio;
  if (!kamailio.ok()) {
    std::fprintf(stderr, "kamailio did not start\n%s\n", kamailio.log().c_str());
    return 1;
  }
  {
    headless::ServedProgram program;
    headless::AccountClient client;
    if (program.pid <= 0 || !client.Open(program.port)) {
      std::fprintf(stderr, "the program did not start\n");
      return 1;
    }
    const std::string accounts = headless::ObjectOf(headless::CallAnswering(
        client.ws, headless::Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
    const size_t before = client.callbacks.size();
    constexpr char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";
    if (accounts.empty() ||
        client
                .Execute(accounts, "addAccount",
                         "0,\"alice\",\"alice@127.0.0.1\",\"secret\",\"\",\"127.0.0.1:" +
                             std::to_string(kamailio.port()) + "\",\"\"," + kListCallback)
                .find(R"("result":0)") == std::string::npos) {
      std::fprintf(stderr, "the account was not added\n");
      return 1;
    }
    const std::string account = headless::ObjectReportedTo(client.callbacks, before, kListCallback);
    if (account.empty() || !client.Set(account, "useRport", "false")) {
      std::fprintf(stderr, "the account was not set up\n");
      return 1;
    }
    const size_t applied = client.callbacks.size();
    int attempt = 0;
    if (client.Execute(account, "apply").find("error") != std::string::npos || !client.AnswerRegistration(applied) ||
        headless::AwaitBinding(kamailio.port(), attempt) == 404) {
      std::fprintf(stderr, "alice did not register\n");
      return 1;
    }
    // Idle: the client goes, the registration stays.
    client.ws.Close();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Measure("idle program, alice registered at kamailio", program.pid, seconds);
  }

  baresiptest::Process bob;
  bob.SetAccountLine("<sip:bob@127.0.0.1:" + std::to_string(kamailio.port()) +
                     ">;auth_pass=secret;regint=3600;audio_codecs=PCMU");
  if (!bob.Start(headless::kBaresipCommandConfig, "")) {
    std::fprintf(stderr, "baresip did not start\n%s\n", bob.Log().c_str());
    return 1;
  }
  int attempt = 0;
  if (headless::AwaitBinding(kamailio.port(), attempt, "bob") == 404) {
    std::fprintf(stderr, "bob did not register\n%s\n", bob.Log().c_str());
    return 1;
  }
  const pid_t baresip = ChildNamed("baresip");
  if (baresip <= 0) {
    std::fprintf(stderr, "baresip's process was not found\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Measure("idle baresip, bob registered at kamailio", baresip, seconds);
  return 0;
}
