// The benchmarks' allocation counter: replaces the global operator new and delete of the
// program that includes it (once, in its one source file) and counts every allocation, so a
// bench can report allocations per picture or per message. Any thread.
//
// To find what allocates in a steady state, run the bench with BENCH_TRACE_ALLOCATIONS=1: the
// call stacks of the first allocations between TraceBegin() and TraceEnd() are kept (into a
// fixed table, so tracing allocates nothing itself) and TraceEnd() prints them to stderr
// (addresses; addr2line -C -f -i -e BENCH turns them into lines).
#pragma once

#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace benchsupport {
inline std::atomic<long> g_allocations{0};

namespace trace {
constexpr int kStacks = 64, kDepth = 24;
inline std::atomic<bool> g_on{false};
inline std::atomic<int> g_taken{0};
inline void* g_stacks[kStacks][kDepth];
inline int g_depths[kStacks];
inline thread_local bool t_inside = false;  // backtrace may allocate on its first call

inline void Record() {
  if (!g_on.load(std::memory_order_relaxed) || t_inside) return;
  t_inside = true;
  const int i = g_taken.fetch_add(1);
  if (i < kStacks) g_depths[i] = backtrace(g_stacks[i], kDepth);
  t_inside = false;
}
}  // namespace trace

// Starts keeping call stacks when BENCH_TRACE_ALLOCATIONS is set; no effect otherwise.
inline void TraceBegin() {
  const char* on = std::getenv("BENCH_TRACE_ALLOCATIONS");
  if (on == nullptr || *on == '\0' || *on == '0') return;
  void* warm[2];
  backtrace(warm, 2);  // loads the unwinder now rather than inside a traced allocation
  trace::g_taken = 0;
  trace::g_on = true;
}

// Stops keeping call stacks and prints those kept, headed by what, to stderr.
inline void TraceEnd(const char* what) {
  if (!trace::g_on.exchange(false)) return;
  const int taken = trace::g_taken.load();
  std::fprintf(stderr, "allocations traced in %s: %d\n", what, taken);
  for (int i = 0; i < taken && i < trace::kStacks; ++i) {
    std::fprintf(stderr, "-- allocation %d\n", i);
    backtrace_symbols_fd(trace::g_stacks[i], trace::g_depths[i], 2);
  }
}
}  // namespace benchsupport

void* operator new(size_t n) {
  benchsupport::g_allocations.fetch_add(1, std::memory_order_relaxed);
  benchsupport::trace::Record();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
// Out of line: inlined into a caller, GCC 12 pairs the free with the replaced operator new and
// warns of a mismatch, not seeing that this new allocates with malloc.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }
