// Root of the engine's media object model (audio graph nodes, streams, mixers, recorders,
// codec implementations): a virtual base with atomic add-reference/release and an
// interface query by numeric id, its counted and uncounted implementations, and AutoPtr,
// which holds one reference. References may be taken and dropped on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace qtx {

// Interface id 0 names the Object part itself; other ids belong to the classes answering them.
constexpr int kObjectInterfaceId = 0;

class Object {
 public:
  virtual ~Object() = default;
  virtual std::int64_t AddRef() = 0;
  virtual std::int64_t Release() = 0;
  // 0 and the interface in *out, or -2 for an id the object does not implement (out untouched).
  virtual int QueryInterface(int id, void** out) = 0;
};

// Counted object: starts at 0, the creator adds the first reference; the release that
// brings the count to 0 deletes the object on that thread.
class BaseObject : public virtual Object {
 public:
  BaseObject() = default;
  BaseObject(const BaseObject&) = delete;
  BaseObject& operator=(const BaseObject&) = delete;

  std::int64_t AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::int64_t Release() override {
    const std::int64_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  // Id 0 answers the Object part and adds a reference; derived classes answer their own
  // ids first and fall back to this.
  int QueryInterface(int id, void** out) override;

  std::int64_t RefCount() const { return count_.load(std::memory_order_relaxed); }

 protected:
  ~BaseObject() override = default;

 private:
  std::atomic<std::int64_t> count_{0};
};

// For objects that live as long as the process: counting does nothing.
class StaticBaseObject : public virtual Object {
 public:
  std::int64_t AddRef() override { return 1; }
  std::int64_t Release() override { return 1; }
  // Id 0 answers the Object part without adding a reference.
  int QueryInterface(int id, void** out) override;
};

// Holds one reference on its object.
template <typename T>
class AutoPtr {
 public:
  AutoPtr() = default;
  AutoPtr(T* p) : p_(p) {  // NOLINT: implicit from a raw pointer, like the model's users expect
    if (p_ != nullptr) p_->AddRef();
  }
  AutoPtr(const AutoPtr& o) : AutoPtr(o.p_) {}
  AutoPtr(AutoPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <typename U>
  AutoPtr(const AutoPtr<U>& o) : AutoPtr(o.get()) {}
  ~AutoPtr() { reset(); }

  AutoPtr& operator=(AutoPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  void reset(T* p = nullptr) {
    if (p != nullptr) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old != nullptr) old->Release();
  }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const AutoPtr& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace qtx
