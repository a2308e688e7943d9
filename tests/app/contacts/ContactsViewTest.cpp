// The contact list view over a local store on a real ContactsV2.db and an in-place source,
// both attached by the service list: sort modes, filter texts and the favourites switch, the
// end of each service's filter run, the selection, and a view taken down while its sources
// still search.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ServiceFixture.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactServiceMac.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/Contacts.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/InPlace.h"
#include "xservice/contact/LocalStore.h"
#include "xservice/contact/Manager.h"
#include "xservice/contact/Service.h"

namespace contacttest {
namespace {

// An in-place source holding the given people (id, first name, company).
class PeopleKind : public CContactService {
 public:
  PeopleKind(CPhone* phone, Callback r, Callback u)
      : CContactService(phone, GetContactServiceMacClass(APITypeKey<CContactServiceMac>()), std::move(r),
                        std::move(u)) {
    CContactService::Reset();
    hideContactsWithoutName = CPropertyBoolean(false);
    hideContactsWithoutPhone = CPropertyBoolean(false);
    name = CPropertyString(u"People");
  }
  void CreateXService() override {
    auto* s = new XContactImp::InPlace(GetServiceFlags(), 1);
    const std::u16string people[][3] = {{u"p1", u"Alice", u"Acme"}, {u"p2", u"Dora", u""}};
    for (const auto& [id, first, company] : people) {
      XContact::Builder b;
      b.SetId(id.data(), static_cast<uint32_t>(id.size()));
      b.SetFirstName(first.data(), static_cast<uint32_t>(first.size()));
      if (!company.empty()) b.SetCompany(company.data(), static_cast<uint32_t>(company.size()));
      b.AddPhone(XContact::kHome | XContact::kVoice, u"01632 960111", 12);
      b.AddTo(s);
    }
    s->Start("People");
    s->SetError(0);
    xService_ = s;
    CContactService::CreateXService();
  }
};

class ContactsViewTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    Seed();
    view = std::make_unique<CContacts>(&phone);
    list = std::make_unique<CContactServices>(phone.Key());
    list->SetManager(view->GetManager(), view.get());
    local = list->AddLocalService(CVariant(), phone.dbPath);
    people = MakeCounted<PeopleKind>(
        phone.Key(), [this](CContactService* x) { return list->RegisterService(x); },
        [this](CContactService* x) { return list->UnregisterService(x); });
    list->Append(TRefCountPtr<CContactService>(people.Get()));
    local->Apply(true);
    people->Apply(true);
    // Ready, and the first run over each source has ended: a filter set while a run goes
    // on waits for it, so later runs end one by one.
    ASSERT_TRUE(Pump([this] {
      return local->GetState() == ECONTACT_SERVICE_STATE_READY && people->GetState() == ECONTACT_SERVICE_STATE_READY &&
             Completed(local.Get()) == 1 && Completed(people.Get()) == 1;
    }));
  }
  void TearDown() override {
    view->SetClosing();
    list->UnregisterAll();
    local = TRefCountPtr<CContactService>();
    people = TRefCountPtr<PeopleKind>();
    list.reset();
    view.reset();
    ServiceFixture::TearDown();
  }
  // The local store's contacts, written before the services start.
  virtual void Seed() {
    SeedContact carl{u"Carl", u"Adams"};
    carl.favourite = true;
    SeedContact alice{u"alice"};
    alice.company = u"Acme";
    SeedLocal({SeedContact{u"Bob", u"Zane"}, carl, SeedContact{u"", u"", u"Zed"}, alice, SeedContact{},
               SeedContact{u"Eve", u"O'Hara"}});
  }
  int Completed(const CContactService* service = nullptr) {
    const std::vector<std::string> e = Events(service);
    return static_cast<int>(std::count(e.begin(), e.end(), "search_completed"));
  }
  // Filters and waits until both services ended their run.
  bool FilterAndWait(const std::u16string& text, uint32_t mode, bool favourites) {
    provider.fired.clear();
    if (!view->Filter(text, mode, favourites, true)) return false;
    return Pump([this] { return Completed(local.Get()) >= 1 && Completed(people.Get()) >= 1; });
  }
  // The listed contacts' names, lower-cased ("alice" and "Alice" compare equal).
  std::vector<std::string> Names() {
    int32_t count = 0;
    EXPECT_EQ(view->GetManager()->GetCount(&count), 0);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) {
      TRefCountPtr<CContact> c = view->GetContactAt(static_cast<uint32_t>(i));
      out.push_back(c ? U16ToUTF8(U16ToLower(c->GetDisplayName())) : "?");
    }
    return out;
  }

  std::unique_ptr<CContacts> view;
  std::unique_ptr<CContactServices> list;
  TRefCountPtr<CContactService> local;
  TRefCountPtr<PeopleKind> people;
};

TEST_F(ContactsViewTest, SortModesTextsAndFavouritesDecideWhatIsListedInWhichOrder) {
  struct Row {
    const char16_t* text;
    uint32_t mode;
    bool favourites;
    std::vector<std::string> names;
  };
  // A contact without a name shows its number and sorts first; a display name decides in
  // every mode; last names decide in mode 1; letter case never does.
  const Row rows[] = {
      {u"", 0, false, {"01632 960999", "alice", "alice", "bob zane", "carl adams", "dora", "eve o'hara", "zed"}},
      {u"", 1, false, {"01632 960999", "carl adams", "alice", "alice", "dora", "eve o'hara", "bob zane", "zed"}},
      {u"", 0, true, {"carl adams"}},
      {u"bob", 0, false, {"bob zane"}},
      {u"zane, bob", 1, false, {"bob zane"}},
      {u"o'hara", 0, false, {"eve o'hara"}},
      {u"ALICE", 0, false, {"alice", "alice"}},
      {u"nobody", 0, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.text) + " mode " + std::to_string(row.mode));
    ASSERT_TRUE(FilterAndWait(row.text, row.mode, row.favourites));
    EXPECT_EQ(Names(), row.names);
    // Each service reports the end of its run once.
    EXPECT_EQ(Completed(), 2);
    EXPECT_EQ(view->GetCurrentSortMode(), row.mode);
    EXPECT_EQ(view->GetCurrentFlags(), row.favourites ? 1 : 0);
  }
  // An unchanged filter starts nothing; a refused mode keeps the current one.
  EXPECT_FALSE(view->Filter(u"nobody", 0, false, false));
  EXPECT_TRUE(view->Filter(u"nobody", 7, false, false));
  EXPECT_EQ(view->GetCurrentSortMode(), 0u);
  EXPECT_EQ(log.Count("CONTACTS : Changing sort mode to 7"), 1);
}

// Contacts whose first part of the mode's key is the same, saved in another order than the
// rest of their names sorts them: the other names decide, in the mode's order, before the
// company (which the first part alone left to the list's own order).
class ContactsSortTest : public ContactsViewTest {
 protected:
  void Seed() override {
    SeedLocal({SeedContact{u"Anna", u"Jung"}, SeedContact{u"Anna", u"Ritter"}, SeedContact{u"Zoe", u"Adler"},
               SeedContact{u"Anna", u"Brandt"}, SeedContact{u"Carl", u"Adler"}, SeedContact{u"Anna", u"Adler"}});
  }
};

TEST_F(ContactsSortTest, EqualFirstNamesAreSortedByTheOtherNames) {
  const struct {
    uint32_t mode;
    std::vector<std::string> names;
  } rows[] = {
      {0, {"alice", "anna adler", "anna brandt", "anna jung", "anna ritter", "carl adler", "dora", "zoe adler"}},
      {1, {"anna adler", "carl adler", "zoe adler", "alice", "anna brandt", "dora", "anna jung", "anna ritter"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    ASSERT_TRUE(FilterAndWait(u"", row.mode, false));
    EXPECT_EQ(Names(), row.names);
  }
}

TEST_F(ContactsViewTest, TheSelectionFollowsTheListAndItsCalls) {
  ASSERT_TRUE(FilterAndWait(u"", 0, false));
  TRefCountPtr<CContact> first = view->GetContactAt(1);
  ASSERT_TRUE(first);
  EXPECT_TRUE(view->SelectContact(first.Get(), true));
  EXPECT_FALSE(view->SelectContact(first.Get(), true));
  EXPECT_TRUE(first->IsSelected());
  EXPECT_TRUE(view->SelectContact(first.Get(), false));
  EXPECT_FALSE(view->SelectContact(first.Get(), false));
  EXPECT_FALSE(first->IsSelected());
  EXPECT_TRUE(view->SelectAllContacts(true));
  EXPECT_EQ(view->GetSelected().GetCount(), 8u);
  view->SelectAllContacts(true);
  EXPECT_EQ(view->GetSelected().GetCount(), 8u);
  EXPECT_TRUE(first->IsSelected());
  view->SelectAllContacts(false);
  EXPECT_EQ(view->GetSelected().GetCount(), 0u);
  EXPECT_FALSE(first->IsSelected());
  // A contact the filter drops leaves the selection.
  EXPECT_TRUE(view->SelectContact(first.Get(), true));
  ASSERT_TRUE(FilterAndWait(u"zed", 0, false));
  EXPECT_FALSE(first->IsSelected());
  EXPECT_EQ(view->GetSelected().GetCount(), 0u);
}

TEST_F(ContactsViewTest, ThroughTheApi) {
  ASSERT_TRUE(FilterAndWait(u"", 0, false));
  EXPECT_EQ(provider.Get(*view, u"count").second.GetNumber(), 8u);
  const CVariant callback = CVariant::ScriptHandle(77);
  for (int64_t index : {int64_t{-1}, int64_t{8}}) {
    provider.executed.clear();
    EXPECT_EQ(provider.Call(*view, u"itemAt", {CVariant::FromLong(index), callback}).GetLong(), 12);
    ASSERT_EQ(provider.executed.size(), 1u);
    EXPECT_EQ(provider.executed[0].second[0].GetLong(), 12);
  }
  EXPECT_EQ(provider.Call(*view, u"itemAt", {CVariant::FromLong(0), callback}).GetLong(), 0);
  EXPECT_EQ(provider.Call(*view, u"filter", {CVariant(u"bob"), CVariant(0), CVariant(1), CVariant::FromBool(false)})
                .GetLong(),
            0);
  EXPECT_EQ(provider.Get(*view, u"currentFlags").second.GetLong(), 1);
  EXPECT_EQ(provider.Call(*view, u"filter", {CVariant(u"bob")}).GetLong(), 2);
  EXPECT_EQ(provider.Call(*view, u"selectContact", {CVariant::ScriptHandle(1), CVariant::FromBool(true)}).GetLong(), 3);
}

// The owner marks the view closing and detaches every source before the view goes, while
// the sources still run the filter just started: nothing reaches the freed view (ASan).
// A source that fails with an error that restarts it stays in every search: each one ends
// from it at once with its error and lists none of its contacts (what it showed before
// leaves too), and once its restart made a new source the next one lists that source's
// contacts.
TEST_F(ContactsViewTest, ASourceWaitingToRestartEndsEverySearchWithItsErrorAndListsAgainOnceBack) {
  people->restartInterval = CPropertyIntegerBase<int>(1);
  XContact::Service* failed = people->GetXService();
  // Held to the end: once the list lets go of its contacts, a freed failed source's address
  // may come back as the restart's new source, and the two would compare equal.
  failed->AddRef();
  const std::unique_ptr<XContact::Service, void (*)(XContact::Service*)> holdFailed(
      failed, [](XContact::Service* service) { service->Release(); });
  static_cast<XContactImp::Service*>(failed)->SetError(ECONTACT_SERVICE_ERROR_CONNECT);
  ASSERT_TRUE(Pump([this] { return people->GetState() == ECONTACT_SERVICE_STATE_RECONNECT; }));
  const auto errors = [this] {
    std::vector<int64_t> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind == eAPICallbackContactService && args.size() >= 3 && args[0].GetNumber() == people->GetIdentity() &&
          args[1].GetText() == u"search_completed")
        out.push_back(args[2].GetNumber());
    }
    return out;
  };
  const std::vector<std::string> all{"01632 960999", "alice", "alice", "bob zane", "carl adams", "dora", "eve o'hara",
                                     "zed"};
  const std::vector<std::string> storeOnly{"01632 960999", "alice", "bob zane", "carl adams", "eve o'hara", "zed"};
  for (int search = 0; search < 3; ++search) {
    SCOPED_TRACE(search);
    ASSERT_TRUE(FilterAndWait(u"", 0, false));
    EXPECT_EQ(errors(), std::vector<int64_t>{ECONTACT_SERVICE_ERROR_CONNECT});
    EXPECT_EQ(Names(), storeOnly);
    EXPECT_EQ(people->GetState(), ECONTACT_SERVICE_STATE_RECONNECT);
  }
  // The restart's new source is ready after a second.
  ASSERT_TRUE(Pump([this] { return people->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  ASSERT_NE(people->GetXService(), failed);
  ASSERT_TRUE(FilterAndWait(u"", 0, false));
  // The new source may also end the list's own search on its arrival: every ending is clean.
  const std::vector<int64_t> after = errors();
  ASSERT_FALSE(after.empty());
  for (int64_t error : after) EXPECT_EQ(error, ECONTACT_SERVICE_ERROR_NONE);
  EXPECT_EQ(Names(), all);
  // Dora is the new source's contact.
  XContact::Service* listedFrom = nullptr;
  for (uint32_t i = 0; i < all.size(); ++i) {
    XContact::Contact* contact = nullptr;
    XContact::Service* source = nullptr;
    ASSERT_EQ(view->GetManager()->GetContact(i, &contact, &source), 0);
    if (all[i] == "dora") listedFrom = source;
    contact->Release();
    if (source) source->Release();
  }
  EXPECT_EQ(listedFrom, people->GetXService());
}

TEST_F(ContactsViewTest, AViewTakenDownWhileItsSourcesSearch) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(view->Filter(u"a" + std::u16string(i, u'b'), 0, false, true));
    view->SetClosing();
    list->UnregisterAll();
    view = std::make_unique<CContacts>(&phone);
    list->SetManager(view->GetManager(), view.get());
    provider.fired.clear();
    local->Apply(true);
    people->Apply(true);
    ASSERT_TRUE(Pump([this] { return Completed(local.Get()) == 1 && Completed(people.Get()) == 1; }));
  }
  EXPECT_TRUE(FilterAndWait(u"", 0, false));
  EXPECT_EQ(Names().size(), 8u);
}

}  // namespace
}  // namespace contacttest
