// An eventfd that wakes a select(); see select_waker.h.
#include "engine/core/select_waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qtx {

SelectWaker::SelectWaker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SelectWaker::~SelectWaker() {
  if (fd_ >= 0) ::close(fd_);
}

void SelectWaker::AddTo(sip::FdSet& fds) const {
  if (fd_ >= 0) fds.setRead(fd_);
}

void SelectWaker::Wake() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never in practice) already wakes the select; nothing to report.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void SelectWaker::Drain(const sip::FdSet& fds) {
  // The select's own answer says whether there is anything to clear: a read per pass would
  // be a system call for each of the thread's wake-ups, most of them for a socket.
  if (fd_ < 0 || !fds.readyToRead(fd_)) return;
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

}  // namespace qtx
