// The converter's row loops. The SSSE3 form reaches the same bytes as the plain formula by
// splitting each channel's sum so that every step fits 16-bit lanes:
//   sum = 298 x Y + c, where c is the chroma's part (409 x E - 4640 for red, and so on);
//   with c = 256 x q + r (0 <= r < 256): sum >> 8 = Y + q + ((42 x Y + r) >> 8),
// and the clamp of the sum to 0..65535 before the shift is the saturation of that to 0..255.

#include "app/camera/Yuv2RgbRows.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORLAN_YUV2RGB_SSSE3 1
#endif

namespace qtxVideo::yuv2rgb {
namespace {

// A channel's sum before the shift: below 0 is 0, above 65535 is 255.
inline uint8_t Clamp(int32_t sum) {
  if (sum < 0) return 0;
  if (sum > 65535) return 255;
  return static_cast<uint8_t>(sum >> 8);
}

inline void Pixel(uint8_t* out, int32_t y, int32_t u, int32_t v) {
  const int32_t d = u - 128;
  const int32_t e = v - 128;
  const int32_t l = 298 * (y - 16);
  out[0] = Clamp(l + 516 * d + 128);
  out[1] = Clamp(l - 100 * d - 208 * e + 128);
  out[2] = Clamp(l + 409 * e + 128);
}

// Pixel c of row r of the even grid is stored at end - 3 x (1 + r x width + c).
inline uint8_t* PixelAt(uint8_t* outputEnd, int width, int r, int c) {
  return outputEnd - 3 * (1 + static_cast<std::ptrdiff_t>(r) * width + c);
}

// Columns first..width-1 of row r, one pixel at a time.
inline void RowTail(uint8_t* outputEnd, int width, int r, int first, const uint8_t* yRow, const uint8_t* uRow,
                    const uint8_t* vRow) {
  for (int c = first; c < width; ++c) Pixel(PixelAt(outputEnd, width, r, c), yRow[c], uRow[c / 2], vRow[c / 2]);
}

#ifdef VORLAN_YUV2RGB_SSSE3

// Byte shuffles that turn sixteen blue, green and red values of pixels 0..15 into the 48 bytes
// of those pixels stored backwards: output byte j is pixel 15 - j / 3, channel j % 3. Entry
// [k][channel] builds output bytes 16k..16k+15 from that channel's vector; -128 gives 0.
struct ReverseShuffles {
  alignas(16) int8_t mask[3][3][16];
};

constexpr ReverseShuffles MakeReverseShuffles() {
  ReverseShuffles s{};
  for (int k = 0; k < 3; ++k)
    for (int channel = 0; channel < 3; ++channel)
      for (int i = 0; i < 16; ++i) {
        const int j = 16 * k + i;
        s.mask[k][channel][i] = static_cast<int8_t>(j % 3 == channel ? 15 - j / 3 : -128);
      }
  return s;
}

constexpr ReverseShuffles kReverse = MakeReverseShuffles();

// The chroma's q and r of one channel for eight chroma samples, each given twice (both pixels
// of a pair share their chroma): lo covers pixels 0..7 of the sixteen, hi 8..15.
struct ChromaPart {
  __m128i qLo, qHi, rLo, rHi;
};

__attribute__((target("ssse3"))) inline ChromaPart Split(__m128i inner, __m128i q) {
  const __m128i r = _mm_and_si128(inner, _mm_set1_epi16(255));
  q = _mm_add_epi16(q, _mm_srai_epi16(inner, 8));
  return {_mm_unpacklo_epi16(q, q), _mm_unpackhi_epi16(q, q), _mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r)};
}

// Y + q + ((42 x Y + r) >> 8) for sixteen pixels, saturated to bytes.
__attribute__((target("ssse3"))) inline __m128i Channel(__m128i yLo, __m128i yHi, __m128i tLo, __m128i tHi,
                                                        const ChromaPart& p) {
  const __m128i lo = _mm_add_epi16(_mm_add_epi16(yLo, p.qLo), _mm_srli_epi16(_mm_add_epi16(tLo, p.rLo), 8));
  const __m128i hi = _mm_add_epi16(_mm_add_epi16(yHi, p.qHi), _mm_srli_epi16(_mm_add_epi16(tHi, p.rHi), 8));
  return _mm_packus_epi16(lo, hi);
}

__attribute__((target("ssse3"))) inline __m128i Gather(int k, __m128i b, __m128i g, __m128i r) {
  const auto mask = [k](int channel) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kReverse.mask[k][channel]));
  };
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, mask(0)), _mm_shuffle_epi8(g, mask(1))),
                      _mm_shuffle_epi8(r, mask(2)));
}

// Sixteen pixels of one row from column c0, stored backwards ending at the pixel before
// column c0's place.
__attribute__((target("ssse3"))) inline void Block(uint8_t* firstPixelEnd, const uint8_t* yRow, const ChromaPart& b,
                                                   const ChromaPart& g, const ChromaPart& r) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow));
  const __m128i yLo = _mm_unpacklo_epi8(y, zero);
  const __m128i yHi = _mm_unpackhi_epi8(y, zero);
  const __m128i k42 = _mm_set1_epi16(42);
  const __m128i tLo = _mm_mullo_epi16(yLo, k42);
  const __m128i tHi = _mm_mullo_epi16(yHi, k42);
  const __m128i blue = Channel(yLo, yHi, tLo, tHi, b);
  const __m128i green = Channel(yLo, yHi, tLo, tHi, g);
  const __m128i red = Channel(yLo, yHi, tLo, tHi, r);
  __m128i* out = reinterpret_cast<__m128i*>(firstPixelEnd - 48);
  _mm_storeu_si128(out, Gather(0, blue, green, red));
  _mm_storeu_si128(out + 1, Gather(1, blue, green, red));
  _mm_storeu_si128(out + 2, Gather(2, blue, green, red));
}

__attribute__((target("ssse3"))) void ConvertRowsSsse3(uint8_t* outputEnd, int width, int height, const uint8_t* y,
                                                       const uint8_t* u, const uint8_t* v, int yStride, int uStride,
                                                       int vStride) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k128 = _mm_set1_epi16(128);
  const __m128i k4640 = _mm_set1_epi16(4640);
  const int blocks = width / 16 * 16;
  for (int r = 0; r < height; r += 2) {
    const uint8_t* yTop = y + static_cast<std::ptrdiff_t>(r) * yStride;
    const uint8_t* yBottom = yTop + yStride;
    const uint8_t* uRow = u + static_cast<std::ptrdiff_t>(r / 2) * uStride;
    const uint8_t* vRow = v + static_cast<std::ptrdiff_t>(r / 2) * vStride;
    for (int c0 = 0; c0 < blocks; c0 += 16) {
      const __m128i d = _mm_sub_epi16(
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(uRow + c0 / 2)), zero), k128);
      const __m128i e = _mm_sub_epi16(
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vRow + c0 / 2)), zero), k128);
      // blue: 516 x D - 4640 = 256 x 2D + (4D - 4640)
      const ChromaPart blue = Split(_mm_sub_epi16(_mm_slli_epi16(d, 2), k4640), _mm_slli_epi16(d, 1));
      // green: -100 x D - 208 x E - 4640 = 256 x -E + (48E - 100D - 4640)
      const ChromaPart green = Split(
          _mm_sub_epi16(_mm_sub_epi16(_mm_mullo_epi16(e, _mm_set1_epi16(48)), _mm_mullo_epi16(d, _mm_set1_epi16(100))),
                        k4640),
          _mm_sub_epi16(zero, e));
      // red: 409 x E - 4640 = 256 x E + (153E - 4640)
      const ChromaPart red = Split(_mm_sub_epi16(_mm_mullo_epi16(e, _mm_set1_epi16(153)), k4640), e);
      Block(PixelAt(outputEnd, width, r, c0) + 3, yTop + c0, blue, green, red);
      Block(PixelAt(outputEnd, width, r + 1, c0) + 3, yBottom + c0, blue, green, red);
    }
    RowTail(outputEnd, width, r, blocks, yTop, uRow, vRow);
    RowTail(outputEnd, width, r + 1, blocks, yBottom, uRow, vRow);
  }
}

bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

#endif  // VORLAN_YUV2RGB_SSSE3

}  // namespace

void ConvertRowsPlain(uint8_t* outputEnd, int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                      int yStride, int uStride, int vStride) {
  for (int r = 0; r < height; ++r)
    RowTail(outputEnd, width, r, 0, y + static_cast<std::ptrdiff_t>(r) * yStride,
            u + static_cast<std::ptrdiff_t>(r / 2) * uStride, v + static_cast<std::ptrdiff_t>(r / 2) * vStride);
}

RowsFunction FastestRows() {
#ifdef VORLAN_YUV2RGB_SSSE3
  static const RowsFunction chosen = HasSsse3() ? ConvertRowsSsse3 : ConvertRowsPlain;
  return chosen;
#else
  return ConvertRowsPlain;
#endif
}

}  // namespace qtxVideo::yuv2rgb
