// Fuzz target: everything a LAN peer can send to the certificate exchange (discovery and
// offer datagrams, TCP frames) goes through the parsers with a fixed key; they must reject
// or accept without reading outside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/cert_exchange_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string key = "fuzz key";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  qtx::certx::ParseDiscover(key, input);
  qtx::certx::ParseOffer(key, "00112233445566778899aabbccddeeff", input);
  qtx::certx::Frame frame;
  size_t consumed = 0;
  qtx::certx::ParseFrame(key, input, "", frame, consumed);
  qtx::certx::ParseFrame(key, input, std::string(32, 'm'), frame, consumed);
  return 0;
}
