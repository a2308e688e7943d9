// Rate conversion filters: the resampler base with the exact frame-size arithmetic, the
// speexdsp resampler (quality 4) and the one process-wide factory the builders use.
// Resample runs on the high-priority side; the factory may be used from any thread.
#pragma once

#include "engine/audio/base_filter.h"

struct SpeexResamplerState_;

namespace qtx::audio {

class BaseResampler : public BaseFilter {
 public:
  BaseResampler(const Format& input, int32_t outRate);
  int Process(Buffer* in, Buffer* out) override;
  virtual int Resample(const int16_t* in, int16_t* out) = 0;

  // Format f at rate r, when its frame holds a whole number of samples there; 0 or -2.
  static int ResampleFormat(const Format& source, int32_t rate, Format& out);
  // Exact floor of samples x outRate / inRate without forming the product.
  static int32_t ScaleSamples(int32_t samples, int32_t outUnits, int32_t inUnits);

 protected:
  int32_t inRate;
  int32_t outRate;
  int32_t outRateUnits = 1;
  int32_t inRateUnits = 1;
  int32_t channels;
};

class SpeexResampler : public BaseResampler {
 public:
  SpeexResampler(const Format& input, int32_t outRate, int quality);
  ~SpeexResampler() override;
  int Resample(const int16_t* in, int16_t* out) override;
  bool HasState() const { return state_ != nullptr; }

 private:
  SpeexResamplerState_* state_ = nullptr;  // owned; null when the library refused
  int error_ = 0;
  uint32_t inLength_ = 0;
  uint32_t outLength_ = 0;
};

class ResamplerFactory : public StaticBaseObject {
 public:
  // 0 and one reference in `out`; -2 (out empty) when no working resampler can be made.
  virtual int CreateResampler(const Format& input, int32_t outRate, AutoPtr<BaseResampler>& out) = 0;
};

class SpeexResamplerFactory : public ResamplerFactory {
 public:
  static SpeexResamplerFactory* Instance();
  int CreateResampler(const Format& input, int32_t outRate, AutoPtr<BaseResampler>& out) override;
};

}  // namespace qtx::audio
