// The camera on Video4Linux2: the device table, the size asked of the driver, opening and
// closing, frames scaled into the slot at the requested size and the slot's rate limit.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_v4l2_io.h"
#include "platform/camera/CameraFrameSlot.h"
#include "platform/camera/CameraPresence.h"
#include "platform/camera/V4l2Camera.h"
#include "utils/base/logger.h"
#include "peer/temp_folder.h"

namespace {

using camera_test::FakeNode;
using camera_test::FakeV4l2Io;
using platform::CameraSize;

class Folder {
 public:
  Folder() {
    std::string pattern = peertest::TempPattern("vorlan-camera-");
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Touch(const std::string& name) const {
    std::ofstream(path_ + "/" + name).put('x');
    return path_ + "/" + name;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class Format : public platform::CameraFormatSource {
 public:
  Format(int width, int height, float rate, bool readable = true)
      : width_(width), height_(height), rate_(rate), readable_(readable) {}
  int GetSize(int* width, int* height) override {
    if (!readable_) return -1;
    *width = width_;
    *height = height_;
    return 0;
  }
  int GetFrameRate(float* rate) override {
    *rate = rate_;
    return 0;
  }

 private:
  int width_, height_;
  float rate_;
  bool readable_;
};

class LogLines {
 public:
  LogLines() {
    qtx::utils::logger::SetLogHandler([this](qtx::utils::logger::Level, const char*, const char*, int, const char* text) {
      std::lock_guard<std::mutex> hold(lock_);
      text_ += text;
      text_ += "\n";
    });
  }
  ~LogLines() { qtx::utils::logger::SetLogHandler({}); }
  std::string Text() {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }

 private:
  std::mutex lock_;
  std::string text_;
};

// One fake camera node "video0" in a folder of its own.
struct OneCamera {
  explicit OneCamera(FakeNode node) {
    auto io = std::make_unique<FakeV4l2Io>();
    io->nodes[folder.Touch("video0")] = std::move(node);
    fake = io.get();
    camera = std::make_unique<platform::V4l2Camera>(folder.Path(), std::move(io));
  }
  Folder folder;
  FakeV4l2Io* fake = nullptr;
  std::unique_ptr<platform::V4l2Camera> camera;
};

TEST(CameraSizeChoice, GrowsAlongTheListUntilItCoversTheRequest) {
  const std::vector<CameraSize> listed{{320, 240}, {640, 480}, {640, 480}, {1280, 720}};
  const std::vector<CameraSize> reversed{{1280, 720}, {640, 480}, {320, 240}};
  struct Row {
    const std::vector<CameraSize>* sizes;
    int width, height, chosen;
  } rows[] = {
      {&listed, 640, 480, 1},   {&listed, 800, 600, 3},   {&listed, 1920, 1080, 3},
      {&listed, 100, 100, 0},   {&reversed, 640, 480, 0}, {&listed, 320, 240, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(platform::ChooseCameraSize(*row.sizes, row.width, row.height), row.chosen)
        << row.width << "x" << row.height;
  EXPECT_EQ(platform::ChooseCameraSize({}, 640, 480), -1);
}

TEST(V4l2Camera, TableHoldsCaptureNodesInNumberOrderWithTheirSizes) {
  Folder folder;
  auto io = std::make_unique<FakeV4l2Io>();
  FakeNode named;
  named.card = "Cam\xc3\xa9ra \xff";  // a broken byte stands for itself
  named.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}}, {V4L2_PIX_FMT_MJPEG, {{640, 480}}}};
  FakeNode ranged;
  ranged.formats = {{V4L2_PIX_FMT_YUYV, {{160, 120}, {1920, 1080}}}};
  ranged.stepwise = true;
  FakeNode output;
  output.capture = false;
  io->nodes[folder.Touch("video10")] = ranged;
  io->nodes[folder.Touch("video2")] = named;
  io->nodes[folder.Touch("video3")] = output;
  folder.Touch("videoX");
  folder.Touch("radio0");
  io->nodes[folder.Path() + "/radio0"] = named;
  platform::V4l2Camera camera(folder.Path(), std::move(io));

  ASSERT_EQ(camera.GetVideoDeviceCount(), 2u);
  const char32_t* name = nullptr;
  EXPECT_EQ(camera.GetVideoDeviceNameFromIndex(0, &name), 0);
  EXPECT_EQ(std::u32string(name), U"Cam\u00e9ra \uFFFD");
  EXPECT_EQ(camera.GetVideoDeviceResolutionsFromIndex(0),
            (std::vector<CameraSize>{{640, 480}, {320, 240}, {640, 480}}));
  EXPECT_EQ(camera.GetVideoDeviceResolutionsFromIndex(1), (std::vector<CameraSize>{{160, 120}, {1920, 1080}}));
  EXPECT_EQ(camera.GetVideoDeviceNameFromIndex(2, &name), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_TRUE(camera.GetVideoDeviceResolutionsFromIndex(7).empty());
}

TEST(V4l2Camera, NodesThatAreNotCamerasAreSkippedWithTheReason) {
  LogLines log;
  Folder folder;
  folder.Touch("video0");
  ASSERT_EQ(::mkfifo((folder.Path() + "/video1").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((folder.Path() + "/gone").c_str(), (folder.Path() + "/video2").c_str()), 0);
  platform::V4l2Camera camera(folder.Path());
  EXPECT_EQ(camera.GetVideoDeviceCount(), 0u);
  const std::string text = log.Text();
  EXPECT_NE(text.find("video0: not a character device"), std::string::npos) << text;
  EXPECT_NE(text.find("video1: not a character device"), std::string::npos) << text;
  EXPECT_NE(text.find("video2: No such file or directory"), std::string::npos) << text;
}

// A change made to a camera folder and whether a camera is there after it.
struct FolderStep {
  const char* name;
  std::function<void()> change;
  bool present;
};

// What the SIP call asks before it offers to send video: whether a capture node is there now.
// Asked again after each change of the folder, as a camera plugged in mid-call is.
TEST(CameraPresence, AnyCaptureNodeOfTheFolderAndNothingElse) {
  Folder folder;
  FakeV4l2Io io;
  FakeNode output;
  output.capture = false;
  const FolderStep steps[] = {
      {"empty folder", [] {}, false},
      {"a file named like a node", [&] { folder.Touch("video0"); }, false},
      {"an output node", [&] { io.nodes[folder.Touch("video1")] = output; }, false},
      {"a capture node under another name", [&] { io.nodes[folder.Touch("radio2")] = FakeNode{}; }, false},
      {"a camera plugged in", [&] { io.nodes[folder.Touch("video7")] = FakeNode{}; }, true},
      {"the camera unplugged", [&] { std::filesystem::remove(folder.Path() + "/video7"); }, false},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(platform::HasV4l2CaptureDevice(folder.Path(), io), step.present) << step.name;
  }
  EXPECT_EQ(io.OpenDescriptors(), 0) << "every node it looked at is closed";
  EXPECT_FALSE(platform::HasV4l2CaptureDevice(folder.Path() + "/gone", io));
}

// The watch reads the folder again only after a "video" entry changed: a node the fake starts
// answering for a file already there goes unseen until the next such change.
TEST(CameraPresence, TheWatchReadsTheFolderAgainAfterAVideoEntryChanged) {
  Folder folder;
  FakeV4l2Io io;
  platform::CaptureNodeWatch watch(folder.Path(), io);
  const std::string quiet = folder.Path() + "/video5";
  const FolderStep steps[] = {
      {"empty folder", [] {}, false},
      {"a file named like a node", [&] { folder.Touch("video5"); }, false},
      {"the file answers, the folder unchanged", [&] { io.nodes[quiet] = FakeNode{}; }, false},
      {"another entry, not a video one", [&] { folder.Touch("radio1"); }, false},
      {"a video entry added", [&] { folder.Touch("video6"); }, true},
      {"both gone", [&] {
         std::filesystem::remove(quiet);
         std::filesystem::remove(folder.Path() + "/video6");
       }, false},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(watch.Present(), step.present) << step.name;
  }
  EXPECT_EQ(io.OpenDescriptors(), 0);
}

TEST(CameraPresence, AnInstalledSourceAnswersUntilItIsTakenAway) {
  bool camera = true;
  platform::SetCameraPresenceSource([&] { return camera; });
  EXPECT_TRUE(platform::IsCameraPresent());
  camera = false;
  EXPECT_FALSE(platform::IsCameraPresent());
  platform::SetCameraPresenceSource({});
  // Back to this machine's own nodes: the same answer as its camera table gives.
  platform::V4l2Camera table("/dev");
  EXPECT_EQ(platform::IsCameraPresent(), table.GetVideoDeviceCount() > 0);
}

TEST(V4l2Camera, OpenAndCloseCodes) {
  OneCamera one(FakeNode{});
  platform::V4l2Camera& camera = *one.camera;
  Format vga(640, 480, 15);
  Format unreadable(640, 480, 15, false);
  EXPECT_EQ(camera.OpenDevice(0, nullptr), -12);
  EXPECT_EQ(camera.OpenDevice(0, &unreadable), -1);
  EXPECT_EQ(camera.OpenDevice(5, &vga), -4);
  EXPECT_EQ(camera.CloseDevice(0), -10);
  ASSERT_EQ(camera.OpenDevice(0, &vga), 0);
  EXPECT_EQ(camera.OpenDevice(0, &vga), -8);
  EXPECT_EQ(camera.CloseDevice(0), 0);
  EXPECT_EQ(camera.CloseDevice(0), -10);
  EXPECT_EQ(one.fake->OpenDescriptors(), 0);

  FakeNode refusing;
  refusing.refusesYuv420 = true;
  OneCamera other(refusing);
  EXPECT_EQ(other.camera->OpenDevice(0, &vga), -6);
  EXPECT_EQ(other.fake->OpenDescriptors(), 0);
  EXPECT_EQ(other.camera->CloseDevice(0), -10);
}

TEST(V4l2Camera, AWideCameraDeliversFramesScaledToTheRequest) {
  FakeNode wide;
  wide.formats = {{V4L2_PIX_FMT_YUYV, {{1280, 720}}}};
  OneCamera one(wide);
  platform::V4l2Camera& camera = *one.camera;
  Format vga(640, 480, 30);
  ASSERT_EQ(camera.OpenDevice(0, &vga), 0);
  EXPECT_EQ(one.fake->LastRequestedSize(), (CameraSize{1280, 720}));
  EXPECT_EQ(camera.AcceptedSize(), (CameraSize{1280, 720}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!camera.IsFrameAvailable(0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(camera.IsFrameAvailable(0));
  uint64_t length = 0, width = 0, height = 0;
  camera.GetFrameParams(0, &length, &width, &height);
  EXPECT_EQ(length, 460800u);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  std::vector<uint8_t> frame(length);
  uint64_t size = length;
  ASSERT_EQ(camera.GetFrame(0, frame.data(), &size), 0);
  EXPECT_EQ(size, 460800u);
  EXPECT_EQ(frame[0], 100);
  EXPECT_EQ(frame[640 * 480 - 1], 100);
  EXPECT_EQ(frame[640 * 480], 90);
  EXPECT_EQ(frame[640 * 480 * 5 / 4], 200);
  EXPECT_EQ(frame[length - 1], 200);
  EXPECT_EQ(camera.CloseDevice(0), 0);
  EXPECT_FALSE(camera.IsFrameAvailable(0));
}

// A packed I420 picture of one value in every plane.
std::vector<uint8_t> Picture(int width, int height, uint8_t y) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2, y);
  return picture;
}

TEST(CameraFrameSlot, KeepsAFrameOnlyAfterTheMinimumInterval) {
  uint64_t now = 1000000;
  platform::CameraFrameSlot slot([&] { return now; });
  ASSERT_TRUE(slot.Prepare(4, 2, 15));  // 66666.664 µs between frames
  std::vector<uint8_t> p = Picture(4, 2, 7);
  auto offer = [&] { return slot.Offer(p.data(), 4, p.data() + 8, 2, p.data() + 10, 2, 4, 2); };
  EXPECT_TRUE(offer());
  now += 66666;
  EXPECT_FALSE(offer());
  now += 1;
  EXPECT_TRUE(offer());

  ASSERT_TRUE(slot.Prepare(4, 2, 0));  // no rate: nothing is ever kept
  now += 100000000;
  EXPECT_FALSE(offer());
  EXPECT_FALSE(slot.IsAvailable());
}

TEST(CameraFrameSlot, TakingNeedsRoomForTheWholeFrame) {
  uint64_t now = 1000000;
  platform::CameraFrameSlot slot([&] { return now; });
  ASSERT_TRUE(slot.Prepare(640, 480, 30));
  std::vector<uint8_t> p = Picture(640, 480, 50);
  ASSERT_TRUE(slot.Offer(p.data(), 640, p.data() + 307200, 320, p.data() + 384000, 320, 640, 480));
  std::vector<uint8_t> out(460800);
  uint64_t size = 460799;
  EXPECT_EQ(slot.Take(out.data(), &size), -13);
  EXPECT_TRUE(slot.IsAvailable());
  size = 460800;
  EXPECT_EQ(slot.Take(out.data(), &size), 0);
  EXPECT_EQ(size, 460800u);
  EXPECT_FALSE(slot.IsAvailable());
  EXPECT_EQ(out, p);
}

// Where the machine has a camera, one frame of it at 640 x 480.
TEST(V4l2Camera, RealNodesOfThisMachine) {
  platform::V4l2Camera camera("/dev");
  if (camera.GetVideoDeviceCount() == 0) GTEST_SKIP() << "no capture node under /dev on this machine";
  Format vga(640, 480, 15);
  ASSERT_EQ(camera.OpenDevice(0, &vga), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!camera.IsFrameAvailable(0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(camera.IsFrameAvailable(0));
  EXPECT_EQ(camera.CloseDevice(0), 0);
}

}  // namespace
