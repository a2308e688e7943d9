// The Outlook column mappings: the field table through the API (signed tags), a stored
// element finding its mapping by identifier, the keys in their order, and reset.
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "ServiceOptionsFile.h"
#include "app/contacts/ContactPropertyMappingOutlook.h"

namespace contacttest {
namespace {

// The list persisted as a service element would carry it.
struct ListOwner : CPersistent {
  void Persist(PropertyBag& bag, bool save) override { list->Persist(bag, u"attribute_mappings", save, false); }
  TRefCountPtr<CContactPropertyOutlookMappings> list = MakeCounted<CContactPropertyOutlookMappings>();
};

using OutlookMappingTest = ServiceFixture;

TEST_F(OutlookMappingTest, FieldsIdentsAndKeys) {
  ListOwner owner;
  owner.list->Append(MakeCounted<CContactPropertyOutlookMapping>(1, XContact::kLastName,
                                                                 static_cast<XContact::OutlookProperty>(0x3A11001F)));
  owner.list->Append(MakeCounted<CContactPropertyOutlookMapping>(2, XContact::kWorkCell,
                                                                 static_cast<XContact::OutlookProperty>(0x8062001Fu)));
  CContactPropertyOutlookMapping* second = owner.list->GetAt(1);
  EXPECT_EQ(provider.Get(*second, u"fieldType").second.GetLong(), -2141061089);
  EXPECT_EQ(provider.Get(*second, u"propertyType").second.GetNumber(), XContact::kWorkCell);
  EXPECT_TRUE(provider.Set(*second, u"fieldType", CVariant(0x3A1C001F)));
  EXPECT_EQ(second->value.GetText(), u"mobile_telephone_number");
  // A tag's 32 bits, signed as "get" reads them or unsigned; past them its low bits named
  // another field (2^32 + 0x3A11001F was the surname), a real with a fraction named the first.
  const CVariant refused[] = {CVariant::FromLong((int64_t{1} << 32) + 0x3A11001F), CVariant::FromLong(-2147483649LL),
                              CVariant::FromDouble(1.5)};
  for (const CVariant& past : refused) {
    TAPISetterContext context(&provider, past);
    EXPECT_FALSE(second->GetAPIClass()->FindProperty(u"fieldType")->Set(second, context)) << U16ToUTF8(past.ToString());
    EXPECT_EQ(U16ToUTF8(context.errorText), "the value must be a whole number from -2147483648 to 4294967295");
    EXPECT_EQ(second->value.GetText(), u"mobile_telephone_number");
  }
  EXPECT_TRUE(provider.Set(*second, u"fieldType", CVariant::FromLong(0x8062001FLL)));
  EXPECT_EQ(provider.Get(*second, u"fieldType").second.GetLong(), -2141061089);
  EXPECT_TRUE(provider.Set(*second, u"fieldType", CVariant::FromLong(0x3A1C001F)));

  // Stored elements find their mapping by "ident": 2 takes the capitalised field text; 9 and
  // an element without "ident" change nothing.
  const std::string path = folder.File8("Config.xml");
  LoadService(owner, path,
              "<attribute_mappings>"
              "<attribute_mapping><field_type>EMAIL_address</field_type><ident>2</ident>"
              "<property_type>work_mail</property_type><enabled>false</enabled></attribute_mapping>"
              "<attribute_mapping><field_type>surname</field_type><ident>9</ident></attribute_mapping>"
              "<attribute_mapping><field_type>company</field_type></attribute_mapping>"
              "<attribute_mapping><field_type> surname</field_type><ident>1</ident></attribute_mapping>"
              "</attribute_mappings>");
  ASSERT_EQ(owner.list->GetCount(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(second->value.GetValue()), 0x3003001Fu);
  EXPECT_EQ(second->propertyType.GetValue(), XContact::kWorkMail);
  EXPECT_FALSE(second->enabled);
  EXPECT_EQ(static_cast<uint32_t>(owner.list->GetAt(0)->value.GetValue()), 0x3A11001Fu);  // " surname": no row
  const std::string saved = SaveService(owner, path);
  EXPECT_NE(saved.find("<field_type>EMAIL_address</field_type>\n        <ident>2</ident>\n        "
                       "<property_type>work_mail</property_type>\n        <enabled>false</enabled>"),
            std::string::npos)
      << saved;

  second->Reset();
  EXPECT_EQ(second->ident.GetValue(), 2);
  EXPECT_EQ(second->value.GetText(), u"unknown");
  EXPECT_EQ(second->propertyType.GetText(), u"unknown");
  EXPECT_FALSE(second->enabled);
}

}  // namespace
}  // namespace contacttest
