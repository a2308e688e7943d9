// Line-break stripping and id printing; see http_text.h.
#include "utils/http/http_text.h"

#include <cstdio>

namespace qtx::utils {

std::string StripLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string IdText(uint64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

}  // namespace qtx::utils
