// eventfd wake-up of the stack's select (WakeUp.h). Any thread for wake(), stack thread else.
#include "sip/stack/WakeUp.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "sip/base/Log.h"

namespace sip {

WakeUp::WakeUp() {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) {
    const int e = errno;
    // Without it the owner still wakes for its timers; queued work waits for the next one.
    SIP_ERR_LOG(Subsystem::TRANSACTION, "no wake-up descriptor: " << std::strerror(e));
  }
}

WakeUp::~WakeUp() {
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
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof(one));
}

}  // namespace sip
