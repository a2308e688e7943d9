// Pictures the video stream tests send: a moving gradient with a light block, I420 with grey
// chroma, and the luma PSNR of a received picture against one sent.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace videotest {

inline std::vector<uint8_t> MovingPicture(int w, int h, int shift) {
  std::vector<uint8_t> f(static_cast<size_t>(w * h * 3 / 2), 128);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = (x + y + 2 * shift) % 160 + 40;
      if (x > 60 + 2 * shift && x < 140 + 2 * shift && y > 80 && y < 180) v = 230;
      f[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(v);
    }
  }
  return f;
}

inline double LumaPsnr(const uint8_t* a, const uint8_t* b, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += (a[i] - b[i]) * (a[i] - b[i]);
  e /= n;
  return e <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / e);
}

}  // namespace videotest
