// The HID options: the section "hid", the change reports Apply arms, and the API class.
#include "app/options/HIDOptions.h"

#include <memory>

#include "app/base/CommonPaths.h"
#include "app/features/FeaturePermissionsManager.h"
#include "app/framework/TextConvert.h"

namespace {

// "thirdPartyHID": the plug-in list as an object, read only; its changes are the options'.
class CPluginsAccessor final : public IAccessorBase {
 public:
  bool HasModifiable() const override { return true; }
  IModifiable* GetModifiable(IAPIObjectBase* object) const override {
    auto* hid = dynamic_cast<CHIDOptions*>(object);
    return hid ? static_cast<IModifiable*>(&hid->GetPlugins()) : nullptr;
  }
  bool Get(IAPIObjectBase* object, TAPIGetterContext& context) const override {
    auto* hid = dynamic_cast<CHIDOptions*>(object);
    if (!hid) return false;
    context.result = CVariant::ScriptHandle(hid->GetPlugins().GetIdentity());
    return true;
  }
  bool Set(IAPIObjectBase*, TAPISetterContext&) const override { return false; }
  bool CanSet() const override { return false; }
  int32_t ValueType() const override { return CVariant::SCRIPTOBJECT; }
};

}  // namespace

CAPIClass* GetHIDOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CHIDOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"useYealinkHID", new CAccessorBasic<C, CPropertyBoolean>(&C::useYealinkHID));
    c->AddProperty(u"useGenericHID", new CAccessorBasic<C, CPropertyBoolean>(&C::useGenericHID));
    c->AddProperty(u"useJabraHID", new CAccessorBasic<C, CPropertyBoolean>(&C::useJabraHID));
    c->AddProperty(u"usePlantronicsHID", new CAccessorBasic<C, CPropertyBoolean>(&C::usePlantronicsHID));
    c->AddProperty(u"useSennheiserHID", new CAccessorBasic<C, CPropertyBoolean>(&C::useSennheiserHID));
    c->AddProperty(u"thirdPartyHID", new CPluginsAccessor);
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CHIDOptions::CHIDOptions(CFeaturePermissionsManager* features)
    : CAPIObject(GetHIDOptionsClass(APITypeKey<CHIDOptions>())), features_(features),
      plugins_(U16ToUTF8(GetThirdPartyPluginFolder())) {
  Reset();
  // Last, so that construction reports nothing; the switches stay marked until the first
  // Apply, and until then an API write reports nothing either.
  AttachModifiedListeners();
}

void CHIDOptions::Persist(PropertyBag& bag, bool save) {
  useGenericHID.Persist(bag, u"use_generic_hid", save, false);
  useJabraHID.Persist(bag, u"use_jabra_hid", save, false);
  usePlantronicsHID.Persist(bag, u"use_plantronics_hid", save, false);
  useSennheiserHID.Persist(bag, u"use_sennheiser_hid", save, false);
  plugins_.Persist(bag, u"third_party_hid", save, false);
  CPersistent::Persist(bag, save);
}

void CHIDOptions::Reset() {
  useGenericHID = CPropertyBoolean(false);
  useJabraHID = CPropertyBoolean(true);
  usePlantronicsHID = CPropertyBoolean(true);
  useSennheiserHID = CPropertyBoolean(true);
}

void CHIDOptions::Apply(bool force) {
  // A switch reports only when it turns modified: the forced report goes through one switch,
  // and observers read every setting again.
  if (force) useJabraHID.SetModified(true);
  useGenericHID.ResetModified();
  useJabraHID.ResetModified();
  useYealinkHID.ResetModified();
  usePlantronicsHID.ResetModified();
  useSennheiserHID.ResetModified();
  if (features_ && features_->IsFeatureEnabled(u"handset_third_party")) plugins_.Apply();
}
