// The contact property table, the name mapping and its list; see ContactPropertyMapping.h.
#include "app/contacts/ContactPropertyMapping.h"

const TEnumTuples& CPropertyContactPropertyTypeStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"unknown", 0},       {u"last_name", 1},     {u"first_name", 2},  {u"middle_name", 3},  {u"display_name", 4},
      {u"company", 5},       {u"position", 6},      {u"profession", 7},  {u"home_fax", 8},     {u"work_fax", 9},
      {u"home_mail", 10},    {u"work_mail", 11},    {u"home_cell", 12},  {u"work_cell", 13},   {u"home_phone", 14},
      {u"work_phone", 15},   {u"home_pager", 16},   {u"work_pager", 17}, {u"home_custom", 18}, {u"work_custom", 19},
      {u"home_ipphone", 20}, {u"work_ipphone", 21}, {u"home_zip", 26},   {u"work_zip", 27},    {u"home_city", 28},
      {u"work_city", 29},    {u"home_state", 30},   {u"work_state", 31}, {u"home_street", 32}, {u"work_street", 33},
      {u"home_country", 34}, {u"work_country", 35}};
  return table;
}

CContactPropertyNameMapping::CContactPropertyNameMapping(XContact::Property type, const std::u16string& attributeName)
    : CContactPropertyBaseMapping(GetContactPropertyNameMappingClass(APITypeKey<CContactPropertyNameMapping>()),
                                  CPropertyContactPropertyType(type), CPropertyString(attributeName)) {}

void CContactPropertyNameMapping::Persist(PropertyBag& bag, bool save) {
  value.Persist(bag, u"attribute_name", save, false);
  CContactPropertyBaseMapping::Persist(bag, save);
}

CContactPropertyNameMappings::CContactPropertyNameMappings()
    : CContactPropertyBaseMappings(GetContactPropertyNameMappingsClass(APITypeKey<CContactPropertyNameMappings>())) {}

void CContactPropertyNameMappings::SetLdapDefaults() {
  static const std::pair<XContact::Property, const char16_t*> kDefaults[] = {
      {XContact::kLastName, u"sn"},         {XContact::kFirstName, u"givenName"},
      {XContact::kMiddleName, u"initials"}, {XContact::kDisplayName, u"displayName"},
      {XContact::kCompany, u"company"},     {XContact::kPosition, u"department"},
      {XContact::kProfession, u"title"},    {XContact::kWorkFax, u"facsimileTelephoneNumber"},
      {XContact::kWorkMail, u"mail"},       {XContact::kWorkCell, u"mobile"},
      {XContact::kHomePhone, u"homePhone"}, {XContact::kWorkPhone, u"telephoneNumber"},
      {XContact::kWorkPager, u"pager"},     {XContact::kWorkIPPhone, u"ipPhone"},
  };
  Clear();
  for (const auto& [type, name] : kDefaults) Append(MakeCounted<CContactPropertyNameMapping>(type, name));
}

CAPIClass* GetContactPropertyNameMappingClass(uint64_t typeKey) {
  using M = CContactPropertyNameMapping;
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactPropertyBaseMappingBaseClass<M>(c.get());
    c->AddProperty(u"attributeName", new CAccessorBasic<M, CPropertyString>(&M::value));
    AddCommonMethods<M>(c.get());
    return c;
  }();
  return descriptor.get();
}

CAPIClass* GetContactPropertyNameMappingsClass(uint64_t typeKey) {
  return GetMappingListClass<CContactPropertyNameMappings>(typeKey);
}
