// The contact manager over two in-place sources and a local store: the merged list, its
// order under the compare function, the limits each source searches with, and what leaves
// the list when a source is removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandlerRecorder.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/InPlace.h"
#include "xservice/contact/LocalStore.h"
#include "xservice/contact/Manager.h"

namespace {

using Lines = std::vector<std::string>;

// An in-place source that writes down the limit of every filter it is given.
class Source : public XContactImp::InPlace {
 public:
  explicit Source(std::vector<std::u16string> people) : InPlace(0, 33) {
    for (const std::u16string& first : people) {
      XContact::Builder b;
      b.SetId(first.data(), first.size());
      b.SetFirstName(first.data(), first.size());
      b.AddTo(this);
    }
    Start("In-place source");
    SetStatus(XContact::kReady);
  }
  XError SetFilter(XContact::Filter* filter, int32_t limit) override {
    limits.push_back(limit);
    return InPlace::SetFilter(filter, limit);
  }
  void OnSearchComplete(XContact::Service* service) override {
    ++completed;
    InPlace::OnSearchComplete(service);
  }
  // Every filter given has run to its end (none of the rows replaces a waiting one).
  bool Settled() const { return completed >= limits.size(); }
  std::vector<int32_t> limits;
  size_t completed = 0;
};

std::string FirstName(XContact::Contact* c) {
  XContact::Name* name = nullptr;
  if (c->GetName(&name) != 0 || !name) return "";
  XContact::XString first;
  name->GetFirst(&first);
  std::string out = XCommonImp::ToUTF8(first.data, first.length);
  name->Release();
  return out;
}

int32_t ByFirstName(XContact::Contact* a, XContact::Contact* b, void* descending) {
  int order = FirstName(a).compare(FirstName(b));
  if (descending && *static_cast<bool*>(descending)) order = -order;
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int32_t AllEqual(XContact::Contact*, XContact::Contact*, void*) { return 0; }

class ContactManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(XContact::CreateManager(&manager), 0);
    a = new Source({u"Cleo", u"Ada", u"Eve"});
    b = new Source({u"Bob", u"Dan"});
  }
  void TearDown() override {
    for (XContact::Service* s : {static_cast<XContact::Service*>(a), static_cast<XContact::Service*>(b)}) {
      manager->RemoveService(s);
      s->Release();
    }
    manager->Release();
  }
  // Lets the sources' searches finish and delivers them.
  void Settle(std::vector<Source*> sources = {}) {
    if (sources.empty()) sources = {a, b};
    for (Source* s : sources) {
      while (!s->Settled()) {
        ASSERT_TRUE(installed.context.WaitForCalls(1));
        installed.context.RunOne();
      }
    }
  }
  // The list as first names, with the source of each as "a", "b" or "?".
  Lines List() {
    Lines out;
    int32_t count = 0;
    manager->GetCount(&count);
    for (int32_t i = 0; i < count; ++i) {
      XContact::Contact* c = nullptr;
      XContact::Service* s = nullptr;
      EXPECT_EQ(manager->GetContact(i, &c, &s), 0);
      out.push_back(FirstName(c) + (s == a ? "/a" : s == b ? "/b" : s ? "/local" : "/?"));
      c->Release();
      if (s) s->Release();
    }
    return out;
  }
  int32_t Count() {
    int32_t n = -1;
    manager->GetCount(&n);
    return n;
  }
  InstalledContext installed;
  XContact::Manager* manager = nullptr;
  Source* a = nullptr;
  Source* b = nullptr;
};

TEST_F(ContactManagerTest, EmptyManagerAndRefusedArguments) {
  EXPECT_EQ(Count(), 0);
  XContact::Contact* c = nullptr;
  XContact::Service* s = nullptr;
  EXPECT_EQ(manager->GetContact(0, &c, &s), -1);
  EXPECT_TRUE(installed.context.Logged('E', "Invalid index"));
  EXPECT_EQ(manager->AddService(nullptr, 0), -1);
  EXPECT_EQ(manager->RemoveService(nullptr), -1);
  EXPECT_TRUE(installed.context.Logged('E', "pService must be a valid pointer"));
  XContact::Manager* filled = manager;
  EXPECT_EQ(XContact::CreateManager(&filled), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpTarget should point to an empty pointer"));

  ASSERT_EQ(manager->AddService(a, 0), 0);
  Settle({a});
  auto* notEmpty = reinterpret_cast<XContact::Contact*>(0x1);
  EXPECT_EQ(manager->GetContact(0, &notEmpty, &s), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpContact should point to an empty pointer"));
  auto* notEmptyService = reinterpret_cast<XContact::Service*>(0x1);
  EXPECT_EQ(manager->GetContact(0, &c, &notEmptyService), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpService should point to an empty pointer"));
  EXPECT_EQ(manager->GetContact(3, &c, &s), -1);
  EXPECT_EQ(c, nullptr);
}

TEST_F(ContactManagerTest, ASourceWithCurrentContactsFillsTheListAtOnce) {
  // The first source's continuous search has found its three before the manager arrives.
  XContact::Filter* all = AllFilter();
  ASSERT_EQ(a->SetFilter(all, 0), 0);
  ASSERT_TRUE(installed.context.WaitForCalls(1));
  installed.context.RunDeferred();
  all->Release();

  ASSERT_EQ(manager->AddService(a, 0), 0);
  EXPECT_EQ(Count(), 3);  // before the manager's own search completes
  Settle({a});
  EXPECT_EQ(Count(), 3);
}

TEST_F(ContactManagerTest, TheListFollowsTheCompareAndItsUpdates) {
  ASSERT_EQ(manager->AddService(a, 0), 0);
  ASSERT_EQ(manager->AddService(b, 0), 0);
  Settle();
  bool descending = false;
  ASSERT_EQ(manager->SetCompare(ByFirstName, &descending), 0);
  EXPECT_EQ(List(), (Lines{"Ada/a", "Bob/b", "Cleo/a", "Dan/b", "Eve/a"}));
  // A changed sort key becomes visible after the update notification.
  descending = true;
  static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager))->OnContactUpdated(nullptr, a);
  EXPECT_EQ(List(), (Lines{"Eve/a", "Dan/b", "Cleo/a", "Bob/b", "Ada/a"}));

  // Removing a source takes its contacts, and only its contacts, out of the list.
  ASSERT_EQ(manager->RemoveService(a), 0);
  EXPECT_EQ(List(), (Lines{"Dan/b", "Bob/b"}));
  // Without a compare function the order is the contacts' addresses.
  ASSERT_EQ(manager->SetCompare(nullptr, nullptr), 0);
  EXPECT_EQ(Count(), 2);
}

TEST_F(ContactManagerTest, EqualContactsAreInAddressOrderAndRemovalsFindTheRightOne) {
  ASSERT_EQ(manager->SetCompare(AllEqual, nullptr), 0);
  ASSERT_EQ(manager->AddService(a, 0), 0);
  ASSERT_EQ(manager->AddService(b, 0), 0);
  Settle();
  ASSERT_EQ(Count(), 5);
  std::vector<XContact::Contact*> held;
  for (uint32_t i = 0; i < 5; ++i) {
    XContact::Contact* c = nullptr;
    XContact::Service* s = nullptr;
    ASSERT_EQ(manager->GetContact(i, &c, &s), 0);
    held.push_back(c);
    s->Release();
  }
  EXPECT_TRUE(std::is_sorted(held.begin(), held.end(), std::less<XContact::Contact*>()));
  // A search that keeps only Bob and Cleo reports the other three as removed.
  XContact::Filter* filter = nullptr;
  ASSERT_EQ(XContact::CreateTextFilter(u"b", 1, 4, true, false, &filter), 0);
  XContact::Filter* cleo = nullptr;
  ASSERT_EQ(XContact::CreateTextFilter(u"cleo", 4, 4, true, false, &cleo), 0);
  ASSERT_EQ(manager->Search(filter, 0), 0);
  Settle();
  EXPECT_EQ(List(), (Lines{"Bob/b"}));
  ASSERT_EQ(manager->Search(cleo, 0), 0);
  Settle();
  EXPECT_EQ(List(), (Lines{"Cleo/a"}));
  for (auto* c : held) c->Release();
  filter->Release();
  cleo->Release();
}

TEST_F(ContactManagerTest, EachSourceSearchesWithItsOwnOrTheManagersLimit) {
  struct Row {
    const char* what;
    int32_t addLimit;     // given to AddService
    int32_t secondLimit;  // given to a second AddService of the same source; -1 none
    int32_t searchLimit;  // given to Search
    std::vector<int32_t> expected;
  };
  const Row rows[] = {
      {"own limit when the search gives none", 25, -1, 0, {25, 25}},
      {"the search's limit wins", 25, -1, 10, {25, 10}},
      {"a second add only changes the limit", 50, 100, 0, {50, 100}},
      {"neither gives one", 0, -1, 0, {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    XContact::Manager* m = nullptr;
    ASSERT_EQ(XContact::CreateManager(&m), 0);
    auto* s = new Source({u"Ada"});
    ASSERT_EQ(m->AddService(s, row.addLimit), 0);
    if (row.secondLimit >= 0) {
      EXPECT_EQ(m->AddService(s, row.secondLimit), 0);
    }
    XContact::Filter* all = AllFilter();
    ASSERT_EQ(m->Search(all, row.searchLimit), 0);
    all->Release();
    Settle({s});
    EXPECT_EQ(s->limits, row.expected);
    int32_t count = 0;
    m->GetCount(&count);
    EXPECT_EQ(count, 1);  // one subscription: one copy of the contact
    ASSERT_EQ(m->RemoveService(s), 0);
    m->GetCount(&count);
    EXPECT_EQ(count, 0);
    installed.context.RunDeferred();
    s->Release();
    m->Release();
  }
}

TEST_F(ContactManagerTest, LocalStoreAndInPlaceSourcesMerge) {
  Folder folder;
  std::u16string path = folder.File("Contacts.db");
  XContact::Service* local = nullptr;
  ASSERT_EQ(XContact::CreateLocal(path.data(), path.size(), 0, &local), 0);
  for (const std::u16string first : {u"Fay", u"Gus"}) {
    XContact::Contact* c = nullptr;
    ASSERT_EQ(local->CreateContact(&c), 0);
    XContact::Name* name = nullptr;
    ASSERT_EQ(c->GetName(&name), 0);
    name->SetFirst(XContact::XString{first.data(), static_cast<uint32_t>(first.size())});
    name->Release();
    ASSERT_EQ(c->Save(), 0);
    c->Release();
  }
  ASSERT_EQ(manager->SetCompare(ByFirstName, nullptr), 0);
  ASSERT_EQ(manager->AddService(a, 0), 0);
  ASSERT_EQ(manager->AddService(local, 0), 0);
  ASSERT_EQ(manager->AddService(b, 0), 0);
  // The store's schema work and search run on its worker; wait for all seven.
  for (int i = 0; i < 1000 && Count() < 7; ++i) {
    ASSERT_TRUE(installed.context.WaitForCalls(1));
    installed.context.RunDeferred();
  }
  EXPECT_EQ(List(), (Lines{"Ada/a", "Bob/b", "Cleo/a", "Dan/b", "Eve/a", "Fay/local", "Gus/local"}));
  ASSERT_EQ(manager->RemoveService(local), 0);
  EXPECT_EQ(List(), (Lines{"Ada/a", "Bob/b", "Cleo/a", "Dan/b", "Eve/a"}));
  installed.context.RunDeferred();
  local->Release();
}

}  // namespace
