// The feature tree's entry and list: searches, persistence and the entry's API class.
#include "app/features/FeaturePermission.h"

#include <memory>

const TEnumTuples& CPropertyPermissionModeStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"restriction", ePermissionModeRestriction},
      {u"normal", ePermissionModeNormal},
      {u"hide", ePermissionModeHide},
      {u"advertize", ePermissionModeAdvertize},
  };
  return table;
}

// ---- list ----

namespace {

template <class Match>
TRefCountPtr<CFeaturePermission> FindFirst(const CFeaturePermissions& list, const Match& match) {
  for (const TRefCountPtr<CFeaturePermission>& entry : list) {
    if (match(*entry)) return entry;
    if (TRefCountPtr<CFeaturePermission> found = FindFirst(entry->GetChildren(), match)) return found;
  }
  return {};
}

}  // namespace

TRefCountPtr<CFeaturePermission> CFeaturePermissions::FindByName(const std::u16string& name) const {
  return FindFirst(*this, [&name](const CFeaturePermission& e) { return e.GetName() == name; });
}

TRefCountPtr<CFeaturePermission> CFeaturePermissions::FindByCodecID(int codecId) const {
  return FindFirst(*this, [codecId](const CFeaturePermission& e) { return e.GetCodecId() == codecId; });
}

TRefCountPtr<CFeaturePermission> CFeaturePermissions::Add(CFeaturePermission* entry) {
  TRefCountPtr<CFeaturePermission> held(entry);
  Append(held);
  return held;
}

TRefCountPtr<CFeaturePermission> CFeaturePermissions::CreatePermission(const std::u16string& name, bool present,
                                                                       bool enabled, ePermissionMode_tag mode,
                                                                       CFeaturePermission* parent) {
  auto* entry = new CFeaturePermission(name, present, enabled, mode, parent);
  entry->AddRef();
  TRefCountPtr<CFeaturePermission> created = TRefCountPtr<CFeaturePermission>::Adopt(entry);
  if (parent) {
    parent->AddChild(entry);
  } else {
    Add(entry);
  }
  return created;
}

void CFeaturePermissions::Persist(PropertyBag& bag, bool save) {
  // The factory never creates: a stored element names an entry of this very list or is
  // skipped with everything nested in it. An element naming an entry of another level would
  // otherwise be appended here and sit in the tree twice under two parents.
  PersistItems(bag, u"feature", save, [this](PropertyBag& element) -> TRefCountPtr<CFeaturePermission> {
    std::u16string name;
    if (!element.GetValue(u"name", name)) return {};
    TRefCountPtr<CFeaturePermission> found = FindByName(name);
    if (!found || !Contains(found.Get())) return {};
    return found;
  });
}

bool CFeaturePermissions::IsModified() const {
  for (const TRefCountPtr<CFeaturePermission>& entry : *this)
    if (entry->IsModified()) return true;
  return false;
}

void CFeaturePermissions::SetModified(bool modified) {
  for (const TRefCountPtr<CFeaturePermission>& entry : *this) entry->SetModified(modified);
}

// ---- entry ----

CFeaturePermission::CFeaturePermission() : CAPIObject(GetFeaturePermissionClass(APITypeKey<CFeaturePermission>())) {
  CFeaturePermission::Reset();
  ClearCodecAttributes();
}

CFeaturePermission::CFeaturePermission(const std::u16string& entryName, bool isPresent, bool isEnabled,
                                       ePermissionMode_tag entryMode, CFeaturePermission* parent)
    : CFeaturePermission() {
  name = CPropertyString(entryName);
  present = CPropertyBoolean(isPresent);
  enabled = CPropertyBoolean(isEnabled);
  mode = entryMode;
  parent_ = parent;
  ClearCodecAttributes();
}

void CFeaturePermission::ClearCodecAttributes() {
  codecId = ECODEC_UNKNOWN;
  priority = CPropertyIntegerBase<int>(INT_MAX);
  codecDefaultEnabled = false;
}

void CFeaturePermission::SetCodecAttributes(CodecEnum_tag id, int defaultPriority, bool enabledByDefault) {
  codecId = id;
  priority = CPropertyIntegerBase<int>(defaultPriority);
  codecDefaultEnabled = enabledByDefault;
}

bool CFeaturePermission::IsEnabled() const {
  for (const CFeaturePermission* entry = this; entry; entry = entry->parent_)
    if (!entry->present.GetValue() || !entry->enabled.GetValue()) return false;
  return true;
}

void CFeaturePermission::Persist(PropertyBag& bag, bool save) {
  name.Persist(bag, u"name", save, false);
  enabled.Persist(bag, u"enabled", save, false);
  mode.Persist(bag, u"mode", save, false);
  if (GetCodecId() >= 0) {
    priority.Persist(bag, u"priority", save, false);
    codecId.Persist(bag, u"codec_id", save, false);
  }
  children.Persist(bag, save);
  CPersistent::Persist(bag, save);
}

void CFeaturePermission::Reset() {
  name = CPropertyString();
  enabled = CPropertyBoolean(false);
  present = CPropertyBoolean(false);
  codecId = ECODEC_UNKNOWN;
  priority = CPropertyIntegerBase<int>(INT_MAX);
  children.Reset();
}

bool CFeaturePermission::IsModified() const {
  return name.IsModified() || present.IsModified() || enabled.IsModified() || mode.IsModified() ||
         codecId.IsModified() || priority.IsModified() || children.IsModified();
}

void CFeaturePermission::SetModified(bool modified) {
  name.SetModified(modified);
  present.SetModified(modified);
  enabled.SetModified(modified);
  mode.SetModified(modified);
  codecId.SetModified(modified);
  priority.SetModified(modified);
  children.SetModified(modified);
}

CAPIClass* GetFeaturePermissionClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CFeaturePermission;
  c->AddProperty(u"name", new CAccessorBasic<T, CPropertyString>(&T::name, eAccessReadOnly));
  c->AddProperty(u"present", new CAccessorBasic<T, CPropertyBoolean>(&T::present, eAccessReadOnly));
  c->AddProperty(u"enabled", new CAccessorBasic<T, CPropertyBoolean>(&T::enabled, eAccessReadOnly));
  c->AddProperty(u"mode", new CAccessorBasic<T, CPropertyPermissionMode>(&T::mode, eAccessReadOnly));
  c->AddProperty(u"codecID", new CAccessorBasic<T, decltype(T::codecId)>(&T::codecId, eAccessReadOnly));
  c->AddProperty(u"priority", new CAccessorBasic<T, CPropertyIntegerBase<int>>(&T::priority, eAccessReadOnly));
  c->AddProperty(u"available", new CAccessorCustom<T>(
                                   [](T& t, TAPIGetterContext& ctx) {
                                     ctx.result = CVariant::FromBool(t.IsEnabled());
                                     return true;
                                   },
                                   nullptr));
  c->AddProperty(u"parent", new CAccessorCustom<T>(
                                [](T& t, TAPIGetterContext& ctx) {
                                  if (t.GetParent()) ctx.result = CVariant(t.GetParent());
                                  return true;
                                },
                                nullptr));
  AddCommonMethods<T>(c);
  return c;
}
