// G.711 companding: segment search on the magnitude, as the G.711 tables define the codes.
// Used by codec_g711; stateless.
#include "engine/codec/g711.h"

namespace qtx::g711 {
namespace {

// Upper ends of the eight segments, A-law on 13-bit and mu-law on 14-bit magnitudes.
constexpr int kAlawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int kUlawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 8159;

int Segment(int value, const int* ends) {
  for (int i = 0; i < 8; ++i) {
    if (value <= ends[i]) return i;
  }
  return 8;
}

}  // namespace

uint8_t LinearToAlaw(int16_t pcm) {
  int value = pcm >> 3;
  int mask = 0xD5;  // sign bit set for positive values, even bits inverted
  if (value < 0) {
    mask = 0x55;
    value = -value - 1;
  }
  int seg = Segment(value, kAlawSegEnd);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  code |= (seg < 2) ? ((value >> 1) & 0x0F) : ((value >> seg) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t AlawToLinear(uint8_t code) {
  int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    if (seg > 1) t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t LinearToUlaw(int16_t pcm) {
  // Negative input is taken as its one's complement (as the ITU-T G.191 reference coder
  // does), so -1..-4 share the zero interval with 0..3 and the quantiser stays symmetric.
  int value = pcm >> 2;
  int mask = 0xFF;
  if (pcm < 0) {
    value = (~pcm) >> 2;
    mask = 0x7F;
  }
  if (value > kUlawClip) value = kUlawClip;
  value += kUlawBias >> 2;
  int seg = Segment(value, kUlawSegEnd);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t UlawToLinear(uint8_t code) {
  int u = ~code & 0xFF;
  int t = ((u & 0x0F) << 3) + kUlawBias;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (kUlawBias - t) : (t - kUlawBias));
}

void EncodeAlaw(const int16_t* in, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = LinearToAlaw(in[i]);
}
void DecodeAlaw(const uint8_t* in, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = AlawToLinear(in[i]);
}
void EncodeUlaw(const int16_t* in, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = LinearToUlaw(in[i]);
}
void DecodeUlaw(const uint8_t* in, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = UlawToLinear(in[i]);
}

}  // namespace qtx::g711
