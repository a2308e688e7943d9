// Contact property mappings: one contact field of the contact store (an XContact::Property)
// tied to one field of an outside source, which can be switched off, and the persisted list
// of them that an owner fills with its defaults and shows to the user interface. Name
// mappings (the source field is a text name, such as an LDAP attribute) are the LDAP contact
// service's; the Outlook column mappings are in ContactPropertyMappingOutlook.h. Loading only
// updates mappings the list already holds. Application thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/framework/APIClass.h"
#include "app/framework/APIObject.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"
#include "app/framework/TextEnumAccessor.h"
#include "xservice/contact/Builder.h"

// The contact property table: 32 rows, 22 to 25 have none.
struct CPropertyContactPropertyTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
using CPropertyContactPropertyType =
    TPropertyTextEnum<CPropertyContactPropertyTypeStrings, XContact::Property, static_cast<XContact::Property>(0)>;

// A mapping whose source field is a T (its two integers select nothing).
template <class T, int, int>
class CContactPropertyBaseMapping : public TRefCount, public CPersistent, public CAPIObject, public IResettable {
 public:
  CContactPropertyBaseMapping(CAPIClass* apiClass, const CPropertyContactPropertyType& type, const T& mapped)
      : CAPIObject(apiClass), propertyType(type.GetValue()), value(mapped), enabled(true) {}

  using CPersistent::Persist;
  // The property type's text under "property_type" (a text naming no row keeps the old
  // value and text), then "enabled".
  void Persist(PropertyBag& bag, bool save) override {
    propertyType.Persist(bag, u"property_type", save, false);
    enabled.Persist(bag, u"enabled", save, false);
    CPersistent::Persist(bag, save);
  }
  void Reset() override {
    propertyType.SetValue(static_cast<XContact::Property>(0));
    value.Reset();
    enabled = CPropertyBoolean(false);
  }
  // Reads and clears the marks of the three settings and of the mapping itself.
  bool TakeModified() {
    bool any = propertyType.ResetModified();
    any = value.ResetModified() || any;
    any = enabled.ResetModified() || any;
    return ResetModified() || any;
  }

  CPropertyContactPropertyType propertyType;
  T value;  // the source's field
  CPropertyBoolean enabled;
};

// "propertyType" (a LONG: the value, never its text; a write takes only a number of the
// table, since another would be saved with an empty text) and "enabled", for the class
// descriptor of mapping class M.
template <class M>
void GetContactPropertyBaseMappingBaseClass(CAPIClass* c) {
  c->AddProperty(u"propertyType", new CAccessorCustom<M>(
                                      [](M& m, TAPIGetterContext& ctx) {
                                        ctx.result = CVariant(static_cast<int>(m.propertyType.GetValue()));
                                        return true;
                                      },
                                      [](M& m, TAPISetterContext& ctx) {
                                        if (!TextEnumTakes<CPropertyContactPropertyType>(ctx)) return false;
                                        m.propertyType.SetValue(static_cast<XContact::Property>(ctx.value.GetLong()));
                                        ctx.value = CVariant(static_cast<int>(m.propertyType.GetValue()));
                                        return true;
                                      }));
  c->AddProperty(u"enabled", new CAccessorBasic<M, CPropertyBoolean>(&M::enabled));
}

// The persisted list of mappings of class T, in the order the owner added them. Counted, so
// that a script holding it as an object keeps it alive.
template <class T>
class CContactPropertyBaseMappings : public TPersistentRefCountPtrVector<T>, public CAPIObject, public TRefCount {
 public:
  explicit CContactPropertyBaseMappings(CAPIClass* apiClass) : CAPIObject(apiClass) {}

  using CPersistent::Persist;
  // One "attribute_mapping" element per mapping; a stored element updates the list's own
  // mapping that FindMapping gives for it and is skipped without one.
  void Persist(PropertyBag& bag, bool save) override {
    this->PersistItems(bag, u"attribute_mapping", save,
                       [this](PropertyBag& element) { return TRefCountPtr<T>(FindMapping(element)); });
  }
  // The first mapping with the element's property type; none for "unknown", a missing key or
  // a text naming no row.
  virtual T* FindMapping(PropertyBag& element) {
    CPropertyContactPropertyType type;
    type.Persist(element, u"property_type", false, false);
    if (type.GetValue() == 0) return nullptr;
    for (const TRefCountPtr<T>& m : *this)
      if (m->propertyType.GetValue() == type.GetValue()) return m.Get();
    return nullptr;
  }
  // Reads and clears the list's own mark and every mapping's, all in one pass.
  bool TakeModified() {
    bool any = this->ResetModified();
    for (const TRefCountPtr<T>& m : *this) any = m->TakeModified() || any;
    return any;
  }
};

// "count" and "itemAt" (index, callback → the callback gets (0, mapping) or (12, empty)).
template <class L>
void GetContactPropertyBaseMappingsBaseClass(CAPIClass* c) {
  c->AddProperty(u"count", NewReadOnlyAccessor<L>([](L& l) { return CVariant::FromSize(l.GetCount()); }));
  c->AddMethod(u"itemAt", new CMethod<L>([](L& l, TAPIMethodContext& ctx) {
                 if (!ctx.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
                 // Compared unsigned: a negative index lies outside too.
                 const uint64_t index = static_cast<uint64_t>(ctx.arguments[0].GetNumber());
                 auto* mapping = index < l.GetCount() ? l.GetAt(static_cast<size_t>(index)) : nullptr;
                 const int code = mapping ? 0 : 12;
                 CAPIProviderManager::GetInstance().ExecuteCallback(
                     ctx.provider, ctx.arguments[1], {CVariant(code), mapping ? CVariant(mapping) : CVariant()});
                 ctx.result = CVariant(code);
               }), {IndexAt(0)});
}

// The class descriptor of mapping list L: "count", "itemAt" and the common methods; built once.
template <class L>
CAPIClass* GetMappingListClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactPropertyBaseMappingsBaseClass<L>(c.get());
    AddCommonMethods<L>(c.get());
    return c;
  }();
  return descriptor.get();
}

// A name mapping: the source field is a text (an LDAP attribute name; empty is allowed).
class CContactPropertyNameMapping : public CContactPropertyBaseMapping<CPropertyString, 0, 0> {
 public:
  CContactPropertyNameMapping(XContact::Property type, const std::u16string& attributeName);
  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;  // "attribute_name", then the base's keys
  const std::u16string& GetAttributeName() const { return value.GetValue(); }
};

class CContactPropertyNameMappings : public CContactPropertyBaseMappings<CContactPropertyNameMapping> {
 public:
  CContactPropertyNameMappings();
  // Drops every mapping and appends the 14 LDAP defaults, each enabled.
  void SetLdapDefaults();
};

CAPIClass* GetContactPropertyNameMappingClass(uint64_t typeKey);
CAPIClass* GetContactPropertyNameMappingsClass(uint64_t typeKey);
