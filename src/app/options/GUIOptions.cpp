// The GUI options: the section "gui", the skin's feature guard and the API class.
#include "app/options/GUIOptions.h"

#include <memory>

#include "app/features/PhoneServices.h"

CAPIClass* GetGUIOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CGUIOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"collapseOnHangup", new CAccessorBasic<C, CPropertyBoolean>(&C::collapseOnHangup));
    c->AddProperty(u"language", new CAccessorBasic<C, CPropertyString>(&C::language));
    c->AddProperty(u"skin", new CAccessorCustom<C>(
                                [](C& gui, TAPIGetterContext& context) {
                                  context.result = gui.skin.ToVariant();
                                  return true;
                                },
                                // Refused silently while the feature is off: the page need
                                // not know the feature to offer the choice.
                                [](C& gui, TAPISetterContext& context) {
                                  if (gui.CanChangeSkin()) gui.skin = CPropertyString(context.value.GetText());
                                  return true;
                                }));
    c->AddProperty(u"customProperties",
                   NewReadOnlyAccessor<C>([](C& gui) { return CVariant(&gui.GetCustomProperties()); }));
    c->AddProperty(u"showUpgradeWizardOnStartup", new CAccessorBasic<C, CPropertyBoolean>(&C::showUpgradeWizard));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CGUIOptions::CGUIOptions(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetGUIOptionsClass(APITypeKey<CGUIOptions>())),
      customProperties_(MakeCounted<CCustomProperty>(u"custom_properties")) {
  Reset();  // no modification listeners: no change of this group reaches a change callback
}

bool CGUIOptions::CanChangeSkin() const {
  IPhoneServices* phone = GetPhoneServices(GetPhone());
  return phone && phone->GetPermissionsManager().IsFeatureEnabled(u"change_skin");
}

void CGUIOptions::Persist(PropertyBag& bag, bool save) {
  collapseOnHangup.Persist(bag, u"collapse_on_hangup", save, false);
  language.Persist(bag, u"language", save, false);
  if (CanChangeSkin()) skin.Persist(bag, u"skin", save, false);
  customProperties_->Persist(bag, save);
  // A provisioned document would leave the tree marked not to be saved: the page's own
  // values are written on every later save all the same.
  customProperties_->SetSaveDisabled(false);
  showUpgradeWizard.Persist(bag, u"show_upgrade_wizard", save, false);
  CPersistent::Persist(bag, save);
}

void CGUIOptions::Reset() {
  collapseOnHangup = CPropertyBoolean(false);
  language = CPropertyString(u"english");
  skin = CPropertyString(u"Default");
  customProperties_->Clear();
  customProperties_->SetSubtree();
  showUpgradeWizard = CPropertyBoolean(true);
}
