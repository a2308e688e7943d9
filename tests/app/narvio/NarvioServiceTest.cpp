// CNarvioService on the recording function table: the switch and its feature, what each
// reported state asks of the engine client, the tokens (kept, handed over after a restart,
// erased on "invalid_grant" or by the page), and the profile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/framework/TextConvert.h"
#include "app/glue/RecordingEngine.h"
#include "app/narvio/NarvioPhone.h"
#include "app/narvio/NarvioService.h"

namespace {

using gluetest::Recorder;

struct FakePhone : INarvioPhone {
  bool feature = true;
  int saves = 0, enabled = 0, disabled = 0;
  bool IsFeatureEnabled(const std::u16string& f) override { return f == u"narvio" && feature; }
  bool PersistOptions(bool save) override {
    saves += save ? 1 : 0;
    return true;
  }
  void EnableNarvioContactService() override { ++enabled; }
  void DisableNarvioContactService() override { ++disabled; }
};

FakePhone* gPhone = nullptr;

class NarvioServiceObject : public gluetest::RecordingEngineTest {
 public:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    BindAndStart(&handler_);
    gPhone = &phone_;
    SetNarvioPhoneLookup([](CPhone*) -> INarvioPhone* { return gPhone; });
    ASSERT_TRUE(CNarvioService::SetBaseAddressOverride("https://narvio.test/"));
    service_ = std::make_unique<CNarvioService>(reinterpret_cast<CPhone*>(&phone_));
  }
  void TearDown() override {
    service_.reset();
    SetNarvioPhoneLookup(nullptr);
    RecordingEngineTest::TearDown();
  }
  int Calls(int slot) {
    int n = 0;
    for (const auto& r : Recorder::Log()) n += r.slot == slot ? 1 : 0;
    return n;
  }
  std::string ArgsOf(int slot) {
    for (const auto& r : Recorder::Log())
      if (r.slot == slot) return r.args;
    return "";
  }
  void Report(int32_t state, int32_t code = 0, const char* reason = "", const char* access = "",
              const char* refresh = "") {
    Raise<qtx::kSlotNarvioServiceStateUpdated>(
        NarvioServiceStateInfo{state, code, code, reason, access, refresh, "UC-1", "https://v/UC-1"});
  }
  void SwitchOn() {
    service_->enabled = true;
    service_->Apply(false);
  }

  XWrapperImp::IPhoneHandler handler_;
  FakePhone phone_;
  std::unique_ptr<CNarvioService> service_;
};

TEST_F(NarvioServiceObject, ApplyNeedsTheFeatureAndAChange) {
  phone_.feature = false;
  service_->enabled = true;
  service_->Apply(true);
  EXPECT_EQ(Calls(410), 0) << "feature off: nothing";
  phone_.feature = true;
  service_->Apply(false);
  EXPECT_EQ(Calls(410), 1) << "the change was kept for the first application with the feature";
  EXPECT_NE(ArgsOf(410).find("https://narvio.test/"), std::string::npos);
  EXPECT_NE(ArgsOf(410).find("api/"), std::string::npos);
  service_->Apply(false);
  service_->Apply(true);
  EXPECT_EQ(Calls(410), 1) << "a running client is not made twice";
  EXPECT_FALSE(CNarvioService::SetBaseAddressOverride("http://plain.test/"));
}

TEST_F(NarvioServiceObject, ReportedStatesDriveTheClient) {
  SwitchOn();
  Report(0);
  Report(1);
  EXPECT_EQ(Calls(412), 1) << "no refresh token: device authorization";
  Report(2);
  EXPECT_EQ(service_->userCode.GetValue(), u"UC-1");
  EXPECT_EQ(service_->verificationURI.GetValue(), u"https://v/UC-1");
  Report(3, 0, "", "acc-1", "ref-1");
  EXPECT_EQ(service_->GetState(), 3);
  EXPECT_EQ(service_->GetRefreshToken(), u"ref-1");
  EXPECT_EQ(phone_.saves, 1);
  EXPECT_EQ(phone_.enabled, 1);
  EXPECT_EQ(Calls(429), 1) << "profile";
  EXPECT_EQ(Calls(430), 1) << "transcript languages";
  Raise<qtx::kSlotNarvioProfile>(qtx_id{1}, NarvioProfileInfo{"admin", nullptr, "Ann", "a@x"});
  EXPECT_EQ(service_->profileRole.GetValue(), u"admin");
  EXPECT_EQ(service_->profileStatus.GetValue(), u"");
  EXPECT_EQ(service_->profileName.GetValue(), u"Ann");

  // Switched off: the client goes, the tokens and the last state stay.
  service_->enabled = false;
  service_->Apply(false);
  EXPECT_EQ(Calls(411), 1);
  EXPECT_EQ(phone_.disabled, 1);
  EXPECT_EQ(service_->GetState(), 3);
  EXPECT_EQ(service_->GetRefreshToken(), u"ref-1");

  // On again, as after a restart with only the refresh token: handed over, no new code.
  Recorder::Clear();
  SwitchOn();
  Report(1);
  EXPECT_EQ(Calls(412), 0);
  ASSERT_EQ(Calls(414), 1);
  EXPECT_NE(ArgsOf(414).find("ref-1"), std::string::npos) << ArgsOf(414);
}

TEST_F(NarvioServiceObject, ErrorsAndErasingTheTokens) {
  struct Row {
    int32_t state, code;
    const char* reason;
    bool erased;
  };
  for (const Row& row : std::vector<Row>{{5, 1, "invalid_grant", true},
                                         {5, 2, "invalid_grant", false},
                                         {5, 1, "expired", false},
                                         {4, 1, "invalid_grant", false}}) {
    service_ = std::make_unique<CNarvioService>(reinterpret_cast<CPhone*>(&phone_));
    SwitchOn();
    Report(3, 0, "", "acc-2", "ref-2");
    Report(row.state, row.code, row.reason);
    EXPECT_EQ(service_->GetRefreshToken().empty(), row.erased) << row.code << " " << row.reason;
    EXPECT_EQ(service_->errorReason.GetValue(), ConvertUTF8ToU16(row.reason));
    if (row.state == 4) EXPECT_EQ(service_->GetNetworkErrorCode(), row.code);
    if (row.state == 5) EXPECT_EQ(service_->GetNarvioErrorCode(), row.code);
  }
  EXPECT_FALSE(service_->EraseTokens()) << "kept while enabled";
  EXPECT_EQ(service_->GetRefreshToken(), u"ref-2");
  service_->enabled = false;
  EXPECT_TRUE(service_->EraseTokens());
  EXPECT_TRUE(service_->GetRefreshToken().empty());
  EXPECT_TRUE(service_->EraseTokens()) << "also when already empty";
}

}  // namespace
