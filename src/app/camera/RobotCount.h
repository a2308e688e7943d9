// The plain reference count every object of the camera library carries: it starts at 0, the
// creator adds the first reference, and the last Release destroys the object.
#pragma once

#include <cstdint>

namespace qtxVideo {

class CRobotCount {
 public:
  int Add() {
    ++count_;
    return 0;
  }
  // True when the count reached 0 and the caller must delete the object.
  bool Drop() { return --count_ == 0; }

 private:
  int32_t count_ = 0;
};

}  // namespace qtxVideo
