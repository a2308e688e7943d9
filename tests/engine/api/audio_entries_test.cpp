// Audio entries reached through the function table: sounds, recordings, volumes, gains and
// the refusals of missing out pointers and bad sizes.
#include <gtest/gtest.h>

#include <portaudio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/audio_manager.h"
#include "engine/audio/music_server.h"
#include "engine/audio/pa_manager.h"
#include "engine/core/api_types.h"
#include "engine/api/entries.h"
#include "peer/temp_folder.h"

namespace {

template <typename Fn>
Fn* Entry(const std::vector<qtx_slot>& table, int slot) {
  return reinterpret_cast<Fn*>(table[slot]);
}

TEST(AudioEntries, SoundsRecordingsAndSettingsThroughTheTable) {
  std::vector<qtx_slot> table(qtx::kFunctionTableSlots, nullptr);
  qtx::WriteTableVersion(table.data(), qtx::kFunctionTableVersion);
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);
  qtx::audio::Manager::GetInstance().MainBuilder().SetEngineHint(qtx::audio::AudioEngine::kVirtual);

  auto addSound = Entry<qtx_result(const int16_t*, int, int, int, int, unsigned)>(table, 74);
  auto removeSound = Entry<qtx_result(qtx_id)>(table, 77);
  auto soundFormat = Entry<qtx_result(qtx_id, int*, int*, int*, int*, int*, unsigned*)>(table, 280);
  std::vector<int16_t> samples(800, 100);
  const qtx_result sound = addSound(samples.data(), 1600, 2, 16000, 1, 250);
  ASSERT_GT(sound, 0);
  EXPECT_EQ(addSound(samples.data(), 1600, 4, 16000, 0, 0), -1) << "only 16-bit samples";
  int rate = 0, length = 0, ms = -1, ch = 0, repeat = 0;
  unsigned pause = 0;
  ASSERT_EQ(soundFormat(sound, &rate, &length, &ms, &ch, &repeat, &pause), 0);
  EXPECT_EQ(std::vector<int>({rate, length, ms, ch, repeat, static_cast<int>(pause)}),
            std::vector<int>({16000, 800, 50, 1, 1, 250}));
  ms = -1;
  ASSERT_EQ(soundFormat(sound, &rate, &length, &ms, &ch, &repeat, nullptr), 0);
  EXPECT_EQ(ms, -1) << "duration only with both optional pointers";
  EXPECT_EQ(soundFormat(sound, nullptr, &length, &ms, &ch, &repeat, &pause), -2);
  EXPECT_EQ(Entry<qtx_result(qtx_id, int)>(table, 75)(sound, 5), -2) << "invalid output";
  EXPECT_EQ(removeSound(sound), 0);
  EXPECT_EQ(removeSound(sound), -2);

  auto addRecording = Entry<qtx_result(int, qtx_id*)>(table, 154);
  auto addRecordingEx = Entry<qtx_result(int, int, int, qtx_id*)>(table, 277);
  qtx_id rec = 0;
  EXPECT_EQ(addRecording(100, nullptr), -2);
  EXPECT_EQ(addRecording(-5, &rec), -2);
  EXPECT_EQ(addRecordingEx(8000, 2, 800, &rec), -2) << "mono only";
  ASSERT_EQ(addRecording(100, &rec), 0);
  const int16_t* data = nullptr;
  int count = -1;
  ASSERT_EQ(Entry<qtx_result(qtx_id, const int16_t**, int*)>(table, 157)(rec, &data, &count), 0);
  EXPECT_EQ(count, 0);
  qtx_id fromRec = 0;
  ASSERT_EQ(Entry<qtx_result(qtx_id, qtx_id*)>(table, 158)(rec, &fromRec), 0);
  ASSERT_EQ(soundFormat(fromRec, &rate, &length, &ms, &ch, &repeat, &pause), 0);
  EXPECT_EQ(length, 800) << "100 ms at 8 kHz";
  EXPECT_EQ(Entry<qtx_result(qtx_id)>(table, 159)(rec), 0);
  EXPECT_EQ(Entry<qtx_result(qtx_id)>(table, 155)(rec), -2) << "removed";

  Entry<qtx_result(double)>(table, 257)(0.7);
  EXPECT_DOUBLE_EQ(Entry<double()>(table, 258)(), 0.7);
  EXPECT_EQ(Entry<qtx_result(double)>(table, 78)(3.0), 0);
  EXPECT_DOUBLE_EQ(Entry<double()>(table, 79)(), 3.0);
  EXPECT_EQ(Entry<qtx_result(int)>(table, 204)(150), 0);
  int gain = 0;
  EXPECT_EQ(Entry<qtx_result(int*)>(table, 205)(&gain), 0);
  EXPECT_EQ(gain, 150);
  EXPECT_EQ(Entry<qtx_result(int*)>(table, 205)(nullptr), -2);
  EXPECT_EQ(Entry<qtx_result(int, qtx_audio_device_state*)>(table, 400)(0, nullptr), -1);
  EXPECT_EQ(Entry<qtx_result(int, int)>(table, 234)(8000, 160), -7) << "no callback table";
}

// A mono 16-bit WAV file of `samples` samples at 8 kHz, written into a fresh temporary file.
std::string WriteWav(int samples) {
  std::string path = peertest::TempPattern("vorlan-moh-");
  const int fd = mkstemp(path.data());
  if (fd < 0) return std::string();
  auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [](std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  std::vector<uint8_t> b;
  const uint32_t data = static_cast<uint32_t>(samples) * 2;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put32(b, 36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, 8000);
  put32(b, 16000);
  put16(b, 2);
  put16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, data);
  for (int i = 0; i < samples; ++i) put16(b, static_cast<uint16_t>(i * 37));
  const bool ok = write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
  close(fd);
  return ok ? std::string(path) : std::string();
}

TEST(AudioEntries, TonesDevicesInputVolumeAndMusicOnHold) {
  std::vector<qtx_slot> table(qtx::kFunctionTableSlots, nullptr);
  qtx::WriteTableVersion(table.data(), qtx::kFunctionTableVersion);
  ASSERT_EQ(qtxFillFunctionTable(table.data()), 0);

  // DTMF tones: 8 samples a millisecond (the count wraps at 16 bits), phase from 0, the
  // second frequency table of each digit; nothing written for bad codes or null buffers.
  auto dtmf = Entry<void(int, unsigned, int16_t*)>(table, 54);
  struct ToneCase {
    int code;
    unsigned ms;
    size_t written;
    double f1, f2;
  };
  const ToneCase tones[] = {{1, 20, 160, 1209, 697}, {0, 1, 8, 1336, 941},   {16, 10, 80, 1633, 697},
                            {11, 5, 40, 1477, 941},  {8192, 20, 0, 0, 0},    {-1, 20, 0, 0, 0},
                            {17, 20, 0, 0, 0},       {5, 8192, 0, 0, 0},     {5, 0, 0, 0, 0},
                            {5, 8191, 65528, 1336, 770}};
  for (const ToneCase& c : tones) {
    std::vector<int16_t> buf(70000, 12345);
    dtmf(c.code, c.ms, buf.data());
    EXPECT_EQ(buf[c.written], 12345) << c.code << "/" << c.ms << ": nothing past the count";
    if (c.written == 0) continue;
    EXPECT_EQ(buf[0], 0) << c.code;
    const size_t last = c.written - 1;
    const double v = (std::sin(6.28318530718 * c.f1 * last / 8000.0) + std::sin(6.28318530718 * c.f2 * last / 8000.0)) *
                     16383.5;
    EXPECT_EQ(buf[last], static_cast<int16_t>(v)) << c.code << "/" << c.ms;
  }
  dtmf(1, 20, nullptr);
  std::vector<int16_t> d1(160), d12(160), d16(160);
  dtmf(1, 20, d1.data());
  dtmf(12, 20, d12.data());
  dtmf(16, 20, d16.data());
  EXPECT_EQ(d12, d16);
  int peak = 0;
  for (size_t n = 0; n < d1.size(); ++n) {
    const double v = (std::sin(6.28318530718 * 1209 * n / 8000.0) + std::sin(6.28318530718 * 697 * n / 8000.0)) * 16383.5;
    EXPECT_EQ(d1[n], static_cast<int16_t>(v)) << n;
    peak = std::max(peak, std::abs(static_cast<int>(d1[n])));
  }
  EXPECT_GT(peak, 20000);
  auto dual = Entry<void(unsigned, unsigned, int16_t*, unsigned)>(table, 55);
  std::vector<int16_t> two(3, 12345);
  dual(1209, 697, two.data(), 65537);  // 16-bit count: one sample
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[1], 12345);
  dual(1209, 697, two.data(), 2);
  EXPECT_EQ(two[1], d1[1]);
  dual(1209, 697, nullptr, 2);

  // Device direction from a device record; device queries while PortAudio is not started.
  auto direction = Entry<qtx_result(const void*)>(table, 53);
  struct DirCase {
    int in;
    int out;
    qtx_result dir;
  };
  const DirCase dirs[] = {{2, 0, 0}, {0, 2, 1}, {1, 1, 2}, {0, 0, -1}, {-1, -3, -1}};
  for (const DirCase& c : dirs) {
    PaDeviceInfo info;
    std::memset(&info, 0, sizeof(info));
    info.maxInputChannels = c.in;
    info.maxOutputChannels = c.out;
    EXPECT_EQ(direction(&info), c.dir) << c.in << "/" << c.out;
  }
  EXPECT_EQ(direction(nullptr), -1);
  auto info = Entry<const void*(int)>(table, 52);
  const qtx_result count = Entry<qtx_result()>(table, 49)();
  EXPECT_GE(count, 0);
  EXPECT_EQ(info(-1), nullptr);
  EXPECT_EQ(info(count), nullptr);
  if (qtx::audio::PaManager::GetInstance().GetState() == qtx::audio::PaManager::Initialized) {
    EXPECT_EQ(Entry<qtx_result()>(table, 50)(), Pa_GetDefaultInputDevice());
    EXPECT_EQ(Entry<qtx_result()>(table, 51)(), Pa_GetDefaultOutputDevice());
    for (int i = 0; i < count; ++i) {
      const auto* rec = static_cast<const PaDeviceInfo*>(info(i));
      ASSERT_NE(rec, nullptr) << i;
      EXPECT_EQ(rec, Pa_GetDeviceInfo(i));
    }
  } else {
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Entry<qtx_result()>(table, 50)(), 0);
    EXPECT_EQ(Entry<qtx_result()>(table, 51)(), 0);
    EXPECT_EQ(info(0), nullptr);
  }

  // Input volume: the getter answers what the setter stored (in the device's 1/255 steps).
  for (double v : {0.25, 0.75}) {
    Entry<qtx_result(double)>(table, 80)(v);
    EXPECT_NEAR(Entry<double()>(table, 83)(), v, 1.0 / 255);
  }

  // Music on hold: a missing file fails with an error value, a good one loads.
  auto moh = Entry<qtx_result(const char*)>(table, 253);
  auto mohEx = Entry<qtx_result(const char*, int*)>(table, 278);
  EXPECT_EQ(moh(nullptr), -2);
  EXPECT_EQ(moh("/nonexistent/vorlan/moh.wav"), -2);
  int error = 0;
  EXPECT_EQ(mohEx("/nonexistent/vorlan/moh.wav", &error), -2);
  EXPECT_NE(error, 0);
  const std::string wav = WriteWav(8000);
  ASSERT_FALSE(wav.empty());
  error = 0;
  EXPECT_EQ(mohEx(wav.c_str(), &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(mohEx(wav.c_str(), nullptr), 0);
  qtx::audio::Manager::GetInstance().GetMusicServer()->Reset();
  unlink(wav.c_str());
}

}  // namespace
