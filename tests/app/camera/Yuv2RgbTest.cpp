// The I420 to RGB24 converter: the integer formula with its clamps, the backwards (bottom-up,
// mirrored) placement, odd sizes and separately given planes; the fast row form (and the plain
// one it falls back to) against a per-pixel reference of the formula, byte for byte.

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "app/camera/Yuv2Rgb.h"
#include "app/camera/Yuv2RgbRows.h"

namespace {

using qtxVideo::CYuv2Rgb;

std::vector<uint8_t> Flat(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  const size_t luma = static_cast<size_t>(width) * height;
  std::vector<uint8_t> frame(luma, y);
  frame.insert(frame.end(), luma / 4, u);
  frame.insert(frame.end(), luma / 4, v);
  return frame;
}

TEST(Yuv2Rgb, PixelTable) {
  struct Row {
    uint8_t y, u, v;
    uint8_t r, g, b;
  } rows[] = {
      {16, 128, 128, 0, 0, 0},  {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
      {81, 90, 240, 255, 0, 0}, {0, 128, 128, 0, 0, 0},         {255, 255, 255, 255, 125, 255},
  };
  for (const Row& row : rows) {
    CYuv2Rgb converter(2, 2);
    const std::vector<uint8_t> frame = Flat(2, 2, row.y, row.u, row.v);
    converter.Convert(frame.data(), frame.size());
    ASSERT_EQ(converter.OutputSize(), 12u);
    for (int pixel = 0; pixel < 4; ++pixel) {
      const uint8_t* bgr = converter.Output() + 3 * pixel;
      EXPECT_EQ(bgr[0], row.b) << int(row.y) << "," << int(row.u) << "," << int(row.v);
      EXPECT_EQ(bgr[1], row.g) << int(row.y) << "," << int(row.u) << "," << int(row.v);
      EXPECT_EQ(bgr[2], row.r) << int(row.y) << "," << int(row.u) << "," << int(row.v);
    }
  }
}

TEST(Yuv2Rgb, TheFirstSourcePixelLandsOnTheLastBytes) {
  // 4 x 2, grey chroma: luma k at row r, column c is 16 + 10 x (r x 4 + c).
  std::vector<uint8_t> frame = Flat(4, 2, 0, 128, 128);
  for (int i = 0; i < 8; ++i) frame[static_cast<size_t>(i)] = static_cast<uint8_t>(16 + 10 * i);
  CYuv2Rgb converter(4, 2);
  converter.Convert(frame.data(), frame.size());
  for (int i = 0; i < 8; ++i) {
    const uint8_t* bgr = converter.Output() + converter.OutputSize() - 3 * (1 + i);
    const int expected = (298 * (10 * i) + 128) >> 8;
    EXPECT_EQ(bgr[0], expected) << i;
    EXPECT_EQ(bgr[1], expected) << i;
    EXPECT_EQ(bgr[2], expected) << i;
  }
}

TEST(Yuv2Rgb, AnOddFrameIsConvertedOnTheEvenGridIntoTheEndOfItsOutput) {
  CYuv2Rgb converter(641, 481);
  EXPECT_EQ(converter.Width(), 640);
  EXPECT_EQ(converter.Height(), 480);
  EXPECT_EQ(converter.OutputSize(), 641u * 481u * 3u);
  std::vector<uint8_t> output(641 * 481 * 3, 0xAA);
  converter.AttachBuffer(output.data(), output.size());
  const std::vector<uint8_t> frame = Flat(640, 480, 235, 128, 128);
  converter.Convert(frame.data(), frame.size());
  const size_t untouched = output.size() - 640u * 480u * 3u;
  EXPECT_EQ(output[0], 0xAA);
  EXPECT_EQ(output[untouched - 1], 0xAA);
  EXPECT_EQ(output[untouched], 255);
  EXPECT_EQ(output.back(), 255);

  // An attached buffer too small for the even grid is left alone rather than written before.
  std::vector<uint8_t> small(30, 0xAA);
  converter.AttachBuffer(small.data(), small.size());
  converter.Convert(frame.data(), frame.size());
  EXPECT_EQ(small, std::vector<uint8_t>(30, 0xAA));

  CYuv2Rgb empty(1, 1);
  empty.Convert(frame.data(), frame.size());  // an even size of 0: nothing to do
}

TEST(Yuv2Rgb, PlanesWithTheirOwnStrides) {
  // 2 x 2 with padded rows: Y rows of 4 bytes, chroma rows of 3.
  const uint8_t y[] = {235, 235, 9, 9, 16, 16, 9, 9};
  const uint8_t u[] = {128, 9, 9};
  const uint8_t v[] = {128, 9, 9};
  std::vector<uint8_t> output(12, 0);
  CYuv2Rgb::ConvertPlanes(output.data(), output.size(), 2, 2, y, u, v, 4, 3, 3);
  // The top row (white) ends the output; the bottom row (black) begins it.
  EXPECT_EQ(output, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}));
}

// Three planes with their own row strides; bytes past each row's end are padding that must
// not reach the output.
struct Planes {
  int width = 0, height = 0;
  int yStride = 0, uStride = 0, vStride = 0;
  std::vector<uint8_t> y, u, v;
};

enum class Fill { kRandom, kZero, kFull, kExtremes };

Planes MakePlanes(int width, int height, int yPad, int uPad, int vPad, Fill fill, uint32_t seed) {
  Planes p;
  p.width = width;
  p.height = height;
  const int chromaWidth = width / 2, chromaHeight = height / 2;
  p.yStride = width + yPad;
  p.uStride = chromaWidth + uPad;
  p.vStride = chromaWidth + vPad;
  std::mt19937 random(seed);
  const auto plane = [&](std::vector<uint8_t>& bytes, int stride, int columns, int rows, int which) {
    bytes.assign(static_cast<size_t>(stride) * (rows > 0 ? rows : 1), 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < stride; ++c) {
        uint8_t value = static_cast<uint8_t>(random());
        if (c < columns) {
          switch (fill) {
            case Fill::kRandom: break;
            case Fill::kZero: value = 0; break;
            case Fill::kFull: value = 255; break;
            // Every mix of 0 and 255 in Y, U and V: Y flips per pixel, U per chroma column,
            // V per chroma row.
            case Fill::kExtremes: value = ((which == 0 ? r + c : which == 1 ? c : r) % 2) ? 255 : 0; break;
          }
        }
        bytes[static_cast<size_t>(r) * stride + c] = value;
      }
  };
  plane(p.y, p.yStride, width, height, 0);
  plane(p.u, p.uStride, chromaWidth, chromaHeight, 1);
  plane(p.v, p.vStride, chromaWidth, chromaHeight, 2);
  return p;
}

// The formula pixel by pixel into a buffer of outputSize bytes, as the converter places it.
std::vector<uint8_t> Reference(const Planes& p, size_t outputSize, uint8_t untouched) {
  std::vector<uint8_t> out(outputSize, untouched);
  const int w = p.width & ~1, h = p.height & ~1;
  const auto channel = [](int32_t sum) -> uint8_t { return sum < 0 ? 0 : sum > 65535 ? 255 : sum >> 8; };
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const int32_t luma = p.y[static_cast<size_t>(r) * p.yStride + c];
      const int32_t d = p.u[static_cast<size_t>(r / 2) * p.uStride + c / 2] - 128;
      const int32_t e = p.v[static_cast<size_t>(r / 2) * p.vStride + c / 2] - 128;
      const int32_t l = 298 * (luma - 16);
      uint8_t* bgr = out.data() + outputSize - 3 * (1 + static_cast<size_t>(r) * w + c);
      bgr[0] = channel(l + 516 * d + 128);
      bgr[1] = channel(l - 100 * d - 208 * e + 128);
      bgr[2] = channel(l + 409 * e + 128);
    }
  return out;
}

// The first byte where two outputs differ, with its pixel, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + " (" + std::to_string(i / 3) + " pixels in, channel " +
             std::to_string(i % 3) + "): " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  return got.size() == want.size() ? "" : "sizes differ";
}

TEST(Yuv2Rgb, EveryPathGivesTheFormulasBytesForATableOfFrames) {
  struct Case {
    int width, height, yPad, uPad, vPad;
    Fill fill;
  } cases[] = {
      {2, 2, 0, 0, 0, Fill::kRandom},       {2, 2, 0, 0, 0, Fill::kExtremes},   {640, 480, 0, 0, 0, Fill::kRandom},
      {641, 481, 0, 0, 0, Fill::kRandom},   {641, 481, 7, 3, 5, Fill::kRandom}, {16, 2, 0, 0, 0, Fill::kExtremes},
      {17, 3, 0, 0, 0, Fill::kRandom},      {18, 4, 0, 0, 0, Fill::kRandom},    {30, 6, 0, 0, 0, Fill::kExtremes},
      {32, 2, 0, 0, 0, Fill::kRandom},      {34, 34, 30, 1, 9, Fill::kRandom},  {47, 9, 17, 8, 0, Fill::kExtremes},
      {48, 6, 0, 0, 0, Fill::kZero},        {48, 6, 0, 0, 0, Fill::kFull},      {352, 288, 64, 32, 32, Fill::kRandom},
      {176, 144, 0, 0, 0, Fill::kExtremes}, {3, 5, 1, 1, 1, Fill::kRandom},     {1, 1, 0, 0, 0, Fill::kRandom},
      {1, 7, 0, 0, 0, Fill::kRandom},       {9, 1, 0, 0, 0, Fill::kRandom},
  };
  uint32_t seed = 1;
  for (const Case& k : cases) {
    const Planes p = MakePlanes(k.width, k.height, k.yPad, k.uPad, k.vPad, k.fill, seed++);
    const std::string name = std::to_string(k.width) + "x" + std::to_string(k.height) + " pads " +
                             std::to_string(k.yPad) + "/" + std::to_string(k.uPad) + "/" + std::to_string(k.vPad) +
                             " fill " + std::to_string(static_cast<int>(k.fill));
    // 16 bytes more than the picture in front: nothing may be written before the even grid.
    const size_t outputSize = static_cast<size_t>(k.width) * k.height * 3 + 16;
    const std::vector<uint8_t> want = Reference(p, outputSize, 0xA5);

    std::vector<uint8_t> planes(outputSize, 0xA5);
    CYuv2Rgb::ConvertPlanes(planes.data(), planes.size(), k.width, k.height, p.y.data(), p.u.data(), p.v.data(),
                            p.yStride, p.uStride, p.vStride);
    EXPECT_EQ(FirstDifference(planes, want), "") << name << ", planes";

    const int w = k.width & ~1, h = k.height & ~1;
    if (w > 0 && h > 0) {
      std::vector<uint8_t> plain(outputSize, 0xA5);
      qtxVideo::yuv2rgb::ConvertRowsPlain(plain.data() + plain.size(), w, h, p.y.data(), p.u.data(), p.v.data(),
                                          p.yStride, p.uStride, p.vStride);
      EXPECT_EQ(FirstDifference(plain, want), "") << name << ", plain rows";
    }

    // Convert reads one packed frame of the even grid.
    if (k.yPad == 0 && k.uPad == 0 && k.vPad == 0 && k.width % 2 == 0 && k.height % 2 == 0) {
      std::vector<uint8_t> frame = p.y;
      frame.insert(frame.end(), p.u.begin(), p.u.end());
      frame.insert(frame.end(), p.v.begin(), p.v.end());
      std::vector<uint8_t> converted(outputSize, 0xA5);
      CYuv2Rgb converter(k.width, k.height);
      converter.AttachBuffer(converted.data(), converted.size());
      converter.Convert(frame.data(), frame.size());
      EXPECT_EQ(FirstDifference(converted, want), "") << name << ", frame";
    }
  }
}

TEST(Yuv2Rgb, EveryLumaAndChromaCombinationGivesTheFormulasBytes) {
  // 512 x 512 frames whose 2 x 2 blocks carry every U (column) and V (row) value; frame k's
  // blocks hold the lumas 4k..4k+3, so 64 frames reach all 256^3 combinations.
  Planes p = MakePlanes(512, 512, 0, 0, 0, Fill::kZero, 0);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      p.u[static_cast<size_t>(r) * 256 + c] = static_cast<uint8_t>(c);
      p.v[static_cast<size_t>(r) * 256 + c] = static_cast<uint8_t>(r);
    }
  std::vector<uint8_t> got(512 * 512 * 3);
  for (int k = 0; k < 64; ++k) {
    for (int r = 0; r < 512; ++r)
      for (int c = 0; c < 512; ++c)
        p.y[static_cast<size_t>(r) * 512 + c] = static_cast<uint8_t>(4 * k + 2 * (r % 2) + c % 2);
    CYuv2Rgb::ConvertPlanes(got.data(), got.size(), 512, 512, p.y.data(), p.u.data(), p.v.data(), 512, 256, 256);
    const std::vector<uint8_t> want = Reference(p, got.size(), 0);
    ASSERT_EQ(FirstDifference(got, want), "") << "lumas " << 4 * k << ".." << 4 * k + 3;
  }
}

}  // namespace
