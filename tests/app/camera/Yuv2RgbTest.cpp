// The I420 to RGB24 converter: the integer formula with its clamps, the backwards (bottom-up,
// mirrored) placement, odd sizes and separately given planes.

#include <gtest/gtest.h>

#include <vector>

#include "app/camera/Yuv2Rgb.h"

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
      {16, 128, 128, 0, 0, 0},     {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
      {81, 90, 240, 255, 0, 0},    {0, 128, 128, 0, 0, 0},         {255, 255, 255, 255, 125, 255},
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

}  // namespace
