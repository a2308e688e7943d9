// Resampler arithmetic and the speexdsp resampler; see resampler.h.
#include "engine/audio/resampler.h"

#include <speex/speex_resampler.h>

namespace qtx::audio {

// Works out frame lengths across a rate change and runs speexdsp on the samples. The base
// constructor reduces both rates by their common divisor and scales the frame length with
// ScaleSamples, which divides first to keep the intermediate values small: 500 samples at 160/147
// give 160 x 3 + 160 x 59 / 147 = 480 + 64 = 544. Process checks both buffers and passes the raw
// samples to Resample. The factory hands out a resampler only if the library accepted its
// settings.
int32_t BaseResampler::ScaleSamples(int32_t f, int32_t n, int32_t d) {
  if (d == 0) return 0;
  return n * (f / d) + (n * (f % d)) / d;
}

BaseResampler::BaseResampler(const Format& input, int32_t rate)
    : BaseFilter(input, input, 0, -1), inRate(input.sampleRate), outRate(rate), channels(input.channels) {
  // For 44100 to 48000 the divisor is 300, giving 160 output units for 147 input units, so a
  // 441-sample frame becomes 480. If the divisor is not positive, both units stay 1.
  const int64_t g = Gcd(inRate, outRate);
  if (g > 0) {
    outRateUnits = static_cast<int32_t>(outRate / g);
    inRateUnits = static_cast<int32_t>(inRate / g);
  }
  outputFormat.sampleRate = outRate;
  outputFormat.frameSamples = ScaleSamples(input.frameSamples, outRateUnits, inRateUnits);
}

int BaseResampler::Process(Buffer* in, Buffer* out) {
  if (in == nullptr || out == nullptr) return kFail;
  // Both frames must hold what the two formats say, or the library would run past them.
  if (BufferFrameBytes(in) < GetFrameBytes(inputFormat) || BufferFrameBytes(out) < GetFrameBytes(outputFormat))
    return kFail;
  const void* src = in->GetConstData();
  void* dst = out->GetData();
  if (src == nullptr || dst == nullptr) return kFail;
  return Resample(static_cast<const int16_t*>(src), static_cast<int16_t*>(dst));
}

int BaseResampler::ResampleFormat(const Format& s, int32_t r, Format& out) {
  // A rate of 0 takes the source rate as divisor, so the result has rate 0 and 0 samples and still
  // returns kOk.
  int32_t g = r == 0 ? s.sampleRate : static_cast<int32_t>(Gcd(s.sampleRate, r));
  if (g == 0) return kFail;
  const int32_t n = r / g;
  const int32_t d = s.sampleRate / g;
  if (d == 0) return kFail;
  // Refuses a frame that would not be whole at the new rate, leaving out untouched: from 44100 to
  // 48000, 441 samples pass, but 100 x 160 = 16000 leaves a remainder of 124 when divided by 147.
  if ((static_cast<int64_t>(s.frameSamples) * n) % d != 0) return kFail;
  out.CopyFrom(s);
  out.sampleRate = r;
  out.frameSamples = ScaleSamples(s.frameSamples, n, d);
  return kOk;
}

SpeexResampler::SpeexResampler(const Format& input, int32_t rate, int quality) : BaseResampler(input, rate) {
  inLength_ = static_cast<uint32_t>(inputFormat.frameSamples > 0 ? inputFormat.frameSamples : 0);
  outLength_ = static_cast<uint32_t>(outputFormat.frameSamples > 0 ? outputFormat.frameSamples : 0);
  if (channels > 0 && inRate > 0 && outRate > 0 && inputFormat.type == kPcm16) {
    state_ = speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(inRate),
                                  static_cast<spx_uint32_t>(outRate), quality, &error_);
  }
  // This latency is counted in samples at the output rate.
  if (state_ != nullptr) delay = speex_resampler_get_output_latency(state_);
}

SpeexResampler::~SpeexResampler() {
  if (state_ != nullptr) speex_resampler_destroy(state_);
}

int SpeexResampler::Resample(const int16_t* in, int16_t* out) {
  if (state_ == nullptr) return kFail;
  // The library overwrites both counts with what it consumed and produced, so it gets copies.
  // Counts are per channel, hence the multiplication by channels below: 470 of 480 stereo samples
  // clear indexes 940 to 959.
  spx_uint32_t inCount = inLength_;
  spx_uint32_t outCount = outLength_;
  const int err = speex_resampler_process_interleaved_int(state_, in, &inCount, out, &outCount);
  if (err != RESAMPLER_ERR_SUCCESS) return kFail;
  // A short output would leave stale samples from the previous frame: clear the rest.
  if (outCount < outLength_) {
    for (uint32_t i = outCount * channels; i < outLength_ * channels; ++i) out[i] = 0;
  }
  return kOk;
}

SpeexResamplerFactory* SpeexResamplerFactory::Instance() {
  // Initialised once even when threads race, and never deleted, so it stays usable while the
  // process shuts down.
  static SpeexResamplerFactory* instance = new SpeexResamplerFactory();
  return instance;
}

int SpeexResamplerFactory::CreateResampler(const Format& input, int32_t outRate, AutoPtr<BaseResampler>& out) {
  if (!IsUsableFormat(input) || outRate <= 0 || outRate > 768000) return kFail;
  AutoPtr<SpeexResampler> r(new SpeexResampler(input, outRate, 4));
  // A resampler the library could not set up would refuse every frame: say so now.
  if (!r->HasState() || r->GetOutputFormat().frameSamples <= 0) return kFail;
  out = AutoPtr<BaseResampler>(r.get());
  return kOk;
}

}  // namespace qtx::audio
