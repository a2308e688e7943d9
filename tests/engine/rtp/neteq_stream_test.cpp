// The media stream thread on virtual endpoints: a recording mixer in place of the audio graph,
// a capturing transport, and two streams joined back to back so that a tone written into one
// is heard out of the other's jitter buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_format.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/rtp/neteq_stream.h"
#include "utils/base/timer_queue.h"

namespace {

using qtx::AutoPtr;
using qtx::CodecProfile;
using qtx::NetEqStream;
using qtx::audio::Format;

AutoPtr<CodecProfile> Make(int id) {
  CodecProfile* p = nullptr;
  EXPECT_EQ(qtx::CodecManager::GetInstance().CreateDefaultProfile(id, &p), 0);
  AutoPtr<CodecProfile> a(p);
  if (p) p->Release();
  return a;
}

// Waits until every job queued on the timer queue so far has run.
void DrainTimerQueue() {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  qtx::utils::TimerQueue::GetInstance().Schedule(
      [&] {
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_all();
      },
      0, 0);
  std::unique_lock<std::mutex> l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return done; }));
}

// The mixer's side of registration, written into a log shared by several mixers.
struct MixerLog {
  std::mutex m;
  std::vector<std::string> entries;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> l(m);
    entries.push_back(e);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> l(m);
    return std::move(entries);
  }
};

class VirtualMixer : public qtx::audio::StreamMixer, public qtx::BaseObject {
 public:
  VirtualMixer(MixerLog* log, std::string name) : log_(log), name_(std::move(name)) {}
  int GetFrameSamples(int rate) override { return rate / 50; }
  int Register(qtx::audio::Source* source, qtx::audio::Sink* sink, void* owner) override {
    log_->Add("register " + name_);
    source_ = source;
    sink_ = sink;
    owner_ = owner;
    return 0;
  }
  int Unregister(qtx::audio::Source*, qtx::audio::Sink*, qtx::audio::Command*) override {
    log_->Add("unregister " + name_);
    return 0;
  }
  int GetOutputThreadControl(AutoPtr<qtx::audio::ThreadControl>&) override { return -2; }
  int GetInputThreadControl(AutoPtr<qtx::audio::ThreadControl>&) override { return -2; }
  std::list<qtx::audio::StreamControl*> GetStreamControls() override { return {}; }
  void* owner_ = nullptr;
  qtx::audio::Source* source_ = nullptr;
  qtx::audio::Sink* sink_ = nullptr;

 private:
  MixerLog* log_;
  std::string name_;
};

struct Sent {
  uint64_t timestamp;
  std::vector<uint8_t> data;
};

// A transport that keeps what the stream sends and may pass it on.
class CapturingStream : public NetEqStream {
 public:
  CapturingStream(bool output, void* owner) : NetEqStream(output, owner, nullptr, 54) {}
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

std::vector<int16_t> Tone(int rate, int samples, int64_t& t, double hz = 400) {
  std::vector<int16_t> v(static_cast<size_t>(samples));
  for (auto& s : v) s = static_cast<int16_t>(8000 * std::sin(static_cast<double>(t++) * 2 * M_PI * hz / rate));
  return v;
}

void WriteFrame(qtx::audio::Sink* sink, const std::vector<int16_t>& pcm, int rate) {
  qtx::audio::AutoBuffer b(Format(qtx::audio::kPcm16, rate, 1, static_cast<int32_t>(pcm.size())));
  ASSERT_NE(b.GetData(), nullptr);
  std::memcpy(b.GetData(), pcm.data(), pcm.size() * 2);
  ASSERT_EQ(sink->Write(&b), 0);
}

// Power at `hz` relative to the whole signal (1 for a pure tone).
double ToneShare(const std::vector<int16_t>& x, int rate, double hz) {
  double re = 0, im = 0, total = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
    re += x[i] * std::cos(w);
    im += x[i] * std::sin(w);
    total += static_cast<double>(x[i]) * x[i];
  }
  if (total <= 0) return 0;
  return 2 * (re * re + im * im) / (static_cast<double>(x.size()) * total);
}

class NetEqStreamTest : public ::testing::Test {
 protected:
  // Register and unregister jobs a test left on the timer queue write into `log`: let them
  // finish before it goes.
  void TearDown() override { DrainTimerQueue(); }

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
  for (int i = 0; i < 500 && s.SentCount() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
  for (int i = 0; i < 500 && s.SentCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
  ASSERT_EQ(b.Start(), 0);
  DrainTimerQueue();
  ASSERT_EQ(mixer->sink_, static_cast<qtx::audio::Sink*>(a.SendFilter()));
  ASSERT_EQ(mixerB->source_, static_cast<qtx::audio::Source*>(b.Reflector()));

  int64_t t = 0;
  std::vector<int16_t> heard;
  Format f(qtx::audio::kPcm16, 8000, 1, 160);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    WriteFrame(mixer->sink_, Tone(8000, 160, t), 8000);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
    qtx::audio::AutoBuffer out(f);
    if (mixerB->source_->Read(&out) == 0) {
      const auto* s = static_cast<const int16_t*>(out.GetConstData());
      heard.insert(heard.end(), s, s + 160);
    }
  }
  // The first statistics step comes 3 s after start; by 2 s none has run yet.
  EXPECT_EQ(b.QualityLevel(), 0);
  ASSERT_EQ(a.Stop(), 0);
  ASSERT_EQ(b.Stop(), 0);
  ASSERT_GE(heard.size(), 8000u);
  const std::vector<int16_t> tail(heard.end() - 4000, heard.end());
  EXPECT_GT(ToneShare(tail, 8000, 400), 0.8);
  EXPECT_LT(ToneShare(tail, 8000, 1000), 0.05);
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
  // The job was removed with the stream, before the queue got to it.
  EXPECT_EQ(source->RefCount(), 1);
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  DrainTimerQueue();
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
// and a detached recording's queues leave the audio path so they stop filling.
TEST_F(NetEqStreamTest, RecordingAttachFeedAndDetach) {
  CapturingStream s(true, this);
  s.SetStreamMixer(mixer);
  auto p = Make(qtx::kCodecPcmu);
  ASSERT_EQ(s.SetEncoder(p.get()), 0);
  ASSERT_EQ(s.AddDecoder(p.get(), 0), 0);
  ASSERT_EQ(s.Create(), 0);
  ASSERT_EQ(s.Start(), 0);
  DrainTimerQueue();
  log.Take();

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
  const int localBefore = local->QueuedFrames();
  const int remoteBefore = remote->QueuedFrames();
  const int written = writer->frames.load();
  pump(10);
  EXPECT_EQ(local->QueuedFrames(), localBefore);
  EXPECT_EQ(remote->QueuedFrames(), remoteBefore);
  EXPECT_EQ(writer->frames.load(), written);
  ASSERT_EQ(s.Stop(), 0);
}

}  // namespace
