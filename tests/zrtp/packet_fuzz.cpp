// Fuzz target: arbitrary datagrams into a ZRTP session that has sent its Hello, through the
// whole incoming path (framing, CRC, every message parser, the state machine).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "zrtp/crypto.h"
#include "zrtp/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrtp::Config config;
  config.sendPacket = [](const uint8_t*, uint64_t) {};
  zrtp::Session session(config, nullptr);
  session.start();
  // Seal the input with a good CRC too, so the parsers behind the CRC check are reached.
  std::vector<uint8_t> sealed(data, data + size);
  if (sealed.size() >= 28) {
    const uint32_t crc = zrtp::Crypto::crc32c(sealed.data(), sealed.size() - 4);
    for (int i = 0; i < 4; ++i) sealed[sealed.size() - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
  try {
    session.process(data, size);
    session.process(sealed.data(), sealed.size());
    session.poll();
  } catch (const std::exception&) {
    // Only callback failures leave the session, and these callbacks do not fail.
    __builtin_trap();
  }
  return 0;
}
