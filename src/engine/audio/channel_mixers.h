// Channel conversion: the interleaved 16-bit frame functions (copy a channel, fill, mix down,
// spread up) and the Downmixer/Upmixer filters built on them. High-priority side; the frame
// functions never write past either buffer's frame.
#pragma once

#include "engine/audio/base_filter.h"

namespace qtx::audio {

void CopyChannel(Buffer* source, int sourceChannel, Buffer* target, int targetChannel);
void FillChannels(Buffer* buffer, int16_t value);
void DownmixChannels(Buffer* source, Buffer* target, int targetChannel);
void UpmixChannel(Buffer* source, int sourceChannel, Buffer* target);
// Magnitude-weighted mix of n samples: sum v|v| / (1 + sum |v|), truncating toward zero.
int16_t MixSamples(const int16_t* samples, int count, int stride);

class Downmixer : public BaseFilter {
 public:
  explicit Downmixer(const Format& format);
  int Process(Buffer* in, Buffer* out) override;
};

class Upmixer : public BaseFilter {
 public:
  explicit Upmixer(const Format& format);
  int Process(Buffer* in, Buffer* out) override;
};

}  // namespace qtx::audio
