// Recording on the call base: the writer's rate and channels from the call's codecs, the
// state table with the protocol call's hook counts, formats that name no writer, a WAV file
// read back, files that cannot be made or written, the close at destruction, refused names and
// the base name the transcription service would get.
#include "engine/call/call_recording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/wav_file.h"
#include "engine/call/call.h"
#include "engine/call/stub_user.h"
#include "engine/codec/codec_list.h"
#include "engine/codec/codec_table.h"
#include "engine/core/hook_log_capture.h"

namespace {

using qtx::Call;
using qtx::audio::E_RECORDING_LOCAL;
using qtx::audio::E_RECORDING_MIXED;
using qtx::audio::E_RECORDING_STEREO;

// A protocol call whose hooks count their runs; on start it writes one frame of a ramp into
// the recorder, as its audio stream would.
class RecordingCall : public Call {
 public:
  explicit RecordingCall(std::shared_ptr<qtx::User> user) : Call(qtx::PROTO_SIP, std::move(user), 1) {}
  void OnMixerChanged() override {}
  void onRecordingStarted() override {
    ++started;
    startedType = GetRecordingType();
    if (!writeOnStart || !GetRecorder()) return;
    qtx::audio::Format format;
    GetRecorder()->GetFormat(format);
    std::vector<int16_t> samples(static_cast<size_t>(format.frameSamples * format.channels));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
    qtx::audio::BufferWrapper buffer(format);
    buffer.SetData(samples.data());
    written += GetRecorder()->Write(&buffer) == 0 ? 1 : 0;
  }
  void onRecordingStopped() override { ++stopped; }
  qtx::audio::Format WriterFormat() {
    qtx::audio::Format format;
    if (GetRecorder()) GetRecorder()->GetFormat(format);
    return format;
  }
  bool HasWriter() { return static_cast<bool>(GetRecorder()); }

  int started = 0;
  int stopped = 0;
  int written = 0;
  int32_t startedType = -1;
  bool writeOnStart = false;
};

bool HasLineStarting(const qtx::hooktest::LogCapture& log, const std::string& prefix,
                     qtx::hooktest::LoggedLine* found = nullptr) {
  for (const auto& line : log.Lines()) {
    if (line.text.rfind(prefix, 0) != 0) continue;
    if (found != nullptr) *found = line;
    return true;
  }
  return false;
}

class CallRecording : public ::testing::Test {
 protected:
  std::shared_ptr<qtx::test::StubUser> UserWith(const std::vector<int>& codecs) {
    auto user = std::make_shared<qtx::test::StubUser>();
    for (int codec : codecs) EXPECT_EQ(user->AddCodec(codec), 0) << codec;
    return user;
  }
  std::string Path(const char* name) {
    const std::string path = ::testing::TempDir() + name;
    std::remove(path.c_str());
    return path;
  }
};

TEST_F(CallRecording, WriterRateAndChannelsFollowTheCodecsAndType) {
  struct Case {
    const char* name;
    std::vector<int> codecs;
    qtx::audio::eCallRecording_tag type;
    int rate;
    int channels;
  } cases[] = {
      {"G.722 with PCMU", {qtx::kCodecG722, qtx::kCodecPcmu}, E_RECORDING_MIXED, 16000, 1},
      {"video only", {qtx::kCodecH264Pt118}, E_RECORDING_LOCAL, 8000, 1},
      {"stereo", {qtx::kCodecPcmu}, E_RECORDING_STEREO, 8000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCall call(UserWith(c.codecs));
    ASSERT_EQ(call.OpenRecording(Path("rate.wav"), c.type), 0);
    const qtx::audio::Format format = call.WriterFormat();
    EXPECT_EQ(format.sampleRate, c.rate);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.type, 0);
    EXPECT_GT(format.frameSamples, 0);
    EXPECT_EQ(call.CloseRecording(), 0);
  }
}

// Each step twice: the second of each pair is refused, and the hooks run once per real
// change; close from Recording passes through the stop hook.
TEST_F(CallRecording, StateTableWithHookCounts) {
  qtx::hooktest::LogCapture log;
  RecordingCall call(UserWith({qtx::kCodecPcmu}));
  const std::string path = Path("states.wav");
  struct Step {
    const char* name;
    int (*run)(RecordingCall&, const std::string&);
    int result;
    int started;
    int stopped;
    const char* error;  // logged at error level by a refused step
  } steps[] = {
      {"open", [](RecordingCall& c, const std::string& p) { return c.OpenRecording(p, E_RECORDING_LOCAL); }, 0, 0, 0,
       nullptr},
      {"open again", [](RecordingCall& c, const std::string& p) { return c.OpenRecording(p, E_RECORDING_MIXED); }, -2,
       0, 0, "OpenRecording: Missing codecs and/or file already opened!"},
      {"start", [](RecordingCall& c, const std::string&) { return c.StartRecording(); }, 0, 1, 0, nullptr},
      {"start again", [](RecordingCall& c, const std::string&) { return c.StartRecording(); }, -2, 1, 0,
       "StartRecording: Missing sink and/or already started!"},
      {"stop", [](RecordingCall& c, const std::string&) { return c.StopRecording(); }, 0, 1, 1, nullptr},
      {"stop again", [](RecordingCall& c, const std::string&) { return c.StopRecording(); }, -2, 1, 1,
       "StopRecording: Not started!"},
      {"start resumes", [](RecordingCall& c, const std::string&) { return c.StartRecording(); }, 0, 2, 1, nullptr},
      {"close", [](RecordingCall& c, const std::string&) { return c.CloseRecording(); }, 0, 2, 2, nullptr},
      {"close again", [](RecordingCall& c, const std::string&) { return c.CloseRecording(); }, -2, 2, 2,
       "CloseRecording: Missing sink!"},
      {"start closed", [](RecordingCall& c, const std::string&) { return c.StartRecording(); }, -2, 2, 2,
       "StartRecording: Missing sink and/or already started!"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    log.Clear();
    EXPECT_EQ(s.run(call, path), s.result);
    EXPECT_EQ(call.started, s.started);
    EXPECT_EQ(call.stopped, s.stopped);
    if (s.error != nullptr) {
      qtx::hooktest::LoggedLine line;
      ASSERT_TRUE(log.Has(s.error, &line));
      EXPECT_EQ(line.level, 2);
    }
  }
  EXPECT_EQ(call.startedType, E_RECORDING_LOCAL) << "the first open's type stayed";
}

TEST_F(CallRecording, FormatThatNamesNoWriterOpensWithoutOne) {
  qtx::hooktest::LogCapture log;
  RecordingCall call(UserWith({qtx::kCodecPcmu}));
  EXPECT_EQ(call.SetRecordingFormat(static_cast<qtx::eCallRecordingFormat_tag>(7)), 0);
  EXPECT_EQ(call.OpenRecording(Path("none.wav"), E_RECORDING_MIXED), 0);
  EXPECT_FALSE(call.HasWriter());
  EXPECT_EQ(call.StartRecording(), -2);
  EXPECT_EQ(call.started, 0);
  qtx::hooktest::LoggedLine line;
  ASSERT_TRUE(HasLineStarting(log, "SetRecordingFormat: callId= ", &line));
  EXPECT_EQ(line.text.substr(line.text.size() - 10), ", format= ") << "no name for a value outside the formats";
}

TEST_F(CallRecording, OpenWithoutCodecsIsRefused) {
  RecordingCall call(UserWith({}));
  call.GetCodecList() = qtx::AutoPtr<qtx::CodecList>(new qtx::CodecList());
  EXPECT_EQ(call.OpenRecording(Path("nocodec.wav"), E_RECORDING_MIXED), -2);
  EXPECT_FALSE(call.HasWriter());
}

// A file that cannot be made, or whose header the disk refuses (/dev/full answers every
// write "No space left on device"), is refused as a bad argument with the system's reason
// in the log, in every format (an MP3's header is its ID3v2 tag); no writer stays, and
// nothing but an empty file of the writer's own is removed.
TEST_F(CallRecording, AFileThatCannotBeMadeOrWrittenIsRefusedWithTheReason) {
  struct Case {
    std::string path;
    qtx::eCallRecordingFormat_tag format;
    const char* logged;
  };
  const Case cases[] = {
      {::testing::TempDir() + "no-such-folder/x.wav", qtx::E_RECORDING_FMT_WAV,
       "OpenRecording: Error opening file: No such file or directory"},
      {::testing::TempDir() + "no-such-folder/x.mp3", qtx::E_RECORDING_FMT_MP3,
       "OpenRecording: Error opening file: No such file or directory"},
      {"/dev/full", qtx::E_RECORDING_FMT_WAV, "OpenRecording: Error writing to file: No space left on device"},
      {"/dev/full", qtx::E_RECORDING_FMT_MP3, "OpenRecording: Error writing to file: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.format == qtx::E_RECORDING_FMT_MP3 ? " as MP3" : " as WAV"));
    qtx::hooktest::LogCapture log;
    RecordingCall call(UserWith({qtx::kCodecG722}));
    ASSERT_EQ(call.SetRecordingFormat(c.format), 0);
    EXPECT_EQ(call.OpenRecording(c.path, E_RECORDING_MIXED), -1);
    EXPECT_FALSE(call.HasWriter());
    EXPECT_TRUE(HasLineStarting(log, c.logged));
    EXPECT_EQ(call.StartRecording(), -2);
  }
  struct stat st {};
  EXPECT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(CallRecording, WavRecordingReadsBack) {
  const std::string path = Path("readback.wav");
  {
    RecordingCall call(UserWith({qtx::kCodecG722}));
    call.writeOnStart = true;
    ASSERT_EQ(call.SetRecordingFormat(qtx::E_RECORDING_FMT_WAV), 0);
    ASSERT_EQ(call.OpenRecording(path, E_RECORDING_MIXED), 0);
    ASSERT_EQ(call.StartRecording(), 0);
    EXPECT_EQ(call.written, 1);
    ASSERT_EQ(call.CloseRecording(), 0);
  }
  qtx::WavFile wav(path, "rb");
  ASSERT_TRUE(wav.LoadHeaders());
  EXPECT_EQ(wav.GetFormat().sampleRate, 16000u);
  EXPECT_EQ(wav.GetFormat().channels, 1u);
  EXPECT_EQ(wav.GetFormat().bitsPerSample, 16u);
  ASSERT_GT(wav.DataHeader().size, 0u);
  ASSERT_TRUE(wav.SeekToData());
  std::vector<int16_t> samples(wav.DataHeader().size / 2);
  ASSERT_EQ(wav.Read(samples.data(), samples.size() * 2), samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], static_cast<int16_t>(i * 7)) << i;
}

// The protocol part is gone when the base closes: its stop hook must not run, and the file
// is finished all the same.
TEST_F(CallRecording, DestroyedWhileRecordingClosesWithoutTheStopHook) {
  const std::string path = Path("destroyed.wav");
  qtx::hooktest::LogCapture log;
  int frameSamples = 0;
  {
    auto call = std::make_unique<RecordingCall>(UserWith({qtx::kCodecPcmu}));
    call->writeOnStart = true;
    ASSERT_EQ(call->OpenRecording(path, E_RECORDING_MIXED), 0);
    ASSERT_EQ(call->StartRecording(), 0);
    frameSamples = call->WriterFormat().frameSamples;
    log.Clear();
    call.reset();
  }
  // The derived part's stop hook would have logged its StopRecording line first.
  EXPECT_FALSE(HasLineStarting(log, "StopRecording: "));
  EXPECT_TRUE(HasLineStarting(log, "CloseRecording: callId= "));
  qtx::WavFile wav(path, "rb");
  ASSERT_TRUE(wav.LoadHeaders());
  EXPECT_EQ(wav.DataHeader().size, static_cast<uint32_t>(frameSamples) * 2);
}

TEST_F(CallRecording, NamesClimbingOutOrCarryingControlCharactersAreRefused) {
  struct Case {
    std::string name;
    bool accepted;
  } cases[] = {
      {::testing::TempDir() + "ok.wav", true},
      {::testing::TempDir() + "..wav", true},
      {::testing::TempDir() + "a..b.wav", true},
      {::testing::TempDir() + "../escape.wav", false},
      {"..", false},
      {"..\\up.wav", false},
      {"rec/../../etc/x.wav", false},
      {::testing::TempDir() + "line\nbreak.wav", false},
      {::testing::TempDir() + "tab\t.wav", false},
      {::testing::TempDir() + std::string("del\x7f.wav"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qtx::IsAcceptableRecordingName(c.name), c.accepted);
    if (c.accepted) continue;
    qtx::hooktest::LogCapture log;
    RecordingCall call(UserWith({qtx::kCodecPcmu}));
    EXPECT_EQ(call.OpenRecording(c.name, E_RECORDING_MIXED), -2);
    EXPECT_FALSE(call.HasWriter());
    EXPECT_EQ(call.StartRecording(), -2) << "nothing was opened";
    qtx::hooktest::LoggedLine line;
    ASSERT_TRUE(HasLineStarting(log, "OpenRecording: refused file name", &line));
    EXPECT_EQ(line.level, 2);
  }
}

TEST(CallRecordingNames, BaseNameIsTheLastComponent) {
  EXPECT_EQ(qtx::RecordingBaseName("/a/b/rec.wav"), "rec.wav");
  EXPECT_EQ(qtx::RecordingBaseName("c:\\x\\y.mp3"), "y.mp3");
  EXPECT_EQ(qtx::RecordingBaseName("bare.wav"), "bare.wav");
}

}  // namespace
