// Outlook column mappings: a contact property tied to one field of an Outlook contact, named
// by its MAPI property tag (a Unicode string property), with a numeric identifier by which a
// stored mapping finds its counterpart in the list. Data, API and persistence only: no part
// of the phone owns such a list. Application thread.
#pragma once

#include <cstdint>

#include "app/contacts/ContactPropertyMapping.h"

namespace XContact {
// MAPI property tags of the Outlook contact fields (identifier << 16 | PT_UNICODE 0x001F).
enum OutlookProperty : uint32_t { kOutlookUnknown = 0 };
}  // namespace XContact

struct CPropertyContactOutlookPropertyTypeStrings {
  static const TEnumTuples& ENUMTuples();
};
using CPropertyContactOutlookPropertyType =
    TPropertyTextEnum<CPropertyContactOutlookPropertyTypeStrings, XContact::OutlookProperty,
                      static_cast<XContact::OutlookProperty>(0)>;

class CContactPropertyOutlookMapping : public CContactPropertyBaseMapping<CPropertyContactOutlookPropertyType, 0, 0> {
 public:
  CContactPropertyOutlookMapping(int ident, XContact::Property type, XContact::OutlookProperty field);
  using CPersistent::Persist;
  // "field_type", "ident", then the base's "property_type" and "enabled".
  void Persist(PropertyBag& bag, bool save) override;

  CPropertyIntegerBase<int> ident;  // kept by Reset
};

class CContactPropertyOutlookMappings : public CContactPropertyBaseMappings<CContactPropertyOutlookMapping> {
 public:
  CContactPropertyOutlookMappings();
  // A stored element updates the mapping of the same "ident".
  CContactPropertyOutlookMapping* FindMapping(PropertyBag& element) override;
};

CAPIClass* GetContactPropertyOutlookMappingClass(uint64_t typeKey);
CAPIClass* GetContactPropertyOutlookMappingsClass(uint64_t typeKey);
