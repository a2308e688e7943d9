// The SIP thread's select wake-up: a wake before the select ends it at once, the drain after a
// select that saw it lets the next select sleep, and a wake that came after the select is kept
// for the next one.
#include "engine/core/select_waker.h"

#include <gtest/gtest.h>

namespace qtx {
namespace {

// Whether a select on the waker alone (no wait) finds it woken; `drain` clears what it saw.
bool Woken(SelectWaker& waker, bool drain) {
  sip::FdSet fds;
  waker.AddTo(fds);
  const bool ready = fds.selectMilliSeconds(0) > 0;
  if (drain) waker.Drain(fds);
  return ready;
}

TEST(SelectWaker, DrainClearsTheWakesItsSelectSawAndKeepsLaterOnes) {
  SelectWaker waker;
  EXPECT_FALSE(Woken(waker, true));
  waker.Wake();
  waker.Wake();
  EXPECT_TRUE(Woken(waker, true));
  EXPECT_FALSE(Woken(waker, false)) << "two wakes before one select need one drain";

  // A select that found nothing, then a wake before its drain: the wake waits for the next select.
  sip::FdSet quiet;
  waker.AddTo(quiet);
  ASSERT_EQ(quiet.selectMilliSeconds(0), 0);
  waker.Wake();
  waker.Drain(quiet);
  EXPECT_TRUE(Woken(waker, true)) << "the wake that came after the select was lost";
  EXPECT_FALSE(Woken(waker, true));
}

}  // namespace
}  // namespace qtx
