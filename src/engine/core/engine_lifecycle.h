// Process-wide lifecycle state of the engine: the initialised flag, the event-delivery flag,
// the lifecycle mutex and the guard that keeps start-up managers alive while an entry uses
// them. Read by every entry (any thread); changed only by the start-up, shutdown and
// event-queue entries.
#pragma once

#include <atomic>
#include <mutex>

namespace qtx {

class EngineLifecycle {
 public:
  static EngineLifecycle& Get();

  // One atomic read each; no lock.
  bool IsInitialized() const { return initialized_.load(std::memory_order_seq_cst); }
  bool IsDeliveryEnabled() const { return delivery_.load(std::memory_order_seq_cst); }

  // Serialises start, stop and the event-queue entries (not recursive). Host callbacks never
  // run while it is held.
  std::mutex& Mutex() { return mutex_; }

  // Caller holds Mutex().
  void SetInitialized(bool on) { initialized_.store(on, std::memory_order_seq_cst); }
  void SetDeliveryEnabled(bool on) { delivery_.store(on, std::memory_order_seq_cst); }

  // Entry guard: counts an entry in flight while the engine is initialised. Returns false
  // (and counts nothing) when the engine is not initialised.
  bool EnterEntry();
  void LeaveEntry();

  // Shutdown: after clearing the initialised flag, waits until no guarded entry of another
  // thread is in flight, so that managers are never torn down under a running entry.
  // Returns false when the calling thread itself is inside a guarded entry (it cannot wait
  // for itself); the caller then refuses the shutdown.
  bool WaitForEntriesToDrain();

  // Number of guarded entries the calling thread is inside.
  static int ThreadEntryDepth();

 private:
  EngineLifecycle() = default;

  std::atomic<bool> initialized_{false};
  std::atomic<bool> delivery_{false};
  std::atomic<int> entries_{0};  // guarded entries in flight, all threads
  std::mutex mutex_;
};

// RAII form of EnterEntry/LeaveEntry for one entry call.
class EngineEntryGuard {
 public:
  EngineEntryGuard() : held_(EngineLifecycle::Get().EnterEntry()) {}
  ~EngineEntryGuard() {
    if (held_) EngineLifecycle::Get().LeaveEntry();
  }
  EngineEntryGuard(const EngineEntryGuard&) = delete;
  EngineEntryGuard& operator=(const EngineEntryGuard&) = delete;

  bool Held() const { return held_; }

 private:
  bool held_;
};

}  // namespace qtx
