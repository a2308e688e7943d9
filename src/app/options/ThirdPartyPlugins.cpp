// The vendor plug-in container (ThirdPartyPlugins.h): persistence, discovery and the API.
#include "app/options/ThirdPartyPlugins.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace hid::thirdParty {

namespace {

// "whitelist" and "blacklist": the list objects, read only; their change reports are the
// container's.
class CListAccessor final : public IAccessorBase {
 public:
  explicit CListAccessor(bool white) : white_(white) {}
  bool HasModifiable() const override { return true; }
  IModifiable* GetModifiable(IAPIObjectBase* object) const override {
    CAPIPersistentPluginConfigList* list = Find(object);
    return list ? static_cast<IModifiable*>(list) : nullptr;
  }
  bool Get(IAPIObjectBase* object, TAPIGetterContext& context) const override {
    CAPIPersistentPluginConfigList* list = Find(object);
    if (!list) return false;
    context.result = CVariant::ScriptHandle(list->GetIdentity());
    return true;
  }
  bool Set(IAPIObjectBase*, TAPISetterContext&) const override { return false; }
  bool CanSet() const override { return false; }
  int32_t ValueType() const override { return CVariant::SCRIPTOBJECT; }

 private:
  CAPIPersistentPluginConfigList* Find(IAPIObjectBase* object) const {
    auto* plugins = dynamic_cast<CPlugins*>(object);
    if (!plugins) return nullptr;
    return white_ ? &plugins->GetWhitelist() : &plugins->GetBlacklist();
  }
  bool white_;
};

template <class T>
T* LiveObject(const CVariant& value) {
  return dynamic_cast<T*>(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
}

void PersistList(CAPIPersistentPluginConfigList& list, PropertyBag& bag, const std::u16string& name, bool save) {
  CPropertyBag child(bag, name, save, bag.GetNoSave());
  if (!child.IsValid()) return;  // a missing element leaves the list as it was
  // The phone loads Config.xml a second time for "config-path": appending would mix the two
  // files' entries and save the mixture.
  if (!save) list.Clear();
  list.PersistItems(child, u"plugin", save, [](PropertyBag&) { return MakeCounted<CPluginConfig>(); });
}

}  // namespace

CAPIClass* GetPluginsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CPlugins;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"whitelist", new CListAccessor(true));
    c->AddProperty(u"blacklist", new CListAccessor(false));
    c->AddMethod(u"applyPluginAction", new CMethod<C>(&C::APIApplyPluginAction), {IntegerAt<int32_t>(1)});
    c->AddMethod(u"movePlugin", new CMethod<C>(&C::APIMovePlugin));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CPlugins::CPlugins(const std::string& folder) : CAPIObject(GetPluginsClass(APITypeKey<CPlugins>())), folder_(folder) {
  AttachModifiedListeners();
  FillBuiltInCAList(BuiltInCAText());
}

void CPlugins::Persist(PropertyBag& bag, bool save) {
  PersistList(whitelist_, bag, u"whitelist", save);
  PersistList(blacklist_, bag, u"blacklist", save);
  if (!save) {
    whitelist_.SortByName();
    blacklist_.SortByName();
  }
  CPersistent::Persist(bag, save);
}

void CPlugins::Reset() {
  pending_.clear();
  whitelist_.Clear();
  blacklist_.Clear();
}

bool CPlugins::ScanFolder() {
  std::error_code error;
  std::filesystem::directory_iterator it(folder_, error);
  // A missing or unreadable folder ends the scan with what it found so far.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    TRefCountPtr<CPluginConfig> found = MakeCounted<CPluginConfig>();
    if (!found->PersistXMLFile(UTF8ToU16(it->path().string()), u"vorlan_plugin", false, false)) continue;
    if (!found->Verify()) continue;
    auto place = std::find_if(pending_.begin(), pending_.end(),
                              [&found](const TRefCountPtr<CPluginConfig>& p) { return !(p->name < found->name); });
    // The first manifest of a name wins.
    if (place != pending_.end() && (*place)->name == found->name) continue;
    pending_.insert(place, found);
  }
  return !error;
}

void CPlugins::Apply() {
  LogApp(__FILE__, __LINE__, eLogLevelDebug, u"Applying third party plugins");
  pending_.clear();
  whitelist_.RemoveIf([](const CPluginConfig& entry) { return !entry.Verify(); });
  if (!ScanFolder()) return;  // a missing or unreadable folder: no report, no offer
  std::erase_if(pending_, [this](const TRefCountPtr<CPluginConfig>& p) {
    return whitelist_.ContainsName(p->name.GetValue()) || blacklist_.ContainsName(p->name.GetValue());
  });
  whitelist_.ReportChange();
  for (const TRefCountPtr<CPluginConfig>& entry : std::vector<TRefCountPtr<CPluginConfig>>(pending_))
    CAPIProviderManager::GetInstance().FireCallback(eAPICallbackHidPlugin,
                                                    {CVariant(entry.Get()), CVariant(u"plugged_in")});
}

void CPlugins::APIApplyPluginAction(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::SCRIPTOBJECT, CVariant::LONG})) return;
  auto* given = LiveObject<CPluginConfig>(context.arguments[0]);
  const int64_t action = static_cast<int64_t>(context.arguments[1].GetNumber());
  auto found = given ? std::find_if(pending_.begin(), pending_.end(),
                                    [given](const TRefCountPtr<CPluginConfig>& p) { return p->name == given->name; })
                     : pending_.end();
  if (found == pending_.end() || action < 0 || action > 2) {
    context.result = CVariant(static_cast<int>(eAPIResultWrongArgument));
    return;
  }
  if (action != 2) {
    CAPIPersistentPluginConfigList& list = action == 0 ? whitelist_ : blacklist_;
    list.Append(TRefCountPtr<CPluginConfig>(given));
    list.SortByName();
    list.ReportChange();
  }
  pending_.erase(found);
  context.result = CVariant(static_cast<int>(eAPIResultSuccess));
}

void CPlugins::APIMovePlugin(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::SCRIPTOBJECT, CVariant::SCRIPTOBJECT})) return;
  auto* list = LiveObject<CAPIPersistentPluginConfigList>(context.arguments[0]);
  auto* given = LiveObject<CPluginConfig>(context.arguments[1]);
  if (list != &whitelist_ && list != &blacklist_) {
    if (list) LogApp(__FILE__, __LINE__, eLogLevelError, u"Invalid list provided");
    context.result = CVariant(static_cast<int>(eAPIResultWrongArgument));
    return;
  }
  if (!given || !list->Contains(given)) {
    context.result = CVariant(static_cast<int>(eAPIResultWrongArgument));
    return;
  }
  TRefCountPtr<CPluginConfig> moved(given);
  CAPIPersistentPluginConfigList& other = list == &whitelist_ ? blacklist_ : whitelist_;
  list->Remove(given);
  other.Append(moved);
  other.SortByName();
  other.ReportChange();
  whitelist_.ReportChange();
  context.result = CVariant(static_cast<int>(eAPIResultSuccess));
}

}  // namespace hid::thirdParty
