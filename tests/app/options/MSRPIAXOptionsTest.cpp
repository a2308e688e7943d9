// The MSRP and IAX options: defaults and their modified flags, API writes, the section
// "iax_options", and the IAX port the engine reports as open.
#include "app/options/IAXOptions.h"
#include "app/options/MSRPOptions.h"
#include "app/options/NetworkMediaFixture.h"

namespace optionstest {
namespace {

using MSRPIAXOptionsTest = OptionsTest;

TEST_F(MSRPIAXOptionsTest, MSRPPortIsKeptAsGivenAndNotifiesOncePerChange) {
  CMSRPOptions msrp;
  EXPECT_EQ(Get(msrp, u"port").GetNumber(), 2855u);
  EXPECT_TRUE(msrp.port.IsModified());
  EXPECT_TRUE(static_cast<bool>(msrp.port.GetListener()));  // wired to the change callbacks
  int notified = 0;
  msrp.port.SetListener([&](IModifiable*) { ++notified; });
  EXPECT_TRUE(Set(msrp, u"port", CVariant::FromLong(70000)));
  EXPECT_EQ(notified, 0);  // already modified since construction
  msrp.port.ResetModified();
  for (int64_t value : {int64_t{70000}, int64_t{0}, int64_t{-1}}) {
    EXPECT_TRUE(Set(msrp, u"port", CVariant::FromLong(value)));
    EXPECT_EQ(static_cast<int64_t>(Get(msrp, u"port").GetNumber() & 0xffffffff),
              static_cast<int64_t>(static_cast<uint32_t>(value)));
  }
  EXPECT_EQ(notified, 1);  // an equal value marks too, but the listener hears it once
  Call(msrp, u"apply");
  EXPECT_EQ(TakeCalls(), "");
  msrp.Reset();
  EXPECT_EQ(msrp.port.GetValue(), 2855);
}

TEST_F(MSRPIAXOptionsTest, MSRPLoadCopiesTheNoSaveFlagAndMarksOnlyAChange) {
  CMSRPOptions msrp;
  msrp.port.ResetModified();
  LoadSection(msrp, "msrp", "<msrp><port>2855</port></msrp>");
  EXPECT_FALSE(msrp.port.IsModified());
  LoadSection(msrp, "msrp", "<msrp/>");
  EXPECT_EQ(msrp.port.GetValue(), 2855);
  LoadSection(msrp, "msrp", "<msrp><port>3000</port></msrp>");
  EXPECT_EQ(msrp.port.GetValue(), 3000);
  EXPECT_TRUE(msrp.port.IsModified());
}

TEST_F(MSRPIAXOptionsTest, IAXDefaultsLoadAndApplyPushNothing) {
  CIAXOptions iax;
  EXPECT_EQ(Get(iax, u"port").GetNumber(), 4569u);
  EXPECT_TRUE(Get(iax, u"useRandomPort").GetNumber() != 0);
  EXPECT_TRUE(iax.port.IsModified());
  EXPECT_TRUE(iax.use_random_port.IsModified());
  EXPECT_TRUE(static_cast<bool>(iax.use_random_port.GetListener()));
  iax.port.ResetModified();
  EXPECT_TRUE(Set(iax, u"port", CVariant::FromLong(4569)));
  EXPECT_TRUE(iax.port.IsModified());  // an equal value marks it too

  struct Case {
    const char* xml;
    int port;
    bool random;
  } cases[] = {
      {"<iax_options><port>5000</port><use_random_port>false</use_random_port></iax_options>", 5000, false},
      {"<iax_options><use_random_port>true</use_random_port></iax_options>", 5000, true},
      {"<iax_options><port>-7</port></iax_options>", -7, true},
  };
  for (const Case& c : cases) {
    LoadSection(iax, "iax_options", c.xml);
    EXPECT_EQ(iax.port.GetValue(), c.port) << c.xml;
    EXPECT_EQ(iax.use_random_port.GetValue(), c.random) << c.xml;
  }
  EXPECT_EQ(SaveSection(iax, "iax_options"),
            "<iax_options>\n    <port>-7</port>\n    <use_random_port>true</use_random_port>\n  </iax_options>\n");

  TakeCalls();
  iax.Apply(true);
  Call(iax, u"apply");
  EXPECT_EQ(TakeCalls(), "");
  EXPECT_TRUE(iax.port.IsModified());  // the phone clears the restart marks after a restart
}

TEST_F(MSRPIAXOptionsTest, IAXOpenedPortAsksTheEngineAndCannotBeSet) {
  CIAXOptions iax;
  // No IAX2 manager: the entry fails and the port reads as not open.
  gluetest::Recorder::Answers()[217] = -7;
  EXPECT_EQ(Get(iax, u"openedPort").GetNumber(), 0u);
  EXPECT_EQ(TakeCalls(), "217(1,ptr)");
  gluetest::Script<217>() = [](int, int* running) {
    *running = 4570;
    return qtx_result{0};
  };
  EXPECT_EQ(Get(iax, u"openedPort").GetNumber(), 4570u);
  EXPECT_FALSE(Set(iax, u"openedPort", CVariant::FromLong(1)));
}

}  // namespace
}  // namespace optionstest
