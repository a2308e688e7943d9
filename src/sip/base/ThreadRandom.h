// A fast pseudo-random generator of the calling thread (SplitMix64), seeded once per thread
// from the system's random device: for SIP tags and branches and RTP SSRCs, sequence numbers
// and session seeds, none of which needs a cryptographic generator. Any thread.
#pragma once

#include <cstdint>

namespace sip {

// The next 64 bits of this thread's sequence. Its state is 8 bytes of thread-local storage:
// a Mersenne twister there (2.5 KB) was set up and zeroed for every thread of the process,
// media threads included, whether or not it ever drew a number.
uint64_t threadRandom64();

}  // namespace sip
