// The phone's once-per-process steps, each in this binary of its own: the command-line
// settings of the first "oncommandline" ("testing", "config-path") and the start.
#include <gtest/gtest.h>

#include <algorithm>

#include "PhoneTestHost.h"
#include "app/framework/APITestClass.h"
#include "app/glue/RecordingEngine.h"

namespace phonetest {
namespace {

using gluetest::Recorder;

class PhoneOnceTest : public gluetest::RecordingEngineTest, public PhoneHostFixture {
 protected:
  void SetUp() override { RecordingEngineTest::SetUp(); }
  void TearDown() override {
    StopPhone();
    RecordingEngineTest::TearDown();
  }
  TempDir elsewhere;
};

TEST_F(PhoneOnceTest, FirstCommandLineSettingsOnly) {
  ASSERT_NE(StartPhone(), nullptr);
  ASSERT_FALSE(CAPITestClass::IsTestingMode());
  TakePhoneEvents();
  const std::string first = elsewhere.path + "/first";
  phone->OnApplicationMessage(u"oncommandline",
                              {CVariant(u"vorlan5"), CVariant(u"--testing"), CVariant(u"--test-update"),
                               CVariant(UTF8ToU16("--config-path=" + first))});
  EXPECT_TRUE(phone->IsTesting());
  EXPECT_TRUE(CAPITestClass::IsTestingMode());
  EXPECT_TRUE(phone->GetUpdate().GetTestFlag());
  EXPECT_EQ(U16ToUTF8(phone->GetApplicationPaths().OptionsFilePath()), first + "/Config.xml");
  const auto events = TakePhoneEvents();
  ASSERT_EQ(events.size(), 1u);  // the options loaded again from the new folder
  EXPECT_EQ(events[0].rfind("(STRING)options_load|", 0), 0u);

  // A second command line changes no setting.
  phone->OnApplicationMessage(u"oncommandline",
                              {CVariant(u"vorlan5"), CVariant(UTF8ToU16("--config-path=" + elsewhere.path + "/second"))});
  EXPECT_EQ(U16ToUTF8(phone->GetApplicationPaths().OptionsFilePath()), first + "/Config.xml");
  EXPECT_TRUE(phone->IsTesting());
  CAPITestClass::SetTestingMode(false);
}

TEST_F(PhoneOnceTest, StartOncePerProcess) {
  ASSERT_NE(StartPhone(false), nullptr);  // no host: "minimize" goes nowhere
  phone->GetOptions().general.startMinimize = CPropertyBoolean(true);
  LogCapture log;
  TakePhoneEvents();
  Recorder::Clear();
  EXPECT_EQ(provider.Get(*phone, u"isStarted").second, CVariant::FromBool(false));
  EXPECT_EQ(provider.Call(*phone, u"start"), CVariant(0));  // the API's "start"
  EXPECT_TRUE(phone->IsStarted());
  EXPECT_EQ(provider.Get(*phone, u"isStarted").second, CVariant::FromBool(true));
  EXPECT_TRUE(log.Contains("Vorlan is starting in normal mode."));
  const auto slots = Recorder::Slots();
  EXPECT_EQ(std::count(slots.begin(), slots.end(), 5), 1);
  const auto events = TakePhoneEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].rfind("(STRING)options_load|", 0), 0u);  // the last load repeated
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("(STRING)protocol_initialization", 0) == 0; }),
            2);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_FALSE(phone->SendMessageToApplication(u"show", {}));  // no host, nothing sent

  // Also a new phone of the same process starts no more.
  StopPhone();
  ASSERT_NE(StartPhone(), nullptr);
  host.sent.clear();  // the shortcut options ask for the key detector when the phone is made
  phone->GetOptions().general.startMinimize = CPropertyBoolean(true);
  Recorder::Clear();
  TakePhoneEvents();
  EXPECT_EQ(provider.Call(*phone, u"start"), CVariant(1));
  EXPECT_FALSE(phone->IsStarted());
  const auto again = Recorder::Slots();
  EXPECT_EQ(std::count(again.begin(), again.end(), 5), 0);
  EXPECT_TRUE(TakePhoneEvents().empty());
  EXPECT_TRUE(host.sent.empty());
}

}  // namespace
}  // namespace phonetest
