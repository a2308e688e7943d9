// Sounds on the real engine, bound by the glue's library wrapper in the test process, with
// the engine's virtual audio output (a clocked endpoint without devices): a WAV file loaded
// asynchronously reports its load, plays on both outputs and leaves the engine with the
// sound; a file the engine cannot load gives its error through the engine's error map.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/base/DetailedError.h"
#include "app/framework/AppLog.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/EventPump.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/HandleRegistry.h"
#include "app/glue/LibraryWrapper.h"
#include "app/glue/PcmWavFile.h"
#include "app/media/Sound.h"
#include "peer/peer_port.h"

namespace soundtest {
namespace {

using XWrapperImp::Engine;

constexpr int kVirtualAudio = 2;  // the engine's driver number of its virtual endpoint

class SoundRealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    target->sink = [this](const char* file, int, int, const std::u16string& text, const std::u16string&) {
      if (std::string(file) == "Sound") logs_.push_back(U16ToUTF8(text));
    };
    SetAppLogTarget(target);
    wrapper_ = std::make_unique<CLibraryWrapper>(phone_, nullptr);
    ASSERT_EQ(XWrapperImp::CreateHandleRegistry(static_cast<uint16_t>(peertest::FreeLoopbackPort()), nullptr, 0), 0);
    ASSERT_EQ(Engine().SetAudioConfiguration(kVirtualAudio, 8000, 160), 0);
    folder_ = ::testing::TempDir();
  }
  void TearDown() override {
    wrapper_.reset();
    SetAppLogTarget(nullptr);
  }
  // Whether a line of the sounds' log begins with start.
  bool Logged(const std::string& start) const {
    for (const std::string& l : logs_)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
  template <typename... A>
  static TRefCountPtr<CSound> Make(A... a) {
    auto* sound = new CSound(nullptr, a...);
    sound->AddRef();
    return TRefCountPtr<CSound>::Adopt(sound);
  }

  XWrapperImp::IPhoneHandler phone_;
  std::unique_ptr<CLibraryWrapper> wrapper_;
  std::vector<std::string> logs_;
  std::string folder_;
};

TEST_F(SoundRealEngineTest, WavFilePlaysOnTheVirtualOutputAfterItsLoadEvent) {
  const std::string path = folder_ + "sound_message.wav";
  gluetest::WritePcmWav(path, 1600);
  int32_t error = 0;
  TRefCountPtr<CSound> message = Make(UTF8ToU16(path), false, 0, true, &error);
  ASSERT_TRUE(message->HasControl());
  // Status 0: loaded (the cause code is the loader's own reason, which it gives on success too).
  ASSERT_TRUE(gluetest::PumpUntil([&] { return Logged("OnSoundLoadCompleted: status = 0, causeCode = "); }));
  EXPECT_EQ(error, 0);

  // The engine holds the decoded file: 200 ms of 8 kHz mono.
  const uint64_t id = message->GetEngineSound();
  int rate = 0, length = 0, ms = 0, channels = 0, repeat = -1;
  unsigned pause = 1;
  ASSERT_EQ(Engine().GetSoundFormat(id, &rate, &length, &ms, &channels, &repeat, &pause), 0);
  EXPECT_EQ(std::vector<int>({rate, length, ms, channels, repeat}), std::vector<int>({8000, 1600, 200, 1, 0}));

  message->Play(CSound::kRingingOutput);
  EXPECT_EQ(message->GetOutput(), CSound::kRingingOutput);
  message->Stop();
  message->Play(CSound::kNormalOutput);
  // Gone with its sound object (stopped on the normal output first), so its id is unknown.
  message = nullptr;
  EXPECT_EQ(Engine().GetSoundFormat(id, &rate, &length, &ms, &channels, &repeat, &pause), -2);
  std::remove(path.c_str());
}

// The generated ringtone becomes an engine sound of the same length and repeats.
TEST_F(SoundRealEngineTest, GeneratedRingtoneBecomesARepeatingEngineSound) {
  TRefCountPtr<CSound> ring = Make(CSound::kRingtone, 8000, uint8_t{2}, 1.2, 0.4);
  ASSERT_EQ(ring->CreateControl(8000, true, 5000), 0);
  int rate = 0, length = 0, ms = 0, channels = 0, repeat = 0;
  unsigned pause = 0;
  ASSERT_EQ(Engine().GetSoundFormat(ring->GetEngineSound(), &rate, &length, &ms, &channels, &repeat, &pause), 0);
  EXPECT_EQ(std::vector<int>({rate, length, ms, repeat, static_cast<int>(pause)}),
            std::vector<int>({8000, 9600, 1200, 1, 5000}));
  ring->Play(CSound::kRingingOutput);
  ring->Stop();
}

TEST_F(SoundRealEngineTest, FileTheEngineCannotLoadGivesItsErrorToTheDetailedError) {
  struct Row {
    const char* name;
    std::string content;  // empty: no file at all
    const char16_t* text;  // the engine's text of the load error
  } rows[] = {
      {"missing", "", u"Error opening WAV file"},
      {"not a WAV file", "this is plain text, not RIFF", u"File not in WAV format"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder_ + "sound_bad.wav";
    std::remove(path.c_str());
    if (!row.content.empty()) std::ofstream(path, std::ios::binary) << row.content;
    logs_.clear();
    int32_t error = 0;
    TRefCountPtr<CSound> ring = Make(UTF8ToU16(path), true, 5000, false, &error);
    EXPECT_FALSE(ring->HasControl());
    EXPECT_TRUE(Logged("Cannot create custom ringtone: " + path));
    ASSERT_NE(error, 0);
    CDetailedErrorNoAPI detailed;
    detailed.SetFromEngineError(static_cast<unsigned>(error));
    EXPECT_TRUE(detailed.IsError());
    EXPECT_EQ(detailed.text.GetValue(), row.text);
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace soundtest
