// The media streams' events as the host receives them: every field in its slot and order,
// the codec-selected print form, and the statistics totals drawn from a bandwidth meter.
#include <gtest/gtest.h>

#include <memory>

#include "engine/audio/bandwidth_calc.h"
#include "engine/rtp/neteq_stream.h"
#include "engine/rtp/stream_events.h"
#include "event_recorder.h"

namespace {

using rtptest::Delivered;

TEST(StreamEvents, FieldsReachTheirSlotsInOrder) {
  qtx::NetworkStatistics st;
  st.inputPackets = 100;
  st.inputBytes = 21400;
  st.inputPayloadBytes = 16000;
  st.inputLast = 85600;
  st.inputAverage = 64000;
  st.outputPackets = 50;
  st.outputBytes = 10700;
  st.outputPayloadBytes = 8000;
  st.outputLast = 42800;
  st.outputAverage = 32000;
  st.lossPerMille = 59;
  st.jitterMs = 0;
  struct Case {
    std::shared_ptr<qtx::IEvent> event;
    int slot;
    std::vector<int64_t> args;
  };
  const qtx_id call = 0x7000;
  const Case cases[] = {
      {std::make_shared<qtx::CCallNetworkQualityLevel>(call, qtx::kMediaAudio, 3), 87, {0, 3}},
      {std::make_shared<qtx::CCallNetworkStatistics>(call, qtx::kMediaAudio, st),
       88,
       {0, 100, 21400, 16000, 85600, 64000, 50, 10700, 8000, 42800, 32000, 59, 0}},
      {std::make_shared<qtx::CCallCodecSelected>(call, 9, qtx::kCodecSend, qtx::kMediaAudio, 12, 64000),
       105,
       {9, 1, 0, 12, 64000}},
      {std::make_shared<qtx::CCallRemoteNetworkStatistics>(call, 250, -3, 20, 187), 101, {250, -3, 20, 187}},
      {std::make_shared<qtx::CCallRemoteNetworkStatistics>(call, 0, 5000000000LL, 0, 0), 101, {0, 5000000000LL, 0, 0}},
  };
  rtptest::EventRecorder rec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    c.event->Invoke(rec.Table());
    const std::vector<Delivered> got = rec.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, c.slot);
    EXPECT_EQ(got[0].call, call);
    EXPECT_EQ(got[0].args, c.args);
  }
}

TEST(StreamEvents, PrintForms) {
  EXPECT_EQ(qtx::ToString(qtx::CCallCodecSelected(0x1a2b, 0, qtx::kCodecReceive, qtx::kMediaAudio, 0, 64000)),
            "onCallCodecSelected(0x1a2b, 0, 0, 0, 0, 64000)");
  EXPECT_EQ(qtx::ToString(qtx::CCallNetworkQualityLevel(1, 0, 5)), "[qtx::CCallNetworkQualityLevel]");
  EXPECT_EQ(qtx::ToString(qtx::CCallNetworkStatistics(1, 0, {})), "[qtx::CCallNetworkStatistics]");
  EXPECT_EQ(qtx::ToString(qtx::CCallRemoteNetworkStatistics(1, 0, 0, 0, 0)), "[qtx::CCallRemoteNetworkStatistics]");
}

// Bytes carry the per-packet overhead, payload bytes do not.
TEST(StreamEvents, StatisticsTotalsFromTheMeter) {
  qtx::CBandwidthCalc meter(5, 54);
  for (int i = 0; i < 100; ++i) meter.Update(160);
  uint64_t packets = 0, bytes = 0, payload = 0, last = 0, average = 0;
  qtx::NetEqStream::ReadMeter(meter, packets, bytes, payload, last, average);
  EXPECT_EQ(packets, 100u);
  EXPECT_EQ(bytes, 21400u);
  EXPECT_EQ(payload, 16000u);
  meter.Reset();
  qtx::NetEqStream::ReadMeter(meter, packets, bytes, payload, last, average);
  EXPECT_EQ(packets + bytes + payload + average, 0u);
}

}  // namespace
