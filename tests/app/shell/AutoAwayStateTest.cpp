// The auto-away state over a run of idle times as the shell's timer feeds them, and the
// settings the container keeps for the shell.
#include <gtest/gtest.h>

#include "app/shell/AutoAwayState.h"
#include "app/shell/ContainerApplicationCommon.h"

namespace {

TEST(AutoAwayState, FollowsTheIdleTime) {
  struct Step {
    int64_t idle;
    bool changed;
    bool away;
  };
  // Time-out 180: equal is not enough, one more second is; only an idle time of 0 ends it.
  const Step steps[] = {
      {0, false, false},   {179, false, false}, {180, false, false}, {181, true, true},
      {5000, false, true}, {1, false, true},    {0, true, false},    {0, false, false},
      {181, true, true},   {-1, false, true},   {0, true, false},
  };
  CAutoAwayState state;
  EXPECT_EQ(state.GetTimeout(), 180);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.idle);
    EXPECT_EQ(state.Update(step.idle), step.changed);
    EXPECT_EQ(state.IsAway(), step.away);
  }
}

TEST(AutoAwayState, TimeoutComparesAsSigned) {
  CAutoAwayState state;
  state.SetTimeout(-5);
  EXPECT_FALSE(state.Update(-5));
  EXPECT_TRUE(state.Update(-4));  // any idle time above a negative time-out is away
  state.SetTimeout(INT32_MAX);
  EXPECT_TRUE(state.Update(0));
  EXPECT_FALSE(state.Update(INT32_MAX));
  EXPECT_TRUE(state.Update(int64_t{INT32_MAX} + 1));
}

class Container : public CContainerApplicationCommon {
 public:
  bool ReceiveCommandLine(const std::u16string&) override { return true; }
};

TEST(ContainerSettings, DefaultsAndAccessors) {
  Container container;
  EXPECT_FALSE(container.IsMinimizeOnClose());
  EXPECT_FALSE(container.IsHideToTray());
  EXPECT_EQ(container.GetAutoAwayTime(), 180);
  EXPECT_EQ(container.GetHandOver(), CContainerApplicationCommon::eHandOver_tag::kNotChecked);
  container.SetMinimizeOnClose(true);
  container.SetHideToTray(true);
  container.SetAutoAwayTime(30);
  EXPECT_TRUE(container.IsMinimizeOnClose());
  EXPECT_TRUE(container.IsHideToTray());
  EXPECT_EQ(container.GetAutoAwayState().GetTimeout(), 30);
  container.PollSingleInstance();  // no endpoint yet: nothing to do
}

}  // namespace
