// Provider callback registration and the active-objects API class.
#include "app/framework/APIProvider.h"

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

const TEnumTuples& CPropertyAPICallbackStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"phone", 0},           {u"call", 1},
      {u"contact", 2},         {u"contact-service", 3},
      {u"history-filter", 4},  {u"account", 5},
      {u"conference", 6},      {u"audio-level", 7},
      {u"video-stream", 8},    {u"external-device", 9},
      {u"audio-player", 10},   {u"profile", 11},
      {u"certificate", 12},    {u"file-transfer", 13},
      {u"chat-session", 14},   {u"remote-call", 15},
      {u"shortcut-action", 16}, {u"hid-plugin", 17},
      {u"probe-account", 18},  {u"popup-notification", 19},
      {u"tray-menu-item", 20}, {u"file-dialog-item", 21},
      {u"http-request", 22},   {u"narvio-service", 23},
      {u"call-summary", 24},
  };
  return table;
}

IAPIProviderBase::~IAPIProviderBase() {
  // Newest first, as the consumer would have let them go.
  std::vector<Kept> kept = std::move(kept_);
  kept_.clear();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    if (it->letGo) it->letGo();
}

bool IAPIProviderBase::RefuseAtHoldLimit(TAPIMethodContext& context) const {
  if (holdLimit == 0 || HeldCount() < holdLimit) return false;
  context.refusal = Concat(u"Limit reached: this connection holds ", Int64ToU16(static_cast<int64_t>(holdLimit)),
                           u" objects (pins and kept filters, players and imports); let some go first");
  context.result = CVariant(1);
  return true;
}

void IAPIProviderBase::KeepUntilEnd(uint64_t identity, std::function<void()> letGo) {
  kept_.push_back({identity, std::move(letGo)});
}

void IAPIProviderBase::ForgetKept(uint64_t identity) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->identity != identity) continue;
    kept_.erase(it);
    return;
  }
}

bool IAPIProvider::SetCallback(const std::u16string& name, const CVariant& value) {
  std::u16string lowered = U16ToLower(name);
  for (const auto& entry : CPropertyAPICallbackStrings::ENUMTuples()) {
    if (U16ToLower(entry.first) == lowered) {
      callbacks_[static_cast<size_t>(entry.second)] = value;
      return true;
    }
  }
  LogApp("APIProvider", __LINE__, eLogLevelError, u"APIProvider : Failed to set callback ", name);
  return false;
}

namespace {

// The live, counted API object a SCRIPTOBJECT argument names, or null.
TRefCount* LiveCountedObject(const CVariant& value) {
  if (value.GetType() != CVariant::SCRIPTOBJECT || value.GetNumber() == 0) return nullptr;
  CAPIObject* object = CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber());
  return object ? dynamic_cast<TRefCount*>(object) : nullptr;
}

}  // namespace

CAPIActiveObjects::CAPIActiveObjects() : CAPIObject(GetAPIActiveObjectsClass(APITypeKey<CAPIActiveObjects>())) {}

void CAPIActiveObjects::AddObject(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  TRefCount* object = LiveCountedObject(context.arguments[0]);
  if (!object || !context.provider || object->GetRefCount() <= 0) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  if (context.provider->RefuseAtHoldLimit(context)) return;
  context.provider->heldObjects.emplace_back(object);
  context.result = CVariant(eAPIResultSuccess);
}

void CAPIActiveObjects::RemoveObject(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  TRefCount* object = LiveCountedObject(context.arguments[0]);
  if (!object || !context.provider) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  auto& held = context.provider->heldObjects;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->Get() == object) {
      held.erase(it);
      context.result = CVariant(eAPIResultSuccess);
      return;
    }
  }
  context.result = CVariant(1);
}

CAPIClass* GetAPIActiveObjectsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  c->AddProperty(u"count", new CAccessorCustom<CAPIActiveObjects>(
                               [](CAPIActiveObjects&, TAPIGetterContext& ctx) {
                                 ctx.result = CVariant::FromSize(ctx.provider ? ctx.provider->heldObjects.size() : 0);
                                 return true;
                               },
                               nullptr));
  c->AddMethod(u"addObject", new CMethod<CAPIActiveObjects>(&CAPIActiveObjects::AddObject));
  c->AddMethod(u"removeObject", new CMethod<CAPIActiveObjects>(&CAPIActiveObjects::RemoveObject));
  AddCommonMethods<CAPIActiveObjects>(c);
  return c;
}
