// The search core and the account existence search over a local store on a real
// ContactsV2.db, attached to a contact list view by the service list: one report per found
// contact, one end per search (also when its last service went away), cancelling, and the
// account callback's answer for dial, presence and hidden-only mappings.
#include <gtest/gtest.h>

#include <cstdio>

#include "ServiceFixture.h"
#include "app/contacts/CallContacts.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactSearch.h"
#include "app/contacts/ContactSearchAccountExist.h"
#include "app/contacts/ContactSearchCall.h"
#include "app/contacts/ContactSearchCallChangeContact.h"
#include "app/contacts/ContactSearchHidden.h"
#include "app/contacts/ContactSearchHistory.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/Contacts.h"
#include "app/history/HistoryDetailCommon.h"
#include "peer/sqlite_cli.h"
#include "xservice/contact/LocalStore.h"
#include "xservice/contact/Query.h"

namespace contacttest {
namespace {

// A kind that counts what the core tells it.
class CountingSearch : public CContactSearch {
 public:
  using CContactSearch::CContactSearch;
  void OnContactInserted(XContact::Contact*, XContact::Service*) override { ++found; }
  void OnSearchFinished() override { ++finished; }
  int found = 0;
  int finished = 0;
};

struct Mapping {
  const char16_t* dial;      // custom dial account, or null
  const char16_t* presence;  // custom presence account, or null
  bool hidden;
};

class ContactSearchTest : public ServiceListFixture {
 protected:
  // Writes one contact per mapping with the number, then starts the built-ins.
  void SeedAndStart(const std::vector<Mapping>& mappings) {
    std::vector<SeedContact> contacts;
    for (const Mapping& m : mappings) {
      SeedContact seed{u"Someone"};
      seed.number = u"01632 960555";
      seed.dialAccount = m.dial ? m.dial : u"";
      seed.presenceAccount = m.presence ? m.presence : u"";
      seed.hidden = m.hidden;
      contacts.push_back(seed);
    }
    Start(contacts);
  }
  std::vector<std::string> AccountAnswers() {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider.fired)
      if (kind == eAPICallbackAccount && args.size() == 3 && args[2].GetType() == CVariant::SCRIPTOBJECT)
        out.push_back(U16ToUTF8(args[1].GetText()));
    return out;
  }
  XContact::Filter* NumberFilter() {
    const std::u16string number = u"01632 960555";
    XContact::XString one = X(number);
    XContact::Filter* f = nullptr;
    EXPECT_EQ(XContact::CreateFilter(&one, 1, 4, false, &f), 0);
    return f;
  }
};

TEST_F(ContactSearchTest, AnAccountIsAssignedThroughADialOrAPresenceMappingOfAVisibleContact) {
  struct Row {
    const char* name;
    std::vector<Mapping> mappings;
    std::string answer;
  };
  const Row rows[] = {
      {"dial account", {{u"acc", nullptr, false}}, "contact_exists_true"},
      {"presence account only", {{nullptr, u"acc", false}}, "contact_exists_true"},
      {"hidden contacts only", {{u"acc", nullptr, true}, {nullptr, u"acc", true}}, "contact_exists_false"},
      {"another account", {{u"other", u"other", false}}, "contact_exists_false"},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A store file of each row's own: the row before's store may still be closing on its
    // worker, and removing the files of an open write-ahead log under it spoils the next.
    const std::string file = "ContactsV2-" + std::to_string(index++) + ".db";
    phone.dbPath = folder.File(file.c_str());
    SeedAndStart(row.mappings);
    phone.AddAccount(u"acc");
    provider.fired.clear();
    ASSERT_TRUE(CContactSearchAccountExist::StartFor(phone.Key(), phone.accounts[u"acc"].Get()));
    ASSERT_TRUE(Pump([this] { return !AccountAnswers().empty(); }));
    Pump([] { return true; });
    EXPECT_EQ(AccountAnswers(), std::vector<std::string>{row.answer});
    list->UnregisterAll();
    list->Release();
  }
  // Without an enabled local service nothing starts and nothing answers.
  SeedAndStart({});
  list->GetLocalService()->enabled = CPropertyBoolean(false);
  provider.fired.clear();
  EXPECT_FALSE(CContactSearchAccountExist::StartFor(phone.Key(), phone.accounts[u"acc"].Get()));
  Pump([] { return true; });
  EXPECT_TRUE(AccountAnswers().empty());
}

TEST_F(ContactSearchTest, ASearchEndsOnceAlsoWhenItsLastServiceGoesAway) {
  SeedAndStart({{nullptr, nullptr, false}, {nullptr, nullptr, false}});
  CContactService* local = list->GetLocalService();
  XContact::Filter* filter = NumberFilter();
  ASSERT_NE(filter, nullptr);
  {
    // Over every ready service: both contacts, one end.
    TRefCountPtr<CountingSearch> search = MakeCounted<CountingSearch>(phone.Key());
    EXPECT_TRUE(search->Start(filter, 0));
    // Started again before it finished: the service that searches already is skipped.
    EXPECT_FALSE(search->StartService(local, filter, 0));
    ASSERT_TRUE(Pump([&] { return search->finished == 1; }));
    Pump([] { return true; });
    EXPECT_EQ(search->found, 2);
    EXPECT_EQ(search->finished, 1);
  }
  {
    // The service recreates its source while the search runs: the search still ends.
    TRefCountPtr<CountingSearch> search = MakeCounted<CountingSearch>(phone.Key());
    EXPECT_TRUE(search->StartService(local, filter, 0));
    local->Apply(true);
    EXPECT_EQ(search->finished, 1);
    Pump([] { return true; });
    EXPECT_EQ(search->finished, 1);
    ASSERT_TRUE(Pump([local] { return local->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  }
  {
    // Cancelled: never ends, and the service lets go of it.
    TRefCountPtr<CountingSearch> search = MakeCounted<CountingSearch>(phone.Key());
    EXPECT_TRUE(search->StartService(local, filter, 0));
    search->Cancel();
    EXPECT_FALSE(local->RemoveSearch(search.Get()));
    Pump([] { return true; });
    EXPECT_EQ(search->finished, 0);
    EXPECT_EQ(log.Count("Contact search (" + U16ToUTF8(search->GetIdent()) +
                        ") canceling search for contact service "
                        "(Vorlan5 Contact Service)"),
              1);
  }
  {
    // Nothing to search for, and safe mode.
    TRefCountPtr<CountingSearch> search = MakeCounted<CountingSearch>(phone.Key());
    EXPECT_FALSE(search->StartServiceByIdent(local, u""));
    phone.safeMode = true;
    EXPECT_TRUE(search->Start(filter, 0));
    EXPECT_FALSE(search->StartService(local, filter, 0));
    phone.safeMode = false;
  }
  filter->Release();
}

TEST_F(ContactSearchTest, ListsReleasedWhileTheirLocalStoresSearchLeaveTheNextListsStoreWorking) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    phone.dbPath = folder.File(("ContactsV2-" + std::to_string(round) + ".db").c_str());
    SeedAndStart({{nullptr, nullptr, false}});
    // This list's local store is ready and answers a search.
    XContact::Filter* filter = NumberFilter();
    ASSERT_NE(filter, nullptr);
    TRefCountPtr<CountingSearch> search = MakeCounted<CountingSearch>(phone.Key());
    EXPECT_TRUE(search->StartService(list->GetLocalService(), filter, 0));
    ASSERT_TRUE(Pump([&] { return search->finished == 1; }));
    EXPECT_EQ(search->found, 1);
    // Released while the view's filter run and a search go on in its local store.
    ASSERT_TRUE(view->Filter(u"Some", 0, false, true));
    EXPECT_TRUE(search->StartService(list->GetLocalService(), filter, 0));
    filter->Release();
    list->UnregisterAll();
    list->Release();
    // Two lists one right after the other: the second's state changes come within the
    // history's gathering of refresh requests, so its refresh waits. The pause after them
    // lets that refresh fall due before the next list's state changes are queued.
    if (round % 2 == 1) {
      const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
      Pump([&] { return std::chrono::steady_clock::now() > later; });
    }
  }
}

// The call side of a call search: what it was told, and its current contact.
class Owner : public ICallContact {
 public:
  void OnContactFound(ICallContactObject* contact) override {
    ++reports;
    current = CCallContactRef(contact);
  }
  void OnContactChanged(ICallContactObject* contact) override {
    ++changes;
    changed = CCallContactRef(contact);
  }
  ICallContactObject* GetContact() const override { return current.Get(); }
  std::u16string GetName() const override { return displayName; }
  std::u16string GetNumber() const override { return u""; }
  std::u16string GetHost() const override { return u""; }
  CContact* Found() const { return dynamic_cast<CContact*>(current.Get()); }
  CContact* Changed() const { return dynamic_cast<CContact*>(changed.Get()); }
  int reports = 0;
  int changes = 0;
  CCallContactRef current;
  CCallContactRef changed;
  std::u16string displayName = u"Robert Q Van Builder";
};

struct Person {
  const char16_t* first;
  const char16_t* number;
  bool hidden;
};

class CallSearchTest : public ContactSearchTest {
 protected:
  void SeedPeople(const std::vector<Person>& people) {
    std::vector<SeedContact> contacts;
    for (const Person& person : people) {
      SeedContact seed{person.first};
      seed.number = person.number;
      seed.hidden = person.hidden;
      contacts.push_back(seed);
    }
    Start(contacts);
  }
  int Rows() { return std::stoi(Sql("SELECT count(*) FROM Contact")); }
  std::string Sql(const std::string& sql) { return peertest::SqliteQuery(folder.File8("ContactsV2.db"), sql); }
  // Runs a call search for number to its end.
  void Search(Owner* owner, const std::u16string& number) {
    TRefCountPtr<CContactSearchCall> search = MakeCounted<CContactSearchCall>(phone.Key(), owner);
    ASSERT_TRUE(search->Start(number));
    search = TRefCountPtr<CContactSearchCall>();
    ASSERT_TRUE(Pump([owner] { return owner->reports > 0; }));
    Pump([] { return true; });
  }
};

TEST_F(CallSearchTest, TheVisibleContactOfTheNumberWinsAndHiddenOnesKeepTheirHistoryWhenItCannotMove) {
  SeedPeople({{u"", u"01632 960777", true}, {u"", u"01632960777", true}, {u"Vera", u"+441632960777", false}});
  TRefCountPtr<Owner> owner = MakeCounted<Owner>();
  Search(owner.Get(), u"01632960777");
  EXPECT_EQ(owner->reports, 1);
  ASSERT_NE(owner->Found(), nullptr);
  EXPECT_EQ(owner->Found()->GetNameFirst(), u"Vera");
  // No history filter can be made here: the hidden contacts are kept, with a log line each.
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(log.Count("An error occurred while trying to move hidden contact history; the hidden contact is kept"), 2);
}

TEST_F(CallSearchTest, TheHiddenContactsHistoryMovesToTheVisibleOneAndTheyGo) {
  phone.history.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  ASSERT_TRUE(phone.history.HasStore());
  SeedPeople({{u"", u"01632 960777", true}, {u"", u"01632960777", true}, {u"Vera", u"+441632960777", false}});
  const std::string ids = Sql("SELECT group_concat(ID, ' ') FROM (SELECT ID FROM Contact ORDER BY ID)");
  ASSERT_EQ(ids, "1 2 3");
  const auto history = [this](const std::string& sql) {
    phone.history.CommitWrites();
    return peertest::SqliteQuery(folder.File8("HistoryV2.db"), sql);
  };
  history(
      "INSERT INTO HistoryView(Date, Type, Status, Contact, Phone) VALUES "
      "('2026-12-01T10:00:00', 16, 1, '1', '01632 960777'), ('2026-12-01T10:01:00', 16, 1, '2', '01632960777');");
  TRefCountPtr<Owner> owner = MakeCounted<Owner>();
  Search(owner.Get(), u"01632960777");
  EXPECT_EQ(owner->reports, 1);
  ASSERT_NE(owner->Found(), nullptr);
  EXPECT_EQ(owner->Found()->GetNameFirst(), u"Vera");
  EXPECT_EQ(history("SELECT group_concat(Contact, ' ') FROM (SELECT Contact FROM HistoryView ORDER BY Date)"), "3 3");
  EXPECT_EQ(Rows(), 1);
}

TEST_F(CallSearchTest, OnlyHiddenContactsGiveTheFirstNamedFromTheCaller) {
  SeedPeople({{u"", u"01632 960778", true}, {u"Other", u"+441632960999", false}});
  TRefCountPtr<Owner> owner = MakeCounted<Owner>();
  Search(owner.Get(), u"01632960778");
  EXPECT_EQ(owner->reports, 1);
  ASSERT_NE(owner->Found(), nullptr);
  EXPECT_TRUE(owner->Found()->IsHidden());
  EXPECT_EQ(owner->Found()->GetNameFirst(), u"Robert");
  EXPECT_EQ(owner->Found()->GetNameLast(), u"Van Builder");
  EXPECT_EQ(Sql("SELECT First || '|' || Middle || '|' || Last FROM Name WHERE First = 'Robert'"),
            "Robert|Q|Van Builder");
}

TEST_F(CallSearchTest, ANumberNoContactHasReportsNoneOnceAndACancelledSearchNothing) {
  SeedPeople({{u"Vera", u"+441632960777", false}});
  TRefCountPtr<Owner> owner = MakeCounted<Owner>();
  Search(owner.Get(), u"+15550001111");
  EXPECT_EQ(owner->reports, 1);
  EXPECT_EQ(owner->Found(), nullptr);
  // Two quick searches for one call: the first is cancelled and never reports.
  TRefCountPtr<Owner> call = MakeCounted<Owner>();
  TRefCountPtr<CContactSearchCall> first = MakeCounted<CContactSearchCall>(phone.Key(), call.Get());
  ASSERT_TRUE(first->Start(u"+441632960777"));
  first->Cancel();
  first = TRefCountPtr<CContactSearchCall>();
  Search(call.Get(), u"+441632960777");
  EXPECT_EQ(call->reports, 1);
  ASSERT_NE(call->Found(), nullptr);
  EXPECT_EQ(call->Found()->GetNameFirst(), u"Vera");
  // An empty number starts nothing.
  TRefCountPtr<CContactSearchCall> empty = MakeCounted<CContactSearchCall>(phone.Key(), call.Get());
  EXPECT_FALSE(empty->Start(u""));
}

// A watched party's far end that no contact has is kept as a hidden contact of the local
// service, with its number dialled through the account; without a number nothing is stored.
TEST_F(CallSearchTest, AHiddenContactOfTheLocalServiceHoldsTheNumber) {
  SeedPeople({});
  CCallContacts contacts(phone.Key());
  EXPECT_FALSE(contacts.CreateHiddenContact({u"Nobody", u"", u"acc"}));
  EXPECT_EQ(Rows(), 0);
  const CCallContactRef kept = contacts.CreateHiddenContact({u"Robert", u"1002", u"acc"});
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->IsHidden());
  EXPECT_FALSE(kept->GetId().empty());
  EXPECT_EQ(Sql("SELECT Phone FROM Phone"), "1002");
  auto* contact = dynamic_cast<CContact*>(kept.Get());
  ASSERT_TRUE(contact && contact->GetPhones().GetCount() == 1);
  EXPECT_EQ(contact->GetPhones()[0]->GetAccountId(), u"acc");
  EXPECT_EQ(Sql("SELECT First FROM Name"), "Robert");
}

// The history merge of a saved contact: a new visible contact of the number takes the
// history of the hidden contacts that carry it (in any of its forms) and they go; a hidden contact of another number
// and the visible one stay; a second apply while the merge runs answers 1.
class HiddenMergeTest : public CallSearchTest {
 protected:
  TRefCountPtr<CContact> NewVisible(const std::u16string& first, const std::u16string& number) {
    TRefCountPtr<CContact> contact = list->GetLocalService()->CreateContact();
    EXPECT_TRUE(contact);
    if (!contact) return contact;
    contact->SetNameParts(first, u"", u"");
    if (!number.empty()) {
      EXPECT_TRUE(contact->GetPhones().AddPhone(ECONTACT_PHONE_TYPE_CELL, number, ECONTACT_PHONE_ACCOUNT_DEFAULT,
                                                ECONTACT_PHONE_ACCOUNT_NONE, u"", u"", u"", 0, CVariant()));
    }
    return contact;
  }
  // The rows a step queued are written by the store's worker: stored at once first.
  std::string History(const std::string& sql) {
    phone.history.CommitWrites();
    return peertest::SqliteQuery(folder.File8("HistoryV2.db"), sql);
  }
  int Lines(const std::string& part) {
    int n = 0;
    for (const std::string& l : log.lines) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(HiddenMergeTest, ASavedContactTakesTheHistoryOfTheHiddenContactsOfItsNumbers) {
  phone.history.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  ASSERT_TRUE(phone.history.HasStore());
  SeedPeople({{u"", u"01632 960777", true},
              {u"", u"01632960777", true},
              {u"Vera", u"+441632960777", false},
              {u"", u"01632 960111", true}});
  History(
      "INSERT INTO HistoryView(Date, Type, Status, Contact, Phone) VALUES "
      "('2026-12-01T10:00:00', 16, 1, '1', '01632 960777'), ('2026-12-01T10:01:00', 16, 1, '2', '01632960777'), "
      "('2026-12-01T10:02:00', 16, 1, '4', '01632 960111');");
  TRefCountPtr<CContact> saved = NewVisible(u"Walt", u"01632960777");
  ASSERT_TRUE(saved);
  EXPECT_EQ(provider.Call(*saved, u"apply").GetLong(), 0);
  EXPECT_TRUE(saved->IsMerging());
  // A second apply while the first merge runs: saved, and merged again once the first ends.
  EXPECT_EQ(provider.Call(*saved, u"apply").GetLong(), 0);
  EXPECT_EQ(Lines(") already is merging the history."), 1);
  EXPECT_TRUE(saved->IsMerging());
  ASSERT_TRUE(Pump([&] { return !saved->IsMerging(); }));
  Pump([] { return true; });
  const std::string id = U16ToUTF8(saved->GetId());
  EXPECT_EQ(History("SELECT group_concat(Contact, ' ') FROM (SELECT Contact FROM HistoryView ORDER BY Date)"),
            id + " " + id + " 4");
  EXPECT_EQ(Sql("SELECT group_concat(ID, ' ') FROM (SELECT ID FROM Contact ORDER BY ID)"), "3 4 " + id);
  const std::string prefix = "Contact (" + id + ") (Walt) ";
  EXPECT_EQ(log.Count(prefix + "hidden history filter contact found, merging history."), 2);
  EXPECT_EQ(log.Count(prefix + "deleting."), 2);
  // Once it ended, a later apply merges again (nothing is left to find).
  EXPECT_EQ(provider.Call(*saved, u"apply").GetLong(), 0);
  ASSERT_TRUE(Pump([&] { return !saved->IsMerging(); }));
}

// Without a history filter the hidden contact keeps its rows and stays; a contact without
// phones and a contact that was hidden before the save start no merge.
TEST_F(HiddenMergeTest, NothingIsDeletedWhoseHistoryCannotMove) {
  SeedPeople({{u"", u"01632 960777", true}});
  TRefCountPtr<CContact> saved = NewVisible(u"Walt", u"01632960777");
  ASSERT_TRUE(saved);
  EXPECT_EQ(provider.Call(*saved, u"apply").GetLong(), 0);
  ASSERT_TRUE(Pump([&] { return !saved->IsMerging(); }));
  Pump([] { return true; });
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Lines(") could not make a history filter; the hidden contact and its history are kept."), 1);
  EXPECT_EQ(Lines(") deleting."), 0);

  TRefCountPtr<CContact> bare = NewVisible(u"Bare", u"");
  ASSERT_TRUE(bare);
  EXPECT_EQ(provider.Call(*bare, u"apply").GetLong(), 0);
  EXPECT_FALSE(bare->IsMerging());
  TRefCountPtr<CContact> hidden = NewVisible(u"", u"01632960777");
  ASSERT_TRUE(hidden);
  hidden->SetHidden(true);
  ASSERT_TRUE(hidden->Commit());
  EXPECT_EQ(provider.Call(*hidden, u"apply").GetLong(), 0);
  EXPECT_FALSE(hidden->IsMerging());
}

// A hidden-contact search that no service took (none is ready) tells its handler at once
// that it finished, so a handler that holds it lets it go.
class FinishCounter : public IContactSearchHiddenEventHandler {
 public:
  void OnHiddenContactFound(XContact::Contact*) override { ++found; }
  void OnHiddenSearchFinished() override { ++finished; }
  int found = 0;
  int finished = 0;
};

TEST_F(ContactSearchTest, AHiddenSearchWithoutAReadyServiceEndsAtOnce) {
  XContact::Filter* filter = nullptr;
  ASSERT_EQ(XContact::CreateAllFilter(true, false, &filter), 0);
  TRefCountPtr<CContactSearchHidden> search = MakeCounted<CContactSearchHidden>(phone.Key());
  EXPECT_TRUE(search->Start(filter, 0));
  filter->Release();
  TRefCountPtr<FinishCounter> handler = MakeCounted<FinishCounter>();
  search->SetHandler(handler.Get());
  EXPECT_EQ(handler->finished, 1);
  EXPECT_EQ(handler->found, 0);
}

// "copy" writes a contact into a service as a new contact of it, saved with its names and
// phones; a contact shows its service through "contactService" (none for a contact of the
// phone). Arguments that are not a service answer 2 and 3; a service that cannot add
// contacts answers 1, and so does a copy its store refuses, told "save_failed".
TEST_F(CallSearchTest, ACopyIntoTheLocalServiceIsANewStoredContact) {
  SeedPeople({});
  CContactService* local = list->GetLocalService();
  TRefCountPtr<CContact> own = MakeCounted<CContact>(phone.Key(), false);
  own->SetNameParts(u"Cora", u"", u"Lane");
  own->AddCallPhone(u"01632960444", u"");
  EXPECT_EQ(provider.Get(*own, u"contactService").second.GetType(), CVariant::EMPTY);
  struct Row {
    const char* what;
    std::vector<CVariant> args;
    int64_t result;
  };
  const Row refused[] = {{"no argument", {}, 2},
                         {"a number", {CVariant(7)}, 3},
                         {"a contact", {CVariant(own.Get())}, 3},
                         {"a service that adds no contacts", {CVariant(list->GetAddressBookService())}, 1}};
  for (const Row& row : refused) EXPECT_EQ(provider.Call(*own, u"copy", row.args).GetLong(), row.result) << row.what;
  EXPECT_EQ(Rows(), 0);
  ASSERT_EQ(Sql("CREATE TRIGGER Refuse BEFORE INSERT ON Contact BEGIN SELECT RAISE(ABORT, 'no'); END;"), "");
  phone.Take();
  EXPECT_EQ(provider.Call(*own, u"copy", {CVariant(local)}).GetLong(), 1);
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"save_failed"});
  ASSERT_EQ(Sql("DROP TRIGGER Refuse;"), "");
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(provider.Call(*own, u"copy", {CVariant(local)}).GetLong(), 0);
  EXPECT_EQ(phone.Take(), std::vector<std::string>{"saved"});
  EXPECT_EQ(Sql("SELECT n.First || ' ' || n.Last || ' ' || p.Phone FROM Name n JOIN Phone p ON p.Contact = n.Contact"),
            "Cora Lane 01632960444");
  TRefCountPtr<CContact> stored = local->CreateContact();
  ASSERT_TRUE(stored);
  const CVariant service = provider.Get(*stored, u"contactService").second;
  EXPECT_EQ(service.GetObject().Get(), static_cast<TRefCount*>(local));
}

// The lookup after a call's peer changed: a number with a visible contact gives that one, a
// number only hidden contacts have gives the first of them (named as it was), and a number
// nobody has a new hidden contact of the local store with one phone dialled through the
// call's account; the call hears each once, as a changed contact.
TEST_F(CallSearchTest, APeerChangeGivesTheContactOfTheNewNumberOrANewHiddenOne) {
  SeedPeople({{u"Vera", u"+441632960777", false}, {u"", u"01632960888", true}});
  struct Row {
    const char* what;
    const char16_t* number;
    const char* first;  // of the contact the call is given
    bool hidden;
    int rows;  // contacts in the store afterwards
  };
  const Row rows[] = {{"visible", u"01632960777", "Vera", false, 2},
                      {"only hidden", u"01632960888", "", true, 2},
                      {"nobody", u"01632960999", "", true, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRefCountPtr<Owner> owner = MakeCounted<Owner>();
    TRefCountPtr<CContactSearchCallChangeContact> search =
        MakeCounted<CContactSearchCallChangeContact>(phone.Key(), owner.Get(), u"acc-1");
    ASSERT_TRUE(search->Start(row.number));
    search = TRefCountPtr<CContactSearchCallChangeContact>();
    ASSERT_TRUE(Pump([&] { return owner->changes > 0; }));
    Pump([] { return true; });
    EXPECT_EQ(owner->changes, 1);
    EXPECT_EQ(owner->reports, 0);
    ASSERT_NE(owner->Changed(), nullptr);
    EXPECT_EQ(U16ToUTF8(owner->Changed()->GetNameFirst()), row.first);
    EXPECT_EQ(owner->Changed()->IsHidden(), row.hidden);
    EXPECT_EQ(Rows(), row.rows);
  }
  EXPECT_EQ(Sql("SELECT p.Type || ' ' || p.Phone || ' ' || p.AccountMappingType || ' ' || p.PresenceMappingType || ' ' "
                "|| i.Hidden FROM PhoneView p JOIN InfoView i ON i.Contact = p.Contact WHERE p.Phone = '01632960999'"),
            "8 01632960999 3 4 1");
}

}  // namespace
}  // namespace contacttest

namespace contacttest {
namespace {

// An item showing a history row: counts the contact changes it is told of.
class RowItem : public TRefCount, public IHistoryCommonItem {
 public:
  void OnHistoryCommonUpdated() override { ++told; }
  TRefCount& GetItemCount() override { return *this; }
  int told = 0;
};

// A history row's common detail looks its stored contact up in the service the row names:
// the items that asked meanwhile are told once, a row that finds nothing may search again,
// and a service that is not there or not ready starts nothing.
TEST_F(CallSearchTest, AHistoryRowFindsItsStoredContactInItsService) {
  SeedPeople({{u"Ada", u"01632 960777", false}});
  const std::u16string id = UTF8ToU16(Sql("SELECT ID FROM Contact"));
  const std::u16string local = list->GetLocalService()->GetIdent();
  struct Row {
    const char* name;
    std::u16string contactId, service;
    bool starts;
    const char16_t* found;  // first name of the contact shown at the end, or null
  };
  const Row rows[] = {
      {"stored contact", id, local, true, u"Ada"},
      {"no such contact", u"999", local, true, nullptr},
      {"no such service", id, u"nowhere", false, nullptr},
      {"no stored contact", u"", local, false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TRefCountPtr<CHistoryDetailCommon> common = MakeCounted<CHistoryDetailCommon>(phone.Key(), u"01632960777");
    const TRefCountPtr<RowItem> first = MakeCounted<RowItem>(), second = MakeCounted<RowItem>();
    common->ResolveContact(row.contactId, row.service, &CContactSearchHistory::StartFor);
    EXPECT_EQ(common->IsSearchStarted(), row.starts);
    // Asked while the search runs; the first twice.
    for (RowItem* item : {first.Get(), second.Get(), first.Get()}) common->AddDetail(item, false);
    common->ResolveContact(row.contactId, row.service, &CContactSearchHistory::StartFor);
    ASSERT_TRUE(Pump([&] { return !common->IsSearchStarted(); }));
    Pump([] { return true; });
    auto* shown = dynamic_cast<CContact*>(common->GetContact());
    if (row.found) {
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->GetNameFirst(), row.found);
      EXPECT_EQ(shown->GetId(), id);
    } else {
      EXPECT_EQ(shown, nullptr);
    }
    const int told = row.found ? 1 : 0;
    EXPECT_EQ(first->told, told);
    EXPECT_EQ(second->told, told);
    EXPECT_EQ(common->GetWaitingCount(), row.starts && !row.found ? 2u : 0u);
    // The shown contact is the stored one: no second search. A search that found nothing
    // may run again.
    log.Clear();
    common->ResolveContact(row.contactId, row.service, &CContactSearchHistory::StartFor);
    EXPECT_EQ(common->IsSearchStarted(), row.starts && !row.found);
    EXPECT_EQ(
        log.Contains("History detail common is about to start searching for ident = " + U16ToUTF8(row.contactId), ""),
        row.starts && !row.found ? 1 : 0);
    ASSERT_TRUE(Pump([&] { return !common->IsSearchStarted(); }));
  }
}

// A contact a CContact already stands for is handed over as that object; a new one lives on
// through the row after the search ended.
TEST_F(CallSearchTest, AHistoryRowTakesTheContactObjectThatAlreadyStandsForItsContact) {
  SeedPeople({{u"Ada", u"01632 960777", false}});
  const std::u16string id = UTF8ToU16(Sql("SELECT ID FROM Contact"));
  const std::u16string local = list->GetLocalService()->GetIdent();
  const TRefCountPtr<CHistoryDetailCommon> a = MakeCounted<CHistoryDetailCommon>(phone.Key(), u"1");
  const TRefCountPtr<CHistoryDetailCommon> b = MakeCounted<CHistoryDetailCommon>(phone.Key(), u"1");
  for (CHistoryDetailCommon* common : {a.Get(), b.Get()}) {
    common->ResolveContact(id, local, &CContactSearchHistory::StartFor);
    ASSERT_TRUE(common->IsSearchStarted());
    ASSERT_TRUE(Pump([&] { return !common->IsSearchStarted(); }));
    Pump([] { return true; });
    ASSERT_NE(common->GetContact(), nullptr);
  }
  EXPECT_EQ(a->GetContact(), b->GetContact());
}

}  // namespace
}  // namespace contacttest
