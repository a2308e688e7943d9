// The service layer's reference-counted object model. An object is born with one reference
// owned by its creator. Besides its reference count it has an internal count, held by calls
// queued on a worker and by a running worker thread: it keeps the memory alive without
// keeping the object in use. The object is finalised (OnFinalRelease, once) when the
// reference count first reaches 0 and destroyed when both counts are 0, on whichever thread
// drops the last one. Both counts may change on any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "xservice/common/XCommon.h"

namespace XCommonImp {

class Object : public XCommon::Object {
 public:
  virtual void AddInternalRef() = 0;
  virtual void ReleaseInternalRef() = 0;
  virtual ~Object() = default;
};

class CRefCount : public Object {
 public:
  int64_t AddRef() override;
  int64_t Release() override;
  // The ordinary references held at this moment, read without taking one: a cache that holds
  // the only reference can tell so while other threads add and drop theirs.
  int64_t UseCount() const { return refs_.load(std::memory_order_acquire); }
  void AddInternalRef() override;
  void ReleaseInternalRef() override;

 protected:
  // Runs once, when the reference count first reaches 0: stores stop their worker and
  // cancel pending work here. References taken and dropped inside do not finalise again.
  virtual void OnFinalRelease() {}

 private:
  std::atomic<int64_t> refs_{1};
  // Internal holders, plus one unit for all ordinary references together, dropped once
  // finalisation is over. Deciding deletion on this count alone closes the window in which
  // a worker dropping the last internal reference saw a reference count of 0 and deleted
  // the object while its final Release was about to finalise it.
  std::atomic<int64_t> internal_{1};
  std::atomic<bool> finalised_{false};
};

// Mixes interfaces into a class that carries the count (CRefCount or a class derived from
// it): every interface's AddRef and Release, and the internal-count operations of a Worker
// base, act on the one CRefCount.
template <class Base, class... Interfaces>
class TRefCount : public Base, public Interfaces... {
 public:
  using Base::Base;
  int64_t AddRef() override { return Base::AddRef(); }
  int64_t Release() override { return Base::Release(); }
  void AddInternalRef() override { Base::AddInternalRef(); }
  void ReleaseInternalRef() override { Base::ReleaseInternalRef(); }
};

}  // namespace XCommonImp
