// Spare resamplers: cleared on the giving thread (the stream's teardown), so the taking one (the
// SIP thread, at a stream's set-up) only pops one.
#include "engine/rtp/neteq/neteq_spares.h"

#include <speex/speex_resampler.h>

namespace qtx::neteq {

namespace {
// About the calls a busy phone ends in the time it sets up the next ones; more are freed.
constexpr size_t kMaxKept = 32;
}  // namespace

NetEqSpares& NetEqSpares::Get() {
  // Never destroyed: an instance may end during the program's exit, after statics are gone.
  static NetEqSpares* const spares = new NetEqSpares();
  return *spares;
}

NetEqSpares::NetEqSpares() { resamplers_.reserve(kMaxKept); }

SpeexResamplerState_* NetEqSpares::TakeResampler(int rate, int quality) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = resamplers_.size(); i-- > 0;) {
      if (resamplers_[i].rate != rate || resamplers_[i].quality != quality) continue;
      SpeexResamplerState_* r = resamplers_[i].state;
      resamplers_.erase(resamplers_.begin() + static_cast<std::ptrdiff_t>(i));
      return r;
    }
  }
  int err = 0;
  return speex_resampler_init(1, static_cast<spx_uint32_t>(rate), static_cast<spx_uint32_t>(rate), quality, &err);
}

void NetEqSpares::GiveResampler(SpeexResamplerState_* r, int rate, int quality, bool retuned) {
  if (r == nullptr) return;
  if (!retuned) {
    // Its filter is that of a new one; only the samples of the last call are left to clear.
    speex_resampler_reset_mem(r);
    std::lock_guard<std::mutex> lock(mutex_);
    if (resamplers_.size() < kMaxKept) {
      resamplers_.push_back({r, rate, quality});
      return;
    }
  }
  speex_resampler_destroy(r);
}

size_t NetEqSpares::Kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resamplers_.size();
}

}  // namespace qtx::neteq
