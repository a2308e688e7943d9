// The shortcut list: its section of Config.xml, its API classes and what it sends the shell.
#include "app/options/ShortcutOptions.h"

#include <memory>
#include <stdexcept>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"

namespace {
constexpr const char* kSource = "ShortcutOptions";
constexpr const char16_t* kFeature = u"shortcuts";
}  // namespace

CShortcut::CShortcut(const CShortcutKeyCombination& combination, const CVariant& action)
    : CShortcutBase(combination, action, false), CAPIObject(GetShortcutClass(APITypeKey<CShortcut>())) {}

void CShortcut::Persist(PropertyBag& bag, bool save) {
  enabled.Persist(bag, u"enabled", save, false);
  global.Persist(bag, u"global", save, false);
  keyCombination.CPersistent::Persist(bag, u"key_combination", save, false);
  action.Persist(bag, u"action", save, false);
  CPersistent::Persist(bag, save);
}

CAPIClass* GetShortcutClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    using T = CShortcut;
    c->AddProperty(u"global", new CAccessorBasic<T, CPropertyBoolean>(&T::global));
    c->AddProperty(u"enabled", new CAccessorBasic<T, CPropertyBoolean>(&T::enabled));
    c->AddProperty(u"action", NewReadOnlyAccessor<T>([](T& t) { return t.GetAction(); }));
    c->AddProperty(u"ctrl", NewReadOnlyAccessor<T>([](T& t) { return CVariant::FromBool(t.keyCombination.IsCtrl()); }));
    c->AddProperty(u"shift",
                   NewReadOnlyAccessor<T>([](T& t) { return CVariant::FromBool(t.keyCombination.IsShift()); }));
    c->AddProperty(u"alt", NewReadOnlyAccessor<T>([](T& t) { return CVariant::FromBool(t.keyCombination.IsAlt()); }));
    c->AddProperty(u"command",
                   NewReadOnlyAccessor<T>([](T& t) { return CVariant::FromBool(t.keyCombination.IsCommand()); }));
    c->AddProperty(u"key", NewReadOnlyAccessor<T>([](T& t) { return CVariant::FromLong(t.keyCombination.GetKey()); }));
    AddCommonMethods<T>(c.get());
    return c;
  }();
  return apiClass.get();
}

CShortcutOptions::CShortcutOptions(IFeaturePermissionChecker& permissions, IApplicationMessageSender* sender)
    : CAPIObject(GetShortcutOptionsClass(APITypeKey<CShortcutOptions>())), permissions_(permissions), sender_(sender) {
  if (permissions_.IsFeatureEnabled(kFeature)) Send(u"shortcutstartdetector", {});
}

void CShortcutOptions::Send(const char16_t* name, const std::vector<CVariant>& arguments) {
  if (sender_) sender_->SendApplicationMessage(name, arguments);
}

void CShortcutOptions::Persist(PropertyBag& bag, bool save) {
  // A load replaces the list: appended, the phone's second load of Config.xml (for
  // "config-path") mixed two files' shortcuts and saved the mixture.
  if (!save && bag.IsValid() && !IsLoadDisabled()) Clear();
  PersistItems(bag, u"shortcut", save, [this](PropertyBag& item) { return LoadShortcut(item); });
}

CShortcut* CShortcutOptions::FindByCombination(const CShortcutKeyCombination& combination) const {
  for (size_t i = 0; i < GetCount(); ++i) {
    if (GetAt(i)->keyCombination == combination) return GetAt(i);
  }
  return nullptr;
}

TRefCountPtr<CShortcut> CShortcutOptions::LoadShortcut(PropertyBag& bag) {
  try {
    CShortcutKeyCombination combination(bag, u"key_combination");
    CPropertyVariantConfiguration action;
    action.Persist(bag, u"action", false, false);
    if (FindByCombination(combination)) {
      LogApp(kSource, __LINE__, eLogLevelError, u"Ignoring key combination because we already have the same one.");
      return {};
    }
    auto* shortcut = new CShortcut(combination, action.GetValue());
    shortcut->AddRef();
    return TRefCountPtr<CShortcut>::Adopt(shortcut);
  } catch (const std::invalid_argument& e) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Failed to load key combination - ", UTF8ToU16(e.what()));
    return {};
  }
}

bool CShortcutOptions::Apply() {
  UnregisterAllShortcuts();
  if (!permissions_.IsFeatureEnabled(kFeature)) return true;
  for (size_t i = 0; i < GetCount(); ++i) RegisterShortcut(*GetAt(i));
  return true;
}

void CShortcutOptions::UnregisterAllShortcuts() { Send(u"shortcutunregisterall", {}); }

void CShortcutOptions::RegisterShortcut(const CShortcut& shortcut) {
  if (!shortcut.IsEnabled()) return;
  const CShortcutKeyCombination& k = shortcut.keyCombination;
  Send(u"shortcutregister", {CVariant::FromBool(shortcut.IsGlobal()), CVariant::FromBool(k.IsCtrl()),
                             CVariant::FromBool(k.IsShift()), CVariant::FromBool(k.IsAlt()),
                             CVariant::FromBool(k.IsCommand()), CVariant::FromLong(k.GetKey()), shortcut.GetAction()});
}

void CShortcutOptions::MethodItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  const uint64_t index = context.arguments[0].GetNumber();  // unsigned: -1 is out of range
  CShortcut* shortcut = index < GetCount() ? GetAt(static_cast<size_t>(index)) : nullptr;
  const int code = shortcut ? kDone : kNoItem;
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1],
                                                     {CVariant(code), shortcut ? CVariant(shortcut) : CVariant()});
  context.result = CVariant(code);
}

void CShortcutOptions::MethodAddShortcut(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(7, {CVariant::BOOLEAN, CVariant::BOOLEAN, CVariant::BOOLEAN, CVariant::BOOLEAN,
                                        CVariant::LONG, CVariant::STRING, CVariant::SCRIPTOBJECT})) {
    return;
  }
  const std::vector<CVariant>& a = context.arguments;
  TRefCountPtr<CShortcut> shortcut;
  try {
    CShortcutKeyCombination combination(a[0].GetBool(), a[1].GetBool(), a[2].GetBool(), a[3].GetBool(),
                                        static_cast<ShortcutKey>(static_cast<int32_t>(a[4].GetNumber())));
    auto* made = new CShortcut(combination, a[5]);
    made->AddRef();
    shortcut = TRefCountPtr<CShortcut>::Adopt(made);
  } catch (const std::invalid_argument&) {
    context.result = CVariant(static_cast<int>(kNotAcceptable));
    return;
  }
  int code = kDone;
  if (FindByCombination(shortcut->keyCombination)) {
    code = kAlreadyListed;
  } else {
    Append(shortcut);
  }
  CAPIProviderManager::GetInstance().ExecuteCallback(
      context.provider, a[6], {CVariant(code), code == kDone ? CVariant(shortcut.Get()) : CVariant()});
  context.result = CVariant(code);
}

void CShortcutOptions::MethodRemoveShortcut(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  // The live object the argument names; anything else is no shortcut.
  auto* given =
      dynamic_cast<CShortcut*>(CAPIProviderManager::GetInstance().FindLiveObject(context.arguments[0].GetNumber()));
  if (!given) {
    context.result = CVariant(static_cast<int>(kNotAcceptable));
    return;
  }
  if (CShortcut* listed = FindByCombination(given->keyCombination)) Remove(listed);
  context.result = CVariant(static_cast<int>(kDone));
}

void CShortcutOptions::MethodApply(TAPIMethodContext& context) {
  Apply();
  context.result = CVariant(static_cast<int>(kDone));
}

CAPIClass* GetShortcutOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    using T = CShortcutOptions;
    c->AddProperty(u"count", NewReadOnlyAccessor<T>([](T& t) { return CVariant::FromSize(t.GetCount()); }));
    c->AddMethod(u"itemAt", new CMethod<T>(&T::MethodItemAt), {IndexAt(0)});
    c->AddMethod(u"addShortcut", new CMethod<T>(&T::MethodAddShortcut), {IntegerAt<int32_t>(4)});
    c->AddMethod(u"removeShortcut", new CMethod<T>(&T::MethodRemoveShortcut));
    c->AddMethod(u"apply", new CMethod<T>(&T::MethodApply));
    AddCommonMethods<T>(c.get());
    return c;
  }();
  return apiClass.get();
}
