// The custom property tree: node operations, the typed XML form and the API class.
#include "app/base/CustomProperty.h"

#include <libxml/tree.h>

#include <vector>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {

const char16_t* const kTypeTexts[] = {u"",         u"long", u"string",   u"boolean",
                                      u"datetime", u"enum", u"textenum", u"subtree"};

std::u16string TypeText(int type) {
  if (type < 0 || type > ECUSTOM_PROPERTY_SUBTREE) return {};
  return kTypeTexts[type];
}

bool ParseStoredBoolean(const std::u16string& text) {
  const std::u16string lowered = U16ToLower(text);
  return lowered == u"true" || lowered == u"yes" || lowered == u"on" || lowered == u"1";
}

// The page may choose any name, the empty one included, but the name becomes an element
// name: a name XML does not allow would make Config.xml unreadable at the next start, and
// every setting would be lost with it. A prefix is refused too, since no namespace is bound.
bool IsElementName(const std::u16string& name) {
  if (name.empty()) return false;
  const std::string name8 = U16ToUTF8(name);
  return xmlValidateNCName(reinterpret_cast<const xmlChar*>(name8.c_str()), 0) == 0;
}

}  // namespace

CAPIClass* GetCustomPropertyClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CCustomProperty;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"name", NewReadOnlyAccessor<C>([](C& node) { return CVariant(node.GetName()); }));
    c->AddMethod(u"addBoolean", new CMethod<C>(&C::APIAddBoolean));
    c->AddMethod(u"addString", new CMethod<C>(&C::APIAddString));
    c->AddMethod(u"addLong", new CMethod<C>(&C::APIAddLong), {IntegerAt<int32_t>(1)});
    c->AddMethod(u"addSubtree", new CMethod<C>(&C::APIAddSubtree));
    c->AddMethod(u"remove", new CMethod<C>(&C::APIRemove));
    c->AddMethod(u"getType", new CMethod<C>(&C::APIGetType));
    c->AddMethod(u"getString", new CMethod<C>(&C::APIGetString));
    c->AddMethod(u"getLong", new CMethod<C>(&C::APIGetLong));
    c->AddMethod(u"getBoolean", new CMethod<C>(&C::APIGetBoolean));
    c->AddMethod(u"findChild", new CMethod<C>(&C::APIFindChild));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CCustomProperty::CCustomProperty(const std::u16string& name)
    : CAPIObject(GetCustomPropertyClass(APITypeKey<CCustomProperty>())), name_(name) {}

bool CCustomProperty::SetBoolean(bool value) {
  value_ = std::make_unique<CPropertyBoolean>(value);
  type_ = ECUSTOM_PROPERTY_BOOLEAN;
  return true;
}

bool CCustomProperty::SetString(const std::u16string& text) {
  value_ = std::make_unique<CPropertyString>(text);
  type_ = ECUSTOM_PROPERTY_STRING;
  return true;
}

bool CCustomProperty::SetLong(int64_t value) {
  value_ = std::make_unique<CPropertyIntegerBase<int>>(static_cast<int>(static_cast<uint32_t>(value)));
  type_ = ECUSTOM_PROPERTY_LONG;
  return true;
}

bool CCustomProperty::SetSubtree() {
  value_.reset();
  type_ = ECUSTOM_PROPERTY_SUBTREE;
  return true;
}

CCustomProperty* CCustomProperty::FindChild(const std::u16string& name) const {
  for (const TRefCountPtr<CCustomProperty>& child : children_)
    if (child->name_ == name) return child.Get();
  return nullptr;
}

CCustomProperty* CCustomProperty::FindOrAddChild(const std::u16string& name) {
  if (CCustomProperty* found = FindChild(name)) return found;
  children_.push_front(MakeCounted<CCustomProperty>(name));
  return children_.front().Get();
}

void CCustomProperty::RemoveChildren(const std::u16string& name) {
  children_.remove_if([&name](const TRefCountPtr<CCustomProperty>& child) { return child->name_ == name; });
}

void CCustomProperty::Clear() {
  children_.clear();
  type_ = ECUSTOM_PROPERTY_NONE;
}

void CCustomProperty::Persist(PropertyBag& bag, const std::u16string& name, bool save, bool skipSave) {
  if (value_) value_->Persist(bag, name, save, skipSave);
}

void CCustomProperty::Persist(PropertyBag& bag, bool save) {
  if (save) {
    if (!IsSaveDisabled()) Save(bag);
    return;
  }
  if (IsLoadDisabled() || !bag.IsValid()) return;
  SetSaveDisabled(bag.GetNoSave());
  CPropertyBag element(bag, name_, false, bag.GetNoSave());
  if (element.IsValid()) LoadChildren(element);
}

void CCustomProperty::Save(PropertyBag& parent) {
  if (type_ != ECUSTOM_PROPERTY_SUBTREE && !value_) return;
  if (!IsElementName(name_)) {
    LogApp(__FILE__, __LINE__, eLogLevelWarning,
           u"Custom property \"" + name_ + u"\" is not saved: its name cannot be an element name.");
    return;
  }
  if (type_ == ECUSTOM_PROPERTY_SUBTREE) {
    CPropertyBag element(parent, name_, false, parent.GetNoSave());
    if (!element.IsValid()) element = CPropertyBag(parent, name_, true, parent.GetNoSave());
    element.SetAttribute(u"type", u"subtree");
    for (const TRefCountPtr<CCustomProperty>& child : children_) child->Persist(element, true);
    return;
  }
  CPropertyBag element(parent, name_, true, parent.GetNoSave());
  value_->Persist(element, true);
  element.SetAttribute(u"type", TypeText(type_));
}

void CCustomProperty::LoadChildren(PropertyBag& element) {
  for (const PersistentItem& item : element.GetAllChildren()) {
    CPropertyBag childElement(item, element.GetNoSave());
    std::u16string type;
    if (!childElement.GetAttribute(u"type", type)) continue;
    CCustomProperty* child = FindOrAddChild(item.node.GetName());
    std::u16string text;
    childElement.GetValue(text);
    if (type == u"boolean") {
      child->SetBoolean(ParseStoredBoolean(text));
    } else if (type == u"long") {
      child->SetLong(U16ToInt64(text, 0));
    } else if (type == u"subtree") {
      child->SetSubtree();
      if (child->IsLoadDisabled()) continue;
      child->SetSaveDisabled(false);
      child->LoadChildren(childElement);
    } else {
      child->SetString(text);
    }
  }
}

// ---- API methods ----

void CCustomProperty::APIAddBoolean(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::BOOLEAN})) return;
  FindOrAddChild(context.arguments[0].GetText())->SetBoolean(context.arguments[1].GetBool());
  context.result = CVariant(0);
}

void CCustomProperty::APIAddString(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::STRING})) return;
  FindOrAddChild(context.arguments[0].GetText())->SetString(context.arguments[1].GetText());
  context.result = CVariant(0);
}

void CCustomProperty::APIAddLong(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::LONG})) return;
  FindOrAddChild(context.arguments[0].GetText())->SetLong(context.arguments[1].GetLong());
  context.result = CVariant(0);
}

void CCustomProperty::APIAddSubtree(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  FindOrAddChild(context.arguments[0].GetText())->SetSubtree();
  context.result = CVariant(0);
}

void CCustomProperty::APIRemove(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
  RemoveChildren(context.arguments[0].GetText());
  context.result = CVariant(0);
}

void CCustomProperty::APIGetType(TAPIMethodContext& context) { context.result = CVariant(type_); }

void CCustomProperty::APIGetString(TAPIMethodContext& context) {
  const auto* text = dynamic_cast<const CPropertyString*>(value_.get());
  if (type_ != ECUSTOM_PROPERTY_STRING) {
    context.result = CVariant(3);
  } else if (!text) {
    context.result = CVariant(1);
  } else {
    context.result = CVariant(text->GetValue());
  }
}

void CCustomProperty::APIGetLong(TAPIMethodContext& context) {
  const auto* number = dynamic_cast<const CPropertyIntegerBase<int>*>(value_.get());
  context.result = type_ == ECUSTOM_PROPERTY_LONG && number ? CVariant::FromLong(number->GetValue()) : CVariant(1);
}

void CCustomProperty::APIGetBoolean(TAPIMethodContext& context) {
  const auto* flag = dynamic_cast<const CPropertyBoolean*>(value_.get());
  context.result = type_ == ECUSTOM_PROPERTY_BOOLEAN && flag ? CVariant::FromBool(flag->GetValue()) : CVariant(1);
}

void CCustomProperty::APIFindChild(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::SCRIPTOBJECT})) return;
  CCustomProperty* child = FindChild(context.arguments[0].GetText());
  const int code = child ? 0 : 1;
  const std::vector<CVariant> arguments{CVariant(code), child ? CVariant(child) : CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], arguments);
  context.result = CVariant(code);
}
