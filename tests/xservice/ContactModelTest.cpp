// The contact object model: getters over lists with deleted records, cursors, setters that
// mark records and contacts modified, effective mappings, and the copy rules.
#include <gtest/gtest.h>

#include "TestContext.h"
#include "xservice/contact/ContactCore.h"

namespace {

using XContact::XString;

XString X(const std::u16string& s) { return XContactCore::View(s); }
std::u16string T(const XString& s) { return s.ToU16String(); }

// A contact whose add operations put a new record at the head of its list, as the
// in-place and local contacts do.
class AddingContact : public XContactCore::TContactImp<> {
 public:
  XError AddPhone(XContact::Phone** rp) override { return Add<XContactCore::Phone>(phones, rp); }
  XError AddGroup(XContact::Group** rp) override { return Add<XContactCore::Group>(groups, rp); }
  XError AddAvatar(XContact::Avatar** rp) override { return Add<XContactCore::Avatar>(avatars, rp); }
  XError AddAddress(XContact::Address** rp) override { return Add<XContactCore::Address>(addresses, rp); }

 private:
  // View is named by the caller, while Record and Out are deduced from the list head and the out
  // pointer, so one body serves all four kinds.
  template <class View, class Record, class Out>
  XError Add(Record*& head, Out** rp) {
    // Checked before anything is allocated, so a refused call leaves the list as it was and does
    // not overwrite a view the caller still has to release.
    if (!rp || *rp) return -1;
    auto* record = new Record;
    // head is a reference to the contact's own list pointer, so the new record becomes the first
    // one a getter finds.
    PushFront(head, record);
    *rp = new XContactCore::TContactDataImp<View>(this, record);
    return 0;
  }
};

using PlainContact = XContactCore::TContactImp<>;

// Each push goes to the head, so a list reads in the reverse order of its pushes. The list holds
// the record, and the returned pointer is only for setting or checking fields while the contact
// lives.
template <class Record>
Record* Push(Record*& head, bool deleted = false) {
  auto* r = new Record;
  if (deleted) XDataBaseX::SetDeleted(*r);
  PlainContact::PushFront(head, r);
  return r;
}

// Writes the record directly instead of through a view's setter, so preparing a contact this way
// leaves it unmodified and later IsModified checks see only what the test did.
XContactData::Phone* PushPhone(XContactCore::TContactImp<>& c, const std::u16string& number, bool deleted = false) {
  XContactData::Phone* p = Push(c.phones, deleted);
  p->phone = number;
  return p;
}

class ContactModelTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so this is set up before the test body and torn down
  // after it.
  InstalledContext installed;
};

TEST_F(ContactModelTest, GettersSkipDeletedRecordsAndCheckTheOutPointer) {
  auto* c = new PlainContact;
  Push(c->names, true);  // the only name record is deleted
  XContact::Name* name = nullptr;
  EXPECT_EQ(c->GetName(&name), -4);
  // Only the fact that it is not null matters. The address is invalid, so a getter that followed
  // or released it would crash here.
  auto* notEmpty = reinterpret_cast<XContact::Phone*>(0x1);
  EXPECT_EQ(c->GetPhone(&notEmpty), -4);  // no phones: -4 before the pointer is looked at
  // Checked before the -1 case below, so the same message found afterwards must come from that
  // second call.
  EXPECT_FALSE(installed.context.Logged('E', "rpTarget should point to an empty pointer"));
  PushPhone(*c, u"3");
  EXPECT_EQ(c->GetPhone(&notEmpty), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpTarget should point to an empty pointer"));
  c->Release();
}

TEST_F(ContactModelTest, CursorWalksOverADeletedMiddlePhone) {
  auto* c = new PlainContact;
  // Pushed backwards so that the list reads first, second (deleted), third.
  PushPhone(*c, u"third");
  PushPhone(*c, u"second", true);
  PushPhone(*c, u"first");
  XContact::Phone* view = nullptr;
  ASSERT_EQ(c->GetPhone(&view), 0);
  XString text;
  ASSERT_EQ(view->GetPhone(&text), 0);
  EXPECT_EQ(T(text), u"first");
  XContact::Phone* next = nullptr;
  ASSERT_EQ(view->GetNext(&next), 0);  // does not move the view
  ASSERT_EQ(next->GetPhone(&text), 0);
  EXPECT_EQ(T(text), u"third");
  next->Release();
  ASSERT_EQ(view->GetPhone(&text), 0);
  EXPECT_EQ(T(text), u"first");
  EXPECT_EQ(view->Next(), 0);
  ASSERT_EQ(view->GetPhone(&text), 0);
  EXPECT_EQ(T(text), u"third");
  XContact::Phone* none = nullptr;
  EXPECT_EQ(view->GetNext(&none), -4);
  // This failed step still moves the view off the last phone. That is why the same two calls give
  // -4 while it stands on "third" and -2 afterwards.
  EXPECT_EQ(view->Next(), -4);
  EXPECT_EQ(view->Next(), -2);
  EXPECT_EQ(view->GetNext(&none), -2);
  c->Release();     // the view keeps the contact and its records alive
  view->Release();  // LeakSanitizer checks that both went
}

TEST_F(ContactModelTest, SettersMarkRecordAndContactButRemoveOnlyTheRecord) {
  auto* c = new PlainContact;
  XContactData::Phone* record = PushPhone(*c, u"1");
  XContactData::Name* nameRecord = Push(c->names);
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(c->GetPhone(&phone), 0);
  EXPECT_EQ(phone->Remove(), 0);
  // Remove only sets a mark and the record stays in the list, so this pointer can still be read.
  EXPECT_TRUE(XDataBaseX::IsDeleted(*record));
  EXPECT_FALSE(XDataBaseX::IsModified(*record));
  EXPECT_FALSE(c->IsModified());
  XContact::Phone* again = nullptr;
  EXPECT_EQ(c->GetPhone(&again), -4);  // skipped from now on
  phone->Release();

  XContact::Name* name = nullptr;
  ASSERT_EQ(c->GetName(&name), 0);
  std::u16string first = u"Ada";
  // The text is passed from a named variable so that the next line can change the very string the
  // setter was given.
  EXPECT_EQ(name->SetFirst(X(first)), 0);
  first = u"changed";  // the setter copied
  XString text;
  ASSERT_EQ(name->GetFirst(&text), 0);
  EXPECT_EQ(T(text), u"Ada");
  EXPECT_TRUE(XDataBaseX::IsModified(*nameRecord));
  EXPECT_TRUE(c->IsModified());
  name->Release();
  c->Release();
}

TEST_F(ContactModelTest, EffectiveMappings) {
  // Each row holds the inputs first and the expected results last. A stored 0 lets the type
  // decide, so 0x200 gives account 4 and presence 2. A stored 3 wins over the type, so the same
  // 0x200 then gives 3 and 3.
  struct Row {
    int32_t type, storedAccount, storedPresence, account, presence;
  } rows[] = {
      {0x100, 0, 0, 2, 2}, {0x200, 0, 0, 4, 2}, {0x9, 0, 0, 2, 4}, {0x200, 3, 3, 3, 3}, {0x9, 3, 3, 3, 3},
  };
  for (const Row& r : rows) {
    auto* c = new PlainContact;
    XContactData::Phone* p = PushPhone(*c, u"1");
    p->type = r.type;
    p->accountMappingType = r.storedAccount;
    p->presenceMappingType = r.storedPresence;
    XContact::Phone* view = nullptr;
    ASSERT_EQ(c->GetPhone(&view), 0);
    // None of the expected values is -1, so a getter that returns 0 without writing its output is
    // caught.
    int32_t account = -1, presence = -1, stored = -1;
    EXPECT_EQ(view->GetEffectiveAccountMapping(&account), 0);
    EXPECT_EQ(view->GetEffectivePresenceMapping(&presence), 0);
    // The type is printed in decimal on failure, so 0x100 shows as 256.
    EXPECT_EQ(account, r.account) << r.type;
    EXPECT_EQ(presence, r.presence) << r.type;
    EXPECT_EQ(view->GetAccountMappingType(&stored), 0);
    // Working out the effective mapping must not write it back: a row that stores 0 still reads 0
    // here.
    EXPECT_EQ(stored, r.storedAccount);
    bool isDefault = false;
    EXPECT_EQ(view->SetDefault(1, true), -6);  // only the local store keeps defaults
    EXPECT_EQ(view->IsDefault(1, isDefault), -6);
    // The null check comes before the -6 answer. The cast gives the null the type bool*, as
    // opposed to the bool passed above.
    EXPECT_EQ(view->IsDefault(1, static_cast<bool*>(nullptr)), -1);
    view->Release();
    c->Release();
  }
  EXPECT_TRUE(installed.context.Logged('E', "pDef must be a valid pointer"));
}

TEST_F(ContactModelTest, CopyToSelfChangesNothing) {
  // An adding contact is needed here: if the self copy did run, it would really add a second
  // phone, which the GetNext check below would find.
  auto* c = new AddingContact;
  PushPhone(*c, u"1");
  Push(c->names)->first = u"Ada";
  EXPECT_EQ(c->Copy(c), 0);
  XContact::Name* name = nullptr;
  ASSERT_EQ(c->GetName(&name), 0);
  EXPECT_EQ(name->Copy(name), 0);
  // Covers both self copies, the contact's and the name's.
  EXPECT_FALSE(c->IsModified());
  EXPECT_TRUE(installed.context.Logged('D', "Copy to self makes no sense"));
  name->Release();
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(c->GetPhone(&phone), 0);
  XContact::Phone* next = nullptr;
  EXPECT_EQ(phone->GetNext(&next), -4);  // still one phone
  phone->Release();
  c->Release();
}

TEST_F(ContactModelTest, ContactCopyCopiesEveryPart) {
  auto* source = new PlainContact;
  XContactData::Name* n = Push(source->names);
  n->title = 2;
  n->first = u"Ada";
  n->last = u"Lovelace";
  n->flag = true;
  Push(source->infos)->company = u"Engines";
  // The source reads Family, Work after these two pushes. Copying adds Family first and Work in
  // front of it, so the target's first group is Work.
  Push(source->groups)->group = u"Work";
  Push(source->groups)->group = u"Family";
  // Pushed first, so it is last in the source and comes out first in the target.
  XContactData::Phone* p2 = PushPhone(*source, u"+442079460958");
  p2->type = 0x12;
  p2->accountMappingType = 3;
  p2->account = u"acc";
  PushPhone(*source, u"sip:ada@example.com")->hiddenPhone = true;
  Push(source->addresses)->city = u"London";
  Push(source->avatars)->mime = u"image/png";
  source->SetHidden(true);

  auto* target = new AddingContact;
  // AddingContact overrides no add for names or infos, so the target gets empty records for the
  // copy to fill.
  Push(target->names);
  Push(target->infos);
  ASSERT_EQ(target->Copy(source), 0);
  XContact::Name* name = nullptr;
  ASSERT_EQ(target->GetName(&name), 0);
  XString text;
  int32_t title = 0;
  bool flag = false;
  name->GetFirst(&text);
  EXPECT_EQ(T(text), u"Ada");
  name->GetLast(&text);
  EXPECT_EQ(T(text), u"Lovelace");
  name->GetTitle(&title);
  EXPECT_EQ(title, 2);
  name->GetFlag(&flag);
  EXPECT_TRUE(flag);
  name->Release();
  XContact::Info* info = nullptr;
  ASSERT_EQ(target->GetInfo(&info), 0);
  info->GetCompany(&text);
  EXPECT_EQ(T(text), u"Engines");
  info->Release();
  // The adds put each copy at the head: the target's lists read in reverse.
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(target->GetPhone(&phone), 0);
  phone->GetPhone(&text);
  EXPECT_EQ(T(text), u"+442079460958");
  int32_t mapping = 0;
  phone->GetAccountMappingType(&mapping);
  EXPECT_EQ(mapping, 3);
  phone->GetAccount(&text);
  EXPECT_EQ(T(text), u"acc");
  ASSERT_EQ(phone->Next(), 0);
  phone->GetPhone(&text);
  EXPECT_EQ(T(text), u"sip:ada@example.com");
  bool hidden = false;
  phone->GetHidden(&hidden);
  EXPECT_TRUE(hidden);
  // The end after two phones shows that neither was copied twice.
  EXPECT_EQ(phone->Next(), -4);
  phone->Release();
  XContact::Group* group = nullptr;
  ASSERT_EQ(target->GetGroup(&group), 0);
  group->GetGroup(&text);
  EXPECT_EQ(T(text), u"Work");
  group->Release();
  XContact::Address* address = nullptr;
  ASSERT_EQ(target->GetAddress(&address), 0);
  address->GetCity(&text);
  EXPECT_EQ(T(text), u"London");
  address->Release();
  XContact::Avatar* avatar = nullptr;
  ASSERT_EQ(target->GetAvatar(&avatar), 0);
  avatar->GetMIME(&text);
  EXPECT_EQ(T(text), u"image/png");
  avatar->Release();
  target->GetHidden(&hidden);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(target->IsModified());
  source->Release();
  target->Release();
}

TEST_F(ContactModelTest, CopyIntoAContactThatCannotAddLogsOncePerKind) {
  auto* source = new PlainContact;
  PushPhone(*source, u"1");
  PushPhone(*source, u"2");
  auto* target = new PlainContact;
  // The copy reports success although no phone could be added, so the log is the only sign of the
  // failure.
  EXPECT_EQ(target->Copy(source), 0);
  XContact::Phone* phone = nullptr;
  EXPECT_EQ(target->GetPhone(&phone), -4);
  int created = 0, nothing = 0;
  // Counts the lines because Logged only tells whether a text is present, not how often.
  for (const auto& l : installed.context.Lines()) {
    created += l.level == 'E' && l.text == "Cannot create object";
    nothing += l.level == 'I' && l.text == "Nothing to copy";
  }
  // Two phones but one error: the message comes once for the kind, not once per record.
  EXPECT_EQ(created, 1);
  // Name and info are empty in the source too, but do not add to this count.
  EXPECT_EQ(nothing, 3);  // groups, addresses, avatars
  // The plain contact has no store behind it and answers -6, as its phone view does for defaults.
  EXPECT_EQ(target->Save(), -6);
  EXPECT_EQ(target->Delete(), -6);
  source->Release();
  target->Release();
}

}  // namespace
