// libFuzzer target: proxy variable values and no_proxy lists from arbitrary bytes (the
// first line is the value or list, the rest the host).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/proxy/system_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string first = text.substr(0, newline);
  const std::string rest = newline == std::string::npos ? std::string() : text.substr(newline + 1);
  qtx::platform::ParseProxyVariable(first.c_str());
  qtx::platform::NoProxyMatches(first, rest);
  return 0;
}
