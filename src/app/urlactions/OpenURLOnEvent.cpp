// The URL action list: its Config.xml section, the runs for an event and its API class.
#include "app/urlactions/OpenURLOnEvent.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "app/account/OptionEnums.h"
#include "app/framework/APIProviderManager.h"

namespace {

enum : int { kDone = 0, kIndexOutOfRange = 12 };
using Method = CMethod<COpenURLOnEvent>;

void Answer(TAPIMethodContext& context, const CVariant& callback, int code, COpenURLOnEventItem* item) {
  std::vector<CVariant> arguments{CVariant(code), item ? CVariant::ScriptHandle(item->GetIdentity()) : CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, callback, arguments);
  context.result = CVariant(code);
}

void ItemAt(COpenURLOnEvent& list, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  // Compared unsigned: a negative index lies outside too.
  const uint64_t index = context.arguments[0].GetNumber();
  const CVariant callback = context.arguments[1];
  if (index >= list.GetCount()) {
    Answer(context, callback, kIndexOutOfRange, nullptr);
    return;
  }
  Answer(context, callback, kDone, list.GetAt(static_cast<size_t>(index)));
}

void AddItem(COpenURLOnEvent& list, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  auto* item = new COpenURLOnEventItem(list.GetPhone());
  list.Append(item);
  Answer(context, context.arguments[0], kDone, item);
}

void RemoveItem(COpenURLOnEvent& list, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  // Only a live object is looked at: a reference to an action already deleted names nothing.
  const auto* item = dynamic_cast<COpenURLOnEventItem*>(
      CAPIProviderManager::GetInstance().FindLiveObject(context.arguments[0].GetNumber()));
  if (item == nullptr) {
    context.result = CVariant(eAPIResultWrongArgument);
    return;
  }
  list.Remove(item);
  context.result = CVariant(kDone);
}

}  // namespace

CAPIClass* GetOpenURLOnEventClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count", NewReadOnlyAccessor<COpenURLOnEvent>(
                                 [](COpenURLOnEvent& list) { return CVariant::FromSize(list.GetCount()); }));
    c->AddMethod(u"itemAt", new Method(&ItemAt), {IndexAt(0)});
    c->AddMethod(u"addItem", new Method(&AddItem));
    c->AddMethod(u"removeItem", new Method(&RemoveItem));
    AddCommonMethods<COpenURLOnEvent>(c.get());
    return c;
  }();
  return apiClass.get();
}

COpenURLOnEvent::COpenURLOnEvent(CPhone* phone)
    : TPhoneAwarePropertyArray<COpenURLOnEventItem>(phone),
      CAPIObject(GetOpenURLOnEventClass(APITypeKey<COpenURLOnEvent>())) {}

COpenURLOnEvent::~COpenURLOnEvent() = default;

void COpenURLOnEvent::Persist(PropertyBag& bag, bool save) { PersistItems(bag, u"open_url_on_event_item", save); }

void COpenURLOnEvent::Execute(int32_t trigger, CCall* call) {
  if (trigger != kTriggerCall && trigger != kTriggerPresence) return;
  for (size_t position = 0; position < GetCount(); ++position) {
    COpenURLOnEventItem* item = GetAt(position);
    if (static_cast<int32_t>(item->type.GetValue()) == trigger) item->Execute(call);
  }
}

bool COpenURLOnEvent::Remove(const COpenURLOnEventItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return false;
  COpenURLOnEventItem* doomed = *it;
  items_.erase(it);
  delete doomed;
  return true;
}
