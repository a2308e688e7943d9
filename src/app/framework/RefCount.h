// Intrusive reference counting of the application layer: TRefCount, TRefCountPtr, TWeakPtr,
// and CPhoneAwareClass. Used by every shared application object; counts are atomic and may
// change on any thread, the pointer objects themselves belong to one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class TWeakPtrBase {
 public:
  // Called by the target's destructor, under the target's observer mutex; takes no lock.
  virtual void OnTargetDestroyed() = 0;

 protected:
  ~TWeakPtrBase() = default;
};

class TRefCount {
 public:
  TRefCount() = default;
  TRefCount(const TRefCount&) = delete;
  TRefCount& operator=(const TRefCount&) = delete;
  virtual ~TRefCount();

  int64_t AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Destroys the object when the decrement this call made reaches 0.
  int64_t Release() {
    int64_t now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now == 0) delete this;
    return now;
  }
  int64_t GetRefCount() const { return count_.load(std::memory_order_acquire); }

  // Refused (false) while nobody counts the object yet.
  bool AddWeakObserver(TWeakPtrBase* observer);
  bool RemoveWeakObserver(TWeakPtrBase* observer);

 protected:
  // Gives back a reference a constructor took on its own object so that the parts it makes
  // can hold weak pointers to it; never destroys (the creator adds the first real one).
  void ReleaseConstructionReference() { count_.fetch_sub(1, std::memory_order_acq_rel); }

 private:
  std::vector<TWeakPtrBase*> observers_;  // guarded by observersMutex_
  std::mutex observersMutex_;
  std::atomic<int64_t> count_{0};
};

template <class T>
class TRefCountPtr {
 public:
  TRefCountPtr() = default;
  // Takes a reference only when the target is already counted, so that creators keep the
  // first reference and an object inside its constructor is referred to without one.
  TRefCountPtr(T* target) : target_(target) {  // NOLINT: implicit like a raw pointer
    if (target_ && Base(target_)->GetRefCount() > 0) {
      counted_ = Base(target_);
      counted_->AddRef();
    }
  }
  // Copies, moves and destruction go through the counted base kept beside the target, so a
  // library that knows T only by name can still pass such a pointer on.
  TRefCountPtr(const TRefCountPtr& other) : target_(other.target_) {
    if (other.counted_ && other.counted_->GetRefCount() > 0) {
      counted_ = other.counted_;
      counted_->AddRef();
    }
  }
  TRefCountPtr(TRefCountPtr&& other) noexcept : counted_(other.counted_), target_(other.target_) {
    other.counted_ = nullptr;
  }
  TRefCountPtr& operator=(const TRefCountPtr& other) {
    if (this == &other) return *this;
    Drop();
    counted_ = other.counted_;
    target_ = other.target_;
    if (counted_) counted_->AddRef();
    return *this;
  }
  TRefCountPtr& operator=(TRefCountPtr&& other) noexcept {
    if (this == &other) return *this;
    Drop();
    counted_ = other.counted_;
    target_ = other.target_;
    other.counted_ = nullptr;
    return *this;
  }
  ~TRefCountPtr() { Drop(); }

  // Adopts a reference the caller already added (used by TWeakPtr::Lock).
  static TRefCountPtr Adopt(T* target) {
    TRefCountPtr p;
    p.target_ = target;
    p.counted_ = target != nullptr ? Base(target) : nullptr;
    return p;
  }

  bool IsHeld() const { return counted_ != nullptr; }
  T* Get() const { return target_; }
  T* operator->() const { return target_; }
  T& operator*() const { return *target_; }
  explicit operator bool() const { return target_ != nullptr; }
  void Reset() {
    Drop();
    target_ = nullptr;
  }

 private:
  static TRefCount* Base(T* t) { return static_cast<TRefCount*>(t); }
  void Drop() {
    if (TRefCount* counted = counted_) {
      counted_ = nullptr;
      counted->Release();
    }
  }
  TRefCount* counted_ = nullptr;  // the target's count while this pointer holds a reference
  T* target_ = nullptr;
};

// A new counted object whose first reference the returned pointer holds.
template <class T, class... Args>
TRefCountPtr<T> MakeCounted(Args&&... args) {
  T* object = new T(std::forward<Args>(args)...);
  static_cast<TRefCount*>(object)->AddRef();
  return TRefCountPtr<T>::Adopt(object);
}

template <class T>
class TWeakPtr final : public TWeakPtrBase {
 public:
  TWeakPtr() = default;
  explicit TWeakPtr(T* target) : target_(target) { Register(); }
  TWeakPtr(const TWeakPtr& other) : target_(other.target_) {
    if (other.alive_.load() && target_) Register();
  }
  TWeakPtr& operator=(const TWeakPtr& other) {
    if (this != &other) Assign(other.alive_.load() ? other.target_ : nullptr);
    return *this;
  }
  TWeakPtr& operator=(T* target) {
    Assign(target);
    return *this;
  }
  ~TWeakPtr() {
    if (alive_.load()) Base(target_)->RemoveWeakObserver(this);
  }

  void OnTargetDestroyed() override { alive_.store(false); }
  bool IsAlive() const { return alive_.load(); }

  // Only on the thread that owns the other references to the target.
  TRefCountPtr<T> Lock() const {
    if (alive_.load() && Base(target_)->GetRefCount() != 0) {
      Base(target_)->AddRef();
      return TRefCountPtr<T>::Adopt(target_);
    }
    return TRefCountPtr<T>();
  }

 private:
  static TRefCount* Base(T* t) { return static_cast<TRefCount*>(t); }
  void Register() {
    alive_.store(target_ != nullptr && Base(target_)->AddWeakObserver(this));
  }
  void Assign(T* target) {
    if (alive_.load() && target == target_) return;
    if (alive_.load()) Base(target_)->RemoveWeakObserver(this);
    alive_.store(false);
    target_ = target;
    if (target_) Register();
  }
  T* target_ = nullptr;
  std::atomic<bool> alive_{false};
};

class CPhone;

// Keeps a plain pointer to the owning phone; holds no reference.
class CPhoneAwareClass {
 public:
  explicit CPhoneAwareClass(CPhone* phone) : phone_(phone) {}
  virtual ~CPhoneAwareClass() = default;
  CPhone* GetPhone() const { return phone_; }

 protected:
  CPhone* phone_;
};
