// The asynchronous jitter-buffer sink between two clocks: priming, a writer 1 % faster or
// slower than the reader (drift absorbed, delay bounded, few concealments), a lapped reader,
// formats, and a writer and reader on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/rtp/neteq_async_sink.h"

namespace {

using qtx::audio::Format;
using qtx::audio::NetEqAsyncSink;

int16_t Tri(int64_t s) {
  const int64_t m = s % 32000;
  return static_cast<int16_t>(1 + (m < 16000 ? m : 32000 - m));
}

struct Sink {
  NetEqAsyncSink* s;
  explicit Sink(const Format& f, size_t cap) : s(new NetEqAsyncSink(f, cap)) { s->AddRef(); }
  ~Sink() { s->Release(); }
};

struct DriftCase {
  const char* name;
  double writerPeriodMs;   // a 20 ms frame every this many ms of the reader's clock
};

TEST(NetEqAsyncSink, BridgesTwoClocks) {
  const DriftCase cases[] = {{"same clock", 20}, {"writer 1 % fast", 19.8}, {"writer 1 % slow", 20.2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Format f(qtx::audio::kPcm16, 8000, 1, 160);
    Sink sink(f, 4096);
    ASSERT_TRUE(sink.s->IsInitialized());
    qtx::audio::AutoBuffer in(f), out(f);
    auto* pcm = static_cast<int16_t*>(in.GetData());
    int64_t written = 0;
    double nextWrite = 0;
    int failures = 0, glitches = 0, since = 1000;
    qtx::neteq::NetEqLifetimeStatistics settled;
    int16_t prev = 0;
    const int readerFrames = 30 * 50;   // 30 s
    for (int r = 0; r < readerFrames; ++r) {
      const double now = r * 20.0;
      while (nextWrite <= now) {
        for (int i = 0; i < 160; ++i) pcm[i] = Tri(written + i);
        written += 160;
        sink.s->Write(&in);
        nextWrite += c.writerPeriodMs;
      }
      if (sink.s->Read(&out) != 0) {
        ++failures;
        continue;
      }
      if (r == 500) settled = sink.s->GetLifetimeStatistics();
      if (r < 500) continue;   // drift is measured over the first seconds
      const auto* o = static_cast<const int16_t*>(out.GetConstData());
      for (int i = 0; i < 160; ++i) {
        if (std::abs(o[i] - prev) > 64) {
          if (since > 48) ++glitches;
          since = 0;
        } else {
          ++since;
        }
        prev = o[i];
      }
    }
    const auto st = sink.s->GetLifetimeStatistics();
    EXPECT_LE(failures, 1);            // only before the first frame was written
    EXPECT_LE(st.concealment_events - settled.concealment_events, 8u);
    EXPECT_LE(glitches, 12);
    printf("%-16s fail=%d events=%llu later=%llu glitches=%d removed=%llu inserted=%llu\n", c.name, failures,
           static_cast<unsigned long long>(st.concealment_events),
           static_cast<unsigned long long>(st.concealment_events - settled.concealment_events), glitches,
           static_cast<unsigned long long>(st.removed_samples_for_acceleration),
           static_cast<unsigned long long>(st.inserted_samples_for_deceleration));
  }
}

TEST(NetEqAsyncSink, PrimingAndFormats) {
  const Format f(qtx::audio::kPcm16, 16000, 1, 320);
  Sink sink(f, 10 * 640);
  qtx::audio::AutoBuffer frame(f);
  EXPECT_EQ(sink.s->Read(&frame), -2);   // nothing written
  std::memset(frame.GetData(), 0, 640);
  sink.s->Write(&frame);
  EXPECT_EQ(sink.s->Read(&frame), 0);
  EXPECT_EQ(sink.s->IsFormatSupported(Format(qtx::audio::kPcm16, 16000, 1, 160)), 0);
  EXPECT_EQ(sink.s->IsFormatSupported(Format(qtx::audio::kPcm16, 16000, 1, 100)), -2);
  EXPECT_EQ(sink.s->IsFormatSupported(Format(qtx::audio::kPcm16, 8000, 1, 160)), -2);
  EXPECT_EQ(sink.s->IsFormatSupported(Format(qtx::audio::kPcm16, 16000, 2, 320)), -2);
  Sink odd(Format(qtx::audio::kPcm16, 44100, 1, 441), 8192);
  EXPECT_FALSE(odd.s->IsInitialized());
  qtx::audio::AutoBuffer f44(Format(qtx::audio::kPcm16, 44100, 1, 441));
  odd.s->Write(&f44);
  EXPECT_EQ(odd.s->Read(&f44), -2);
  void* p = nullptr;
  ASSERT_EQ(sink.s->QueryInterface(qtx::audio::kIidSink, &p), 0);
  static_cast<qtx::audio::Sink*>(p)->Release();
  ASSERT_EQ(sink.s->QueryInterface(qtx::audio::kIidSource, &p), 0);
  static_cast<qtx::audio::Source*>(p)->Release();
}

TEST(SeqlockBuffer, LappedReaderReadsSilenceForOverwrittenBytes) {
  qtx::audio::SeqlockBuffer ring(6);   // rounded up to 8
  EXPECT_EQ(ring.Capacity(), 8u);
  const uint8_t a[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ring.Write(a, 12);   // more than fits: the last 8 bytes stay
  EXPECT_EQ(ring.WritePosition(), 12u);
  uint8_t out[6];
  ASSERT_TRUE(ring.Read(out, 6));   // bytes 0..3 overwritten -> zeros, then 5, 6
  const uint8_t want[6] = {0, 0, 0, 0, 5, 6};
  EXPECT_EQ(0, std::memcmp(out, want, 6));
  uint8_t rest[8];
  ASSERT_TRUE(ring.Read(rest, 8));   // 7..12, then nothing written: zeros
  EXPECT_EQ(rest[0], 7);
  EXPECT_EQ(rest[5], 12);
  EXPECT_EQ(rest[6], 0);
}

TEST(NetEqAsyncSink, WriterAndReaderThreads) {
  const Format f(qtx::audio::kPcm16, 8000, 1, 160);
  Sink sink(f, 4096);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    qtx::audio::AutoBuffer in(f);
    auto* pcm = static_cast<int16_t*>(in.GetData());
    int64_t t = 0;
    while (!stop) {
      for (int i = 0; i < 160; ++i) pcm[i] = Tri(t++);
      sink.s->Write(&in);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  qtx::audio::AutoBuffer out(f);
  int ok = 0;
  for (int i = 0; i < 200; ++i) {
    if (sink.s->Read(&out) == 0) ++ok;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  writer.join();
  EXPECT_GT(ok, 150);
}

}  // namespace
