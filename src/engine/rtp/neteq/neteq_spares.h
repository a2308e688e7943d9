// Resamplers of finished jitter-buffer instances, kept for the next call's: making one (its
// state, buffers and filter table) and freeing it are a part of every stream's set-up and
// take-down. A kept one is cleared when it is given back, so what is taken holds nothing of
// the call before.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

struct SpeexResamplerState_;

namespace qtx::neteq {

class NetEqSpares {
 public:
  static NetEqSpares& Get();

  // A mono resampler at rate -> rate of the quality asked, kept or new; null if none can be made.
  SpeexResamplerState_* TakeResampler(int rate, int quality);
  // Kept only when its ratio was never moved from 1: a moved one holds a longer filter.
  void GiveResampler(SpeexResamplerState_* r, int rate, int quality, bool retuned);

  size_t Kept() const;

 private:
  NetEqSpares();
  struct Resampler {
    SpeexResamplerState_* state;
    int rate;
    int quality;
  };

  mutable std::mutex mutex_;
  std::vector<Resampler> resamplers_;
};

}  // namespace qtx::neteq
