// SetProgramAllocator: how the programs' mains set the allocator up, before any thread.
// ReturnFreedMemorySoon: the allocator's free pages handed back to the system once a large
// piece of work has ended (an import released, a connection closed). glibc keeps what its
// arenas (up to one per thread that allocated) freed until it is asked, so the program stayed
// near its peak long after the work had gone. Once for a burst of such ends: the trim runs
// kFreedMemoryQuiet after the last of them, on a thread of its own, so that no caller waits
// for its walk over the arenas. Elsewhere than on glibc, nothing.
#pragma once

#include <chrono>

namespace qtx::utils {

inline constexpr std::chrono::milliseconds kFreedMemoryQuiet{1000};

// The programs' mains (and the benchmarks that measure them), first of all, before any thread.
void SetProgramAllocator();

// Any thread; cheap (a lock and a time), so that it may follow every end of such work.
void ReturnFreedMemorySoon();

}  // namespace qtx::utils
