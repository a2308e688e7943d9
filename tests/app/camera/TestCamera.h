// The platform camera of the camera library's tests: the devices they list, one camera open at
// a time, and frames they put into its slot. Installed once for the whole test program.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/CameraPlatform.h"

namespace camera_test {

struct TestDevice {
  std::optional<std::u32string> name;  // none: the name cannot be read
  std::vector<platform::CameraSize> sizes;
};

class TestCamera : public platform::CameraPlatform {
 public:
  // The object every library object of this test program uses, reset to no devices.
  static TestCamera& Installed();

  void SetDevices(std::vector<TestDevice> devices);
  // A frame of the open camera's size with every byte of each plane as given.
  void PutFrame(uint8_t y, uint8_t u, uint8_t v);
  struct Opened {
    uint64_t index;
    int width, height;
    float rate;
  };
  std::vector<Opened> Opens();
  int Closes();
  bool IsOpen();

  void RefreshDevices() override;
  uint64_t GetVideoDeviceCount() override;
  int GetVideoDeviceNameFromIndex(uint64_t index, const char32_t** name) override;
  std::vector<platform::CameraSize> GetVideoDeviceResolutionsFromIndex(uint64_t index) override;
  int OpenDevice(uint64_t index, platform::CameraFormatSource* format) override;
  int CloseDevice(uint64_t index) override;
  bool IsFrameAvailable(uint64_t index) override;
  void GetFrameParams(uint64_t index, uint64_t* length, uint64_t* width, uint64_t* height) override;
  int GetFrame(uint64_t index, uint8_t* buffer, uint64_t* size) override;

 private:
  std::mutex lock_;
  std::vector<TestDevice> devices_;  // what the next refresh lists
  std::vector<TestDevice> table_;
  std::vector<Opened> opens_;
  int closes_ = 0;
  bool open_ = false;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> frame_;
  bool available_ = false;
};

}  // namespace camera_test
