// The sample converters and the conversion filter; see format_converter.h.
#include "engine/audio/format_converter.h"

#include <cstring>

namespace qtx::audio {

namespace {

void Pcm8ToPcm16(void* dst, int ds, const void* src, int ss, unsigned n, void*) {
  auto* d = static_cast<int16_t*>(dst);
  const auto* s = static_cast<const int8_t*>(src);
  for (unsigned i = 0; i < n; ++i, d += ds, s += ss) *d = static_cast<int16_t>(*s * 256);
}

void Pcm16ToPcm16(void* dst, int ds, const void* src, int ss, unsigned n, void*) {
  auto* d = static_cast<int16_t*>(dst);
  const auto* s = static_cast<const int16_t*>(src);
  for (unsigned i = 0; i < n; ++i, d += ds, s += ss) *d = *s;
}

void Pcm24ToPcm16(void* dst, int ds, const void* src, int ss, unsigned n, void*) {
  auto* d = static_cast<int16_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (unsigned i = 0; i < n; ++i, d += ds, s += 3 * ss)
    *d = static_cast<int16_t>(static_cast<uint16_t>(s[1] | (s[2] << 8)));
}

void Pcm32ToPcm16(void* dst, int ds, const void* src, int ss, unsigned n, void*) {
  auto* d = static_cast<int16_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (unsigned i = 0; i < n; ++i, d += ds, s += 4 * ss) {
    int32_t v;
    std::memcpy(&v, s, 4);
    *d = static_cast<int16_t>(v >> 16);
  }
}

void Pcm16ToFloat(void* dst, int ds, const void* src, int ss, unsigned n, void*) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const int16_t*>(src);
  for (unsigned i = 0; i < n; ++i, d += 4 * ds, s += ss) {
    const float v = static_cast<float>(*s) * (1.0f / 32768.0f);
    std::memcpy(d, &v, 4);
  }
}

void FloatToPcm16(void* dst, int ds, const void* src, int ss, unsigned n, void*) {
  auto* d = static_cast<int16_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (unsigned i = 0; i < n; ++i, d += ds, s += 4 * ss) {
    float v;
    std::memcpy(&v, s, 4);
    // Out-of-range input is clamped: a cast of a float beyond int range is undefined.
    float scaled = v * 32767.0f;
    if (!(scaled > -32768.0f)) scaled = -32768.0f;
    if (scaled > 32767.0f) scaled = 32767.0f;
    *d = static_cast<int16_t>(scaled);
  }
}

struct Row {
  int32_t in;
  int32_t out;
  SampleConverter fn;
};
const Row kTable[] = {
    {kPcm8, kPcm16, Pcm8ToPcm16},   {kPcm16, kPcm16, Pcm16ToPcm16},   {kPcm24, kPcm16, Pcm24ToPcm16},
    {kPcm32, kPcm16, Pcm32ToPcm16}, {kPcm16, kFloat32, Pcm16ToFloat}, {kFloat32, kPcm16, FloatToPcm16},
};

Format OutputFormat(const Format& in, int32_t type) {
  Format f(in);
  f.type = type;
  f.nativeRate = in.sampleRate;
  return f;
}

}  // namespace

SampleConverter FormatConverter::GetConverter(int32_t inType, int32_t outType) {
  for (const Row& r : kTable)
    if (r.in == inType && r.out == outType) return r.fn;
  return nullptr;
}

FormatConverter::FormatConverter(const Format& input, int32_t outType)
    : BaseFilter(input, OutputFormat(input, outType), 0, -1) {
  convert_ = GetConverter(input.type, outType);
  inSampleBytes_ = GetSampleBytes(inputFormat);
  outSampleBytes_ = GetSampleBytes(outputFormat);
  inStride_ = inSampleBytes_ * inputFormat.channels;
  outStride_ = outSampleBytes_ * outputFormat.channels;
}

int FormatConverter::Process(Buffer* in, Buffer* out) {
  if (convert_ == nullptr || in == nullptr || out == nullptr) return kFail;
  if (BufferFrameBytes(in) < GetFrameBytes(inputFormat) || BufferFrameBytes(out) < GetFrameBytes(outputFormat))
    return kFail;
  const auto* src = static_cast<const uint8_t*>(in->GetConstData());
  auto* dst = static_cast<uint8_t*>(out->GetData());
  if (src == nullptr || dst == nullptr) return kFail;
  const int ch = inputFormat.channels;
  for (int c = 0; c < ch; ++c) {
    convert_(dst + c * outSampleBytes_, ch, src + c * inSampleBytes_, ch,
             static_cast<unsigned>(inputFormat.frameSamples), nullptr);
  }
  return kOk;
}

}  // namespace qtx::audio
