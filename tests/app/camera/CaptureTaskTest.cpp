// The capture task: its registration codes, the polling interval from the cameras' rates,
// frames handed raw or as RGB to every handler, and an idle thread that neither wakes nor
// holds up Stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "TestCamera.h"
#include "app/camera/VideoInterfaces.h"
#include "app/camera/VideoLibrary.h"
#include "app/camera/VideoTask.h"

namespace {

using camera_test::TestCamera;
using namespace qtxVideo;
using namespace std::chrono_literals;

// A handler of the tests: raw I420 or RGB, recording what it was given.
class Handler : public IFrameHandler {
 public:
  explicit Handler(bool raw) : raw_(raw) {}
  int QueryInterface(const InterfaceId*, void**) override { return -2; }
  int AddRef() override { return 0; }
  int Release() override { return 0; }
  int OnFrame(const uint8_t* data, uint64_t size) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++frames_;
    size_ = size;
    first_ = data[0];
    return 0;
  }
  int OnRgbFrame(int width, int height, const uint8_t* data, uint64_t size) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++frames_;
    width_ = width;
    height_ = height;
    size_ = size;
    first_ = data[0];
    return 0;
  }
  int AcceptsFormat(int format) override { return raw_ && format == kPixelI420 ? 0 : 1; }

  int Frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  bool AwaitFrames(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Frames() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return Frames() >= count;
  }
  uint64_t Size() {
    std::lock_guard<std::mutex> hold(lock_);
    return size_;
  }
  std::pair<int, int> Dimensions() {
    std::lock_guard<std::mutex> hold(lock_);
    return {width_, height_};
  }
  uint8_t First() {
    std::lock_guard<std::mutex> hold(lock_);
    return first_;
  }

 private:
  const bool raw_;
  std::mutex lock_;
  int frames_ = 0;
  uint64_t size_ = 0;
  int width_ = 0, height_ = 0;
  uint8_t first_ = 0;
};

class CaptureTask : public ::testing::Test {
 protected:
  void SetUp() override {
    camera_ = &TestCamera::Installed();
    camera_->SetDevices({{U"A", {{640, 480}}}, {U"B", {{640, 480}}}, {U"C", {{640, 480}}}});
    ASSERT_EQ(CreateVideoControl(&control_), 0);
    ASSERT_EQ(control_->CreateCapture(&capture_), 0);
    capture_->Refresh();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(capture_->GetCaptureControl(i, &cameras_[i]), 0);
    IVideoTask* task = nullptr;
    ASSERT_EQ(control_->CreateTask(&task), 0);
    task_ = static_cast<CVideoTask*>(task);
  }
  void TearDown() override {
    task_->Release();
    for (IVideoCaptureControl* c : cameras_) c->Release();
    capture_->Release();
    control_->Release();
  }

  TestCamera* camera_ = nullptr;
  IVideoControl* control_ = nullptr;
  IVideoCapture* capture_ = nullptr;
  IVideoCaptureControl* cameras_[3] = {};
  CVideoTask* task_ = nullptr;
};

TEST_F(CaptureTask, RegistrationCodes) {
  Handler one(true), two(false);
  EXPECT_EQ(task_->Initialize(), 0);
  EXPECT_EQ(task_->AddCapture(cameras_[0]), 0);
  EXPECT_EQ(task_->AddCapture(cameras_[0]), -15);
  EXPECT_EQ(task_->RemoveCapture(cameras_[1]), -14);
  EXPECT_EQ(task_->AddFrameHandler(cameras_[0], &one), 0);
  EXPECT_EQ(task_->AddFrameHandler(cameras_[1], &one), -14) << "already registered, whatever the camera";
  EXPECT_EQ(task_->AddFrameHandler(cameras_[1], &two), 0);
  EXPECT_EQ(task_->Reserved7(), -2);
  EXPECT_EQ(task_->Reserved8(), -2);
  // Removing a camera drops its handlers and keeps the others'.
  EXPECT_EQ(task_->RemoveCapture(cameras_[0]), 0);
  EXPECT_EQ(task_->RemoveFrameHandler(&one), -14);
  EXPECT_EQ(task_->RemoveFrameHandler(&two), 0);
  EXPECT_EQ(task_->RemoveFrameHandler(&two), -14);
}

TEST_F(CaptureTask, PollingIntervalFollowsTheFastestCameraUpToAFormatlessOne) {
  struct Row {
    std::vector<float> rates;  // -1: no format
    int64_t interval;
  } rows[] = {
      {{}, 5000}, {{15}, 66}, {{15, 30}, 33}, {{5}, 200}, {{-1, 30}, 5000}, {{30, -1, 60}, 33}, {{0}, 5000},
  };
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.rates.size(); ++i) {
      if (row.rates[i] < 0)
        cameras_[i]->SetFormat(nullptr);
      else
        cameras_[i]->CreateFormat(kPixelI420, 640, 480, row.rates[i]);
      task_->AddCapture(cameras_[i]);
    }
    if (row.rates.empty()) {
      task_->AddCapture(cameras_[0]);
      task_->RemoveCapture(cameras_[0]);
    }
    EXPECT_EQ(task_->PollingInterval(), row.interval) << row.rates.size();
    for (size_t i = 0; i < row.rates.size(); ++i) task_->RemoveCapture(cameras_[i]);
  }
}

TEST_F(CaptureTask, FramesReachEveryHandlerRawOrAsRgb) {
  cameras_[0]->CreateFormat(kPixelI420, 640, 480, 30);
  cameras_[1]->CreateFormat(kPixelI420, 640, 480, 30);
  Handler raw(true), rgb(false);
  ASSERT_EQ(task_->AddCapture(cameras_[0]), 0);
  ASSERT_EQ(task_->AddFrameHandler(cameras_[0], &raw), 0);
  ASSERT_EQ(task_->AddFrameHandler(cameras_[0], &rgb), 0);
  ASSERT_EQ(task_->Start(), 0);
  EXPECT_TRUE(task_->IsRunning());
  ASSERT_EQ(camera_->Opens().size(), 1u);
  camera_->PutFrame(235, 128, 128);
  ASSERT_TRUE(raw.AwaitFrames(1));
  ASSERT_TRUE(rgb.AwaitFrames(1));
  EXPECT_EQ(raw.Size(), 460800u);
  EXPECT_EQ(raw.First(), 235);
  EXPECT_EQ(rgb.Size(), 921600u);
  EXPECT_EQ(rgb.Dimensions(), std::make_pair(640, 480));
  EXPECT_EQ(rgb.First(), 255);

  // Camera A's handlers get camera B's frames too: the platform keeps one slot. Only one
  // camera is open at a time, so B's open is refused while A holds the slot.
  EXPECT_EQ(task_->RemoveCapture(cameras_[0]), 0);
  EXPECT_EQ(camera_->Closes(), 1);
  Handler forA(true);
  ASSERT_EQ(task_->AddCapture(cameras_[1]), 0);  // opens at once, the task running
  ASSERT_EQ(task_->AddCapture(cameras_[0]), 0);
  ASSERT_EQ(task_->AddFrameHandler(cameras_[0], &forA), 0);
  ASSERT_EQ(camera_->Opens().size(), 2u);
  EXPECT_EQ(camera_->Opens()[1].index, 1u);
  camera_->PutFrame(16, 128, 128);
  ASSERT_TRUE(forA.AwaitFrames(1));
  EXPECT_EQ(forA.First(), 16);

  EXPECT_EQ(task_->Stop(), 0);
  EXPECT_FALSE(task_->IsRunning());
  EXPECT_FALSE(camera_->IsOpen());
  EXPECT_EQ(task_->Shutdown(), 0);
  EXPECT_EQ(task_->RemoveCapture(cameras_[1]), -14) << "Shutdown empties the lists";
}

TEST_F(CaptureTask, StartOpensTheRegisteredCamerasAndStopClosesThem) {
  cameras_[0]->CreateFormat(kPixelI420, 320, 240, 15);
  ASSERT_EQ(task_->AddCapture(cameras_[0]), 0);
  EXPECT_TRUE(camera_->Opens().empty()) << "not running: nothing opened";
  ASSERT_EQ(task_->Start(), 0);
  EXPECT_TRUE(camera_->IsOpen());
  ASSERT_EQ(task_->Start(), 0);  // a restart: stop, then start
  EXPECT_EQ(camera_->Closes(), 1);
  EXPECT_EQ(camera_->Opens().size(), 2u);
  EXPECT_EQ(task_->Stop(), 0);
  EXPECT_FALSE(camera_->IsOpen());
  EXPECT_EQ(task_->Stop(), 0);
}

TEST_F(CaptureTask, AnIdleThreadMakesNoPassAndStopsAtOnce) {
  ASSERT_EQ(task_->Start(), 0);
  std::this_thread::sleep_for(300ms);  // a window to see that nothing runs, not a synchronisation
  EXPECT_EQ(task_->PassCount(), 0u);

  // A camera with no format polls every 5 s; Stop must not wait that out.
  ASSERT_EQ(task_->AddCapture(cameras_[0]), 0);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (task_->PassCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_GT(task_->PassCount(), 0u) << "a camera added to an idle task is polled at once";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(task_->Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s) << "Stop waited out the polling interval";
}

}  // namespace
