// Builds one I420 picture from the latest pictures of several inputs, laid out in a square
// grid in the order the inputs were added, each scaled into its cell. Inputs are pins that any
// producer pushes frames into from its own thread; AddPin and Mix run on the owner's thread
// (the video conference's camera thread), never at the same time.
#pragma once

#include <vector>

#include "engine/core/object.h"
#include "engine/video/video_buffer.h"
#include "engine/video/video_sink.h"

namespace qtx {

class VideoMixer : public BaseObject {
 public:
  // One input: keeps the producer's latest picture in a double buffer until Mix takes it.
  class MixPin : public PictureSink, public BaseObject {
   public:
    MixPin();
    int SendRawFrame(int width, int height, const uint8_t* data, int length) override;
    int SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v, int y_stride,
                      int u_stride, int v_stride) override;
    int ResetSink(const CIFResolution& size, int bitrate) override;

    VideoDoubleBuffer& Buffer() { return *buffer_; }

   protected:
    ~MixPin() override = default;

   private:
    AutoPtr<VideoDoubleBuffer> buffer_;
  };

  // Where a picture goes in the output.
  struct Rect {
    int x, y, width, height;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
  };

  VideoMixer();
  // An output of that size from the start, black until the first Mix.
  VideoMixer(int width, int height);

  // A new pin appended to the inputs; out gets it with one reference for the caller.
  int AddPin(AutoPtr<VideoSink>& out);
  VideoSink* GetFirstPin() const;
  // Composes the output from every pin's latest picture; -2 with fewer than 2 pins.
  int Mix();

  const VideoBuffer& Output() const { return *output_; }
  int Grid() const { return grid_; }
  size_t PinCount() const { return pins_.size(); }

  // Cells per row and column for n pins: the smallest g >= 2 with g x g >= n.
  static int GridFor(int pins);
  // The rectangles of the first `count` cells, walked row by row; each picture is one pixel
  // narrower and lower than its cell, leaving a black line right of and below it.
  static std::vector<Rect> Cells(int count, int grid, float cell_width, float cell_height);

 protected:
  ~VideoMixer() override;

 private:
  void UpdateLayout();

  AutoPtr<VideoBuffer> output_;        // the mixed picture, packed I420
  std::vector<AutoPtr<MixPin>> pins_;  // in the order they were added
  int width_ = 0;                      // output size, 0 until known
  int height_ = 0;
  int grid_ = 2;
  float cell_width_ = 0;
  float cell_height_ = 0;
  bool layout_changed_ = true;
  std::vector<Rect> cells_;   // the pins' rectangles for the present layout
  std::vector<Rect> logged_;  // per pin: cell origin and picture size last logged
};

}  // namespace qtx
