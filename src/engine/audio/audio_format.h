// Audio frame format (sample type, rates, channels, samples per frame) with its size
// arithmetic, log form and the negotiation used when a node is wired to a peer. Formats are
// copied by value between threads; negotiation runs only while chains are built.
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

enum SampleType : int32_t {
  kPcm16 = 0,
  kPcm24 = 1,
  kPcm32 = 2,
  kPcm8 = 3,
  kG711A = 4,
  kG711U = 5,
  kFloat32 = 6,
};

// Negotiation flags: rate mode in bits 0-2, channel policy in bits 3-5.
inline constexpr int kNegotiateSameTime = 1;
inline constexpr int kNegotiateFewerChannels = 1 << 3;
inline constexpr int kNegotiateMonoStereo = 2 << 3;
inline constexpr int kNegotiateAnyChannels = 3 << 3;
inline constexpr int kNegotiateCurrentOnly = 0x40000;

class Format : public BaseObject {
 public:
  Format() = default;
  Format(int32_t type, int32_t rate, int32_t channels, int32_t frameSamples)
      : type(type), sampleRate(rate), nativeRate(rate), channels(channels), frameSamples(frameSamples) {}
  Format(const Format& o) : BaseObject() { CopyFrom(o); }
  Format& operator=(const Format& o) {
    CopyFrom(o);
    return *this;
  }
  ~Format() override = default;

  void CopyFrom(const Format& o) {
    type = o.type;
    sampleRate = o.sampleRate;
    nativeRate = o.nativeRate;
    channels = o.channels;
    frameSamples = o.frameSamples;
  }
  // Matching compares everything but nativeRate.
  bool Matches(const Format& o) const {
    return type == o.type && sampleRate == o.sampleRate && channels == o.channels &&
           frameSamples == o.frameSamples;
  }

  int32_t type = kPcm16;
  int32_t sampleRate = 8000;
  int32_t nativeRate = 8000;  // rate the audio was produced at; 0 when unknown
  int32_t channels = 1;
  int32_t frameSamples = 160;
};

int GetSampleBytes(const Format& format);       // -1 for an unknown type
int GetSampleFrameBytes(const Format& format);  // sample bytes x channels
int GetFrameBytes(const Format& format);        // one frame's memory; negative when unknown
// A format whose frame memory can be sized: known type, positive rate, channels, samples.
bool IsUsableFormat(const Format& format);
bool IsSameFrameTime(const Format& a, const Format& b);
int GetFrameSamplesAt(const Format& format, int rate);
int64_t Gcd(int64_t a, int64_t b);

bool NegotiateFormat(const Format& wanted, Source* peer, int flags, Format* result);
bool NegotiateFormat(const Format& wanted, Sink* peer, int flags, Format* result);

std::ostream& operator<<(std::ostream& out, const Format& format);

}  // namespace qtx::audio
