// CHIDOptions: which headset plug-ins the softphone uses (one switch per built-in vendor
// plug-in, a Yealink switch only the API sees) and the list of third-party plug-ins. The
// section "hid" of Config.xml and the phone's "optionsHID". The plug-in host reads it through
// the API whenever a change callback fires; Apply makes sure every change of a switch is
// reported. Not reset by the options root. Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/options/ThirdPartyPlugins.h"

class CFeaturePermissionsManager;

class CHIDOptions : public CPersistent, public IResettable, public CAPIObject {
 public:
  // features: the phone's, not owned; null behaves as every feature off.
  explicit CHIDOptions(CFeaturePermissionsManager* features);
  ~CHIDOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // With force the change callbacks fire once; then every switch reports its next change.
  // The plug-in list applies itself while "handset_third_party" is enabled.
  void Apply(bool force);
  void APIApply(TAPIMethodContext& context) { Apply(false); }
  hid::thirdParty::CPlugins& GetPlugins() { return plugins_; }

  CPropertyBoolean useYealinkHID;  // the API's only: never persisted, never reset
  CPropertyBoolean useGenericHID;
  CPropertyBoolean useJabraHID;
  CPropertyBoolean usePlantronicsHID;
  CPropertyBoolean useSennheiserHID;

 private:
  CFeaturePermissionsManager* features_;
  hid::thirdParty::CPlugins plugins_;
};

CAPIClass* GetHIDOptionsClass(uint64_t typeKey);
