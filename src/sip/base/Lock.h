// Scoped lock over any Lockable (Mutex, RecursiveMutex): taken in the constructor,
// released in the destructor. Used by every class of the stack and the engine. Any thread.
#pragma once

#include "sip/base/Mutex.h"

namespace sip {

class Lock {
 public:
  explicit Lock(Lockable& lockable) : lockable_(lockable) { lockable_.lock(); }
  ~Lock() { lockable_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Lockable& lockable_;
};

}  // namespace sip
