// The HID options: defaults and the section "hid", the Yealink switch the file never sees,
// the change reports Apply arms (one per switch change after an apply, one for a forced
// apply), the plug-in list applied only with "handset_third_party", and its lists in the
// element "third_party_hid".
#include <gtest/gtest.h>

#include <string>

#include "OptionsTestSupport.h"
#include "app/options/HIDOptions.h"

namespace optionstest {
namespace {

class HIDOptionsTest : public OptionsEngineTest {
 protected:
  // The change callbacks run since the last call.
  size_t TakeReports() {
    size_t count = 0;
    for (const auto& [callback, args] : provider_.executed) count += callback.GetNumber() == kCallback;
    provider_.executed.clear();
    return count;
  }
  void Watch(CHIDOptions& hid) { provider_.Call(hid, u"setChangeCallback", {CVariant::ScriptHandle(kCallback)}); }
  size_t ScanLines() {
    size_t count = 0;
    for (const std::string& line : TakeLog()) count += line.rfind("Applying third party plugins", 0) == 0;
    return count;
  }
  static constexpr uint64_t kCallback = 41;
};

TEST_F(HIDOptionsTest, DefaultsSectionAndTheYealinkSwitch) {
  CHIDOptions hid(&phone_.GetPermissionsManager());
  const struct {
    const char16_t* name;
    bool value;
  } defaults[] = {{u"useYealinkHID", false},
                  {u"useGenericHID", false},
                  {u"useJabraHID", true},
                  {u"usePlantronicsHID", true},
                  {u"useSennheiserHID", true}};
  for (const auto& d : defaults) EXPECT_EQ(provider_.Get(hid, d.name).second.GetBool(), d.value) << U16ToUTF8(d.name);

  EXPECT_TRUE(provider_.Set(hid, u"useYealinkHID", CVariant::FromBool(true)));
  const std::string saved = LoadAndSave(hid, u"hid",
                                        "<hid><use_generic_hid>true</use_generic_hid><use_plantronics_hid>false"
                                        "</use_plantronics_hid></hid>");
  // The four switches in their order; the plug-in list writes its own element after them.
  EXPECT_EQ(saved.substr(0, saved.find("  <third_party_hid")),
            "<?xml version=\"1.0\"?>\n<hid>\n  <use_generic_hid>true</use_generic_hid>\n"
            "  <use_jabra_hid>true</use_jabra_hid>\n  <use_plantronics_hid>false</use_plantronics_hid>\n"
            "  <use_sennheiser_hid>true</use_sennheiser_hid>\n");
  EXPECT_EQ(saved.find("yealink"), std::string::npos);
  hid.Reset();
  EXPECT_FALSE(hid.useGenericHID.GetValue());
  EXPECT_TRUE(hid.usePlantronicsHID.GetValue());
  EXPECT_TRUE(hid.useYealinkHID.GetValue());  // not reset either
  EXPECT_FALSE(provider_.Set(hid, u"thirdPartyHID", CVariant(1)));
  const CVariant list = provider_.Get(hid, u"thirdPartyHID").second;
  EXPECT_EQ(list.GetType(), CVariant::SCRIPTOBJECT);
  EXPECT_EQ(list.GetNumber(), hid.GetPlugins().GetIdentity());
}

TEST_F(HIDOptionsTest, ApplyArmsOneReportPerChange) {
  CHIDOptions hid(&phone_.GetPermissionsManager());
  Watch(hid);
  EXPECT_TRUE(provider_.Set(hid, u"useGenericHID", CVariant::FromBool(true)));
  EXPECT_EQ(TakeReports(), 0u);  // still marked from construction

  provider_.Call(hid, u"apply");
  EXPECT_EQ(TakeReports(), 0u);
  EXPECT_TRUE(provider_.Set(hid, u"useGenericHID", CVariant::FromBool(false)));
  EXPECT_EQ(TakeReports(), 1u);
  EXPECT_TRUE(provider_.Set(hid, u"useGenericHID", CVariant::FromBool(true)));
  EXPECT_EQ(TakeReports(), 0u);
  provider_.Call(hid, u"apply");
  EXPECT_TRUE(provider_.Set(hid, u"useYealinkHID", CVariant::FromBool(true)));
  EXPECT_EQ(TakeReports(), 1u);

  hid.Apply(false);
  hid.Apply(false);  // nothing marked: nothing reported
  EXPECT_EQ(TakeReports(), 0u);
  hid.Apply(true);  // once, though nothing changed
  EXPECT_EQ(TakeReports(), 1u);

  // A loaded value that differs reports whatever the state.
  LoadAndSave(hid, u"hid", "<hid><use_sennheiser_hid>false</use_sennheiser_hid></hid>");
  EXPECT_EQ(TakeReports(), 1u);
}

TEST_F(HIDOptionsTest, PluginListAppliesOnlyWithHandsetThirdParty) {
  CHIDOptions hid(&phone_.GetPermissionsManager());
  TakeLog();
  hid.Apply(false);
  EXPECT_EQ(ScanLines(), 1u);
  DisableFeature(u"handset_third_party");
  hid.Apply(true);
  EXPECT_EQ(ScanLines(), 0u);
  CHIDOptions noFeatures(nullptr);
  noFeatures.Apply(true);
  EXPECT_EQ(ScanLines(), 0u);
}

TEST_F(HIDOptionsTest, ThirdPartyListsSurviveLoadAndSave) {
  const std::string element =
      "<third_party_hid>\n    <whitelist>\n      <plugin>\n        <name>Acme &amp; Co</name>\n"
      "        <version>2</version>\n        <vendor_name>Acme</vendor_name>\n        <signature>ab01</signature>\n"
      "        <intermediate_PEM>i1</intermediate_PEM>\n        <PEM>p</PEM>\n        <description>d</description>\n"
      "        <plugin_path>/usr/lib/VorlanPlugins/acme.so</plugin_path>\n        <architecture>x86_64</architecture>\n"
      "      </plugin>\n    </whitelist>\n    <blacklist/>\n  </third_party_hid>";
  const std::string file =
      "<?xml version=\"1.0\"?>\n<hid>\n  <use_generic_hid>false</use_generic_hid>\n"
      "  <use_jabra_hid>true</use_jabra_hid>\n  <use_plantronics_hid>true</use_plantronics_hid>\n"
      "  <use_sennheiser_hid>true</use_sennheiser_hid>\n  " +
      element + "\n</hid>\n";
  CHIDOptions hid(&phone_.GetPermissionsManager());
  EXPECT_EQ(LoadAndSave(hid, u"hid", file), file);
  ASSERT_EQ(hid.GetPlugins().GetWhitelist().GetCount(), 1u);
  EXPECT_EQ(hid.GetPlugins().GetWhitelist()[0]->name.GetValue(), u"Acme & Co");
  // A save into a document that lacks the element writes the lists held in memory.
  EXPECT_EQ(LoadAndSave(hid, u"hid", "<hid/>"), file);
}

}  // namespace
}  // namespace optionstest
