// A contact's addresses, avatars and groups: the list rules ("count", "itemAt" of 0, 1, -1
// and a text, adding, removing, "itemByCustomType"), what a save stores with and without a
// field set, over a local contact and over a store contact that takes no new items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContactFixture.h"

namespace contacttest {
namespace {

// A store contact of a source that cannot add items (as a read-only address book).
class ReadOnlyRecord final : public XContact::Contact {
 public:
  int64_t AddRef() override { return ++refs; }
  int64_t Release() override {
    const int64_t now = --refs;
    if (now == 0) delete this;
    return now;
  }
  XError Delete() override { return XErrorCode::kNotSupported; }
  XError Save() override { return XErrorCode::kNotSupported; }
  XError Copy(XContact::Contact*) override { return XErrorCode::kNotSupported; }
  XError GetId(XContact::XString* id) override {
    *id = XContact::XString{};
    return 0;
  }
  XError GetName(XContact::Name**) override { return XErrorCode::kNotFound; }
  XError GetInfo(XContact::Info**) override { return XErrorCode::kNotFound; }
  XError GetGroup(XContact::Group**) override { return XErrorCode::kNotFound; }
  XError AddGroup(XContact::Group**) override { return XErrorCode::kNotSupported; }
  XError GetPhone(XContact::Phone**) override { return XErrorCode::kNotFound; }
  XError AddPhone(XContact::Phone**) override { return XErrorCode::kNotSupported; }
  XError SearchOne(XContact::Filter*, XContact::Service*, XContact::Handler*, XCommon::Control**) override {
    return XErrorCode::kNotSupported;
  }
  XError GetDefaultPhone(int32_t, XContact::Phone**) override { return XErrorCode::kNotFound; }
  XError GetOrigin(XContact::Origin**) override { return XErrorCode::kNotFound; }
  XError GetAddress(XContact::Address**) override { return XErrorCode::kNotFound; }
  XError AddAddress(XContact::Address**) override { return XErrorCode::kNotSupported; }
  XError GetAvatar(XContact::Avatar**) override { return XErrorCode::kNotFound; }
  XError AddAvatar(XContact::Avatar**) override { return XErrorCode::kNotSupported; }
  XError SetHidden(bool) override { return XErrorCode::kNotSupported; }
  XError GetHidden(bool* hidden) override {
    *hidden = false;
    return 0;
  }
  XError SetUserData(void*) override { return 0; }
  XError GetUserData(void** data) override {
    *data = nullptr;
    return 0;
  }
  int64_t refs = 1;
};

class ContactItemsTest : public ContactFixture {
 protected:
  // The list's method with a callback last; the callback's (code, object) is kept in item.
  int64_t Call(CAPIObject& list, const char16_t* method, std::vector<CVariant> arguments, int& code, CVariant& item) {
    provider.executed.clear();
    const int64_t result = provider.Call(list, method, arguments).GetLong();
    code = -1;
    item = CVariant();
    if (!provider.executed.empty()) {
      code = static_cast<int>(provider.executed.back().second.at(0).GetLong());
      item = provider.executed.back().second.at(1);
    }
    return result;
  }
  CAPIObject* Object(const CVariant& value) {
    return CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber());
  }
};

struct Kind {
  const char* name;
  const char16_t* list;   // the contact's property
  const char16_t* add;    // the list's add method
  const char16_t* field;  // a text field of an item
  const char* table;      // its view
  const char* column;     // the field's column
};

const Kind kKinds[] = {
    {"addresses", u"addresses", u"addContactAddress", u"city", "AddressView", "City"},
    {"avatars", u"avatars", u"addContactAvatar", u"customType", "AvatarView", "UserData"},
    {"groups", u"groups", u"addContactGroup", u"name", "GroupsView", "[Group]"},
};

TEST_F(ContactItemsTest, ListRulesOverALocalContact) {
  const CVariant callback = CVariant::ScriptHandle(50);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TRefCountPtr<CContact> contact = NewContact();
    contact->SetNameParts(u"Items", u"", u"");
    ASSERT_TRUE(contact->SaveNow(false, false));
    CAPIObject* list = Object(provider.Get(*contact, kind.list).second);
    ASSERT_NE(list, nullptr);
    int code = 0;
    CVariant item;
    EXPECT_EQ(Number(*list, u"count"), 0);
    EXPECT_EQ(Call(*list, u"itemAt", {CVariant(0), callback}, code, item), 12);
    EXPECT_EQ(code, 12);
    EXPECT_TRUE(item.IsEmpty());
    // Three added, two with the field set: the one left blank is not stored.
    for (const char16_t* value : {u"first", u"", u"third"}) {
      EXPECT_EQ(Call(*list, kind.add, {callback}, code, item), 0);
      EXPECT_EQ(code, 0);
      CAPIObject* added = Object(item);
      ASSERT_NE(added, nullptr);
      if (*value) {
        EXPECT_TRUE(provider.Set(*added, kind.field, CVariant(value)));
      }
    }
    EXPECT_EQ(Number(*list, u"count"), 3);
    EXPECT_EQ(Call(*list, u"itemAt", {CVariant(2), callback}, code, item), 0);
    EXPECT_EQ(Call(*list, u"itemAt", {CVariant(3), callback}, code, item), 12);
    EXPECT_EQ(Call(*list, u"itemAt", {CVariant(-1), callback}, code, item), 12);
    EXPECT_EQ(Call(*list, u"itemAt", {CVariant(u"0"), callback}, code, item), 3);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(Call(*list, u"itemAt", {CVariant(0)}, code, item), 2);
    EXPECT_EQ(Call(*list, kind.add, {}, code, item), 2);
    EXPECT_EQ(Call(*list, kind.add, {CVariant(u"x")}, code, item), 3);
    EXPECT_FALSE(provider.Set(*list, u"count", CVariant(9)));
    ASSERT_TRUE(contact->SaveNow(false, false));
    const std::string where = std::string(" FROM ") + kind.table + " WHERE Contact = " + U16ToUTF8(contact->GetId());
    EXPECT_EQ(Sql(std::string("SELECT group_concat(") + kind.column + ", ',') FROM (SELECT " + kind.column + where +
                  " ORDER BY " + kind.column + ")"),
              "first,third");
    // Two objects over one record see each other's edits; a removal is gone after the save.
    ASSERT_EQ(Call(*list, u"itemAt", {CVariant(0), callback}, code, item), 0);
    const CVariant first = item;
    ASSERT_EQ(Call(*list, u"itemAt", {CVariant(0), callback}, code, item), 0);
    ASSERT_TRUE(provider.Set(*Object(first), kind.field, CVariant(u"edited")));
    EXPECT_EQ(U16ToUTF8(provider.Get(*Object(item), kind.field).second.GetText()), "edited");
    EXPECT_EQ(provider.Call(*Object(item), u"remove").GetLong(), 0);
    EXPECT_EQ(Number(*list, u"count"), 2);
    ASSERT_TRUE(contact->SaveNow(false, false));
    EXPECT_EQ(Sql("SELECT count(*)" + where), "1");
    // A removed item's object still reads its record.
    EXPECT_EQ(U16ToUTF8(provider.Get(*Object(first), kind.field).second.GetText()), "edited");
  }
}

TEST_F(ContactItemsTest, AvatarsByCustomType) {
  const CVariant callback = CVariant::ScriptHandle(51);
  TRefCountPtr<CContact> contact = NewContact();
  CContactAvatars& avatars = contact->GetAvatars();
  for (const char16_t* type : {u"photo", u"Photo", u"photo", u""}) {
    TRefCountPtr<CContactAvatar> avatar = avatars.Create();
    ASSERT_TRUE(avatar);
    provider.Set(*avatar, u"customType", CVariant(type));
    provider.Set(*avatar, u"url", CVariant(std::u16string(u"url-") + type));
  }
  struct Row {
    std::vector<CVariant> arguments;
    int64_t result;
    int code;
    std::string url;
  };
  // The list keeps new records first: the last added is the first listed.
  const Row rows[] = {
      {{CVariant(u"photo"), callback}, 0, 0, "url-photo"},
      {{CVariant(u"Photo"), callback}, 0, 0, "url-Photo"},
      {{CVariant(u"PHOTO"), callback}, 12, 3, ""},
      {{CVariant(u""), callback}, 0, 0, "url-"},
      {{CVariant(u"photo")}, 2, -1, ""},
      {{CVariant(5), callback}, 3, -1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.arguments[0].GetText()));
    int code = 0;
    CVariant item;
    EXPECT_EQ(Call(avatars, u"itemByCustomType", row.arguments, code, item), row.result);
    EXPECT_EQ(code, row.code);
    if (row.code == 0) {
      EXPECT_EQ(U16ToUTF8(provider.Get(*Object(item), u"url").second.GetText()), row.url);
    }
    if (row.code == 3) {
      EXPECT_TRUE(item.IsEmpty());
    }
  }
}

TEST_F(ContactItemsTest, AStoreThatTakesNoNewItems) {
  const CVariant callback = CVariant::ScriptHandle(52);
  ReadOnlyRecord* record = new ReadOnlyRecord;
  TRefCountPtr<CContact> contact = MakeCounted<CContact>(phone.Key(), record, nullptr, false);
  record->Release();
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    CAPIObject* list = Object(provider.Get(*contact, kind.list).second);
    ASSERT_NE(list, nullptr);
    int code = 0;
    CVariant item;
    EXPECT_EQ(Call(*list, kind.add, {callback}, code, item), 1);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(item.IsEmpty());
    EXPECT_EQ(Number(*list, u"count"), 0);
    EXPECT_EQ(Call(*list, u"itemAt", {CVariant(0), callback}, code, item), 12);
  }
  int code = 0;
  CVariant item;
  EXPECT_EQ(Call(contact->GetAvatars(), u"itemByCustomType", {CVariant(u"photo"), callback}, code, item), 12);
  EXPECT_EQ(code, 3);
  // Without name and information parts the typed fields read as empty texts.
  for (const char16_t* property : {u"nameTitle", u"gender", u"favourite"}) {
    const CVariant value = provider.Get(*contact, property).second;
    EXPECT_EQ(value.GetType(), CVariant::STRING) << U16ToUTF8(property);
    EXPECT_TRUE(value.GetText().empty());
  }
  EXPECT_TRUE(contact->GetPhones().IsEmpty());
  EXPECT_FALSE(contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_CELL));
}

}  // namespace
}  // namespace contacttest
