// The calling thread's SplitMix64 sequence; see ThreadRandom.h.
#include "sip/base/ThreadRandom.h"

#include <random>

namespace sip {

namespace {
uint64_t seedFromDevice() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}
}  // namespace

uint64_t threadRandom64() {
  thread_local uint64_t state = seedFromDevice();
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace sip
