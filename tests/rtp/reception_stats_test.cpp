// Reception statistics against scripted sequences with known loss, reordering, duplicates,
// wrap and jitter (RFC 3550 A.1, A.3, A.8).
#include <gtest/gtest.h>

#include <vector>

#include "rtp/rtp_source.h"

namespace {

struct SeqCase {
  const char* name;
  std::vector<int> seqs;
  uint32_t extHighest;
  int64_t cumulativeLost;
  uint8_t fraction;
};

TEST(ReceptionStats, ScriptedSequences) {
  const SeqCase cases[] = {
      // The first packet only starts probation; the second validates and becomes the base.
      {"in order", {100, 101, 102, 103, 104}, 104, 0, 0},
      {"one lost of five expected", {100, 101, 102, 104, 105}, 105, 1, 256 / 5},
      {"reordered, none lost", {100, 101, 103, 102, 104}, 104, 0, 0},
      {"duplicate counts negative loss", {100, 101, 102, 102, 103}, 103, -1, 0},
      {"burst of three lost", {10, 11, 12, 16, 17}, 17, 3, 3 * 256 / 7},
      {"wrap of the sequence number", {65533, 65534, 65535, 0, 1}, 65536 + 1, 0, 0},
      {"late packet from before the base", {200, 201, 202, 199}, 202, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtp::ReceptionStats s;
    double t = 0;
    for (int q : c.seqs) s.Update(static_cast<uint16_t>(q), 0, t += 0.02, 1.0 / 8000);
    rtp::ReportBlock rb;
    s.FillReportBlock(rb);
    EXPECT_EQ(rb.extendedHighestSequence, c.extHighest);
    EXPECT_EQ(rb.cumulativeLost, c.cumulativeLost);
    EXPECT_EQ(rb.fractionLost, c.fraction);
  }
}

TEST(ReceptionStats, FractionIsPerInterval) {
  rtp::ReceptionStats s;
  for (int q = 0; q <= 10; ++q) s.Update(static_cast<uint16_t>(q), 0, q * 0.02, 1.0 / 8000);
  rtp::ReportBlock rb;
  s.FillReportBlock(rb);
  EXPECT_EQ(rb.fractionLost, 0);
  // Next interval: 11..20 expected, 15 and 16 missing: 2 of 10.
  for (int q = 11; q <= 20; ++q)
    if (q != 15 && q != 16) s.Update(static_cast<uint16_t>(q), 0, q * 0.02, 1.0 / 8000);
  s.FillReportBlock(rb);
  EXPECT_EQ(rb.fractionLost, 2 * 256 / 10);
  EXPECT_EQ(rb.cumulativeLost, 2);
  // Interval without new packets: nothing expected, fraction 0, cumulative kept.
  s.FillReportBlock(rb);
  EXPECT_EQ(rb.fractionLost, 0);
  EXPECT_EQ(rb.cumulativeLost, 2);
}

TEST(ReceptionStats, LargeJumpBelievedOnlyWhenFollowed) {
  rtp::ReceptionStats s;
  for (int q = 0; q < 4; ++q) s.Update(static_cast<uint16_t>(q), 0, 0, 1.0 / 8000);
  EXPECT_FALSE(s.Update(30000, 0, 0, 1.0 / 8000));   // stray
  EXPECT_TRUE(s.Update(30001, 0, 0, 1.0 / 8000));    // restart: sender reset its numbers
  rtp::ReportBlock rb;
  s.FillReportBlock(rb);
  EXPECT_EQ(rb.extendedHighestSequence, 30001u);
  EXPECT_EQ(rb.cumulativeLost, 0);
}

TEST(ReceptionStats, JitterInPayloadClockUnits) {
  // Packets every 20 ms (160 ticks at 8 kHz) arriving alternately 0 and 10 ms late: each
  // transit difference is 80 ticks, so the estimate converges towards 80.
  rtp::ReceptionStats s;
  for (int i = 0; i < 400; ++i) {
    const double arrival = 100 + i * 0.02 + ((i % 2) ? 0.010 : 0);
    s.Update(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 160), arrival, 1.0 / 8000);
  }
  EXPECT_NEAR(s.Jitter(), 80, 2);
  // Same schedule on a 16 kHz clock (tick unit halves): the value doubles.
  rtp::ReceptionStats w;
  for (int i = 0; i < 400; ++i) {
    const double arrival = 100 + i * 0.02 + ((i % 2) ? 0.010 : 0);
    w.Update(static_cast<uint16_t>(i), static_cast<uint32_t>(i * 320), arrival, 1.0 / 16000);
  }
  EXPECT_NEAR(w.Jitter(), 160, 3);
}

TEST(ReceptionStats, NoJitterForSteadyArrival) {
  rtp::ReceptionStats s;
  for (int i = 0; i < 100; ++i)
    s.Update(static_cast<uint16_t>(i), 1000u + static_cast<uint32_t>(i * 160), 5 + i * 0.02, 1.0 / 8000);
  EXPECT_LE(s.Jitter(), 1u);
}

}  // namespace
