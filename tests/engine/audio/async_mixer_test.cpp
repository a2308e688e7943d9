// Frame queue recycling and bounds, and the call-recording mixer's layouts, side
// conversion and progress when one side goes quiet.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include <thread>

#include "engine/audio/async_mixer.h"
#include "engine/audio/channel_mixers.h"
#include "utils/base/counting_allocator.h"

using namespace audio_test;

namespace {
Format Mono(int rate) { return Format(kPcm16, rate, 1, rate / 50); }

void Push(AsyncSink* q, int16_t value, int frames) {
  AutoPtr<AutoBuffer> b(new AutoBuffer(q->GetQueueFormat()));
  auto* d = static_cast<int16_t*>(b->GetData());
  for (int i = 0; i < BufferFrameBytes(b.get()) / 2; ++i) d[i] = value;
  for (int i = 0; i < frames; ++i) static_cast<Sink*>(q)->Write(b.get());
}

struct Recorder {
  AutoPtr<CollectSink> writer;
  AutoPtr<AsyncSink> local, remote;
  AutoPtr<AsyncMixer> mixer;
  Recorder(int mode, const Format& rec, const Format& localFmt, const Format& remoteFmt) {
    writer = AutoPtr<CollectSink>(new CollectSink(rec));
    local = AutoPtr<AsyncSink>(new AsyncSink(localFmt, 8192));
    remote = AutoPtr<AsyncSink>(new AsyncSink(remoteFmt, 8192));
    mixer = AutoPtr<AsyncMixer>(new AsyncMixer(rec, mode, SpeexResamplerFactory::Instance(), 10));
    AutoPtr<Sink> w(writer.get());
    mixer->SwapWriterSink(w);
    mixer->SwapLocalSink(local);
    mixer->SwapRemoteSink(remote);
  }
};
}  // namespace

TEST(AsyncSink, QueueRecyclesAndStaysBounded) {
  AutoPtr<AsyncSink> q(new AsyncSink(Mono(8000), 8192));
  int64_t avail = -1;
  q->GetAvailable(avail);
  EXPECT_EQ(avail, 0);
  AutoPtr<AutoBuffer> b(new AutoBuffer(Mono(8000)));
  EXPECT_EQ(static_cast<Source*>(q.get())->Read(b.get()), -2);
  int mix;
  EXPECT_EQ(q->GetMixType(mix), -2);
  Push(q.get(), 5, 1);
  q->GetAvailable(avail);
  EXPECT_EQ(avail, 160);
  const int free = q->FreeFrames();
  Push(q.get(), 6, 9);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<Source*>(q.get())->Read(b.get()), 0);
  EXPECT_EQ(static_cast<int16_t*>(b->GetData())[0], 6);
  EXPECT_EQ(q->FreeFrames(), free + 1);
  Push(q.get(), 7, AsyncSink::kMaxQueuedFrames + 10);
  EXPECT_EQ(q->QueuedFrames(), AsyncSink::kMaxQueuedFrames);
  EXPECT_EQ(q->DroppedFrames(), 10u);
  // A reader asking for more than a frame gets one frame only.
  std::vector<int16_t> big(1000, -1);
  bool started = false;
  int64_t o = 5;
  q->ReadFirst(big.data(), 2000, 0, started, o);
  EXPECT_TRUE(started);
  EXPECT_EQ(big[159], 7);
  EXPECT_EQ(big[160], -1);
  // A short frame written to the queue is padded with silence, never over-read.
  AutoPtr<AsyncSink> q2(new AsyncSink(Mono(8000), 8192));
  AutoPtr<AutoBuffer> small(new AutoBuffer(Format(kPcm16, 8000, 1, 80)));
  FillChannels(small.get(), 3);
  static_cast<Sink*>(q2.get())->Write(small.get());
  std::vector<int16_t> got(160, -1);
  int64_t a = 0;
  uint64_t c = 1;
  q2->ReadNext(got.data(), 320, a, c);
  EXPECT_EQ(got[79], 3);
  EXPECT_EQ(got[80], 0);
}

// Every call's send queue is made with its stream: its frames come in one block, not one
// allocation (and a zero fill) each, and a frame read back is the one written whatever
// entry it went through.
TEST(AsyncSink, AQueueMakesItsFramesInOneBlock) {
  const long before = benchsupport::g_allocations.load();
  AutoPtr<AsyncSink> q(new AsyncSink(Mono(8000), 8192));
  EXPECT_LT(benchsupport::g_allocations.load() - before, 8) << "64 frames used to be 64 allocations";
  AutoPtr<AutoBuffer> b(new AutoBuffer(Mono(8000)));
  for (int16_t round = 1; round <= AsyncSink::kMaxQueuedFrames + 3; ++round) {
    Push(q.get(), round, 2);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(static_cast<Source*>(q.get())->Read(b.get()), 0);
      const auto* d = static_cast<const int16_t*>(b->GetConstData());
      EXPECT_EQ(d[0], round);
      EXPECT_EQ(d[159], round);
    }
  }
}

TEST(AsyncMixer, LayoutTable) {
  struct Case {
    const char* name;
    int mode;
    int16_t local, remote;
    int wantChannels;
    int16_t want0, want1;
  } cases[] = {
      {"mixed", E_RECORDING_MIXED, 1000, -1000, 1, 0, 0},
      {"mixed same", E_RECORDING_MIXED, 1000, 1000, 1, 999, 999},
      {"local", E_RECORDING_LOCAL, 1000, 55, 1, 1000, 1000},
      {"remote", E_RECORDING_REMOTE, 1000, 55, 1, 55, 55},
      {"stereo", E_RECORDING_STEREO, 1000, -300, 2, 1000, -300},
  };
  for (const auto& c : cases) {
    Recorder r(c.mode, Mono(8000), Mono(8000), Mono(8000));
    EXPECT_EQ(r.mixer->GetMixFormat().channels, c.wantChannels) << c.name;
    Push(r.local.get(), c.local, 2);
    Push(r.remote.get(), c.remote, 2);
    EXPECT_EQ(r.mixer->Process(), 0);
    const auto s = r.writer->Samples();
    ASSERT_EQ(s.size(), static_cast<size_t>(2 * 160 * c.wantChannels)) << c.name;
    EXPECT_EQ(s[0], c.want0) << c.name;
    EXPECT_EQ(s[1], c.want1) << c.name;
  }
}

TEST(AsyncMixer, LoneSideIsRecordedAndAQuietSideDoesNotStall) {
  Recorder r(E_RECORDING_MIXED, Mono(8000), Mono(8000), Mono(8000));
  Push(r.local.get(), 1000, 1);
  r.mixer->Process();
  ASSERT_EQ(r.writer->Samples().size(), 160u);
  EXPECT_EQ(r.writer->Samples()[0], 999);
  // Both sides have been heard; now the remote side is put on hold and delivers nothing.
  Push(r.remote.get(), 1000, 1);
  Push(r.local.get(), 1000, 1);
  r.mixer->Process();
  const size_t afterBoth = r.writer->Samples().size();
  Push(r.local.get(), 500, 1);
  r.mixer->Process();
  EXPECT_EQ(r.writer->Samples().size(), afterBoth);  // a little jitter is waited for
  Push(r.local.get(), 500, 20);
  for (int i = 0; i < 5; ++i) r.mixer->Process();
  EXPECT_GT(r.writer->Samples().size(), afterBoth + 160 * 10);
  EXPECT_LT(r.local->QueuedFrames(), AsyncMixer::kMaxSideLagFrames);

  Recorder s(E_RECORDING_STEREO, Mono(8000), Mono(8000), Mono(8000));
  Push(s.remote.get(), 200, 1);
  s.mixer->Process();
  ASSERT_EQ(s.writer->Samples().size(), 320u);
  EXPECT_EQ(s.writer->Samples()[0], 0);  // the local channel stays silent
  EXPECT_EQ(s.writer->Samples()[1], 200);
}

TEST(AsyncMixer, SideConversionAndRefusals) {
  LogCapture log;
  Recorder r(E_RECORDING_LOCAL, Mono(8000), Mono(48000), Mono(8000));
  EXPECT_TRUE(log.Contains("SwapAsyncSink: Resampler needed"));
  EXPECT_TRUE(log.Contains("SwapAsyncSink: Resampler -> this"));
  Push(r.local.get(), 4000, 10);
  r.mixer->Process();
  const auto s = r.writer->Samples();
  ASSERT_EQ(s.size(), 5u * 160u);
  EXPECT_NEAR(s.back(), 3999, 60);

  AutoPtr<AsyncSink> odd(new AsyncSink(Format(kPcm16, 11025, 1, 220), 8192));
  log.Clear();
  r.mixer->SwapLocalSink(odd);
  EXPECT_TRUE(log.Contains("SwapAsyncSink: Sink negotiation failed"));
  r.mixer->Process();  // the previous queue is still in use: its last five frames
  EXPECT_EQ(r.writer->Samples().size(), 10u * 160u);
  AutoPtr<AsyncSink> none;
  r.mixer->SwapLocalSink(none);
  EXPECT_TRUE(log.Contains("SwapAsyncSink: Cleaning up"));
}

TEST(AsyncMixer, OwnThreadRunsTurns) {
  Recorder r(E_RECORDING_REMOTE, Mono(8000), Mono(8000), Mono(8000));
  EXPECT_EQ(r.mixer->ActiveStop(), -2);
  EXPECT_EQ(r.mixer->ActiveStart(), 0);
  EXPECT_EQ(r.mixer->ActiveStart(), -2);
  Push(r.remote.get(), 9, 3);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.writer->Samples().size() < 480 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(r.mixer->ActiveStop(), 0);
  EXPECT_EQ(r.writer->Samples().size(), 480u);
}
