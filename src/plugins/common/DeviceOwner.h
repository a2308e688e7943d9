// What the exports of both headset libraries share: the library-wide owner of the one device
// object (gPlugin), and the device's bool turned into the interface's result. The host calls
// the exports from one thread, one at a time, so the owner takes no lock.
#pragma once

#include <memory>

template <class Device>
class CDeviceOwner {
 public:
  // Destroys the device; nothing throws out.
  void Reset() noexcept {
    try {
      device_.reset();
    } catch (...) {
    }
  }
  // Puts device in place; the one it replaces is destroyed after.
  void Replace(std::unique_ptr<Device> device) noexcept {
    device_.swap(device);
    try {
      device.reset();
    } catch (...) {
    }
  }
  Device* Get() const { return device_.get(); }
  // 0 when operation(device) is true, 1 when it is false, throws or there is no device.
  template <class F>
  int Run(F operation) noexcept {
    if (!device_) return 1;
    try {
      return operation(*device_) ? 0 : 1;
    } catch (...) {
      return 1;
    }
  }

 private:
  std::unique_ptr<Device> device_;
};
