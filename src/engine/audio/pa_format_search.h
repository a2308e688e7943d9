// The search for PortAudio stream formats the devices accept: the candidate rates and channel
// counts of one device, the order in which input and output combinations are tried, and the
// retry after a device-manager reset. The audio builder supplies the trial (PaEndpoint's
// format check) and the reset; everything here runs on the builder's control thread.
#pragma once

#include <functional>
#include <vector>

#include "engine/audio/audio_format.h"

namespace qtx::audio {

// Channel counts tried after a device's own maximum, most useful first.
inline constexpr int kChannelPreference[8] = {1, 2, 4, 8, 6, 5, 3, 7};
// Rates tried after a device's own default rate.
inline constexpr int kStandardRates[5] = {48000, 44100, 32000, 16000, 8000};

// rateHint above 0: that rate alone. Otherwise the device's default rate when it is not 0,
// then the standard rates; a rate may appear twice and is then tried twice.
std::vector<int> RateCandidates(int rateHint, int deviceDefaultRate);
// The device's maximum channel count in that direction (0 when it reports none), then the
// preference list.
std::vector<int> ChannelCandidates(int deviceMaxChannels);

// What one direction offers to a pass; `present` false: no device in that direction.
struct PaSearchSide {
  bool present = false;
  std::vector<int> rates;
  std::vector<int> channels;
};

// Asked for one (input, output) pair: true when the devices accept both formats.
using PaFormatTrial = std::function<bool(const Format& in, const Format& out)>;

// One pass over the candidates; the first accepted pair ends it and is returned in `in` and
// `out`. Without an input device every trial has a mono input at the output's rate (and the
// other way round); with both, the loops nest output channels, input channels, output rate,
// input rate, outermost first. False when nothing is accepted or no device is present.
bool SearchPaFormats(const PaSearchSide& input, const PaSearchSide& output, int frameMs, const PaFormatTrial& trial,
                     Format& in, Format& out);

// A pass, and when it fails a reset and a second pass; when that fails too, one more reset so
// that the next user starts from a freshly initialised device list. True when a pass succeeded.
bool SearchWithResets(const std::function<bool()>& pass, const std::function<void()>& reset);

}  // namespace qtx::audio
