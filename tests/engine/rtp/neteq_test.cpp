// The jitter buffer against packet schedules: in order, reordered, duplicated, late, lost,
// bursty loss, network jitter and sender clock drift of +-1 %, checked for output continuity,
// delay and concealment. Also codec-rate following, the refusal paths, and that an instance made
// after others ended sounds as the first one did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/rtp/neteq/neteq.h"
#include "engine/rtp/neteq/neteq_spares.h"

namespace {

using qtx::JitterBufferDecoder;
using qtx::neteq::AudioFrame;
using qtx::neteq::NetEq;
using qtx::neteq::RTPHeader;
using qtx::neteq::SdpAudioFormat;

constexpr int16_t kPlcMark = -7777;

// Payload: 16-bit big-endian samples. Concealment writes kPlcMark so tests can count it.
class RampDecoder : public JitterBufferDecoder {
 public:
  explicit RampDecoder(int rate) : rate_(rate) {}
  bool HasDecodePlc() const override { return true; }
  size_t DecodePlc(size_t frames, int16_t* out) override {
    const size_t n = frames * static_cast<size_t>(last_);
    for (size_t i = 0; i < n; ++i) out[i] = kPlcMark;
    return n;
  }
  void Reset() override {}
  int SampleRateHz() const override { return rate_; }
  size_t Channels() const override { return 1; }
  size_t MaxDecodedSamples() const override { return static_cast<size_t>(rate_) / 10; }

 protected:
  int DecodeInternal(const uint8_t* in, size_t len, int, int16_t* out, SpeechType* type) override {
    const size_t n = std::min(len / 2, MaxDecodedSamples());
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>((in[2 * i] << 8) | in[2 * i + 1]);
    *type = kSpeech;
    last_ = static_cast<int>(n);
    return static_cast<int>(n);
  }

 private:
  int rate_;
  int last_ = 160;
};

class Factory : public qtx::neteq::AudioDecoderFactory {
 public:
  int made = 0;
  std::unique_ptr<JitterBufferDecoder> MakeAudioDecoder(const SdpAudioFormat& f) override {
    ++made;
    if (f.name == "NONE") return nullptr;
    return std::make_unique<RampDecoder>(f.name == "L16W" ? 16000 : f.clockrate_hz);
  }
};

// Sample value of sender sample index s: a triangle wave (steps of +-1, never the concealment
// mark), so any larger step in the output is a glitch.
int16_t RampValue(int64_t s) {
  const int64_t m = s % 32000;
  return static_cast<int16_t>(1 + (m < 16000 ? m : 32000 - m));
}

std::vector<uint8_t> RampPayload(int64_t firstSample, int samples) {
  std::vector<uint8_t> p(static_cast<size_t>(samples) * 2);
  for (int i = 0; i < samples; ++i) {
    const int16_t v = RampValue(firstSample + i);
    p[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    p[2 * i + 1] = static_cast<uint8_t>(v);
  }
  return p;
}

struct Schedule {
  const char* name;
  double senderPeriodMs;     // 20 ms of audio every this many ms of our clock (drift)
  int lossEvery;             // every n-th packet lost (0: none)
  int burstAt, burstLen;     // consecutive losses starting at packet burstAt
  bool duplicate;            // every packet sent twice
  bool reorderPairs;         // every 10th pair swapped
  int lateAt, lateMs;        // one packet arriving lateMs late
  int jitterMs;              // uniform random extra delay 0..jitterMs
  int seconds;
  // expectations
  int maxConcealEvents;
  int minConcealEvents;
  int maxAvgDelayMs;
  int maxDelayMs;
};

struct Result {
  NetEq::Config cfg;
  qtx::neteq::NetEqLifetimeStatistics stats;
  int maxDelayMs = 0;
  double avgDelayMs = 0;
  int discontinuities = 0;   // decoded samples not following their predecessor
  double drift = 0;
};

Result RunSchedule(const Schedule& s) {
  Factory f;
  NetEq::Config cfg;
  auto neteq = NetEq::Create(cfg, &f);
  EXPECT_TRUE(neteq->RegisterPayloadType(0, {"L16", 8000, 1, {}}));
  struct Arrival {
    double at;
    int k;
  };
  std::vector<Arrival> arrivals;
  std::mt19937 rng(42);
  const int packets = static_cast<int>(s.seconds * 1000 / s.senderPeriodMs);
  for (int k = 0; k < packets; ++k) {
    if (s.lossEvery && k % s.lossEvery == s.lossEvery - 1) continue;
    if (s.burstLen && k >= s.burstAt && k < s.burstAt + s.burstLen) continue;
    double at = 100 + k * s.senderPeriodMs;
    if (s.jitterMs) at += std::uniform_int_distribution<>(0, s.jitterMs)(rng);
    if (s.reorderPairs && k % 10 == 0) at += s.senderPeriodMs + 1;   // arrives after k + 1
    if (k == s.lateAt && s.lateMs) at += s.lateMs;
    arrivals.push_back({at, k});
    if (s.duplicate) arrivals.push_back({at + 1, k});
  }
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  Result r;
  size_t next = 0;
  int16_t prev = 0;
  int sinceGlitch = 1000;
  bool snapshotTaken = false;
  long long delaySum = 0;
  int frames = 0;
  AudioFrame frame;
  const int totalTicks = s.seconds * 100 + 50;
  for (int tick = 0; tick < totalTicks; ++tick) {
    const double now = tick * 10.0;
    while (next < arrivals.size() && arrivals[next].at <= now) {
      const int k = arrivals[next].k;
      RTPHeader h;
      h.payloadType = 0;
      h.sequenceNumber = static_cast<uint16_t>(k + 65000);   // wraps during the run
      h.timestamp = static_cast<uint32_t>(0xfffff000u + static_cast<uint32_t>(k) * 160);
      h.ssrc = 1;
      const auto p = RampPayload(static_cast<int64_t>(k) * 160, 160);
      neteq->InsertPacket(h, p.data(), p.size());
      ++next;
    }
    // Statistics are read once the last packet has been played, before the silent tail.
    if (!snapshotTaken && next == arrivals.size()) {
      r.stats = neteq->GetLifetimeStatistics();
      snapshotTaken = true;
      break;
    }
    bool muted = false;
    EXPECT_EQ(neteq->GetAudio(&frame, &muted), NetEq::kOK);
    EXPECT_EQ(frame.samples_per_channel_, 80u);
    if (now > 1000) {   // after start-up
      const int d = neteq->CurrentDelayMs();
      r.maxDelayMs = std::max(r.maxDelayMs, d);
      delaySum += d;
      ++frames;
      for (size_t i = 0; i < 80; ++i) {
        const int16_t v = frame.data_[i];
        // A glitch: a step far from the ramp's +1 (its wrap excepted); the resampler's
        // ringing after one makes a run, counted once.
        const int step = v - prev;
        if (std::abs(step) > 64) {
          if (sinceGlitch > 48) ++r.discontinuities;
          sinceGlitch = 0;
        } else {
          ++sinceGlitch;
        }
        prev = v;
      }
    }
  }
  if (!snapshotTaken) r.stats = neteq->GetLifetimeStatistics();
  r.avgDelayMs = frames ? static_cast<double>(delaySum) / frames : 0;
  r.drift = neteq->CurrentDriftCorrectionPerMille();
  return r;
}

TEST(NetEq, PacketScheduleTable) {
  const Schedule table[] = {
      // name               period loss burst  dup    reord  late    jit sec maxEv minEv avg max
      {"in order",            20, 0,  0, 0,   false, false, 0, 0,    0, 10, 1,  0,  30, 40},
      {"reordered",           20, 0,  0, 0,   false, true,  0, 0,    0, 10, 6,  0,  50, 60},
      {"duplicated",          20, 0,  0, 0,   true,  false, 0, 0,    0, 10, 1,  0,  30, 40},
      {"one late packet",     20, 0,  0, 0,   false, false, 200, 300, 0, 10, 4, 1,  60, 80},
      {"5 % loss",            20, 20, 0, 0,   false, false, 0, 0,    0, 10, 30, 20, 30, 40},
      {"bursty loss",         20, 0,  200, 8, false, false, 0, 0,    0, 10, 2,  1,  30, 40},
      {"jitter 0..40 ms",     20, 0,  0, 0,   false, false, 0, 0,   40, 20, 40, 0,  90, 140},
      {"sender clock +1 %",   19.8, 0, 0, 0,  false, false, 0, 0,    0, 60, 6,  0,  60, 90},
      {"sender clock -1 %",   20.2, 0, 0, 0,  false, false, 0, 0,    0, 60, 6,  0,  60, 90},
  };
  for (const auto& s : table) {
    SCOPED_TRACE(s.name);
    const Result r = RunSchedule(s);
    EXPECT_LE(r.stats.concealment_events, static_cast<uint64_t>(s.maxConcealEvents));
    EXPECT_GE(r.stats.concealment_events, static_cast<uint64_t>(s.minConcealEvents));
    EXPECT_LE(r.avgDelayMs, s.maxAvgDelayMs);
    EXPECT_LE(r.maxDelayMs, s.maxDelayMs);
    EXPECT_LE(r.discontinuities, static_cast<int>(r.stats.concealment_events) * 2 + 2);
    if (s.duplicate) { EXPECT_GT(r.stats.duplicate_packets_discarded, 400u); }
    if (s.lateMs) { EXPECT_GE(r.stats.late_packets_discarded, 1u); }
    if (s.senderPeriodMs < 20) { EXPECT_NEAR(r.drift, 10, 3); }
    if (s.senderPeriodMs > 20) { EXPECT_NEAR(r.drift, -10, 3); }
    printf("%-20s events=%llu concealed=%llu avg=%.1f max=%d disc=%d drift=%.1f late=%llu\n", s.name,
           static_cast<unsigned long long>(r.stats.concealment_events),
           static_cast<unsigned long long>(r.stats.concealed_samples), r.avgDelayMs, r.maxDelayMs,
           r.discontinuities, r.drift, static_cast<unsigned long long>(r.stats.late_packets_discarded));
  }
}

TEST(NetEq, RefusesWhatItCannotDecode) {
  Factory f;
  auto neteq = NetEq::Create({}, &f);
  ASSERT_TRUE(neteq->RegisterPayloadType(0, {"L16", 8000, 1, {}}));
  EXPECT_FALSE(neteq->RegisterPayloadType(0, {"L16", 8000, 1, {}}));   // already registered
  EXPECT_FALSE(neteq->RegisterPayloadType(128, {"L16", 8000, 1, {}}));
  EXPECT_FALSE(neteq->RegisterPayloadType(1, {"L16", 0, 1, {}}));
  ASSERT_TRUE(neteq->RegisterPayloadType(101, {"NONE", 8000, 1, {}}));
  const auto p = RampPayload(0, 160);
  RTPHeader h;
  h.payloadType = 8;   // not registered
  EXPECT_EQ(neteq->InsertPacket(h, p.data(), p.size()), NetEq::kFail);
  h.payloadType = 101;   // no decoder for it
  EXPECT_EQ(neteq->InsertPacket(h, p.data(), p.size()), NetEq::kFail);
  EXPECT_EQ(neteq->InsertPacket(h, p.data(), p.size()), NetEq::kFail);
  EXPECT_EQ(f.made, 1);   // a failed decoder is not asked for again
  h.payloadType = 0;
  EXPECT_EQ(neteq->InsertPacket(h, nullptr, 10), NetEq::kFail);
  EXPECT_EQ(neteq->InsertPacket(h, p.data(), 0), NetEq::kFail);
  EXPECT_EQ(neteq->GetLifetimeStatistics().packets_discarded, 5u);
  EXPECT_EQ(neteq->InsertPacket(h, p.data(), p.size()), NetEq::kOK);
  EXPECT_EQ(neteq->InsertPacket(h, p.data(), p.size()), NetEq::kFail);   // duplicate
  EXPECT_EQ(neteq->GetAudio(nullptr, nullptr), NetEq::kFail);
  EXPECT_EQ(NetEq::Create({}, nullptr), nullptr);
}

TEST(NetEq, FollowsTheCodecRate) {
  Factory f;
  auto neteq = NetEq::Create({}, &f);
  ASSERT_TRUE(neteq->RegisterPayloadType(0, {"L16", 8000, 1, {}}));
  ASSERT_TRUE(neteq->RegisterPayloadType(96, {"L16", 16000, 1, {}}));
  AudioFrame frame;
  bool muted;
  // Before any packet: silence at 8 kHz.
  ASSERT_EQ(neteq->GetAudio(&frame, &muted), 0);
  EXPECT_EQ(frame.sample_rate_hz_, 8000);
  EXPECT_EQ(frame.samples_per_channel_, 80u);
  RTPHeader h;
  uint16_t seq = 0;
  for (int k = 0; k < 10; ++k) {
    h.payloadType = 96;
    h.sequenceNumber = seq++;
    h.timestamp = static_cast<uint32_t>(k * 320);
    const auto p = RampPayload(k * 320, 320);
    ASSERT_EQ(neteq->InsertPacket(h, p.data(), p.size()), 0);
  }
  int rate = 0;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(neteq->GetAudio(&frame, &muted), 0);
    rate = frame.sample_rate_hz_;
  }
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(frame.samples_per_channel_, 160u);
  EXPECT_EQ(neteq->last_output_sample_rate_hz(), 16000);
  // Long silence from the sender: concealment, then muted output.
  for (int i = 0; i < 40; ++i) neteq->GetAudio(&frame, &muted);
  EXPECT_TRUE(muted);
  EXPECT_GT(neteq->GetLifetimeStatistics().silent_concealed_samples, 0u);
  neteq->FlushBuffers();
  EXPECT_EQ(neteq->CurrentDelayMs(), 0);
}

// Plays packets of 20 ms at 12 kHz (a rate no other row uses, so the first instance at it has a
// resampler never used before), one every periodMs of the playout clock, for ticks of 10 ms.
// The payload is the ramp shifted by offset; the output samples are returned.
std::vector<int16_t> PlayAt12k(NetEq& neteq, int packets, double periodMs, int ticks, int offset) {
  constexpr int kSpan = 240;
  std::vector<int16_t> out;
  AudioFrame frame;
  int k = 0;
  for (int tick = 0; tick < ticks; ++tick) {
    for (; k < packets && 40 + k * periodMs <= tick * 10.0; ++k) {
      RTPHeader h;
      h.payloadType = 0;
      h.sequenceNumber = static_cast<uint16_t>(k);
      h.timestamp = static_cast<uint32_t>(k * kSpan);
      h.ssrc = 1;
      auto p = RampPayload(static_cast<int64_t>(k) * kSpan + offset, kSpan);
      EXPECT_EQ(neteq.InsertPacket(h, p.data(), p.size()), NetEq::kOK);
    }
    bool muted = false;
    EXPECT_EQ(neteq.GetAudio(&frame, &muted), NetEq::kOK);
    out.insert(out.end(), frame.data_, frame.data_ + frame.samples_per_channel_);
  }
  return out;
}

TEST(NetEq, AnInstanceMadeAfterOthersEndedSoundsAsTheFirstDid) {
  Factory f;
  auto make = [&f] {
    auto n = NetEq::Create({}, &f);
    EXPECT_TRUE(n->RegisterPayloadType(0, {"L16", 12000, 1, {}}));
    return n;
  };
  std::vector<int16_t> first;
  qtx::neteq::NetEqLifetimeStatistics firstStats;
  {
    auto n = make();
    first = PlayAt12k(*n, 50, 20, 110, 0);
    firstStats = n->GetLifetimeStatistics();
  }
  struct Before {
    const char* name;
    double periodMs;   // the ended instance's sender: 20 ms of audio every this many ms
    int ticks;         // how long it played
    int offset;        // its audio: the ramp shifted, so that none of it matches the next call's
    bool kept;         // whether its resampler is kept for the next instance
  };
  const Before table[] = {
      {"ended while its audio still flowed", 20, 60, 9000, true},
      {"ended in concealment", 20, 160, 5000, true},
      {"drift corrected (its ratio moved)", 19.6, 800, 3000, false},
  };
  for (const auto& b : table) {
    SCOPED_TRACE(b.name);
    size_t keptBefore = 0;
    {
      auto ended = make();
      PlayAt12k(*ended, 1000, b.periodMs, b.ticks, b.offset);
      if (!b.kept) { EXPECT_NE(ended->CurrentDriftCorrectionPerMille(), 0); }
      keptBefore = qtx::neteq::NetEqSpares::Get().Kept();
    }
    EXPECT_EQ(qtx::neteq::NetEqSpares::Get().Kept(), keptBefore + (b.kept ? 1 : 0));
    auto next = make();
    EXPECT_EQ(PlayAt12k(*next, 50, 20, 110, 0), first);
    const auto stats = next->GetLifetimeStatistics();
    EXPECT_EQ(stats.concealed_samples, firstStats.concealed_samples);
    EXPECT_EQ(stats.packets_received, firstStats.packets_received);
    EXPECT_EQ(stats.inserted_samples_for_deceleration, firstStats.inserted_samples_for_deceleration);
    EXPECT_EQ(stats.removed_samples_for_acceleration, firstStats.removed_samples_for_acceleration);
  }
}

}  // namespace
