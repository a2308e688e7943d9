// Bounded single-producer single-consumer queue of counted pointers and the three-queue
// command hub of an audio thread. The producer and the consumer may be different threads;
// neither side locks or allocates after construction, so the high-priority side can use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qtx::audio {

// Disposes of a payload by dropping the reference the queue held.
struct ReleaseDeallocator {
  template <typename T>
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};

template <typename T, typename Dealloc = ReleaseDeallocator>
class LockfreeQueue {
 public:
  // The ring has the capacity raised to a power of two; one slot stays free, so a queue of
  // capacity 1024 holds at most 1023 payloads.
  explicit LockfreeQueue(uint64_t capacity) : requestedCapacity_(capacity) {
    uint64_t size = 2;
    while (size < capacity) size <<= 1;
    size_ = size;
    mask_ = size - 1;
    slots_ = std::make_unique<std::atomic<T*>[]>(size);
    for (uint64_t i = 0; i < size; ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
  }
  ~LockfreeQueue() {
    for (T* p = Pop(); p != nullptr; p = Pop()) Dealloc()(p);
  }
  LockfreeQueue(const LockfreeQueue&) = delete;
  LockfreeQueue& operator=(const LockfreeQueue&) = delete;

  // Producer: false when full (the caller keeps its reference), else the queue owns it.
  bool Push(T* p) {
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    if (w - r >= size_ - 1) return false;
    slots_[w & mask_].store(p, std::memory_order_relaxed);
    write_.store(w + 1, std::memory_order_release);
    return true;
  }
  // Producer side: whether a Push would fail now.
  bool Full() const {
    return write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire) >= size_ - 1;
  }
  // Consumer: the oldest payload with its reference, or null.
  T* Pop() {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return nullptr;
    T* p = slots_[r & mask_].exchange(nullptr, std::memory_order_relaxed);
    read_.store(r + 1, std::memory_order_release);
    return p;
  }
  uint64_t RequestedCapacity() const { return requestedCapacity_; }

 private:
  uint64_t requestedCapacity_;
  uint64_t size_ = 0;
  uint64_t mask_ = 0;
  std::unique_ptr<std::atomic<T*>[]> slots_;
  std::atomic<uint64_t> write_{0};  // producer's count of pushes
  std::atomic<uint64_t> read_{0};   // consumer's count of pops
};

}  // namespace qtx::audio
