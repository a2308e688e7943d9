// The base64 text form the crypto helpers write: standard alphabet with "=" padding, lines
// of 64 characters, each (the last one too) ended by one line feed. Any thread.
#pragma once

#include <cstddef>

namespace qtx::utils::crypto {

// Characters Base64EncodeLines writes for length bytes (without a NUL).
size_t Base64LinesSize(size_t length);

// Writes the text of data[0..length) into out (Base64LinesSize bytes) and returns that count.
// out may not overlap data.
size_t Base64EncodeLines(const unsigned char* data, size_t length, char* out);

}  // namespace qtx::utils::crypto
