// Music on hold on its own virtual-endpoint graph: silence without music, a loaded file
// looped with its pause to a held stream at another rate, and a hot swap of the music.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>

#include "audio_test_util.h"
#include "engine/audio/device_open_error.h"
#include "engine/audio/music_server.h"

using namespace audio_test;

namespace {
std::string ToneWav(const std::string& name, double freq, int rate, int samples) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  u32(static_cast<uint32_t>(36 + 2 * samples));
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  tag("data");
  u32(static_cast<uint32_t>(2 * samples));
  for (int i = 0; i < samples; ++i) u16(static_cast<uint16_t>(std::lround(8000 * std::sin(2 * M_PI * freq * i / rate))));
  const std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

double Power(const std::vector<int16_t>& s, size_t from, size_t to, double freq, int rate) {
  const double k = 2 * std::cos(2 * M_PI * freq / rate);
  double a = 0, b = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  const double n = static_cast<double>(std::min(to, s.size()) - from);
  return n <= 0 ? 0 : (a * a + b * b - k * a * b) / (n * n);
}

template <typename F>
bool WaitFor(F done, int ms) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}
}  // namespace

TEST(MusicServer, SilenceThenLoadedMusicThenHotSwap) {
  LogCapture log;
  AutoPtr<WavLoader> loader(new WavLoader());
  AutoPtr<MusicServer> moh(new MusicServer(SpeexResamplerFactory::Instance(), loader.get()));
  const Format held(kPcm16, 8000, 1, 160);
  AutoPtr<CollectSink> ear(new CollectSink(held));
  AutoPtr<ToneSource> mouth(new ToneSource(held, 300, 1000));
  ASSERT_EQ(moh->Register(mouth.get(), ear.get(), nullptr), 0);
  EXPECT_TRUE(log.Contains("No music loaded, using silence"));
  EXPECT_TRUE(log.Contains("RunningFormat: PCM16, 160 @ 8000 Hz, mono"));
  ASSERT_TRUE(WaitFor([&] { return ear->writes >= 5; }, 20000));
  for (int16_t v : ear->Samples()) ASSERT_EQ(v, 0);
  EXPECT_TRUE(WaitFor([&] { return mouth->reads > 0; }, 20000));  // what the held party says is mixed and dropped

  // 0.3 s of 500 Hz at 16 kHz: the silent graph is rebuilt for it and the stream re-attached.
  int err = 0;
  ASSERT_EQ(moh->Load(ToneWav("moh1.wav", 500, 16000, 4800), &err), 0);
  ASSERT_TRUE(WaitFor([&] { return moh->IsPlayingMusic(); }, 20000));
  EXPECT_EQ(moh->GetRunningFormat().sampleRate, 16000);
  EXPECT_EQ(moh->GetRunningFormat().frameSamples, 320);
  // Find a loud sample, then expect 0.3 s of tone, 0.5 s of pause, tone again. A graph
  // thread held off on a loaded machine leaves a gap of silence in what the held party
  // hears, which shifts one period; the next periods (six at most) are looked at then.
  size_t from = ear->Samples().size();
  std::vector<int16_t> s;
  size_t on = 0;
  double tone = 0, pauseEnergy = 0, again = 0;
  for (int period = 0; period < 6; ++period) {
    ASSERT_TRUE(WaitFor([&] { return ear->Samples().size() >= from + 8000 * 12 / 10; }, 20000));
    s = ear->Samples();
    on = from;
    while (on < s.size() && std::abs(s[on]) < 2000) ++on;
    if (on + 8000 >= s.size()) {
      from = on;
      continue;
    }
    tone = Power(s, on + 200, on + 2200, 500, 8000);
    pauseEnergy = 0;
    for (size_t i = on + 2600; i < on + 6000; ++i) pauseEnergy += std::abs(s[i]);
    again = Power(s, on + 6700, on + 8000, 500, 8000);
    if (tone > 1e5 && pauseEnergy / 3400 < 50 && again > 1e5) break;
    from = on + 6400;  // the next period's tone starts 0.8 s after this one's
  }
  EXPECT_GT(tone, 1e5);
  EXPECT_LT(pauseEnergy / 3400, 50);
  EXPECT_GT(again, 1e5) << "the music loops";

  // Same format: swapped on the fly, the held stream stays attached.
  log.Clear();
  ASSERT_EQ(moh->Load(ToneWav("moh2.wav", 1200, 16000, 16000), &err), 0);
  ASSERT_TRUE(WaitFor([&] { return log.Contains("swapping on the fly"); }, 20000));
  const size_t swapAt = ear->Samples().size();
  ASSERT_TRUE(WaitFor([&] { return ear->Samples().size() >= swapAt + 4000; }, 20000));
  const auto t = ear->Samples();
  EXPECT_GT(Power(t, swapAt + 800, swapAt + 4000, 1200, 8000), 10 * Power(t, swapAt + 800, swapAt + 4000, 500, 8000));
  EXPECT_FALSE(log.Contains("Reregistering streams"));

  // A missing file fails at once and the music keeps playing.
  EXPECT_EQ(moh->Load(::testing::TempDir() + "none.wav", &err), -2);
  EXPECT_EQ(err, 41);
  EXPECT_TRUE(moh->IsPlayingMusic());
  EXPECT_EQ(moh->Unregister(mouth.get(), ear.get(), nullptr), 0);
  EXPECT_EQ(moh->GetState(), BaseStreamMixer::Stopped);
  moh->Reset();
}

// A stream the silent graph cannot take (10 ms frames against its 20 ms) fails to register
// and is reported, as a media stream does, with the server's endpoints. The report only reads
// them: the stream still leaves and the last one tears the graph down with every reference
// to its endpoint intact.
TEST(MusicServer, RefusedStreamIsReportedWithoutReleasingTheEndpoints) {
  AutoPtr<WavLoader> loader(new WavLoader());
  AutoPtr<MusicServer> moh(new MusicServer(SpeexResamplerFactory::Instance(), loader.get()));
  const Format odd(kPcm16, 8000, 1, 80);
  AutoPtr<CollectSink> ear(new CollectSink(odd));
  AutoPtr<ToneSource> mouth(new ToneSource(odd, 300, 1000));
  ASSERT_NE(moh->Register(mouth.get(), ear.get(), nullptr), 0);
  const std::list<StreamControl*> blamed = moh->GetStreamControls();
  ASSERT_EQ(blamed.size(), 2u);
  EXPECT_NE(blamed.front(), nullptr);
  EXPECT_EQ(blamed.front(), blamed.back());  // one virtual endpoint, both sides
  PostDeviceOpenError(blamed);
  EXPECT_EQ(moh->Unregister(mouth.get(), ear.get(), nullptr), 0);
  EXPECT_EQ(moh->GetState(), BaseStreamMixer::Stopped);
  moh->Reset();
}
