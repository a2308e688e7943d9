// The call object on the real engine: the phone's account "alice" registered at kamailio on
// 127.0.0.1 calls baresip ("bob", registered there too, answering by itself). During the call:
// recording to WAV and then MP3 (files named by the template, growing), hold and resume by
// re-INVITE from either side (each resume starting the next part), DTMF by RFC 4733 and by
// SIP INFO as the account's DTMF mode says; then hang-up from either side. With baresip's VP8
// video: the test camera's picture reaches baresip and baresip's reaches the video server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "../camera/TestCamera.h"
#include "../media/VideoViewer.h"
#include "../phone/KamailioAlice.h"
#include "../phone/PhoneTestHost.h"
#include "app/account/Account.h"
#include "app/call/Call.h"
#include "app/glue/GlueFunctions.h"
#include "baresip/baresip_process.h"
#include "baresip/snapshot_png.h"
#include "peer/kamailio.h"

namespace calltest {
namespace {

constexpr int kRate = 8000;

long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The application loop, also polling the engine's queue (as the account rows do).
bool RunUntil(const std::function<bool()>& done) {
  return phonetest::RunUntil([&done] {
    XWrapperImp::PollEvents();
    return done();
  });
}

// Waits up to 20 s in slices of RunUntil's bound: a loaded machine answers slowly.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 4; ++i)
    if (RunUntil(done)) return true;
  return false;
}

// A call that also counts the engine's hold and resume completions.
class ObservedCall : public CCall {
 public:
  using CCall::CCall;
  void OnHoldCompleted(int64_t result) override {
    CCall::OnHoldCompleted(result);
    ++holdsCompleted;
  }
  void OnUnholdCompleted(int64_t result) override {
    CCall::OnUnholdCompleted(result);
    ++resumesCompleted;
  }
  int holdsCompleted = 0;
  int resumesCompleted = 0;
};

class CallBaresipTest : public ::testing::Test, public phonetest::PhoneHostFixture {
 protected:
  void SetUp() override {
    const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    const std::string missingVideo = video_ ? baresiptest::Missing({"vp8", "fakevideo", "snapshot"}) : "";
    if (!missingVideo.empty()) GTEST_SKIP() << "not installed: " << missingVideo;
    // The phone's camera library takes the test camera (no devices unless a row lists some)
    // before its first apply.
    camera_ = &camera_test::TestCamera::Installed();
    ASSERT_TRUE(kamailio_.ok());
    std::vector<int16_t> tone(kRate * 60);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400 * i / kRate));
    baresiptest::WriteWav(bob_.Dir() + "/tone.wav", kRate, tone);
    bob_.SetAccountLine("<sip:bob@127.0.0.1:" + std::to_string(kamailio_.port()) +
                        ">;auth_pass=secret;regint=60;answermode=auto;audio_codecs=PCMU" +
                        (video_ ? ";video_codecs=VP8" : ""));
    ASSERT_TRUE(bob_.Start(
        "sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\n"
        "module aufile.so\nmodule sndfile.so\nmodule_app account.so\nmodule_app menu.so\n"
        "audio_source aufile," +
            bob_.Dir() + "/tone.wav\nsnd_path " + bob_.Dir() + "\n" + (video_ ? baresiptest::kVideoConfig : ""),
        ""))
        << bob_.Log();
    ASSERT_NE(StartPhone(), nullptr);
    phone->ApplyOptions();
    ASSERT_TRUE(XWrapperImp::IsEngineRunning());
    ASSERT_TRUE(WaitFor([this] { return bob_.Log().find("200 OK") != std::string::npos; })) << bob_.Log();
  }
  void TearDown() override {
    if (phone == nullptr) return;
    provider.fired.clear();
    StopPhone();
  }
  // Alice at kamailio with the DTMF mode, registered; null when she did not get there.
  CAccount* RegisteredAlice(eAccountDTMFMode_tag dtmf) {
    CAccount* account = phonetest::NewKamailioAlice(phone, kamailio_.port());
    account->AddRef();
    const TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
    account->DTMFMode = TPropertyDTMFMode(dtmf);
    phone->AddAccount(account);
    account->UpdateOptions(false);
    if (!WaitFor([account] { return account->state.GetValue() == EACCOUNT_STATE_REGISTERED; })) return nullptr;
    return account;
  }
  // A call from alice to bob, answered; its reference, none when it did not connect.
  TRefCountPtr<ObservedCall> Connected(CAccount* alice) {
    auto* raw = new ObservedCall(phone, alice, nullptr, u"bob", false);
    raw->AddRef();
    TRefCountPtr<ObservedCall> call = TRefCountPtr<ObservedCall>::Adopt(raw);
    if (!call->GetControl()) return {};
    if (!WaitFor([&call] { return call->state == ECALL_STATE_ESTABLISHED; })) return {};
    return call;
  }
  template <class C>
  bool Ended(const TRefCountPtr<C>& call) {
    return WaitFor([&call] { return call->state == ECALL_STATE_DISCONNECTED; });
  }

  peertest::Kamailio kamailio_;
  baresiptest::Process bob_;
  TempDir recordings_;
  bool video_ = false;  // bob with VP8 video (set by the video rows' fixture)
  camera_test::TestCamera* camera_ = nullptr;
};

TEST_F(CallBaresipTest, RecordingToWavAndMp3NamedByTheTemplate) {
  CAccount* alice = RegisteredAlice(EACCOUNT_DTMF_MODE_MEDIA_OUTBAND);
  ASSERT_NE(alice, nullptr) << "alice did not register";
  CGeneralOptions& general = phone->GetOptions().general;
  general.recordPath = CPropertyString(UTF8ToU16(recordings_.path));
  general.recordFilename = CPropertyString(u"{account}-{number}-{recording_part}");
  TRefCountPtr<ObservedCall> call = Connected(alice);
  ASSERT_TRUE(call) << bob_.Log();

  const struct {
    eCallRecordingFormat_tag format;
    std::string name;
    long minimum;  // bytes of about two seconds
  } rows[] = {
      {eCallRecordingFormatWav, "office-bob-001.wav", 44 + 2 * kRate * 2},
      {eCallRecordingFormatMp3, "office-bob-002.mp3", 2000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    general.recordFormat = CPropertyCallRecordingFormat(row.format);
    ASSERT_TRUE(call->Record(true));
    const std::string path = recordings_.path + "/" + row.name;
    EXPECT_EQ(U16ToUTF8(call->recordingFilename), path);
    EXPECT_TRUE(WaitFor([&path, &row] { return FileSize(path) > row.minimum; })) << FileSize(path);
    ASSERT_TRUE(call->Record(false));
    EXPECT_FALSE(call->isRecording);
  }
  // The WAV part holds bob's tone as recorded samples, the MP3 part an MPEG stream.
  EXPECT_GE(baresiptest::ReadWavSamples(recordings_.path + "/office-bob-001.wav").size(),
            static_cast<size_t>(kRate));
  const std::string mp3 = baresiptest::ReadFile(recordings_.path + "/office-bob-002.mp3");
  ASSERT_GE(mp3.size(), 3u);
  EXPECT_TRUE(mp3.compare(0, 3, "ID3") == 0 || (static_cast<unsigned char>(mp3[0]) == 0xff &&
                                               (static_cast<unsigned char>(mp3[1]) & 0xe0) == 0xe0));
  ASSERT_TRUE(call->Hangup());
  EXPECT_TRUE(Ended(call));
}

TEST_F(CallBaresipTest, HoldFromEitherSideWhileRecordingMakesNewParts) {
  CAccount* alice = RegisteredAlice(EACCOUNT_DTMF_MODE_MEDIA_OUTBAND);
  ASSERT_NE(alice, nullptr) << "alice did not register";
  CGeneralOptions& general = phone->GetOptions().general;
  general.recordPath = CPropertyString(UTF8ToU16(recordings_.path));
  general.recordFilename = CPropertyString(u"held-{recording_part}");
  general.recordNewFileAfterUnhold = CPropertyBoolean(true);
  TRefCountPtr<ObservedCall> call = Connected(alice);
  ASSERT_TRUE(call) << bob_.Log();
  ASSERT_TRUE(call->Record(true));
  const std::string first = recordings_.path + "/held-001.wav";
  ASSERT_TRUE(WaitFor([&first] { return FileSize(first) > 44 + kRate * 2; }));

  // bob gets a re-INVITE for the hold and another for the resume.
  const std::string reinvite = "call: got re-INVITE";
  const size_t before = bob_.Log().size();
  size_t held = std::string::npos;
  ASSERT_TRUE(call->Hold());
  EXPECT_TRUE(WaitFor([&] { return (held = bob_.Log().find(reinvite, before)) != std::string::npos; })) << bob_.Log();
  ASSERT_TRUE(WaitFor([&] { return call->holdsCompleted == 1; }));
  // Held, its part closed, once bob took the hold.
  EXPECT_TRUE(call->isHold && call->isRecordingPaused && !call->recordingActive);
  const long closed = FileSize(first);
  ASSERT_TRUE(call->Unhold());
  EXPECT_TRUE(WaitFor([&] {
    return held != std::string::npos && bob_.Log().find(reinvite, held + 1) != std::string::npos;
  })) << bob_.Log();
  EXPECT_TRUE(WaitFor([&] { return call->resumesCompleted == 1; }));
  EXPECT_FALSE(call->isHold);
  const std::string second = recordings_.path + "/held-002.wav";
  EXPECT_EQ(U16ToUTF8(call->recordingFilename), second);
  EXPECT_TRUE(WaitFor([&second] { return FileSize(second) > 44 + kRate * 2; }));
  EXPECT_EQ(FileSize(first), closed);  // the first part was closed at the hold

  // bob holds the call and resumes it: the part closes, and the third one starts.
  ASSERT_TRUE(bob_.Command("/hold"));
  EXPECT_TRUE(WaitFor([&] { return call->isRemoteHold && !call->recordingActive; })) << bob_.Log();
  EXPECT_TRUE(call->isRecordingPaused);
  ASSERT_TRUE(bob_.Command("/resume"));
  EXPECT_TRUE(WaitFor([&] { return !call->isRemoteHold && call->recordingActive; })) << bob_.Log();
  const std::string third = recordings_.path + "/held-003.wav";
  EXPECT_EQ(U16ToUTF8(call->recordingFilename), third);
  EXPECT_TRUE(WaitFor([&third] { return FileSize(third) > 44 + kRate * 2; }));
  ASSERT_TRUE(call->Record(false));
  // Hang-up from bob's side ends the call.
  ASSERT_TRUE(bob_.Command("/hangup"));
  EXPECT_TRUE(Ended(call));
}

TEST_F(CallBaresipTest, TonesByTheAccountsDtmfMode) {
  struct Row {
    eAccountDTMFMode_tag mode;
    const char* heard;  // what bob's log shows for the key
  };
  const Row rows[] = {
      {EACCOUNT_DTMF_MODE_MEDIA_OUTBAND, "received event: '5'"},  // RFC 4733 in the RTP stream
      {EACCOUNT_DTMF_MODE_SIGNALLING_OUTBAND, "call: received DTMF: '5'"},  // a SIP INFO request
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.heard);
    CAccount* alice = RegisteredAlice(row.mode);
    ASSERT_NE(alice, nullptr) << "alice did not register";
    TRefCountPtr<ObservedCall> call = Connected(alice);
    ASSERT_TRUE(call) << bob_.Log();
    const size_t before = bob_.Log().size();
    EXPECT_TRUE(call->SendTone(5));
    EXPECT_TRUE(WaitFor([&] { return bob_.Log().find(row.heard, before) != std::string::npos; })) << bob_.Log();
    ASSERT_TRUE(call->Hangup());
    EXPECT_TRUE(Ended(call));
    phone->RemoveAccount(alice);
  }
}

// bob with VP8 video (fakevideo source, snapshot commands), the phone with one test camera.
class CallBaresipVideoTest : public CallBaresipTest {
 protected:
  CallBaresipVideoTest() { video_ = true; }
};

// A video call from alice: the test camera's picture (a flat colour) goes out through the call
// and the engine to bob, whose snapshot of what he decoded has the camera's size and colour;
// bob's pictures come back through the engine to the call's incoming stream, where the test's
// viewer reads them at bob's size. Both streams stop with the hang-up.
TEST_F(CallBaresipVideoTest, TheCamerasPictureReachesBaresipAndBaresipsTheVideoServer) {
  camera_->SetDevices({{U"Test camera", {{640, 480}}}});
  CVideoOptions& video = phone->GetOptions().video;
  video.captureWidth = CPropertyIntegerBase<int>(352);
  video.captureHeight = CPropertyIntegerBase<int>(288);
  video.Apply(true);
  ASSERT_EQ(provider.Call(video, u"refreshCameraDevices").GetLong(), 0);
  ASSERT_EQ(U16ToUTF8(video.GetCameraDevice()), "Test camera");
  CAccount* alice = RegisteredAlice(EACCOUNT_DTMF_MODE_MEDIA_OUTBAND);
  ASSERT_NE(alice, nullptr) << "alice did not register";
  auto* raw = new ObservedCall(phone, alice, nullptr, u"bob", true);
  raw->AddRef();
  TRefCountPtr<ObservedCall> call = TRefCountPtr<ObservedCall>::Adopt(raw);
  ASSERT_TRUE(call->GetControl());
  // The camera yields a saturated red at its own pace, as a capture device would.
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto shoot = [&] {
    if (!camera_->IsOpen() || std::chrono::steady_clock::now() - last < std::chrono::milliseconds(66)) return;
    last = std::chrono::steady_clock::now();
    camera_->PutFrame(81, 90, 240);
  };
  auto videoEvents = [this](const std::string& name) {
    std::vector<std::string> found;
    for (const auto& [kind, args] : provider.fired)
      if (kind == eAPICallbackVideoStream && !args.empty() && U16ToUTF8(args[0].GetText()) == name) {
        std::string line;
        for (size_t i = 2; i < args.size(); ++i)
          line +=
              (line.empty() ? "" : "|") + (args[i].GetType() == CVariant::STRING ? U16ToUTF8(args[i].GetText())
                                                                                 : std::to_string(args[i].GetLong()));
        found.push_back(line);
      }
    return found;
  };
  ASSERT_TRUE(WaitFor([&] {
    shoot();
    return call->state == ECALL_STATE_ESTABLISHED && !videoEvents("outgoing_started").empty();
  })) << bob_.Log();
  EXPECT_TRUE(call->HasVideoOutgoing());
  EXPECT_EQ(videoEvents("outgoing_started")[0].substr(videoEvents("outgoing_started")[0].size() - 8), "|352|288");

  // bob decodes our picture: his snapshot has the camera's size and its red.
  const std::string png = bob_.Dir() + "/received.png";
  ASSERT_TRUE(WaitFor([&] {
    shoot();
    if (baresiptest::PngSize(png).first == 0) bob_.Command("/snapshot_recv " + png);
    return baresiptest::PngSize(png).first > 0;
  })) << bob_.Log();
  EXPECT_EQ(baresiptest::PngSize(png), (std::pair<int, int>{352, 288}));
  for (const auto& [x, y] : {std::pair{20, 20}, {176, 144}, {330, 270}}) {
    const baresiptest::PngRgb pixel = baresiptest::PngPixel(png, x, y);
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_GT(pixel.r, 200);
    EXPECT_LT(pixel.g, 60);
    EXPECT_LT(pixel.b, 60);
  }

  // bob's pictures reach the call's incoming stream at his size.
  ASSERT_TRUE(WaitFor([&] {
    shoot();
    return !videoEvents("incoming_started").empty();
  })) << bob_.Log();
  const std::string started = videoEvents("incoming_started")[0];
  EXPECT_EQ(started.substr(started.size() - 8), "|352|288");
  videotest::VideoViewer viewer(started.substr(0, started.find('|')));
  videotest::BmpPicture picture;
  bool read = false;
  EXPECT_TRUE(WaitFor([&] {
    shoot();
    read = viewer.Next(picture, std::chrono::milliseconds(50)) || read;
    return read;
  }));
  EXPECT_EQ(picture.width, 352);
  EXPECT_EQ(picture.height, 288);

  ASSERT_TRUE(call->Hangup());
  EXPECT_TRUE(Ended(call));
  EXPECT_FALSE(call->HasVideoOutgoing());
  EXPECT_FALSE(call->HasVideoIncoming());
  EXPECT_TRUE(WaitFor([this] { return !camera_->IsOpen(); })) << "the camera closes with the call's stream";
}

}  // namespace
}  // namespace calltest
