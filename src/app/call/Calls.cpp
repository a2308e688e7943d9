// The call list: snapshots by state, origin and flag, the look-up by engine call handle,
// and the API class ("count", "itemAt"). Application thread.
#include "app/call/Calls.h"

#include <memory>
#include <vector>

#include "app/framework/APIProviderManager.h"

CCalls::CCalls(CPhone* phone) : CAPIObject(GetCallsClass(APITypeKey<CCalls>())), CPhoneAwareClass(phone) {}

TRefCountPtr<CCalls> CCalls::Create(const CCalls& source, int32_t state, int32_t origin, Predicate predicate, bool negate) {
  auto* created = new CCalls(source.GetPhone());
  created->AddRef();
  TRefCountPtr<CCalls> out = TRefCountPtr<CCalls>::Adopt(created);
  for (const TRefCountPtr<CCall>& call : source) {
    if (state != 0 && call->GetState() != state) continue;
    if (origin != 0 && call->GetOrigin() != origin) continue;
    // The predicate sees only the calls that passed both filters.
    if (predicate != nullptr && ((*call).*predicate)() == negate) continue;
    out->Append(call);
  }
  return out;
}

TRefCountPtr<CCall> CCalls::FindByCallHandle(uint64_t handle) const {
  for (const TRefCountPtr<CCall>& call : items_) {
    XWrapperImp::ICallControl* control = call->GetControl();
    if (control != nullptr && control->GetHandle() == handle) return call;
  }
  return {};
}

void CCalls::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  // Compared without sign: a negative index is out of range like any too large one.
  const uint64_t index = context.arguments[0].GetNumber();
  std::vector<CVariant> answer;
  if (index < GetCount()) {
    answer = {CVariant(0), CVariant(GetAt(static_cast<size_t>(index)))};
    context.result = CVariant(0);
  } else {
    answer = {CVariant(12), CVariant()};
    context.result = CVariant(12);
  }
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}

CAPIClass* GetCallsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  c->AddProperty(u"count", NewReadOnlyAccessor<CCalls>([](CCalls& calls) { return CVariant::FromSize(calls.GetCount()); }));
  c->AddMethod(u"itemAt", new CMethod<CCalls>(&CCalls::APIItemAt), {IndexAt(0)});
  AddCommonMethods<CCalls>(c);
  return c;
}
