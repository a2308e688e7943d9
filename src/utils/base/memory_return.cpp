// The allocator's free pages handed back; see memory_return.h.
#include "utils/base/memory_return.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qtx::utils {

#if defined(__GLIBC__)

namespace {

// Arenas of the allocator, the main one included: malloc_info writes one <heap> for each.
size_t ArenaCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return 0;
  const bool written = malloc_info(0, out) == 0;
  std::fclose(out);
  size_t count = 0;
  if (written)
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

// Threads of this process, from /proc/self/status; 0 when unread.
size_t ThreadCount() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  size_t count = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "Threads:", 8) == 0) count = std::strtoul(line + 8, nullptr, 10);
  std::fclose(status);
  return count;
}

// malloc_trim hands back the free pages inside every arena, and the top of the main one: the
// top of a thread's arena, where what it freed gathers, goes back only when a chunk of 64 KiB
// or more is freed next to it. An arena whose threads have ended is the next thread's to
// start: a helper started here for each arena no thread can hold (there are at least as many
// as arenas beyond the threads) takes one of them, all before any ends so that each takes
// another, and frees such a chunk in it. No more than that, so that no helper makes an arena.
void ShrinkIdleArenas() {
  const size_t arenas = ArenaCount();
  const size_t threads = ThreadCount();
  if (arenas <= threads || threads == 0) return;
  const size_t idle = arenas - threads;
  std::mutex mutex;
  std::condition_variable changed;
  size_t freed = 0;
  size_t started = 0;
  bool allStarted = false;
  std::vector<std::thread> helpers;
  helpers.reserve(idle);
  for (size_t i = 0; i < idle; ++i) {
    try {
      helpers.emplace_back([&] {
        // Over the consolidation bound, under the mapping threshold: from the arena itself.
        std::free(std::malloc(96 << 10));
        std::unique_lock<std::mutex> lock(mutex);
        ++freed;
        changed.notify_all();
        changed.wait(lock, [&] { return allStarted && freed == started; });
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = helpers.size();
    allStarted = true;
  }
  changed.notify_all();
  for (std::thread& helper : helpers) helper.join();
}

// At most one trim thread, and only while a trim is due: a thread kept for the program's life
// would be one more than the server had before its first connection, for good.
class Returner {
 public:
  void Ask() {
    std::lock_guard<std::mutex> lock(mutex_);
    due_ = std::chrono::steady_clock::now() + kFreedMemoryQuiet;
    asked_ = true;
    if (running_) {
      wake_.notify_one();
      return;
    }
    try {
      std::thread([this] { Run(); }).detach();
      running_ = true;
    } catch (const std::system_error&) {
      asked_ = false;  // no thread now: the next end of work tries again
    }
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (asked_) {
      // Each further end of work moves the trim on: one walk after the burst.
      while (std::chrono::steady_clock::now() < due_) wake_.wait_until(lock, due_);
      asked_ = false;
      lock.unlock();
      malloc_trim(0);
      ShrinkIdleArenas();
      lock.lock();
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point due_;
  bool asked_ = false;    // a trim is due at due_
  bool running_ = false;  // the trim thread is started and has not yet ended
};

}  // namespace

void SetProgramAllocator() {
  // A fixed threshold, so that every block of 128 KB or more (a big message, its parse) is
  // mapped apart and goes back to the system when freed. glibc's default raises the threshold
  // to the size of each big block freed, after which such blocks come from the threads'
  // arenas, which are never trimmed under blocks still in use.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // No fast bins: a small block freed joins its free neighbours at once. Kept apart, the
  // blocks of the 100,000 contacts an import let go of were all merged at the next large
  // allocation, on the application thread: the first letter typed after the import waited
  // some 150 ms for it. The per-thread caches still serve the most frequent small blocks.
  mallopt(M_MXFAST, 0);
}

void ReturnFreedMemorySoon() {
  // Never destroyed: a trim thread may still be running while the process ends.
  static Returner& returner = *new Returner;
  returner.Ask();
}

#else

void SetProgramAllocator() {}
void ReturnFreedMemorySoon() {}

#endif

}  // namespace qtx::utils
