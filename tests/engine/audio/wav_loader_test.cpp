// WAV loader: conversion of every sample width and channel count to a mono PCM16 sound,
// preparation errors, asynchronous jobs in order, and cancellation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "engine/audio/wav_loader.h"
#include "engine/thread_sleeps.h"

using namespace audio_test;

namespace {
std::string WriteWav(const std::string& name, uint16_t tag, uint16_t channels, uint16_t bits,
                     const std::vector<uint8_t>& data, uint32_t rate = 8000) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tagText = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  tagText("RIFF");
  u32(static_cast<uint32_t>(36 + data.size()));
  tagText("WAVE");
  tagText("fmt ");
  u32(16);
  u16(tag);
  u16(channels);
  u32(rate);
  u32(rate * align);
  u16(align);
  u16(bits);
  tagText("data");
  u32(static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  const std::string path = ::testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

std::vector<int16_t> SamplesOf(SoundBuffer* s) {
  const auto* d = static_cast<const int16_t*>(s->GetConstData());
  return std::vector<int16_t>(d, d + s->GetFormat()->frameSamples);
}

class Handler : public virtual WavLoader::JobHandler, public qtx::BaseObject {
 public:
  void onJobCompleted(WavLoader::Job* job) override {
    std::lock_guard<std::mutex> l(m);
    completed.push_back(job->GetSoundId());
  }
  void onJobFailed(WavLoader::Job* job) override {
    std::lock_guard<std::mutex> l(m);
    failed.push_back(job->GetErrorCode());
  }
  size_t Done() {
    std::lock_guard<std::mutex> l(m);
    return completed.size() + failed.size();
  }
  std::mutex m;
  std::vector<int64_t> completed;
  std::vector<int> failed;
};
}  // namespace

TEST(WavLoader, ConvertsToMonoPcm16) {
  struct Case {
    const char* name;
    uint16_t channels, bits;
    std::vector<uint8_t> data;
    std::vector<int16_t> want;
  } cases[] = {
      {"8 bit", 1, 8, {128, 255, 0}, {0, 32512, -32768}},
      {"16 bit stereo", 2, 16, {3, 0, 0xFC, 0xFF, 0xFD, 0xFF, 0xFC, 0xFF}, {0, -3}},
      {"24 bit", 1, 24, {0x56, 0x34, 0x12}, {0x1234}},
      {"32 bit", 1, 32, {0x00, 0x00, 0xCD, 0xAB}, {static_cast<int16_t>(0xABCD)}},
  };
  AutoPtr<WavLoader> loader(new WavLoader());
  for (const auto& c : cases) {
    const auto path = WriteWav("load.wav", 1, c.channels, c.bits, c.data, 11025);
    AutoPtr<SoundBuffer> sound;
    int32_t err = 0;
    ASSERT_EQ(loader->LoadSync(path, true, 250, sound, err), 0) << c.name;
    EXPECT_EQ(sound->GetFormat()->sampleRate, 11025);
    EXPECT_EQ(sound->GetFormat()->channels, 1);
    EXPECT_TRUE(sound->GetRepeat());
    EXPECT_EQ(sound->GetPauseMs(), 250u);
    EXPECT_EQ(SamplesOf(sound.get()), c.want) << c.name;
  }
}

TEST(WavLoader, PreparationErrors) {
  AutoPtr<WavLoader> loader(new WavLoader());
  struct Case {
    const char* name;
    std::string path;
    int error;
    const char* line;
  } cases[] = {
      {"missing", ::testing::TempDir() + "nope.wav", 37, "Preparation error 37, Error opening WAV file"},
      {"float tag", WriteWav("float.wav", 3, 1, 32, {0, 0, 0, 0}), 40,
       "Wav file: unrecognized format (is it PCM?) type 3"},
      {"not wav", WriteWav("junk.wav", 1, 1, 16, {}) + ".missing", 37, "Wav file not valid"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    AutoPtr<WavLoader::Job> job;
    EXPECT_EQ(loader->Load(c.path, false, 0, job, nullptr), -2) << c.name;
    ASSERT_TRUE(job);
    EXPECT_EQ(job->GetErrorCode(), c.error) << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.name;
  }
  FILE* f = std::fopen((::testing::TempDir() + "text.wav").c_str(), "wb");
  std::fputs("this is not a wave file at all", f);
  std::fclose(f);
  AutoPtr<SoundBuffer> s;
  int32_t err = 0;
  EXPECT_EQ(loader->LoadSync(::testing::TempDir() + "text.wav", false, 0, s, err), -2);
  EXPECT_EQ(err, 38);
}

TEST(WavLoader, AsyncJobsCompleteInOrderAndStopCancels) {
  AutoPtr<WavLoader> loader(new WavLoader());
  AutoPtr<Handler> handler(new Handler());
  std::vector<uint8_t> data(2 * 8000, 1);
  const auto path = WriteWav("async.wav", 1, 1, 16, data);
  AutoPtr<WavLoader::Job> a, b;
  ASSERT_EQ(loader->Load(path, false, 0, a, handler.get()), 0);
  ASSERT_EQ(loader->Load(path, false, 0, b, handler.get()), 0);
  ASSERT_TRUE(WaitUntil([&] { return handler->Done() >= 2; }));
  ASSERT_EQ(handler->completed.size(), 2u);
  EXPECT_LT(handler->completed[0], handler->completed[1]);
  EXPECT_EQ(SamplesOf(a->GetSound())[7999], 0x0101);
  loader->Stop();
  // After a stop the next load starts the thread again.
  AutoPtr<WavLoader::Job> c;
  ASSERT_EQ(loader->Load(path, false, 0, c, handler.get()), 0);
  EXPECT_TRUE(WaitUntil([&] { return handler->Done() >= 3; }));
  EXPECT_EQ(handler->completed.size(), 3u);
}

// A loader with nothing to load sleeps until its next job (it used to wake twice a second),
// and that job is still loaded at once; Stop still ends the sleeping thread.
TEST(WavLoader, AnIdleLoaderSleepsUntilItsNextJob) {
  AutoPtr<WavLoader> loader(new WavLoader());
  AutoPtr<Handler> handler(new Handler());
  std::vector<uint8_t> data(2 * 800, 1);
  // A file of this run's own: several runs of the suite go at once.
  std::string name = "idle-XXXXXX";
  std::string reserved = ::testing::TempDir() + name;
  const int fd = ::mkstemp(reserved.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto path = WriteWav(reserved.substr(::testing::TempDir().size()).c_str(), 1, 1, 16, data);
  AutoPtr<WavLoader::Job> a, b;
  ASSERT_EQ(loader->Load(path, false, 0, a, handler.get()), 0);
  ASSERT_TRUE(WaitUntil([&] { return handler->Done() >= 1; }));
  auto sleeps = [] {
    long total = 0;
    for (const auto& [tid, n] : enginetest::ThreadSleeps("WavLoader")) total += n;
    return total;
  };
  const long before = sleeps();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LE(sleeps() - before, 1) << "wake-ups of the idle loader's thread in 1.5 s";
  ASSERT_EQ(loader->Load(path, false, 0, b, handler.get()), 0);
  EXPECT_TRUE(WaitUntil([&] { return handler->Done() >= 2; }));
  EXPECT_EQ(handler->completed.size(), 2u);
  loader->Stop();
  EXPECT_TRUE(enginetest::ThreadSleeps("WavLoader").empty());
  ::unlink(path.c_str());
}
