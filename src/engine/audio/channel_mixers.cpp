// Frame functions and channel filters; see channel_mixers.h.
#include "engine/audio/channel_mixers.h"

#include <algorithm>

namespace qtx::audio {

namespace {

struct View {
  int channels = 0;
  int frames = 0;  // sample frames the memory really holds for this format
};

View ViewOf(Buffer* b) {
  View v;
  if (b == nullptr || b->GetFormat() == nullptr) return v;
  const Format& f = *b->GetFormat();
  if (f.type != kPcm16 || f.channels <= 0 || f.frameSamples <= 0) return v;
  v.channels = f.channels;
  v.frames = f.frameSamples;
  return v;
}

Format WithChannels(const Format& f, int channels) {
  Format o(f);
  o.channels = channels;
  return o;
}

}  // namespace

int16_t MixSamples(const int16_t* s, int count, int stride) {
  int64_t sum = 0;
  int64_t weight = 1;
  for (int k = 0; k < count; ++k) {
    const int64_t v = s[k * stride];
    const int64_t m = v < 0 ? -v : v;
    sum += v * m;
    weight += m;
  }
  return static_cast<int16_t>(sum / weight);
}

void CopyChannel(Buffer* source, int sc, Buffer* target, int tc) {
  const View s = ViewOf(source);
  const View t = ViewOf(target);
  if (sc < 0 || sc >= s.channels || tc < 0 || tc >= t.channels) return;
  const auto* src = static_cast<const int16_t*>(source->GetConstData());
  auto* dst = static_cast<int16_t*>(target->GetData());
  if (src == nullptr || dst == nullptr) return;
  const int n = std::min(s.frames, t.frames);
  for (int i = 0; i < n; ++i) dst[i * t.channels + tc] = src[i * s.channels + sc];
}

void FillChannels(Buffer* buffer, int16_t value) {
  const View v = ViewOf(buffer);
  auto* dst = buffer != nullptr ? static_cast<int16_t*>(buffer->GetData()) : nullptr;
  if (dst == nullptr) return;
  std::fill(dst, dst + v.channels * v.frames, value);
}

void DownmixChannels(Buffer* source, Buffer* target, int tc) {
  const View s = ViewOf(source);
  const View t = ViewOf(target);
  if (tc < 0 || tc >= t.channels) return;
  auto* dst = static_cast<int16_t*>(target->GetData());
  if (dst == nullptr) return;
  const auto* src = source != nullptr ? static_cast<const int16_t*>(source->GetConstData()) : nullptr;
  const int n = s.channels == 0 ? t.frames : std::min(s.frames, t.frames);
  for (int i = 0; i < n; ++i) {
    dst[i * t.channels + tc] = (s.channels == 0 || src == nullptr) ? 0 : MixSamples(src + i * s.channels, s.channels, 1);
  }
}

void UpmixChannel(Buffer* source, int sc, Buffer* target) {
  const View s = ViewOf(source);
  const View t = ViewOf(target);
  if (sc < 0 || sc >= s.channels) return;
  const auto* src = static_cast<const int16_t*>(source->GetConstData());
  auto* dst = static_cast<int16_t*>(target->GetData());
  if (src == nullptr || dst == nullptr) return;
  const int n = std::min(s.frames, t.frames);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < t.channels; ++c) dst[i * t.channels + c] = src[i * s.channels + sc];
}

Downmixer::Downmixer(const Format& f) : BaseFilter(f, WithChannels(f, 1), 0, -1) {}

int Downmixer::Process(Buffer* in, Buffer* out) {
  if (inputFormat.channels < 2) {
    CopyChannel(in, 0, out, 0);
  } else {
    DownmixChannels(in, out, 0);
  }
  return kOk;
}

Upmixer::Upmixer(const Format& f) : BaseFilter(WithChannels(f, 1), f, 0, -1) {}

int Upmixer::Process(Buffer* in, Buffer* out) {
  if (outputFormat.channels < 2) {
    CopyChannel(in, 0, out, 0);
  } else {
    UpmixChannel(in, 0, out);
  }
  return kOk;
}

}  // namespace qtx::audio
