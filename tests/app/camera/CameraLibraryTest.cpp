// The camera library's object model: the enumeration over the platform's table, the interface
// table of each object, formats of a capture control and their look-up.

#include <gtest/gtest.h>

#include "TestCamera.h"
#include "app/camera/VideoInterfaces.h"
#include "app/camera/VideoLibrary.h"

namespace {

using camera_test::TestCamera;
using camera_test::TestDevice;
using namespace qtxVideo;

// A control object and an enumerator refreshed over the test camera's devices.
class CameraLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    camera_ = &TestCamera::Installed();
    ASSERT_EQ(InitializeLibrary(), 0);
    ASSERT_EQ(CreateVideoControl(&control_), 0);
    ASSERT_EQ(control_->CreateCapture(&capture_), 0);
  }
  void TearDown() override {
    capture_->Release();
    control_->Release();
    EXPECT_EQ(UninitializeLibrary(), 0);
  }
  IVideoCaptureControl* Control(int index) {
    IVideoCaptureControl* out = nullptr;
    EXPECT_EQ(capture_->GetCaptureControl(index, &out), 0);
    return out;
  }

  TestCamera* camera_ = nullptr;
  IVideoControl* control_ = nullptr;
  IVideoCapture* capture_ = nullptr;
};

TEST_F(CameraLibrary, NoCamera) {
  EXPECT_EQ(capture_->Refresh(), 0);
  EXPECT_EQ(capture_->GetCount(), 0);
  IVideoCaptureInfo* info = nullptr;
  IVideoFormatEnum* formats = nullptr;
  IVideoCaptureControl* control = nullptr;
  for (int index : {-1, 0, 1}) {
    EXPECT_EQ(capture_->GetDeviceInfo(index, &info), -3);
    EXPECT_EQ(capture_->GetFormatEnum(index, &formats), -3);
    EXPECT_EQ(capture_->GetCaptureControl(index, &control), -3);
  }
  EXPECT_EQ(control_->Reserved3(), -2);
  EXPECT_EQ(control_->Reserved4(), -1);
}

TEST_F(CameraLibrary, ANamelessDeviceIsSkippedAndTheOthersKeepTheirIndex) {
  camera_->SetDevices({{U"Front", {{640, 480}, {640, 480}, {1280, 720}}}, {std::nullopt, {}}, {U"Back", {}}});
  capture_->Refresh();
  ASSERT_EQ(capture_->GetCount(), 2);
  const std::pair<int, std::u32string> expected[] = {{0, U"Front"}, {2, U"Back"}};
  for (int i = 0; i < 2; ++i) {
    IVideoCaptureControl* control = Control(i);
    int index = -1;
    EXPECT_EQ(control->GetIndex(&index), 0);
    EXPECT_EQ(index, expected[i].first);
    control->Release();
    IVideoCaptureInfo* info = nullptr;
    ASSERT_EQ(capture_->GetDeviceInfo(i, &info), 0);
    const char32_t* name = nullptr;
    EXPECT_EQ(info->GetName(&name), 0);
    EXPECT_EQ(std::u32string(name), expected[i].second);
    info->Release();
  }
  IVideoCaptureInfo* info = nullptr;
  ASSERT_EQ(capture_->GetDeviceInfo(0, &info), 0);
  ASSERT_EQ(info->GetResolutionCount(), 3);  // the repeated size as often as listed
  int width = 0, height = 0;
  EXPECT_EQ(info->GetResolution(1, &width, &height), 0);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(info->GetResolution(-1, &width, &height), -12);
  EXPECT_EQ(info->GetResolution(3, &width, &height), -12);
  info->Release();

  capture_->Refresh();  // without Clear: every camera twice
  EXPECT_EQ(capture_->GetCount(), 4);
  capture_->Clear();
  EXPECT_EQ(capture_->GetCount(), 0);
}

TEST_F(CameraLibrary, QueryInterfaceTable) {
  camera_->SetDevices({{U"Cam", {}}});
  capture_->Refresh();
  IVideoCaptureInfo* info = nullptr;
  ASSERT_EQ(capture_->GetDeviceInfo(0, &info), 0);
  IVideoCaptureControl* control = Control(0);
  IVideoFormatEnum* formats = nullptr;
  ASSERT_EQ(capture_->GetFormatEnum(0, &formats), 0);
  struct Row {
    InterfaceId id;
    void* expected;
  } rows[] = {{0, static_cast<IVideoCaptureInfo*>(info)}, {3, static_cast<IVideoCaptureInfo*>(info)},
              {4, static_cast<IVideoCaptureControl*>(control)}, {5, static_cast<IVideoFormatEnum*>(formats)},
              {1, nullptr}, {2, nullptr}, {6, nullptr}, {7, nullptr}, {9, nullptr}};
  for (const Row& row : rows) {
    void* out = &rows;
    const int result = control->QueryInterface(&row.id, &out);
    if (row.expected == nullptr) {
      EXPECT_EQ(result, -2) << row.id;
      EXPECT_EQ(out, &rows) << "left as it was";
    } else {
      EXPECT_EQ(result, 0) << row.id;
      EXPECT_EQ(out, row.expected) << row.id;
      info->Release();  // one count for the whole object
    }
  }

  control->CreateFormat(kPixelI420, 640, 480, 15);
  IVideoFormatInfo* format = nullptr;
  ASSERT_EQ(control->GetFormat(&format), 0);
  for (InterfaceId id : {0u, 6u, 1u, 4u, 7u}) {
    void* out = nullptr;
    const int result = format->QueryInterface(&id, &out);
    EXPECT_EQ(result, id == 0 || id == 6 ? 0 : -2) << id;
    if (result == 0) format->Release();
  }
  format->Release();

  IVideoTask* task = nullptr;
  ASSERT_EQ(control_->CreateTask(&task), 0);
  for (InterfaceId id : {0u, 7u, 1u}) {
    void* out = nullptr;
    const int result = task->QueryInterface(&id, &out);
    EXPECT_EQ(result, id == 1 ? -2 : 0) << id;
    if (result == 0) task->Release();
  }
  task->Release();
  formats->Release();
  control->Release();
  info->Release();
}

TEST_F(CameraLibrary, TheCaptureControlsFormat) {
  camera_->SetDevices({{U"Cam", {{640, 480}}}});
  capture_->Refresh();
  IVideoCaptureControl* control = Control(0);
  IVideoFormatInfo* format = nullptr;
  EXPECT_EQ(control->GetFormat(&format), -4);
  EXPECT_EQ(control->Start(), -12) << "the platform's code for no format, unchanged";

  EXPECT_EQ(control->CreateFormat(kPixelI420, 640, 480, 15), 0);
  ASSERT_EQ(control->GetFormat(&format), 0);
  int width = 0, height = 0, code = -1, bitRate = -1;
  float rate = 0;
  void* extra = &width;
  format->GetSize(&width, &height);
  format->GetPixelFormat(&code, &extra);
  format->GetFrameRate(&rate, &bitRate);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(rate, 15.0f);
  EXPECT_EQ(bitRate, 0);
  const char32_t* name = nullptr;
  format->GetName(&name);
  EXPECT_EQ(std::u32string(name), U"");
  EXPECT_EQ(format->GetSize(nullptr, nullptr), 0) << "null outputs are skipped";

  EXPECT_EQ(control->Start(), 0);
  EXPECT_EQ(control->Start(), -8);
  EXPECT_EQ(control->Stop(), 0);
  EXPECT_EQ(control->Stop(), -10);
  ASSERT_EQ(camera_->Opens().size(), 1u);
  EXPECT_EQ(camera_->Opens()[0].width, 640);
  EXPECT_EQ(camera_->Opens()[0].rate, 15.0f);

  // The format stays with the control across a SetFormat of another holder.
  EXPECT_EQ(control->SetFormat(nullptr), 0);
  IVideoFormatInfo* none = nullptr;
  EXPECT_EQ(control->GetFormat(&none), -4);
  EXPECT_EQ(control->SetFormat(format), 0);
  format->Release();
  ASSERT_EQ(control->GetFormat(&format), 0);
  format->Release();
  control->Release();
}

TEST_F(CameraLibrary, AnEnumeratedDeviceHasNoFormats) {
  camera_->SetDevices({{U"Cam", {{640, 480}}}});
  capture_->Refresh();
  IVideoFormatEnum* formats = nullptr;
  ASSERT_EQ(capture_->GetFormatEnum(0, &formats), 0);
  EXPECT_EQ(formats->Refresh(), 0);
  EXPECT_EQ(formats->GetCount(), 0);
  IVideoFormatInfo* format = nullptr;
  EXPECT_EQ(formats->GetFormat(0, &format), -4);
  EXPECT_EQ(formats->GetFormat(-1, &format), -4);
  EXPECT_EQ(formats->FindFormat(-1, 640, 480, &format, 0), -3);
  EXPECT_EQ(formats->Clear(), 0);
  formats->Release();
}

// The device object outlives the enumerator's reference while a part of it is held.
TEST_F(CameraLibrary, AHeldControlOutlivesClear) {
  camera_->SetDevices({{U"Cam", {{640, 480}}}});
  capture_->Refresh();
  IVideoCaptureControl* control = Control(0);
  control->CreateFormat(kPixelI420, 320, 240, 30);
  capture_->Clear();
  int index = -1;
  EXPECT_EQ(control->GetIndex(&index), 0);
  EXPECT_EQ(index, 0);
  IVideoFormatInfo* format = nullptr;
  ASSERT_EQ(control->GetFormat(&format), 0);
  format->Release();
  control->Release();
}

}  // namespace
