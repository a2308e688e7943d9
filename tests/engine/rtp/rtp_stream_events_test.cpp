// Telephone events received (once each, wrap-safe, first at timestamp 0) and sent (the packet
// schedule of a keypress), and remote statistics from a report block with the payload clock.
#include <gtest/gtest.h>

#include <vector>

#include "engine/rtp/rtp_stream_events.h"
#include "rtp/rtcp_timing.h"

namespace {

using qtx::TelephoneEventReceiver;
using qtx::TelephoneEventSender;

TEST(TelephoneEventReceiver, ReportsEachEventOnce) {
  struct Pkt {
    uint8_t event;
    bool end;
    uint32_t ts;
    int reported;   // -1 none
  };
  const std::vector<Pkt> script = {
      {5, false, 0, -1},
      {5, true, 0, 5},            // first event at timestamp 0 is reported
      {5, true, 0, -1},           // its repeated end packets are not
      {5, true, 0, -1},
      {7, true, 960, 7},
      {7, true, 960, -1},
      {1, true, 0x7ffff000u, 1},  // later in serial order
      {4, true, 0xffff0000u, 4},
      {2, true, 0x00000100u, 2},  // after the timestamp wrapped
      {3, true, 0x000000c0u, -1}, // earlier than the last reported
  };
  TelephoneEventReceiver r;
  for (const auto& p : script) {
    SCOPED_TRACE(p.ts);
    const uint8_t payload[4] = {p.event, static_cast<uint8_t>(p.end ? 0x8a : 0x0a), 0, 160};
    const auto got = r.OnPacket(payload, 4, p.ts);
    if (p.reported < 0) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, p.reported);
    }
  }
  const uint8_t shortPayload[3] = {1, 0x8a, 0};
  EXPECT_FALSE(r.OnPacket(shortPayload, 3, 5000).has_value());
}

TEST(TelephoneEventSender, KeypressSchedule) {
  TelephoneEventSender s;
  TelephoneEventSender::Step st;
  const int64_t ms = 1000000;
  ASSERT_TRUE(s.Begin(5, 120, 20, 8000, 0, st));
  std::vector<TelephoneEventSender::EventPacket> all = st.packets;
  uint32_t advance = 0;
  int dropped = 0;
  int64_t last = 0;
  for (int tick = 1; tick <= 8 && s.InProgress(); ++tick) {
    // A backlog frame in the same tick and one far too early are dropped without advancing
    // the event.
    for (const int64_t early : {last, last + 9 * ms}) {
      auto e = s.OnVoiceFrame(early);
      EXPECT_TRUE(e.packets.empty());
      dropped += e.dropVoice;
    }
    // The tick that takes a frame jitters by a millisecond either way; every one advances it.
    last = tick * 20 * ms + (tick % 2 == 0 ? -1 : 1) * ms;
    auto step = s.OnVoiceFrame(last);
    dropped += step.dropVoice;
    all.insert(all.end(), step.packets.begin(), step.packets.end());
    advance += step.advanceTimestamp;
  }
  EXPECT_FALSE(s.InProgress());
  ASSERT_EQ(all.size(), 8u);
  const uint16_t durations[] = {160, 320, 480, 640, 800, 960, 960, 960};
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].payload[0], 5);
    EXPECT_EQ(all[i].payload[1], i < 5 ? 0x0a : 0x8a);
    EXPECT_EQ((all[i].payload[2] << 8) | all[i].payload[3], durations[i]);
    EXPECT_EQ(all[i].marker, i == 0);
  }
  EXPECT_EQ(advance, 960u);
  EXPECT_EQ(dropped, 5 * 3);  // five ticks after the start, three frames each
  // A packet time or clock that gives no step is refused instead of dividing by zero.
  TelephoneEventSender z;
  EXPECT_FALSE(z.Begin(1, 100, 0, 8000, 0, st));
  EXPECT_FALSE(z.Begin(1, 100, 20, 0, 0, st));
  EXPECT_FALSE(z.InProgress());
  // A total of one or less still ends one packet time later with three end packets.
  ASSERT_TRUE(z.Begin(1, 10, 20, 8000, 0, st));
  auto end = z.OnVoiceFrame(20 * ms);
  EXPECT_EQ(end.packets.size(), 3u);
  EXPECT_EQ(end.advanceTimestamp, 320u);
}

TEST(RemoteStatistics, FromReportBlock) {
  rtp::ReportBlock b;
  b.fractionLost = 64;
  b.cumulativeLost = 12;
  b.jitter = 160;
  // No sender report of ours reached the peer yet: no round trip.
  auto s = qtx::FromReportBlock(b, 1700000000.25, 8000);
  EXPECT_EQ(s.lossPerMille, 250);
  EXPECT_EQ(s.cumulativeLost, 12);
  EXPECT_DOUBLE_EQ(s.jitterMs, 20);
  EXPECT_EQ(s.roundTripMs, 0);
  // G.722: the RTP clock is 8000 Hz although the codec samples at 16000; jitter counts in
  // clock ticks, so 160 ticks are 20 ms, not 10.
  EXPECT_DOUBLE_EQ(qtx::FromReportBlock(b, 1700000000.25, 8000).jitterMs, 20);
  EXPECT_DOUBLE_EQ(qtx::FromReportBlock(b, 1700000000.25, 48000).jitterMs, 160.0 * 1000 / 48000);
  // Round trip: our SR left 300 ms before the report arrived, the peer held it 100 ms.
  const double now = 1700000000.5;
  b.lsr = rtp::NtpMiddle(now - 0.3);
  b.dlsr = static_cast<uint32_t>(0.1 * 65536);
  s = qtx::FromReportBlock(b, now, 8000);
  EXPECT_NEAR(s.roundTripMs, 200, 1);
}

}  // namespace
