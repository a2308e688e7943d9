// The PortAudio format search without devices: candidate lists, the order in which a pass
// tries input and output pairs, and the resets between passes.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "engine/audio/pa_format_search.h"

namespace {

using namespace qtx::audio;

// One trial as (input rate, input channels, output rate, output channels).
using Trial = std::tuple<int, int, int, int>;

// Refuses everything except `accept` (when given) and records what it was asked.
struct Recorder {
  std::vector<Trial> asked;
  std::vector<std::pair<Format, Format>> formats;
  Trial accept{-1, -1, -1, -1};
  PaFormatTrial Fn() {
    return [this](const Format& in, const Format& out) {
      const Trial t{in.sampleRate, in.channels, out.sampleRate, out.channels};
      asked.push_back(t);
      formats.emplace_back(in, out);
      return t == accept;
    };
  }
};

TEST(PaFormatSearch, CandidateLists) {
  struct Case {
    int hint;
    int deviceRate;
    std::vector<int> rates;
  } rateCases[] = {
      {16000, 44100, {16000}},
      {-1, 44100, {44100, 48000, 44100, 32000, 16000, 8000}},
      {0, 48000, {48000, 48000, 44100, 32000, 16000, 8000}},
      {-1, 0, {48000, 44100, 32000, 16000, 8000}},
  };
  for (const auto& c : rateCases) EXPECT_EQ(RateCandidates(c.hint, c.deviceRate), c.rates) << c.hint << " " << c.deviceRate;

  struct ChannelCase {
    int maxChannels;
    std::vector<int> channels;
  } channelCases[] = {
      {2, {2, 1, 2, 4, 8, 6, 5, 3, 7}},
      {0, {0, 1, 2, 4, 8, 6, 5, 3, 7}},
      {-5, {0, 1, 2, 4, 8, 6, 5, 3, 7}},
  };
  for (const auto& c : channelCases) EXPECT_EQ(ChannelCandidates(c.maxChannels), c.channels) << c.maxChannels;
}

TEST(PaFormatSearch, BothDevicesNestOutputChannelsInputChannelsOutputRateInputRate) {
  const PaSearchSide in{true, {16000, 8000}, {1, 2}};
  const PaSearchSide out{true, {48000}, {3, 4}};
  Recorder r;
  Format a, b;
  EXPECT_FALSE(SearchPaFormats(in, out, 20, r.Fn(), a, b));
  const std::vector<Trial> expected = {
      {16000, 1, 48000, 3}, {8000, 1, 48000, 3}, {16000, 2, 48000, 3}, {8000, 2, 48000, 3},
      {16000, 1, 48000, 4}, {8000, 1, 48000, 4}, {16000, 2, 48000, 4}, {8000, 2, 48000, 4},
  };
  EXPECT_EQ(r.asked, expected);
  // Every trial is PCM16 with a frame of 20 ms at its own rate, both rate fields alike.
  for (const auto& [fi, fo] : r.formats) {
    EXPECT_EQ(fi.type, kPcm16);
    EXPECT_EQ(fi.frameSamples, fi.sampleRate / 50);
    EXPECT_EQ(fo.frameSamples, fo.sampleRate / 50);
    EXPECT_EQ(fi.nativeRate, fi.sampleRate);
    EXPECT_EQ(fo.nativeRate, fo.sampleRate);
  }
}

TEST(PaFormatSearch, OneDeviceGivesTheOtherSideAMonoFormatAtTheSameRate) {
  // An input device of default rate 44100 and 2 channels, no output device.
  const PaSearchSide in{true, RateCandidates(-1, 44100), ChannelCandidates(2)};
  const PaSearchSide none;
  Recorder r;
  Format a, b;
  EXPECT_FALSE(SearchPaFormats(in, none, 20, r.Fn(), a, b));
  ASSERT_EQ(r.asked.size(), 9u * 6u);
  const std::vector<Trial> firstSeven = {{44100, 2, 44100, 1}, {48000, 2, 48000, 1}, {44100, 2, 44100, 1},
                                         {32000, 2, 32000, 1}, {16000, 2, 16000, 1}, {8000, 2, 8000, 1},
                                         {44100, 1, 44100, 1}};
  EXPECT_EQ(std::vector<Trial>(r.asked.begin(), r.asked.begin() + 7), firstSeven);
  EXPECT_EQ(r.formats[0].first.frameSamples, 882);

  // Output only: the same with the roles swapped.
  Recorder o;
  EXPECT_FALSE(SearchPaFormats(none, in, 20, o.Fn(), a, b));
  ASSERT_EQ(o.asked.size(), 54u);
  for (const auto& [ir, ic, orate, oc] : o.asked) {
    EXPECT_EQ(ic, 1);
    EXPECT_EQ(ir, orate);
  }
  EXPECT_EQ(o.asked[6], (Trial{44100, 1, 44100, 1}));

  Recorder nothing;
  EXPECT_FALSE(SearchPaFormats(none, none, 20, nothing.Fn(), a, b));
  EXPECT_TRUE(nothing.asked.empty());
}

TEST(PaFormatSearch, TheFirstAcceptedPairEndsThePassAndIsReturned) {
  const PaSearchSide in{true, {48000, 16000}, {2, 1}};
  const PaSearchSide out{true, {48000, 16000}, {2, 1}};
  Recorder r;
  r.accept = Trial{16000, 1, 48000, 2};
  Format a, b;
  ASSERT_TRUE(SearchPaFormats(in, out, 10, r.Fn(), a, b));
  EXPECT_EQ(r.asked.size(), 6u);
  EXPECT_TRUE(a.Matches(Format(kPcm16, 16000, 1, 160)));
  EXPECT_TRUE(b.Matches(Format(kPcm16, 48000, 2, 480)));
}

TEST(PaFormatSearch, ASecondPassFollowsOneResetAndAFailedSecondPassResetsAgain) {
  struct Case {
    std::vector<bool> passes;
    bool found;
    int resets;
    size_t passesRun;
  } cases[] = {
      {{true}, true, 0, 1},
      {{false, true}, true, 1, 2},
      {{false, false}, false, 2, 2},
  };
  for (const auto& c : cases) {
    size_t run = 0;
    int resets = 0;
    const bool found = SearchWithResets([&] { return c.passes[run++]; }, [&] { ++resets; });
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(resets, c.resets);
    EXPECT_EQ(run, c.passesRun);
  }
}

}  // namespace
