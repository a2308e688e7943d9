// The popup options: defaults, their API names and file keys, the section "popup" loaded
// with missing and unreadable keys, and the reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OptionsTestSupport.h"
#include "app/options/PopupOptions.h"

namespace optionstest {
namespace {

// Each property: API name, key in the section, a value other than the default, the file
// text of that value.
struct Row {
  const char16_t* api;
  const char* key;
  CVariant other;
  const char* otherText;
};
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {u"checkForFocus", "check_for_focus", CVariant::FromBool(false), "false"},
      {u"enablePeerStatusPopups", "peer_status", CVariant::FromBool(false), "false"},
      {u"enableIMPopups", "im", CVariant::FromBool(false), "false"},
      {u"enableCallPopups", "call", CVariant::FromBool(false), "false"},
      {u"enableVoiceMailPopups", "voice_mail", CVariant::FromBool(false), "false"},
      {u"enableAudioDevicePopups", "audio_device", CVariant::FromBool(false), "false"},
      {u"enableNetworkPopups", "network", CVariant::FromBool(false), "false"},
      {u"enableRemoteCallPopups", "remote_call", CVariant::FromBool(false), "false"},
      {u"enableNativePopups", "use_native_popups", CVariant::FromBool(false), "false"},
      {u"autoCloseTime", "auto_close_time", CVariant::FromLong(42), "42"},
  };
  return rows;
}

std::string Element(const Row& row, const std::string& text) {
  return "<" + std::string(row.key) + ">" + text + "</" + row.key + ">";
}

class PopupOptionsTest : public ::testing::Test {
 protected:
  RecordingProvider provider_;
};

TEST_F(PopupOptionsTest, FreshObjectSavesTheDefaultsInTableOrder) {
  CPopupOptions popup;
  std::string saved = LoadAndSave(popup, u"popup", "<popup/>");
  size_t last = 0;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.key);
    const std::string expected = Element(row, row.api == std::u16string(u"autoCloseTime") ? "15" : "true");
    const size_t at = saved.find(expected);
    ASSERT_NE(at, std::string::npos) << saved;
    EXPECT_GT(at, last);
    last = at;
    auto [ok, value] = provider_.Get(popup, row.api);
    EXPECT_TRUE(ok);
    EXPECT_EQ(value.GetNumber(), row.api == std::u16string(u"autoCloseTime") ? 15u : 1u);
  }
}

// Each property written through the API is saved under its own key and read back from it.
TEST_F(PopupOptionsTest, APIWritesReachTheirKeys) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.key);
    CPopupOptions popup;
    ASSERT_TRUE(provider_.Set(popup, row.api, row.other));
    const std::string saved = LoadAndSave(popup, u"popup", "<popup/>");
    EXPECT_NE(saved.find(Element(row, row.otherText)), std::string::npos) << saved;

    CPopupOptions loaded;
    LoadAndSave(loaded, u"popup", "<popup>" + Element(row, row.otherText) + "</popup>");
    EXPECT_EQ(provider_.Get(loaded, row.api).second.GetNumber(), row.other.GetNumber());
  }
}

// Missing keys keep the values held; unreadable ones too; the others load.
TEST_F(PopupOptionsTest, MissingAndUnreadableKeysKeepTheirValues) {
  CPopupOptions popup;
  popup.enableCallPopups = CPropertyBoolean(false);
  LoadAndSave(popup, u"popup",
              "<popup><im>false</im><network>maybe</network><auto_close_time>x</auto_close_time>"
              "<use_native_popups>false</use_native_popups></popup>");
  EXPECT_FALSE(popup.enableIMPopups.GetValue());
  EXPECT_FALSE(popup.enableNativePopups.GetValue());
  EXPECT_TRUE(popup.enableNetworkPopups.GetValue());    // unreadable
  EXPECT_EQ(popup.autoCloseTime.GetValue(), 15);        // unreadable
  EXPECT_FALSE(popup.enableCallPopups.GetValue());      // missing: kept
  EXPECT_TRUE(popup.checkForFocus.GetValue());          // missing: default
}

TEST_F(PopupOptionsTest, ResetRestoresTheDefaultsAndMarksEveryProperty) {
  CPopupOptions popup;
  for (const Row& row : Rows()) ASSERT_TRUE(provider_.Set(popup, row.api, row.other));
  std::vector<IModifiable*> properties = {&popup.checkForFocus,         &popup.enablePeerStatusPopups,
                                          &popup.enableIMPopups,        &popup.enableCallPopups,
                                          &popup.enableVoiceMailPopups, &popup.enableAudioDevicePopups,
                                          &popup.enableNetworkPopups,   &popup.enableRemoteCallPopups,
                                          &popup.enableNativePopups,    &popup.autoCloseTime};
  for (IModifiable* p : properties) p->ResetModified();
  popup.Reset();
  for (const Row& row : Rows()) {
    EXPECT_EQ(provider_.Get(popup, row.api).second.GetNumber(), row.api == std::u16string(u"autoCloseTime") ? 15u : 1u);
  }
  for (IModifiable* p : properties) EXPECT_TRUE(p->IsModified());
  // Even a property whose value did not change is marked by the reset.
  for (IModifiable* p : properties) p->ResetModified();
  popup.Reset();
  for (IModifiable* p : properties) EXPECT_TRUE(p->IsModified());
}

TEST_F(PopupOptionsTest, ClassListsTheTenPropertiesAndTheCommonMethods) {
  CAPIClass* descriptor = GetPopupOptionsClass(APITypeKey<CPopupOptions>());
  EXPECT_EQ(descriptor, GetPopupOptionsClass(APITypeKey<CPopupOptions>()));
  EXPECT_EQ(descriptor->GetProperties().size(), Rows().size());
  for (const Row& row : Rows()) EXPECT_NE(descriptor->FindProperty(row.api), nullptr);
  for (const char16_t* m : {u"setUserData", u"getUserData", u"setChangeCallback"})
    EXPECT_NE(descriptor->FindMethod(m), nullptr);
  EXPECT_EQ(descriptor->GetMethods().size(), 3u);
}

}  // namespace
}  // namespace optionstest
