// Vendor plug-in descriptions and their persisted API list (PluginConfig.h).
#include "app/options/PluginConfig.h"

#include <algorithm>
#include <memory>

#include "app/framework/APIProviderManager.h"

namespace hid::thirdParty {

namespace {
constexpr int kOutOfRange = 12;
}  // namespace

const TEnumTuples& CPropertyPluginArchitectureStrings::ENUMTuples() {
  static const TEnumTuples table = {{u"x86", 0}, {u"x86_64", 1}};
  return table;
}

CAPIClass* GetPluginConfigClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CPluginConfig;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"name", new CAccessorBasic<C, CPropertyString>(&C::name, eAccessReadOnly));
    c->AddProperty(u"version", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::version, eAccessReadOnly));
    c->AddProperty(u"vendorName", new CAccessorBasic<C, CPropertyString>(&C::vendorName, eAccessReadOnly));
    c->AddProperty(u"description", new CAccessorBasic<C, CPropertyString>(&C::description, eAccessReadOnly));
    c->AddProperty(u"pluginPath", new CAccessorBasic<C, CPropertyString>(&C::pluginPath, eAccessReadOnly));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CPluginConfig::CPluginConfig() : CAPIObject(GetPluginConfigClass(APITypeKey<CPluginConfig>())) { Reset(); }

void CPluginConfig::Reset() {
  name = CPropertyString();
  version = CPropertyIntegerBase<int>(0);
  vendorName = CPropertyString();
  signature = CPropertyString();
  certificatePEM = CPropertyString();
  description = CPropertyString();
  pluginPath = CPropertyString();
  architecture = ePluginArchitectureX86_64;
}

void CPluginConfig::Persist(PropertyBag& bag, bool save) {
  name.Persist(bag, u"name", save, false);
  version.Persist(bag, u"version", save, false);
  vendorName.Persist(bag, u"vendor_name", save, false);
  signature.Persist(bag, u"signature", save, false);
  if (save) {
    for (const CPropertyString& pem : intermediatePEMs) {
      if (pem.IsSaveDisabled()) continue;
      CPropertyBag child(bag, u"intermediate_PEM", pem.GetValue(), true, bag.GetNoSave());
    }
  } else {
    std::vector<CPropertyString> loaded;
    for (const PersistentItem& element : bag.GetChildren(u"intermediate_PEM")) {
      CPropertyBag child(element, false);
      std::u16string text;
      child.GetValue(text);
      loaded.emplace_back(text);
    }
    intermediatePEMs = std::move(loaded);
  }
  certificatePEM.Persist(bag, u"PEM", save, false);
  description.Persist(bag, u"description", save, false);
  pluginPath.Persist(bag, u"plugin_path", save, false);
  architecture.Persist(bag, u"architecture", save, false);
  CPersistent::Persist(bag, save);
}

bool CPluginConfig::IsSameDescription(const CPluginConfig& other) const {
  return name == other.name && version.GetValue() == other.version.GetValue() && vendorName == other.vendorName &&
         signature == other.signature && description == other.description && pluginPath == other.pluginPath;
}

CAPIClass* GetAPIPersistentPluginConfigListClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CAPIPersistentPluginConfigList;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddMethod(u"removeItem", new CMethod<C>(&C::APIRemove));
    c->AddProperty(u"count", NewReadOnlyAccessor<C>([](C& list) { return CVariant::FromSize(list.GetCount()); }));
    c->AddMethod(u"itemAt", new CMethod<C>(&C::APIItemAt), {IndexAt(0)});
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CAPIPersistentPluginConfigList::CAPIPersistentPluginConfigList()
    : CAPIObject(GetAPIPersistentPluginConfigListClass(APITypeKey<CAPIPersistentPluginConfigList>())) {}

void CAPIPersistentPluginConfigList::SortByName() {
  // Stable, so that entries of one name keep the order they were added in.
  std::stable_sort(
      items_.begin(), items_.end(),
      [](const TRefCountPtr<CPluginConfig>& a, const TRefCountPtr<CPluginConfig>& b) { return a->name < b->name; });
}

void CAPIPersistentPluginConfigList::RemoveIf(const std::function<bool(const CPluginConfig&)>& drop) {
  items_.erase(
      std::remove_if(items_.begin(), items_.end(), [&drop](const TRefCountPtr<CPluginConfig>& p) { return drop(*p); }),
      items_.end());
}

bool CAPIPersistentPluginConfigList::ContainsName(const std::u16string& name) const {
  return std::any_of(begin(), end(),
                     [&name](const TRefCountPtr<CPluginConfig>& p) { return p->name.GetValue() == name; });
}

void CAPIPersistentPluginConfigList::APIRemove(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  auto* given =
      dynamic_cast<CPluginConfig*>(CAPIProviderManager::GetInstance().FindLiveObject(context.arguments[0].GetNumber()));
  if (!given) {
    context.result = CVariant(static_cast<int>(eAPIResultWrongArgument));
    return;
  }
  // The given entry may be one of this list's own: held, so that removing it does not free
  // what the rest are compared with.
  TRefCountPtr<CPluginConfig> hold(given);
  RemoveIf([&hold](const CPluginConfig& entry) { return entry.IsSameDescription(*hold); });
  context.result = CVariant(static_cast<int>(eAPIResultSuccess));
}

void CAPIPersistentPluginConfigList::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  // Unsigned over all 64 bits: a negative index is out of range, as is 2^32 + 1.
  const uint64_t index = context.arguments[0].GetNumber();
  CPluginConfig* entry = index < GetCount() ? GetAt(static_cast<size_t>(index)) : nullptr;
  const int code = entry != nullptr ? 0 : kOutOfRange;
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1],
                                                     {CVariant(code), entry ? CVariant(entry) : CVariant()});
  context.result = CVariant(code);
}

}  // namespace hid::thirdParty
