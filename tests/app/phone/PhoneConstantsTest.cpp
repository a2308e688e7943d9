// The phone API's constants as its class publishes them: the count, the order of the groups
// (first, last and rows between), the values that are easy to get wrong (negative ones, the
// name without its E, values out of registration order, gaps), unique names, no properties
// and the three common methods, and one class for every constants object.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/framework/TextConvert.h"
#include "app/phone/PhoneConstants.h"

namespace {

class PhoneConstantsTest : public ::testing::Test {
 protected:
  const std::vector<std::pair<std::u16string, CVariant>>& List() { return object_.GetAPIClass()->GetConstants(); }
  // Name to (position, value).
  std::map<std::string, std::pair<size_t, int64_t>> Index() {
    std::map<std::string, std::pair<size_t, int64_t>> out;
    for (size_t i = 0; i < List().size(); ++i) out[U16ToUTF8(List()[i].first)] = {i, List()[i].second.GetLong()};
    return out;
  }
  CPhoneConstants object_;
};

TEST_F(PhoneConstantsTest, PublishesEveryConstantOnceAsALong) {
  ASSERT_EQ(List().size(), 516u);
  EXPECT_EQ(GetPhoneConstantCount(), 516u);
  std::set<std::u16string> names;
  for (const auto& [name, value] : List()) {
    EXPECT_TRUE(names.insert(name).second) << U16ToUTF8(name);
    EXPECT_EQ(value.GetType(), CVariant::LONG) << U16ToUTF8(name);
    EXPECT_GE(value.GetLong(), INT32_MIN);
    EXPECT_LE(value.GetLong(), INT32_MAX);
  }
  EXPECT_EQ(U16ToUTF8(List().front().first), "EORIGIN_UNKNOWN");
  EXPECT_EQ(List().front().second.GetLong(), 0);
  EXPECT_EQ(U16ToUTF8(List().back().first), "ENARVIO_SERVICE_ERROR_AUTHORIZATION_DENY");
  EXPECT_EQ(List().back().second.GetLong(), 4);
}

TEST_F(PhoneConstantsTest, RowsHoldTheirValuesInPublishingOrder) {
  const auto index = Index();
  struct Row {
    const char* name;
    int64_t value;
  } rows[] = {
      {"EAPI_ERROR_ALREADY_STARTED", 11},
      {"EDTMF_9", 9},
      {"EDTMF_POUND", 11},
      {"EDTMF_BS", 16},
      {"ECODEC_UNKNOWN", -1},
      {"ECODEC_iLBC_20", 28},
      {"ECODEC_AMR_WB", 39},
      {"OU_CALL_EARLY_MEDIA", 1},
      {"EHISTORY_CALL_DNID", 0x10002000},
      {"EHISTORY_CALL_NARVIO_IDENT", 0x10002250},
      {"EHISTORY_CALL_RECORDING_AUDIO_STARTED", 0x10002300},
      {"EHISTORY_CALL_REMOTE_VIDEO_CODEC", 0x10003600},
      {"EERROR_LAYER_HTTP", 12},
      {"EERROR_LAYER_APPLICATION", 16},
      {"EVIDEO_FRAME_RATE_30", 2},
      {"EFILE_DIALOG_STYLE_FOLDER_MUST_EXIST", 16777216},
      {"ERTP_PROFILE_BOTH_REMOVED", 12},
      {"EPROXY_MODE_DISABLED", 0},
      {"EPROXY_MODE_MANUAL", 2},
      {"EPROXY_MODE_SYSTEM", 1},
      {"EOUTLOOK_FIELD_TYPE_SURNAME", 0x3A11001F},
      {"EOUTLOOK_FIELD_TYPE_INSTANT_MESSAGE", -2141061089},
      {"EOUTLOOK_FIELD_TYPE_EMAIL3_ADDRESS", -2136801249},
      {"EDSCP_NONE", -1},
      {"EDSCP_EF", 46},
      {"ESHORTCUT_KEY_A", 0},
      {"ESHORTCUT_KEY_Z", 25},
      {"ESHORTCUT_KEY_0", 26},
      {"ESHORTCUT_KEY_9", 35},
      {"ESHORTCUT_KEY_F1", 36},
      {"ESHORTCUT_KEY_F12", 47},
      {"ESHORTCUT_KEY_MEDIA_STOP", 64},
      {"EZRTP_KEY_EC38", 3},
  };
  size_t last = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto found = index.find(row.name);
    ASSERT_NE(found, index.end());
    EXPECT_EQ(found->second.second, row.value);
    EXPECT_GT(found->second.first, last);  // the rows above stand in publishing order
    last = found->second.first;
  }
  // Manual is published before system although its value is larger.
  EXPECT_EQ(index.at("EPROXY_MODE_MANUAL").first + 1, index.at("EPROXY_MODE_SYSTEM").first);
  // Runs are consecutive: the twelve function keys follow the digits.
  EXPECT_EQ(index.at("ESHORTCUT_KEY_F12").first - index.at("ESHORTCUT_KEY_0").first, 21u);
}

TEST_F(PhoneConstantsTest, GapsStayGapsAndNoOtherNamesExist) {
  std::map<std::string, std::set<int64_t>> valuesByPrefix;
  for (const auto& [name, value] : List()) {
    const std::string text = U16ToUTF8(name);
    for (const char* prefix : {"EACCOUNT_PROTOCOL_", "ECONTACT_SERVICE_", "EERROR_LAYER_", "ECODEC_"}) {
      if (text.rfind(prefix, 0) == 0 && text.find("_STATE_") == std::string::npos &&
          text.find("_ERROR_") == std::string::npos && text.find("_AUTH") == std::string::npos)
        valuesByPrefix[prefix].insert(value.GetLong());
    }
  }
  EXPECT_FALSE(valuesByPrefix["EACCOUNT_PROTOCOL_"].count(2));
  EXPECT_FALSE(valuesByPrefix["ECONTACT_SERVICE_"].count(4));
  EXPECT_FALSE(valuesByPrefix["EERROR_LAYER_"].count(6));
  EXPECT_FALSE(valuesByPrefix["EERROR_LAYER_"].count(7));
  EXPECT_EQ(valuesByPrefix["ECODEC_"],
            (std::set<int64_t>{-1, 0, 1, 6, 7, 16, 18, 24, 25, 26, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39}));
  for (const char* absent : {"EOU_CALL_EARLY_MEDIA", "EDTMF_UNKNOWN", "ECODEC_ILBC_20", "EPRESENCE_STATE_"}) {
    EXPECT_EQ(Index().count(absent), 0u) << absent;
  }
}

TEST_F(PhoneConstantsTest, NoPropertiesTheCommonMethodsAndOneClass) {
  CAPIClass* apiClass = object_.GetAPIClass();
  EXPECT_TRUE(apiClass->GetProperties().empty());
  std::set<std::u16string> methods;
  for (const auto& entry : apiClass->GetMethods()) methods.insert(entry.first);
  EXPECT_EQ(methods, (std::set<std::u16string>{u"setUserData", u"getUserData", u"setChangeCallback"}));

  CPhoneConstants second;
  EXPECT_EQ(second.GetAPIClass(), apiClass);
  EXPECT_EQ(GetPhoneConstantsClass(0), apiClass);
  EXPECT_EQ(apiClass->GetConstants().size(), 516u);  // registered once

  // The common methods run on the constants object like on any other.
  TAPIMethodContext set(nullptr, {CVariant(u"marker")});
  ASSERT_TRUE(object_.CallMethod(u"setUserData", set));
  TAPIMethodContext get(nullptr, {});
  ASSERT_TRUE(object_.CallMethod(u"getUserData", get));
  EXPECT_EQ(get.result.GetText(), u"marker");
  TAPIGetterContext property(nullptr);
  EXPECT_FALSE(object_.GetProperty(u"EDTMF_POUND", property));
}

}  // namespace
