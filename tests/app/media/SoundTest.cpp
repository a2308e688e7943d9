// Sounds on the recording function table: the generated tones' samples, the engine calls of
// a tone and of a WAV file in order (create, start, stop, remove), a refused file with its
// load error in the detailed error, and the load event's log line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/base/DetailedError.h"
#include "app/framework/AppLog.h"
#include "app/glue/RecordingEngine.h"
#include "app/media/Sound.h"

namespace soundtest {
namespace {

using gluetest::Recorder;
using gluetest::Script;

// A new sound with the creator's reference.
template <typename... A>
TRefCountPtr<CSound> Make(A... a) {
  auto* sound = new CSound(nullptr, a...);
  sound->AddRef();
  return TRefCountPtr<CSound>::Adopt(sound);
}

class SoundTest : public gluetest::RecordingEngineTest {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    target->sink = [this](const char*, int, int level, const std::u16string& text, const std::u16string&) {
      logs_.push_back(std::to_string(level) + ":" + U16ToUTF8(text));
    };
    SetAppLogTarget(target);
    BindAndStart(&phone_);
    Script<74>() = [this](const int16_t*, int, int, int, int, unsigned) { return qtx_result{nextSound_++}; };
  }
  void TearDown() override {
    SetAppLogTarget(nullptr);
    RecordingEngineTest::TearDown();
  }
  std::string TakeCalls() {
    std::string calls = Recorder::Text();
    Recorder::Clear();
    return calls;
  }
  std::vector<std::string> TakeLogs() { return std::exchange(logs_, {}); }

  XWrapperImp::IPhoneHandler phone_;
  std::vector<std::string> logs_;
  qtx_result nextSound_ = 21;
};

// One component of a tone sample as the generator computes it, for level 0.4 at 8000 Hz.
int Component(double f, uint64_t i) {
  return static_cast<int>(0.4 * 32767 * std::sin(2.0 * static_cast<double>(i) * f * M_PI / 8000));
}

TEST_F(SoundTest, GeneratedTones) {
  struct Row {
    int kind;
    double seconds;
    uint64_t count;
    std::vector<double> frequencies;
    int factor;
  } rows[] = {
      {CSound::kRingtone, 1.2, 9600, {480, 520}, 1},
      {CSound::kRingback, 1.0, 8000, {440, 480}, 1},
      {CSound::kAutoAnswer, 1.0, 8000, {440}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    TRefCountPtr<CSound> tone = Make(row.kind, 8000, uint8_t{2}, row.seconds, 0.4);
    ASSERT_EQ(tone->GetSampleCount(), row.count);
    EXPECT_EQ(tone->GetSampleWidth(), 2);
    EXPECT_FALSE(tone->HasControl());
    const std::vector<int16_t>& s = tone->GetSamples();
    EXPECT_EQ(s[0], 0);
    int peak = 0;
    for (uint64_t i = 0; i < s.size(); ++i) {
      int expected = 0;
      for (double f : row.frequencies) expected += Component(f, i);
      ASSERT_EQ(s[i], expected * row.factor) << "sample " << i;
      if (row.kind == CSound::kAutoAnswer) { ASSERT_EQ(s[i] % 2, 0); }
      peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    }
    EXPECT_LE(peak, 26212);
    EXPECT_GT(peak, 20000);
  }
  // An unknown kind and a width the engine cannot take give no samples.
  EXPECT_EQ(Make(3, 8000, uint8_t{2}, 1.0, 0.4)->GetSampleCount(), 0u);
  EXPECT_EQ(Make(0, 8000, uint8_t{4}, 1.0, 0.4)->GetSampleCount(), 0u);
  EXPECT_EQ(TakeCalls(), "");
}

// The ringtone as the audio options make it: its control, played on the ringing device,
// stopped, recreated (the older engine sound goes), and removed with the sound.
TEST_F(SoundTest, ToneThroughTheEngineInOrder) {
  TRefCountPtr<CSound> ring = Make(CSound::kRingtone, 8000, uint8_t{2}, 1.2, 0.4);
  const int16_t* handed = nullptr;
  Script<74>() = [&](const int16_t* samples, int, int, int, int, unsigned) {
    handed = samples;
    return qtx_result{nextSound_++};
  };
  EXPECT_EQ(ring->CreateControl(8000, true, 5000), 0);
  EXPECT_EQ(handed, ring->GetSamples().data());
  ring->Play(CSound::kRingingOutput);
  ring->Stop();
  EXPECT_EQ(TakeCalls(), "74(ptr,19200,2,8000,1,5000) 75(21,1) 76(21,1)");
  EXPECT_EQ(ring->GetOutput(), 1);

  EXPECT_EQ(ring->CreateControl(8000, false, 0), 0);
  EXPECT_EQ(TakeCalls(), "77(21) 74(ptr,19200,2,8000,0,0)");
  ring->Play(CSound::kNormalOutput);
  ring = nullptr;
  EXPECT_EQ(TakeCalls(), "75(22,0) 76(22,0) 77(22)");

  // Refused samples: no control, and playing or stopping reaches no engine entry.
  Script<74>() = [](const int16_t*, int, int, int, int, unsigned) { return qtx_result{-1}; };
  TRefCountPtr<CSound> back = Make(CSound::kRingback, 8000, uint8_t{2}, 1.0, 0.4);
  EXPECT_EQ(back->CreateControl(8000, true, 3000), -2);
  EXPECT_FALSE(back->HasControl());
  back->Play(CSound::kRingingOutput);
  back->Stop();
  EXPECT_EQ(back->GetOutput(), 0);
  back = nullptr;
  EXPECT_EQ(TakeCalls(), "74(ptr,16000,2,8000,1,3000)");
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{});
}

TEST_F(SoundTest, WavFileThroughTheEngineInOrder) {
  Script<279>() = [](const char*, int, unsigned, int, qtx_id* sound, int*) {
    *sound = 7;
    return qtx_result{0};
  };
  int32_t error = 0;
  TRefCountPtr<CSound> ring = Make(std::u16string(u"/home/me/Ring tone.wav"), true, 5000, false, &error);
  EXPECT_TRUE(ring->HasControl());
  ring->Play(CSound::kRingingOutput);
  EXPECT_EQ(error, 0);
  ring = nullptr;
  EXPECT_EQ(TakeCalls(), "279(\"/home/me/Ring tone.wav\",1,5000,0,ptr,ptr) 75(7,1) 76(7,1) 77(7)");
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{});

  // An empty path: no engine call, no log line, no control.
  TRefCountPtr<CSound> none = Make(std::u16string(), true, 5000, false, &error);
  EXPECT_FALSE(none->HasControl());
  none = nullptr;
  EXPECT_EQ(TakeCalls(), "");
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{});
}

// A file the engine refuses: no control, the log line, and the engine's error code, which
// the owner turns into its detailed error through the engine's error map.
TEST_F(SoundTest, RefusedWavFileGivesItsLoadErrorToTheDetailedError) {
  Script<279>() = [](const char*, int, unsigned, int, qtx_id*, int* errorValue) {
    *errorValue = 0x1225;
    return qtx_result{-2};
  };
  Script<212>() = [](int code, int* cause, int* protocol, int* layer, int* layerCode, const char** text,
                     const char** file, int* line, const char** function, unsigned* parent) {
    if (code != 0x1225) return qtx_result{-1};
    *cause = 41;
    *protocol = 2;
    *layer = 1;
    *layerCode = 37;
    *text = "Error opening WAV file";
    *file = "wav_loader.cpp";
    *line = 88;
    *function = "Load";
    *parent = 0;
    return qtx_result{0};
  };
  int32_t error = 0;
  TRefCountPtr<CSound> ring = Make(std::u16string(u"/nowhere/ring.wav"), true, 5000, false, &error);
  EXPECT_FALSE(ring->HasControl());
  EXPECT_EQ(error, 0x1225);
  ring->Play(CSound::kRingingOutput);
  EXPECT_EQ(ring->GetOutput(), 0);
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{"5:Cannot create custom ringtone: /nowhere/ring.wav"});

  CDetailedErrorNoAPI detailed;
  detailed.SetFromEngineError(static_cast<unsigned>(error));
  EXPECT_EQ(detailed.text.GetValue(), u"Error opening WAV file");
  EXPECT_EQ(detailed.cause.GetValue(), 41);
  EXPECT_EQ(detailed.layerCode.GetValue(), 37);
  EXPECT_TRUE(detailed.IsError());
  ring = nullptr;
  const std::string calls = TakeCalls();
  EXPECT_EQ(calls.rfind("279(\"/nowhere/ring.wav\",1,5000,0,ptr,ptr) 212(4645,", 0), 0u) << calls;
  EXPECT_NE(calls.find(" 214(4645,0)"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("75("), std::string::npos) << calls;
}

// The load event of an asynchronous file reaches its sound as one log line with signed
// numbers; after the sound has gone, an event of its id reaches nothing.
TEST_F(SoundTest, LoadEventIsLoggedWhileTheSoundLives) {
  Script<279>() = [](const char*, int, unsigned, int, qtx_id* sound, int*) {
    *sound = 9;
    return qtx_result{0};
  };
  int32_t error = 0;
  TRefCountPtr<CSound> message = Make(std::u16string(u"/res/NewMessage.wav"), false, 0, true, &error);
  Raise<95>(qtx_id{9}, int64_t{-2}, int32_t{38});
  Raise<30>(qtx_id{9});
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{"5:OnSoundLoadCompleted: status = -2, causeCode = 38"});
  message = nullptr;
  Raise<95>(qtx_id{9}, int64_t{0}, int32_t{0});
  EXPECT_EQ(TakeLogs(), std::vector<std::string>{});
  EXPECT_EQ(TakeCalls(), "279(\"/res/NewMessage.wav\",0,0,1,ptr,ptr) 76(9,0) 77(9)");
}

}  // namespace
}  // namespace soundtest
