// The loop of the loopback tests' in-process user agents, each a SIP stack with its dialog
// usage manager driven from the test thread: one pass of an agent, and passes of two until
// a condition holds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

#include "sip/base/FdSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/stack/SipStack.h"

namespace sip::test {

inline uint64_t loopNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The stack's sockets and timers (waiting 5 ms at most), then all the manager has queued.
inline void passOnce(SipStack& stack, DialogUsageManager& dum) {
  FdSet fds;
  stack.buildFdSet(fds);
  fds.selectMilliSeconds(std::min<unsigned>({stack.getTimeTillNextProcessMS(), dum.getTimeTillNextProcessMS(5), 5u}));
  stack.process(fds);
  while (dum.process()) {
  }
}

// Passes of a and b (each with pass()) until done holds or ms have gone: whether it holds.
template <typename A, typename B>
bool runUntil(A& a, B& b, const std::function<bool()>& done, uint64_t ms = 5000) {
  const uint64_t end = loopNowMs() + ms;
  while (loopNowMs() < end) {
    if (done()) return true;
    a.pass();
    b.pass();
  }
  return done();
}

}  // namespace sip::test
