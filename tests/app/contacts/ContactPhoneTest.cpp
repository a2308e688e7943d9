// A contact's phone entries over a real ContactsV2.db: a changed number kept as a hidden
// record and given back, dialability before and after a save, new entries by type with and
// without presence, the account mappings (read without being written), the default phones,
// the entries' API, and the list's API rules.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../framework/TestSupport.h"
#include "ContactFixture.h"
#include "app/contacts/ContactPhones.h"

namespace contacttest {
namespace {

class ContactPhoneTest : public ContactFixture {
 protected:
  // "number:hidden" of every phone row of the contact, in row order.
  std::string Rows(CContact& contact) {
    return Sql(
        "SELECT group_concat(Phone || ':' || coalesce(HiddenPhone, 0), ' ') FROM (SELECT * FROM PhoneView "
        "WHERE Contact = " +
        U16ToUTF8(contact.GetId()) + " ORDER BY ID)");
  }
  TRefCountPtr<CContact> Saved(const std::u16string& number) {
    TRefCountPtr<CContact> contact = NewContact();
    contact->SetNameParts(u"Number", u"Keeper", u"");
    contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_CELL)->SetNumber(number);
    EXPECT_TRUE(contact->SaveNow(false, false));
    return contact;
  }
};

TEST_F(ContactPhoneTest, AChangedNumberStaysAsAHiddenRecord) {
  TRefCountPtr<CContact> contact = Saved(u"1001");
  EXPECT_EQ(Rows(*contact), "1001:0");
  CContactPhone* entry = contact->GetPhones()[0];
  // The same number again: nothing marked, no hidden record at the save.
  ASSERT_TRUE(provider.Set(*entry, u"phone", u"1001"));
  ASSERT_TRUE(contact->SaveNow(false, false));
  EXPECT_EQ(Rows(*contact), "1001:0");
  // A to B: A stays hidden.
  ASSERT_TRUE(provider.Set(*entry, u"phone", u"1002"));
  ASSERT_TRUE(contact->SaveNow(false, false));
  EXPECT_EQ(Rows(*contact), "1002:0 1001:1");
  EXPECT_TRUE(entry->GetPreviousNumber().empty());
  // Back to A: the hidden A goes, B is hidden.
  ASSERT_TRUE(provider.Set(*entry, u"phone", u"1001"));
  ASSERT_TRUE(contact->SaveNow(false, false));
  EXPECT_EQ(Rows(*contact), "1001:0 1002:1");
  // A fresh store lists the visible entry only.
  TRefCountPtr<CContact> back = Reread(contact->GetId());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->GetPhones().GetCount(), 1u);
  EXPECT_EQ(back->GetPhones()[0]->GetNumber(), u"1001");
}

// The password of a SIP address is never stored: not as the number typed, nor as one a
// list entry is added with, nor as the old number kept hidden; a number another writer
// stored with one reads without it, and the contact's next save stores it so.
TEST_F(ContactPhoneTest, ASipAddresssPasswordIsNeverStored) {
  const auto stored = [this](CContact& contact) {
    return Sql(
        "SELECT group_concat(Phone || '|' || Normal || ':' || coalesce(HiddenPhone, 0), ' ') FROM (SELECT * "
        "FROM PhoneView WHERE Contact = " +
        U16ToUTF8(contact.GetId()) + " ORDER BY ID)");
  };
  TRefCountPtr<CContact> typed = Saved(u"sip:zed:secret@127.0.0.1:5070");
  EXPECT_EQ(stored(*typed), "sip:zed@127.0.0.1:5070|sip:zed@127.0.0.1:0");
  EXPECT_EQ(U16ToUTF8(typed->GetPhones()[0]->GetNumber()), "sip:zed@127.0.0.1:5070");
  // The other ways it is written: no scheme, capitals, a name-addr.
  for (const auto& [written, phone] : {std::pair<std::u16string, std::string>{u"zed:secret@127.0.0.1", "zed@127.0.0.1"},
                                       {u"SIP:zed:secret@127.0.0.1", "SIP:zed@127.0.0.1"},
                                       {u"Zed <sip:zed:secret@h;transport=tcp>", "Zed <sip:zed@h;transport=tcp>"}}) {
    TRefCountPtr<CContact> other = Saved(written);
    EXPECT_EQ(U16ToUTF8(other->GetPhones()[0]->GetNumber()), phone);
    EXPECT_EQ(stored(*other).find("secret"), std::string::npos) << stored(*other);
  }

  TRefCountPtr<CContact> added = NewContact();
  added->SetNameParts(u"Added", u"", u"");
  ASSERT_TRUE(added->GetPhones().AddPhone(ECONTACT_PHONE_TYPE_IPPHONE, u"sips:zed:secret@other.example",
                                          ECONTACT_PHONE_ACCOUNT_DEFAULT, ECONTACT_PHONE_ACCOUNT_NONE, u"", u"", u"", 0,
                                          CVariant()));
  ASSERT_TRUE(added->SaveNow(false, false));
  EXPECT_EQ(stored(*added), "sips:zed@other.example|sip:zed@other.example:0");

  // Another writer's record, password and all.
  TRefCountPtr<CContact> other = Saved(u"1001");
  XContact::Phone* record = other->GetPhones()[0]->GetRecord();
  ASSERT_EQ(record->SetPhone(ToXString(u"sip:zed:secret@127.0.0.1")), 0);
  ASSERT_EQ(record->SetNormal(ToXString(u"sip:zed:secret@127.0.0.1")), 0);
  ASSERT_EQ(other->GetStoreContact()->Save(), 0);
  TRefCountPtr<CContact> back = Reread(other->GetId());
  ASSERT_TRUE(back);
  CContactPhone* entry = back->GetPhones()[0];
  EXPECT_EQ(U16ToUTF8(entry->GetNumber()), "sip:zed@127.0.0.1");
  EXPECT_EQ(U16ToUTF8(entry->GetNormalizedNumber()), "sip:zed@127.0.0.1");
  ASSERT_TRUE(back->SaveNow(false, false));
  EXPECT_EQ(stored(*back), "sip:zed@127.0.0.1|sip:zed@127.0.0.1:0");
  // So is one another writer (an import, a directory) gave without a scheme.
  ASSERT_EQ(record->SetPhone(ToXString(u"zed:secret@127.0.0.1")), 0);
  ASSERT_EQ(other->GetStoreContact()->Save(), 0);
  back = Reread(other->GetId());
  ASSERT_TRUE(back);
  EXPECT_EQ(U16ToUTF8(back->GetPhones()[0]->GetNumber()), "zed@127.0.0.1");

  // Its number changed: the old one is kept hidden without the password.
  ASSERT_EQ(record->SetPhone(ToXString(u"sip:zed:secret@127.0.0.1")), 0);
  ASSERT_EQ(other->GetStoreContact()->Save(), 0);
  back = Reread(other->GetId());
  ASSERT_TRUE(back && provider.Set(*back->GetPhones()[0], u"phone", u"1002"));
  ASSERT_TRUE(back->SaveNow(false, false));
  EXPECT_EQ(stored(*back), "1002|1002:0 sip:zed@127.0.0.1|sip:zed@127.0.0.1:1");
}

TEST_F(ContactPhoneTest, DialabilityFollowsTheStoredNumber) {
  TRefCountPtr<CContact> contact = NewContact();
  contact->SetNameParts(u"Dial", u"", u"");
  TRefCountPtr<CContactPhone> phone = contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_PHONE);
  TRefCountPtr<CContactPhone> mail = contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_MAIL);
  ASSERT_TRUE(provider.Set(*phone, u"phone", u"02071234567"));
  ASSERT_TRUE(provider.Set(*mail, u"phone", u"ada@example.org"));
  EXPECT_EQ(provider.Get(*phone, u"canDial").second.GetBool(), false);
  EXPECT_EQ(U16ToUTF8(provider.Get(*phone, u"normalizedPhone").second.GetText()), "+442071234567");
  EXPECT_EQ(contact->GetPhones().GetDefaultPhone(ECONTACT_ACTION_DIAL).Get(), nullptr);
  ASSERT_TRUE(contact->SaveNow(false, false));
  EXPECT_EQ(provider.Get(*phone, u"canDial").second.GetBool(), true);
  EXPECT_EQ(provider.Get(*mail, u"canDial").second.GetBool(), false);
  EXPECT_EQ(contact->GetPhones().GetDefaultPhone(ECONTACT_ACTION_DIAL).Get(), phone.Get());
  EXPECT_EQ(contact->GetPhones().GetDefaultPhone(ECONTACT_ACTION_UNKNOWN).Get(), nullptr);
}

TEST_F(ContactPhoneTest, NewEntriesTakeTheMappingsOfTheirType) {
  struct Row {
    int32_t type;
    bool presence;
    std::string stored;  // "AccountMappingType|PresenceMappingType"
  };
  const Row rows[] = {
      {ECONTACT_PHONE_TYPE_IPPHONE, true, "2|2"},   {ECONTACT_PHONE_TYPE_CHATROOM, true, "4|2"},
      {ECONTACT_PHONE_TYPE_CELL, true, "2|4"},      {ECONTACT_PHONE_TYPE_IPPHONE, false, "2|0"},
      {ECONTACT_PHONE_TYPE_CHATROOM, false, "4|0"}, {ECONTACT_PHONE_TYPE_CELL, false, "2|0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + (row.presence ? " presence" : " no presence"));
    phone.features.off.clear();
    if (!row.presence) phone.features.off.insert(u"presence");
    TRefCountPtr<CContact> contact = NewContact();
    contact->SetNameParts(u"Typed", u"", u"");
    TRefCountPtr<CContactPhone> entry = contact->GetPhones().AddPhoneOfType(row.type);
    ASSERT_TRUE(entry);
    entry->SetNumber(u"2001");
    ASSERT_TRUE(contact->SaveNow(false, false));
    EXPECT_EQ(Sql("SELECT AccountMappingType || '|' || coalesce(PresenceMappingType, 0) FROM PhoneView WHERE "
                  "Contact = " +
                  U16ToUTF8(contact->GetId())),
              row.stored);
  }
}

// The effective mappings: a mapping that no longer works answers the one it falls back to,
// and reading it writes nothing, so an account that is missing only for a moment (accounts
// still loading) is not replaced by the next save.
TEST_F(ContactPhoneTest, MappingsFallBackWithoutBeingWritten) {
  phone.AddAccount(u"acc-1");
  struct Row {
    const char* name;
    int32_t type;
    int32_t dialMapping;
    std::u16string dialAccount;
    int32_t presenceMapping;
    std::u16string presenceAccount;
    int64_t dial, presence;
    std::string resolvedDial, resolvedPresence;
    const char* line;  // an error line the resolution writes, or none
  };
  const Row rows[] = {
      {"custom, known account", 8, 3, u"acc-1", 3, u"acc-1", 3, 3, "acc-1", "acc-1", nullptr},
      {"custom, unknown account, no service", 8, 3, u"gone", 3, u"gone", 1, 4, "default-account", "",
       "Contact Phone: No presence account mapping."},
      {"custom, unknown account, ip phone", 256, 3, u"gone", 3, u"gone", 1, 4, "default-account", "", nullptr},
      {"custom, unknown account, chat room", 512, 3, u"gone", 3, u"gone", 4, 4, "", "",
       "Contact Phone: No dial account mapping."},
      {"service, no service", 8, 2, u"", 2, u"", 1, 4, "default-account", "", nullptr},
      {"default", 8, 1, u"", 1, u"", 1, 1, "default-account", "default-account", nullptr},
      {"none", 8, 4, u"", 4, u"", 4, 4, "", "", "Contact Phone: No dial account mapping."},
      {"unknown", 8, 0, u"", 0, u"", 0, 0, "", "", "Contact Phone: Unknown dial account mapping."},
      {"above 4", 8, 7, u"", 7, u"", 7, 7, "", "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TRefCountPtr<CContact> contact = NewContact();
    contact->SetNameParts(u"Mapped", u"", u"");
    TRefCountPtr<CContactPhone> entry = contact->GetPhones().AddPhoneOfType(row.type);
    entry->SetNumber(u"3001");
    ASSERT_TRUE(provider.Set(*entry, u"accountMappingType", CVariant(row.dialMapping)));
    ASSERT_TRUE(provider.Set(*entry, u"accountID", CVariant(row.dialAccount)));
    ASSERT_TRUE(provider.Set(*entry, u"presenceAccountMappingType", CVariant(row.presenceMapping)));
    ASSERT_TRUE(provider.Set(*entry, u"presenceAccountID", CVariant(row.presenceAccount)));
    LogCapture log;
    EXPECT_EQ(Number(*entry, u"accountMappingType"), row.dial);
    EXPECT_EQ(Number(*entry, u"presenceAccountMappingType"), row.presence);
    EXPECT_EQ(U16ToUTF8(provider.Call(*entry, u"resolveAccountID").GetText()), row.resolvedDial);
    EXPECT_EQ(U16ToUTF8(provider.Call(*entry, u"resolvePresenceAccountID").GetText()), row.resolvedPresence);
    if (row.line) {
      EXPECT_TRUE(log.Contains(row.line));
    }
    // What was set is what is held and what the save stores.
    EXPECT_EQ(entry->GetHeldAccountMappingType(), row.dialMapping);
    EXPECT_EQ(entry->GetHeldPresenceMappingType(), row.presenceMapping);
    ASSERT_TRUE(contact->SaveNow(false, false));
    EXPECT_EQ(Sql("SELECT coalesce(AccountMappingType, 0) || '|' || coalesce(PresenceMappingType, 0) FROM PhoneView "
                  "WHERE Contact = " +
                  U16ToUTF8(contact->GetId())),
              std::to_string(row.dialMapping) + "|" + std::to_string(row.presenceMapping));
  }
  // While "presence" is off a presence mapping is stored as none and its account not at all.
  phone.features.off.insert(u"presence");
  TRefCountPtr<CContact> contact = NewContact();
  TRefCountPtr<CContactPhone> entry = contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_PHONE);
  ASSERT_TRUE(provider.Set(*entry, u"presenceAccountMappingType", CVariant(3)));
  ASSERT_TRUE(provider.Set(*entry, u"presenceAccountID", CVariant(u"acc-1")));
  EXPECT_EQ(entry->GetHeldPresenceMappingType(), ECONTACT_PHONE_ACCOUNT_NONE);
  EXPECT_EQ(entry->GetPresenceAccountId(), u"");
  EXPECT_EQ(U16ToUTF8(provider.Call(*entry, u"resolvePresenceAccountID").GetText()), "");
}

TEST_F(ContactPhoneTest, RemovedEntriesAndRevertedEdits) {
  TRefCountPtr<CContact> contact = Saved(u"4001");
  TRefCountPtr<CContactPhone> second = contact->GetPhones().AddPhoneOfType(ECONTACT_PHONE_TYPE_WORK);
  second->SetNumber(u"4002");
  ASSERT_TRUE(contact->SaveNow(false, false));
  EXPECT_EQ(Rows(*contact), "4001:0 4002:0");
  // "remove" only marks: the entry stays listed and counted until the save.
  EXPECT_EQ(provider.Call(*second, u"remove").GetLong(), 0);
  EXPECT_EQ(Number(contact->GetPhones(), u"count"), 2);
  EXPECT_EQ(contact->GetDisplayName(), u"Number Keeper");
  ASSERT_TRUE(contact->SaveNow(false, false));
  EXPECT_EQ(contact->GetPhones().GetCount(), 1u);
  EXPECT_EQ(Rows(*contact), "4001:0 4002:1");
  // A failed save takes an edit and a removal back into what the record holds.
  Sql("CREATE TRIGGER refuse BEFORE UPDATE ON Name BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  contact->GetPhones()[0]->Remove(true);
  ASSERT_TRUE(provider.Set(*contact, u"nameFirst", u"Changed"));
  EXPECT_FALSE(contact->SaveNow(false, false));
  ASSERT_EQ(contact->GetPhones().GetCount(), 1u);
  EXPECT_FALSE(contact->GetPhones()[0]->IsRemoved());
  Sql("DROP TRIGGER refuse;");
  ASSERT_TRUE(contact->SaveNow(false, false));
  EXPECT_EQ(Rows(*contact), "4001:0 4002:1");
}

TEST_F(ContactPhoneTest, TheListsMethods) {
  TRefCountPtr<CContact> contact = Saved(u"5001");
  CContactPhones& phones = contact->GetPhones();
  const CVariant callback = CVariant::ScriptHandle(99);
  struct Row {
    const char16_t* method;
    std::vector<CVariant> arguments;
    int64_t result;
    int callbackCode;  // -1: no callback
  };
  const Row rows[] = {
      {u"itemAt", {CVariant(0), callback}, 0, 0},
      {u"itemAt", {CVariant(1), callback}, 12, 12},
      {u"itemAt", {CVariant(-1), callback}, 12, 12},
      {u"itemAt", {CVariant(u"0"), callback}, 3, -1},
      {u"itemAt", {CVariant(0)}, 2, -1},
      {u"getDefaultPhone", {CVariant(ECONTACT_ACTION_DIAL), callback}, 0, 0},
      {u"getDefaultPhone", {CVariant(ECONTACT_ACTION_CHAT), callback}, 1, 1},
      {u"getDefaultPhone", {CVariant(7), callback}, 1, 1},
      {u"setDefaultPhone", {CVariant(ECONTACT_ACTION_DIAL), CVariant::ScriptHandle(12345)}, 3, -1},
      {u"setDefaultPhone", {CVariant(ECONTACT_ACTION_DIAL), CVariant(phones[0])}, 0, -1},
      {u"addContactPhone", {CVariant(ECONTACT_PHONE_TYPE_HOME), callback}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.method));
    provider.executed.clear();
    EXPECT_EQ(provider.Call(phones, row.method, row.arguments).GetLong(), row.result);
    if (row.callbackCode < 0) {
      EXPECT_TRUE(provider.executed.empty());
      continue;
    }
    ASSERT_EQ(provider.executed.size(), 1u);
    EXPECT_EQ(provider.executed[0].second.at(0).GetLong(), row.callbackCode);
    EXPECT_EQ(provider.executed[0].second.at(1).GetType(), row.callbackCode == 0 ? CVariant::SCRIPTOBJECT : 0);
  }
  EXPECT_EQ(phones.GetCount(), 2u);
  EXPECT_TRUE(phones[0]->GetDefault(ECONTACT_ACTION_DIAL));
  EXPECT_FALSE(provider.Set(phones, u"count", CVariant(5)));
}

TEST_F(ContactPhoneTest, TheEntrysMethods) {
  TRefCountPtr<CContact> contact = Saved(u"6001");
  CContactPhone& entry = *contact->GetPhones()[0];
  const CVariant callback = CVariant::ScriptHandle(98);
  struct Row {
    const char16_t* method;
    std::vector<CVariant> arguments;
    int64_t result;
  };
  // Messages and remote calls need the phone's account subscription, which it has not.
  const Row rows[] = {
      {u"sendMessage", {CVariant(u"hi")}, 1},
      {u"sendMessage", {CVariant(1)}, 3},
      {u"sendTypingNotification", {CVariant::FromBool(true)}, 1},
      {u"sendFile", {CVariant(u"/tmp/x")}, 1},
      {u"sendFile", {}, 2},
      {u"createCall", {CVariant::FromBool(false), CVariant()}, 2},
      {u"createCall", {CVariant::FromBool(false), CVariant(), CVariant(1)}, 3},
      {u"createCall", {CVariant(1), CVariant(), callback}, 3},
      {u"getRemoteCall", {CVariant(0), callback}, 1},
      {u"resolveAccount", {callback}, 1},
      {u"release", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.method));
    EXPECT_EQ(provider.Call(entry, row.method, row.arguments).GetLong(), row.result);
  }
  for (const char16_t* property : {u"normalizedPhone", u"state", u"canDial", u"canChat", u"remoteCallCount"})
    EXPECT_FALSE(provider.Set(entry, property, CVariant(1))) << U16ToUTF8(property);
  provider.Call(entry, u"setDefault", {CVariant(ECONTACT_ACTION_CHAT), CVariant::FromBool(true)});
  EXPECT_TRUE(provider.Call(entry, u"getDefault", {CVariant(ECONTACT_ACTION_CHAT)}).GetBool());
}

}  // namespace
}  // namespace contacttest
