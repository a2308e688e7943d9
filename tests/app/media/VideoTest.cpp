// The camera list API objects and the camera controller on the tests' platform camera: the
// list as the controller fills it, "itemAt" and its codes, and the controller's start,
// restart, stop and sink swaps with the texts it logs.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "../camera/TestCamera.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/media/Video.h"
#include "app/media/VideoDevices.h"
#include "../framework/RecordingProvider.h"

namespace {

using camera_test::TestCamera;
using namespace std::chrono_literals;

// Records what the controller delivers. Frames may arrive on another thread than the test's, so
// each access to the fields takes the lock, and readers get copies.
class Sink : public ICaptureFrame {
 public:
  // The pixel pointer is ignored, so tests can check the sizes and the number of frames but not
  // their contents.
  void OnVideoFrame(int width, int height, const uint8_t*, uint64_t size) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++frames_;
    last_ = {width, height, size};
  }
  void OnVideoFormat(const VideoFormat& format) override {
    std::lock_guard<std::mutex> hold(lock_);
    formats_.push_back(format);
  }
  int Frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  // Polls instead of waiting on a condition, and gives up after 30 seconds. The count is compared
  // once more at the end, so a frame that arrives just at the deadline still counts.
  bool AwaitFrames(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Frames() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return Frames() >= count;
  }
  std::tuple<int, int, uint64_t> Last() {
    std::lock_guard<std::mutex> hold(lock_);
    return last_;
  }
  std::vector<VideoFormat> Formats() {
    std::lock_guard<std::mutex> hold(lock_);
    return formats_;
  }

 private:
  std::mutex lock_;
  int frames_ = 0;
  std::tuple<int, int, uint64_t> last_;
  std::vector<VideoFormat> formats_;
};

// The tests make their own CVideo over the shared device list. It is a local, so it ends before
// TearDown, while the log target and the provider are still installed.
class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera_ = &TestCamera::Installed();
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
    auto target = std::make_shared<AppLogTarget>();
    target->level = eLogLevelDebug;
    target->sink = [this](const char*, int, int level, const std::u16string& message, const std::u16string&) {
      std::lock_guard<std::mutex> hold(logLock_);
      // The level leads each line, so one search checks both text and level: in these tests "2 "
      // stands before failures and "5 " before progress messages.
      log_ += std::to_string(level) + " " + U16ToUTF8(message) + "\n";
    };
    SetAppLogTarget(target);
    devices_ = MakeCounted<CVideoDevices>();
  }
  // Both registrations point into this fixture, so they have to be undone before its members are
  // destroyed.
  void TearDown() override {
    SetAppLogTarget(nullptr);
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
  }
  // Empties the log as it reads it, so a later check can't be satisfied by a line from an earlier
  // step. Tests also call it just to discard what came before.
  std::string TakeLog() {
    std::lock_guard<std::mutex> hold(logLock_);
    return std::exchange(log_, {});
  }
  void TwoCameras() {
    // The repeated 640 x 480 is there to be merged, and 480 x 640 to show that swapped sides are a
    // different size. Front therefore ends up with three sizes.
    camera_->SetDevices({{U"Front", {{640, 480}, {640, 480}, {480, 640}, {1280, 720}}}, {U"Back", {{320, 240}}}});
  }
  // (result, callback code, whether the callback got an object), or a callback code of -1
  // when none was called.
  std::tuple<int64_t, int64_t, bool> ItemAt(CAPIObject& list, std::vector<CVariant> args) {
    // Clearing first ensures that whatever is found afterwards was called by this itemAt. Without
    // it, an earlier row's answer could hide that no callback ran.
    provider_.executed.clear();
    const CVariant result = provider_.Call(list, u"itemAt", std::move(args));
    if (provider_.executed.empty()) return {result.GetLong(), -1, false};
    const auto& answer = provider_.executed.back().second;
    return {result.GetLong(), answer[0].GetLong(), answer[1].GetType() == CVariant::SCRIPTOBJECT};
  }

  TestCamera* camera_ = nullptr;
  RecordingProvider provider_;
  TRefCountPtr<CVideoDevices> devices_;
  std::mutex logLock_;
  std::string log_;
};

TEST_F(VideoTest, TheListAsTheControllerFillsIt) {
  TwoCameras();
  CVideo video(devices_.Get());
  // No refresh was asked for: constructing the controller has already filled the list.
  ASSERT_EQ(devices_->GetCount(), 2u);
  EXPECT_EQ(provider_.Get(*devices_, u"count").second.GetNumber(), 2u);
  CVideoDevice* front = devices_->GetAt(0);
  EXPECT_EQ(front->GetName(), u"Front");
  CVideoDeviceResolutions* sizes = front->GetResolutions();
  // The sizes keep the order of the camera with the repeat left out: 640 x 480, 480 x 640, 1280 x
  // 720. That is why index 2 is the 1280 one.
  ASSERT_EQ(sizes->GetCount(), 3u) << "a repeated size once; 480 x 640 is another";
  EXPECT_EQ(sizes->GetAt(1)->GetWidth(), 480);
  EXPECT_EQ(provider_.Get(*sizes->GetAt(2), u"width").second.GetLong(), 1280);
  EXPECT_EQ(provider_.Get(*sizes->GetAt(2), u"height").second.GetLong(), 720);
  const std::string log = TakeLog();
  EXPECT_NE(log.find("5 Video : Created.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("5 Video : Device - 0 - Front\n5 Video : Device - 1 - Back\n"), std::string::npos) << log;

  // Every property is read-only.
  EXPECT_FALSE(provider_.Set(*front, u"name", CVariant(u"x")));
  EXPECT_FALSE(provider_.Set(*devices_, u"count", CVariant(1)));
  EXPECT_FALSE(provider_.Set(*sizes->GetAt(0), u"width", CVariant(1)));
  EXPECT_EQ(front->GetName(), u"Front");

  // A device the interface still holds stays valid after a refresh, out of the list.
  TRefCountPtr<CVideoDevice> held(front);
  camera_->SetDevices({{U"Other", {}}});
  video.RefreshDevices();
  ASSERT_EQ(devices_->GetCount(), 1u);
  EXPECT_FALSE(devices_->Contains(held.Get()));
  EXPECT_EQ(held->GetName(), u"Front");
  EXPECT_EQ(held->GetResolutions()->GetCount(), 3u);
}

TEST_F(VideoTest, ItemAtCodes) {
  TwoCameras();
  CVideo video(devices_.Get());
  const CVariant callback = CVariant::ScriptHandle(3);
  CVideoDeviceResolutions& sizes = *devices_->GetAt(0)->GetResolutions();
  struct Row {
    CAPIObject* list;
    std::vector<CVariant> args;
    std::tuple<int64_t, int64_t, bool> expected;
  } rows[] = {
      {devices_.Get(), {CVariant(1), callback}, {0, 0, true}},
      {devices_.Get(), {CVariant(2), callback}, {12, 12, false}},
      {devices_.Get(), {CVariant(-1), callback}, {12, 12, false}},
      {devices_.Get(), {CVariant(u"1"), callback}, {3, -1, false}},
      {devices_.Get(), {CVariant(1)}, {2, -1, false}},
      {&sizes, {CVariant(2), callback}, {0, 0, true}},
      {&sizes, {CVariant(3), callback}, {12, 12, false}},
  };
  for (const Row& row : rows) EXPECT_EQ(ItemAt(*row.list, row.args), row.expected);
}

TEST_F(VideoTest, StartPicksTheCameraByExactNameAndFeedsBothSinks) {
  TwoCameras();
  CVideo video(devices_.Get());
  // Sinks are declared after the controller and so are destroyed before it. A test must have
  // stopped the capture or removed them by its end, as StopCapture does here.
  Sink iyuv, rgb;
  EXPECT_EQ(video.GetCurrentFormat().width, 0);
  // Only the case of the first letter differs from "Front", and that is enough for no match.
  EXPECT_FALSE(video.StartCapture(u"front", VideoFormat(640, 480, 15, 0), &iyuv, &rgb));
  EXPECT_NE(TakeLog().find("2 Video : Failed to match capture device and format."), std::string::npos);
  EXPECT_FALSE(video.IsCapturing());

  ASSERT_TRUE(video.StartCapture(u"", VideoFormat(640, 480, 15, 256000), &iyuv, &rgb));
  EXPECT_TRUE(video.IsCapturing());
  ASSERT_EQ(camera_->Opens().size(), 1u);
  EXPECT_EQ(camera_->Opens()[0].index, 0u) << "an empty name is the first camera";
  const VideoFormat current = video.GetCurrentFormat();
  // The bit rate asked for, 256000, isn't kept: the current format has 0, and so has the "Started
  // capture" text below.
  EXPECT_EQ(std::make_tuple(current.width, current.height, current.fps, current.bps), std::make_tuple(640, 480, 15, 0));
  ASSERT_EQ(iyuv.Formats().size(), 1u);
  EXPECT_EQ(iyuv.Formats()[0].GetText(), u"width : 640; height : 480; fps : 15; bps : 0");
  // The bit rate plays no part in the comparison, but the name does, as it was given at the start.
  // "Front" is the camera in use and still doesn't match, because the capture was started with an
  // empty name.
  EXPECT_TRUE(video.IsCurrentCapture(u"", VideoFormat(640, 480, 15, 9)));
  EXPECT_FALSE(video.IsCurrentCapture(u"Front", VideoFormat(640, 480, 15, 0))) << "the name given was empty";
  const std::string log = TakeLog();
  EXPECT_NE(log.find("5 Video : Starting capture - device -  - desired format -width : 640; height : 480; fps : 15; "
                     "bps : 256000\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("5 Video : Started capture - device -  - desired format -width : 640; height : 480; fps : 15; "
                     "bps : 0\n"),
            std::string::npos)
      << log;

  camera_->PutFrame(16, 128, 128);
  // Both sinks are awaited separately, since one having its frame doesn't prove that the other
  // has.
  ASSERT_TRUE(iyuv.AwaitFrames(1));
  ASSERT_TRUE(rgb.AwaitFrames(1));
  // The planar frame has one and a half bytes per pixel: 640 x 480 x 3 / 2 = 460800. It comes with
  // width and height 0, so this sink must take the size from OnVideoFormat. The RGB frame has
  // three bytes per pixel, 921600, and carries its size.
  EXPECT_EQ(iyuv.Last(), std::make_tuple(0, 0, uint64_t{460800}));
  EXPECT_EQ(rgb.Last(), std::make_tuple(640, 480, uint64_t{921600}));

  Sink other;
  EXPECT_FALSE(video.StartCapture(u"Back", VideoFormat(320, 240, 15, 0), &other, nullptr));
  EXPECT_NE(TakeLog().find("2 Video : Failed to start capture because it is already started."), std::string::npos);
  // The refused start must leave the running capture as it was, with its own name and format.
  EXPECT_TRUE(video.IsCurrentCapture(u"", VideoFormat(640, 480, 15, 0)));

  EXPECT_TRUE(video.StopCapture());
  EXPECT_FALSE(camera_->IsOpen());
  EXPECT_FALSE(video.StopCapture());
  EXPECT_NE(TakeLog().find("2 Video : Failed to stop capturing because there is it not started."), std::string::npos);
}

TEST_F(VideoTest, RestartKeepsTheSameCaptureAndReopensAnother) {
  TwoCameras();
  CVideo video(devices_.Get());
  Sink iyuv;
  ASSERT_TRUE(video.RestartCapture(u"Back", VideoFormat(320, 240, 15, 0))) << "idle: a capture without sinks";
  EXPECT_TRUE(video.IsCapturing());
  ASSERT_TRUE(video.StopCapture());

  ASSERT_TRUE(video.StartCapture(u"Front", VideoFormat(640, 480, 15, 0), &iyuv, nullptr));
  TakeLog();
  EXPECT_TRUE(video.RestartCapture(u"Front", VideoFormat(640, 480, 15, 777000)));
  EXPECT_NE(TakeLog().find("5 Video : Didn't restart capture because the current one is the same."),
            std::string::npos);
  // The one close counted is that of the StopCapture further up, so the restart with another bit
  // rate didn't touch the camera.
  EXPECT_EQ(camera_->Closes(), 1) << "whatever the bit rate, the camera stays open";

  ASSERT_TRUE(video.RestartCapture(u"Front", VideoFormat(1280, 720, 15, 0)));
  EXPECT_EQ(camera_->Closes(), 2);
  EXPECT_EQ(camera_->Opens().back().width, 1280);
  EXPECT_EQ(video.GetCurrentFormat().width, 1280);
  // One format came with the start and one with the reopening. The restart was given no sinks, so
  // it has to carry over those from StartCapture.
  ASSERT_EQ(iyuv.Formats().size(), 2u) << "the kept sink hears the new format";
  EXPECT_EQ(iyuv.Formats()[1].height, 720);
  camera_->PutFrame(16, 128, 128);
  EXPECT_TRUE(iyuv.AwaitFrames(1));

  // A restart that finds no matching camera doesn't fall back to the capture that was running: it
  // ends it and forgets the sinks, so nothing keeps pointing to iyuv when the test returns.
  EXPECT_FALSE(video.RestartCapture(u"Nobody", VideoFormat(640, 480, 15, 0)));
  EXPECT_FALSE(video.IsCapturing());
  EXPECT_FALSE(video.UpdateIYUVFrameHandler(&iyuv, true)) << "idle, the sinks dropped";
}

TEST_F(VideoTest, SinkSwaps) {
  TwoCameras();
  CVideo video(devices_.Get());
  Sink first, second, rgb;
  EXPECT_FALSE(video.UpdateIYUVFrameHandler(&first, true)) << "idle";
  ASSERT_TRUE(video.StartCapture(u"Front", VideoFormat(640, 480, 15, 0), &first, nullptr));
  TakeLog();
  // With false, the call is refused while a sink is set. The same call with true replaces it.
  EXPECT_FALSE(video.UpdateIYUVFrameHandler(&second, false));
  EXPECT_EQ(TakeLog(), "") << "a refused update logs nothing";
  EXPECT_TRUE(video.UpdateIYUVFrameHandler(&second, true));
  // The capture was started without an RGB sink, so one can also be added while the camera is
  // running.
  EXPECT_TRUE(video.UpdateRGB24FrameHandler(&rgb, true));
  const std::string log = TakeLog();
  EXPECT_NE(log.find("5 Video : Updating IYUV capture frame handler - device - Front\n"), std::string::npos) << log;
  EXPECT_NE(log.find("5 Video : Updating RGB24 capture frame handler- device - Front\n"), std::string::npos) << log;
  camera_->PutFrame(16, 128, 128);
  ASSERT_TRUE(second.AwaitFrames(1));
  ASSERT_TRUE(rgb.AwaitFrames(1));
  EXPECT_EQ(first.Frames(), 0) << "only the new sink gets frames";

  // A null sink removes the current one and has its own log text. The capture itself goes on,
  // which is why the camera can still be given a frame below.
  EXPECT_TRUE(video.UpdateRGB24FrameHandler(nullptr, true));
  EXPECT_NE(TakeLog().find("5 Video : Removing RGB24 capture frame handler - device - Front\n"), std::string::npos);
  EXPECT_TRUE(video.UpdateIYUVFrameHandler(nullptr, true));
  EXPECT_NE(TakeLog().find("5 Video : Removing IYUV capture frame handler - device - Front\n"), std::string::npos);
  camera_->PutFrame(16, 128, 128);
  std::this_thread::sleep_for(100ms);  // a window in which no sink may hear a frame
  // Both counts stay at the 1 from the earlier frame. The pause before is needed because a wrong
  // delivery could come late and be missed.
  EXPECT_EQ(second.Frames(), 1);
  EXPECT_EQ(rgb.Frames(), 1);
}

TEST_F(VideoTest, NoCameraAtAll) {
  CVideo video(devices_.Get());
  // No devices are set in this test, so the count of 0 relies on Installed() handing over a camera
  // without any left from an earlier test.
  EXPECT_EQ(devices_->GetCount(), 0u);
  Sink sink;
  // An empty name means the first camera, and with none in the list it fails like an unknown name.
  EXPECT_FALSE(video.StartCapture(u"", VideoFormat(640, 480, 15, 0), &sink, nullptr));
  EXPECT_NE(TakeLog().find("Video : Failed to match capture device and format."), std::string::npos);
}

}  // namespace
