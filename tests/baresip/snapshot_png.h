// Reading the PNG pictures that baresip's snapshot module writes ("/snapshot_recv FILE"): the
// size from the IHDR chunk and one pixel of an 8-bit RGB or RGBA picture without interlace.
// Enough for the tests that check what baresip decoded; anything else reads as nothing.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace baresiptest {

struct PngRgb {
  int r = -1, g = -1, b = -1;
  int Luma() const { return r < 0 ? -1 : (299 * r + 587 * g + 114 * b) / 1000; }
};

inline uint32_t PngU32(const std::string& d, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8) | static_cast<uint8_t>(d[at + 3]);
}

// Width and height from a PNG's IHDR; 0, 0 when the file is none.
inline std::pair<int, int> PngSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (d.size() < 24 || d.compare(1, 3, "PNG") != 0 || d.compare(12, 4, "IHDR") != 0) return {0, 0};
  return {static_cast<int>(PngU32(d, 16)), static_cast<int>(PngU32(d, 20))};
}

// The pixel at px, py; -1s for anything but an 8-bit RGB or RGBA picture without interlace.
inline PngRgb PngPixel(const std::string& path, int px, int py) {
  std::ifstream f(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto [w, h] = PngSize(path);
  if (w <= 0 || h <= 0 || px < 0 || py < 0 || px >= w || py >= h || d.size() < 29 || d[24] != 8 || d[28] != 0 ||
      (d[25] != 2 && d[25] != 6))
    return {};
  const int channels = d[25] == 2 ? 3 : 4;
  std::string idat;
  for (size_t at = 8; at + 12 <= d.size();) {
    const uint32_t len = PngU32(d, at);
    if (at + 12 + len > d.size()) return {};
    if (d.compare(at + 4, 4, "IDAT") == 0) idat.append(d, at + 8, len);
    at += 12 + len;
  }
  const size_t stride = static_cast<size_t>(w) * channels;
  std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(h));
  uLongf rawLen = raw.size();
  if (::uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      rawLen != raw.size())
    return {};
  // Undo the row filters (PNG 9.2) up to the wanted row.
  std::vector<uint8_t> prev(stride, 0), row(stride);
  for (int y = 0; y <= py; ++y) {
    const uint8_t* in = raw.data() + static_cast<size_t>(y) * (stride + 1);
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0, b = prev[i],
                c = i >= static_cast<size_t>(channels) ? prev[i - channels] : 0;
      int pred = 0;
      switch (in[0]) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default: break;
      }
      row[i] = static_cast<uint8_t>(in[1 + i] + pred);
    }
    prev = row;
  }
  const uint8_t* rgb = row.data() + static_cast<size_t>(px) * channels;
  return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace baresiptest
