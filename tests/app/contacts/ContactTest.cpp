// The contact object over real ContactsV2.db files: pending edits and what "apply" and
// "applyImmediately" store and report, a refused commit, content checks, names from text,
// the identity, the display name, and the API's argument and read-only rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../framework/TestSupport.h"
#include "ContactFixture.h"
#include "app/contacts/ContactService.h"

namespace contacttest {
namespace {

using Edits = std::function<void(RecordingProvider&, CContact&)>;

// Adds nothing of its own; it gives the suite its name.
class ContactTest : public ContactFixture {};

// Each row runs the same path: queue edits through the provider, call the row's method, compare
// the returned code and the recorded events, then read the record back by its identifier to see
// what was stored.
TEST_F(ContactTest, EditsAreAppliedAndReported) {
  struct Row {
    const char* name;
    Edits edits;
    const char16_t* method;  // "apply" or "applyImmediately"
    // Passed only to "applyImmediately", in this order. For "apply" rows the call gets no
    // arguments, so the two values have no effect there.
    bool resubscribe, notify;
    int result;
    // Compared as a whole, so order and count matter: {"saved", "updated"} fails if the two swap
    // or one repeats.
    std::vector<std::string> events;
    // An empty string marks a row whose save must fail. The contact then must still have an empty
    // identifier, and nothing is read back.
    std::string stored;  // "first|middle|last|company|favourite|hidden" through a fresh store
  };
  // Captures by copy because the returned function runs later, in the row loop. The property
  // pointer may be copied as it is, since the callers here pass string literals. A refused set
  // fails the test at once through the inner expectation.
  auto set = [](const char16_t* property, CVariant value) {
    return [property, value](RecordingProvider& p, CContact& c) { EXPECT_TRUE(p.Set(c, property, value)); };
  };
  // Runs a before b on the same contact, so one row can queue two edits before a single save.
  auto both = [](Edits a, Edits b) {
    return [a, b](RecordingProvider& p, CContact& c) {
      a(p, c);
      b(p, c);
    };
  };
  // The hidden rows show that "updated" depends on the property having been set, not on its value
  // changing: false set over false still gives it. It also ignores the notify argument, which
  // silences "saved" alone, so the "Hid" row reports just "updated". The last row has a first name
  // made of whitespace only and no phone, which doesn't count as content, so its save returns 1.
  const Row rows[] = {
      {"first name by apply", set(u"nameFirst", u"Ada"), u"apply", true, true, 0, {"saved"}, "Ada||||0|0"},
      {"names and company by applyImmediately",
       both(set(u"nameLast", u"Lovelace"), set(u"company", u"Engines Ltd")),
       u"applyImmediately",
       false,
       true,
       0,
       {"saved"},
       "||Lovelace|Engines Ltd|0|0"},
      {"notify false tells nothing",
       set(u"nameFirst", u"Quiet"),
       u"applyImmediately",
       true,
       false,
       0,
       {},
       "Quiet||||0|0"},
      {"favourite is written",
       both(set(u"nameFirst", u"Fav"), set(u"favourite", CVariant::FromBool(true))),
       u"apply",
       true,
       true,
       0,
       {"saved"},
       "Fav||||1|0"},
      {"hidden set to its own value still updates",
       both(set(u"nameFirst", u"Same"), set(u"hidden", CVariant::FromBool(false))),
       u"applyImmediately",
       true,
       true,
       0,
       {"saved", "updated"},
       "Same||||0|0"},
      {"hidden by the api, silently saved",
       both(set(u"nameFirst", u"Hid"), set(u"hidden", CVariant::FromBool(true))),
       u"applyImmediately",
       false,
       false,
       0,
       {"updated"},
       "Hid||||0|1"},
      {"blanks only and no phones", set(u"nameFirst", u" \t\r\n"), u"apply", true, true, 1, {"save_failed"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new contact per row keeps pending edits and identifiers from carrying over.
    TRefCountPtr<CContact> contact = NewContact();
    row.edits(provider, *contact);
    // Nothing of an edit shows before it is applied.
    EXPECT_EQ(Text(*contact, u"nameFirst"), "");
    std::vector<CVariant> arguments;
    if (std::u16string(row.method) == u"applyImmediately")
      arguments = {CVariant::FromBool(row.resubscribe), CVariant::FromBool(row.notify)};
    EXPECT_EQ(provider.Call(*contact, row.method, arguments).GetLong(), row.result);
    EXPECT_EQ(phone.Take(), row.events);
    if (row.stored.empty()) {
      EXPECT_EQ(contact->GetId(), u"");
      continue;
    }
    TRefCountPtr<CContact> back = Reread(contact->GetId());
    ASSERT_TRUE(back);
    // Favourite and hidden are read as numbers, so true becomes 1. For the "Fav" row the parts are
    // "Fav", three empty texts, 1 and 0, which join to "Fav||||1|0".
    const std::string stored = Text(*back, u"nameFirst") + "|" + Text(*back, u"nameMiddle") + "|" +
                               Text(*back, u"nameLast") + "|" + Text(*back, u"company") + "|" +
                               std::to_string(provider.Get(*back, u"favourite").second.GetNumber()) + "|" +
                               std::to_string(provider.Get(*back, u"hidden").second.GetNumber());
    EXPECT_EQ(stored, row.stored);
    // Discards anything recorded since the comparison above, so the next row sees only its own
    // events.
    phone.Take();
  }
}

TEST_F(ContactTest, PendingValuesFollowTheSetterRules) {
  TRefCountPtr<CContact> contact = NewContact();
  ASSERT_TRUE(provider.Set(*contact, u"nameFirst", u"Grace"));
  ASSERT_TRUE(provider.Call(*contact, u"apply").GetLong() == 0);
  // Clears the event of the first save.
  phone.Take();
  // Set to another value and back: the item stays changed and the next save writes it.
  ASSERT_TRUE(provider.Set(*contact, u"nameFirst", u"Other"));
  ASSERT_TRUE(provider.Set(*contact, u"nameFirst", u"Grace"));
  EXPECT_TRUE(contact->GetPendingEdits().nameFirst.changed);
  // The setters take the part of the value they need, whatever its type code.
  ASSERT_TRUE(provider.Set(*contact, u"nameTitle", CVariant(u"ignored text")));
  // A number past 32 bits is refused, where its low bits were taken.
  ASSERT_FALSE(provider.Set(*contact, u"gender", CVariant::FromLong(0x100000002LL)));
  // The refused 0x100000002 is 2^32 + 2, whose low 32 bits are also 2. The refusal is therefore
  // shown by the return value above, not by the gender read back below.
  ASSERT_TRUE(provider.Set(*contact, u"gender", CVariant::FromLong(2)));
  EXPECT_EQ(
      provider.Call(*contact, u"applyImmediately", {CVariant::FromBool(false), CVariant::FromBool(true)}).GetLong(), 0);
  TRefCountPtr<CContact> back = Reread(contact->GetId());
  ASSERT_TRUE(back);
  EXPECT_EQ(Number(*back, u"gender"), 2);
  // The text was accepted by the set above, but its numeric part is 0, and that is what gets
  // stored.
  EXPECT_EQ(Number(*back, u"nameTitle"), 0);
  // Read-only properties refuse a set and keep their value.
  for (const char16_t* property : {u"selected", u"state", u"remoteCallsState", u"ident", u"name", u"historyNewCount"})
    EXPECT_FALSE(provider.Set(*contact, property, CVariant(1))) << U16ToUTF8(property);
  EXPECT_EQ(Number(*contact, u"historyNewCount"), -1);
}

// A commit the database refuses: "save_failed", never "saved", and what was edited is
// written by the next save once the database takes it. The phone row is the one a save that
// told "saved" before storing the phones lost.
TEST_F(ContactTest, ARefusedCommitReportsSaveFailedAndKeepsTheEdits) {
  struct Row {
    // Also forms part of the trigger names, such as "refuse_Phone_INSERT", so that the drop
    // further down finds them.
    const char* table;
    const char* name;
  };
  const Row rows[] = {{"Name", "names"}, {"Phone", "phones"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRefCountPtr<CContact> contact = NewContact();
    // This first save must come before the triggers exist. It gives the record an identifier and a
    // stored name, "Before", that the refused save must leave alone.
    ASSERT_TRUE(provider.Set(*contact, u"nameFirst", u"Before"));
    ASSERT_EQ(provider.Call(*contact, u"apply").GetLong(), 0);
    const std::u16string id = contact->GetId();
    phone.Take();
    const std::string trigger = std::string("refuse_") + row.table;
    // Both verbs are blocked, so the save is refused whether it adds a row or changes one.
    for (const char* verb : {"INSERT", "UPDATE"}) {
      Sql(std::string("CREATE TRIGGER ") + trigger + "_" + verb + " BEFORE " + verb + " ON " + row.table +
          " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    // Both rows edit the name and add a phone, although just one table refuses. With "Phone"
    // refusing, the name must still read "Before" afterwards, and with "Name" refusing no phone
    // may appear: the save stores both or neither.
    ASSERT_TRUE(provider.Set(*contact, u"nameFirst", u"After"));
    TRefCountPtr<CContactPhone> added = contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_CELL);
    ASSERT_TRUE(added);
    added->SetNumber(u"07700900123");
    LogCapture log;
    EXPECT_EQ(provider.Call(*contact, u"apply").GetLong(), 1);
    EXPECT_EQ(phone.Take(), std::vector<std::string>{"save_failed"});
    EXPECT_TRUE(log.Contains(") ERROR: Saving to XContact failed."));
    EXPECT_EQ(Text(*Reread(id), u"nameFirst"), "Before");
    EXPECT_EQ(Sql("SELECT count(*) FROM PhoneView WHERE Contact = " + U16ToUTF8(id)), "0");
    // The entry is still listed with its number, and the next save stores everything.
    ASSERT_EQ(contact->GetPhones().GetCount(), 1u);
    EXPECT_EQ(contact->GetPhones()[0]->GetNumber(), u"07700900123");
    // Without this the triggers would refuse the retry too. Nothing is set again before that
    // retry, so what it stores can only come from the edits the contact kept.
    for (const char* verb : {"INSERT", "UPDATE"}) Sql(std::string("DROP TRIGGER ") + trigger + "_" + verb + ";");
    // Stored and told "saved"; the answer is 1 because this phone has no local store whose
    // hidden contacts the number's history could come from.
    LogCapture merge;
    EXPECT_EQ(provider.Call(*contact, u"apply").GetLong(), 1);
    EXPECT_TRUE(merge.Contains(") failed to start hidden search."));
    EXPECT_EQ(phone.Take(), std::vector<std::string>{"saved"});
    EXPECT_EQ(Text(*Reread(id), u"nameFirst"), "After");
    EXPECT_EQ(Sql("SELECT Phone FROM PhoneView WHERE Contact = " + U16ToUTF8(id)), "07700900123");
  }
}

TEST_F(ContactTest, ContentAndDisplayName) {
  struct Row {
    const char* name;
    // Must hold five entries in the order of the properties array below, which is indexed in step
    // with it.
    std::vector<std::u16string> names;                       // display, first, middle, last, company
    std::vector<std::pair<std::u16string, int32_t>> phones;  // number, type
    bool content;
    std::u16string display;
  };
  // A blank name counts differently in the two checks. It is no content by itself, yet it still
  // wins as display name: a first name of " " with number 1002 shows " ", not "1002". Among
  // phones, empty numbers are skipped, so "", "1002", "1003" gives "1002", while a mail entry wins
  // even when it comes second.
  const Row rows[] = {
      {"nothing", {u"", u"", u"", u"", u""}, {}, false, u""},
      {"blanks, no phones", {u" ", u"\t", u"\r\n", u"  ", u" \t"}, {}, false, u" "},
      {"blanks and a number", {u"", u" ", u"", u"", u""}, {{u"1002", ECONTACT_PHONE_TYPE_PHONE}}, true, u" "},
      {"first and last", {u"", u"Alan", u"", u"Turing", u""}, {}, true, u"Alan Turing"},
      {"display wins", {u"The Boss", u"Alan", u"M", u"Turing", u"Co"}, {}, true, u"The Boss"},
      {"company alone", {u"", u"", u"", u"", u"Bletchley"}, {}, true, u"Bletchley"},
      {"first number", {u"", u"", u"", u"", u""}, {{u"", 8}, {u"1002", 8}, {u"1003", 8}}, true, u"1002"},
      {"a mail entry wins",
       {u"", u"", u"", u"", u""},
       {{u"1002", 8}, {u"a@b.example", ECONTACT_PHONE_TYPE_MAIL}},
       true,
       u"a@b.example"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRefCountPtr<CContact> contact = NewContact();
    const char16_t* properties[] = {u"nameDisplay", u"nameFirst", u"nameMiddle", u"nameLast", u"company"};
    for (size_t i = 0; i < 5; ++i) provider.Set(*contact, properties[i], CVariant(row.names[i]));
    for (const auto& [number, type] : row.phones) {
      TRefCountPtr<CContactPhone> entry = contact->GetPhones().AddPhoneOfType(type);
      entry->SetNumber(number);
    }
    // Asked before any save, so the answer must take the pending names and the unsaved phone
    // entries into account.
    EXPECT_EQ(contact->HasContent(), row.content);
    // A contact without content is not saved, so the display text of such a row is not compared.
    if (!row.content) continue;
    ASSERT_TRUE(contact->SaveNow(false, false));
    EXPECT_EQ(U16ToUTF8(contact->GetDisplayName()), U16ToUTF8(row.display));
  }
}

TEST_F(ContactTest, NameFromTextOnHiddenContacts) {
  struct Row {
    std::u16string text;
    bool hidden;
    bool result;
    std::string names;  // first|middle|last
  };
  // The second word goes to the middle name, even when it is the last one: "Ada Lovelace" leaves
  // the last name empty. From the third word on, the rest stays together as the last name,
  // "Countess Lovelace". A contact that isn't hidden, or an empty text, is refused and its names
  // stay empty.
  const Row rows[] = {
      {u"Ada", true, true, "Ada||"},
      {u"Ada Lovelace", true, true, "Ada|Lovelace|"},
      {u"Ada King Countess Lovelace", true, true, "Ada|King|Countess Lovelace"},
      {u"Ada Lovelace", false, false, "||"},
      {u"", true, false, "||"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.text));
    TRefCountPtr<CContact> contact = NewContact();
    contact->SetHidden(row.hidden);
    EXPECT_EQ(contact->SetNameFromText(row.text), row.result);
    EXPECT_EQ(U16ToUTF8(contact->GetNameFirst() + u"|" + contact->GetNameMiddle() + u"|" + contact->GetNameLast()),
              row.names);
    // No save is called here, so the "saved" event shows that SetNameFromText stores the names
    // itself.
    if (row.result) {
      EXPECT_EQ(phone.Take(), std::vector<std::string>{"saved"});
    }
    phone.Take();
  }
}

TEST_F(ContactTest, IdentityAndServicePrefix) {
  // The seventh record saved in the file has the store identifier 7.
  for (int i = 0; i < 6; ++i) {
    // These six take the identifiers 1 to 6.
    TRefCountPtr<CContact> filler = NewContact();
    filler->SetNameParts(u"Filler", u"", u"");
    ASSERT_TRUE(filler->SaveNow(false, false));
  }
  const TRefCountPtr<CContactService> service = MakeCounted<CContactService>(u"S1", u"Local");
  TRefCountPtr<CContact> contact = NewContact(false, service.Get());
  contact->SetNameParts(u"Seventh", u"", u"");
  ASSERT_TRUE(contact->SaveNow(false, false));
  EXPECT_EQ(contact->GetId(), u"7");
  // The ident is the hex form of the service identifier, a space and the record identifier: "S1"
  // gives 5331, the space 20 and "7" gives 37.
  EXPECT_EQ(Text(*contact, u"ident"), "53312037");
  // A contact of the phone: an in-memory record without a service, keyed by its generated
  // ident while the record has no identifier.
  TRefCountPtr<CContact> transient = MakeCounted<CContact>(phone.Key(), true);
  EXPECT_EQ(transient->GetPresenceState(), 0);
  EXPECT_EQ(transient->GetRemoteCallsState(), 0);
  EXPECT_EQ(transient->GetHistoryNewCount(), -1);
  EXPECT_EQ(transient->GetService(), nullptr);
  EXPECT_FALSE(transient->GetKey().empty());
  EXPECT_EQ(transient->GetKey(), transient->GetId().empty() ? transient->GetKey() : transient->GetId());
  // Without a service there is no prefix, so the ident is the hex form of the key alone.
  EXPECT_EQ(Text(*transient, u"ident"), U16ToUTF8(U16ToHex(transient->GetKey())));
  const auto [ok, value] = provider.Get(*transient, u"contactService");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(value.IsEmpty());
}

TEST_F(ContactTest, MethodArgumentsAndLists) {
  TRefCountPtr<CContact> contact = NewContact();
  struct Row {
    const char16_t* method;
    std::vector<CVariant> arguments;
    int64_t result;
  };
  // Too few arguments give 2 and an argument of the wrong type gives 3. Types aren't converted:
  // the number 1 is no boolean for "remove", and the text "2" is no number for
  // "historyChangeStatus". "copy" refuses a contact object as well. "apply" ignores its extra
  // argument, and its 1 is the failed save of an empty contact.
  const Row rows[] = {
      {u"applyImmediately", {CVariant::FromBool(true)}, 2},
      {u"applyImmediately", {CVariant(u"yes"), CVariant::FromBool(true)}, 3},
      {u"remove", {}, 2},
      {u"remove", {CVariant(1)}, 3},
      {u"copy", {}, 2},
      {u"copy", {CVariant(contact.Get())}, 3},
      {u"historyChangeStatus", {CVariant(u"2")}, 3},
      {u"updateNewCount", {}, 1},
      {u"apply", {CVariant(u"ignored")}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.method));
    EXPECT_EQ(provider.Call(*contact, row.method, row.arguments).GetLong(), row.result);
  }
  // All rows share one contact and events are taken only here, so a single "save_failed" proves
  // that the calls refused for their arguments never got as far as a save.
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"save_failed"});
  const CVariant phones = provider.Get(*contact, u"phones").second;
  EXPECT_EQ(phones.GetType(), CVariant::SCRIPTOBJECT);
  // The script object carries the identity of the contact's own phone list, not that of a separate
  // one.
  EXPECT_EQ(phones.GetNumber(), contact->GetPhones().GetIdentity());
}

TEST_F(ContactTest, RemoveDeletesTheRecord) {
  TRefCountPtr<CContact> contact = NewContact();
  contact->SetNameParts(u"Gone", u"", u"");
  ASSERT_TRUE(contact->SaveNow(false, false));
  // Copied before the removal, so the query below doesn't depend on what the contact holds
  // afterwards.
  const std::u16string id = contact->GetId();
  EXPECT_EQ(provider.Call(*contact, u"remove", {CVariant::FromBool(false)}).GetLong(), 0);
  // The false passed to "remove" arrives inverted: it means the history is kept.
  EXPECT_TRUE(contact->KeepsHistoryOnRemove());
  EXPECT_EQ(Sql("SELECT count(*) FROM ContactView WHERE ID = " + U16ToUTF8(id)), "0");
}

}  // namespace
}  // namespace contacttest
