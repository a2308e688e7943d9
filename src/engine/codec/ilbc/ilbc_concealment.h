// Packet-loss concealment of the iLBC decoder (RFC 3951 §4.5), on the excitation: a lost frame's
// residual is rebuilt from the last pitch period of what was played, mixed with noise taken from
// the same history as the periodicity falls, and faded as losses run on; the first good frame
// after a loss is cross-faded in. The caller synthesises the residual with LastLpc(). One object
// per decoder, used from the decoder's thread.
#pragma once

#include "engine/codec/ilbc/ilbc_lpc.h"

namespace qtx::ilbc {

class Concealment {
 public:
  static constexpr int kHistory = 240;       // residual kept for the pitch search
  static constexpr int kMinLag = 20;         // 400 Hz
  static constexpr int kMaxLag = 120;        // 67 Hz
  static constexpr int kCrossFade = 40;      // samples of blend into the first good frame
  static constexpr int kFadeStart = 320;     // lost samples played at full level (40 ms)
  static constexpr int kFadeEnd = 960;       // lost samples after which it is silent (120 ms)

  Concealment();

  // A frame decoded from the wire: its residual (blended in place with the concealment's own
  // continuation when it follows a loss) and the predictor it is synthesised with.
  void Receive(float* residual, int n, const float* a);

  // n samples of residual for a lost frame (n <= kHistory).
  void Conceal(float* residual, int n);

  const float* LastLpc() const { return lpc_; }
  int LostSamples() const { return lost_samples_; }
  float LastPeriodicity() const { return periodicity_; }
  int LastLag() const { return lag_; }
  void Reset();

 private:
  void Remember(const float* x, int n);
  void FindPitch();
  float GainAfter(int lost_samples) const;
  // Continues the history by n samples at the current lag, noise mix and gain ramp.
  void Continue(float* out, int n, float gain_from, float gain_to);

  float history_[kHistory] = {};   // most recent residual last
  float lpc_[kLpcOrder + 1] = {1.0f};
  int lost_samples_ = 0;           // consecutive lost samples so far
  int lag_ = kMaxLag;
  float periodicity_ = 0.0f;       // normalised correlation at lag_ (0..1)
  unsigned seed_ = 777u;
};

}  // namespace qtx::ilbc
