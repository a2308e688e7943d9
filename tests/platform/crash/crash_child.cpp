// crash_child DATABASE MODE: installs the crash handler over DATABASE, prints the fault
// address it is about to use and the address of the function that crashes, then crashes:
// "null" writes through a null pointer, "abort" aborts, "divide" divides an integer by zero,
// "recurse" recurses without bound on the main thread. "none" installs and exits 0. "chain"
// installs a SIGSEGV handler of its own first (it prints "earlier handler" and exits 42), then
// the crash handler, and writes through a null pointer.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/crash/CrashHandler.h"

namespace {

volatile int g_zero = 0;
volatile int* volatile g_null = nullptr;

// The undefined-behaviour checker of the sanitised builds would stop these before the crash:
// the crash itself is what is tested.
#define CRASHES __attribute__((noinline, no_sanitize("undefined")))

CRASHES void WriteNull() { *g_null = 1; }
CRASHES void Abort() { std::abort(); }
CRASHES int Divide() { return 7 / g_zero; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"  // the stack overflow is the point
// Not instrumented for addresses either: with frames kept on the sanitizer's fake stack, the
// overflow could strike inside its runtime instead of in this function.
CRASHES __attribute__((no_sanitize("address"))) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

void EarlierHandler(int) {
  static const char text[] = "earlier handler\n";
  (void)!write(STDOUT_FILENO, text, sizeof text - 1);
  _exit(42);
}

void Announce(const void* fault, const void* function) {
  std::printf("fault=%p function=%p\n", fault, function);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[2];
  platform::crash::Annotations annotations{{"sentry[release]", "5.6.13"}};
  if (const char* log = std::getenv("CRASH_CHILD_LOGFILE")) annotations["upload_file_logfile"] = log;
  if (mode == "chain") {
    struct sigaction earlier {};
    earlier.sa_handler = &EarlierHandler;
    sigemptyset(&earlier.sa_mask);
    if (sigaction(SIGSEGV, &earlier, nullptr) != 0) return 5;
  }
  if (!platform::crash::InstallCrashHandler(argv[1], annotations)) return 3;
  if (mode == "null" || mode == "chain") {
    Announce(nullptr, reinterpret_cast<const void*>(&WriteNull));
    WriteNull();
  } else if (mode == "abort") {
    Announce(nullptr, reinterpret_cast<const void*>(&Abort));
    Abort();
  } else if (mode == "divide") {
    Announce(nullptr, reinterpret_cast<const void*>(&Divide));
    return Divide();
  } else if (mode == "recurse") {
    Announce(nullptr, reinterpret_cast<const void*>(&Recurse));
    return Recurse(0);
  }
  return mode == "none" ? 0 : 4;
}
