// The contact services: their life from the sources' reports (a local store on a real
// ContactsV2.db and an in-place source, attached to a real contact list view by the service
// list), the restart timer, a source that cannot be made, capabilities, the account
// mappings, and the options section "contact_services" loaded, applied and saved.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ServiceFixture.h"
#include "ServiceOptionsFile.h"
#include "app/contacts/ContactServiceLocal.h"
#include "app/contacts/ContactServiceMac.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/Contacts.h"
#include "xservice/contact/InPlace.h"

namespace contacttest {
namespace {

// A kind over an in-place source of the test's own; with fail set its factory makes none.
class InPlaceKind : public CContactService {
 public:
  InPlaceKind(CPhone* phone, Callback r, Callback u, bool failing)
      : CContactService(phone, GetContactServiceMacClass(APITypeKey<CContactServiceMac>()), std::move(r), std::move(u)),
        fail(failing) {
    CContactService::Reset();
    name = CPropertyString(u"In place");
  }
  void CreateXService() override {
    if (!fail) {
      auto* s = new XContactImp::InPlace(GetServiceFlags(), 1 | 4);
      s->Start("In-place kind");
      s->SetError(0);
      xService_ = s;
    }
    CContactService::CreateXService();
  }
  bool fail;
};

class ContactServiceTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    view = std::make_unique<CContacts>(&phone);
    list = std::make_unique<CContactServices>(phone.Key());
    list->SetManager(view->GetManager(), view.get());
  }
  void TearDown() override {
    list->UnregisterAll();
    list.reset();
    view.reset();
    ServiceFixture::TearDown();
  }
  TRefCountPtr<InPlaceKind> AddInPlace(bool fail = false) {
    TRefCountPtr<InPlaceKind> s = MakeCounted<InPlaceKind>(
        phone.Key(), [this](CContactService* x) { return list->RegisterService(x); },
        [this](CContactService* x) { return list->UnregisterService(x); }, fail);
    list->Append(TRefCountPtr<CContactService>(s.Get()));
    return s;
  }
  bool Ready(CContactService* s) {
    return Pump([s] { return s->GetState() == ECONTACT_SERVICE_STATE_READY; });
  }
  // Ready, and the manager's first search over the source has ended.
  bool Settled(CContactService* s) {
    return Pump([this, s] {
      const std::vector<std::string> e = Events(s);
      return s->GetState() == ECONTACT_SERVICE_STATE_READY &&
             std::find(e.begin(), e.end(), "search_completed") != e.end();
    });
  }
  std::unique_ptr<CContacts> view;
  std::unique_ptr<CContactServices> list;
};

// What a ready source's report makes of the service: its new state, the events fired, and
// whether a restart is queued (with its log line).
TEST_F(ContactServiceTest, ASourcesReportsMoveTheServiceThroughItsStates) {
  struct Row {
    int32_t error;   // reported before the status; -1: none
    int32_t status;  // 0 works, 1 connecting, 2 stopped
    int32_t state;
    std::vector<std::string> events;
    bool restart;
  };
  const Row rows[] = {
      {-1, 1, 2, {"connecting"}, false},
      {-1, 2, 1, {"initialized"}, false},
      {1, 2, 1, {"initialized"}, false},
      {5, 2, 1, {"initialized"}, false},
      {6, 2, 1, {"initialized"}, false},
      {2, 2, 4, {"restart"}, true},
      {3, 2, 4, {"restart"}, true},
      {4, 2, 4, {"restart"}, true},
      {7, 2, 4, {"restart"}, true},
      {9, 2, 1, {"initialized"}, false},
      {-1, 0, 3, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "error " << row.error << " status " << row.status);
    TRefCountPtr<InPlaceKind> s = AddInPlace();
    s->Apply(true);
    ASSERT_TRUE(Settled(s.Get()));
    EXPECT_TRUE(s->IsSubscribed());
    provider.fired.clear();
    log.lines.clear();
    if (row.error >= 0) view->OnError(s->GetXService(), row.error);
    view->OnStatusChanged(s->GetXService(), row.status);
    Pump([] { return true; });
    EXPECT_EQ(s->GetState(), row.state);
    EXPECT_EQ(Events(s.Get()), row.events);
    EXPECT_EQ(s->IsRestartTimerArmed(), row.restart);
    bool startedLine = false;
    for (const std::string& l : log.lines)
      startedLine |= l.rfind("Contact service (In place) restart timer ( ", 0) == 0;
    EXPECT_EQ(startedLine, row.restart);
    // A source waiting to restart stays in the manager: its searches end with its error.
    EXPECT_TRUE(s->IsSubscribed());
    list->UnregisterService(s.Get());
    list->Remove(s.Get());
  }
}

TEST_F(ContactServiceTest, ALocalStoreBecomesReadyThroughItsOwnReport) {
  list->Apply(false);
  CContactService* local = list->GetLocalService();
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(Settled(local));
  std::vector<std::string> events = Events(local);
  events.erase(std::remove(events.begin(), events.end(), "search_completed"), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"added", "connecting", "updated", "ready"}));
  EXPECT_EQ(log.Count("Contact service (Vorlan5 Contact Service) registered"), 1);
  // A state set again fires and logs nothing.
  provider.fired.clear();
  local->SetState(ECONTACT_SERVICE_STATE_READY);
  EXPECT_TRUE(Events(local).empty());
}

// An interval of 0 must not restart a failing source at once: the job waits a second.
TEST_F(ContactServiceTest, ARestartWaitsAtLeastOneSecond) {
  TRefCountPtr<InPlaceKind> s = AddInPlace();
  s->restartInterval = CPropertyIntegerBase<int>(0);
  s->Apply(true);
  ASSERT_TRUE(Ready(s.Get()));
  view->OnError(s->GetXService(), ECONTACT_SERVICE_ERROR_CONNECT);
  view->OnStatusChanged(s->GetXService(), XContact::kError);
  Pump([] { return true; });
  Pump([] { return true; });
  EXPECT_EQ(s->GetState(), ECONTACT_SERVICE_STATE_RECONNECT);
  EXPECT_TRUE(s->IsRestartTimerArmed());
  EXPECT_EQ(s->RestartDelay(), std::chrono::seconds(1));
  EXPECT_EQ(s->restartInterval.GetValue(), 0);
  for (const std::string& l : log.lines) EXPECT_EQ(l.find(") executed"), std::string::npos) << l;
  // A second failure replaces the job.
  log.lines.clear();
  s->StartRestartTimer();
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].find(" ) canceled"), std::string::npos);
  EXPECT_NE(log.lines[1].find(" ) started"), std::string::npos);
}

// A factory that makes no source must not leave the service "connecting" for ever.
TEST_F(ContactServiceTest, AServiceWithoutASourceShowsTheErrorInsteadOfConnecting) {
  TRefCountPtr<InPlaceKind> s = AddInPlace(true);
  s->Apply(true);
  Pump([] { return true; });
  EXPECT_EQ(s->GetState(), ECONTACT_SERVICE_STATE_INITIALIZED);
  EXPECT_EQ(s->GetError(), ECONTACT_SERVICE_ERROR_GENERIC);
  EXPECT_FALSE(s->IsSubscribed());
  EXPECT_EQ(Events(s.Get()), std::vector<std::string>{"updated"});
  EXPECT_EQ(log.Count("Contact service (In place) has no source: it could not be created"), 1);
  EXPECT_FALSE(s->CreateContact());
  // A source the contact list does not take: the same, not "connecting" for ever.
  TRefCountPtr<InPlaceKind> refused = MakeCounted<InPlaceKind>(
      phone.Key(), [](CContactService*) { return false; }, [](CContactService*) { return false; }, false);
  refused->Apply(true);
  Pump([] { return true; });
  EXPECT_EQ(refused->GetState(), ECONTACT_SERVICE_STATE_INITIALIZED);
  EXPECT_EQ(refused->GetError(), ECONTACT_SERVICE_ERROR_GENERIC);
  EXPECT_EQ(log.Count("Contact service (In place) could not be attached to the contact list"), 1);
}

TEST_F(ContactServiceTest, TheBuiltInsShowTheirSourcesCapabilities) {
  list->Apply(false);
  CContactService* local = list->GetLocalService();
  CContactService* book = list->GetAddressBookService();
  ASSERT_TRUE(local && book);
  ASSERT_TRUE(Ready(local));
  ASSERT_TRUE(Ready(book));
  const auto flags = [](CContactService* s) {
    return std::vector<bool>{s->canSearchContacts, s->canUpdateContacts, s->canAddContacts,
                             s->canRemoveContacts, s->canSaveMiddleName, s->canSaveCustomFlags};
  };
  EXPECT_EQ(flags(local), std::vector<bool>(6, true));
  EXPECT_EQ(flags(book), (std::vector<bool>{true, false, false, false, true, false}));
  EXPECT_EQ(log.Count("No system address book on this platform"), 1);
  EXPECT_EQ(log.Count("Contact service (Mac AddressBook Service) initialized."), 1);
  EXPECT_FALSE(local->canRemoveService || local->canDisableService);
  EXPECT_FALSE(book->canRemoveService);
  EXPECT_TRUE(book->canDisableService);
  EXPECT_EQ(static_cast<CContactServiceLocal*>(local)->GetDbFile(), phone.dbPath);
  // The address book's searches end with nothing; the local store adds a contact.
  EXPECT_TRUE(local->CreateContact());
  EXPECT_FALSE(book->CreateContact());
  // Through the API: argument checks, and the address book's refusal with (1, empty).
  EXPECT_EQ(provider.Call(*local, u"addContact").GetLong(), 2);
  EXPECT_EQ(provider.Call(*local, u"addContact", {CVariant(u"x")}).GetLong(), 3);
  provider.executed.clear();
  EXPECT_EQ(provider.Call(*book, u"addContact", {CVariant::ScriptHandle(5)}).GetLong(), 1);
  ASSERT_EQ(provider.executed.size(), 1u);
  EXPECT_EQ(provider.executed[0].second[0].GetLong(), 1);
  EXPECT_TRUE(provider.executed[0].second[1].IsEmpty());
  // Neither built-in can be removed.
  EXPECT_FALSE(list->RemoveService(local));
  EXPECT_FALSE(list->RemoveService(book));
  EXPECT_EQ(list->GetCount(), 2u);
  // In safe mode no source is made.
  phone.safeMode = true;
  local->Apply(true);
  EXPECT_EQ(local->GetXService(), nullptr);
  EXPECT_FALSE(local->CreateContact());
}

TEST_F(ContactServiceTest, ARemovedAccountResetsTheMappingsThatNameIt) {
  TRefCountPtr<InPlaceKind> s = AddInPlace();
  phone.AddAccount(u"a1");
  phone.AddAccount(u"a2");
  s->SetAccountMappingType(XContact::kMappingCustom);
  s->accountID = CPropertyString(u"a1");
  s->SetPresenceAccountMappingType(XContact::kMappingCustom);
  s->presenceAccountID = CPropertyString(u"a1");
  EXPECT_EQ(s->ResolveAccountID(), u"a1");
  EXPECT_EQ(s->ResolvePresenceAccountID(), u"a1");
  provider.fired.clear();
  s->OnAccountRemoved(phone.accounts[u"a2"].Get());
  EXPECT_TRUE(Events(s.Get()).empty());
  s->OnAccountRemoved(phone.accounts[u"a1"].Get());
  EXPECT_EQ(Events(s.Get()), std::vector<std::string>{"updated"});
  EXPECT_EQ(s->GetAccountMappingType(), XContact::kMappingDefault);
  EXPECT_EQ(s->GetPresenceAccountMappingType(), XContact::kMappingNone);
  EXPECT_EQ(s->ResolveAccountID(), phone.defaultAccount);
  EXPECT_EQ(s->ResolvePresenceAccountID(), u"");
  // Custom with no account: dial falls back to the default, presence to none.
  s->SetAccountMappingType(XContact::kMappingCustom);
  EXPECT_EQ(provider.Get(*s, u"accountMappingType").second.GetLong(), XContact::kMappingDefault);
}

// The account mappings through the API take the numbers of their table only: another (0, 2
// the contact phone's "service", 5, 2^32 + 1 whose low 32 bits name one, a text) was kept with
// an empty text that a save wrote and the next start read as "default".
TEST_F(ContactServiceTest, TheAccountMappingsTakeOnlyTheNumbersOfTheirTable) {
  TRefCountPtr<InPlaceKind> s = AddInPlace();
  for (const char16_t* name : {u"accountMappingType", u"presenceAccountMappingType"}) {
    SCOPED_TRACE(U16ToUTF8(name));
    EXPECT_TRUE(provider.Set(*s, name, CVariant(4)));
    for (const CVariant& value : {CVariant(0), CVariant(2), CVariant(5), CVariant(-1),
                                  CVariant::FromLong((int64_t{1} << 32) + 1), CVariant(u"1")}) {
      EXPECT_FALSE(provider.Set(*s, name, value)) << value.GetLong();
      EXPECT_EQ(provider.Get(*s, name).second.GetLong(), 4);
    }
  }
  EXPECT_EQ(s->accountMappingType.GetText(), u"none");
  EXPECT_EQ(s->presenceAccountMappingType.GetText(), u"none");
  EXPECT_TRUE(provider.Set(*s, u"accountMappingType", CVariant(1)));
  EXPECT_EQ(s->accountMappingType.GetText(), u"default");
}

// The options section through a file: loaded, applied and saved again.
class ContactServicesOptionsTest : public ContactServiceTest {
 protected:
  // Loads the section, applies the list and answers the saved section.
  std::string RoundTrip(const std::string& section) {
    const std::string path = folder.File8("Config.xml");
    WriteServiceListFile(path, section);
    EXPECT_TRUE(LoadServiceList(*list, path));
    list->Apply(false);
    std::string text;
    EXPECT_TRUE(SaveServiceList(*list, path, text));
    return text;
  }
  std::vector<std::string> Kinds() {
    std::vector<std::string> out;
    for (const TRefCountPtr<CContactService>& s : *list) out.push_back(U16ToUTF8(s->type.GetText()));
    return out;
  }
  static int Occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
};

TEST_F(ContactServicesOptionsTest, StoredElementsMakeTheirKindsAndTheBuiltInsComeLast) {
  struct Row {
    const char* name;
    std::string section;
    std::vector<std::string> kinds;  // listed after Apply
    std::vector<std::string> added;  // the kinds announced with "added"
    std::vector<std::string> savedPieces;
    std::vector<std::string> absentPieces;
  };
  const std::string local =
      "<contact_service><ident>x</ident><name>Mine</name><type>local</type>"
      "<enabled>false</enabled></contact_service>\n";
  const Row rows[] = {
      {"none", "", {"local", "mac"}, {"local", "mac"}, {"<type>local</type>", "<type>mac</type>"}, {}},
      {"two local", local + local, {"local", "mac"}, {"mac"}, {"<name>Mine</name>"}, {"<ident>x</ident>"}},
      {"LDAP loaded as its kind",
       "<contact_service><name>Dir</name><type>LDAP</type><host>127.0.0.1:1</host></contact_service>\n",
       {"LDAP", "local", "mac"},
       {"local", "mac"},
       {"<type>LDAP</type>", "<host>127.0.0.1:1</host>", "<authentication_flags>simple</authentication_flags>"},
       {}},
      {"dropped kinds",
       "<contact_service><type>salesforce</type></contact_service><contact_service><type>outlook</type>"
       "</contact_service><contact_service><type>csv</type></contact_service><contact_service><name>n</name>"
       "</contact_service>\n",
       {"local", "mac"},
       {"local", "mac"},
       {},
       {"salesforce", "outlook", "csv", "<name>n</name>"}},
      {"legacy account key",
       "<contact_service><type>mac</type><account_mapping_type>custom</account_mapping_type>"
       "<account_id>acc7</account_id><presence_account_mapping_type>sideways</presence_account_mapping_type>"
       "</contact_service>\n",
       {"mac", "local"},
       {"local"},
       {"<account_ident>acc7</account_ident>", "<presence_account_mapping_type>none</presence_account_mapping_type>"},
       {"<account_id>"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    list->UnregisterAll();
    list->Release();
    provider.fired.clear();
    const std::string saved = RoundTrip(row.section);
    EXPECT_EQ(Kinds(), row.kinds);
    std::vector<std::string> added;
    for (const auto& [kind, args] : provider.fired) {
      if (kind != eAPICallbackContactService || args.size() < 2 || args[1].GetText() != u"added") continue;
      auto* s = dynamic_cast<CContactService*>(CAPIProviderManager::GetInstance().FindLiveObject(args[0].GetNumber()));
      added.push_back(s ? U16ToUTF8(s->type.GetText()) : "?");
    }
    EXPECT_EQ(added, row.added);
    for (const std::string& piece : row.savedPieces) EXPECT_NE(saved.find(piece), std::string::npos) << piece;
    for (const std::string& piece : row.absentPieces) EXPECT_EQ(saved.find(piece), std::string::npos) << piece;
    EXPECT_EQ(Occurrences(saved, "<type>local</type>"), 1);
    // The local service is always enabled under its own ident.
    CContactService* l = list->GetLocalService();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->GetIdent(), u"ContactServiceLocal");
    EXPECT_TRUE(l->enabled.GetValue());
    list->UnregisterAll();
  }
}

}  // namespace
}  // namespace contacttest
