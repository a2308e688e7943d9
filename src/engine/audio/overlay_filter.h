// Overlay filter: passes frames, mutes them, or replaces them by the frames of an overlay
// source (a sound played in place of the microphone, music on hold) until it runs dry.
// Process runs on the high-priority side; the mode is a single atomic word that control
// threads may set directly.
#pragma once

#include <atomic>

#include "engine/audio/static_filter.h"

namespace qtx::audio {

class OverlayFilter : public StaticFilterBase {
 public:
  enum Mode : int32_t { Bypass = 0, Mute = 1, Play = 2, Paused = 3 };
  static const char* ModeName(int mode);

  OverlayFilter() = default;
  ~OverlayFilter() override;

  void SetMode(Mode mode);
  void SetPaused(bool pause);
  void SwapOverlay(AutoPtr<Source>& overlay);
  Mode GetMode() const { return mode_.load(); }
  int Process(Buffer* in, Buffer* scratch, Buffer*& out) override;

 private:
  // Where playback ends: back to mute when the user muted, else pass-through.
  Mode RestingMode() const { return muted_.load() ? Mute : Bypass; }
  static void Silence(Buffer* scratch, Buffer* in, Buffer*& out);

  std::atomic<Mode> mode_{Bypass};
  std::atomic<bool> muted_{false};  // last explicit choice between Mute and Bypass
  AutoPtr<Source> overlay_;
};

}  // namespace qtx::audio
