// RFC 4733 event block: event code, E bit, reserved bit, volume, duration (big-endian).
#include "engine/codec/telephone_event_payload.h"

namespace qtx {

int ParseTelephoneEvent(const uint8_t* payload, int length, TelephoneEvent* out) {
  if (payload == nullptr || out == nullptr || length < kTelephoneEventSize) return -4;
  out->event = payload[0];
  out->end = (payload[1] & 0x80) != 0;
  out->volume = payload[1] & 0x3F;
  out->duration = static_cast<uint16_t>(payload[2] << 8 | payload[3]);
  return 0;
}

int BuildTelephoneEvent(const TelephoneEvent& event, uint8_t* out, int capacity) {
  if (out == nullptr || capacity < kTelephoneEventSize) return -4;
  out[0] = event.event;
  out[1] = static_cast<uint8_t>((event.end ? 0x80 : 0) | (event.volume & 0x3F));
  out[2] = static_cast<uint8_t>(event.duration >> 8);
  out[3] = static_cast<uint8_t>(event.duration & 0xFF);
  return kTelephoneEventSize;
}

}  // namespace qtx
