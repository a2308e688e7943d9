// The headset plug-in kinds: the four built-in ones (each switched on by a boolean of the
// HID options, its library in "Plugins" beside the program) and a user-configured one from
// the configured plug-in list. Application thread only.
#pragma once

#include <string>

#include "app/options/PluginConfig.h"
#include "app/plugins/ExternalPluginObjectWrapper.h"

class IPlugin {
 public:
  virtual ~IPlugin() = default;
  virtual std::u16string GetId() const = 0;
  virtual std::u16string GetLibraryPath() const = 0;
  // The kind's feature is enabled.
  virtual bool IsAllowed() const = 0;
  virtual bool IsSame(const IPlugin& other) const = 0;
};

class CFirstPartyPlugin : public IPlugin {
 public:
  CFirstPartyPlugin(CExternalPluginAPIBinding* permissions, CExternalPluginAPIBinding* hidOptions)
      : permissions_(permissions), hidOptions_(hidOptions) {}
  bool IsAllowed() const override { return permissions_.Check(GetFeatureName()); }
  bool IsSame(const IPlugin& other) const override;
  std::u16string GetLibraryPath() const override;
  // The HID option that switches the kind on.
  virtual std::u16string GetOptionName() const = 0;
  virtual std::u16string GetFeatureName() const = 0;
  virtual std::u16string GetLibraryName() const = 0;

 private:
  CFeaturePermissionsAPIObject permissions_;
  CExternalPluginAPIBinding* hidOptions_;  // not owned
};

// One built-in kind by its texts.
template <const char16_t* Id, const char16_t* Library, const char16_t* Feature, const char16_t* Option>
class TFirstPartyPlugin : public CFirstPartyPlugin {
 public:
  using CFirstPartyPlugin::CFirstPartyPlugin;
  std::u16string GetId() const override { return Id; }
  std::u16string GetOptionName() const override { return Option; }
  std::u16string GetFeatureName() const override { return Feature; }
  std::u16string GetLibraryName() const override { return Library; }
};

namespace plugin_kind_texts {
inline constexpr char16_t kGenericId[] = u"FirstParty:Generic";
inline constexpr char16_t kGenericLibrary[] = u"headlink-generic.so";
inline constexpr char16_t kGenericFeature[] = u"handset_generic";
inline constexpr char16_t kGenericOption[] = u"useGenericHID";
inline constexpr char16_t kJabraId[] = u"FirstParty:Jabra";
inline constexpr char16_t kJabraLibrary[] = u"headlink-jb.so";
inline constexpr char16_t kJabraFeature[] = u"handset_jabra";
inline constexpr char16_t kJabraOption[] = u"useJabraHID";
inline constexpr char16_t kPlantronicsId[] = u"FirstParty:Plantronics";
inline constexpr char16_t kPlantronicsLibrary[] = u"headlink-rest.so";
inline constexpr char16_t kPlantronicsFeature[] = u"handset_plantronics";
inline constexpr char16_t kPlantronicsOption[] = u"usePlantronicsHID";
inline constexpr char16_t kSennheiserId[] = u"FirstParty:Sennheiser";
inline constexpr char16_t kSennheiserLibrary[] = u"headlink-ws.so";
inline constexpr char16_t kSennheiserFeature[] = u"handset_sennheiser";
inline constexpr char16_t kSennheiserOption[] = u"useSennheiserHID";
}  // namespace plugin_kind_texts

using CGenericPlugin = TFirstPartyPlugin<plugin_kind_texts::kGenericId, plugin_kind_texts::kGenericLibrary,
                                         plugin_kind_texts::kGenericFeature, plugin_kind_texts::kGenericOption>;
using CJabraPlugin = TFirstPartyPlugin<plugin_kind_texts::kJabraId, plugin_kind_texts::kJabraLibrary,
                                       plugin_kind_texts::kJabraFeature, plugin_kind_texts::kJabraOption>;
using CPlantronicsPlugin =
    TFirstPartyPlugin<plugin_kind_texts::kPlantronicsId, plugin_kind_texts::kPlantronicsLibrary,
                      plugin_kind_texts::kPlantronicsFeature, plugin_kind_texts::kPlantronicsOption>;
using CSennheiserPlugin =
    TFirstPartyPlugin<plugin_kind_texts::kSennheiserId, plugin_kind_texts::kSennheiserLibrary,
                      plugin_kind_texts::kSennheiserFeature, plugin_kind_texts::kSennheiserOption>;

class CThirdPartyPlugin : public IPlugin {
 public:
  // description: the list entry behind the item, when it is a vendor plug-in description.
  CThirdPartyPlugin(CExternalPluginAPIBinding* permissions, const std::u16string& name,
                    const std::u16string& libraryPath, hid::thirdParty::CPluginConfig* description = nullptr)
      : permissions_(permissions), libraryPath_(libraryPath), name_(name), description_(description) {}
  std::u16string GetId() const override { return u"TPP:" + name_; }
  std::u16string GetLibraryPath() const override { return libraryPath_; }
  bool IsAllowed() const override { return permissions_.Check(u"handset_third_party"); }
  bool IsSame(const IPlugin& other) const override;
  // The entry passes the acceptance check now: its library may have been replaced since the
  // discovery accepted it, or the entry edited into Config.xml. No description: false.
  bool PassesCheck() const { return description_ && description_->Verify(); }

 private:
  CFeaturePermissionsAPIObject permissions_;
  std::u16string libraryPath_;
  std::u16string name_;
  TRefCountPtr<hid::thirdParty::CPluginConfig> description_;  // held while the item is
};

// Why a vendor library may not run, or empty when it may: the library and its folder must
// belong to root and be writable by nobody else, so that what was checked is what runs.
std::string VendorLibraryRefusal(const std::string& path);
