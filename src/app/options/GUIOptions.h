// CGUIOptions: the settings of the HTML user interface itself (collapse on hang-up, language,
// skin, the upgrade wizard at start-up) and the custom property tree in which the page keeps
// values of its own. The section "gui" of Config.xml and the phone's "optionsGUI"; nothing
// acts on the values but the page, and the skin obeys the feature "change_skin".
// Application thread.
#pragma once

#include "app/base/CustomProperty.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"

class CGUIOptions : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  explicit CGUIOptions(CPhone* phone);
  ~CGUIOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // Whether the phone's features allow changing the skin (false without a phone).
  bool CanChangeSkin() const;
  CCustomProperty& GetCustomProperties() { return *customProperties_; }

  CPropertyBoolean collapseOnHangup;
  CPropertyString language;  // any text; the page knows which languages exist
  CPropertyString skin;      // loaded, saved and changed only while "change_skin" is enabled

 private:
  TRefCountPtr<CCustomProperty> customProperties_;  // the root "custom_properties"; always a subtree

 public:
  CPropertyBoolean showUpgradeWizard;
};

CAPIClass* GetGUIOptionsClass(uint64_t typeKey);
