// A bounded busy wait for a hand-over between two threads that are both awake: the RPC
// dispatch and the connections' readers wait so for a few tens of microseconds right after
// their work, where a sleep and a wake-up would cost both threads more than the wait.
// CSpinAdvice keeps one waiter from spinning where its waits keep coming to nothing.
#pragma once

#include <algorithm>
#include <chrono>

// Calls ready() until it answers true (returns true) or until has passed (returns false).
template <class Ready>
bool SpinUntil(Ready ready, std::chrono::steady_clock::time_point until) {
  for (unsigned spins = 0;; ++spins) {
    if (ready()) return true;
    // The clock is read now and then only: most rounds are a load and a pause.
    if (spins % 64 == 63 && std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();  // lets a sibling hardware thread run while this one waits
#endif
  }
}

// Whether the next bounded wait of one waiter (one thread) is worth trying. A wait that
// came to nothing now and then is the price of the others; after two in a row the following
// ones are skipped, twice as many after each further one: on a machine too busy to run the
// other side in time, a spinning thread only takes the processor from it (and is itself
// then put behind the threads that slept).
class CSpinAdvice {
 public:
  bool Worth() {
    if (skip_ == 0) return true;
    --skip_;
    return false;
  }
  void Note(bool answered) {
    if (answered) {
      misses_ = 0;
      return;
    }
    misses_ = std::min(misses_ + 1, kMaxShift + 2);
    if (misses_ >= 2) skip_ = 1u << (misses_ - 2);
  }

 private:
  static constexpr unsigned kMaxShift = 6;  // at most 64 waits skipped in a row
  unsigned misses_ = 0;                     // waits in a row that came to nothing
  unsigned skip_ = 0;                       // waits still to skip
};
