// Thread-safe FIFO of owned message pointers between engine threads: producers add(),
// one consumer takes with getNext() (blocking, or with a time-out). Messages still queued
// when the FIFO dies are deleted. An optional AsyncProcessHandler is told of every add so
// a consumer that sleeps in select() wakes up. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "sip/base/AsyncProcessHandler.h"
#include "sip/base/Condition.h"
#include "sip/base/Lock.h"
#include "sip/base/Mutex.h"

namespace sip {

template <typename Msg>
class Fifo {
 public:
  explicit Fifo(AsyncProcessHandler* interruptor = nullptr) : interruptor_(interruptor) {}
  ~Fifo() { clear(); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // Takes ownership of msg (a null msg is ignored). Returns the size after the add.
  std::size_t add(Msg* msg) {
    if (msg == nullptr) return size();
    std::size_t n = 0;
    AsyncProcessHandler* wake = nullptr;
    {
      Lock lock(mutex_);
      queue_.push_back(msg);
      n = queue_.size();
      wake = interruptor_;
      cond_.signal();
    }
    // Outside the lock: the handler may call back into this FIFO (size, messageAvailable).
    if (wake != nullptr) wake->handleProcessNotification();
    return n;
  }

  std::size_t add(std::unique_ptr<Msg> msg) { return add(msg.release()); }

  // Blocks until a message is there; the caller owns the result.
  Msg* getNext() {
    Lock lock(mutex_);
    while (queue_.empty()) cond_.wait(mutex_);
    return popFront();
  }

  // Waits at most ms milliseconds; null on time-out. ms 0 only looks.
  Msg* getNext(std::uint64_t ms) {
    Lock lock(mutex_);
    if (queue_.empty() && ms > 0) {
      const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
      while (queue_.empty()) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        cond_.wait(mutex_, static_cast<std::uint64_t>(left));
      }
    }
    if (queue_.empty()) return nullptr;
    return popFront();
  }

  std::size_t size() const {
    Lock lock(mutex_);
    return queue_.size();
  }
  bool empty() const { return size() == 0; }
  bool messageAvailable() const { return !empty(); }

  // Deletes every queued message.
  void clear() {
    std::deque<Msg*> old;
    {
      Lock lock(mutex_);
      old.swap(queue_);
    }
    for (Msg* m : old) delete m;
  }

  // Replaces the wake-up handler (null: none). The handler must outlive the FIFO or be
  // removed first.
  void setInterruptor(AsyncProcessHandler* interruptor) {
    Lock lock(mutex_);
    interruptor_ = interruptor;
  }

 private:
  using Clock = std::chrono::steady_clock;

  Msg* popFront() {
    Msg* m = queue_.front();
    queue_.pop_front();
    return m;
  }

  mutable Mutex mutex_;
  Condition cond_;
  std::deque<Msg*> queue_;              // owned messages, oldest first
  AsyncProcessHandler* interruptor_;    // not owned
};

}  // namespace sip
