// The SIP call manager's recursive mutex. The SIP thread takes it as soon as its select ends,
// so a wake-up of the SIP stack that another thread asks for while it holds the mutex is
// written when its outermost hold ends (sip::WakeUp::HoldBegin): the SIP thread then finds the
// mutex free instead of waking only to wait for it.
#pragma once

#include <mutex>

#include "sip/stack/WakeUp.h"

namespace qtx {

class SipManagerMutex {
 public:
  void lock() {
    mutex_.lock();
    sip::WakeUp::HoldBegin();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    sip::WakeUp::HoldBegin();
    return true;
  }
  void unlock() {
    mutex_.unlock();
    sip::WakeUp::HoldEnd();
  }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace qtx
