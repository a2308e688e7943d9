// The API classes of the provisioning object and of its server list. Every property is
// read-only and none is observable: clients follow provisioning through the phone events.
#include <memory>

#include "app/framework/APIProviderManager.h"
#include "app/provision/Provision.h"

namespace {

constexpr int kIndexOutOfRange = 12;

template <class C, class F>
void AddReadOnly(CAPIClass* c, const char16_t* name, F read) {
  c->AddProperty(name, NewReadOnlyAccessor<C>(std::move(read)));
}

void ItemAt(CProvisionURLs& urls, TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  // Compared unsigned: a negative index lies outside too.
  const uint64_t index = context.arguments[0].GetNumber();
  const CVariant callback = context.arguments[1];
  const int code = index < urls.GetCount() ? eAPIResultSuccess : kIndexOutOfRange;
  std::vector<CVariant> arguments{CVariant(code), code == eAPIResultSuccess
                                                      ? CVariant(urls.GetAt(static_cast<size_t>(index))->url.GetValue())
                                                      : CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, callback, arguments);
  context.result = CVariant(code);
}

}  // namespace

void CProvision::MethodApply(TAPIMethodContext& context) { context.result = CVariant(Apply() ? 0 : 1); }

void CProvision::MethodAddProviderProvision(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(4, {CVariant::STRING, CVariant::STRING, CVariant::STRING, CVariant::STRING}))
    return;
  const std::vector<CVariant>& a = context.arguments;
  context.result =
      CVariant(AddProviderProvision(a[0].GetText(), a[1].GetText(), a[2].GetText(), a[3].GetText()) ? 0 : 1);
}

CAPIClass* GetProvisionURLsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using U = CProvisionURLs;
  AddReadOnly<U>(c, u"count", [](U& u) { return CVariant::FromSize(u.GetCount()); });
  c->AddMethod(u"itemAt", new CMethod<U>(&ItemAt), {IndexAt(0)});
  AddCommonMethods<U>(c);
  return c;
}

CAPIClass* GetProvisionClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using P = CProvision;
  // The list lives as long as the object: no reference to hold.
  AddReadOnly<P>(c, u"provisionURLs", [](P& p) { return CVariant::ScriptHandle(p.GetURLs().GetIdentity()); });
  AddReadOnly<P>(c, u"enabled", [](P& p) { return CVariant::FromBool(p.GetPreference().enabled.GetValue()); });
  c->AddProperty(u"provisioned", new CAccessorBasic<P, bool>(&P::provisioned_, eAccessReadOnly));
  AddReadOnly<P>(c, u"useAuthentication",
                 [](P& p) { return CVariant::FromBool(p.GetPreference().useAuthentication.GetValue()); });
  AddReadOnly<P>(c, u"userInputAuthentication",
                 [](P& p) { return CVariant::FromBool(p.GetPreference().userInputAuthentication.GetValue()); });
  AddReadOnly<P>(c, u"authenticationType", [](P& p) { return p.GetPreference().authenticationType.ToVariant(); });
  AddReadOnly<P>(c, u"username", [](P& p) { return CVariant(p.GetPreference().user.GetValue()); });
  // Read empty through every provider: a password is never handed out.
  AddReadOnly<P>(c, u"password", [](P&) { return CVariant(u""); });
  AddReadOnly<P>(c, u"passwordFormat", [](P& p) { return p.GetPreference().passwordFormat.ToVariant(); });
  AddReadOnly<P>(c, u"error", [](P& p) { return CVariant(&p.GetError()); });
  c->AddMethod(u"apply", new CMethod<P>(&P::MethodApply));
  c->AddMethod(u"addProviderProvision", new CMethod<P>(&P::MethodAddProviderProvision));
  AddCommonMethods<P>(c);
  return c;
}
