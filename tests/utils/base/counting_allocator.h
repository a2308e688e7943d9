// The benchmarks' allocation counter: replaces the global operator new and delete of the
// program that includes it (once, in its one source file) and counts every allocation, so a
// bench can report allocations per picture or per message. Any thread.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace benchsupport {
inline std::atomic<long> g_allocations{0};
}  // namespace benchsupport

void* operator new(size_t n) {
  benchsupport::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
