// PortAudio format search; see pa_format_search.h.
#include "engine/audio/pa_format_search.h"

#include <cstdint>

namespace qtx::audio {

// Turns device limits into ordered candidate lists and walks their combinations, handing pairs of
// 16-bit formats to the caller's trial until one is accepted. The search keeps the order of the
// lists, so whatever stands earlier in them is preferred. Nothing is remembered between calls.
std::vector<int> RateCandidates(int rateHint, int deviceDefaultRate) {
  if (rateHint > 0) return {rateHint};
  std::vector<int> rates;
  if (deviceDefaultRate != 0) rates.push_back(deviceDefaultRate);
  rates.insert(rates.end(), std::begin(kStandardRates), std::end(kStandardRates));
  return rates;
}

std::vector<int> ChannelCandidates(int deviceMaxChannels) {
  // The device maximum leads even when the preference list repeats it: 2 gives 2, 1, 2, 4 and so
  // on, and a negative maximum becomes 0.
  std::vector<int> channels{deviceMaxChannels > 0 ? deviceMaxChannels : 0};
  channels.insert(channels.end(), std::begin(kChannelPreference), std::end(kChannelPreference));
  return channels;
}

namespace {
Format Pcm16(int rate, int channels, int frameMs) {
  // The product is formed in 64 bits and the division truncates: 11025 Hz at 10 ms gives 110
  // frames.
  return Format(kPcm16, rate, channels, static_cast<int32_t>(static_cast<int64_t>(rate) * frameMs / 1000));
}
}  // namespace

bool SearchPaFormats(const PaSearchSide& input, const PaSearchSide& output, int frameMs, const PaFormatTrial& trial,
                     Format& in, Format& out) {
  auto attempt = [&](int inRate, int inChannels, int outRate, int outChannels) {
    const Format a = Pcm16(inRate, inChannels, frameMs);
    const Format b = Pcm16(outRate, outChannels, frameMs);
    // A refused pair leaves in and out untouched, so a failed search keeps the caller's values.
    if (!trial(a, b)) return false;
    in = a;
    out = b;
    return true;
  };
  if (!input.present) {
    if (!output.present) return false;
    for (int channels : output.channels)
      for (int rate : output.rates)
        if (attempt(rate, 1, rate, channels)) return true;
    return false;
  }
  if (!output.present) {
    for (int channels : input.channels)
      for (int rate : input.rates)
        if (attempt(rate, channels, rate, 1)) return true;
    return false;
  }
  for (int outChannels : output.channels)
    for (int inChannels : input.channels)
      for (int outRate : output.rates)
        for (int inRate : input.rates)
          if (attempt(inRate, inChannels, outRate, outChannels)) return true;
  return false;
}

bool SearchWithResets(const std::function<bool()>& pass, const std::function<void()>& reset) {
  if (pass()) return true;
  reset();
  if (pass()) return true;
  reset();
  return false;
}

}  // namespace qtx::audio
