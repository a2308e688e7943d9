// select() descriptor sets (read, write, exception) with the highest descriptor + 1.
// Used by the SIP thread's loop, the MSRP stack and the select-based poll group.
// One thread per object.
#pragma once

#include <sys/select.h>

namespace sip {

class FdSet {
 public:
  FdSet() { reset(); }

  // select() cannot hold descriptors at or above FD_SETSIZE: writing one would corrupt
  // memory, so such descriptors (and negative ones) are refused and these return false.
  bool setRead(int fd);
  bool setWrite(int fd);
  bool setExcept(int fd);
  void clear(int fd);  // from all three sets
  void reset();

  bool readyToRead(int fd) const { return valid(fd) && FD_ISSET(fd, &read); }
  bool readyToWrite(int fd) const { return valid(fd) && FD_ISSET(fd, &write); }
  bool hasException(int fd) const { return valid(fd) && FD_ISSET(fd, &except); }

  // select over the sets; returns select()'s result (-1 with errno on error).
  int select(struct timeval& tv);
  int selectMilliSeconds(unsigned long ms);

  static bool valid(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

  fd_set read;
  fd_set write;
  fd_set except;
  int size;  // highest descriptor + 1
};

}  // namespace sip
