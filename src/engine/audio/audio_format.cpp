// Format sizes, frame-time arithmetic, printing and negotiation; see audio_format.h.
#include "engine/audio/audio_format.h"

#include "engine/audio/resampler.h"

namespace qtx::audio {

int GetSampleBytes(const Format& format) {
  switch (format.type) {
    case kPcm16: return 2;
    case kPcm24: return 3;
    case kPcm32: return 4;
    case kPcm8:
    case kG711A:
    case kG711U: return 1;
    case kFloat32: return 4;
    default: return -1;
  }
}

int GetSampleFrameBytes(const Format& format) { return GetSampleBytes(format) * format.channels; }

int GetFrameBytes(const Format& format) {
  return GetSampleBytes(format) * format.channels * format.frameSamples;
}

bool IsUsableFormat(const Format& format) {
  // Bounds keep every frame size (a whole sound or recording is one frame) within what the
  // engine's 32-bit size arithmetic can hold.
  if (GetSampleBytes(format) <= 0 || format.sampleRate <= 0 || format.sampleRate > 768000 || format.channels <= 0 ||
      format.channels > 64 || format.frameSamples <= 0)
    return false;
  const int64_t bytes = int64_t{GetSampleBytes(format)} * format.channels * format.frameSamples;
  return bytes <= 0x7FFFFFFF;
}

int64_t Gcd(int64_t a, int64_t b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

bool IsSameFrameTime(const Format& a, const Format& b) {
  if (a.sampleRate == 0 || b.sampleRate == 0) return false;
  const int64_t g = Gcd(a.sampleRate, b.sampleRate);
  const int64_t l = int64_t{a.sampleRate} * b.sampleRate / g;
  return (l / a.sampleRate) * a.frameSamples == (l / b.sampleRate) * b.frameSamples;
}

int GetFrameSamplesAt(const Format& f, int rate) {
  if (rate == 0 || f.sampleRate == 0) return 0;
  const int64_t g = Gcd(f.sampleRate, rate);
  const int64_t p = rate / g;
  const int64_t q = f.sampleRate / g;
  return static_cast<int>(p * (f.frameSamples / q) + (p * (f.frameSamples % q)) / q);
}

namespace {

bool Accepts(const Format& wanted, const Format& c, int rateMode, int policy) {
  bool timing = false;
  if (wanted.type == c.type) {
    if (wanted.sampleRate == c.sampleRate) {
      timing = wanted.frameSamples == c.frameSamples;
    } else if (rateMode == 1 && wanted.sampleRate != 0 && c.sampleRate != 0) {
      timing = IsSameFrameTime(wanted, c);
    }
  }
  if (!timing) return false;
  if (c.channels == wanted.channels || policy == 3) return true;
  if (policy == 2) return (c.channels == 1 || c.channels == 2) && (wanted.channels == 1 || wanted.channels == 2);
  if (policy == 1) return c.channels <= wanted.channels;
  return false;
}

template <typename Peer>
bool Search(const Format& start, Peer* peer, int policy, int peerChannels, Format& accepted) {
  Format probe(start);
  if (peer->IsFormatSupported(probe) == 0) {
    accepted = probe;
    return true;
  }
  auto tryChannels = [&](int ch) {
    probe.channels = ch;
    if (peer->IsFormatSupported(probe) == 0) {
      accepted = probe;
      return true;
    }
    return false;
  };
  switch (policy) {
    case 1:
      for (int ch = start.channels - 1; ch >= 1; --ch)
        if (tryChannels(ch)) return true;
      return false;
    case 2: {
      const int other = 3 - start.channels;
      return (other == 1 || other == 2) && tryChannels(other);
    }
    case 3: {
      const int top = start.channels > peerChannels ? start.channels : peerChannels;
      for (int ch = 1; ch <= top; ++ch)
        if (tryChannels(ch)) return true;
      return false;
    }
    default: return false;
  }
}

template <typename Peer>
bool Negotiate(const Format& wanted, Peer* peer, int flags, Format* result) {
  if (peer == nullptr) return false;
  const int rateMode = flags & 7;
  const int policy = (flags >> 3) & 7;
  Format current;
  const bool hasCurrent = peer->GetFormat(current) == 0;
  const int peerNative = hasCurrent ? current.nativeRate : 0;
  const int peerChannels = hasCurrent ? current.channels : 0;
  Format accepted;
  bool found = hasCurrent && Accepts(wanted, current, rateMode, policy);
  if (found) accepted = current;
  if (!found) {
    if ((flags & kNegotiateCurrentOnly) != 0) return false;
    found = Search(wanted, peer, policy, peerChannels, accepted);
    if (!found && rateMode == 1 && hasCurrent) {
      Format converted;
      if (BaseResampler::ResampleFormat(wanted, current.sampleRate, converted) != 0) return false;
      found = Search(converted, peer, policy, peerChannels, accepted);
    }
    if (!found) return false;
  }
  if (result != nullptr) {
    result->type = accepted.type;
    result->sampleRate = accepted.sampleRate;
    result->channels = accepted.channels;
    result->frameSamples = accepted.frameSamples;
    result->nativeRate = peerNative;
  }
  return true;
}

}  // namespace

bool NegotiateFormat(const Format& wanted, Source* peer, int flags, Format* result) {
  return Negotiate(wanted, peer, flags, result);
}

bool NegotiateFormat(const Format& wanted, Sink* peer, int flags, Format* result) {
  return Negotiate(wanted, peer, flags, result);
}

std::ostream& operator<<(std::ostream& out, const Format& f) {
  static const char* const kNames[] = {"PCM16", "PCM24", "PCM32", "PCM8", "G.711A", "G.711u"};
  if (f.type >= 0 && f.type <= 5) {
    out << kNames[f.type];
  } else {
    out << "<" << f.type << ">";
  }
  out << ", " << f.frameSamples << " @ " << f.sampleRate << " Hz, ";
  if (f.channels == 1) {
    out << "mono";
  } else if (f.channels == 2) {
    out << "stereo";
  } else {
    out << f.channels << " channels";
  }
  return out;
}

}  // namespace qtx::audio
