// G.711 companding against the code values of the G.711 tables.
#include "engine/codec/g711.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/codec/speech_signal.h"

namespace qtx {
namespace {

// Reconstruction levels as G.711 defines them from the code's sign, segment and step bits
// (A-law: even bits inverted, mu-law: all bits inverted), on the 16-bit scale.
int ExpectedAlaw(uint8_t code) {
  const int a = code ^ 0x55;
  const int seg = (a >> 4) & 7;
  const int q = a & 15;
  const int magnitude = seg == 0 ? (2 * q + 1) : ((2 * q + 33) << (seg - 1));
  return (a & 0x80) ? magnitude * 8 : -magnitude * 8;
}

int ExpectedUlaw(uint8_t code) {
  const int u = ~code & 0xFF;
  const int seg = (u >> 4) & 7;
  const int q = u & 15;
  const int magnitude = ((2 * q + 33) << seg) - 33;
  return (u & 0x80) ? -magnitude * 4 : magnitude * 4;
}

TEST(G711, DecodesEveryCodeToItsLevel) {
  for (int code = 0; code < 256; ++code) {
    const uint8_t c = static_cast<uint8_t>(code);
    EXPECT_EQ(g711::AlawToLinear(c), ExpectedAlaw(c)) << code;
    EXPECT_EQ(g711::UlawToLinear(c), ExpectedUlaw(c)) << code;
  }
  // Anchors of the tables: the smallest and largest levels.
  EXPECT_EQ(g711::AlawToLinear(0xD5), 8);
  EXPECT_EQ(g711::AlawToLinear(0x2A), -32256);
  EXPECT_EQ(g711::UlawToLinear(0xFF), 0);
  EXPECT_EQ(g711::UlawToLinear(0x80), 32124);
}

struct EncodeCase {
  int16_t pcm;
  uint8_t alaw;
  uint8_t ulaw;
};

const EncodeCase kEncodeCases[] = {
    {0, 0xD5, 0xFF},      {-1, 0x55, 0x7F},     {32767, 0xAA, 0x80}, {-32768, 0x2A, 0x00},
    {8, 0xD5, 0xFE},      {1000, 0xFA, 0xCE},   {-1000, 0x7A, 0x4E}, {4000, 0x9A, 0xAF},
};

TEST(G711, EncodesTableValues) {
  for (const auto& c : kEncodeCases) {
    EXPECT_EQ(g711::LinearToAlaw(c.pcm), c.alaw) << "pcm " << c.pcm;
    EXPECT_EQ(g711::LinearToUlaw(c.pcm), c.ulaw) << "pcm " << c.pcm;
  }
}

TEST(G711, EveryCodeSurvivesDecodeThenEncode) {
  for (int code = 0; code < 256; ++code) {
    const uint8_t c = static_cast<uint8_t>(code);
    EXPECT_EQ(g711::LinearToAlaw(g711::AlawToLinear(c)), c) << code;
    // mu-law has two codes for zero; negative zero encodes back as positive zero.
    const uint8_t expect = (c == 0x7F) ? 0xFF : c;
    EXPECT_EQ(g711::LinearToUlaw(g711::UlawToLinear(c)), expect) << code;
  }
}

TEST(G711, EncodingStaysInsideTheDecodedInterval) {
  // Each code covers one interval and decodes to its middle: the error never exceeds half
  // the step of the segment (at most 512 for A-law, 516 for mu-law including the bias).
  for (int x = -32768; x <= 32767; ++x) {
    const int16_t pcm = static_cast<int16_t>(x);
    ASSERT_LE(std::abs(g711::AlawToLinear(g711::LinearToAlaw(pcm)) - x), 512 + 1) << x;
    if (std::abs(x) <= 32124) {
      ASSERT_LE(std::abs(g711::UlawToLinear(g711::LinearToUlaw(pcm)) - x), 516 + 1) << x;
    }
  }
}

TEST(G711, SpeechRoundTripQuality) {
  auto speech = test::SpeechLike(8000, 8000);
  std::vector<uint8_t> coded(speech.size());
  std::vector<int16_t> back(speech.size());
  g711::EncodeAlaw(speech.data(), speech.size(), coded.data());
  g711::DecodeAlaw(coded.data(), coded.size(), back.data());
  EXPECT_GT(test::SegmentalSnr(speech, back, 0, 80), 30.0);
  g711::EncodeUlaw(speech.data(), speech.size(), coded.data());
  g711::DecodeUlaw(coded.data(), coded.size(), back.data());
  EXPECT_GT(test::SegmentalSnr(speech, back, 0, 80), 30.0);
}

}  // namespace
}  // namespace qtx
