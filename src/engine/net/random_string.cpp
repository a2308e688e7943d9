// Random texts on the kernel's CSPRNG (getrandom); see random_string.h. Any thread: the
// kernel keeps no per-thread state, unlike a user-space generator on the timer thread.
#include "engine/net/random_string.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace qtx {

bool CreateRandomString(size_t length, std::string& out) {
  out.clear();
  std::vector<unsigned char> bytes(length);
  size_t filled = 0;
  while (filled < length) {
    const ssize_t n = ::getrandom(bytes.data() + filled, length - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  out.reserve(length);
  for (unsigned char b : bytes) out.push_back(kRandomStringAlphabet[b & 63]);
  return true;
}

}  // namespace qtx
