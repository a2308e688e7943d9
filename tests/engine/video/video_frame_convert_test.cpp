// The host's 4-byte pictures turned into I420: every supported byte order against the
// BT.601 studio-range values of known colours, pixel by pixel and per 2x2 chroma block, and
// the frames that must be refused.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/video/video_frame_convert.h"

namespace {

struct Rgb {
  int r, g, b;
};

// BT.601, studio range (Y 16..235, Cb/Cr 16..240).
double Luma(Rgb c) { return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0; }
double Cb(Rgb c) { return 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0; }
double Cr(Rgb c) { return 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0; }

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// A 4x4 picture of four 2x2 quadrants: top left, top right, bottom left, bottom right.
constexpr int kSide = 4;
const std::array<Rgb, 4> kQuadrants = {kRed, kGreen, kBlue, kWhite};

Rgb PixelAt(int x, int y) { return kQuadrants[(y / 2) * 2 + (x / 2)]; }

// The picture in a format's byte order; alpha 255 except where the row asks otherwise.
std::vector<uint8_t> Picture(int format, uint8_t alpha = 255) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const Rgb c = PixelAt(x, y);
      const auto r = static_cast<uint8_t>(c.r), g = static_cast<uint8_t>(c.g), b = static_cast<uint8_t>(c.b);
      if (format == qtx::kPixelBytesABGR) {
        bytes.insert(bytes.end(), {alpha, b, g, r});
      } else {
        bytes.insert(bytes.end(), {r, g, b, alpha});
      }
    }
  }
  return bytes;
}

// libyuv's fixed-point rows may round one step apart from the exact matrix.
constexpr double kTolerance = 2.0;

class EachFormat : public ::testing::TestWithParam<int> {};

TEST_P(EachFormat, KnownColoursGiveTheirStudioRangeValues) {
  const std::vector<uint8_t> frame = Picture(GetParam());
  std::vector<uint8_t> out;
  ASSERT_TRUE(qtx::ConvertToI420(frame.data(), frame.size(), kSide, kSide, GetParam(), out));
  ASSERT_EQ(out.size(), qtx::I420FrameSize(kSide, kSide));
  ASSERT_EQ(out.size(), 24u);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      EXPECT_NEAR(out[y * kSide + x], Luma(PixelAt(x, y)), kTolerance) << "Y at " << x << "," << y;
    }
  }
  // U plane at width x height, V plane a quarter of that further; one sample per quadrant.
  const size_t u = kSide * kSide;
  const size_t v = u + u / 4;
  for (int q = 0; q < 4; ++q) {
    EXPECT_NEAR(out[u + q], Cb(kQuadrants[q]), kTolerance) << "U of quadrant " << q;
    EXPECT_NEAR(out[v + q], Cr(kQuadrants[q]), kTolerance) << "V of quadrant " << q;
  }
}

TEST_P(EachFormat, AlphaIsIgnored) {
  const std::vector<uint8_t> opaque = Picture(GetParam(), 255);
  const std::vector<uint8_t> clear = Picture(GetParam(), 0);
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  ASSERT_TRUE(qtx::ConvertToI420(opaque.data(), opaque.size(), kSide, kSide, GetParam(), a));
  ASSERT_TRUE(qtx::ConvertToI420(clear.data(), clear.size(), kSide, kSide, GetParam(), b));
  EXPECT_EQ(a, b);
}

INSTANTIATE_TEST_SUITE_P(Formats, EachFormat, ::testing::Values(qtx::kPixelBytesABGR, qtx::kPixelBytesRGBA));

TEST(ConvertToI420, BlackAndWhiteAreTheRangeEnds) {
  for (const Rgb c : {kBlack, kWhite}) {
    std::vector<uint8_t> frame;
    for (int i = 0; i < 4; ++i) frame.insert(frame.end(), {255, static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)});
    std::vector<uint8_t> out;
    ASSERT_TRUE(qtx::ConvertToI420(frame.data(), frame.size(), 2, 2, qtx::kPixelBytesABGR, out));
    const int luma = c.r == 0 ? 16 : 235;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], luma, 1);
    EXPECT_NEAR(out[4], 128, 1);
    EXPECT_NEAR(out[5], 128, 1);
  }
}

TEST(ConvertToI420, A640x480FrameFills460800Bytes) {
  std::vector<uint8_t> frame(640 * 480 * 4, 0x80);
  std::vector<uint8_t> out;
  ASSERT_TRUE(qtx::ConvertToI420(frame.data(), frame.size(), 640, 480, qtx::kPixelBytesABGR, out));
  EXPECT_EQ(out.size(), 460800u);
}

struct Refused {
  const char* why;
  int width;
  int height;
  int format;
  long lengthDelta;  // bytes more (or fewer) than width x height x 4
  bool nullFrame;
};

class RefusedFrames : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFrames, LeaveTheOutputAlone) {
  const Refused& row = GetParam();
  std::vector<uint8_t> frame(64 * 64 * 4 + 64, 0x11);
  const long wanted = static_cast<long>(row.width > 0 ? row.width : 0) * (row.height > 0 ? row.height : 0) * 4;
  const size_t length = static_cast<size_t>(std::max(0L, wanted + row.lengthDelta));
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_FALSE(qtx::ConvertToI420(row.nullFrame ? nullptr : frame.data(), length, row.width, row.height, row.format,
                                  out))
      << row.why;
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << row.why;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedFrames,
    ::testing::Values(Refused{"zero width", 0, 4, 1, 0, false}, Refused{"negative width", -4, 4, 1, 0, false},
                      Refused{"odd width", 3, 4, 1, 0, false}, Refused{"odd height", 4, 5, 2, 0, false},
                      Refused{"zero height", 4, 0, 2, 0, false}, Refused{"too wide", 16386, 2, 1, 0, true},
                      Refused{"one byte short", 8, 8, 1, -1, false}, Refused{"empty buffer", 8, 8, 2, -256, false},
                      Refused{"null frame", 8, 8, 1, 0, true}, Refused{"I420 is not converted", 8, 8, 0, 0, false},
                      Refused{"unknown format", 8, 8, 3, 0, false}, Refused{"negative format", 8, 8, -1, 0, false}));

}  // namespace
