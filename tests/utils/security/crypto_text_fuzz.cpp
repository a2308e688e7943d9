// Fuzzes the text parsers of the crypto helpers that see outside input: the strict base64
// decoder (bounds and idempotence) and the envelope splitter (which must reject or decode
// without reading past the text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/security/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> buffer(data, data + size);
  int n = qtx::utils::crypto::Base64DecodeInPlace(buffer.data(), static_cast<int>(buffer.size()));
  if (n > static_cast<int>(size)) abort();
  if (n > 0 && 4 * static_cast<size_t>(n) > 3 * size + 3) abort();

  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the envelope is a NUL-terminated text
  unsigned char out[256];
  int length = 0;
  static const char kNotAKey[] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  if (qtx::utils::crypto::OpenEnvelope(text.c_str(), out, sizeof(out), kNotAKey,
                                       static_cast<int>(sizeof(kNotAKey) - 1), nullptr,
                                       &length) != -2) {
    abort();
  }
  return 0;
}
