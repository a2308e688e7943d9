// eventfd wake-up of the stack's select (WakeUp.h). Any thread for wake(), stack thread else.
#include "sip/stack/WakeUp.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sip/base/Log.h"

namespace sip {
namespace {

// This thread's holds and the wake-ups it asked for during them.
thread_local unsigned tHolds = 0;
thread_local std::vector<WakeUp*> tDeferred;

}  // namespace

WakeUp::WakeUp() {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) {
    const int e = errno;
    // Without it the owner still wakes for its timers; queued work waits for the next one.
    SIP_ERR_LOG(Subsystem::TRANSACTION, "no wake-up descriptor: " << std::strerror(e));
  }
}

WakeUp::~WakeUp() {
  tDeferred.erase(std::remove(tDeferred.begin(), tDeferred.end(), this), tDeferred.end());
  if (fd_ >= 0) ::close(fd_);
}

void WakeUp::arm(FdSet& fdset) {
  if (fd_ < 0 || !fdset.setRead(fd_)) return;
  armed_.store(true);
}

void WakeUp::disarm(const FdSet& fdset) {
  armed_.store(false);
  if (fd_ >= 0 && fdset.readyToRead(fd_)) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof(count));
  }
}

void WakeUp::wake(bool force) {
  if (fd_ < 0) return;
  if (!armed_.exchange(false) && !force) return;
  if (tHolds > 0) {
    if (std::find(tDeferred.begin(), tDeferred.end(), this) == tDeferred.end()) tDeferred.push_back(this);
    return;
  }
  write();
}

void WakeUp::write() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof(one));
}

void WakeUp::HoldBegin() { ++tHolds; }

void WakeUp::HoldEnd() {
  if (tHolds == 0 || --tHolds > 0) return;
  for (WakeUp* w : tDeferred) w->write();
  tDeferred.clear();
}

}  // namespace sip
