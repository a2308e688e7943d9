// The Outlook field table, the Outlook column mapping and its list; see
// ContactPropertyMappingOutlook.h.
#include "app/contacts/ContactPropertyMappingOutlook.h"

const TEnumTuples& CPropertyContactOutlookPropertyTypeStrings::ENUMTuples() {
  // The tags as signed 32-bit values: 0x8062001F reads back negative.
  static const TEnumTuples table = {{u"unknown", 0},
                                    {u"surname", 0x3A11001F},
                                    {u"given_name", 0x3A06001F},
                                    {u"middle_name", 0x3A44001F},
                                    {u"display_name", 0x3001001F},
                                    {u"company", 0x3A16001F},
                                    {u"profession", 0x3A46001F},
                                    {u"home_telephone_number", 0x3A09001F},
                                    {u"home2_telephone_number", 0x3A2F001F},
                                    {u"primary_telephone_number", 0x3A1A001F},
                                    {u"business_telephone_number", 0x3A08001F},
                                    {u"business2_telephone_number", 0x3A1B001F},
                                    {u"mobile_telephone_number", 0x3A1C001F},
                                    {u"assistant_telephone_number", 0x3A2E001F},
                                    {u"pager_telephone_number", 0x3A21001F},
                                    {u"home_fax_number", 0x3A25001F},
                                    {u"bussiness_fax_number", 0x3A24001F},
                                    {u"other__telephone_number", 0x3A1F001F},
                                    {u"email_address", 0x3003001F},
                                    {u"home_address_city", 0x3A59001F},
                                    {u"home_address_country", 0x3A5A001F},
                                    {u"home_address_postal_code", 0x3A5B001F},
                                    {u"home_address_state_or_province", 0x3A5C001F},
                                    {u"home_address_street", 0x3A5D001F},
                                    {u"business_address_country", 0x3A26001F},
                                    {u"business_address_city", 0x3A27001F},
                                    {u"business_address_postal_code", 0x3A2A001F},
                                    {u"business_address_state_or_province", 0x3A28001F},
                                    {u"business_address_street", 0x3A29001F},
                                    {u"instant_message", static_cast<int32_t>(0x8062001Fu)}};
  return table;
}

CContactPropertyOutlookMapping::CContactPropertyOutlookMapping(int id, XContact::Property type,
                                                               XContact::OutlookProperty field)
    : CContactPropertyBaseMapping(GetContactPropertyOutlookMappingClass(APITypeKey<CContactPropertyOutlookMapping>()),
                                  CPropertyContactPropertyType(type), CPropertyContactOutlookPropertyType(field)),
      ident(id) {}

void CContactPropertyOutlookMapping::Persist(PropertyBag& bag, bool save) {
  value.Persist(bag, u"field_type", save, false);
  ident.Persist(bag, u"ident", save, false);
  CContactPropertyBaseMapping::Persist(bag, save);
}

CContactPropertyOutlookMappings::CContactPropertyOutlookMappings()
    : CContactPropertyBaseMappings(
          GetContactPropertyOutlookMappingsClass(APITypeKey<CContactPropertyOutlookMappings>())) {}

CContactPropertyOutlookMapping* CContactPropertyOutlookMappings::FindMapping(PropertyBag& element) {
  CPropertyIntegerBase<int> id(0);
  std::u16string text;
  if (!element.GetValue(u"ident", text)) return nullptr;
  id.Persist(element, u"ident", false, false);
  for (const TRefCountPtr<CContactPropertyOutlookMapping>& m : *this)
    if (m->ident.GetValue() == id.GetValue()) return m.Get();
  return nullptr;
}

namespace {

// An Outlook property is 32 bits, read signed ("get") or written unsigned: a number past them
// would be stored as its low bits, another property.
bool FieldTypeTakes(TAPISetterContext& ctx) {
  if (!IntegerTakes<int32_t>(ctx.value) && !IntegerTakes<uint32_t>(ctx.value)) {
    ctx.errorText = u"the value must be a whole number from -2147483648 to 4294967295";
    return false;
  }
  ctx.value = AsWholeNumber(ctx.value);
  return true;
}

}  // namespace

CAPIClass* GetContactPropertyOutlookMappingClass(uint64_t typeKey) {
  using M = CContactPropertyOutlookMapping;
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactPropertyBaseMappingBaseClass<M>(c.get());
    c->AddProperty(u"fieldType", new CAccessorCustom<M>(
                                     [](M& m, TAPIGetterContext& ctx) {
                                       // Widened with its sign: "instant_message" reads negative.
                                       ctx.result = CVariant::FromLong(static_cast<int32_t>(m.value.GetValue()));
                                       return true;
                                     },
                                     [](M& m, TAPISetterContext& ctx) {
                                       if (!FieldTypeTakes(ctx)) return false;
                                       m.value.SetValue(static_cast<XContact::OutlookProperty>(
                                           static_cast<uint32_t>(ctx.value.GetNumber())));
                                       return true;
                                     }));
    AddCommonMethods<M>(c.get());
    return c;
  }();
  return descriptor.get();
}

CAPIClass* GetContactPropertyOutlookMappingsClass(uint64_t typeKey) {
  return GetMappingListClass<CContactPropertyOutlookMappings>(typeKey);
}
