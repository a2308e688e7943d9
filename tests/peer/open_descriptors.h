// How many descriptors the test process has open, for the tests that check a call or a
// session gives back every socket it took. Any thread; a snapshot.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace peertest {

// The entries of /proc/self/fd (the count includes the listing's own descriptor, the same
// for every call).
inline size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace peertest
