// Condition variable over sip::Mutex; see Condition.h.
#include "sip/base/Condition.h"

#include <chrono>

namespace sip {

void Condition::wait(Mutex& mutex) {
  // The caller holds the mutex; adopt it for the wait and hand ownership back after.
  std::unique_lock<std::mutex> lk(mutex.native(), std::adopt_lock);
  cond_.wait(lk);
  lk.release();
}

bool Condition::wait(Mutex& mutex, std::uint64_t ms) {
  if (ms == 0) return false;
  std::unique_lock<std::mutex> lk(mutex.native(), std::adopt_lock);
  const auto status = cond_.wait_for(lk, std::chrono::milliseconds(ms));
  lk.release();
  return status == std::cv_status::no_timeout;
}

}  // namespace sip
