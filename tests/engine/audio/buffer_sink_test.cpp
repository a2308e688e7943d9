// Buffer sink recording limits and completion, buffer source playback with repeat, pause
// and the end of a sound, and the sound swap command.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "engine/audio/audio_thread.h"
#include "engine/audio/buffer_sink.h"
#include "engine/audio/channel_mixers.h"

using namespace audio_test;

TEST(BufferSink, FillsToCapacityAndHandsBackItsCompletionOnce) {
  AutoPtr<BaseAudioThread> t(new BaseAudioThread("rec"));
  AutoPtr<CountingCommand> done(new CountingCommand(false));
  AutoPtr<BufferSink> sink(new BufferSink(Format(kPcm16, 8000, 1, 400), done.get()));
  EXPECT_EQ(sink->GetSampleData()[399], 0);  // unrecorded memory is silence
  sink->SetActive(true);
  AutoPtr<AutoBuffer> frame(new AutoBuffer(Format()));
  FillChannels(frame.get(), 7);
  frame->SetThreadControl(t.get());
  // The sink holds 400 samples and a frame has 160. The third write finds room for only 80, takes
  // those and still returns 0; the write after it gets -2.
  const int32_t want[] = {160, 320, 400};
  for (int32_t w : want) {
    EXPECT_EQ(sink->Write(frame.get()), 0);
    EXPECT_EQ(sink->GetWritePosition(), w);
  }
  EXPECT_FALSE(sink->IsActive());
  EXPECT_EQ(sink->Write(frame.get()), -2);
  // The sink hands its completion to the thread control attached to the frame, so it runs in this
  // low pass and not inside Write.
  t->ProcessLow();
  EXPECT_EQ(done->executed, 1);
  AutoPtr<Command> none;
  // SetCompletion exchanges: the old completion comes back in the argument. It also rearms the
  // sink, so the next write starts from position 0 and ends at 160.
  sink->SetCompletion(none);
  EXPECT_EQ(none.get(), static_cast<Command*>(done.get()));
  EXPECT_EQ(sink->Write(frame.get()), 0);
  EXPECT_EQ(sink->GetWritePosition(), 160);
  // The samples-per-frame value may differ from the sink's own, but the sample rate may not.
  EXPECT_EQ(sink->IsFormatSupported(Format(kPcm16, 8000, 1, 7)), 0);
  EXPECT_EQ(sink->IsFormatSupported(Format(kPcm16, 16000, 1, 400)), -2);
}

namespace {
// Reads frames of 320 bytes and reports (frames with data, zero bytes in the last data frame).
struct Played {
  int okFrames = 0;
  int lastZeroBytes = 0;
  int zeroFrames = 0;
};
Played Play(BufferSource* s, ThreadControl* t, int maxFrames) {
  Played p;
  AutoPtr<AutoBuffer> frame(new AutoBuffer(Format()));
  frame->SetThreadControl(t);
  for (int i = 0; i < maxFrames; ++i) {
    // The frame is filled with -1 before each read, so the zeros counted below can only have been
    // written by the source.
    FillChannels(frame.get(), -1);
    if (s->Read(frame.get()) != 0) break;
    ++p.okFrames;
    const auto* d = static_cast<int16_t*>(frame->GetData());
    int zeros = 0;
    for (int k = 0; k < 160; ++k) zeros += d[k] == 0 ? 2 : 0;
    p.lastZeroBytes = zeros;
    if (zeros == 320) ++p.zeroFrames;
  }
  return p;
}
AutoPtr<SoundBuffer> Sound(int samples, bool repeat, uint64_t pauseMs) {
  // The constant 9 makes every recorded sample non-zero, which leaves padding and pauses as the
  // only sources of zeros.
  std::vector<int16_t> data(static_cast<size_t>(samples), 9);
  return AutoPtr<SoundBuffer>(new SoundBuffer(Format(kPcm16, 8000, 1, samples), data.data(), repeat, pauseMs));
}
}  // namespace

TEST(BufferSource, PlaybackTable) {
  // At 160 samples a frame, 2400 samples fill 15 frames. 2000 fill 12.5, so the 13th ends in 80
  // zero samples, or 160 bytes. A 40 ms pause adds 320 samples, which makes 15 frames with the
  // last one all silence. The repeating sound never ends and stops at the limit of 100; its -1
  // skips the check on zeros.
  struct Case {
    const char* name;
    int samples;
    bool repeat;
    uint64_t pauseMs;
    int wantFrames;     // frames read before -2 (or the limit)
    int wantLastZeros;  // zero bytes in the last frame read
  } cases[] = {
      {"exact frames", 2400, false, 0, 15, 0},
      {"half frame at the end", 2000, false, 0, 13, 160},
      {"with pause", 2000, false, 40, 15, 320},
      {"repeating", 2000, true, 100, 100, -1},
  };
  for (const auto& c : cases) {
    AutoPtr<BaseAudioThread> t(new BaseAudioThread("play"));
    AutoPtr<BufferSource> src(new BufferSource());
    auto sound = Sound(c.samples, c.repeat, c.pauseMs);
    AutoPtr<CountingCommand> done(new CountingCommand(false));
    AutoPtr<Command> completion(done.get());
    src->SetSound(sound, completion);
    const Played p = Play(src.get(), t.get(), 100);
    EXPECT_EQ(p.okFrames, c.wantFrames) << c.name;
    if (c.wantLastZeros >= 0) {
      EXPECT_EQ(p.lastZeroBytes, c.wantLastZeros) << c.name;
    }
    // The completion travels through the frame's thread control and runs here. A repeating sound
    // never reaches its end, so its completion must stay unexecuted.
    t->ProcessLow();
    EXPECT_EQ(done->executed, c.repeat ? 0 : 1) << c.name;
    EXPECT_EQ(src->GetState(), c.repeat ? BufferSource::Playing : BufferSource::Stopped) << c.name;
  }
}

TEST(BufferSource, PauseFormatAndSwap) {
  AutoPtr<BufferSource> src(new BufferSource());
  AutoPtr<AutoBuffer> frame(new AutoBuffer(Format()));
  EXPECT_EQ(src->Read(frame.get()), -2);
  Format f;
  EXPECT_EQ(src->GetFormat(f), -2);
  auto sound = Sound(1600, false, 0);
  AutoPtr<Command> none;
  src->SetSound(sound, none);
  EXPECT_EQ(src->Read(frame.get()), 0);
  src->SetPaused(true);
  EXPECT_EQ(src->Read(frame.get()), -2);
  src->SetPaused(false);
  const Played p = Play(src.get(), nullptr, 100);
  // 1600 samples make ten frames and one was read before the pause. The read refused while paused
  // used up nothing.
  EXPECT_EQ(p.okFrames, 9);  // continues where it paused
  // Lifting a pause must not revive a sound that has already finished.
  src->SetPaused(false);
  EXPECT_EQ(src->GetState(), BufferSource::Stopped);
  AutoPtr<AutoBuffer> wide(new AutoBuffer(Format(kPcm16, 16000, 1, 320)));
  AutoPtr<SoundBuffer> next = Sound(800, false, 0);
  AutoPtr<BufferSource::SwapCommand> swap(new BufferSource::SwapCommand(src.get(), next.get(), nullptr));
  swap->Execute();
  EXPECT_EQ(src->GetState(), BufferSource::Playing);
  // The 16 kHz frame is refused without consuming any of the 8 kHz sound: all 800 samples, five
  // frames, are still there for the next line.
  EXPECT_EQ(src->Read(wide.get()), -2);
  EXPECT_EQ(Play(src.get(), nullptr, 100).okFrames, 5);
}
