// The stack's wake-up descriptor: written only while its owner waits (armed), and held back
// while the waking thread holds the lock its owner takes next, until that hold ends.
#include "sip/stack/WakeUp.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "sip/base/FdSet.h"

namespace sip::test {
namespace {

// Whether the descriptor has a wake-up to read, as the owner's next select would see it;
// the owner's select arms it again first.
bool Woken(WakeUp& wake) {
  FdSet fds;
  wake.arm(fds);
  const bool ready = fds.selectMilliSeconds(0) > 0;
  wake.disarm(fds);
  return ready;
}

// The owner waits (armed) before each step.
void Arm(WakeUp& wake) {
  FdSet fds;
  wake.arm(fds);
}

TEST(WakeUp, IsWrittenWhenTheOutermostHoldOfTheWakingThreadEnds) {
  struct Case {
    const char* name;
    bool armed, force;
    int holds;      // nested holds around the wake
    bool expected;  // woken once every hold has ended
  };
  const Case cases[] = {
      {"armed, no hold", true, false, 0, true},         {"armed, one hold", true, false, 1, true},
      {"armed, nested holds", true, false, 3, true},    {"not armed", false, false, 1, false},
      {"forced while not armed", false, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WakeUp wake;
    ASSERT_FALSE(Woken(wake));
    if (c.armed) Arm(wake);
    for (int i = 0; i < c.holds; ++i) WakeUp::HoldBegin();
    wake.wake(c.force);
    wake.wake(c.force);  // a second one in the same hold is written once
    for (int i = c.holds; i > 0; --i) {
      // Before the outermost end, nothing reaches the owner.
      FdSet fds;
      wake.arm(fds);
      EXPECT_EQ(fds.selectMilliSeconds(0), 0) << "with " << i << " holds left";
      WakeUp::HoldEnd();
    }
    EXPECT_EQ(Woken(wake), c.expected);
    EXPECT_FALSE(Woken(wake)) << "drained by the owner's pass";
  }
}

TEST(WakeUp, AHoldDefersOnlyItsOwnThreadsWakeUps) {
  WakeUp wake;
  Arm(wake);
  WakeUp::HoldBegin();
  std::thread other([&] { wake.wake(); });
  other.join();
  EXPECT_TRUE(Woken(wake));
  WakeUp::HoldEnd();
  EXPECT_FALSE(Woken(wake));
}

TEST(WakeUp, OneDestroyedDuringTheHoldIsNotWrittenAtItsEnd) {
  auto gone = std::make_unique<WakeUp>();
  WakeUp kept;
  Arm(*gone);
  Arm(kept);
  WakeUp::HoldBegin();
  gone->wake();
  kept.wake();
  gone.reset();
  WakeUp::HoldEnd();  // writes kept's only
  EXPECT_TRUE(Woken(kept));
}

TEST(WakeUp, AnEndWithoutAHoldChangesNothing) {
  WakeUp wake;
  WakeUp::HoldEnd();
  Arm(wake);
  wake.wake();
  EXPECT_TRUE(Woken(wake));
}

}  // namespace
}  // namespace sip::test
