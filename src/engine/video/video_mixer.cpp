// The video mixer (video_mixer.h): pins swap on each Mix, the output is painted black and each
// pin's front picture is scaled into its cell with libyuv's linear filter.
#include "engine/video/video_mixer.h"

#include <libyuv/scale.h>

#include <cmath>
#include <cstring>

#include "utils/base/logger.h"

namespace qtx {

#define VM_LOG(expr) QTX_LOG("WRAPPER", utils::logger::kDebug, expr)

VideoMixer::MixPin::MixPin() : buffer_(new VideoDoubleBuffer()) {}

int VideoMixer::MixPin::SendRawFrame(int width, int height, const uint8_t* data, int length) {
  return buffer_->SetData(width, height, data, length);
}

int VideoMixer::MixPin::SendI420Frame(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                      int y_stride, int u_stride, int v_stride) {
  return buffer_->SetPlanes(width, height, y, u, v, y_stride, u_stride, v_stride);
}

int VideoMixer::MixPin::ResetSink(const CIFResolution& size, int) {
  return buffer_->Resize(size.Width(), size.Height());
}

VideoMixer::VideoMixer() : output_(new VideoBuffer()) { VM_LOG("VideoMixer " << static_cast<const void*>(this)); }

VideoMixer::VideoMixer(int width, int height)
    : output_(new VideoBuffer(width, height)), width_(width), height_(height) {
  VM_LOG("VideoMixer " << static_cast<const void*>(this) << " forced w= " << width << ", h= " << height);
  UpdateLayout();
}

VideoMixer::~VideoMixer() {
  VM_LOG("~VideoMixer " << static_cast<const void*>(this));
  while (!pins_.empty()) pins_.pop_back();
}

int VideoMixer::GridFor(int pins) {
  if (pins < 5) return 2;
  return static_cast<int>(std::sqrt(static_cast<float>(pins - 1))) + 1;
}

void VideoMixer::UpdateLayout() {
  layout_changed_ = true;
  grid_ = GridFor(static_cast<int>(pins_.size()));
  if (width_ > 0 && height_ > 0) {
    cell_width_ = static_cast<float>(width_) / static_cast<float>(grid_);
    cell_height_ = static_cast<float>(height_) / static_cast<float>(grid_);
  }
}

std::vector<VideoMixer::Rect> VideoMixer::Cells(int count, int grid, float cell_width, float cell_height) {
  std::vector<Rect> cells;
  int column = 0;
  float x = 0.0f, y = 0.0f;
  for (int i = 0; i < count; ++i) {
    Rect r;
    r.x = static_cast<int>(x);
    r.y = static_cast<int>(y);
    r.width = static_cast<int>(x + cell_width) - r.x - 1;
    r.height = static_cast<int>(y + cell_height) - r.y - 1;
    cells.push_back(r);
    if (++column >= grid) {
      column = 0;
      x = 0.0f;
      y += cell_height;
    } else {
      x += cell_width;
    }
  }
  return cells;
}

int VideoMixer::AddPin(AutoPtr<VideoSink>& out) {
  AutoPtr<MixPin> pin(new MixPin());
  pins_.push_back(pin);
  out = AutoPtr<VideoSink>(pin.get());
  UpdateLayout();
  return 0;
}

VideoSink* VideoMixer::GetFirstPin() const { return pins_.empty() ? nullptr : pins_.front().get(); }

int VideoMixer::Mix() {
  if (pins_.size() < 2) return -2;
  for (auto& pin : pins_) pin->Buffer().Swap();
  if (width_ <= 0 || height_ <= 0) {
    const VideoBuffer* first = pins_.front()->Buffer().GetFront();
    width_ = first->Width();
    height_ = first->Height();
    output_->Resize(width_, height_);
    grid_ = 0;
    VM_LOG("Mix " << static_cast<const void*>(this) << ": set dim " << width_ << "x" << height_);
  }
  // Only after the output size was just taken: the pins' layout is kept up to date by AddPin,
  // and a layout line on every picture would cost an allocation each time.
  if (grid_ < 2) {
    UpdateLayout();
    VM_LOG("Mix " << static_cast<const void*>(this) << ": set m [" << grid_ << "], " << cell_width_ << "x"
                  << cell_height_);
  }
  if (width_ <= 0 || height_ <= 0 || output_->Size() < width_ * height_ * 3 / 2) return 0;

  uint8_t* out = const_cast<uint8_t*>(output_->Data());
  const int luma = width_ * height_;
  std::memset(out, 16, static_cast<size_t>(luma));
  std::memset(out + luma, 128, static_cast<size_t>(output_->Size() - luma));
  const int half_width = width_ / 2;
  uint8_t* out_u = out + luma;
  uint8_t* out_v = out_u + luma / 4;

  if (cells_.size() != pins_.size() || layout_changed_) {
    cells_ = Cells(static_cast<int>(pins_.size()), grid_, cell_width_, cell_height_);
    logged_.resize(pins_.size(), Rect{-1, -1, -1, -1});
    layout_changed_ = false;
  }
  const std::vector<Rect>& cells = cells_;
  for (size_t i = 0; i < pins_.size(); ++i) {
    const VideoBuffer* front = pins_[i]->Buffer().GetFront();
    const Rect& r = cells[i];
    const int w = front->Width();
    const int h = front->Height();
    // Logged when the pin's picture size or its cell changes: a line per pin and picture
    // would cost an allocation per pin on every camera frame.
    const Rect placed{r.x, r.y, w, h};
    if (!(logged_[i] == placed)) {
      logged_[i] = placed;
      VM_LOG("Pin[" << i << "], " << w << "x" << h << " @ " << static_cast<int>(i) % grid_ << ":"
                    << static_cast<int>(i) / grid_ << " -> " << r.x << ":" << r.y << ", " << r.width << "x"
                    << r.height);
    }
    // A raw frame keeps its sender's length: one shorter than what the scaler reads (the
    // three planes of its stated size) would be read past its end, so its cell stays black.
    const long long needed = static_cast<long long>(w) * h + 2LL * ((w + 1) / 2) * ((h + 1) / 2);
    if (front->Data() == nullptr || w <= 0 || h <= 0 || front->Size() < needed) continue;
    if (r.width <= 0 || r.height <= 0 || r.x + r.width >= width_ || r.y + r.height >= height_) continue;
    const uint8_t* y = front->Data();
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + (w * h) / 4;
    const size_t chroma = static_cast<size_t>(r.y / 2) * half_width + r.x / 2;
    libyuv::I420Scale(y, w, u, w / 2, v, w / 2, w, h, out + static_cast<size_t>(r.y) * width_ + r.x, width_,
                      out_u + chroma, half_width, out_v + chroma, half_width, r.width, r.height, libyuv::kFilterLinear);
  }
  return 0;
}

}  // namespace qtx
