// Call recording end to end: a two-party exchange on virtual endpoints recorded to memory,
// the recording mixer writing WAV (checked sample by sample) and MP3 (decoded back with
// mpg123 and checked in length and content).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "audio_test_util.h"
#include "engine/audio/async_mixer.h"
#include "engine/audio/audio_graph.h"
#include "engine/audio/buffer_sink.h"
#include "engine/audio/overlay_filter.h"
#include "engine/audio/raw_dump.h"
#include "engine/audio/sink_tee.h"
#include "engine/audio/virtual_endpoint.h"

using namespace audio_test;

namespace {
// One frame is 160 samples, or 20 ms at 8 kHz.
Format Mono8k() { return Format(kPcm16, 8000, 1, 160); }

// The ramp runs on across frames, so each sample value names its position: with start 0, sample 5
// of frame 3 is 485. One buffer is refilled for every frame, which works because the queue takes
// the samples during Write.
void PushRamp(AsyncSink* q, int start, int frames) {
  AutoPtr<AutoBuffer> b(new AutoBuffer(q->GetQueueFormat()));
  auto* d = static_cast<int16_t*>(b->GetData());
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 160; ++i) d[i] = static_cast<int16_t>(start + f * 160 + i);
    static_cast<Sink*>(q)->Write(b.get());
  }
}

// The caller keeps n between calls, so the phase continues from one push to the next whatever the
// frequency; restarting it could put a click at each join.
void PushTone(AsyncSink* q, double freq, int frames, int64_t& n) {
  AutoPtr<AutoBuffer> b(new AutoBuffer(q->GetQueueFormat()));
  auto* d = static_cast<int16_t*>(b->GetData());
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 160; ++i, ++n) d[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * freq * n / 8000)));
    static_cast<Sink*>(q)->Write(b.get());
  }
}

// Goertzel filter for a single frequency, divided by the squared count so that windows of
// different length compare. A sine of amplitude 8000 gives about 8000 x 8000 / 4 = 16000000. The
// window is counted per channel: with stride 2 and ch 1, from = 100 starts at index 201, a
// right-hand sample. An empty window returns 0 instead of dividing by zero.
double Power(const std::vector<int16_t>& s, size_t from, size_t to, double freq, int rate, int stride = 1, int ch = 0) {
  const double k = 2 * std::cos(2 * M_PI * freq / rate);
  double a = 0, b = 0;
  size_t n = 0;
  for (size_t i = from * stride + ch; i < to * stride && i < s.size(); i += stride, ++n) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  return n == 0 ? 0 : (a * a + b * b - k * a * b) / (double(n) * n);
}
}  // namespace

TEST(Recording, StereoWavIsSampleAccurateAndReadableAfterEveryFrame) {
  const std::string path = ::testing::TempDir() + "call.wav";
  AutoPtr<WavDump> wav(new WavDump(path, Format(kPcm16, 8000, 2, 160)));
  AutoPtr<AsyncSink> local(new AsyncSink(Mono8k(), 8192)), remote(new AsyncSink(Mono8k(), 8192));
  AutoPtr<AsyncMixer> mixer(new AsyncMixer(Mono8k(), E_RECORDING_STEREO, SpeexResamplerFactory::Instance(), 10));
  AutoPtr<Sink> w(wav.get());
  mixer->SwapWriterSink(w);
  mixer->SwapLocalSink(local);
  mixer->SwapRemoteSink(remote);
  // The two sides use ranges that do not meet, 0 to 639 and -10000 to -9361, so swapped channels
  // cannot pass. All four frames are queued first, and the single Process call has to take them
  // all.
  PushRamp(local.get(), 0, 4);
  PushRamp(remote.get(), -10000, 4);
  mixer->Process();
  {
    qtx::WavFile partial(path, "rb");  // complete before the writer is closed
    ASSERT_TRUE(partial.LoadHeaders());
    // Four frames of 160 sample pairs at 4 bytes a pair make 2560 bytes, already stated in the
    // header while the writer still holds the file.
    EXPECT_EQ(partial.DataHeader().size, 4u * 160u * 4u);
  }
  // Refused frames: wrong size.
  AutoPtr<AutoBuffer> odd(new AutoBuffer(Format(kPcm16, 8000, 2, 80)));
  EXPECT_EQ(static_cast<Sink*>(wav.get())->Write(odd.get()), -2);
  // The local sink reference, the mixer and the dump pointer can each keep the writer alive, so
  // all three are dropped before the file is read back.
  w.reset();
  mixer.reset();
  wav.reset();
  qtx::WavFile back(path, "rb");
  ASSERT_TRUE(back.LoadHeaders());
  EXPECT_EQ(back.GetFormat().channels, 2);
  std::vector<int16_t> s(back.DataHeader().size / 2);
  back.SeekToData();
  ASSERT_EQ(back.Read(s.data(), s.size() * 2), s.size() * 2);
  // Left samples sit at even indices and right ones at odd: for i = 639 they are s[1278] = 639 and
  // s[1279] = -9361.
  for (int i = 0; i < 640; ++i) {
    ASSERT_EQ(s[2 * i], i) << i;
    ASSERT_EQ(s[2 * i + 1], -10000 + i) << i;
  }
}

TEST(Recording, Mp3DecodesBackToTheMixedCall) {
  const std::string path = ::testing::TempDir() + "call.mp3";
  const std::string raw = ::testing::TempDir() + "call.raw";
  {
    // The enclosing block ends the lives of the mixer and the writer, so the MP3 is finished
    // before the decoder opens it.
    AutoPtr<MP3Dump> mp3(new MP3Dump(path, Mono8k()));
    EXPECT_EQ(mp3->OutSize(), 7400);
    AutoPtr<AsyncSink> local(new AsyncSink(Mono8k(), 8192)), remote(new AsyncSink(Mono8k(), 8192));
    AutoPtr<AsyncMixer> mixer(new AsyncMixer(Mono8k(), E_RECORDING_MIXED, SpeexResamplerFactory::Instance(), 10));
    AutoPtr<Sink> w(mp3.get());
    mixer->SwapWriterSink(w);
    mixer->SwapLocalSink(local);
    mixer->SwapRemoteSink(remote);
    int64_t nl = 0, nr = 0;
    // 40 rounds of 5 frames of 160 samples make 32000 samples a side. Mixing after each round
    // keeps the queues short; the whole call would not fit in 8192, whether samples or bytes.
    for (int i = 0; i < 40; ++i) {  // 4 s: 400 Hz from here, 1000 Hz from there
      PushTone(local.get(), 400, 5, nl);
      PushTone(remote.get(), 1000, 5, nr);
      mixer->Process();
    }
  }
  // The decoder writes headerless mono samples to standard output, which the shell sends to the
  // raw file. A machine without mpg123 fails at the next check.
  const std::string cmd = "mpg123 -q -m -s " + path + " > " + raw + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  FILE* f = std::fopen(raw.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int16_t> s;
  int16_t buf[4096];
  // Counts samples, not bytes, because fread is given an element size of 2.
  size_t n;
  while ((n = std::fread(buf, 2, 4096, f)) > 0) s.insert(s.end(), buf, buf + n);
  std::fclose(f);
  EXPECT_NEAR(static_cast<double>(s.size()), 32000, 2400);  // 4 s at 8 kHz, give or take encoder padding
  // The window of 12000 samples avoids both ends of the decoded call and holds whole periods of
  // each frequency: 600, 1500 and 1050. Nobody plays 700 Hz, so it serves as the noise floor.
  const double p400 = Power(s, 2000, 14000, 400, 8000), p1000 = Power(s, 2000, 14000, 1000, 8000),
               p700 = Power(s, 2000, 14000, 700, 8000);
  EXPECT_GT(p400, 20 * p700);
  EXPECT_GT(p1000, 20 * p700);
}

TEST(Recording, TwoPartiesOnVirtualEndpointsRecordedToMemory) {
  const Format f = Mono8k();
  AutoPtr<Graph> graph(new Graph());
  AutoPtr<VirtualEndpoint> epA(new VirtualEndpoint(EndpointConfig(f, f)));
  AutoPtr<VirtualEndpoint> epB(new VirtualEndpoint(EndpointConfig(f, f)));
  // The links cross over: ab carries A to B and ba carries B to A.
  AutoPtr<FrameFifo> ab(new FrameFifo(f)), ba(new FrameFifo(f));
  // A's microphone plays a 400 Hz tone into a tee: the link to B and A's local recording side.
  AutoPtr<OverlayFilter> micA(new OverlayFilter());
  AutoPtr<Source> toneA(new ToneSource(f, 400, 6000));
  micA->SwapOverlay(toneA);
  AutoPtr<SinkTee> outA(new SinkTee(4));
  AutoPtr<AsyncSink> local(new AsyncSink(f, 8192)), remote(new AsyncSink(f, 8192));
  AutoPtr<Sink> link(ab.get()), loc(local.get());
  outA->AddSink(link);
  outA->AddSink(loc);
  AutoPtr<Sink> o(outA.get());
  micA->SwapSink(o);
  // A's speaker taps what it plays (B's 1000 Hz) into the remote recording side.
  AutoPtr<SourceReflector> speakerA(new SourceReflector());
  AutoPtr<Source> fromB(new FrameFifo::Out(ba.get()));
  speakerA->SwapSource(fromB);
  AutoPtr<Sink> rem(remote.get());
  speakerA->SwapSink(rem);
  AutoPtr<OverlayFilter> micB(new OverlayFilter());
  AutoPtr<Source> toneB(new ToneSource(f, 1000, 6000));
  micB->SwapOverlay(toneB);
  AutoPtr<Sink> linkB(ba.get());
  micB->SwapSink(linkB);
  AutoPtr<FrameFifo::Out> fromA(new FrameFifo::Out(ab.get()));

  // Room for 16000 samples per channel, 2 s, against a run of about 0.8 s.
  AutoPtr<BufferSink> memory(new BufferSink(Format(kPcm16, 8000, 2, 8000 * 2), nullptr));
  AutoPtr<AsyncMixer> mixer(new AsyncMixer(f, E_RECORDING_STEREO, SpeexResamplerFactory::Instance(), 10));
  AutoPtr<Sink> w(memory.get());
  mixer->SwapWriterSink(w);
  mixer->SwapLocalSink(local);
  mixer->SwapRemoteSink(remote);

  epA->Register(graph.get());
  epB->Register(graph.get());
  ASSERT_EQ(graph->Start(), 0);
  epA->ConnectSink(epA.get(), micA.get());
  epA->ConnectSource(epA.get(), speakerA.get());
  epB->ConnectSink(epB.get(), micB.get());
  epB->ConnectSource(epB.get(), fromA.get());
  // The graph moves the endpoints' audio while this thread does the mixing, 20 rounds about 40 ms
  // apart.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    mixer->Process();
  }
  graph->Stop();
  epA->Unregister();
  epB->Unregister();
  // With the graph stopped nothing new comes in, so these rounds empty what is still queued.
  for (int i = 0; i < 10; ++i) mixer->Process();
  const int32_t written = memory->GetWritePosition();
  // The position counts single samples of both channels: 6400 is 3200 pairs, or 0.4 s.
  ASSERT_GT(written, 2 * 8000 * 4 / 10);  // at least 0.4 s of stereo
  std::vector<int16_t> s(memory->GetSampleData(), memory->GetSampleData() + written);
  const size_t frames = s.size() / 2;
  EXPECT_GT(Power(s, 0, frames, 400, 8000, 2, 0), 100 * Power(s, 0, frames, 1000, 8000, 2, 0)) << "left: A itself";
  // Only the second half is measured, which leaves out the start, when B's tone may not have come
  // through yet.
  EXPECT_GT(Power(s, frames / 2, frames, 1000, 8000, 2, 1), 100 * Power(s, frames / 2, frames, 400, 8000, 2, 1))
      << "right: what A heard from B";
}
