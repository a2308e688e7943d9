// Plain and recursive mutexes of the SIP stack layer, shared by every engine thread.
// Taken through Lock (Lock.h); Condition waits on a Mutex. Any thread.
#pragma once

#include <mutex>

namespace sip {

// What Lock can take: anything with lock()/unlock().
class Lockable {
 public:
  virtual ~Lockable() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// Non-recursive: a second lock on the same thread deadlocks, as with any plain mutex.
class Mutex : public Lockable {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  bool tryLock() { return mutex_.try_lock(); }

  // Condition needs the underlying mutex to wait on it.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// May be taken again by the thread that holds it; released when every lock is undone.
class RecursiveMutex : public Lockable {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  bool tryLock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace sip
