// Bytes for the file tests of the MSRP end-to-end suite: reproducible random content and a
// whole file read back. Test thread only.
#pragma once

#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace msrptest {

// n bytes of every value, the same for the same seed.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// The whole file, empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace msrptest
