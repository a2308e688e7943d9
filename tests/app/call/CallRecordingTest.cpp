// Call recording on the recording function table: the file-name table (template, caller
// data, account, format, part), every name inside the recording folder, the rename that never
// replaces a file, and the parts through record, hold, resume, pause and failures.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>
#include <fstream>

#include "../framework/TestSupport.h"
#include "CallFixture.h"
#include "app/account/Account.h"
#include "app/framework/Tools.h"

namespace calltest {
namespace {

namespace fs = std::filesystem;

class CallRecordingTest : public CallFixture {
 protected:
  void SetUp() override {
    CallFixture::SetUp();
    phone.general->recordPath = CPropertyString(UTF8ToU16(folder.path));
    // The engine opens the file it is asked to record into.
    Script<29>() = [](qtx_id, const char* fileName, int) {
      std::ofstream(fileName) << "RIFF";
      return qtx_result{0};
    };
  }
  // An established call created at 2024-03-05 07:08:09 local time.
  TRefCountPtr<CCall> Established() {
    TRefCountPtr<CCall> call = Incoming(77, ECALL_STATE_ESTABLISHED);
    call->creationTime = boost::posix_time::time_from_string("2024-03-05 07:08:09.250");
    return call;
  }
  std::string Relative(const std::u16string& path) const {
    return fs::path(U16ToUTF8(path)).lexically_relative(folder.path).string();
  }
  TempDir folder;
};

TEST_F(CallRecordingTest, FileNames) {
  CAccount* office = new CAccount(nullptr);
  office->AddRef();
  const TRefCountPtr<CAccount> account = TRefCountPtr<CAccount>::Adopt(office);
  office->name = CPropertyString(u"Office/Main");
  struct Row {
    std::u16string templ;
    std::u16string name;
    std::u16string number;
    std::u16string callId;
    bool withAccount;
    int format;
    int part;
    std::string expected;
  };
  const std::string login = U16ToUTF8(GetUserName());
  const Row rows[] = {
      {u"", u"Bob", u"100", u"", false, 0, 1, "recorded_conversation_2024-03-05-07_08_09_part001.wav"},
      {u"{PHONE}-{number}", u"Bob", u"100", u"", false, 1, 1, "100-100.mp3"},
      {u"x.wav", u"Bob", u"100", u"", false, 0, 1, "x.wav.wav"},
      {u"{YY}{MM}{DD}_{NN}{SS}_{RECORDING_PART}", u"", u"", u"", false, 0, 12, "240305_0809_012.wav"},
      // Caller data never leaves the folder nor names a folder of its own.
      {u"{name}", u"../../outside", u"100", u"", false, 0, 1, ".._.._outside.wav"},
      {u"{name}", u"a/b", u"100", u"", false, 0, 1, "a_b.wav"},
      {u"{name}", u"a\\b", u"100", u"", false, 0, 1, "a_b.wav"},
      {u"{name}", u"..", u"100", u"", false, 0, 1, "__.wav"},
      {u"calls/{name}/x", u".", u"100", u"", false, 0, 1, "calls/_/x.wav"},
      {u"{NAME}-{phone}", u"a\x01\x1f\x7f" u"b\nc", std::u16string(u"1\0002", 3), u"", false, 0, 1, "a___b_c-1_2.wav"},
      // A caller's text that looks like a placeholder stays text.
      {u"{name}-{number}", u"{number}", u"7", u"", false, 0, 1, "{number}-7.wav"},
      {u"{name}", u"{recording_part}", u"7", u"", false, 0, 3, "{recording_part}.wav"},
      // The template's own folders still work; its own ".." stays inside as well.
      {u"rec/{YYYY}/{account}_{recording_part}", u"", u"", u"", true, 1, 2, "rec/2024/Office_Main_002.mp3"},
      {u"../{DNID}", u"", u"", u"", false, 0, 1, "__/200.wav"},
      {u"{call_id}-{CALL_ID}", u"", u"", u"3f2a", false, 0, 1, "3f2a-3f2a.wav"},
      {u"{pc_username}", u"", u"", u"", false, 0, 1, login + ".wav"},
      {u"{account}", u"", u"", u"", false, 0, 1, ".wav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.templ) + " / " + U16ToUTF8(row.name));
    TRefCountPtr<CCall> call = Established();
    phone.general->recordFilename = CPropertyString(row.templ);
    call->name = row.name;
    call->number = row.number;
    call->callId = row.callId;
    call->account = row.withAccount ? account : TRefCountPtr<CAccount>();
    call->recordingFormat = row.format;
    call->recordingPart = row.part;
    const std::u16string path = call->BuildRecordingFilename();
    EXPECT_EQ(Relative(path), row.expected);
    const fs::path normal = fs::path(U16ToUTF8(path)).lexically_normal();
    EXPECT_EQ(normal.string().rfind(folder.path + "/", 0), 0u) << normal;
  }
}

TEST_F(CallRecordingTest, FolderOfTheFiles) {
  TRefCountPtr<CCall> call = Established();
  call->recordingPart = 1;
  phone.general->recordFilename = CPropertyString(u"r");
  // Trailing "/" go; a missing folder is made with its parents.
  phone.general->recordPath = CPropertyString(UTF8ToU16(folder.path + "/a/b//"));
  EXPECT_EQ(U16ToUTF8(call->BuildRecordingFilename()), folder.path + "/a/b/r.wav");
  EXPECT_TRUE(fs::is_directory(folder.path + "/a/b"));
  // No folder set (or only "/"): the per-user data folder.
  for (const char16_t* none : {u"", u"/"}) {
    phone.general->recordPath = CPropertyString(none);
    EXPECT_EQ(U16ToUTF8(call->BuildRecordingFilename()), phone.dataFolder.path + "/r.wav");
  }
  // A relative folder lies in the data folder, wherever the program was started.
  for (const char16_t* relative : {u"rec", u"./rec/", u"rec/calls"}) {
    phone.general->recordPath = CPropertyString(relative);
    const std::string path = U16ToUTF8(call->BuildRecordingFilename());
    EXPECT_EQ(fs::path(path).lexically_normal().string().rfind(phone.dataFolder.path + "/rec/", 0), 0u) << path;
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path())) << path;
  }
}

TEST_F(CallRecordingTest, RenameNeverReplacesAFile) {
  TRefCountPtr<CCall> call = Established();
  phone.general->recordFilename = CPropertyString(u"{name}");
  call->name = u"first";
  ASSERT_TRUE(call->Record(true));
  const std::string first = folder.path + "/first.wav";
  EXPECT_EQ(U16ToUTF8(call->recordingFilename), first);
  ASSERT_TRUE(fs::exists(first));

  // A name known later renames the part.
  call->name = u"second";
  EXPECT_TRUE(call->UpdateRecordingFilename());
  EXPECT_EQ(U16ToUTF8(call->recordingFilename), folder.path + "/second.wav");
  EXPECT_FALSE(fs::exists(first));

  // Onto an existing file: refused at level 2, both files and the old name kept.
  WriteBytes(folder.path + "/taken.wav", "other");
  call->name = u"taken";
  LogCapture log;
  EXPECT_FALSE(call->UpdateRecordingFilename());
  EXPECT_EQ(U16ToUTF8(call->recordingFilename), folder.path + "/second.wav");
  EXPECT_TRUE(fs::exists(folder.path + "/second.wav"));
  std::ifstream taken(folder.path + "/taken.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "other");
  bool logged = false;
  for (const auto& line : log.Lines())
    logged |= line.level == eLogLevelError && line.text.rfind("Call update recording filename : ", 0) == 0;
  EXPECT_TRUE(logged);

  // Without a recording there is nothing to rename.
  TRefCountPtr<CCall> idle = Established();
  EXPECT_FALSE(idle->UpdateRecordingFilename());
}

TEST_F(CallRecordingTest, RecordStartsAndStopsParts) {
  phone.general->recordFilename = CPropertyString(u"p{recording_part}");
  phone.general->recordFormat = CPropertyCallRecordingFormat(eCallRecordingFormatMp3);
  phone.general->recordMode = CPropertyCallRecordingMode(eCallRecordingStereo);
  TRefCountPtr<CCall> call = Established();
  EXPECT_TRUE(call->Record(true));
  // The format before the file, then the file opened with the mode and written.
  EXPECT_EQ(Recorder::Text(), "384(77,1) 29(77,\"" + folder.path + "/p001.mp3\",3) 30(77)");
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"recording_started"});
  EXPECT_TRUE(call->isRecording && call->recordingActive && !call->isRecordingPaused);
  // A second start while a part runs changes nothing.
  EXPECT_FALSE(call->Record(true));
  EXPECT_EQ(call->recordingPart, 1);
  Recorder::Clear();
  EXPECT_TRUE(call->Record(false));
  EXPECT_EQ(Recorder::Text(), "31(77) 32(77)");
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"recording_stopped"});
  EXPECT_FALSE(call->isRecording || call->recordingActive);
  // The next start is part 2.
  EXPECT_TRUE(call->Record(true));
  EXPECT_EQ(call->recordingPart, 2);
  EXPECT_EQ(U16ToUTF8(call->recordingFilename), folder.path + "/p002.mp3");
}

TEST_F(CallRecordingTest, RefusalsAndCallsThatCannotRecord) {
  // The engine refuses to start: the part number goes back and "recording_failed" fires.
  TRefCountPtr<CCall> call = Established();
  Recorder::Answers()[30] = 5;
  EXPECT_FALSE(call->Record(true));
  EXPECT_EQ(call->recordingPart, 0);
  EXPECT_EQ(Count(32), 1);  // the file opened for it is closed again
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"recording_failed"});
  EXPECT_EQ(phone.failureText, "The recording could not be started");  // no reason from the engine
  EXPECT_FALSE(call->isRecording);
  Recorder::Answers().erase(30);

  // A file the engine cannot make: its reason comes as the engine's event, once, and the call
  // names no file; asked to stop then, there is nothing to stop.
  auto opens = Script<29>();
  Script<29>() = [](qtx_id, const char*, int) { return qtx_result{-1}; };
  EXPECT_FALSE(call->Record(true));
  EXPECT_TRUE(phone.Take().empty());
  call->OnRecordingFailed(0);
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"recording_failed"});
  EXPECT_FALSE(call->isRecording || call->recordingActive);
  EXPECT_EQ(U16ToUTF8(call->recordingFilename), "");
  EXPECT_FALSE(call->Record(false));
  EXPECT_TRUE(phone.Take().empty());
  Script<29>() = opens;

  // A write that fails later ends the part there, told as failed, then as stopped, once: a
  // stop asked after it finds nothing to stop.
  EXPECT_TRUE(call->Record(true));
  phone.Take();
  Recorder::Clear();
  call->OnRecordingFailed(0);
  EXPECT_EQ(phone.Take(), (std::vector<std::string>{"recording_failed", "recording_stopped"}));
  EXPECT_EQ(phone.failureText, "The recording file could not be written");
  EXPECT_EQ(Recorder::Text(), "31(77) 32(77)");
  EXPECT_FALSE(call->isRecording || call->recordingActive);
  Recorder::Clear();
  EXPECT_FALSE(call->Record(false));
  EXPECT_TRUE(phone.Take().empty());
  EXPECT_EQ(Recorder::Text(), "");

  // Not established, or no engine call: no part starts and nothing is fired.
  for (int state : {ECALL_STATE_RINGING, ECALL_STATE_EARLY_MEDIA}) {
    TRefCountPtr<CCall> early = Incoming(78, state);
    EXPECT_FALSE(early->Record(true)) << state;
    EXPECT_EQ(Recorder::Text(), "");
  }
  TRefCountPtr<CCall> bare = Incoming(0, ECALL_STATE_ESTABLISHED);
  EXPECT_FALSE(bare->Record(true));
  EXPECT_TRUE(phone.Take().empty());

  // Stopping a call that never recorded stops nothing and tells nothing.
  EXPECT_FALSE(bare->Record(false));
  EXPECT_TRUE(phone.Take().empty());
}

// With a file of its own for every part, the part after a hold that cannot be made (a full
// disk) ends the recording with the parts written: the call reads as not recording and names
// the last part written, and the refusal is told, then the stop, once; a stop asked after it
// finds nothing to stop. The engine gives its reason as an event, or none at all.
TEST_F(CallRecordingTest, APartRefusedAfterTheHoldEndsTheRecording) {
  struct Row {
    const char* name;
    qtx_result open;  // the engine's answer to the next part's file
    std::vector<std::string> atUnhold;
    std::vector<std::string> atReason;  // once the engine's reason has come (none: it comes not)
  };
  const Row rows[] = {
      {"the reason as an event", -1, {"unhold"}, {"recording_failed", "recording_stopped"}},
      {"no reason", 5, {"unhold", "recording_failed", "recording_stopped"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    phone.general->recordFilename = CPropertyString(u"h{recording_part}");
    TRefCountPtr<CCall> call = Established();
    call->recordNewFileAfterUnhold = true;
    ASSERT_TRUE(call->Record(true));
    EXPECT_TRUE(call->Hold());
    call->OnHoldCompleted(0);  // the other party takes the hold
    EXPECT_EQ(phone.Take(), (std::vector<std::string>{"recording_started", "hold", "recording_paused"}));
    const auto opens = Script<29>();
    const qtx_result answer = row.open;
    Script<29>() = [answer](qtx_id, const char*, int) { return answer; };
    EXPECT_TRUE(call->Unhold());
    EXPECT_EQ(phone.Take(), row.atUnhold);
    EXPECT_FALSE(call->isRecording || call->isRecordingPaused || call->recordingActive);
    EXPECT_EQ(call->recordingPart, 1);
    EXPECT_EQ(U16ToUTF8(call->recordingFilename), folder.path + "/h001.wav");
    EXPECT_TRUE(fs::exists(folder.path + "/h001.wav"));
    if (!row.atReason.empty()) call->OnRecordingFailed(0);
    EXPECT_EQ(phone.Take(), row.atReason);
    EXPECT_FALSE(call->Record(false));
    EXPECT_TRUE(phone.Take().empty());
    Script<29>() = opens;
    fs::remove_all(folder.path);
    fs::create_directories(folder.path);
  }
}

// A recording between parts (the call held, every part a file of its own) ends with "record"
// false, or with the call: told as stopped once.
TEST_F(CallRecordingTest, ARecordingBetweenPartsEndsOnce) {
  for (const bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "the call ends" : "record false");
    phone.general->recordFilename = CPropertyString(u"b{recording_part}");
    TRefCountPtr<CCall> call = Established();
    call->recordNewFileAfterUnhold = true;
    ASSERT_TRUE(call->Record(true));
    EXPECT_TRUE(call->Hold());
    call->OnHoldCompleted(0);
    phone.Take();
    // A start while the next part waits for the hold's end starts nothing.
    EXPECT_FALSE(call->Record(true));
    EXPECT_TRUE(phone.Take().empty());
    if (hangUp) {
      EXPECT_TRUE(call->EndRecording());
    } else {
      EXPECT_TRUE(call->Record(false));
    }
    EXPECT_EQ(phone.Take(), std::vector<std::string>{"recording_stopped"});
    EXPECT_FALSE(call->isRecording || call->isRecordingPaused);
    EXPECT_FALSE(call->Record(false));
    EXPECT_FALSE(call->EndRecording());
    EXPECT_TRUE(phone.Take().empty());
  }
}

TEST_F(CallRecordingTest, HoldAndResumeMakeNewParts) {
  struct Row {
    bool newFileAfterUnhold;
    bool singleFile;
    bool remoteHold;
    int partsAfterUnhold;
    std::vector<std::string> events;
  };
  const Row rows[] = {
      {true, false, false, 2, {"hold", "recording_paused", "unhold", "recording_unpaused"}},
      {true, false, true, 1, {"hold", "recording_paused", "unhold"}},  // the peer still holds
      {true, true, false, 1, {"hold", "unhold"}},
      {false, false, false, 1, {"hold", "unhold"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(&row - rows));
    phone.general->recordFilename = CPropertyString(u"h{recording_part}");
    TRefCountPtr<CCall> call = Established();
    call->recordNewFileAfterUnhold = row.newFileAfterUnhold;
    call->recordSingleFile = row.singleFile;
    ASSERT_TRUE(call->Record(true));
    phone.Take();
    call->isRemoteHold = row.remoteHold;
    EXPECT_TRUE(call->Hold());
    call->OnHoldCompleted(0);
    const bool closed = row.newFileAfterUnhold && !row.singleFile;
    EXPECT_EQ(call->recordingActive, !closed);
    EXPECT_EQ(call->isRecordingPaused, closed);
    EXPECT_TRUE(call->Unhold());
    EXPECT_EQ(call->recordingPart, row.partsAfterUnhold);
    EXPECT_EQ(phone.Take(), row.events);
    if (row.partsAfterUnhold == 2) {
      EXPECT_TRUE(fs::exists(folder.path + "/h001.wav"));
      EXPECT_EQ(U16ToUTF8(call->recordingFilename), folder.path + "/h002.wav");
    }
    call->Record(false);
    fs::remove_all(folder.path);
    fs::create_directories(folder.path);
  }
}

TEST_F(CallRecordingTest, SingleFilePausesWithinTheFile) {
  phone.general->recordSingleFile = CPropertyBoolean(true);
  TRefCountPtr<CCall> call = Established();
  ASSERT_TRUE(call->Record(true));
  phone.Take();
  Recorder::Clear();
  EXPECT_TRUE(call->Record(false));
  EXPECT_EQ(Recorder::Text(), "31(77)");  // writing stops, the file stays open
  EXPECT_TRUE(call->isRecording && call->isRecordingPaused && call->recordingActive);
  EXPECT_TRUE(call->Record(true));
  EXPECT_EQ(Recorder::Text(), "31(77) 30(77)");
  EXPECT_FALSE(call->isRecordingPaused);
  EXPECT_EQ(call->recordingPart, 1);
  EXPECT_EQ(phone.Take(), (std::vector<std::string>{"recording_paused", "recording_unpaused"}));
  // A refused pause reports failure and leaves the flags.
  Recorder::Answers()[31] = 4;
  EXPECT_FALSE(call->Record(false));
  EXPECT_FALSE(call->isRecordingPaused);
  EXPECT_TRUE(phone.Take().empty());
}

}  // namespace
}  // namespace calltest
