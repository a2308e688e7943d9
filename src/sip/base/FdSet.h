// Descriptor sets (read, write, exception) waited on with poll(), so that no descriptor
// number is too high to watch. Used by the SIP thread's loop, the MSRP stack, the DNS stub,
// the engine's loops and the select-based poll group. One thread per object; a loop that
// keeps its set and calls reset() each pass reuses the storage.
#pragma once

#include <poll.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sip {

class FdSet {
 public:
  // Negative descriptors are refused and these return false.
  bool setRead(int fd);
  bool setWrite(int fd);
  bool setExcept(int fd);
  void clear(int fd);  // from all three sets; nothing later in the pass sees it ready
  void reset();

  // Before a wait, what was entered; after it, what is ready (as select() leaves its sets).
  bool readyToRead(int fd) const;
  bool readyToWrite(int fd) const;
  bool hasException(int fd) const;

  // Waits until a descriptor is ready or the time is up. Returns the number of readiness
  // marks set (a descriptor both readable and writable counts twice, as with select()), 0 on
  // time-out, -1 with errno on error (EBADF when entered descriptors are not open and none
  // is ready); after an error nothing is ready.
  int select(struct timeval& tv);
  int selectMilliSeconds(unsigned long ms);

  bool empty() const;  // no descriptor entered in any set
  static bool valid(int fd) { return fd >= 0; }

 private:
  // Small sets (the idle SIP thread's) live inline and are searched in order, so a set made
  // for one pass costs no allocation; larger ones move to the heap with a table by descriptor.
  static constexpr size_t kInline = 32;

  pollfd* entries() { return onHeap_ ? heap_.data() : inline_; }
  const pollfd* entries() const { return onHeap_ ? heap_.data() : inline_; }
  const pollfd* find(int fd) const;
  pollfd* entryFor(int fd);  // found or added
  bool enter(int fd, short events);
  bool ready(int fd, short wanted, short marks) const;

  pollfd inline_[kInline]{};
  std::vector<pollfd> heap_;
  std::vector<uint32_t> slotByFd_;  // heap sets: index + 1 into heap_, 0 when absent
  size_t count_ = 0;
  bool onHeap_ = false;
};

}  // namespace sip
