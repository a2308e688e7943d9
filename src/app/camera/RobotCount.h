// The plain reference count every object of the camera library carries: it starts at 0, the
// creator adds the first reference, and the last Release destroys the object. TRobotImpl adds
// it, with QueryInterface for the robot id and one interface id, to a class of the library.
#pragma once

#include <cstdint>

#include "app/camera/VideoInterfaces.h"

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

template <class Base, class Interface, InterfaceId kId>
class TRobotImpl : public Base {
 public:
  using Base::Base;
  int QueryInterface(const InterfaceId* id, void** out) override {
    if (id == nullptr || out == nullptr || (*id != kIRobot && *id != kId)) return -2;
    *out = static_cast<Interface*>(this);
    AddRef();
    return 0;
  }
  int AddRef() override { return count_.Add(); }
  int Release() override {
    if (count_.Drop()) delete this;
    return 0;
  }

 private:
  CRobotCount count_;
};

}  // namespace qtxVideo
