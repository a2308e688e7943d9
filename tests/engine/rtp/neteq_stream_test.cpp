// The media stream thread on virtual endpoints: a recording mixer in place of the audio graph,
// a capturing transport, and two streams joined back to back so that a tone written into one
// is heard out of the other's jitter buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_format.h"
#include "engine/audio/sink_tee.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/rtp/neteq_stream.h"
#include "engine/rtp/stream_events.h"
#include "event_recorder.h"
#include "stream_test_util.h"
#include "utils/base/timer_queue.h"

namespace {

using qtx::AutoPtr;
using qtx::CodecProfile;
using qtx::NetEqStream;
using qtx::audio::Format;
using rtptest::DrainTimerQueue;
using rtptest::Make;
using rtptest::MixerLog;
using rtptest::Tone;
using rtptest::ToneShare;
using rtptest::VirtualMixer;
using rtptest::WriteFrame;

struct Sent {
  uint64_t timestamp;
  std::vector<uint8_t> data;
};

// A transport that keeps what the stream sends and may pass it on.
class CapturingStream : public NetEqStream {
 public:
  CapturingStream(bool output, void* owner, qtx::PendingEventList* events = nullptr)
      : NetEqStream(output, owner, events, 54) {}
  ~CapturingStream() override { Stop(); }
  int SendFrame(int64_t, uint64_t timestamp, const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> l(m);
    sent.push_back({timestamp, std::vector<uint8_t>(data, data + length)});
    if (forward) forward(timestamp, data, length);
    return 0;
  }
  std::vector<Sent> TakeSent() {
    std::lock_guard<std::mutex> l(m);
    return std::move(sent);
  }
  size_t SentCount() {
    std::lock_guard<std::mutex> l(m);
    return sent.size();
  }
  std::function<void(uint64_t, const uint8_t*, int)> forward;

 private:
  std::mutex m;
  std::vector<Sent> sent;
};

// Waits (20 s at most: the stream thread may be held off on a loaded machine) until the
// stream has sent n packets.
void WaitSent(CapturingStream& s, size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s.SentCount() < n && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class NetEqStreamTest : public ::testing::Test {
 protected:
  // Register and unregister jobs a test left on the timer queue write into `log`: let them
  // finish before it goes.
  void TearDown() override { DrainTimerQueue(); }
  // A PCMU stream on `mixer`, created, started and registered; the log emptied.
  void StartPcmu(CapturingStream& s) {
    s.SetStreamMixer(mixer);
    auto p = Make(qtx::kCodecPcmu);
    ASSERT_EQ(s.SetEncoder(p.get()), 0);
    ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
    ASSERT_EQ(s.Create(), 0);
    ASSERT_EQ(s.Start(), 0);
    DrainTimerQueue();
    log.Take();
  }

  MixerLog log;
  AutoPtr<VirtualMixer> mixer{new VirtualMixer(&log, "a")};
};

struct RawCase {
  int codec;
  uint64_t rawBytes;
};

TEST_F(NetEqStreamTest, RawBytesFollowTheEncoderRate) {
  for (const RawCase& c : {RawCase{qtx::kCodecPcmu, 320}, RawCase{qtx::kCodecG722, 640},
                           RawCase{qtx::kCodecOpus48, 1920}}) {
    SCOPED_TRACE(c.codec);
    CapturingStream s(true, this);
    s.SetStreamMixer(mixer);
    auto p = Make(c.codec);
    ASSERT_EQ(s.SetEncoder(p.get()), 0);
    ASSERT_EQ(s.AddDecoder(p.get(), p->PayloadType()), 0);
    ASSERT_EQ(s.Create(), 0);
    EXPECT_EQ(s.RawBytes(), c.rawBytes);
    EXPECT_TRUE(s.HasSendQueue());
  }
}

// Every stream's send deadlines lie on one grid of the steady clock (half the packet time:
// a step that finds no frame looks again half a packet later), so that the send timers of
// streams started at different moments expire together; after a start and after an unhold.
TEST_F(NetEqStreamTest, SendDeadlinesFallOnTheSharedGrid) {
  constexpr int64_t kHalfPacket = 10 * 1000000;  // PCMU's 20 ms packets, in nanoseconds
  CapturingStream s(true, this);
  StartPcmu(s);
  const int64_t started = s.OutputDeadline();
  ASSERT_NE(started, NetEqStream::kNotScheduled);
  EXPECT_EQ(started % kHalfPacket, 0) << started;
  ASSERT_EQ(s.Hold(), 0);
  ASSERT_EQ(s.Unhold(), 0);
  const int64_t unheld = s.OutputDeadline();
  EXPECT_EQ(unheld % kHalfPacket, 0) << unheld;
}

TEST_F(NetEqStreamTest, OutputDisabledNeverSchedulesOutput) {
  CapturingStream s(false, this);
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  EXPECT_FALSE(s.HasSendQueue());
  ASSERT_EQ(s.Start(), 0);
  EXPECT_EQ(s.OutputDeadline(), NetEqStream::kNotScheduled);
  DrainTimerQueue();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"register a"});
  EXPECT_EQ(mixer->owner_, this);
  EXPECT_EQ(s.Stop(), 0);
}

// Voluntary context switches of this process's one "NetEqStream" thread (each is one sleep
// it went into); -1 when there is no such thread.
long StreamThreadSleeps() {
  const std::map<std::string, long> sleeps = rtptest::ThreadSleeps("NetEqStream");
  return sleeps.empty() ? -1 : sleeps.begin()->second;
}

// With nothing due before its statistics step seconds away, the stream thread sleeps; a
// loop capped at a 10 ms sleep woke a hundred times a second.
TEST_F(NetEqStreamTest, IdleStreamThreadSleepsUntilItsNextStep) {
  CapturingStream s(false, this);
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  ASSERT_EQ(s.Start(), 0);
  DrainTimerQueue();
  // The thread names itself once it runs.
  long before = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((before = StreamThreadSleeps()) < 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the span observed, not a wait for an event
  EXPECT_LE(StreamThreadSleeps() - before, 3);
  EXPECT_EQ(s.Stop(), 0);
}

TEST_F(NetEqStreamTest, CreateRefusesOutputWithoutAUsableEncoder) {
  CapturingStream s(true, this);
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  EXPECT_EQ(s.Create(), -2);
  EXPECT_FALSE(s.HasSendQueue());
  // A video profile is not an encoder for this stream.
  auto video = Make(qtx::kCodecVp8);
  EXPECT_EQ(s.SetEncoder(video.get()), -2);
  // The jitter buffer stays created after the refusal; Destroy makes way for the next Create.
  EXPECT_EQ(s.Destroy(), 0);
  EXPECT_EQ(s.Create(), -2);
  EXPECT_EQ(s.Destroy(), 0);
  EXPECT_EQ(s.SetEncoder(p.get()), 0);
  EXPECT_EQ(s.Create(), 0);
  EXPECT_TRUE(s.HasSendQueue());
}

TEST_F(NetEqStreamTest, ReceivedFrameSizeLimitAndHold) {
  CapturingStream s(false, this);
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  std::vector<uint8_t> big(5001, 0xff);
  struct Case {
    int length;
    int result;
  };
  for (const Case& c : {Case{160, 0}, Case{5000, 0}, Case{5001, -1}, Case{-1, -2}}) {
    SCOPED_TRACE(c.length);
    static uint16_t seq = 0;
    ++seq;
    EXPECT_EQ(s.InsertFrame(0, seq, seq * 160u, big.data(), c.length), c.result);
  }
  ASSERT_EQ(s.Hold(), 0);
  // Dropped silently while held, even when too large.
  EXPECT_EQ(s.InsertFrame(0, 100, 16000, big.data(), 5001), 0);
}

TEST_F(NetEqStreamTest, HoldAndStartTransitions) {
  CapturingStream s(true, this);
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.SetEncoder(p.get()), 0);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);

  // Held before start: the thread runs, nothing is registered until unhold.
  ASSERT_EQ(s.Hold(), 0);
  ASSERT_EQ(s.Start(), 0);
  EXPECT_TRUE(s.IsStarted());
  EXPECT_TRUE(s.IsHeld());
  DrainTimerQueue();
  EXPECT_TRUE(log.Take().empty());
  ASSERT_EQ(s.Unhold(), 0);
  EXPECT_NE(s.OutputDeadline(), NetEqStream::kNotScheduled);
  ASSERT_EQ(s.Start(), 0);  // already started: no second registration
  DrainTimerQueue();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"register a"});

  // Hold unregisters; stopping a held stream does not unregister again and it stays held.
  ASSERT_EQ(s.Hold(), 0);
  ASSERT_EQ(s.Stop(), 0);
  DrainTimerQueue();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"unregister a"});
  EXPECT_FALSE(s.IsStarted());
  EXPECT_TRUE(s.IsHeld());
  EXPECT_EQ(s.Stop(), 0);  // not started
}

TEST_F(NetEqStreamTest, MixerMoveReachesOldMixerFirst) {
  AutoPtr<VirtualMixer> other(new VirtualMixer(&log, "b"));
  CapturingStream s(false, this);
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  ASSERT_EQ(s.Start(), 0);
  s.SetStreamMixer(mixer);  // same mixer: nothing
  s.SetStreamMixer(other);
  ASSERT_EQ(s.Stop(), 0);
  DrainTimerQueue();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"register a", "unregister a", "register b", "unregister b"}));
}

TEST_F(NetEqStreamTest, MuteDirections) {
  CapturingStream s(false, this);
  using M = qtx::audio::OverlayFilter;
  struct Case {
    bool mute;
    int direction;
    M::Mode send, playback;
  };
  const Case steps[] = {
      {true, 2, M::Mute, M::Mute},   {false, 0, M::Bypass, M::Mute}, {true, 7, M::Bypass, M::Mute},
      {false, 1, M::Bypass, M::Bypass}, {true, 0, M::Mute, M::Bypass},
  };
  for (const Case& c : steps) {
    SCOPED_TRACE(c.direction);
    EXPECT_EQ(c.mute ? s.Mute(c.direction) : s.Unmute(c.direction), 0);
    EXPECT_EQ(s.SendFilter()->GetMode(), c.send);
    EXPECT_EQ(s.PlaybackFilter()->GetMode(), c.playback);
  }
}

TEST_F(NetEqStreamTest, BacklogIsSentInOneStepWithSteppedTimestamps) {
  CapturingStream s(true, this);
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.SetEncoder(p.get()), 0);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  // Ten frames queued before the thread runs stand for a stall of 200 ms.
  int64_t t = 0;
  for (int i = 0; i < 10; ++i) WriteFrame(s.SendFilter(), Tone(8000, 160, t), 8000);
  ASSERT_EQ(s.Start(), 0);
  WaitSent(s, 10);
  ASSERT_EQ(s.Stop(), 0);
  const std::vector<Sent> sent = s.TakeSent();
  ASSERT_EQ(sent.size(), 10u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].timestamp, 160u * i);
    EXPECT_EQ(sent[i].data.size(), 160u);  // one G.711 byte a sample
  }
}

// A 40 ms packet time on 20 ms mixer frames: each packet is collected from two whole frames.
TEST_F(NetEqStreamTest, LongPacketTimeCollectsMixerFrames) {
  auto base = Make(qtx::kCodecPcmu);
  AutoPtr<CodecProfile> p(new CodecProfile(base->GetDescriptor(), qtx::kCodecPcmu, base->Bitrate(), false, false,
                                           8000, 8000, 8000, 8000, 0, 0, 40, base->BitrateMin(),
                                           base->BitrateMax(), base->BitrateDefault(), false, false,
                                           base->LongName(), base->EncodingParams()));
  CapturingStream s(true, this);
  s.SetStreamMixer(mixer);
  ASSERT_EQ(s.SetEncoder(p.get()), 0);
  ASSERT_EQ(s.AddDecoder(base.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  ASSERT_EQ(s.RawBytes(), 640u);
  std::vector<int16_t> low(160, 100), high(160, 8000);
  for (int i = 0; i < 5; ++i) WriteFrame(s.SendFilter(), i % 2 == 0 ? low : high, 8000);
  ASSERT_EQ(s.Start(), 0);
  WaitSent(s, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(s.Stop(), 0);
  // The fifth frame waits for its partner.
  const std::vector<Sent> sent = s.TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].timestamp, 320u * i);
    ASSERT_EQ(sent[i].data.size(), 320u);
    EXPECT_NE(sent[i].data[0], sent[i].data[160]);  // a low frame, then a high one
    EXPECT_EQ(sent[i].data[0], sent[0].data[0]);
  }
}

// Two streams back to back: A's encoded packets go into B's jitter buffer, and a 400 Hz tone
// written into A's send side comes out of B's registered source.
TEST_F(NetEqStreamTest, ToneThroughTwoStreams) {
  AutoPtr<VirtualMixer> mixerB(new VirtualMixer(&log, "b"));
  auto p = Make(qtx::kCodecPcmu);
  // b outlives a, whose thread forwards into it until a stops.
  CapturingStream b(false, this);
  CapturingStream a(true, this);
  a.SetStreamMixer(mixer);
  b.SetStreamMixer(mixerB);
  ASSERT_EQ(a.SetEncoder(p.get()), 0);
  ASSERT_EQ(a.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(b.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(a.Create(), 0);
  ASSERT_EQ(b.Create(), 0);
  std::atomic<uint16_t> seq{1000};
  a.forward = [&](uint64_t ts, const uint8_t* d, int n) {
    b.InsertFrame(0, seq++, static_cast<uint32_t>(ts + 12345), d, n);
  };
  ASSERT_EQ(a.Start(), 0);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(b.Start(), 0);
  DrainTimerQueue();
  ASSERT_EQ(mixer->sink_, static_cast<qtx::audio::Sink*>(a.SendFilter()));
  ASSERT_EQ(mixerB->source_, static_cast<qtx::audio::Source*>(b.Reflector()));

  int64_t t = 0;
  std::vector<int16_t> heard;
  Format f(qtx::audio::kPcm16, 8000, 1, 160);
  auto next = std::chrono::steady_clock::now();
  auto pump = [&] {
    WriteFrame(mixer->sink_, Tone(8000, 160, t), 8000);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
    qtx::audio::AutoBuffer out(f);
    if (mixerB->source_->Read(&out) == 0) {
      const auto* s = static_cast<const int16_t*>(out.GetConstData());
      heard.insert(heard.end(), s, s + 160);
    }
  };
  for (int i = 0; i < 100; ++i) pump();
  // The first statistics step comes 3 s after start; by 2 s none has run yet (unless the
  // machine held the test off past 3 s).
  if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(2900)) {
    EXPECT_EQ(b.QualityLevel(), 0);
  }
  ASSERT_GE(heard.size(), 8000u);
  // The last half second heard is the clean tone. A thread held off on a loaded machine
  // leaves a gap the jitter buffer fills; such a glitch is played through (5 s at most).
  auto tail = [&] { return std::vector<int16_t>(heard.end() - 4000, heard.end()); };
  for (int i = 0; i < 250 && ToneShare(tail(), 8000, 400) <= 0.8; ++i) pump();
  ASSERT_EQ(a.Stop(), 0);
  ASSERT_EQ(b.Stop(), 0);
  EXPECT_GT(ToneShare(tail(), 8000, 400), 0.8);
  EXPECT_LT(ToneShare(tail(), 8000, 1000), 0.05);
}

// Packets come every 20 ms and the mixer reads 10 ms steps: each step plays the tone out of
// the jitter buffer (nothing concealed once it has filled), so the playout does not wait for
// the stream thread, which sleeps until a packet or its own step.
TEST_F(NetEqStreamTest, TwentyMsPacketsPlayOutInTenMsSteps) {
  AutoPtr<VirtualMixer> mixerB(new VirtualMixer(&log, "b"));
  auto p = Make(qtx::kCodecPcmu);
  CapturingStream b(false, this);  // outlives a, whose thread forwards into it
  CapturingStream a(true, this);
  a.SetStreamMixer(mixer);
  b.SetStreamMixer(mixerB);
  ASSERT_EQ(a.SetEncoder(p.get()), 0);
  ASSERT_EQ(b.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(a.Create(), 0);
  ASSERT_EQ(b.Create(), 0);
  std::atomic<uint16_t> seq{1};
  a.forward = [&](uint64_t ts, const uint8_t* d, int n) { b.InsertFrame(0, seq++, static_cast<uint32_t>(ts), d, n); };
  ASSERT_EQ(a.Start(), 0);
  ASSERT_EQ(b.Start(), 0);
  DrainTimerQueue();
  ASSERT_NE(mixer->sink_, nullptr);
  ASSERT_NE(mixerB->source_, nullptr);

  int64_t t = 0;
  std::vector<int16_t> heard;
  int failedReads = 0;
  Format step(qtx::audio::kPcm16, 8000, 1, 80);
  auto next = std::chrono::steady_clock::now();
  // A 20 ms frame into a's mixer side every other step, one 10 ms step out of b each.
  auto pump = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      if (i % 2 == 0) WriteFrame(mixer->sink_, Tone(8000, 160, t), 8000);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      qtx::audio::AutoBuffer out(step);
      if (mixerB->source_->Read(&out) != 0) {
        ++failedReads;
        continue;
      }
      const auto* pcm = static_cast<const int16_t*>(out.GetConstData());
      heard.insert(heard.end(), pcm, pcm + 80);
    }
  };
  pump(100);  // the jitter buffer fills
  const auto before = b.JitterBufferSource()->GetLifetimeStatistics();
  heard.clear();
  failedReads = 0;
  pump(100);
  const auto after = b.JitterBufferSource()->GetLifetimeStatistics();
  ASSERT_EQ(a.Stop(), 0);
  ASSERT_EQ(b.Stop(), 0);
  EXPECT_EQ(failedReads, 0);
  ASSERT_EQ(heard.size(), 8000u);
  EXPECT_GT(ToneShare(heard, 8000, 400), 0.8);
  const auto played = after.total_samples_received - before.total_samples_received;
  const auto concealed = after.concealed_samples - before.concealed_samples;
  EXPECT_GT(played, 0u);
  // A step held off on a loaded machine may leave one packet late; not a tenth of the second.
  EXPECT_LE(concealed * 10, played) << concealed << " of " << played << " samples concealed";
}

// A decoder-reset job still waiting on the timer queue when its stream goes away is dropped
// with the stream and never runs against it.
TEST_F(NetEqStreamTest, PendingJobDroppedWithTheStream) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  bool blocking = false;
  // Keeps the timer queue busy so that the stream's job stays pending.
  qtx::utils::TimerQueue::GetInstance().Schedule(
      [&] {
        std::unique_lock<std::mutex> l(m);
        blocking = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(10), [&] { return release; });
      },
      0, 0);
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return blocking; }));
  }
  AutoPtr<qtx::audio::NetEqSource> source;
  {
    auto p = Make(qtx::kCodecPcmu);
    auto s = std::make_unique<CapturingStream>(false, this);
    s->SetStreamMixer(mixer);
    ASSERT_EQ(s->AddDecoder(p.get(), 0), 0);
    ASSERT_EQ(s->Create(), 0);
    ASSERT_EQ(s->Start(), 0);
    ASSERT_EQ(s->Hold(), 0);  // queues the decoder reset behind the blocking task
    source = s->JitterBufferSource();
    EXPECT_GE(source->RefCount(), 3);  // ours, the stream's, the pending job's
    s.reset();
  }
  // The job was removed with the stream, before the queue got to it. The chain still holds the
  // source until the unregistration queued behind the blocking task has reached the mixer.
  EXPECT_EQ(source->RefCount(), 2);
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  DrainTimerQueue();
  EXPECT_EQ(source->RefCount(), 1);
}

// The mixer holds the completion of an unregistration until its audio threads have let go of
// the stream's nodes. A stream destroyed meanwhile leaves its chain whole for them and unhooks
// it only once the mixer releases the completion.
TEST_F(NetEqStreamTest, ChainIsUnhookedOnlyOnceTheMixerLetsGo) {
  mixer->keepCompletion = true;
  AutoPtr<qtx::audio::NetEqSource> source;
  AutoPtr<qtx::audio::SourceReflector> reflector;
  {
    auto p = Make(qtx::kCodecPcmu);
    CapturingStream s(true, this);
    s.SetStreamMixer(mixer);
    ASSERT_EQ(s.SetEncoder(p.get()), 0);
    ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
    ASSERT_EQ(s.Create(), 0);
    ASSERT_EQ(s.Start(), 0);
    source = s.JitterBufferSource();
    reflector = s.Reflector();
    ASSERT_EQ(s.Stop(), 0);
    DrainTimerQueue();
    ASSERT_TRUE(mixer->kept);
  }
  // Ours and the playback filter's, which the reflector the mixer may still read holds.
  EXPECT_EQ(source->RefCount(), 2);
  EXPECT_GE(reflector->RefCount(), 2);
  mixer->kept.reset();
  EXPECT_EQ(source->RefCount(), 1);
  EXPECT_EQ(reflector->RefCount(), 1);
}

// The tee the send filter writes into, taken out and put back (nothing reads the chain here).
qtx::audio::SinkTee* SendTeeOf(CapturingStream& s) {
  AutoPtr<qtx::audio::Sink> probe;
  s.SendFilter()->SwapSink(probe);
  auto* tee = dynamic_cast<qtx::audio::SinkTee*>(probe.get());
  s.SendFilter()->SwapSink(probe);
  return tee;
}

// A decoder rebuild of a running stream (stop, destroy, create, start: a peer's new codec list)
// while the mixer still holds the unregistration: its audio threads may still write through the
// send tee, so the tee keeps the old queue and the stream does not register again until the
// mixer lets go; then the new queue alone is in the tee and the stream is registered.
TEST_F(NetEqStreamTest, RebuildLeavesTheChainToTheMixerUntilItLetsGo) {
  mixer->keepCompletion = true;
  auto p = Make(qtx::kCodecPcmu);
  CapturingStream s(true, this);
  s.SetStreamMixer(mixer);
  const auto createAndStart = [&] {
    ASSERT_EQ(s.SetEncoder(p.get()), 0);
    ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
    ASSERT_EQ(s.Create(), 0);
    ASSERT_EQ(s.Start(), 0);
  };
  createAndStart();
  DrainTimerQueue();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"register a"});
  qtx::audio::SinkTee* tee = SendTeeOf(s);
  ASSERT_NE(tee, nullptr);
  ASSERT_EQ(tee->Count(), 1);
  const AutoPtr<qtx::audio::Sink> firstQueue(tee->At(0));  // held: its address stays its own

  ASSERT_EQ(s.Stop(), 0);
  ASSERT_EQ(s.Destroy(), 0);
  createAndStart();
  DrainTimerQueue();
  ASSERT_TRUE(mixer->kept);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"unregister a"}) << "registered while the mixer held the chain";
  ASSERT_EQ(SendTeeOf(s), tee);
  EXPECT_EQ(tee->Count(), 1);
  EXPECT_EQ(tee->At(0), firstQueue.get()) << "the tee changed under the mixer";

  mixer->keepCompletion = false;
  mixer->kept.reset();
  DrainTimerQueue();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"register a"});
  ASSERT_EQ(tee->Count(), 1);
  EXPECT_NE(tee->At(0), firstQueue.get()) << "the new send queue replaces the old one";
  EXPECT_TRUE(s.HasSendQueue());
}

TEST(NetEqStreamStatistics, LossAndQualityLevel) {
  struct Case {
    uint64_t received, concealed, packets;
    int loss, level;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 1},          {0, 0, 10, 0, 5},          {8000, 0, 50, 0, 5},
      {8000, 8, 50, 1, 4},      {8000, 400, 50, 50, 4},    {8000, 408, 50, 51, 3},
      {8000, 1600, 50, 200, 3}, {8000, 1608, 50, 201, 2},  {8000, 8000, 50, 1000, 2},
      {8000, 8000, 0, 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.concealed);
    qtx::neteq::NetEqLifetimeStatistics st;
    st.total_samples_received = c.received;
    st.concealed_samples = c.concealed;
    const int loss = NetEqStream::LossPerMille(st);
    EXPECT_EQ(loss, c.loss);
    EXPECT_EQ(NetEqStream::QualityLevelFor(c.packets, loss), c.level);
  }
}

// The send codec is announced with its DTX and VBR flags; the receive direction follows the
// first packet and every rate switch, with no flags, and only once there is an encoder.
TEST_F(NetEqStreamTest, CodecSelectedDirectionsAndFlags) {
  rtptest::EventRecorder rec;
  const qtx_id call = reinterpret_cast<uintptr_t>(this);
  struct Case {
    int codec;
    bool dtx, vbr;
    int flags;
  };
  for (const Case& c : {Case{qtx::kCodecOpus48, false, false, 0}, Case{qtx::kCodecOpus48, true, false, 8},
                        Case{qtx::kCodecOpus48, false, true, 4}, Case{qtx::kCodecOpus48, true, true, 12}}) {
    SCOPED_TRACE(c.flags);
    CapturingStream s(true, this, rec.Events());
    auto p = Make(c.codec);
    p->SetDtx(c.dtx);
    p->SetVbr(c.vbr);
    ASSERT_EQ(p->DtxOn(), c.dtx);
    ASSERT_EQ(p->VbrOn(), c.vbr);
    ASSERT_EQ(s.SetEncoder(p.get()), 0);
    const auto got = rec.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, qtx::kSlotCallCodecSelected);
    EXPECT_EQ(got[0].call, call);
    EXPECT_EQ(got[0].args, (std::vector<int64_t>{c.codec, 1, 0, c.flags, p->Bitrate()}));
  }
  {
    CapturingStream bare(false, this, rec.Events());
    bare.onRateSwitch(16000, 16000, true);
    bare.onRateSwitch(16000, 16000, false);
    EXPECT_TRUE(rec.Take().empty());  // nothing to announce without an encoder
  }
  CapturingStream s(true, this, rec.Events());
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.SetEncoder(p.get()), 0);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  rec.Take();
  std::vector<uint8_t> frame(160, 0xff);
  // The jitter-buffer source reports its first accepted packet, once.
  for (uint16_t seq = 1; seq <= 3; ++seq) ASSERT_EQ(s.InsertFrame(0, seq, seq * 160u, frame.data(), 160), 0);
  const auto received = rec.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<int64_t>{qtx::kCodecPcmu, 0, 0, 0, p->Bitrate()}));
}

// Create announces level 0; the first statistics step, 3 s after start, finds nothing received
// (level 1) and posts the statistics with it.
TEST_F(NetEqStreamTest, StatisticsStepPostsLevelAndStatistics) {
  rtptest::EventRecorder rec;
  CapturingStream s(false, this, rec.Events());
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  ASSERT_EQ(s.Start(), 0);
  const auto got = rec.TakeUntil([](const std::vector<rtptest::Delivered>& d) {
    return !rtptest::EventRecorder::OfSlot(d, qtx::kSlotCallNetworkStatistics).empty();
  });
  ASSERT_EQ(s.Stop(), 0);
  const auto levels = rtptest::EventRecorder::OfSlot(got, qtx::kSlotCallNetworkQualityLevel);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].args, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(levels[1].args, (std::vector<int64_t>{0, 1}));
  const auto stats = rtptest::EventRecorder::OfSlot(got, qtx::kSlotCallNetworkStatistics);
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].args, std::vector<int64_t>(13, 0));
  EXPECT_EQ(s.QualityLevel(), 1);
}

class CountingSink : public qtx::audio::BaseSink {
 public:
  explicit CountingSink(bool refuse = false) : refuse_(refuse) {}
  int IsFormatSupported(const Format&) override { return 0; }
  int GetFormat(Format& out) override {
    if (refuse_) return -2;
    out = Format(qtx::audio::kPcm16, 8000, 2, 160);
    return 0;
  }
  int Write(qtx::audio::Buffer*) override {
    ++frames;
    return 0;
  }
  std::atomic<int> frames{0};

 private:
  bool refuse_;
};

// A recording re-plumbs the stream (unregister, queues, register), the loop feeds the writer,
// and a detached recording's queues leave the audio path (the same way) so they stop filling.
TEST_F(NetEqStreamTest, RecordingAttachFeedAndDetach) {
  CapturingStream s(true, this);
  ASSERT_NO_FATAL_FAILURE(StartPcmu(s));

  AutoPtr<CountingSink> refusing(new CountingSink(true));
  s.SetRecordingSink(refusing.get(), qtx::audio::E_RECORDING_STEREO);
  DrainTimerQueue();
  EXPECT_TRUE(log.Take().empty());
  EXPECT_FALSE(s.LocalRecordingQueue());

  AutoPtr<CountingSink> writer(new CountingSink());
  s.SetRecordingSink(writer.get(), qtx::audio::E_RECORDING_STEREO);
  DrainTimerQueue();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"unregister a", "register a"}));
  AutoPtr<qtx::audio::AsyncSink> local = s.LocalRecordingQueue();
  AutoPtr<qtx::audio::AsyncSink> remote = s.RemoteRecordingQueue();
  ASSERT_TRUE(local);
  ASSERT_TRUE(remote);

  int64_t t = 0;
  Format f(qtx::audio::kPcm16, 8000, 1, 160);
  auto pump = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      WriteFrame(s.SendFilter(), Tone(8000, 160, t), 8000);
      qtx::audio::AutoBuffer out(f);
      s.Reflector()->Read(&out);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  pump(15);
  EXPECT_GT(writer->frames.load(), 0);

  s.UnsetRecordingSink();
  EXPECT_FALSE(s.LocalRecordingQueue());
  DrainTimerQueue();  // the queues leave once the mixer has let go of the chain
  const int localBefore = local->QueuedFrames();
  const int remoteBefore = remote->QueuedFrames();
  const int written = writer->frames.load();
  pump(10);
  EXPECT_EQ(local->QueuedFrames(), localBefore);
  EXPECT_EQ(remote->QueuedFrames(), remoteBefore);
  EXPECT_EQ(writer->frames.load(), written);
  ASSERT_EQ(s.Stop(), 0);
}

// What a stream hands the mixer, sending or receive-only, at its start and at each
// re-registration a recording makes: a receive-only stream has no send path behind its filter,
// which a real graph cannot agree a format with (it then refused the stream's every later
// registration, silencing the far side and leaving the recording empty).
TEST_F(NetEqStreamTest, ReceiveOnlyStreamJoinsTheMixerWithItsSourceOnly) {
  for (const bool output : {true, false}) {
    SCOPED_TRACE(output ? "sending" : "receive-only");
    CapturingStream s(output, this);
    ASSERT_NO_FATAL_FAILURE(StartPcmu(s));
    EXPECT_EQ(mixer->source_, static_cast<qtx::audio::Source*>(s.Reflector()));
    EXPECT_EQ(mixer->sink_, output ? static_cast<qtx::audio::Sink*>(s.SendFilter()) : nullptr);
    AutoPtr<CountingSink> writer(new CountingSink());
    s.SetRecordingSink(writer.get(), qtx::audio::E_RECORDING_REMOTE);
    DrainTimerQueue();
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"unregister a", "register a"}));
    EXPECT_EQ(mixer->source_, static_cast<qtx::audio::Source*>(s.Reflector()));
    EXPECT_EQ(mixer->sink_, output ? static_cast<qtx::audio::Sink*>(s.SendFilter()) : nullptr);
    s.UnsetRecordingSink();
    DrainTimerQueue();
    ASSERT_EQ(s.Stop(), 0);
    DrainTimerQueue();
    log.Take();
  }
}

// The reflector's tap, taken out and put back (nothing reads the chain here).
qtx::audio::Sink* TapOf(CapturingStream& s) {
  AutoPtr<qtx::audio::Sink> probe;
  s.Reflector()->SwapSink(probe);
  qtx::audio::Sink* tap = probe.get();
  s.Reflector()->SwapSink(probe);
  return tap;
}

// Starting and ending a recording of a running stream while the mixer still holds its
// unregistration: its audio threads may still write through the send tee and read through the
// reflector, so neither changes, and the stream does not register again, until the mixer
// lets go.
TEST_F(NetEqStreamTest, RecordingLeavesTheChainToTheMixerUntilItLetsGo) {
  CapturingStream s(true, this);
  ASSERT_NO_FATAL_FAILURE(StartPcmu(s));
  qtx::audio::SinkTee* tee = SendTeeOf(s);
  ASSERT_NE(tee, nullptr);
  ASSERT_EQ(tee->Count(), 1);
  const auto held = [&](const char* step, int teeCount, qtx::audio::Sink* tap) {
    SCOPED_TRACE(step);
    DrainTimerQueue();
    ASSERT_TRUE(mixer->kept);
    EXPECT_EQ(log.Take(), std::vector<std::string>{"unregister a"}) << "registered while the mixer held the chain";
    EXPECT_EQ(tee->Count(), teeCount) << "the tee changed under the mixer";
    EXPECT_EQ(TapOf(s), tap) << "the tap changed under the mixer";
  };
  const auto letGo = [&] {
    mixer->keepCompletion = false;
    mixer->kept.reset();
    DrainTimerQueue();
    EXPECT_EQ(log.Take(), std::vector<std::string>{"register a"});
  };

  AutoPtr<CountingSink> writer(new CountingSink());
  mixer->keepCompletion = true;
  s.SetRecordingSink(writer.get(), qtx::audio::E_RECORDING_STEREO);
  held("start", 1, nullptr);
  letGo();
  ASSERT_TRUE(s.LocalRecordingQueue());
  ASSERT_EQ(tee->Count(), 2);
  EXPECT_EQ(tee->At(1), static_cast<qtx::audio::Sink*>(s.LocalRecordingQueue().get()));
  qtx::audio::Sink* const remote = s.RemoteRecordingQueue().get();
  EXPECT_EQ(TapOf(s), remote);

  mixer->keepCompletion = true;
  s.UnsetRecordingSink();
  held("end", 2, remote);
  letGo();
  EXPECT_EQ(tee->Count(), 1);
  EXPECT_EQ(TapOf(s), nullptr);
  ASSERT_EQ(s.Stop(), 0);
}

}  // namespace
