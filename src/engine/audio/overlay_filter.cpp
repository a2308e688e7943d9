// Overlay filter modes; see overlay_filter.h.
#include "engine/audio/overlay_filter.h"

#include <cstring>

namespace qtx::audio {

const char* OverlayFilter::ModeName(int mode) {
  switch (mode) {
    case Bypass: return "Bypass";
    case Mute: return "Mute";
    case Play: return "Play";
    case Paused: return "Paused";
    default: return "";
  }
}

OverlayFilter::~OverlayFilter() { overlay_.reset(); }

void OverlayFilter::SetMode(Mode mode) {
  if (mode == Mute) muted_ = true;
  if (mode == Bypass) muted_ = false;
  mode_ = mode;
}

void OverlayFilter::SetPaused(bool pause) {
  const Mode m = mode_.load();
  if (m == Play || m == Paused) mode_ = pause ? Paused : Play;
}

void OverlayFilter::SwapOverlay(AutoPtr<Source>& overlay) {
  std::swap(overlay, overlay_);
  mode_ = overlay_ ? Play : RestingMode();
}

void OverlayFilter::Silence(Buffer* scratch, Buffer* in, Buffer*& out) {
  PrepareScratch(scratch, in);
  const int bytes = BufferFrameBytes(in);
  void* data = scratch->GetData();
  if (data != nullptr && bytes > 0) std::memset(data, 0, static_cast<size_t>(bytes));
  out = scratch;
}

int OverlayFilter::Process(Buffer* in, Buffer* scratch, Buffer*& out) {
  switch (mode_.load()) {
    case Mute:
      Silence(scratch, in, out);
      return kOk;
    case Play: {
      PrepareScratch(scratch, in);
      if (overlay_ && scratch->GetData() != nullptr && overlay_->Read(scratch) == 0) {
        out = scratch;
        return kOk;
      }
      // The overlay ended: a muted input stays muted (the playback must not unmute it).
      const Mode resting = RestingMode();
      mode_ = resting;
      if (resting == Mute) {
        Silence(scratch, in, out);
      } else {
        out = in;
      }
      return kOk;
    }
    case Bypass:
    case Paused:
    default:
      out = in;
      return kOk;
  }
}

}  // namespace qtx::audio
