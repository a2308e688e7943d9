// Key-frame starts read from VP8 and H.264 payload headers, a table of payloads each format
// writes (with and without the VP8 extensions, H.264 alone, aggregated and fragmented).
#include "engine/video/stream/video_key_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qtx::KeyFrameFormat;

TEST(VideoKeyFrame, StartsOfKeyFrames) {
  struct Row {
    const char* name;
    KeyFrameFormat format;
    std::vector<uint8_t> payload;
    bool key;
  };
  const Row rows[] = {
      {"VP8 key frame start", KeyFrameFormat::kVp8, {0x10, 0x00, 0x9d}, true},
      {"VP8 delta frame start", KeyFrameFormat::kVp8, {0x10, 0x01, 0x9d}, false},
      {"VP8 key frame, not the start", KeyFrameFormat::kVp8, {0x00, 0x00}, false},
      {"VP8 partition 1", KeyFrameFormat::kVp8, {0x11, 0x00}, false},
      {"VP8 7-bit picture ID", KeyFrameFormat::kVp8, {0x90, 0x80, 0x05, 0x00}, true},
      {"VP8 15-bit picture ID", KeyFrameFormat::kVp8, {0x90, 0x80, 0x85, 0x05, 0x00}, true},
      {"VP8 15-bit picture ID, delta", KeyFrameFormat::kVp8, {0x90, 0x80, 0x85, 0x05, 0x01}, false},
      {"VP8 picture ID, TL0PICIDX, TID", KeyFrameFormat::kVp8, {0x90, 0xe0, 0x05, 0x07, 0x40, 0x00}, true},
      {"VP8 cut short", KeyFrameFormat::kVp8, {0x90, 0x80}, false},
      {"H.264 IDR slice", KeyFrameFormat::kH264, {0x65, 0x88}, true},
      {"H.264 sequence parameter set", KeyFrameFormat::kH264, {0x67, 0x42}, true},
      {"H.264 non-IDR slice", KeyFrameFormat::kH264, {0x41, 0x9a}, false},
      {"H.264 STAP-A with SPS", KeyFrameFormat::kH264, {0x78, 0x00, 0x05, 0x67, 0x42}, true},
      {"H.264 STAP-A with a slice", KeyFrameFormat::kH264, {0x78, 0x00, 0x05, 0x41, 0x9a}, false},
      {"H.264 FU-A start of IDR", KeyFrameFormat::kH264, {0x7c, 0x85, 0x88}, true},
      {"H.264 FU-A middle of IDR", KeyFrameFormat::kH264, {0x7c, 0x05, 0x88}, false},
      {"H.264 FU-A start of a slice", KeyFrameFormat::kH264, {0x7c, 0x81, 0x9a}, false},
      {"unknown format", KeyFrameFormat::kUnknown, {0x10, 0x00}, false},
      {"empty", KeyFrameFormat::kVp8, {}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(qtx::StartsKeyFrame(row.format, row.payload.data(), row.payload.size()), row.key) << row.name;
  }
  EXPECT_EQ(qtx::KeyFrameFormatOf("vp8"), KeyFrameFormat::kVp8);
  EXPECT_EQ(qtx::KeyFrameFormatOf("H264"), KeyFrameFormat::kH264);
  EXPECT_EQ(qtx::KeyFrameFormatOf("JPEG"), KeyFrameFormat::kUnknown);
}

}  // namespace
