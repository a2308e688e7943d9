// Wakes a thread that sleeps in select(): the thread adds the waker's descriptor to its read
// set and drains it after each select; any other thread calls Wake. Used by the SIP thread,
// so that an engine stop does not wait for the select's time-out.
#pragma once

#include "sip/base/FdSet.h"

namespace qtx {

class SelectWaker {
 public:
  // Without a descriptor (the system refused one) the waits keep their time-outs; nothing
  // else changes.
  SelectWaker();
  ~SelectWaker();
  SelectWaker(const SelectWaker&) = delete;
  SelectWaker& operator=(const SelectWaker&) = delete;

  void AddTo(sip::FdSet& fds) const;
  // Any thread; a wake-up before the next select makes that select return at once.
  void Wake();
  // The waiting thread, after its select on fds: clears the wake-ups it saw, so that the
  // next select sleeps. One that came after the select is kept: that select returns at once.
  void Drain(const sip::FdSet& fds);

 private:
  int fd_;  // eventfd, non-blocking; -1 when none
};

}  // namespace qtx
