// The video mixer: grid and cell rectangles, what is drawn where, and pictures it refuses.
#include "engine/video/video_mixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace qtx {
namespace {

using Rect = VideoMixer::Rect;

TEST(VideoMixer, GridsAndCells) {
  const std::pair<int, int> grids[] = {{0, 2}, {1, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}, {16, 4}, {17, 5}, {25, 5}};
  for (auto [pins, grid] : grids) EXPECT_EQ(VideoMixer::GridFor(pins), grid) << pins;

  struct Case {
    int pins, width, height;
    std::vector<Rect> cells;
  };
  const Case cases[] = {
      {2, 640, 480, {{0, 0, 319, 239}, {320, 0, 319, 239}}},
      {5, 352, 288, {{0, 0, 116, 95}, {117, 0, 116, 95}, {234, 0, 117, 95}, {0, 96, 116, 95}, {117, 96, 116, 95}}},
      {10,
       640,
       480,
       {{0, 0, 159, 119},
        {160, 0, 159, 119},
        {320, 0, 159, 119},
        {480, 0, 159, 119},
        {0, 120, 159, 119},
        {160, 120, 159, 119},
        {320, 120, 159, 119},
        {480, 120, 159, 119},
        {0, 240, 159, 119},
        {160, 240, 159, 119}}},
  };
  for (const auto& c : cases) {
    const int g = VideoMixer::GridFor(c.pins);
    const auto cells = VideoMixer::Cells(c.pins, g, static_cast<float>(c.width) / static_cast<float>(g),
                                         static_cast<float>(c.height) / static_cast<float>(g));
    ASSERT_EQ(cells.size(), c.cells.size()) << c.pins;
    for (size_t i = 0; i < cells.size(); ++i) {
      EXPECT_TRUE(cells[i] == c.cells[i]) << c.pins << " pins, cell " << i << ": " << cells[i].x << "," << cells[i].y
                                          << " " << cells[i].width << "x" << cells[i].height;
    }
  }
}

std::vector<uint8_t> Flat(int w, int h, uint8_t y, uint8_t u) {
  std::vector<uint8_t> f(static_cast<size_t>(w * h * 3 / 2), 128);
  std::fill(f.begin(), f.begin() + w * h, y);
  std::fill(f.begin() + w * h, f.begin() + w * h + w * h / 4, u);
  return f;
}

uint8_t YAt(const VideoBuffer& b, int x, int y) { return b.Data()[y * b.Width() + x]; }
uint8_t UAt(const VideoBuffer& b, int x, int y) {
  return b.Data()[b.Width() * b.Height() + (y / 2) * (b.Width() / 2) + x / 2];
}

TEST(VideoMixer, DrawsEachPictureInItsCell) {
  AutoPtr<VideoMixer> mixer(new VideoMixer());
  AutoPtr<VideoSink> first, second;
  ASSERT_EQ(mixer->AddPin(first), 0);
  EXPECT_EQ(mixer->Mix(), -2) << "one pin";
  EXPECT_EQ(mixer->Output().Size(), 0) << "left untouched";
  ASSERT_EQ(mixer->AddPin(second), 0);
  EXPECT_EQ(mixer->GetFirstPin(), first.get());

  // Nothing is drawn until the first pin has a picture; its size becomes the output's.
  const auto other = Flat(320, 240, 50, 90);
  second->SendRawFrame(320, 240, other.data(), static_cast<int>(other.size()));
  EXPECT_EQ(mixer->Mix(), 0);
  EXPECT_EQ(mixer->Output().Size(), 0);
  const auto local = Flat(640, 480, 235, 60);
  first->SendRawFrame(640, 480, local.data(), static_cast<int>(local.size()));
  EXPECT_EQ(mixer->Mix(), 0);
  const VideoBuffer& out = mixer->Output();
  ASSERT_EQ(out.Width(), 640);
  ASSERT_EQ(out.Height(), 480);
  EXPECT_EQ(YAt(out, 10, 10), 235);
  EXPECT_EQ(UAt(out, 10, 10), 60);
  EXPECT_EQ(YAt(out, 330, 10), 50) << "the second pin's picture, kept from before";
  EXPECT_EQ(UAt(out, 330, 10), 90);
  EXPECT_EQ(YAt(out, 319, 10), 16) << "the black line right of a picture";
  EXPECT_EQ(YAt(out, 10, 239), 16) << "and below it";
  EXPECT_EQ(YAt(out, 10, 300), 16) << "the bottom row stays black";
  EXPECT_EQ(UAt(out, 10, 300), 128);

  // A later picture of another size is scaled; the output keeps its first size.
  const auto small = Flat(160, 120, 200, 60);
  first->SendRawFrame(160, 120, small.data(), static_cast<int>(small.size()));
  EXPECT_EQ(mixer->Mix(), 0);
  EXPECT_EQ(out.Width(), 640);
  EXPECT_EQ(YAt(out, 300, 230), 200);

  // A raw picture shorter than its stated size is not read past its end: its cell is black.
  second->SendRawFrame(320, 240, other.data(), 100);
  EXPECT_EQ(mixer->Mix(), 0);
  EXPECT_EQ(YAt(out, 330, 10), 16);
  EXPECT_EQ(UAt(out, 330, 10), 128);
  EXPECT_EQ(YAt(out, 10, 10), 200);
}

TEST(VideoMixer, ForcedSizeAndOddRows) {
  AutoPtr<VideoMixer> mixer(new VideoMixer(96, 99));
  std::vector<AutoPtr<VideoSink>> pins(5);
  for (auto& p : pins) ASSERT_EQ(mixer->AddPin(p), 0);
  EXPECT_EQ(mixer->Grid(), 3);
  const uint8_t y = 180, u = 200;
  const auto pic = Flat(64, 64, y, u);
  // Through the planes entry: the fourth pin sits at row 1, which starts at line 33.
  pins[3]->SendI420Frame(64, 64, pic.data(), pic.data() + 64 * 64, pic.data() + 64 * 64 * 5 / 4, 64, 32, 32);
  EXPECT_EQ(mixer->Mix(), 0);
  const VideoBuffer& out = mixer->Output();
  EXPECT_EQ(YAt(out, 0, 33), y);
  EXPECT_EQ(YAt(out, 0, 32), 16);
  EXPECT_EQ(UAt(out, 0, 33), u) << "chroma from row 33 / 2 = 16";
  EXPECT_EQ(UAt(out, 0, 30), 128);
  EXPECT_EQ(YAt(out, 40, 40), 16) << "the fifth pin has no picture";
}

}  // namespace
}  // namespace qtx
