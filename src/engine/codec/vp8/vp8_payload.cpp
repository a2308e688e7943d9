// RFC 7741 payload descriptors: written as the single mandatory octet, read in full.
#include "engine/codec/vp8/vp8_payload.h"

namespace vp8 {

void Packetize(uint8_t* frame, int length, bool key_frame, int max_payload, VP8Sender& sender) {
  if (frame == nullptr || length <= 0) return;
  if (max_payload < 2) max_payload = 2;  // room for the descriptor and one byte of data
  uint8_t descriptor = key_frame ? kStart : (kStart | kNonReference);
  uint8_t* piece = frame;
  int remaining = length;
  while (remaining > 0) {
    const bool last = remaining < max_payload;
    const int n = last ? remaining : max_payload - 1;
    // The byte before the piece is the headroom or the previous piece's last byte, sent already.
    piece[-1] = descriptor;
    sender.Send(piece - 1, n + 1, last);
    descriptor &= static_cast<uint8_t>(~kStart);
    piece += n;
    remaining -= n;
  }
}

bool ParseDescriptor(const uint8_t* payload, int length, Descriptor& out) {
  if (payload == nullptr || length < 1) return false;
  const uint8_t first = payload[0];
  out.start = (first & kStart) != 0;
  out.partition = first & kPartitionMask;
  if (out.partition > 8) return false;
  int pos = 1;
  if ((first & kExtended) != 0) {
    if (length < 2) return false;
    const uint8_t ext = payload[pos++];
    const bool has_picture_id = (ext & 0x80) != 0;
    const bool has_tl0 = (ext & 0x40) != 0;
    const bool has_tid = (ext & 0x20) != 0;
    const bool has_keyidx = (ext & 0x10) != 0;
    if (has_tl0 && !has_tid) return false;
    if (has_picture_id) {
      if (pos >= length) return false;
      if ((payload[pos] & 0x80) != 0) {  // M: 15-bit picture ID
        ++pos;
        if (pos >= length) return false;
      }
      ++pos;
    }
    if (has_tl0) {
      if (pos >= length) return false;
      ++pos;
    }
    if (has_tid || has_keyidx) {
      if (pos >= length) return false;
      ++pos;
    }
  }
  out.offset = pos;
  return true;
}

}  // namespace vp8
