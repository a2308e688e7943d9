// IAX2 frames on the wire (RFC 5456, all fields big-endian): subclass encoding, the mapping
// of a received frame to an event code, information elements and their builders.
#include <cstring>
#include <new>

#include "iax2/internal.h"

namespace iax2 {

uint8_t encode_subclass(uint64_t value) {
  if (value <= 127) return uint8_t(value);
  int bit = 63;
  while (bit > 0 && !(value & (uint64_t(1) << bit))) --bit;
  return uint8_t(0x80 | bit);
}

uint64_t decode_subclass(uint8_t byte) {
  if (byte & 0x80) return uint64_t(1) << (byte & 0x3F);
  return byte;
}

namespace {

int iax_subclass_event(uint64_t subclass) {
  static const int kIax[41] = {
      IGNORECMD, NEW,     PING,    PONG,    ACK,     HANGUP,   REJECT,  ACCEPT,    AUTHREQ,
      AUTHREP,   INVAL,   LAGRQ,   LAGRP,   REGREQ,  REGAUTH,  REGACK,  REGREJ,    REGREL,
      VNAK,      DUMMY,   DUMMY,   DUMMY,   TXREQ,   TXCNT,    TXACC,   TXREADY,   TXREL,
      TXREJ,     QUELCH,  UNQUELCH, POKE,   IGNORECMD, DUMMY,  UNSUPPORT, TRANSFER, DUMMY,
      DUMMY,     DUMMY,   TXMEDIA, IGNORECMD, CALLTOKEN};
  return subclass >= 1 && subclass <= 40 ? kIax[subclass] : IGNORECMD;
}

int control_event(uint64_t subclass) {
  switch (subclass) {
    case 1: return HANGUP;
    case 2: case 3: return RINGING;
    case 4: return ANSWER;
    case 5: return BUSY;
    case 14: case 15: return PROCEEDING;
    case 16: return HOLD;
    case 17: return UNHOLD;
    default: return IGNORECMD;
  }
}

int media_event(uint8_t type) {
  switch (type) {
    case FT_DTMF: return FTDTMF;
    case FT_VOICE: return FTVOICE;
    case FT_VIDEO: return FTVIDEO;
    case FT_NULL: return FTNULL;
    case FT_TEXT: return FTTEXT;
    case FT_IMAGE: return FTIMAGE;
    case FT_HTML: return FTHTML;
    case FT_COMFORT: return FTCOMFORT;
    default: return IGNORECMD;
  }
}

}  // namespace

int frame_event(const uint8_t* frame, int length) {
  if (frame == nullptr || length < kFullHeader) return IGNORECMD;
  const uint8_t type = frame[10];
  const uint64_t subclass = decode_subclass(frame[11]);
  if (type == FT_IAX) return iax_subclass_event(subclass);
  if (type == FT_CONTROL) return control_event(subclass);
  return media_event(type);
}

int decode(transaction* t, const uint8_t* frame, int length) {
  if (frame == nullptr || length < kFullHeader) return IGNORECMD;
  const uint8_t type = frame[10];
  const uint64_t subclass = decode_subclass(frame[11]);
  int event = frame_event(frame, length);
  // Once the media of a path transfer moved, the server rejects the transfer with a control
  // frame of subclass 18 or 20.
  if (type == FT_CONTROL && (subclass == 18 || subclass == 20)) {
    if (t != nullptr && t->transfer_active && t->txmedia) {
      t->control_reject = 1;
      event = TXREJ;
    } else {
      event = IGNORECMD;
    }
  }
  if (t != nullptr) {
    iax_log(t->sink, "decode: frame %u subclass %u decoded as %d - %s\n", unsigned(type),
            unsigned(subclass), event, event_name(event));
  }
  return event;
}

// ---- Elements ------------------------------------------------------------------------------
int ie_next(const uint8_t* data, int length, int* cursor, uint8_t* element) {
  std::memset(element, 0, kElementBuffer);
  if (data == nullptr || *cursor < 0 || *cursor + 2 > length) return 0;
  element[0] = data[*cursor];
  element[1] = data[*cursor + 1];
  *cursor += 2;
  const int value_length = element[1];
  if (*cursor + value_length > length) return 0;
  std::memcpy(element + 2, data + *cursor, size_t(value_length));
  *cursor += value_length;
  return 1;
}

int fb_init(frame_buffer* fb, uint8_t type, uint8_t subclass) {
  try {
    fb->bytes.assign(kFullHeader, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  fb->bytes[10] = type;
  fb->bytes[11] = subclass;
  return 1;
}

int fb_append(frame_buffer* fb, const void* data, int length) {
  if (length <= 0) return 1;
  try {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    fb->bytes.insert(fb->bytes.end(), p, p + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int ie_put(frame_buffer* fb, const uint8_t* element) {
  if (fb->bytes.size() + 2 + element[1] > size_t(kMaxDatagram)) return 0;
  return fb_append(fb, element, 2 + element[1]);
}

void ie_raw(uint8_t* element, uint8_t type, const void* data, int length) {
  std::memset(element, 0, kElementBuffer);
  // A value never exceeds one length byte: longer input is cut at 255.
  if (length > 255) length = 255;
  if (length < 0) length = 0;
  element[0] = type;
  element[1] = uint8_t(length);
  if (length > 0 && data != nullptr) std::memcpy(element + 2, data, size_t(length));
}

void ie_text(uint8_t* element, uint8_t type, const char* text) {
  ie_raw(element, type, text, text != nullptr ? int(strnlen(text, 255)) : 0);
}

void ie_u8(uint8_t* element, uint8_t type, uint8_t value) { ie_raw(element, type, &value, 1); }

void ie_u16(uint8_t* element, uint8_t type, uint16_t value) {
  uint8_t v[2];
  put16(v, value);
  ie_raw(element, type, v, 2);
}

void ie_u32(uint8_t* element, uint8_t type, uint32_t value) {
  uint8_t v[4];
  put32(v, value);
  ie_raw(element, type, v, 4);
}

void ie_wide(uint8_t* element, uint8_t type, uint8_t version, uint64_t value) {
  uint8_t v[9];
  v[0] = version;
  put64(v + 1, value);
  ie_raw(element, type, v, 9);
}

void ie_empty(uint8_t* element, uint8_t type) { ie_raw(element, type, nullptr, 0); }

}  // namespace iax2
