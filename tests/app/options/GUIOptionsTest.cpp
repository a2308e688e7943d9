// The GUI options: defaults and reset, the section "gui" with a missing key, the skin under
// the feature "change_skin", the read-only custom property tree, no change callbacks, and the
// phone's reset of the group before it loads Config.xml.
#include <gtest/gtest.h>

#include <string>

#include "OptionsTestSupport.h"
#include "app/options/GUIOptions.h"

namespace optionstest {
namespace {

using GUIOptionsTest = OptionsEngineTest;

void ExpectDefaults(CGUIOptions& gui, EventProvider& provider) {
  EXPECT_FALSE(provider.Get(gui, u"collapseOnHangup").second.GetBool());
  EXPECT_EQ(provider.Get(gui, u"language").second.GetText(), u"english");
  EXPECT_EQ(provider.Get(gui, u"skin").second.GetText(), u"Default");
  EXPECT_TRUE(provider.Get(gui, u"showUpgradeWizardOnStartup").second.GetBool());
  EXPECT_EQ(gui.GetCustomProperties().GetType(), ECUSTOM_PROPERTY_SUBTREE);
  EXPECT_TRUE(gui.GetCustomProperties().GetChildren().empty());
}

TEST_F(GUIOptionsTest, DefaultsResetAndTheSection) {
  CGUIOptions gui(&phone_);
  ExpectDefaults(gui, provider_);
  const std::string saved = LoadAndSave(gui, u"gui",
                                        "<gui><collapse_on_hangup>true</collapse_on_hangup><skin>Dark</skin>"
                                        "<custom_properties type=\"subtree\"><zoom type=\"long\">3</zoom>"
                                        "</custom_properties><show_upgrade_wizard>false</show_upgrade_wizard></gui>");
  EXPECT_EQ(saved,
            "<?xml version=\"1.0\"?>\n<gui>\n  <collapse_on_hangup>true</collapse_on_hangup>\n"
            "  <language>english</language>\n  <skin>Dark</skin>\n"
            "  <custom_properties type=\"subtree\">\n    <zoom type=\"long\">3</zoom>\n  </custom_properties>\n"
            "  <show_upgrade_wizard>false</show_upgrade_wizard>\n</gui>\n");
  EXPECT_EQ(provider_.Get(gui, u"language").second.GetText(), u"english");  // missing: kept
  gui.Reset();
  ExpectDefaults(gui, provider_);
}

TEST_F(GUIOptionsTest, SkinObeysChangeSkin) {
  CGUIOptions gui(&phone_);
  EXPECT_TRUE(provider_.Set(gui, u"skin", CVariant(u"Night")));
  EXPECT_EQ(provider_.Get(gui, u"skin").second.GetText(), u"Night");

  DisableFeature(u"change_skin");
  EXPECT_TRUE(provider_.Set(gui, u"skin", CVariant(u"Day")));  // success, nothing changes
  EXPECT_EQ(provider_.Get(gui, u"skin").second.GetText(), u"Night");
  const std::string saved = LoadAndSave(gui, u"gui", "<gui><skin>Dark</skin></gui>");
  EXPECT_EQ(saved.find("<skin>"), std::string::npos) << saved;
  EXPECT_EQ(gui.skin.GetValue(), u"Night");
}

TEST_F(GUIOptionsTest, CustomPropertiesAreOneReadOnlyNodeAndNothingCallsBack) {
  CGUIOptions gui(&phone_);
  const CVariant first = provider_.Get(gui, u"customProperties").second;
  EXPECT_EQ(first.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_EQ(first.GetNumber(), provider_.Get(gui, u"customProperties").second.GetNumber());
  EXPECT_EQ(first.GetNumber(), gui.GetCustomProperties().GetIdentity());
  EXPECT_FALSE(provider_.Set(gui, u"customProperties", CVariant(u"x")));

  provider_.Call(gui, u"setChangeCallback", {CVariant::ScriptHandle(9)});
  for (const char16_t* name : {u"language", u"collapseOnHangup", u"showUpgradeWizardOnStartup"}) {
    gui.collapseOnHangup.ResetModified();
    gui.language.ResetModified();
    gui.showUpgradeWizard.ResetModified();
    EXPECT_TRUE(provider_.Set(gui, name, name == std::u16string(u"language") ? CVariant(u"german") : CVariant(1)));
  }
  EXPECT_TRUE(provider_.executed.empty());
  EXPECT_EQ(gui.language.GetValue(), u"german");
}

// A custom property that Config.xml no longer holds is gone after the next load: the phone
// resets the group before it reads the file.
TEST_F(GUIOptionsTest, PhoneResetsTheGroupBeforeALoad) {
  TempDir data;
  phone_.GetApplicationPaths().SetDataFolder(UTF8ToU16(data.path));
  CGUIOptions& gui = phone_.GetOptions().gui;
  ASSERT_TRUE(phone_.PersistOptions(true));
  gui.GetCustomProperties().FindOrAddChild(u"stale")->SetString(u"x");
  gui.language = CPropertyString(u"french");
  ASSERT_TRUE(phone_.PersistOptions(false));
  EXPECT_EQ(gui.GetCustomProperties().FindChild(u"stale"), nullptr);
  EXPECT_EQ(gui.language.GetValue(), u"english");
}

}  // namespace
}  // namespace optionstest
