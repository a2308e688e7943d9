// Narrowband packet loss concealment after ITU-T G.711 Appendix I: pitch-period repetition
// with fading during a loss and a cross-fade back into the first good frame.
// One instance per 8 kHz decoder (NarrowDecoder); used only on that decoder's thread.
#pragma once

#include <cstdint>

namespace qtx {

class PacketLossConcealment {
 public:
  static constexpr int kFrameSize = 80;  // 10 ms at 8 kHz
  static constexpr int kPitchMin = 40;
  static constexpr int kPitchMax = 120;
  static constexpr int kOverlapMax = kPitchMax >> 2;                  // 30
  static constexpr int kHistoryLength = kPitchMax * 3 + kOverlapMax;  // 390
  static constexpr int kDelay = kOverlapMax;                          // output lag

  PacketLossConcealment() { Reset(); }

  void Reset();
  // A received frame of kFrameSize samples, replaced in place by the delayed output.
  void AddGoodFrame(int16_t* frame);
  // One concealed frame of kFrameSize samples.
  void ConcealFrame(int16_t* out);

  int ErasureCount() const { return erasure_count_; }

 private:
  static constexpr int kPitchDiff = kPitchMax - kPitchMin;
  static constexpr int kDecimation = 2;
  static constexpr int kCorrLength = 160;
  static constexpr int kCorrBufferLength = kCorrLength + kPitchMax;
  static constexpr float kCorrMinPower = 250.0f;
  static constexpr int kEndOverlapIncrement = 32;
  static constexpr float kAttenuation = 0.2f;
  static constexpr float kAttenuationPerSample = kAttenuation / kFrameSize;

  int FindPitch();
  void GetSynthesized(int16_t* out, int count);
  void ScaleSpeech(int16_t* out) const;
  void SaveSpeech(int16_t* frame);
  static void OverlapAdd(const float* left, const float* right, float* out, int count);
  static void OverlapAdd(const int16_t* left, const int16_t* right, int16_t* out, int count);
  void OverlapAddAtEnd(int16_t* frame, const int16_t* synth, int count) const;

  int erasure_count_ = 0;
  int overlap_length_ = 0;   // a quarter of the pitch period
  int pitch_offset_ = 0;     // read position inside the pitch buffer in use
  int pitch_ = 0;            // pitch period in samples
  int pitch_length_ = 0;     // length of the pitch buffer in use
  float* pitch_end_ = nullptr;
  float* pitch_start_ = nullptr;
  float pitch_buffer_[kHistoryLength];
  float last_quarter_[kOverlapMax];
  int16_t history_[kHistoryLength];
};

}  // namespace qtx
