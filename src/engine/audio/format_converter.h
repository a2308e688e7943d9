// Sample-type conversion filter over our own six converters (PCM8/16/24/32 and float to
// PCM16, PCM16 to float). Also used by the WAV loader to bring file samples to PCM16.
// Process runs on the high-priority side.
#pragma once

#include "engine/audio/base_filter.h"

namespace qtx::audio {

// (destination, destination stride, source, source stride, count, dither state); strides in
// samples.
using SampleConverter = void (*)(void* dst, int dstStride, const void* src, int srcStride, unsigned count,
                                 void* dither);

class FormatConverter : public BaseFilter {
 public:
  FormatConverter(const Format& input, int32_t outType);
  static SampleConverter GetConverter(int32_t inType, int32_t outType);
  int Process(Buffer* in, Buffer* out) override;

 private:
  SampleConverter convert_ = nullptr;
  int32_t inSampleBytes_ = 0;
  int32_t outSampleBytes_ = 0;
  int32_t inStride_ = 0;
  int32_t outStride_ = 0;
};

}  // namespace qtx::audio
