// Weak references for engine objects that may vanish while others still point at them:
// the object derives from WeakRefBase, observers hold WeakPtr<T>; the object's destructor
// clears every registered pointer before its members go away. Observers on other threads
// test the pointer before use. Registration is serialised by the object's recursive mutex.
// A weak pointer itself belongs to one thread: destroying or reassigning it while its
// target is being destroyed on another thread is not covered by that mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace qtx {

class WeakRefBase;

class WeakPtrBase {
 public:
  WeakPtrBase() = default;
  explicit WeakPtrBase(WeakRefBase* target);
  virtual ~WeakPtrBase();
  WeakPtrBase(const WeakPtrBase& o);
  WeakPtrBase& operator=(const WeakPtrBase& o);

  bool IsValid() const { return target_.load(std::memory_order_seq_cst) != nullptr; }
  // Stops observing (unregisters) and becomes null.
  void Reset();
  // Observes another object (or none).
  void Assign(WeakRefBase* target);

 protected:
  WeakRefBase* Target() const { return target_.load(std::memory_order_seq_cst); }

 private:
  friend class WeakRefBase;
  // Called by the dying object under its mutex: null with a full barrier.
  void Clear() { target_.store(nullptr, std::memory_order_seq_cst); }

  std::atomic<WeakRefBase*> target_{nullptr};
};

class WeakRefBase {
 public:
  WeakRefBase() { pointers_.reserve(4); }
  // Clears every registered weak pointer.
  virtual ~WeakRefBase();
  WeakRefBase(const WeakRefBase&) = delete;
  WeakRefBase& operator=(const WeakRefBase&) = delete;

  void Register(WeakPtrBase* p);
  // Removes every entry equal to p, keeping the order of the others.
  void Unregister(WeakPtrBase* p);
  // Number of registered entries (for diagnostics).
  std::size_t WeakCount() const;

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<WeakPtrBase*> pointers_;
};

// Typed weak pointer. get() is null once the object has begun dying; a caller that needs
// the object to stay alive also holds a counted reference.
template <typename T>
class WeakPtr : public WeakPtrBase {
 public:
  WeakPtr() = default;
  explicit WeakPtr(T* target) : WeakPtrBase(target) {}
  T* get() const { return static_cast<T*>(Target()); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return IsValid(); }
};

}  // namespace qtx
