// The SIP call manager's recursive mutex. The SIP thread takes it as soon as its select ends,
// so a wake-up of the SIP stack that another thread asks for while it holds the mutex is
// written when its outermost hold ends (sip::WakeUp::HoldBegin): the SIP thread then finds the
// mutex free instead of waking only to wait for it. The host's wake-ups for the events queued
// meanwhile wait for the same moment (ApplEventQueue::HoldWakeUps): the host answers most of
// them with an entry that takes this mutex.
#pragma once

#include <mutex>

#include "engine/core/appl_event_queue.h"
#include "sip/stack/WakeUp.h"

namespace qtx {

class SipManagerMutex {
 public:
  void lock() {
    mutex_.lock();
    sip::WakeUp::HoldBegin();
    ApplEventQueue::HoldWakeUps();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    sip::WakeUp::HoldBegin();
    ApplEventQueue::HoldWakeUps();
    return true;
  }
  void unlock() {
    mutex_.unlock();
    sip::WakeUp::HoldEnd();
    ApplEventQueue::ReleaseWakeUps();
  }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace qtx
