// RFC 4867 payload bit layouts (sections 4.3 and 4.4): CMR, table of contents, speech bits.
#include "engine/codec/amr_payload.h"

#include <cstring>

#include "engine/codec/amrwb_bit_order.h"

namespace qtx {
namespace {

constexpr int kNarrowBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, 43, 38, 37, 0, 0, 0, 0};
constexpr int kWideBits[16] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40, 0, 0, 0, 0, 0, 0};

uint32_t ReadBits(const uint8_t* data, int bit_offset, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    int b = bit_offset + i;
    v = (v << 1) | ((data[b >> 3] >> (7 - (b & 7))) & 1u);
  }
  return v;
}

void WriteBits(uint8_t* data, int bit_offset, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    int b = bit_offset + i;
    uint8_t bit = static_cast<uint8_t>((value >> (count - 1 - i)) & 1u);
    uint8_t mask = static_cast<uint8_t>(0x80 >> (b & 7));
    data[b >> 3] = static_cast<uint8_t>(bit ? (data[b >> 3] | mask) : (data[b >> 3] & ~mask));
  }
}

}  // namespace

int AmrFrameBits(bool wideband, int frame_type) {
  if (frame_type < 0 || frame_type > 15) return 0;
  return wideband ? kWideBits[frame_type] : kNarrowBits[frame_type];
}

int AmrPacker::PackBandwidthEfficient(Handler& handler, int frames, uint8_t* out, int capacity) {
  if (frames < 0 || out == nullptr || capacity < 0) return -4;
  if (4 + 6 * frames > capacity * 8) return -4;
  std::memset(out, 0, static_cast<size_t>(capacity));
  out[0] = 0xF0;  // CMR 15: no mode request
  int bit = 4 + 6 * frames;
  for (int i = 0; i < frames; ++i) {
    int ft = kAmrNoData;
    int q = 1;
    std::memset(frame_, 0, sizeof(frame_));
    handler.OnFrame(i, frame_, &ft, &q);
    ft &= 0x0F;
    uint32_t entry = (static_cast<uint32_t>(i + 1 < frames) << 5) | (static_cast<uint32_t>(ft) << 1) |
                     static_cast<uint32_t>(q & 1);
    WriteBits(out, 4 + 6 * i, entry, 6);
    int bits = AmrFrameBits(wideband_, ft);
    if (bit + bits > capacity * 8) return -4;
    for (int k = 0; k < bits; ++k) {
      WriteBits(out, bit + k, (frame_[1 + (k >> 3)] >> (7 - (k & 7))) & 1u, 1);
    }
    bit += bits;
  }
  int length = (bit + 7) / 8;
  if (bit % 8 != 0) out[length - 1] &= static_cast<uint8_t>(0xFF << (8 - bit % 8));
  return length;
}

int AmrPacker::PackOctetAligned(Handler& handler, int frames, uint8_t* out, int capacity) {
  if (frames < 0 || out == nullptr || capacity < 1 + frames) return -4;
  out[0] = 0xF0;
  int pos = 1 + frames;
  for (int i = 0; i < frames; ++i) {
    int ft = kAmrNoData;
    int q = 1;
    std::memset(frame_, 0, sizeof(frame_));
    handler.OnFrame(i, frame_, &ft, &q);
    ft &= 0x0F;
    out[1 + i] = static_cast<uint8_t>(((i + 1 < frames) ? 0x80 : 0) | (ft << 3) | ((q & 1) << 2));
    int bytes = (AmrFrameBits(wideband_, ft) + 7) / 8;
    if (pos + bytes > capacity) return -4;
    std::memcpy(out + pos, frame_ + 1, static_cast<size_t>(bytes));
    pos += bytes;
  }
  return pos;
}

int AmrUnpacker::UnpackBandwidthEfficient(const uint8_t* payload, int length, Handler& handler) {
  if (payload == nullptr || length <= 0) return 0;  // fewer than 5 bits: nothing to deliver
  const int total_bits = length * 8;
  int entries = 0;
  int bit = 4;  // after the CMR
  for (;;) {
    if (entries >= kMaxEntries) return -4;  // a hostile chain of F=1 entries
    if (bit + 6 > total_bits) return -4;     // no room for a whole entry
    toc_[entries++] = static_cast<uint8_t>(ReadBits(payload, bit, 6));
    bit += 6;
    if ((toc_[entries - 1] & 0x20) == 0) break;  // F = 0: last entry
    if (bit >= total_bits) break;                // the entry ended at the payload's end
  }
  for (int i = 0; i < entries; ++i) {
    int ft = (toc_[i] >> 1) & 0x0F;
    int q = toc_[i] & 1;
    int bits = AmrFrameBits(wideband_, ft);
    if (bit + bits > total_bits) return -4;
    std::memset(frame_, 0, sizeof(frame_));
    frame_[0] = static_cast<uint8_t>((ft << 3) | (q << 2));
    for (int k = 0; k < bits; ++k) {
      if (ReadBits(payload, bit + k, 1)) frame_[1 + (k >> 3)] |= static_cast<uint8_t>(0x80 >> (k & 7));
    }
    bit += bits;
    handler.OnFrame(frame_, (toc_[i] >> 5) & 1, ft, q, 1 + (bits + 7) / 8);
  }
  return 0;
}

int AmrUnpacker::UnpackOctetAligned(const uint8_t* payload, int length, Handler& handler) {
  if (payload == nullptr || length < 2) return -4;
  int last = -1;
  for (int i = 1; i < length; ++i) {
    if (i > kMaxEntries) return -4;
    if ((payload[i] & 0x80) == 0) {
      last = i;
      break;
    }
  }
  if (last < 0) return -4;
  int pos = last + 1;
  for (int i = 1; i <= last; ++i) {
    int ft = (payload[i] >> 3) & 0x0F;
    int q = (payload[i] >> 2) & 1;
    int bytes = (AmrFrameBits(wideband_, ft) + 7) / 8;
    if (pos + bytes > length) return -4;
    std::memset(frame_, 0, sizeof(frame_));
    frame_[0] = static_cast<uint8_t>(payload[i] & 0x7C);
    std::memcpy(frame_ + 1, payload + pos, static_cast<size_t>(bytes));
    pos += bytes;
    handler.OnFrame(frame_, (payload[i] >> 7) & 1, ft, q, 1 + bytes);
  }
  return 0;
}

int AmrUnpacker::UnpackSerial(const uint8_t* payload, int length, Handler& handler) {
  if (payload == nullptr || length < 6) return -4;
  const bool big_endian = payload[0] == 0x6B;
  auto word = [&](int i) -> uint16_t {
    const uint8_t a = payload[2 * i];
    const uint8_t b = payload[2 * i + 1];
    return big_endian ? static_cast<uint16_t>((a << 8) | b) : static_cast<uint16_t>((b << 8) | a);
  };
  const uint16_t type = word(1);
  const uint16_t mode = word(2);
  if (mode >= kAmrWbSerialModes) return -8;
  if (word(0) != 0x6B21) return -6;
  if (type == 3) {
    std::memset(frame_, 0, sizeof(frame_));
    frame_[0] = static_cast<uint8_t>((kAmrNoData << 3) | 0x04);
    handler.OnFrame(frame_, 0, kAmrNoData, 1, 1);
    return 0;
  }
  if (type > 3) return -7;
  const int serial_mode = type == 0 ? mode : kAmrWbSidMode;
  const int bits = AmrWbSerialBits(serial_mode);
  if (length < 2 * bits + 6) return -4;
  const uint16_t* order = wideband_ ? AmrWbBitOrder(serial_mode) : nullptr;
  if (order == nullptr) return -8;
  const int ft = serial_mode;  // storage frame types 0-8 are the modes, 9 the SID
  std::memset(frame_, 0, sizeof(frame_));
  frame_[0] = static_cast<uint8_t>(ft * 8 + 4);
  for (int j = 0; j < bits; ++j) {
    const uint16_t w = word(3 + order[j]);
    if (w == 0x007F) {
      frame_[1 + (j >> 3)] |= static_cast<uint8_t>(0x80 >> (j & 7));
    } else if (w != 0xFF81) {
      return -9;
    }
  }
  int storage_bits = bits;
  if (serial_mode == kAmrWbSidMode) {
    // The storage SID adds the SID-type bit (1 for an update) and the speech mode, MSB first,
    // so the decoder tells a first SID from an update.
    const uint32_t tail = (static_cast<uint32_t>(type == 2) << 4) | (mode & 0x0F);
    WriteBits(frame_ + 1, bits, tail, 5);
    storage_bits += 5;
  }
  handler.OnFrame(frame_, 0, ft, 1, 1 + (storage_bits + 7) / 8);
  return 0;
}

}  // namespace qtx
