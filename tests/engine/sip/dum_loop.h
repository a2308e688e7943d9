// Runs a test's SIP stack and DUM on the test thread: one pass of the stack's select and
// the DUM's queue, or passes until a condition holds (bounded) or for a fixed while.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

#include "sip/base/FdSet.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/stack/SipStack.h"

namespace qtx::siptest {

inline uint64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline void PassOnce(sip::SipStack& stack, sip::DialogUsageManager& dum) {
  sip::FdSet fds;
  stack.buildFdSet(fds);
  fds.selectMilliSeconds(std::min<unsigned>({stack.getTimeTillNextProcessMS(), dum.getTimeTillNextProcessMS(5), 5u}));
  stack.process(fds);
  while (dum.process()) {
  }
}

inline bool RunUntil(sip::SipStack& stack, sip::DialogUsageManager& dum, const std::function<bool()>& done,
                     uint64_t ms = 15000) {
  const uint64_t end = NowMs() + ms;
  while (NowMs() < end && !done()) PassOnce(stack, dum);
  return done();
}

// Long enough for anything the DUM was asked to send to have gone out.
inline void Settle(sip::SipStack& stack, sip::DialogUsageManager& dum, uint64_t ms = 300) {
  const uint64_t end = NowMs() + ms;
  while (NowMs() < end) PassOnce(stack, dum);
}

}  // namespace qtx::siptest
