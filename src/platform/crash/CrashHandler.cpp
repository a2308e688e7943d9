// The crash handler: preparation at install time (names, buffers, module list with build ids)
// and the signal handler that writes the minidump with write(2) alone.
#include "platform/crash/CrashHandler.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/crash/CrashDatabase.h"

namespace platform::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kStackCopy = 64 * 1024;  // bytes of the crashing thread's stack kept
constexpr size_t kContextSize = 1232;     // the AMD64 thread context of the format

// Minidump stream types and the Linux conventions of the format's Breakpad dialect.
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint16_t kArchitectureAMD64 = 9;
constexpr uint32_t kCvSignatureElf = 0x4270454c;                      // "LEpB": a build id follows
constexpr uint32_t kContextAMD64Full = 0x00100000 | 0x1 | 0x2 | 0x4;  // control, integer, segments

// Little-endian appends into a byte buffer (used at install time only).
void Put(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Prepared {
  std::string dumpPath;
  std::string annotationsPath;
  std::string annotationsText;
  // The module list's fixed part (count, entries with their names and build ids), built for
  // the file offset moduleListOffset.
  std::vector<uint8_t> modules;
  std::vector<uint8_t> scratch;  // the write buffer of the handler
};

Prepared* g_prepared = nullptr;  // set once a handler is installed; never freed
// Every preparation made: a handler running on another thread may still read an earlier one.
std::vector<std::unique_ptr<Prepared>>& Preparations() {
  static auto* all = new std::vector<std::unique_ptr<Prepared>>;
  return *all;
}
std::atomic<bool> g_writing{false};
void* g_altStack = nullptr;
// The handlers found at the first install (the default action, or a sanitizer's report): they
// take over once the dump is written, so the process still ends the way it would have.
struct sigaction g_previous[std::size(kSignals)];
bool g_previousSaved = false;

// Layout of the file the handler writes: fixed offsets so that the handler computes nothing
// but the sizes it learns at the crash.
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kStreamCount = 4;
constexpr uint32_t kDirectoryOffset = kHeaderSize;
constexpr uint32_t kSystemInfoOffset = kDirectoryOffset + kStreamCount * 12;
constexpr uint32_t kSystemInfoSize = 56;
constexpr uint32_t kCSDStringOffset = kSystemInfoOffset + kSystemInfoSize;  // an empty string
constexpr uint32_t kExceptionOffset = kCSDStringOffset + 8;
constexpr uint32_t kExceptionSize = 168;
constexpr uint32_t kThreadListOffset = kExceptionOffset + kExceptionSize;
constexpr uint32_t kThreadListSize = 4 + 48;
constexpr uint32_t kContextOffset = kThreadListOffset + kThreadListSize;
constexpr uint32_t kModuleListOffset = kContextOffset + kContextSize;

struct ModuleSpan {
  uint64_t base = 0;
  uint64_t size = 0;
  std::string name;
  std::vector<uint8_t> buildId;
};

std::vector<uint8_t> BuildIdOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    const uint8_t* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const uint8_t* name = p + sizeof(ElfW(Nhdr));
      const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
      const uint8_t* next = desc + ((note->n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
        return std::vector<uint8_t>(desc, desc + note->n_descsz);
      p = next;
    }
  }
  return {};
}

int CollectModule(dl_phdr_info* info, size_t, void* data) {
  auto* modules = static_cast<std::vector<ModuleSpan>*>(data);
  uint64_t low = UINT64_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<uint64_t>(low, info->dlpi_addr + ph.p_vaddr);
    high = std::max<uint64_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  if (high <= low) return 0;
  ModuleSpan span;
  span.base = low & ~uint64_t{0xfff};
  span.size = high - span.base;
  span.name = info->dlpi_name ? info->dlpi_name : "";
  if (span.name.empty()) {
    // The program itself: dl_iterate_phdr names it with the empty text.
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    span.name.assign(exe, static_cast<size_t>(n));
  }
  span.buildId = BuildIdOf(info);
  modules->push_back(std::move(span));
  return 0;
}

// The module list stream for the offset it will have in the file.
std::vector<uint8_t> ModuleListStream(uint32_t offset) {
  std::vector<ModuleSpan> modules;
  dl_iterate_phdr(&CollectModule, &modules);
  const uint32_t count = static_cast<uint32_t>(modules.size());
  std::vector<uint8_t> fixed, tail;
  uint32_t tailOffset = offset + 4 + count * 108;
  Put(fixed, count, 4);
  for (const ModuleSpan& m : modules) {
    const uint32_t nameRva = tailOffset + static_cast<uint32_t>(tail.size());
    std::u16string name16(m.name.begin(), m.name.end());  // file names of the maps: ASCII in practice
    Put(tail, name16.size() * 2, 4);
    for (char16_t c : name16) Put(tail, c, 2);
    Put(tail, 0, 2);
    while (tail.size() % 4) tail.push_back(0);
    const uint32_t cvRva = tailOffset + static_cast<uint32_t>(tail.size());
    Put(tail, kCvSignatureElf, 4);
    tail.insert(tail.end(), m.buildId.begin(), m.buildId.end());
    const uint32_t cvSize = 4 + static_cast<uint32_t>(m.buildId.size());
    while (tail.size() % 4) tail.push_back(0);

    Put(fixed, m.base, 8);
    Put(fixed, m.size, 4);
    Put(fixed, 0, 4);  // checksum
    Put(fixed, 0, 4);  // time stamp
    Put(fixed, nameRva, 4);
    for (int i = 0; i < 13; ++i) Put(fixed, 0, 4);  // no version information
    Put(fixed, cvSize, 4);
    Put(fixed, cvRva, 4);
    Put(fixed, 0, 8);  // misc record
    Put(fixed, 0, 8);  // reserved
    Put(fixed, 0, 8);
  }
  fixed.insert(fixed.end(), tail.begin(), tail.end());
  return fixed;
}

std::string NewUuid() {
  unsigned char bytes[16] = {};
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) std::memset(bytes, 0, sizeof bytes);
    close(fd);
  }
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

// ---- the signal handler: async-signal-safe from here on ----

void Store(uint8_t* at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void WriteDump(int sig, siginfo_t* info, void* context) {
  Prepared& p = *g_prepared;
  uint8_t* b = p.scratch.data();
  std::memset(b, 0, kModuleListOffset);
  const auto* uc = static_cast<const ucontext_t*>(context);
  const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  uint64_t rsp = 0;
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  rsp = static_cast<uint64_t>(r[REG_RSP]);
#endif

  // Stack memory from the stack pointer up, read through the kernel so that an unmapped page
  // ends the copy instead of faulting here. After a stack overflow the pointer lies in the
  // guard page: the copy then starts at the first page above it that can be read.
  uint8_t* stack = b + kModuleListOffset + p.modules.size();
  size_t stackSize = 0;
  uint64_t stackStart = rsp;
  for (int page = 0; rsp != 0 && stackSize == 0 && page < 8; ++page) {
    if (page > 0) stackStart = ((rsp + 4096) & ~uint64_t{4095}) + uint64_t(page - 1) * 4096;
    for (size_t want = kStackCopy; want >= 4096 && stackSize == 0; want /= 2) {
      iovec local{stack, want};
      iovec remote{reinterpret_cast<void*>(stackStart), want};
      const ssize_t n = syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0);
      if (n > 0) stackSize = static_cast<size_t>(n);
    }
  }
  const uint32_t stackOffset = kModuleListOffset + static_cast<uint32_t>(p.modules.size());

  // Header and directory.
  Store(b + 0, 0x504d444d, 4);  // "MDMP"
  Store(b + 4, 0xa793, 4);
  Store(b + 8, kStreamCount, 4);
  Store(b + 12, kDirectoryOffset, 4);
  Store(b + 20, static_cast<uint64_t>(time(nullptr)), 4);
  const uint32_t directory[kStreamCount][3] = {
      {kSystemInfoStream, kSystemInfoSize, kSystemInfoOffset},
      {kExceptionStream, kExceptionSize, kExceptionOffset},
      {kThreadListStream, kThreadListSize, kThreadListOffset},
      {kModuleListStream, static_cast<uint32_t>(p.modules.size()), kModuleListOffset}};
  for (uint32_t i = 0; i < kStreamCount; ++i)
    for (int k = 0; k < 3; ++k) Store(b + kDirectoryOffset + i * 12 + k * 4, directory[i][k], 4);

  // System information.
  uint8_t* si = b + kSystemInfoOffset;
  Store(si + 0, kArchitectureAMD64, 2);
  Store(si + 6, static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_ONLN)) & 0xff, 1);
  Store(si + 20, kPlatformLinux, 4);
  Store(si + 24, kCSDStringOffset, 4);
  // The empty string at kCSDStringOffset is all zeros already.

  // Exception: the signal, its code and the fault address, on the crashing thread.
  uint8_t* ex = b + kExceptionOffset;
  Store(ex + 0, tid, 4);
  Store(ex + 8, static_cast<uint32_t>(sig), 4);
  Store(ex + 12, static_cast<uint32_t>(info->si_code), 4);
  Store(ex + 24, reinterpret_cast<uintptr_t>(info->si_addr), 8);
  Store(ex + 160, kContextSize, 4);
  Store(ex + 164, kContextOffset, 4);

  // The crashing thread.
  uint8_t* tl = b + kThreadListOffset;
  Store(tl + 0, 1, 4);
  uint8_t* th = tl + 4;
  Store(th + 0, tid, 4);
  Store(th + 24, stackStart, 8);
  Store(th + 32, stackSize, 4);
  Store(th + 36, stackOffset, 4);
  Store(th + 40, kContextSize, 4);
  Store(th + 44, kContextOffset, 4);

  uint8_t* cx = b + kContextOffset;
  Store(cx + 48, kContextAMD64Full, 4);
#if defined(__x86_64__)
  Store(cx + 56, static_cast<uint64_t>(r[REG_CSGSFS]) & 0xffff, 2);
  Store(cx + 64, (static_cast<uint64_t>(r[REG_CSGSFS]) >> 16) & 0xffff, 2);
  Store(cx + 62, (static_cast<uint64_t>(r[REG_CSGSFS]) >> 32) & 0xffff, 2);
  Store(cx + 68, static_cast<uint64_t>(r[REG_EFL]), 4);
  const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                       REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (int i = 0; i < 16; ++i) Store(cx + 120 + i * 8, static_cast<uint64_t>(r[order[i]]), 8);
  Store(cx + 248, static_cast<uint64_t>(r[REG_RIP]), 8);
#endif
  std::memcpy(b + kModuleListOffset, p.modules.data(), p.modules.size());

  const int fd = open(p.dumpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = WriteAll(fd, b, stackOffset + stackSize);
  close(fd);
  if (!written) return;
  const int afd = open(p.annotationsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (afd < 0) return;
  WriteAll(afd, p.annotationsText.data(), p.annotationsText.size());
  close(afd);
}

void OnCrash(int sig, siginfo_t* info, void* context) {
  // A fault while the dump is written (or a second crashing thread) ends the process at once.
  if (g_writing.exchange(true)) {
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
  }
  if (g_prepared) WriteDump(sig, info, context);
  // The earlier handlers again, so that the exit status tells the signal: a fault repeats when
  // the instruction runs again, and a raised signal is delivered once the handler returns.
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  if (info->si_code <= 0) raise(sig);  // sent by a process (abort, kill), not a fault
}

}  // namespace

bool InstallCrashHandler(const std::string& database, const Annotations& annotations) {
  CrashDatabase db(database);
  if (!db.IsValid()) return false;
  Preparations().push_back(std::make_unique<Prepared>());
  Prepared* prepared = Preparations().back().get();
  const std::string uuid = NewUuid();
  prepared->dumpPath = db.PendingFolder() + "/" + uuid + ".dmp";
  prepared->annotationsPath = db.PendingFolder() + "/" + uuid + ".annotations";
  for (const auto& [key, value] : annotations) prepared->annotationsText += key + "=" + value + "\n";
  prepared->modules = ModuleListStream(kModuleListOffset);
  prepared->scratch.resize(kModuleListOffset + prepared->modules.size() + kStackCopy);

  if (!g_altStack) {
    g_altStack = new char[kAltStackSize];
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) return false;
  }
  g_prepared = prepared;
  struct sigaction action {};
  action.sa_sigaction = &OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (sigaction(kSignals[i], &action, g_previousSaved ? nullptr : &g_previous[i]) != 0) return false;
  g_previousSaved = true;
  return true;
}

bool ConnectCrashHandler(int handlerProcessId, const std::string& database) {
  if (handlerProcessId <= 0) return false;
  return InstallCrashHandler(database, {{"handler_pid", std::to_string(handlerProcessId)}});
}

std::string PendingDumpPath() { return g_prepared ? g_prepared->dumpPath : std::string(); }

}  // namespace platform::crash
