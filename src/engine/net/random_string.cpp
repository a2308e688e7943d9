// Random texts on OpenSSL's CSPRNG; see random_string.h.
#include "engine/net/random_string.h"

#include <openssl/rand.h>

#include <vector>

namespace qtx {

bool CreateRandomString(size_t length, std::string& out) {
  out.clear();
  std::vector<unsigned char> bytes(length);
  if (length > 0 && RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) return false;
  out.reserve(length);
  for (unsigned char b : bytes) out.push_back(kRandomStringAlphabet[b & 63]);
  return true;
}

}  // namespace qtx
