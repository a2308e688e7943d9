// Fuzz target: JSON parsing and writing through the wrapper; every failure must be one of
// its exceptions, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/base/json.h"

namespace {

void Walk(const qtx::utils::JSON& value, int depth) {
  if (depth > 64) return;
  value.GetString("");
  value.GetInt(0);
  value.GetBool(false);
  try {
    const size_t n = value.Size();
    for (size_t i = 0; i < n && i < 64; ++i) Walk(value.At(i), depth + 1);
  } catch (const qtx::utils::ExceptionBase&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    qtx::utils::JSON doc = qtx::utils::JSON::Parse(text, 0);
    Walk(doc, 0);
    const std::string written = doc.ToString();
    qtx::utils::JSON again = qtx::utils::JSON::Parse(written, 0);
    again.ToString();
  } catch (const qtx::utils::ExceptionBase&) {
  }
  return 0;
}
