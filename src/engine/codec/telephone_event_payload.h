// RFC 4733 telephone-event payloads (section 2.3): one 4-byte event block built for sending
// and parsed, with its length checked, on receipt. Used by the RTP audio stream; stateless.
#pragma once

#include <cstdint>

namespace qtx {

struct TelephoneEvent {
  uint8_t event = 0;
  bool end = false;
  uint8_t volume = 0;  // 0..63, -dBm0
  uint16_t duration = 0;
};

constexpr int kTelephoneEventSize = 4;

// 0 and the first event block, or -4 for a payload shorter than one block (nothing read).
int ParseTelephoneEvent(const uint8_t* payload, int length, TelephoneEvent* out);
// Writes one block; answers 4, or -4 when fewer than 4 bytes of room are given.
int BuildTelephoneEvent(const TelephoneEvent& event, uint8_t* out, int capacity);

// Serial-number order of RTP timestamps (RFC 1982 on 32 bits): true when a is later than b,
// also across a wrap, so an event after the wrap is not taken for an old one.
constexpr bool IsNewerTimestamp(uint32_t a, uint32_t b) { return a != b && static_cast<int32_t>(a - b) > 0; }

}  // namespace qtx
