// The IAX2 audio stream on a virtual mixer: the made-up receive sequence and timestamps, the
// voice datums it queues for the client, and the clock scale per codec.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/codec_table.h"
#include "engine/core/hook_log_capture.h"
#include "engine/iax2/iax2_stream.h"
#include "engine/rtp/stream_test_util.h"

namespace {

using qtx::AutoPtr;
using qtx::Iax2Queue;
using qtx::Iax2Stream;
using rtptest::DrainTimerQueue;
using rtptest::MixerLog;
using rtptest::VirtualMixer;

struct Inserted {
  uint16_t sequence;
  uint32_t timestamp;
};

// Sees what enters the jitter buffer.
class RecordingStream : public Iax2Stream {
 public:
  using Iax2Stream::Iax2Stream;
  // Stopped here, not only by ~Iax2Stream: by then this class's part, the list and the
  // override the stream thread calls, would be gone while the thread may still be starting.
  ~RecordingStream() override { Stop(); }
  std::vector<Inserted> inserted;

 protected:
  int InsertReceived(uint16_t sequence, uint32_t timestamp, const uint8_t* data, int length) override {
    inserted.push_back({sequence, timestamp});
    return Iax2Stream::InsertReceived(sequence, timestamp, data, length);
  }
};

class Iax2StreamTest : public ::testing::Test {
 protected:
  void TearDown() override { DrainTimerQueue(); }
  std::unique_ptr<RecordingStream> Started(int codec, uint64_t format = 4) {
    auto s = std::make_unique<RecordingStream>(this, nullptr, format, codec, queue);
    s->SetStreamMixer(mixer);
    EXPECT_EQ(s->Create(), 0);
    const size_t before = ThreadsStarted();
    EXPECT_EQ(s->Start(), 0);
    // Its thread is under way before the test may destroy it: a stream destroyed while its new
    // thread has not yet entered its body races with that entry.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ThreadsStarted() == before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return s;
  }
  size_t ThreadsStarted() const {
    size_t n = 0;
    for (const auto& line : threads.Lines()) n += line.text.rfind("Thread started, now= ", 0) == 0 ? 1 : 0;
    return n;
  }
  // The voice datums queued so far: (timestamp, format, length).
  std::vector<std::vector<uint64_t>> Queued() {
    std::vector<std::vector<uint64_t>> out;
    iax2::iax_node* chain = iax2::list_take_all(queue->GetList(), 1);
    for (iax2::iax_node* n = chain; n != nullptr; n = n->next) {
      EXPECT_EQ(n->item->event, iax2::FTVOICECMD);
      out.push_back({n->item->timestamp, n->item->format, uint64_t(n->item->length)});
    }
    iax2::node_chain_free(chain);
    return out;
  }

  qtx::hooktest::LogCapture threads;
  MixerLog log;
  AutoPtr<VirtualMixer> mixer{new VirtualMixer(&log, "a")};
  std::shared_ptr<Iax2Queue> queue = std::make_shared<Iax2Queue>(nullptr);
};

TEST_F(Iax2StreamTest, ReceivedFramesGetSequenceAndTimestampsFromABaseTenSecondsBack) {
  qtx::hooktest::LogCapture capture;
  auto s = Started(qtx::kCodecPcmu);
  const std::vector<uint8_t> frame(160, 0xff);
  EXPECT_EQ(s->ReceiveFrame(frame.data(), int(frame.size()), 5000), 0);
  EXPECT_EQ(s->ReceiveFrame(frame.data(), int(frame.size()), 5020), 0);
  ASSERT_EQ(s->inserted.size(), 2u);
  EXPECT_EQ(s->inserted[0].sequence, 1);
  EXPECT_EQ(s->inserted[0].timestamp, 80000u);
  EXPECT_EQ(s->inserted[1].sequence, 2);
  EXPECT_EQ(s->inserted[1].timestamp, 80160u);
  // 5000 - 10000, taken modulo 2^32.
  EXPECT_EQ(s->GetReceiveBase(), uint32_t(5000u - 10000u));
  EXPECT_TRUE(capture.Has("Sync at " + std::to_string(uint32_t(5000u - 10000u))));

  // The sequence counts received frames and wraps after 65535.
  for (int i = 2; i < 65536; ++i) s->ReceiveFrame(frame.data(), int(frame.size()), 5000 + 20 * uint32_t(i));
  EXPECT_EQ(s->GetReceiveSequence(), 1);  // frames 1..65535, then 0, now the next is 1 again
  EXPECT_EQ(s->inserted[65535].sequence, 0);

  // Stopped: dropped; started again: a new base from the next frame.
  ASSERT_EQ(s->Stop(), 0);
  const size_t before = s->inserted.size();
  EXPECT_EQ(s->ReceiveFrame(frame.data(), int(frame.size()), 9000), -2);
  EXPECT_EQ(s->inserted.size(), before);
  ASSERT_EQ(s->Start(), 0);
  s->ReceiveFrame(frame.data(), int(frame.size()), 9000);
  EXPECT_EQ(s->inserted.back().sequence, 1);
  EXPECT_EQ(s->inserted.back().timestamp, 80000u);
}

TEST_F(Iax2StreamTest, SentFramesAreVoiceDatumsWithMillisecondTimestamps) {
  // Created, not started: no stream thread sends beside the test.
  const std::vector<uint8_t> payload(160, 0x7f);
  for (uint64_t format : {uint64_t{4}, uint64_t{0}}) {
    RecordingStream s(this, nullptr, format, qtx::kCodecPcmu, queue);
    s.SetStreamMixer(mixer);
    ASSERT_EQ(s.Create(), 0);
    s.SendFrame(0, 160, payload.data(), int(payload.size()));
    s.SendFrame(0, 159, payload.data(), int(payload.size()));
    if (format == 0) {
      EXPECT_TRUE(Queued().empty()) << "voice format 0 sends nothing";
    } else {
      EXPECT_EQ(Queued(), (std::vector<std::vector<uint64_t>>{{20, 4, 160}, {19, 4, 160}}));
    }
  }
  // Format 0 still receives.
  auto silent = Started(qtx::kCodecPcmu, 0);
  EXPECT_EQ(silent->ReceiveFrame(payload.data(), int(payload.size()), 100), 0);
  EXPECT_EQ(silent->inserted.size(), 1u);
}

TEST_F(Iax2StreamTest, ClockScaleFollowsTheCodecsRtpClock) {
  struct Row {
    int codec;
    uint32_t perMs;
  };
  for (const Row& row : {Row{qtx::kCodecPcmu, 8}, Row{qtx::kCodecG722, 8}, Row{qtx::kCodecOpus48, 48}}) {
    auto s = std::make_unique<RecordingStream>(this, nullptr, 4, row.codec, queue);
    s->SetStreamMixer(mixer);
    ASSERT_EQ(s->Create(), 0) << row.codec;
    EXPECT_EQ(s->GetSamplesPerMs(), row.perMs) << row.codec;
    EXPECT_EQ(s->Create(), -2) << "created once";
  }
}

}  // namespace
