// The contact manager over two in-place sources and a local store: the merged list, its
// order under the compare function, the limits each source searches with, and what leaves
// the list when a source is removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ContactNames.h"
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

int32_t ByFirstName(XContact::Contact* a, XContact::Contact* b, void* descending) {
  int order = FirstNameOf(a).compare(FirstNameOf(b));
  if (descending && *static_cast<bool*>(descending)) order = -order;
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int32_t AllEqual(XContact::Contact*, XContact::Contact*, void*) { return 0; }

// Keys and ranks by first name, as the table in the user data says at the moment of asking;
// a name missing from the table has its own name as key and rank 0.
struct KeyTable {
  std::map<std::string, std::u16string> keys;
  std::map<std::string, int32_t> ranks;
  int built = 0;  // keys asked for
};

void KeyOf(XContact::Contact* c, void* data, std::u16string* key) {
  ++static_cast<KeyTable*>(data)->built;
  const auto& keys = static_cast<KeyTable*>(data)->keys;
  const std::string first = FirstNameOf(c);
  auto at = keys.find(first);
  *key += at != keys.end() ? at->second : XCommonImp::FromUTF8(first.data(), first.size());
}

int32_t RankOf(XContact::Contact* c, void* data) {
  const auto& ranks = static_cast<KeyTable*>(data)->ranks;
  auto at = ranks.find(FirstNameOf(c));
  return at != ranks.end() ? at->second : 0;
}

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
      out.push_back(FirstNameOf(c) + (s == a ? "/a" : s == b ? "/b" : s ? "/local" : "/?"));
      c->Release();
      if (s) s->Release();
    }
    return out;
  }
  // The listed contacts at the positions from up to to, each with a new reference.
  std::vector<XContact::Contact*> At(uint32_t from, uint32_t to) {
    std::vector<XContact::Contact*> out;
    for (uint32_t i = from; i < to; ++i) {
      XContact::Contact* c = nullptr;
      XContact::Service* s = nullptr;
      EXPECT_EQ(manager->GetContact(i, &c, &s), 0);
      if (c) out.push_back(c);
      if (s) s->Release();
    }
    return out;
  }
  // The listed contact with the first name, with a new reference; null when not listed.
  XContact::Contact* Find(const std::string& first) {
    XContact::Contact* found = nullptr;
    for (XContact::Contact* c : At(0, static_cast<uint32_t>(Count()))) {
      if (!found && FirstNameOf(c) == first) {
        found = c;
      } else {
        c->Release();
      }
    }
    return found;
  }
  void Narrow(const std::u16string& text) {
    XContact::Filter* filter = nullptr;
    ASSERT_EQ(XContact::CreateTextFilter(text.data(), text.size(), 4, true, false, &filter), 0);
    ASSERT_EQ(manager->Search(filter, 0), 0);
    filter->Release();
    Settle();
  }
  int32_t Count() {
    int32_t n = -1;
    manager->GetCount(&n);
    return n;
  }
  // Contacts with the first names P00 to P19, in that order; one reference each.
  static std::vector<XContact::Contact*> Twenty() {
    std::vector<XContact::Contact*> people;
    for (int i = 0; i < 20; ++i) {
      char first[8];
      std::snprintf(first, sizeof first, "P%02d", i);
      XContact::Contact* contact = nullptr;
      EXPECT_EQ(XContact::CreateContact(&contact), 0);
      if (!contact) break;
      XContact::Name* name = nullptr;
      EXPECT_EQ(contact->GetName(&name), 0);
      const std::u16string text = XCommonImp::FromUTF8(first, 3);
      name->SetFirst(XContact::XString{text.data(), 3});
      name->Release();
      people.push_back(contact);
    }
    return people;
  }
  // Each contact gone from its source, and its reference let go of: the list is empty after.
  void DeleteAll(const std::vector<XContact::Contact*>& people) {
    auto* handler = static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager));
    for (XContact::Contact* contact : people) {
      handler->OnContactDeleted(contact, nullptr);
      contact->Release();
    }
    EXPECT_EQ(Count(), 0);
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
  std::vector<XContact::Contact*> held = At(0, 5);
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

// A contact leaves by its identity: its place in the sorted array may no longer be where its
// key says, when the key changed before an update was reported (a name edited, a presence
// that moved, an order flipped), and a contact left in the array would outlive its reference.
TEST_F(ContactManagerTest, ContactsLeaveEvenWhenTheirOrderChangedUnreported) {
  struct Row {
    const char* what;
    bool keyed;           // SetSortKey rather than SetCompare
    std::u16string text;  // the narrowing filter
    Lines expected;
  };
  const Row rows[] = {
      {"compare flipped, one kept", false, u"b", {"Bob/b"}},
      {"compare flipped, all but one go", false, u"cleo", {"Cleo/a"}},
      {"compare flipped, none kept", false, u"zzz", {}},
      {"keys changed, one kept", true, u"dan", {"Dan/b"}},
      {"keys changed, two kept", true, u"e", {"Cleo/a", "Eve/a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bool descending = false;
    KeyTable table;
    if (row.keyed) {
      ASSERT_EQ(manager->SetSortKey(KeyOf, nullptr, &table), 0);
    } else {
      ASSERT_EQ(manager->SetCompare(ByFirstName, &descending), 0);
    }
    ASSERT_EQ(manager->AddService(a, 0), 0);
    ASSERT_EQ(manager->AddService(b, 0), 0);
    Narrow(u"");
    ASSERT_EQ(List(), (Lines{"Ada/a", "Bob/b", "Cleo/a", "Dan/b", "Eve/a"}));
    // The order changes and nobody says so.
    descending = true;
    table.keys = {{"Ada", u"5"}, {"Bob", u"4"}, {"Cleo", u"3"}, {"Dan", u"2"}, {"Eve", u"1"}};
    Narrow(row.text);
    EXPECT_EQ(List(), row.expected);
    EXPECT_EQ(Count(), static_cast<int32_t>(row.expected.size()));
    ASSERT_EQ(manager->RemoveService(a), 0);
    ASSERT_EQ(manager->RemoveService(b), 0);
    EXPECT_EQ(Count(), 0);
    ASSERT_EQ(manager->SetCompare(nullptr, nullptr), 0);
    installed.context.RunDeferred();
  }
}

// The keyed order: rank first, read afresh at each sort; the key, kept until the contact's
// update is reported; the address between equals. A contact that leaves and comes back is
// listed once.
TEST_F(ContactManagerTest, TheKeyedOrderFollowsRanksAtEachSortAndKeysAtEachUpdate) {
  KeyTable table;
  ASSERT_EQ(manager->SetSortKey(KeyOf, RankOf, &table), 0);
  ASSERT_EQ(manager->AddService(a, 0), 0);
  ASSERT_EQ(manager->AddService(b, 0), 0);
  Settle();
  EXPECT_EQ(List(), (Lines{"Ada/a", "Bob/b", "Cleo/a", "Dan/b", "Eve/a"}));

  // New ranks show once the list is sorted again, which the same key set again asks for.
  table.ranks = {{"Eve", -1}, {"Ada", 1}};
  EXPECT_EQ(List(), (Lines{"Ada/a", "Bob/b", "Cleo/a", "Dan/b", "Eve/a"}));
  ASSERT_EQ(manager->SetSortKey(KeyOf, RankOf, &table), 0);
  EXPECT_EQ(List(), (Lines{"Eve/a", "Bob/b", "Cleo/a", "Dan/b", "Ada/a"}));

  // A changed key counts once the contact's update is reported; other contacts keep theirs.
  table.keys = {{"Bob", u"zz"}, {"Cleo", u"A"}};
  ASSERT_EQ(manager->SetSortKey(KeyOf, RankOf, &table), 0);
  EXPECT_EQ(List(), (Lines{"Eve/a", "Bob/b", "Cleo/a", "Dan/b", "Ada/a"}));
  XContact::Contact* bob = Find("Bob");
  ASSERT_NE(bob, nullptr);
  static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager))->OnContactUpdated(bob, b);
  EXPECT_EQ(List(), (Lines{"Eve/a", "Cleo/a", "Dan/b", "Bob/b", "Ada/a"}));
  // An update of no particular contact renews every key.
  static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager))->OnContactUpdated(nullptr, a);
  EXPECT_EQ(List(), (Lines{"Eve/a", "Cleo/a", "Dan/b", "Bob/b", "Ada/a"}));
  table.keys = {{"Bob", u"a"}, {"Cleo", u"a"}, {"Dan", u"a"}};
  static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager))->OnContactUpdated(nullptr, a);
  Lines equals = List();
  ASSERT_EQ(equals.size(), 5u);
  EXPECT_EQ(equals.front(), "Eve/a");
  EXPECT_EQ(equals.back(), "Ada/a");
  std::vector<XContact::Contact*> middle = At(1, 4);
  EXPECT_TRUE(std::is_sorted(middle.begin(), middle.end(), std::less<XContact::Contact*>()));
  for (XContact::Contact* c : middle) c->Release();

  // Removed and inserted again before the list is read: one entry, in its place.
  auto* handler = static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager));
  handler->OnContactRemoved(bob, b);
  handler->OnContactRemoved(bob, b);
  handler->OnContactInserted(bob, b);
  EXPECT_EQ(Count(), 5);
  handler->OnContactRemoved(bob, b);
  EXPECT_EQ(Count(), 4);
  EXPECT_EQ(Find("Bob"), nullptr);
  handler->OnContactInserted(bob, b);
  EXPECT_EQ(List().size(), 5u);
  bob->Release();
  // A key of nothing falls back to the address order.
  ASSERT_EQ(manager->SetSortKey(nullptr, RankOf, &table), 0);
  EXPECT_EQ(Count(), 5);
}

// Thousands of contacts in and out of the list and back: each is listed once, in its key's
// order, however often its place in the list was given up and taken by another, and keys
// built again after updates order the list as the new keys say.
TEST_F(ContactManagerTest, AListOfThousandsKeepsEachContactOnceThroughLeavingsAndReturns) {
  KeyTable table;
  ASSERT_EQ(manager->SetSortKey(KeyOf, nullptr, &table), 0);
  auto* handler = static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager));
  constexpr int kContacts = 3000;
  std::vector<XContact::Contact*> people;
  Lines names;
  for (int i = 0; i < kContacts; ++i) {
    char first[8];
    std::snprintf(first, sizeof first, "P%04d", i);
    XContact::Contact* c = nullptr;
    ASSERT_EQ(XContact::CreateContact(&c), 0);
    XContact::Name* name = nullptr;
    ASSERT_EQ(c->GetName(&name), 0);
    const std::u16string text = XCommonImp::FromUTF8(first, 5);
    name->SetFirst(XContact::XString{text.data(), 5});
    name->Release();
    people.push_back(c);
    names.push_back(std::string(first) + "/?");
    handler->OnContactInserted(c, nullptr);
  }
  EXPECT_EQ(List(), names);
  // Every other one leaves, then comes back; a third leave for good.
  for (int round = 0; round < 3; ++round) {
    for (int i = round % 2; i < kContacts; i += 2) handler->OnContactRemoved(people[i], nullptr);
    EXPECT_EQ(Count(), kContacts / 2);
    for (int i = round % 2; i < kContacts; i += 2) handler->OnContactInserted(people[i], nullptr);
    EXPECT_EQ(List(), names);
  }
  // Returns reported before the list is read again, and second inserts of contacts still
  // listed: each stays one entry.
  for (int i = 0; i < kContacts; i += 5) handler->OnContactRemoved(people[i], nullptr);
  for (int i = 0; i < kContacts; i += 5) handler->OnContactInserted(people[i], nullptr);
  for (int i = 1; i < kContacts; i += 5) handler->OnContactInserted(people[i], nullptr);
  EXPECT_EQ(List(), names);
  for (int i = 0; i < kContacts; i += 3) handler->OnContactDeleted(people[i], nullptr);
  Lines left;
  for (int i = 0; i < kContacts; ++i)
    if (i % 3 != 0) left.push_back(names[i]);
  EXPECT_EQ(List(), left);
  // New keys for the later half, reported one by one: those sort first now, in their order.
  for (int i = kContacts / 2; i < kContacts; ++i) {
    table.keys[names[i].substr(0, 5)] = u"A" + XCommonImp::FromUTF8(names[i].data(), 5);
    handler->OnContactUpdated(people[i], nullptr);
  }
  Lines rekeyed;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < kContacts; ++i)
      if (i % 3 != 0 && (i >= kContacts / 2) == (pass == 0)) rekeyed.push_back(names[i]);
  EXPECT_EQ(List(), rekeyed);
  for (XContact::Contact* c : people) c->Release();
}

// Contacts that arrive while the application thread has turns between them are keyed and
// sorted in those turns, so the read after builds no key; the list read then is in the order a
// sort of everything gives (rank, key, address), through batches that arrive out of order,
// equal names, removals, renames and a change of sort mode between them.
TEST_F(ContactManagerTest, ContactsSortedBetweenArrivalsAreListedInTheOrderOfAWholeSort) {
  enum Op { kInsert, kRemove, kRename, kTurns, kRead, kRanked, kUnranked };
  struct Step {
    Op op;
    std::vector<std::string> names;  // first names; kRename: the name, then its new key
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  std::vector<std::string> many;  // more than the turns sort at once, in falling order
  for (int i = 20000; i > 0; --i) {
    char first[8];
    std::snprintf(first, sizeof first, "P%05d", i);
    many.push_back(first);
  }
  const std::vector<Case> cases = {
      {"batches out of order with equal names",
       {{kInsert, {"Mara", "Nils", "Ada"}},
        {kTurns, {}},
        {kInsert, {"Cleo", "Mara", "Bob"}},
        {kTurns, {}},
        {kInsert, {"Zed", "Ada", "Mara"}},
        {kTurns, {}},
        {kRead, {}}}},
      {"a batch larger than a turn's share",
       {{kInsert, many}, {kInsert, {"Ada", "P10000"}}, {kTurns, {}}, {kRead, {}}}},
      {"removals from an earlier run",
       {{kInsert, {"Mara", "Nils", "Ada", "Cleo"}},
        {kTurns, {}},
        {kInsert, {"Bob", "Zed"}},
        {kTurns, {}},
        {kRemove, {"Ada", "Cleo"}},
        {kRead, {}},
        {kInsert, {"Abe", "Otto"}},
        {kTurns, {}},
        {kRead, {}}}},
      {"a rename of a sorted contact",
       {{kInsert, {"Mara", "Nils", "Ada", "Cleo"}},
        {kTurns, {}},
        {kRead, {}},
        {kRename, {"Ada", "Zz"}},
        {kInsert, {"Bob"}},
        {kTurns, {}},
        {kRead, {}}}},
      // A rename alone (a contact saved) is sorted in the turns too, as only that contact:
      // the read sorted the whole list again.
      {"a rename alone",
       {{kInsert, {"Mara", "Nils", "Ada", "Cleo"}},
        {kTurns, {}},
        {kRead, {}},
        {kRename, {"Ada", "Zz"}},
        {kTurns, {}},
        {kRead, {}}}},
      {"renames in a list of many, one of them twice",
       {{kInsert, many},
        {kTurns, {}},
        {kRead, {}},
        {kRename, {"P10000", "A"}},
        {kRename, {"P00001", "Zz"}},
        {kRename, {"P10000", "P15000x"}},
        {kTurns, {}},
        {kRead, {}}}},
      {"ranks dropped by a new sort mode",
       {{kRanked, {}},
        {kInsert, {"Mara", "Nils", "Ada", "Cleo"}},
        {kRead, {}},
        {kUnranked, {}},
        {kInsert, {"Bob", "Otto"}},
        {kTurns, {}},
        {kRead, {}}}},
  };
  auto* handler = static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyTable table;
    table.ranks = {{"Nils", -1}, {"Mara", 1}};
    bool ranked = false;
    ASSERT_EQ(manager->SetSortKey(KeyOf, nullptr, &table), 0);
    std::vector<XContact::Contact*> listed;  // one reference each
    bool turned = false;                     // the application thread had its turns since the last change
    for (const Step& step : c.steps) {
      switch (step.op) {
        case kInsert:
          for (const std::string& first : step.names) {
            XContact::Contact* contact = nullptr;
            ASSERT_EQ(XContact::CreateContact(&contact), 0);
            XContact::Name* name = nullptr;
            ASSERT_EQ(contact->GetName(&name), 0);
            const std::u16string text = XCommonImp::FromUTF8(first.data(), first.size());
            name->SetFirst(XContact::XString{text.data(), static_cast<uint32_t>(text.size())});
            name->Release();
            listed.push_back(contact);
            handler->OnContactInserted(contact, nullptr);
          }
          turned = false;
          break;
        case kRemove:
          for (const std::string& first : step.names) {
            auto at = std::find_if(listed.begin(), listed.end(),
                                   [&](XContact::Contact* contact) { return FirstNameOf(contact) == first; });
            ASSERT_NE(at, listed.end());
            handler->OnContactRemoved(*at, nullptr);
            (*at)->Release();
            listed.erase(at);
          }
          break;
        case kRename:
          table.keys[step.names[0]] = XCommonImp::FromUTF8(step.names[1].data(), step.names[1].size());
          for (XContact::Contact* contact : listed)
            if (FirstNameOf(contact) == step.names[0]) handler->OnContactUpdated(contact, nullptr);
          turned = false;
          break;
        case kTurns:
          installed.context.RunDeferred();
          turned = true;
          break;
        case kRanked:
        case kUnranked:
          ranked = step.op == kRanked;
          ASSERT_EQ(manager->SetSortKey(KeyOf, ranked ? RankOf : nullptr, &table), 0);
          turned = false;
          break;
        case kRead: {
          std::vector<XContact::Contact*> expected = listed;
          const auto order = [&](XContact::Contact* x) {
            const std::string first = FirstNameOf(x);
            auto at = table.keys.find(first);
            return std::make_pair(ranked ? RankOf(x, &table) : 0, at != table.keys.end()
                                                                    ? at->second
                                                                    : XCommonImp::FromUTF8(first.data(), first.size()));
          };
          std::sort(expected.begin(), expected.end(), [&](XContact::Contact* x, XContact::Contact* y) {
            const auto ox = order(x), oy = order(y);
            return ox != oy ? ox < oy : std::less<XContact::Contact*>()(x, y);
          });
          const int before = table.built;
          ASSERT_EQ(Count(), static_cast<int32_t>(listed.size()));
          std::vector<XContact::Contact*> read = At(0, static_cast<uint32_t>(listed.size()));
          EXPECT_TRUE(read == expected);
          if (turned) {
            EXPECT_EQ(table.built, before) << "keys built by the read, not between arrivals";
          }
          for (XContact::Contact* contact : read) contact->Release();
          break;
        }
      }
    }
    for (XContact::Contact* contact : listed) {
      handler->OnContactDeleted(contact, nullptr);
      contact->Release();
    }
    EXPECT_EQ(Count(), 0);
  }
}

// A search narrowed and then cleared: the contacts that left come back, in whatever order
// the source reports them, and are listed in the order of a whole sort with the keys they
// left with, unless a key changed meanwhile; one gone from its source while it was away is
// let go of at once.
TEST_F(ContactManagerTest, ContactsBackAfterANarrowedSearchAreListedInTheOrderOfAWholeSort) {
  enum Change { kNone, kRenameAway, kDeleteAway, kRenameBack, kOtherTableAway };
  struct Case {
    const char* what;
    bool ranked;            // the list was last sorted by ranks, dropped before they left
    std::vector<int> away;  // the contacts that leave, then come back in this order
    size_t back;            // how many of them come back
    Change change;
    int changed;  // the contact the change is made to
  };
  std::vector<int> most, all;  // leaving: all but every fifth; everyone
  for (int i = 19; i >= 0; --i) {
    if (i % 5 != 0) most.push_back(i);
    all.push_back(i);
  }
  const std::vector<Case> cases = {
      {"most back, in reverse order", false, most, most.size(), kNone, 0},
      {"two back of all", false, all, 2, kNone, 0},
      {"all back, the list last sorted by ranks when they left", true, all, all.size(), kNone, 0},
      {"a key changed while away", false, most, most.size(), kRenameAway, 13},
      {"one gone from its source while away", false, most, most.size(), kDeleteAway, 13},
      {"a key changed after coming back, before the read", false, all, all.size(), kRenameBack, 13},
      {"the same key function over other data while away", false, most, most.size(), kOtherTableAway, 13},
  };
  auto* handler = static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyTable table;
    table.ranks = {{"P07", -1}, {"P11", -1}};
    ASSERT_EQ(manager->SetSortKey(KeyOf, c.ranked ? RankOf : nullptr, &table), 0);
    std::vector<XContact::Contact*> people = Twenty();
    ASSERT_EQ(people.size(), 20u);
    // Inserted out of order.
    for (int i = 0; i < 20; ++i) handler->OnContactInserted(people[(i * 7) % 20], nullptr);
    for (XContact::Contact* contact : At(0, 20)) contact->Release();
    if (c.ranked) {
      ASSERT_EQ(manager->SetSortKey(KeyOf, nullptr, &table), 0);  // the same keys kept
    }
    for (int i : c.away) handler->OnContactRemoved(people[i], nullptr);
    EXPECT_EQ(Count(), static_cast<int32_t>(20 - c.away.size()));
    const auto rename = [&](int i) {
      table.keys[FirstNameOf(people[i])] = u"Z";  // last now
      handler->OnContactUpdated(people[i], nullptr);
    };
    KeyTable other;  // kOtherTableAway: the keys' data from then on
    std::vector<XContact::Contact*> listed = people;
    for (size_t i = c.back; i < c.away.size(); ++i)
      listed.erase(std::find(listed.begin(), listed.end(), people[c.away[i]]));
    if (c.change == kRenameAway) rename(c.changed);
    if (c.change == kOtherTableAway) {
      table.keys[FirstNameOf(people[c.changed])] = u"Z";  // what the order is checked against
      other.keys = table.keys;
      ASSERT_EQ(manager->SetSortKey(KeyOf, nullptr, &other), 0);
    }
    if (c.change == kDeleteAway) {
      handler->OnContactDeleted(people[c.changed], nullptr);
      EXPECT_EQ(people[c.changed]->AddRef(), 2) << "still held by the list";  // the row's and this one
      people[c.changed]->Release();
      listed.erase(std::find(listed.begin(), listed.end(), people[c.changed]));
    }
    const int before = table.built;
    for (size_t i = 0; i < c.back; ++i)
      if (c.change != kDeleteAway || c.away[i] != c.changed) handler->OnContactInserted(people[c.away[i]], nullptr);
    if (c.change == kRenameBack) rename(c.changed);
    std::sort(listed.begin(), listed.end(), [&](XContact::Contact* x, XContact::Contact* y) {
      const auto order = [&](XContact::Contact* z) {
        auto at = table.keys.find(FirstNameOf(z));
        return at != table.keys.end() ? at->second : XCommonImp::FromUTF8(FirstNameOf(z).data(), 3);
      };
      const auto ox = order(x), oy = order(y);
      return ox != oy ? ox < oy : std::less<XContact::Contact*>()(x, y);
    });
    ASSERT_EQ(Count(), static_cast<int32_t>(listed.size()));
    std::vector<XContact::Contact*> read = At(0, static_cast<uint32_t>(listed.size()));
    EXPECT_TRUE(read == listed);
    if (c.change == kNone) {
      EXPECT_EQ(table.built, before) << "keys built again for contacts that came back";
    }
    for (XContact::Contact* contact : read) contact->Release();
    DeleteAll(people);
  }
}

// The keys of contacts a narrowed search took away stay until the end of the search after it,
// whatever leaves in between: a contact edited out of the narrowed list compacted it again, and
// the cleared search then built the key of every contact that came back (some 40 ms of the
// window's erase at 100,000 contacts). A second search's end lets them go.
TEST_F(ContactManagerTest, KeysOfContactsAwayStayUntilTheSearchAfterTheNarrowingEnds) {
  enum Step { kAway, kEnd, kOtherLeaves };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // then every contact that left comes back
    bool held;                // the list holds those away before they come back
    bool rekeyed;             // the keys of those away are built again as they come back
  };
  const std::vector<Case> cases = {
      {"one more leaves after the narrowing ended", {kAway, kEnd, kOtherLeaves}, true, false},
      {"one more leaves after the next search ended", {kAway, kEnd, kEnd, kOtherLeaves}, false, true},
  };
  auto* handler = static_cast<XContact::Handler*>(static_cast<XContactImp::Manager*>(manager));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyTable table;
    ASSERT_EQ(manager->SetSortKey(KeyOf, nullptr, &table), 0);
    std::vector<XContact::Contact*> people = Twenty();
    ASSERT_EQ(people.size(), 20u);
    for (XContact::Contact* contact : people) handler->OnContactInserted(contact, nullptr);
    for (XContact::Contact* contact : At(0, 20)) contact->Release();
    std::vector<int> away, others, left;  // all but every fifth; every fifth; those that left
    for (int i = 0; i < 20; ++i) (i % 5 == 0 ? others : away).push_back(i);
    for (Step step : c.steps) {
      if (step == kAway) {
        for (int i : away) handler->OnContactRemoved(people[i], nullptr);
        left.insert(left.end(), away.begin(), away.end());
      } else if (step == kEnd) {
        handler->OnSearchComplete(nullptr);
      } else {
        const int other = others.back();
        others.pop_back();
        handler->OnContactRemoved(people[other], nullptr);
        left.push_back(other);
        EXPECT_EQ(Count(), static_cast<int32_t>(20 - left.size()));
      }
    }
    EXPECT_EQ(people[away.front()]->AddRef(), c.held ? 3 : 2) << "held by the list while away";
    people[away.front()]->Release();
    const int before = table.built;
    for (int i : left) handler->OnContactInserted(people[i], nullptr);
    ASSERT_EQ(Count(), 20);
    std::vector<XContact::Contact*> read = At(0, 20);
    EXPECT_TRUE(read == people) << "in the order of the names";
    EXPECT_EQ(table.built - before, c.rekeyed ? static_cast<int>(away.size()) : 0) << "keys built as they came back";
    for (XContact::Contact* contact : read) contact->Release();
    DeleteAll(people);
  }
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
