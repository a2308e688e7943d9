// The contact builder: which record and field every property fills, phone types and their
// normalised numbers, address records per kind, and what Build refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestContext.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"

namespace {

using XContact::Builder;
using XContact::XString;

// Turns the library's string into a standard one, so gtest can compare and print it and the result
// no longer depends on the XString.
std::u16string T(const XString& s) { return s.ToU16String(); }

// Reads one field of the contact's first record of a kind as text ("" when there is none).
struct Reader {
  // Borrowed without a reference: a Reader must not outlive the contact, which in most tests
  // belongs to a Builder in the same scope.
  XContact::Contact* c;
  // R is the record type, such as Name or Info. The first member pointer fetches the record from
  // the contact and the second reads one string out of it, so one function serves every record
  // kind.
  template <class R>
  std::u16string Field(XError (XContact::Contact::*get)(R**), XError (R::*field)(XString*)) const {
    R* r = nullptr;
    // A missing record gives a marker text instead of an empty string. A test that expects u""
    // therefore passes only when the record exists and its field is empty.
    if ((c->*get)(&r) != 0 || !r) return u"<none>";
    XString s;
    (r->*field)(&s);
    r->Release();
    return T(s);
  }
};

struct PhoneSeen {
  int32_t type;
  std::u16string number, normal, custom;
};

// Walks the phone records from the first to the last. Next moves the same pointer on to the
// following record and returns nonzero at the end, so the single Release after the loop is enough.
// The order is the contact's own, which the tests below rely on: newest first.
std::vector<PhoneSeen> Phones(XContact::Contact* c) {
  std::vector<PhoneSeen> out;
  XContact::Phone* p = nullptr;
  if (c->GetPhone(&p) != 0 || !p) return out;
  do {
    PhoneSeen seen{};
    XString s;
    p->GetType(&seen.type);
    // The comma runs the getter first and then copies its text, because the next getter reuses the
    // same s.
    p->GetPhone(&s), seen.number = T(s);
    p->GetNormal(&s), seen.normal = T(s);
    p->GetCustomType(&s), seen.custom = T(s);
    out.push_back(seen);
  } while (p->Next() == 0);
  p->Release();
  return out;
}

struct AddressSeen {
  int32_t type;
  std::u16string zip, city, state, street, country;
  // Compares all six members, so a value that lands in the wrong field, or in the right field of
  // the wrong kind, makes the whole record differ.
  bool operator==(const AddressSeen&) const = default;
};

// The same walk as Phones. Returning whole records lets a test check with one comparison both how
// many there are and what each field holds, including those that must stay empty.
std::vector<AddressSeen> Addresses(XContact::Contact* c) {
  std::vector<AddressSeen> out;
  XContact::Address* a = nullptr;
  if (c->GetAddress(&a) != 0 || !a) return out;
  do {
    AddressSeen seen{};
    XString s;
    a->GetType(&seen.type);
    a->GetZIP(&s), seen.zip = T(s);
    a->GetCity(&s), seen.city = T(s);
    a->GetState(&s), seen.state = T(s);
    a->GetStreet(&s), seen.street = T(s);
    a->GetCountry(&s), seen.country = T(s);
    out.push_back(seen);
  } while (a->Next() == 0);
  a->Release();
  return out;
}

// Records what Build delivers. The pointers are stored without AddRef, so they may be compared
// only while the contact's owner is alive. The handler itself is counted: each test creates it
// with new and gives its own reference back with Release.
class Inserted : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Handler> {
 public:
  void OnSearchComplete(XContact::Service*) override {}
  void OnContactInserted(XContact::Contact* c, XContact::Service* s) override {
    contacts.push_back(c);
    services.push_back(s);
  }
  void OnContactUpdated(XContact::Contact*, XContact::Service*) override {}
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override {}
  void OnStatusChanged(XContact::Service*, int32_t) override {}
  void OnError(XContact::Service*, int32_t) override {}
  std::vector<XContact::Contact*> contacts;
  std::vector<XContact::Service*> services;
};

class ContactBuilderTest : public ::testing::Test {
 protected:
  bool Logged(char level, const std::string& text) { return installed.context.Logged(level, text); }
  size_t LineCount() { return installed.context.Lines().size(); }
  InstalledContext installed;
};

TEST_F(ContactBuilderTest, EveryPropertyFillsItsField) {
  using C = XContact::Contact;
  struct Row {
    int32_t code;
    const char* text;
    // A plain function pointer, so the lambdas assigned to it below must not capture anything.
    std::u16string value;
    // The field the value must land in, read back from the contact.
    std::u16string (*read)(const Reader&);
  };
  auto last = [](const Reader& r) { return r.Field<XContact::Name>(&C::GetName, &XContact::Name::GetLast); };
  auto first = [](const Reader& r) { return r.Field<XContact::Name>(&C::GetName, &XContact::Name::GetFirst); };
  auto middle = [](const Reader& r) { return r.Field<XContact::Name>(&C::GetName, &XContact::Name::GetMiddle); };
  auto display = [](const Reader& r) { return r.Field<XContact::Name>(&C::GetName, &XContact::Name::GetDisplay); };
  auto company = [](const Reader& r) { return r.Field<XContact::Info>(&C::GetInfo, &XContact::Info::GetCompany); };
  auto position = [](const Reader& r) { return r.Field<XContact::Info>(&C::GetInfo, &XContact::Info::GetPosition); };
  auto profession = [](const Reader& r) {
    return r.Field<XContact::Info>(&C::GetInfo, &XContact::Info::GetProfession);
  };
  const Row rows[] = {
      {1, "last_name", u"Lovelace", last},
      {2, "first_name", u"Ada", first},
      {3, "middle_name", u"King", middle},
      {4, "display_name", u"Ada L.", display},
      {5, "company", u"Analytical", company},
      {6, "position", u"Engineer", position},
      {7, "profession", u"Mathematician", profession},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // A new builder for each row, so a value set by an earlier row cannot satisfy a later one.
    Builder b;
    EXPECT_STREQ(XContact::PropertyText(row.code), row.text);
    EXPECT_EQ(b.SetProperty(row.code, row.value.data(), row.value.size()), 0);
    EXPECT_EQ(row.read(Reader{b.Contact()}), row.value);
    EXPECT_TRUE(Phones(b.Contact()).empty());
  }

  struct PhoneRow {
    int32_t code;
    const char* text;
    int32_t type;
    bool normalised;
  };
  // Each type is a kind bit plus 1 for home or 2 for work: home_fax is 32 + 1 = 33, work_fax 32 +
  // 2 = 34, and home_custom 4096 + 1 = 4097. The two mail rows are the only ones that expect no
  // normalised form.
  const PhoneRow phones[] = {
      {8, "home_fax", 33, true},       {9, "work_fax", 34, true},       {10, "home_mail", 5, false},
      {11, "work_mail", 6, false},     {12, "home_cell", 17, true},     {13, "work_cell", 18, true},
      {14, "home_phone", 9, true},     {15, "work_phone", 10, true},    {16, "home_pager", 129, true},
      {17, "work_pager", 130, true},   {18, "home_custom", 4097, true}, {19, "work_custom", 4098, true},
      {20, "home_ipphone", 257, true}, {21, "work_ipphone", 258, true},
  };
  for (const PhoneRow& row : phones) {
    SCOPED_TRACE(row.text);
    Builder b;
    EXPECT_STREQ(XContact::PropertyText(row.code), row.text);
    const std::u16string number = u"020 7946 0018";
    EXPECT_EQ(b.SetProperty(row.code, number.data(), number.size()), 0);
    std::vector<PhoneSeen> seen = Phones(b.Contact());
    // Must be an ASSERT: with an empty list, the seen[0] reads below would be out of range.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, row.type);
    EXPECT_EQ(seen[0].number, number);
    // The normal form drops the spaces and puts +44 in place of the leading 0: 020 7946 0018
    // becomes +442079460018. The number as entered stays unchanged beside it.
    EXPECT_EQ(seen[0].normal, row.normalised ? u"+442079460018" : u"");
    EXPECT_EQ(seen[0].custom, u"");
  }

  struct AddressRow {
    int32_t code;
    const char* text;
    // In member order: type (1 home, 2 work), zip, city, state, street, country. Each row has its
    // single v in the one field its code should fill.
    AddressSeen expected;
  };
  const AddressRow addresses[] = {
      {26, "home_zip", {1, u"v", u"", u"", u"", u""}},     {27, "work_zip", {2, u"v", u"", u"", u"", u""}},
      {28, "home_city", {1, u"", u"v", u"", u"", u""}},    {29, "work_city", {2, u"", u"v", u"", u"", u""}},
      {30, "home_state", {1, u"", u"", u"v", u"", u""}},   {31, "work_state", {2, u"", u"", u"v", u"", u""}},
      {32, "home_street", {1, u"", u"", u"", u"v", u""}},  {33, "work_street", {2, u"", u"", u"", u"v", u""}},
      {34, "home_country", {1, u"", u"", u"", u"", u"v"}}, {35, "work_country", {2, u"", u"", u"", u"", u"v"}},
  };
  for (const AddressRow& row : addresses) {
    SCOPED_TRACE(row.text);
    Builder b;
    EXPECT_STREQ(XContact::PropertyText(row.code), row.text);
    EXPECT_EQ(b.SetProperty(row.code, u"v", 1), 0);
    EXPECT_EQ(Addresses(b.Contact()), std::vector<AddressSeen>{row.expected});
  }
  // Checked once after all three tables, since one such warning from any accepted code would be
  // enough to fail.
  EXPECT_FALSE(Logged('W', "Property not found"));
}

TEST_F(ContactBuilderTest, RefusedCodesAndEmptyValues) {
  struct Row {
    int32_t code;
    std::u16string value;
    XError result;
    const char* warning;  // null: nothing logged
  };
  // The refused codes lie around the accepted ones: 22, 23 and 25 fall between the last phone code
  // 21 and the first address code 26, and 36 follows the last address code 35. Only code 0 is
  // refused with a warning. An empty value for a known code (one name, one phone, one address) is
  // no error: it returns 0, warns and stores nothing.
  const Row rows[] = {
      {0, u"x", -4, "Property not found"},
      {22, u"x", -4, nullptr},
      {23, u"x", -4, nullptr},
      {25, u"x", -4, nullptr},
      {36, u"x", -4, nullptr},
      {-1, u"x", -4, nullptr},
      {2, u"", 0, "Property value is empty"},
      {12, u"", 0, "Property value is empty"},
      {28, u"", 0, "Property value is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // The context keeps the lines of earlier rows, so each row is judged by how many it adds.
    size_t before = LineCount();
    Builder b;
    EXPECT_EQ(b.SetProperty(row.code, row.value.empty() ? nullptr : row.value.data(), row.value.size()), row.result);
    // Taken before the Build call further down, which is meant to fail and may log lines of its
    // own.
    std::vector<TestContext::Line> lines = installed.context.Lines();
    if (row.warning) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back().level, 'W');
      EXPECT_EQ(lines.back().text, row.warning);
    } else {
      EXPECT_EQ(lines.size(), before);
    }
    // Nothing changed: no phone, no address, the name still empty, and Build still refuses.
    EXPECT_TRUE(Phones(b.Contact()).empty());
    EXPECT_TRUE(Addresses(b.Contact()).empty());
    // Expects an empty text and not the missing-record marker: a new builder's contact already has
    // a name record.
    EXPECT_EQ(Reader{b.Contact()}.Field<XContact::Name>(&XContact::Contact::GetName, &XContact::Name::GetFirst), u"");
    Inserted* handler = new Inserted;
    EXPECT_EQ(b.Build(nullptr, handler), -2);
    handler->Release();
  }
}

TEST_F(ContactBuilderTest, AddressFieldsOfOneKindShareARecordAndTheLastValueWins) {
  Builder b;
  EXPECT_EQ(b.SetProperty(XContact::kHomeCity, u"Leeds", 5), 0);
  EXPECT_EQ(b.SetProperty(XContact::kHomeStreet, u"Park Row", 8), 0);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(Addresses(b.Contact()), (std::vector<AddressSeen>{{1, u"", u"Leeds", u"", u"Park Row", u""}}));
  EXPECT_EQ(b.SetProperty(XContact::kWorkCity, u"York", 4), 0);
  // Set while the work record is the newest, so the home record must be found by its kind and not
  // by its position. Hull replaces Leeds, and Park Row stays.
  EXPECT_EQ(b.SetProperty(XContact::kHomeCity, u"Hull", 4), 0);
  // The newest record first: the work address, then the one home address.
  EXPECT_EQ(Addresses(b.Contact()),
            (std::vector<AddressSeen>{{2, u"", u"York", u"", u"", u""}, {1, u"", u"Hull", u"", u"Park Row", u""}}));
}

TEST_F(ContactBuilderTest, PhonesGroupsAvatarsAndRepeatedFields) {
  Builder b;
  EXPECT_EQ(b.SetProperty(XContact::kFirstName, u"Ada", 3), 0);
  EXPECT_EQ(b.SetProperty(XContact::kFirstName, u"Augusta", 7), 0);  // name fields overwrite
  EXPECT_EQ(b.SetProperty(XContact::kHomeCell, u"07700 900123", 12), 0);
  // Unlike a name field, a second number with the same code does not overwrite the first.
  EXPECT_EQ(b.SetProperty(XContact::kHomeCell, u"07700 900456", 12), 0);  // one phone each
  EXPECT_EQ(b.AddCustomPhone(u"Boat", 4, u"01632 960001", 12), 0);
  EXPECT_EQ(b.AddPhone(XContact::kWork | XContact::kMail, u"ada@example.org", 15), 0);
  // A number too long for the normalised buffer keeps its number and gets no normal form.
  const std::u16string longNumber(300, u'7');
  EXPECT_EQ(b.AddPhone(XContact::kVoice, longNumber.data(), longNumber.size()), 0);
  std::vector<PhoneSeen> phones = Phones(b.Contact());
  // Two cells, the custom phone, the mail address and the long number. They are listed in reverse
  // order of adding, so index 0 is the long number and index 4 the first cell.
  ASSERT_EQ(phones.size(), 5u);
  EXPECT_EQ(phones[0].number, longNumber);
  EXPECT_EQ(phones[0].normal, u"");
  EXPECT_EQ(phones[1].type, 6);
  EXPECT_EQ(phones[1].normal, u"");
  // The custom kind bit alone, with neither the home nor the work bit, because AddCustomPhone is
  // given a label in place of a place.
  EXPECT_EQ(phones[2].type, 4096);
  EXPECT_EQ(phones[2].custom, u"Boat");
  EXPECT_EQ(phones[2].normal, u"+441632960001");
  EXPECT_EQ(phones[3].normal, u"+447700900456");
  EXPECT_EQ(phones[4].normal, u"+447700900123");
  EXPECT_EQ(Reader{b.Contact()}.Field<XContact::Name>(&XContact::Contact::GetName, &XContact::Name::GetFirst),
            u"Augusta");

  EXPECT_EQ(b.AddGroup(u"Family", 6), 0);
  // Groups are added and not overwritten; Reader sees the first record, which is the newest one.
  EXPECT_EQ(b.AddGroup(u"Work", 4), 0);
  EXPECT_EQ(Reader{b.Contact()}.Field<XContact::Group>(&XContact::Contact::GetGroup, &XContact::Group::GetGroup),
            u"Work");
  EXPECT_EQ(b.SetAvatarURL(u"http://a/1.png", 14), 0);
  EXPECT_EQ(b.SetAvatarMIME(u"image/png", 9), 0);  // the same avatar record
  XContact::Avatar* avatar = nullptr;
  ASSERT_EQ(b.Contact()->GetAvatar(&avatar), 0);
  XString url, mime;
  avatar->GetURL(&url);
  avatar->GetMIME(&mime);
  EXPECT_EQ(T(url), u"http://a/1.png");
  EXPECT_EQ(T(mime), u"image/png");
  EXPECT_NE(avatar->Next(), 0);  // only one
  avatar->Release();

  EXPECT_EQ(b.SetGender(XContact::kGenderFemale), 0);
  XContact::Info* info = nullptr;
  ASSERT_EQ(b.Contact()->GetInfo(&info), 0);
  int32_t gender = 0;
  info->GetGender(&gender);
  EXPECT_EQ(gender, XContact::kGenderFemale);
  info->Release();
}

TEST_F(ContactBuilderTest, BuildNeedsANameAndAPhone) {
  struct Row {
    const char* what;
    void (*fill)(Builder&);
    XError result;
    const char* error;
  };
  // The first row lacks both a name and a phone, and the message it expects is the one about the
  // name. A display name alone counts as a name, and a mail address counts as a phone because it
  // is stored as a phone record.
  const Row rows[] = {
      {"company only", [](Builder& b) { b.SetProperty(XContact::kCompany, u"Acme", 4); }, -2,
       "Contact should have a name set"},
      {"name and an empty phone text",
       [](Builder& b) {
         b.SetProperty(XContact::kLastName, u"Lovelace", 8);
         // This call succeeds but adds no record, so Build still finds no phone.
         b.SetProperty(XContact::kHomePhone, nullptr, 0);
       },
       -2, "Contact should have a phone set"},
      {"phone only", [](Builder& b) { b.SetProperty(XContact::kWorkPhone, u"0161 496 0000", 13); }, -2,
       "Contact should have a name set"},
      {"display name and a mail address",
       [](Builder& b) {
         b.SetDisplayName(u"Ada", 3);
         b.SetProperty(XContact::kHomeMail, u"a@b", 3);
       },
       0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Inserted* handler = new Inserted;
    {
      Builder b;
      b.SetId(u"7", 1);
      row.fill(b);
      EXPECT_EQ(b.Build(nullptr, handler), row.result);
      if (row.error) {
        EXPECT_TRUE(Logged('E', row.error));
        EXPECT_TRUE(handler->contacts.empty());
      } else {
        ASSERT_EQ(handler->contacts.size(), 1u);
        // Build hands over the builder's own contact and not a copy. The comparison stays inside
        // the inner scope, where the builder still keeps that contact alive.
        EXPECT_EQ(handler->contacts[0], static_cast<XContact::Contact*>(b.Contact()));
      }
    }
    handler->Release();
  }
}

// Follows the reference count through the builder's life: 1 after new, 2 once the builder holds
// it, 1 after the test's Release, 2 after AddRef, 1 when the builder is destroyed, and 0 at the
// last Release.
TEST_F(ContactBuilderTest, BuilderOnAnExistingContactKeepsItAlive) {
  auto* contact = new XContactImp::InPlace::Contact;
  {
    Builder b(contact);
    EXPECT_EQ(b.SetId(u"42", 2), 0);
    EXPECT_EQ(b.SetProperty(XContact::kLastName, u"Hopper", 6), 0);
    EXPECT_EQ(contact->Release(), 1);  // the builder's reference remains
    // Takes the test's reference back before the builder goes; without it the builder's destructor
    // would drop the last one and the reads below would touch a deleted contact.
    contact->AddRef();
  }
  XString id;
  contact->GetId(&id);
  EXPECT_EQ(T(id), u"42");
  EXPECT_EQ(Reader{contact}.Field<XContact::Name>(&XContact::Contact::GetName, &XContact::Name::GetLast), u"Hopper");
  EXPECT_EQ(contact->Release(), 0);
}

}  // namespace
