// Mute of the media calls: one table over media present or absent, media failing, and the
// four operations, with the result, the four mute bits and the log line; a mute asked for
// before the media exists is applied when the protocol call attaches it.
#include "engine/call/call2.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/call/stub_user.h"
#include "engine/core/hook_log_capture.h"

namespace {

using qtx::Call;

// Records what the call asked of it; answers `result` to everything.
class TestMedia : public qtx::Media {
 public:
  int Mute(int direction) override {
    asked.push_back("mute " + std::to_string(direction));
    return result;
  }
  int Unmute(int direction) override {
    asked.push_back("unmute " + std::to_string(direction));
    return result;
  }
  int result = 0;
  std::vector<std::string> asked;
};

// A media call as the IAX2 and RTSP calls are: attaching media applies the pending requests.
class MediaCall : public qtx::Call2 {
 public:
  explicit MediaCall(std::shared_ptr<qtx::User> user) : Call2(qtx::PROTO_RTSP, std::move(user), 1) {}
  int AddMedia(const std::shared_ptr<qtx::Media>& media) override {
    media_ = media;
    if (IsLocalMuteRequested()) MuteLocal(1);
    if (IsRemoteMuteRequested()) MuteRemote(1);
    return 0;
  }
  int Dial(const char*) override { return 0; }
  int TransferAccept(qtx_id&) override { return 0; }
  int TransferReject() override { return 0; }
  std::shared_ptr<qtx::Media> GetMedia() override { return media_; }
  void OnMixerChanged() override {}
  void onRecordingStarted() override {}
  void onRecordingStopped() override {}

 private:
  std::shared_ptr<qtx::Media> media_;
};

enum class Media { kAbsent, kWorking, kFailing };
enum class Op { kMuteLocal, kUnmuteLocal, kMuteRemote, kUnmuteRemote };

TEST(Call2Mute, OperationsOnMediaPresentAbsentOrFailing) {
  struct Case {
    const char* name;
    Media media;
    uint32_t before;  // mute flags set up first
    Op op;
    int result;
    uint32_t after;
    const char* logged;  // info line
    const char* asked;   // what the media saw; "" for nothing
  } cases[] = {
      {"mute local", Media::kWorking, 0, Op::kMuteLocal, 0, Call::kMuteLocal | Call::kMuteLocalRequested,
       "MuteLocal: mute=1", "mute 0"},
      {"mute local twice", Media::kWorking, Call::kMuteLocal | Call::kMuteLocalRequested, Op::kMuteLocal, 0,
       Call::kMuteLocal | Call::kMuteLocalRequested, "MuteLocal: mute=1", "mute 0"},
      {"mute local, no media", Media::kAbsent, 0, Op::kMuteLocal, -2, Call::kMuteLocalRequested,
       "MuteLocal: mute=1", ""},
      {"mute local, media fails", Media::kFailing, 0, Op::kMuteLocal, 5, Call::kMuteLocalRequested,
       "MuteLocal: mute=1", "mute 0"},
      {"unmute local", Media::kWorking, Call::kMuteLocal | Call::kMuteLocalRequested, Op::kUnmuteLocal, 0, 0,
       "MuteLocal: mute=0", "unmute 0"},
      {"unmute local, media fails", Media::kFailing, Call::kMuteLocal | Call::kMuteLocalRequested,
       Op::kUnmuteLocal, 5, Call::kMuteLocal, "MuteLocal: mute=0", "unmute 0"},
      {"mute remote, local stays", Media::kWorking, Call::kMuteLocal | Call::kMuteLocalRequested, Op::kMuteRemote,
       0, Call::kMuteLocal | Call::kMuteLocalRequested | Call::kMuteRemote | Call::kMuteRemoteRequested,
       "RemoteMute: mute=1", "mute 1"},
      {"mute remote, no media", Media::kAbsent, 0, Op::kMuteRemote, -2, Call::kMuteRemoteRequested,
       "RemoteMute: mute=1", ""},
      {"unmute remote, no media", Media::kAbsent, Call::kMuteRemoteRequested, Op::kUnmuteRemote, -2, 0,
       "RemoteMute: mute=0", ""},
      {"unmute remote, local stays", Media::kWorking,
       Call::kMuteRemote | Call::kMuteRemoteRequested | Call::kMuteLocal | Call::kMuteLocalRequested,
       Op::kUnmuteRemote, 0, Call::kMuteLocal | Call::kMuteLocalRequested, "RemoteMute: mute=0", "unmute 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaCall call(std::make_shared<qtx::test::StubUser>());
    auto media = std::make_shared<TestMedia>();
    // Reach the starting flags through the call itself: with the media working when it is
    // there (in force and requested), without it otherwise (requested only).
    if (c.media != Media::kAbsent) call.AddMedia(media);
    if (c.before & Call::kMuteLocalRequested) call.MuteLocal(1);
    if (c.before & Call::kMuteRemoteRequested) call.MuteRemote(1);
    ASSERT_EQ(call.GetMuteFlags(), c.before);
    media->asked.clear();
    media->result = c.media == Media::kFailing ? 5 : 0;

    qtx::hooktest::LogCapture log;
    int result = 0;
    switch (c.op) {
      case Op::kMuteLocal: result = call.MuteLocal(1); break;
      case Op::kUnmuteLocal: result = call.MuteLocal(0); break;
      case Op::kMuteRemote: result = call.MuteRemote(1); break;
      case Op::kUnmuteRemote: result = call.MuteRemote(0); break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(call.GetMuteFlags(), c.after);
    EXPECT_TRUE(log.Has(c.logged));
    const std::vector<std::string> asked =
        std::string(c.asked).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked};
    EXPECT_EQ(media->asked, asked);
    if (c.result != 0) {
      bool error = false;
      for (const auto& line : log.Lines()) error = error || line.level == 2;
      EXPECT_TRUE(error) << "a failure is logged at error level";
    }
  }
}

TEST(Call2Mute, RequestBeforeMediaIsAppliedWhenItAttaches) {
  MediaCall call(std::make_shared<qtx::test::StubUser>());
  EXPECT_EQ(call.MuteLocal(1), -2);
  EXPECT_FALSE(call.IsLocalMuted());
  EXPECT_TRUE(call.IsLocalMuteRequested());
  // A remote mute taken back before the media comes is not applied.
  EXPECT_EQ(call.MuteRemote(1), -2);
  EXPECT_EQ(call.MuteRemote(0), -2);
  auto media = std::make_shared<TestMedia>();
  call.AddMedia(media);
  EXPECT_EQ(media->asked, std::vector<std::string>{"mute 0"});
  EXPECT_EQ(call.GetMuteFlags(), Call::kMuteLocal | Call::kMuteLocalRequested);
}

}  // namespace
