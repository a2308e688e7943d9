// select() descriptor sets; see FdSet.h.
#include "sip/base/FdSet.h"

#include <algorithm>

namespace sip {

bool FdSet::setRead(int fd) {
  if (!valid(fd)) return false;
  FD_SET(fd, &read);
  size = std::max(size, fd + 1);
  return true;
}

bool FdSet::setWrite(int fd) {
  if (!valid(fd)) return false;
  FD_SET(fd, &write);
  size = std::max(size, fd + 1);
  return true;
}

bool FdSet::setExcept(int fd) {
  if (!valid(fd)) return false;
  FD_SET(fd, &except);
  size = std::max(size, fd + 1);
  return true;
}

void FdSet::clear(int fd) {
  if (!valid(fd)) return;
  FD_CLR(fd, &read);
  FD_CLR(fd, &write);
  FD_CLR(fd, &except);
}

void FdSet::reset() {
  FD_ZERO(&read);
  FD_ZERO(&write);
  FD_ZERO(&except);
  size = 0;
}

int FdSet::select(struct timeval& tv) { return ::select(size, &read, &write, &except, &tv); }

int FdSet::selectMilliSeconds(unsigned long ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return select(tv);
}

}  // namespace sip
