// Descriptor sets waited on with poll(); see FdSet.h.
#include "sip/base/FdSet.h"

#include <cerrno>
#include <climits>

namespace sip {
namespace {

// What select() counts as ready in each set (Linux's POLLIN_SET, POLLOUT_SET, POLLEX_SET): a
// hang-up or error makes a descriptor readable, so a reader sees the end of its stream.
constexpr short kReadMarks = POLLIN | POLLHUP | POLLERR;
constexpr short kWriteMarks = POLLOUT | POLLERR;
constexpr short kExceptMarks = POLLPRI;

}  // namespace

const pollfd* FdSet::find(int fd) const {
  if (fd < 0) return nullptr;
  if (onHeap_) {
    if (static_cast<size_t>(fd) >= slotByFd_.size()) return nullptr;
    const uint32_t slot = slotByFd_[static_cast<size_t>(fd)];
    return slot == 0 ? nullptr : &heap_[slot - 1];
  }
  for (size_t i = 0; i < count_; ++i) {
    if (inline_[i].fd == fd) return &inline_[i];
  }
  return nullptr;
}

pollfd* FdSet::entryFor(int fd) {
  if (const pollfd* found = find(fd)) return const_cast<pollfd*>(found);
  const pollfd fresh{fd, 0, 0};
  if (!onHeap_ && count_ < kInline) {
    inline_[count_++] = fresh;
    return &inline_[count_ - 1];
  }
  if (!onHeap_) {
    heap_.assign(inline_, inline_ + count_);
    for (size_t i = 0; i < count_; ++i) {
      const size_t at = static_cast<size_t>(inline_[i].fd);
      if (at >= slotByFd_.size()) slotByFd_.resize(at + 1, 0);
      slotByFd_[at] = static_cast<uint32_t>(i + 1);
    }
    onHeap_ = true;
  }
  heap_.push_back(fresh);
  count_ = heap_.size();
  if (static_cast<size_t>(fd) >= slotByFd_.size()) slotByFd_.resize(static_cast<size_t>(fd) + 1, 0);
  slotByFd_[static_cast<size_t>(fd)] = static_cast<uint32_t>(count_);
  return &heap_.back();
}

bool FdSet::enter(int fd, short events) {
  if (!valid(fd)) return false;
  pollfd* e = entryFor(fd);
  e->events |= events;
  // Entered counts as ready until a wait says otherwise, as a select() set holds the request.
  e->revents |= events;
  return true;
}

bool FdSet::setRead(int fd) { return enter(fd, POLLIN); }
bool FdSet::setWrite(int fd) { return enter(fd, POLLOUT); }
bool FdSet::setExcept(int fd) { return enter(fd, POLLPRI); }

void FdSet::clear(int fd) {
  // The entry stays (so the others keep their places) with nothing asked and nothing ready.
  if (pollfd* e = const_cast<pollfd*>(find(fd))) {
    e->events = 0;
    e->revents = 0;
  }
}

void FdSet::reset() {
  if (onHeap_) {
    for (const pollfd& e : heap_) slotByFd_[static_cast<size_t>(e.fd)] = 0;
    heap_.clear();
    onHeap_ = false;
  }
  count_ = 0;
}

bool FdSet::ready(int fd, short wanted, short marks) const {
  const pollfd* e = find(fd);
  return e != nullptr && (e->events & wanted) != 0 && (e->revents & marks) != 0;
}

bool FdSet::readyToRead(int fd) const { return ready(fd, POLLIN, kReadMarks); }
bool FdSet::readyToWrite(int fd) const { return ready(fd, POLLOUT, kWriteMarks); }
bool FdSet::hasException(int fd) const { return ready(fd, POLLPRI, kExceptMarks); }

bool FdSet::empty() const {
  const pollfd* e = entries();
  for (size_t i = 0; i < count_; ++i) {
    if (e[i].events != 0) return false;
  }
  return true;
}

int FdSet::select(struct timeval& tv) {
  if (tv.tv_sec < 0 || tv.tv_usec < 0) {
    errno = EINVAL;
    return -1;
  }
  pollfd* e = entries();
  // poll() reports a hang-up even where nothing is asked: cleared entries sit out the wait
  // (a negative descriptor is skipped), or one that hung up would end every wait at once.
  for (size_t i = 0; i < count_; ++i) {
    if (e[i].events == 0) e[i].fd = ~e[i].fd;
  }
  const timespec ts{tv.tv_sec + tv.tv_usec / 1000000, static_cast<long>(tv.tv_usec % 1000000) * 1000};
  const int r = ::ppoll(e, static_cast<nfds_t>(count_), &ts, nullptr);
  const int pollError = errno;
  int marks = 0;
  bool closedEntered = false;
  for (size_t i = 0; i < count_; ++i) {
    const short asked = e[i].events;
    const short got = e[i].revents;
    if (asked == 0) {
      e[i].fd = ~e[i].fd;
      continue;
    }
    if (got & POLLNVAL) closedEntered = true;
    marks += ((asked & POLLIN) && (got & kReadMarks)) + ((asked & POLLOUT) && (got & kWriteMarks)) +
             ((asked & POLLPRI) && (got & kExceptMarks));
  }
  // A descriptor closed by another thread during the wait reads as not open once the wait
  // ends for something else; select() would pass over it, so only a wait that found nothing
  // but such descriptors fails.
  if (r < 0 || (closedEntered && marks == 0)) {
    const int error = r < 0 ? pollError : EBADF;
    for (size_t i = 0; i < count_; ++i) e[i].revents = 0;
    errno = error;
    return -1;
  }
  return marks;
}

int FdSet::selectMilliSeconds(unsigned long ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return select(tv);
}

}  // namespace sip
