// The video options on the recording function table with the tests' platform camera: the
// defaults and the section "video", what an apply pushes to the engine, the camera a stream
// will open, and the camera test up to the BMP parts a viewer reads.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../camera/TestCamera.h"
#include "../framework/RecordingProvider.h"
#include "../options/NetworkMediaFixture.h"
#include "app/framework/APIProviderManager.h"
#include "app/media/VideoDevices.h"
#include "app/media/VideoOptions.h"
#include "app/media/VideoServer.h"

namespace {

using namespace std::chrono_literals;

class VideoOptionsTest : public optionstest::OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    camera_ = &camera_test::TestCamera::Installed();
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
    OptionsTest::TearDown();
  }
  // The "video-stream" events since the last call, "text|text|...".
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider_.fired) {
      if (kind != eAPICallbackVideoStream) continue;
      std::string line;
      for (const CVariant& a : args)
        line += (line.empty() ? "" : "|") +
                (a.GetType() == CVariant::STRING ? U16ToUTF8(a.GetText()) : std::to_string(a.GetLong()));
      out.push_back(line);
    }
    provider_.fired.clear();
    return out;
  }
  int64_t Execute(CVideoOptions& options, const std::u16string& method, std::vector<CVariant> args = {}) {
    return provider_.Call(options, method, std::move(args)).GetLong();
  }

  camera_test::TestCamera* camera_ = nullptr;
  RecordingProvider provider_;
};

TEST_F(VideoOptionsTest, DefaultsAndTheSection) {
  CVideoOptions options;
  using optionstest::Get;
  EXPECT_EQ(Get(options, u"captureWidth").GetLong(), 640);
  EXPECT_EQ(Get(options, u"captureHeight").GetLong(), 480);
  EXPECT_EQ(Get(options, u"captureFrameRate").GetLong(), 0);
  EXPECT_EQ(Get(options, u"bitRate").GetLong(), 256000);
  EXPECT_EQ(Get(options, u"alwaysAcceptVideo").GetNumber(), 0u);
  const VideoFormat format = options.GetCaptureFormat();
  EXPECT_EQ(std::make_tuple(format.width, format.height, format.fps, format.bps),
            std::make_tuple(640, 480, 5, int64_t{321536}));

  camera_->SetDevices({{U"Front", {{640, 480}}}});
  optionstest::LoadSection(options, "video", "<video><camera_device>Front</camera_device></video>");
  EXPECT_EQ(Get(options, u"cameraDevice").GetText(), u"") << "no controller before the first apply";
  EXPECT_EQ(options.GetDevices()->GetCount(), 0u);

  struct Row {
    const char* fps;
    int64_t index;
  } rows[] = {{"30FPS", 2}, {"60fps", 2}, {"15fps", 1}, {"", 1}};
  for (const Row& row : rows) {
    optionstest::LoadSection(options, "video", std::string("<video><capture_fps>") + row.fps + "</capture_fps></video>");
    EXPECT_EQ(Get(options, u"captureFrameRate").GetLong(), row.index) << row.fps;
  }
  // An index outside the table is refused: 3 was kept with an empty text and a camera format
  // of 0 frames a second, which a save wrote and the next start read as 5 fps.
  EXPECT_FALSE(optionstest::Set(options, u"captureFrameRate", CVariant(3)));
  EXPECT_EQ(Get(options, u"captureFrameRate").GetLong(), 1);
  EXPECT_EQ(options.GetCaptureFormat().fps, 15);
  const std::string saved = optionstest::SaveSection(options, "video");
  EXPECT_NE(saved.find("<capture_fps>15fps</capture_fps>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<camera_device>Front</camera_device>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<bit_rate>256000</bit_rate>"), std::string::npos) << saved;
  CVideoOptions fresh;
  optionstest::LoadSection(fresh, "video", saved);
  EXPECT_EQ(Get(fresh, u"captureFrameRate").GetLong(), 1);
  optionstest::LoadSection(fresh, "video", "<video><capture_fps></capture_fps></video>");
  EXPECT_EQ(Get(fresh, u"captureFrameRate").GetLong(), 1) << "an empty text keeps the index held before";
  EXPECT_FALSE(optionstest::Set(options, u"devices", CVariant(1)));
}

TEST_F(VideoOptionsTest, WhatAnApplyPushes) {
  CVideoOptions options;
  TakeCalls();
  TakeLogs();
  options.Apply(false);
  EXPECT_EQ(TakeCalls(), "141() 140(640,480,5) 139(321536)");
  EXPECT_NE(options.GetVideoServer(), nullptr);
  struct Row {
    const char* name;
    std::function<void()> change;
    bool force;
    std::string pushed;
  } rows[] = {
      {"unchanged", [] {}, false, ""},
      {"always accept alone", [&] { optionstest::Set(options, u"alwaysAcceptVideo", CVariant::FromBool(true)); }, false,
       ""},
      {"forced", [] {}, true, "141() 140(640,480,5) 139(321536)"},
      {"reset resolution", [&] { optionstest::Call(options, u"resetResolution"); }, false,
       "141() 140(640,480,5) 139(321536)"},
      {"30 fps and a bit rate",
       [&] {
         optionstest::Set(options, u"captureFrameRate", CVariant(2));
         optionstest::Set(options, u"bitRate", CVariant(100000));
       },
       false, "141() 140(640,480,30) 139(165536)"},
  };
  for (const Row& row : rows) {
    row.change();
    TakeLogs();
    options.Apply(row.force);
    EXPECT_EQ(TakeCalls(), row.pushed) << row.name;
    const std::vector<std::string> logs = TakeLogs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "5:Video options. Set video options."), row.pushed.empty() ? 0 : 1)
        << row.name;
  }
  optionstest::Call(options, u"apply");
  EXPECT_EQ(TakeCalls(), "");
}

TEST_F(VideoOptionsTest, TheCameraAStreamWillOpen) {
  camera_->SetDevices({{U"Front", {{640, 480}}}, {U"Back", {{320, 240}}}});
  CVideoOptions options;
  options.Apply(false);
  struct Row {
    const char16_t* configured;
    const char16_t* used;
  } rows[] = {{u"Back", u"Back"}, {u"Side", u"Front"}, {u"back", u"Front"}, {u"", u"Front"}};
  for (const Row& row : rows) {
    ASSERT_TRUE(optionstest::Set(options, u"cameraDevice", CVariant(row.configured)));
    EXPECT_EQ(optionstest::Get(options, u"cameraDevice").GetText(), row.used);
    EXPECT_EQ(options.cameraDevice.GetValue(), row.configured) << "the configured name is kept for the file";
  }
  EXPECT_EQ(options.GetDevices()->GetCount(), 2u);
  camera_->SetDevices({{U"Only", {}}});
  EXPECT_EQ(Execute(options, u"refreshCameraDevices"), 0);
  EXPECT_EQ(optionstest::Get(options, u"cameraDevice").GetText(), u"Only");
  CVideoOptions unapplied;
  EXPECT_EQ(Execute(unapplied, u"refreshCameraDevices"), 1);
}

// A connection to a test URL, its head read.
int View(const std::string& url) {
  const size_t colon = url.rfind(':');
  const size_t slash = url.find('/', colon);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET " + url.substr(slash) + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// Reads until text holds piece or 30 s pass.
bool ReadUntil(int fd, std::string& text, const std::string& piece, size_t more = 0) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const size_t at = text.find(piece);
    if (at != std::string::npos && text.size() >= at + piece.size() + more) return true;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 1000) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  return false;
}

TEST_F(VideoOptionsTest, TheCameraTest) {
  CVideoOptions options;
  EXPECT_EQ(Execute(options, u"startVideoTest", {CVariant(u"")}), 1) << "no server before the first apply";
  EXPECT_TRUE(TakeEvents().empty());
  camera_->SetDevices({{U"Front", {{640, 480}}}});
  options.Apply(false);
  EXPECT_EQ(Execute(options, u"startVideoTest"), 2);
  EXPECT_EQ(Execute(options, u"startVideoTest", {CVariant(5)}), 3);
  EXPECT_EQ(Execute(options, u"stopVideoTest"), 1) << "idle";
  optionstest::Set(options, u"captureWidth", CVariant(320));
  optionstest::Set(options, u"captureHeight", CVariant(240));
  ASSERT_EQ(Execute(options, u"startVideoTest", {CVariant(u"Front")}), 0);
  const std::vector<std::string> started = TakeEvents();
  ASSERT_EQ(started.size(), 1u);
  const std::string prefix =
      "test_started||http://localhost:" + std::to_string(options.GetVideoServer()->GetPort()) + "/user=";
  ASSERT_EQ(started[0].rfind(prefix, 0), 0u) << started[0];
  EXPECT_EQ(started[0].substr(started[0].size() - 8), "|320|240");
  EXPECT_EQ(camera_->Opens().back().width, 320);
  EXPECT_EQ(Execute(options, u"startVideoTest", {CVariant(u"Front")}), 1);
  EXPECT_TRUE(TakeEvents().empty()) << "a second start fires nothing";

  // The viewer reads the camera's picture: red, mirrored and bottom-up as a BMP shows it.
  const std::string url = started[0].substr(14, started[0].size() - 8 - 14);
  const int fd = View(url);
  std::string text;
  ASSERT_TRUE(ReadUntil(fd, text, "--myboundary\r\n"));
  for (int i = 0; i < 100 && text.find("Content-Length: ") == std::string::npos; ++i) {
    camera_->PutFrame(81, 90, 240);
    ReadUntil(fd, text, "Content-Length: ", 1);
  }
  ASSERT_TRUE(ReadUntil(fd, text, "\r\n\r\n", 54 + 3 * 320 * 240)) << text.size();
  const size_t bmp = text.find("\r\n\r\n", text.find("Content-Length: ")) + 4;
  EXPECT_EQ(text.substr(bmp, 2), "BM");
  EXPECT_EQ(static_cast<uint8_t>(text[bmp + 54]), 0);      // blue
  EXPECT_EQ(static_cast<uint8_t>(text[bmp + 54 + 2]), 255);  // red

  EXPECT_EQ(Execute(options, u"stopVideoTest"), 0);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"test_stopped"});
  EXPECT_FALSE(camera_->IsOpen());
  EXPECT_EQ(Execute(options, u"stopVideoTest"), 1);
  ::close(fd);

  camera_->SetDevices({});
  Execute(options, u"refreshCameraDevices");
  EXPECT_EQ(Execute(options, u"startVideoTest", {CVariant(u"")}), 1);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"test_failed"});
}

TEST_F(VideoOptionsTest, DestroyedWhileTheTestRuns) {
  camera_->SetDevices({{U"Front", {{640, 480}}}});
  {
    CVideoOptions options;
    options.Apply(false);
    ASSERT_EQ(Execute(options, u"startVideoTest", {CVariant(u"")}), 0);
    TakeEvents();
  }
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"test_stopped"});
  EXPECT_FALSE(camera_->IsOpen());
}

}  // namespace
