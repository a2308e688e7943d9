// G.711 Appendix I concealment: state and constants as the Appendix gives them.
// Used by NarrowDecoder on the decoding thread.
#include "engine/codec/packet_loss_concealment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qtx {
namespace {

float Clip(float v) {
  if (v > 32767.0f) return 32767.0f;
  if (v < -32768.0f) return -32768.0f;
  return v;
}

}  // namespace

void PacketLossConcealment::Reset() {
  erasure_count_ = 0;
  overlap_length_ = 0;
  pitch_offset_ = 0;
  pitch_ = 0;
  pitch_length_ = 0;
  std::memset(pitch_buffer_, 0, sizeof(pitch_buffer_));
  std::memset(last_quarter_, 0, sizeof(last_quarter_));
  std::memset(history_, 0, sizeof(history_));
  pitch_end_ = pitch_buffer_ + kHistoryLength;
  pitch_start_ = pitch_end_;
}

void PacketLossConcealment::AddGoodFrame(int16_t* frame) {
  if (erasure_count_ > 0) {
    // The first good frame after a loss fades in from the synthesized signal, longer the
    // longer the loss lasted, so the joint does not click.
    int16_t synth[kFrameSize];
    int length = overlap_length_ + (erasure_count_ - 1) * kEndOverlapIncrement;
    length = std::min(length, kFrameSize);
    GetSynthesized(synth, length);
    OverlapAddAtEnd(frame, synth, length);
    erasure_count_ = 0;
  }
  SaveSpeech(frame);
}

void PacketLossConcealment::ConcealFrame(int16_t* out) {
  if (erasure_count_ == 0) {
    for (int i = 0; i < kHistoryLength; ++i) pitch_buffer_[i] = history_[i];
    pitch_ = FindPitch();
    overlap_length_ = pitch_ >> 2;
    std::memcpy(last_quarter_, pitch_end_ - overlap_length_, sizeof(float) * overlap_length_);
    pitch_offset_ = 0;
    pitch_length_ = pitch_;
    pitch_start_ = pitch_end_ - pitch_length_;
    OverlapAdd(last_quarter_, pitch_start_ - overlap_length_, pitch_end_ - overlap_length_,
               overlap_length_);
    // The history's last quarter period now matches the smoothed joint.
    for (int i = 0; i < overlap_length_; ++i) {
      history_[kHistoryLength - overlap_length_ + i] =
          static_cast<int16_t>(pitch_end_[-overlap_length_ + i]);
    }
    GetSynthesized(out, kFrameSize);
  } else if (erasure_count_ == 1 || erasure_count_ == 2) {
    // Widen the repeated stretch by one more pitch period, blended into the old one.
    int16_t old_tail[kOverlapMax];
    int saved_offset = pitch_offset_;
    GetSynthesized(old_tail, overlap_length_);
    pitch_offset_ = saved_offset;
    while (pitch_offset_ > pitch_) pitch_offset_ -= pitch_;
    pitch_length_ += pitch_;
    pitch_start_ = pitch_end_ - pitch_length_;
    OverlapAdd(last_quarter_, pitch_start_ - overlap_length_, pitch_end_ - overlap_length_,
               overlap_length_);
    GetSynthesized(out, kFrameSize);
    OverlapAdd(old_tail, out, out, overlap_length_);
    ScaleSpeech(out);
  } else if (erasure_count_ > 5) {
    std::memset(out, 0, sizeof(int16_t) * kFrameSize);
  } else {
    GetSynthesized(out, kFrameSize);
    ScaleSpeech(out);
  }
  ++erasure_count_;
  SaveSpeech(out);
}

int PacketLossConcealment::FindPitch() {
  // Coarse search on every second sample, then a fine search around the best lag.
  const float* l = pitch_end_ - kCorrLength;
  const float* r = pitch_end_ - kCorrBufferLength;
  float energy = 0.0f;
  float corr = 0.0f;
  for (int i = 0; i < kCorrLength; i += kDecimation) {
    energy += r[i] * r[i];
    corr += r[i] * l[i];
  }
  float best = corr / std::sqrt(std::max(energy, kCorrMinPower));
  int best_match = 0;
  for (int j = kDecimation; j <= kPitchDiff; j += kDecimation) {
    energy -= r[0] * r[0];
    energy += r[kCorrLength] * r[kCorrLength];
    r += kDecimation;
    corr = 0.0f;
    for (int i = 0; i < kCorrLength; i += kDecimation) corr += r[i] * l[i];
    corr /= std::sqrt(std::max(energy, kCorrMinPower));
    if (corr >= best) {
      best = corr;
      best_match = j;
    }
  }
  int j = std::max(best_match - (kDecimation - 1), 0);
  int k = std::min(best_match + (kDecimation - 1), kPitchDiff);
  r = pitch_end_ - kCorrBufferLength + j;
  energy = 0.0f;
  corr = 0.0f;
  for (int i = 0; i < kCorrLength; ++i) {
    energy += r[i] * r[i];
    corr += r[i] * l[i];
  }
  best = corr / std::sqrt(std::max(energy, kCorrMinPower));
  best_match = j;
  for (++j; j <= k; ++j) {
    energy -= r[0] * r[0];
    energy += r[kCorrLength] * r[kCorrLength];
    ++r;
    corr = 0.0f;
    for (int i = 0; i < kCorrLength; ++i) corr += r[i] * l[i];
    corr /= std::sqrt(std::max(energy, kCorrMinPower));
    if (corr > best) {
      best = corr;
      best_match = j;
    }
  }
  return kPitchMax - best_match;
}

void PacketLossConcealment::GetSynthesized(int16_t* out, int count) {
  while (count > 0 && pitch_length_ > 0) {
    int n = std::min(pitch_length_ - pitch_offset_, count);
    for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(Clip(pitch_start_[pitch_offset_ + i]));
    pitch_offset_ += n;
    if (pitch_offset_ == pitch_length_) pitch_offset_ = 0;
    out += n;
    count -= n;
  }
  if (count > 0) std::memset(out, 0, sizeof(int16_t) * count);
}

void PacketLossConcealment::ScaleSpeech(int16_t* out) const {
  float gain = 1.0f - (erasure_count_ - 1) * kAttenuation;
  for (int i = 0; i < kFrameSize; ++i) {
    out[i] = static_cast<int16_t>(Clip(out[i] * std::max(gain, 0.0f)));
    gain -= kAttenuationPerSample;
  }
}

void PacketLossConcealment::SaveSpeech(int16_t* frame) {
  std::memmove(history_, history_ + kFrameSize, sizeof(int16_t) * (kHistoryLength - kFrameSize));
  std::memcpy(history_ + kHistoryLength - kFrameSize, frame, sizeof(int16_t) * kFrameSize);
  std::memcpy(frame, history_ + kHistoryLength - kFrameSize - kDelay, sizeof(int16_t) * kFrameSize);
}

void PacketLossConcealment::OverlapAdd(const float* left, const float* right, float* out, int count) {
  if (count <= 0) return;
  float incr = 1.0f / count;
  float lw = 1.0f - incr;
  float rw = incr;
  for (int i = 0; i < count; ++i) {
    out[i] = Clip(lw * left[i] + rw * right[i]);
    lw -= incr;
    rw += incr;
  }
}

void PacketLossConcealment::OverlapAdd(const int16_t* left, const int16_t* right, int16_t* out,
                                       int count) {
  if (count <= 0) return;
  float incr = 1.0f / count;
  float lw = 1.0f - incr;
  float rw = incr;
  for (int i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(Clip(lw * left[i] + rw * right[i]));
    lw -= incr;
    rw += incr;
  }
}

void PacketLossConcealment::OverlapAddAtEnd(int16_t* frame, const int16_t* synth, int count) const {
  if (count <= 0) return;
  float incr = 1.0f / count;
  float gain = std::max(1.0f - (erasure_count_ - 1) * kAttenuation, 0.0f);
  float incr_gain = incr * gain;
  float lw = (1.0f - incr) * gain;
  float rw = incr;
  for (int i = 0; i < count; ++i) {
    frame[i] = static_cast<int16_t>(Clip(lw * synth[i] + rw * frame[i]));
    lw -= incr_gain;
    rw += incr;
  }
}

}  // namespace qtx
