// The local contact store on real files in temporary folders: its schema and upgrades, a
// file that is not a database, saving and reading back, failed saves, identity of contacts
// without a name row, and outside text that only ever arrives as a bound value.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ContactNames.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "xservice/common/Text.h"
#include "xservice/contact/LocalStore.h"
#include "xservice/contact/Manager.h"

namespace {
// Frees made on the thread, counted by the program's own operator delete (below).
thread_local long tFrees = 0;
}  // namespace

// The program's own new and delete, over malloc and free as the library's are, so that a
// test can count the frees one thread makes.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (std::inplace_merge's buffer comes from it): left to the runtime's,
// its block would come back through the free below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept {
  ++tFrees;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  ++tFrees;
  std::free(p);
}

namespace {

using XContact::XString;

XString X(const std::u16string& s) { return XContactCore::View(s); }
std::u16string T(const XString& s) { return s.ToU16String(); }

// Collects what a search delivers, and the store's notifications.
class Collector : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Handler> {
 public:
  ~Collector() override { Clear(); }
  void Clear() {
    for (auto* c : found) c->Release();
    found.clear();
  }
  void OnSearchComplete(XContact::Service*) override { ++completes; }
  void OnContactInserted(XContact::Contact* c, XContact::Service*) override {
    c->AddRef();
    found.push_back(c);
  }
  void OnContactUpdated(XContact::Contact*, XContact::Service*) override { ++updates; }
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override { ++deletes; }
  void OnStatusChanged(XContact::Service*, int32_t s) override { statuses.push_back(s); }
  void OnError(XContact::Service*, int32_t e) override { errors.push_back(e); }
  std::vector<XContact::Contact*> found;
  int completes = 0, updates = 0, deletes = 0;
  std::vector<int32_t> statuses, errors;
};

// The CLI waits for a lock as the store does: a store being released checkpoints its log
// and holds the file for that moment.
std::string Shell(const std::string& file, const std::string& sql) {
  std::string command = "sqlite3 -cmd '.timeout 10000' '" + file + "' \"" + sql + "\" 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "<no sqlite3>";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class LocalStoreTest : public ::testing::Test {
 protected:
  XContact::Service* Open(const char* name = "ContactsV2.db", int32_t flags = 0) {
    std::u16string path = folder.File(name);
    XContact::Service* store = nullptr;
    EXPECT_EQ(XContact::CreateLocal(path.data(), path.size(), flags, &store), 0);
    return store;
  }
  // Runs the application thread's calls until into has seen one more search end than before.
  bool RunUntilEnded(Collector* into, int before) {
    return installed.context.RunDeferredUntil([&] { return into->completes > before; });
  }
  // Runs a search to its end (after the open and schema work queued before it).
  std::vector<XContact::Contact*> Search(XContact::Service* store, XContact::Filter* filter, Collector* into,
                                         int32_t limit = 0) {
    XCommon::Control* control = nullptr;
    const int before = into->completes;
    EXPECT_EQ(store->Find(filter, limit, into, &control), 0);
    EXPECT_TRUE(RunUntilEnded(into, before));
    if (control) control->Release();
    return into->found;
  }
  std::vector<XContact::Contact*> All(XContact::Service* store, Collector* into) {
    XContact::Filter* f = nullptr;
    XContact::CreateAllFilter(false, false, &f);
    auto out = Search(store, f, into);
    f->Release();
    return out;
  }
  std::vector<XContact::Contact*> Lookup(XContact::Service* store, const std::u16string& id, Collector* into) {
    XCommon::Control* control = nullptr;
    const int before = into->completes;
    EXPECT_EQ(store->Lookup(id.data(), id.size(), into, &control), 0);
    EXPECT_TRUE(RunUntilEnded(into, before));
    if (control) control->Release();
    return into->found;
  }
  std::string Sql(const std::string& sql) { return Shell(folder.File8("ContactsV2.db"), sql); }

  InstalledContext installed;
  Folder folder;
};

XContact::Contact* NewContact(XContact::Service* store) {
  XContact::Contact* c = nullptr;
  EXPECT_EQ(store->CreateContact(&c), 0);
  return c;
}

void SetName(XContact::Contact* c, const std::u16string& first, const std::u16string& last) {
  XContact::Name* n = nullptr;
  ASSERT_EQ(c->GetName(&n), 0);
  n->SetFirst(X(first));
  n->SetLast(X(last));
  n->Release();
}

void AddPhone(XContact::Contact* c, const std::u16string& number, int32_t type = 0x8) {
  XContact::Phone* p = nullptr;
  ASSERT_EQ(c->AddPhone(&p), 0);
  p->SetPhone(X(number));
  p->SetType(type);
  p->Release();
}

// The found contacts' numbers, sorted.
std::vector<std::u16string> IdsOf(const std::vector<XContact::Contact*>& found) {
  std::vector<std::u16string> ids;
  for (XContact::Contact* contact : found) {
    XString id;
    contact->GetId(&id);
    ids.push_back(T(id));
  }
  std::sort(ids.begin(), ids.end());  // as texts, the order a delivery takes ("10" before "2")
  return ids;
}

XContact::Filter* TextFilter(const std::u16string& text, bool includeHidden = false, bool favourites = false) {
  XContact::Filter* f = nullptr;
  XContact::CreateTextFilter(text.data(), static_cast<uint32_t>(text.size()), 4, includeHidden, favourites, &f);
  return f;
}

TEST_F(LocalStoreTest, EmptyFolderGetsTheWholeSchemaAndASecondStartChangesNothing) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  store->Release();
  const char* counts =
      "SELECT type, count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' GROUP BY type ORDER BY type";
  EXPECT_EQ(Sql(counts), "index|22\ntable|14\ntrigger|24\nview|8");
  std::string master = Sql("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  store = Open();
  All(store, c);
  store->Release();
  EXPECT_EQ(Sql("SELECT type, name, sql FROM sqlite_master ORDER BY name"), master);
  EXPECT_EQ(Sql("PRAGMA encoding"), "UTF-16le");
  c->Release();
}

// A store let go at once, while its worker still builds the tables, finishes that work
// before the release returns: left running, the worker read the table definitions after
// process exit had destroyed them. The file is closed by then too (SQLite removes the log
// with the last connection): closed on the worker later, it was written after its owner
// had gone and removed its folder.
TEST_F(LocalStoreTest, AStoreReleasedWhileItBuildsTheSchemaFinishesItFirst) {
  for (const char* name : {"a.db", "b.db", "c.db"}) {
    XContact::Service* store = Open(name);
    store->Release();
    EXPECT_FALSE(std::filesystem::exists(folder.File8(name) + "-wal")) << name;
    EXPECT_EQ(Shell(folder.File8(name), "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                        "'sqlite_%'"),
              "22")
        << name;
  }
}

TEST_F(LocalStoreTest, OldPhoneTableGainsHiddenPhoneReadAsFalse) {
  ASSERT_EQ(Sql("CREATE TABLE Contact (ID INTEGER PRIMARY KEY AUTOINCREMENT);"
                "CREATE TABLE Name (ID INTEGER PRIMARY KEY AUTOINCREMENT, Contact INTEGER, Flag INTEGER, "
                "Title INTEGER, First TEXT, Middle TEXT, Last TEXT, Display TEXT);"
                "CREATE TABLE Phone (ID INTEGER PRIMARY KEY AUTOINCREMENT, Contact INTEGER, Type INTEGER, "
                "Phone TEXT, Normal TEXT);"
                "INSERT INTO Contact VALUES (1); INSERT INTO Name (Contact, First) VALUES (1, 'Old');"
                "INSERT INTO Phone (Contact, Type, Phone) VALUES (1, 8, '123');"),
            "");
  XContact::Service* store = Open();
  Collector* c = new Collector;
  auto found = Lookup(store, u"1", c);
  ASSERT_EQ(found.size(), 1u);
  XContact::Phone* p = nullptr;
  ASSERT_EQ(found[0]->GetPhone(&p), 0);
  bool hidden = true;
  EXPECT_EQ(p->GetHidden(&hidden), 0);
  EXPECT_FALSE(hidden);
  XString number;
  p->GetPhone(&number);
  EXPECT_EQ(T(number), u"123");
  p->Release();
  c->Release();
  store->Release();
  EXPECT_NE(Sql("SELECT sql FROM sqlite_master WHERE name = 'Phone'").find("HiddenPhone"), std::string::npos);
}

// Phones an earlier run stored with a password (in any form it is written) read without it
// after the next start, in the file too, its old text in none of the folder's files; a phone
// without one is left as it was.
TEST_F(LocalStoreTest, AStartRewritesThePhonesStoredWithAPassword) {
  Open()->Release();
  ASSERT_EQ(Sql("INSERT INTO Contact VALUES (1); INSERT INTO Name (Contact, First) VALUES (1, 'Zed');"
                "INSERT INTO Phone (Contact, Type, Phone, Normal) VALUES (1, 8, 'zed:secret@127.0.0.1:5070', "
                "'zed:secret@127.0.0.1:5070'), (1, 8, 'Zed <SIPS:zed:secret@h;transport=tcp>', "
                "'sip:zed:secret@h'), (1, 8, 'sip:zed:@[::1]:5080', NULL), (1, 8, '+1 555 0101', '+15550101'), "
                "(1, 8, 'sip:zed@h:5060', 'sip:zed@h');"),
            "");
  XContact::Service* store = Open();
  Collector* c = new Collector;
  ASSERT_EQ(Lookup(store, u"1", c).size(), 1u);
  c->Release();
  store->Release();
  EXPECT_EQ(Sql("SELECT group_concat(Phone || '|' || coalesce(Normal, ''), ' ; ') FROM (SELECT * FROM Phone "
                "ORDER BY ID)"),
            "zed@127.0.0.1:5070|zed@127.0.0.1:5070 ; Zed <SIPS:zed@h;transport=tcp>|sip:zed@h ; "
            "sip:zed@[::1]:5080| ; +1 555 0101|+15550101 ; sip:zed@h:5060|sip:zed@h");
  EXPECT_TRUE(installed.context.Logged('I', "Contact store: 5 stored phones rewritten without their password"));
  for (const char* name : {"ContactsV2.db", "ContactsV2.db-wal"}) {
    std::ifstream in(folder.File8(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << name;
  }
}

TEST_F(LocalStoreTest, FileOfRandomBytesIsAnErrorAndStaysAsItWas) {
  std::string bytes(16384, '\0');
  std::mt19937 random(7);
  for (char& ch : bytes) ch = static_cast<char>(random());
  std::string path = folder.File8("ContactsV2.db");
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  XContact::Service* store = Open();
  Collector* c = new Collector;
  ASSERT_EQ(store->Subscribe(c), 0);
  // Connecting until the worker's open has ended; its failure comes from the application
  // thread.
  EXPECT_EQ(c->statuses, (std::vector<int32_t>{XContact::kConnecting}));
  ASSERT_TRUE(installed.context.WaitForCalls(1));
  installed.context.RunDeferred();
  EXPECT_EQ(c->errors, (std::vector<int32_t>{7}));
  EXPECT_EQ(c->statuses, (std::vector<int32_t>{XContact::kConnecting, XContact::kError}));
  Collector* search = new Collector;
  EXPECT_TRUE(All(store, search).empty());
  EXPECT_EQ(search->completes, 1);
  XContact::Contact* contact = NewContact(store);
  SetName(contact, u"A", u"B");
  EXPECT_EQ(contact->Save(), -2);
  contact->Release();
  store->Unsubscribe(c);
  store->Release();
  c->Release();
  search->Release();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);
}

// The open runs on the store's worker (held back here by the test hook): the create returns
// before the file exists, the source is connecting meanwhile, and what is asked of it then
// waits instead of failing: a save ends once the open has, the continuous search asked
// while connecting runs once the store reports ready.
TEST_F(LocalStoreTest, OpensOnItsWorkerAndWhatIsAskedMeanwhileWaitsForIt) {
  struct HeldOpen {
    HeldOpen() { setenv("VORLAN_TEST_HOLD_CONTACTS_OPEN_MS", "1500", 1); }
    ~HeldOpen() { unsetenv("VORLAN_TEST_HOLD_CONTACTS_OPEN_MS"); }
  } held;
  XContact::Service* store = Open();
  EXPECT_FALSE(std::filesystem::exists(folder.File8("ContactsV2.db")));
  Collector* c = new Collector;
  ASSERT_EQ(store->Subscribe(c), 0);
  EXPECT_EQ(c->statuses, (std::vector<int32_t>{XContact::kConnecting}));
  XContact::Filter* all = nullptr;
  XContact::CreateAllFilter(false, false, &all);
  ASSERT_EQ(store->SetFilter(all, 0), 0);
  XContact::Contact* contact = NewContact(store);
  SetName(contact, u"Early", u"Saver");
  EXPECT_EQ(contact->Save(), 0);
  contact->Release();
  EXPECT_EQ(Sql("SELECT First FROM Name"), "Early");
  EXPECT_TRUE(RunUntilEnded(c, 0));
  EXPECT_EQ(c->statuses, (std::vector<int32_t>{XContact::kConnecting, XContact::kReady}));
  EXPECT_EQ(c->completes, 1);
  store->Unsubscribe(c);
  all->Release();
  store->Release();
  c->Release();
}

TEST_F(LocalStoreTest, SavedContactReadsBackInAFreshStore) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);  // the schema is there
  ASSERT_EQ(store->Subscribe(c), 0);
  XContact::Contact* contact = NewContact(store);
  SetName(contact, u"Ada", u"Lovelace");
  XContact::Info* info = nullptr;
  ASSERT_EQ(contact->GetInfo(&info), 0);
  info->SetCompany(X(u"Engines"));
  info->Release();
  XContact::Group* g = nullptr;
  ASSERT_EQ(contact->AddGroup(&g), 0);
  g->SetGroup(X(u"Work"));
  g->Release();
  AddPhone(contact, u"+441");
  AddPhone(contact, u"+442", 0x12);
  XContact::Avatar* a = nullptr;
  ASSERT_EQ(contact->AddAvatar(&a), 0);
  a->SetMIME(X(u"image/png"));
  a->Release();
  XContact::Address* ad = nullptr;
  ASSERT_EQ(contact->AddAddress(&ad), 0);
  ad->SetCity(X(u"London"));
  ad->Release();
  ASSERT_EQ(contact->Save(), 0);  // the phones have row IDs now: a default can name one
  XContact::Phone* first = nullptr;
  ASSERT_EQ(contact->GetPhone(&first), 0);  // "+442", added last, at the head
  ASSERT_EQ(first->SetDefault(3, true), 0);
  first->Release();
  ASSERT_EQ(contact->Save(), 0);
  XString id;
  contact->GetId(&id);
  std::u16string saved = T(id);
  EXPECT_EQ(saved, u"1");
  EXPECT_EQ(c->found.size(), 1u);  // OnContactInserted once
  EXPECT_EQ(c->updates, 1);
  store->Unsubscribe(c);
  contact->Release();
  store->Release();
  c->Release();

  XContact::Service* fresh = Open();
  Collector* r = new Collector;
  auto found = Lookup(fresh, saved, r);
  ASSERT_EQ(found.size(), 1u);
  XContact::Contact* back = found[0];
  info = nullptr;
  g = nullptr;
  a = nullptr;
  ad = nullptr;
  XContact::Name* n = nullptr;
  ASSERT_EQ(back->GetName(&n), 0);
  XString text;
  n->GetLast(&text);
  EXPECT_EQ(T(text), u"Lovelace");
  n->Release();
  ASSERT_EQ(back->GetInfo(&info), 0);
  info->GetCompany(&text);
  EXPECT_EQ(T(text), u"Engines");
  info->Release();
  ASSERT_EQ(back->GetGroup(&g), 0);
  g->GetGroup(&text);
  EXPECT_EQ(T(text), u"Work");
  g->Release();
  XContact::Phone* p = nullptr;
  // The head phone ("+442") was written first; rows are read in order and each put at the
  // head, so the list reads back reversed.
  ASSERT_EQ(back->GetPhone(&p), 0);
  p->GetPhone(&text);
  EXPECT_EQ(T(text), u"+441");
  bool isDefault = true;
  EXPECT_EQ(p->IsDefault(3, isDefault), 0);
  EXPECT_FALSE(isDefault);
  ASSERT_EQ(p->Next(), 0);
  p->GetPhone(&text);
  EXPECT_EQ(T(text), u"+442");
  int32_t type = 0;
  p->GetType(&type);
  EXPECT_EQ(type, 0x12);
  EXPECT_EQ(p->IsDefault(3, isDefault), 0);
  EXPECT_TRUE(isDefault);
  p->Release();
  XContact::Phone* def = nullptr;
  ASSERT_EQ(back->GetDefaultPhone(3, &def), 0);
  def->GetPhone(&text);
  EXPECT_EQ(T(text), u"+442");
  def->Release();
  ASSERT_EQ(back->GetAvatar(&a), 0);
  a->GetMIME(&text);
  EXPECT_EQ(T(text), u"image/png");
  a->Release();
  ASSERT_EQ(back->GetAddress(&ad), 0);
  ad->GetCity(&text);
  EXPECT_EQ(T(text), u"London");
  ad->Release();
  r->Release();
  fresh->Release();
}

// A deleted contact's groups, cities, countries, accounts, presence accounts and custom
// phone labels go with it unless another contact names them; the other's stay.
TEST_F(LocalStoreTest, ADeletedContactTakesTheLookupTextsNoOtherContactNames) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);  // the schema is there
  const auto make = [&](const std::u16string& own, bool deleted) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, own, u"Person");
    for (const std::u16string& group : {std::u16string(u"Shared"), own}) {
      XContact::Group* g = nullptr;
      EXPECT_EQ(contact->AddGroup(&g), 0);
      g->SetGroup(X(group));
      g->Release();
    }
    XContact::Phone* p = nullptr;
    EXPECT_EQ(contact->AddPhone(&p), 0);
    p->SetPhone(X(u"100"));
    p->SetAccount(X(u"account " + own));
    p->SetPresence(X(u"presence " + own));
    p->SetCustomType(X(u"label " + own));
    p->Release();
    XContact::Address* ad = nullptr;
    EXPECT_EQ(contact->AddAddress(&ad), 0);
    ad->SetCity(X(u"city " + own));
    ad->SetCountry(X(u"Shared"));
    ad->Release();
    EXPECT_EQ(contact->Save(), 0);
    if (deleted) {
      EXPECT_EQ(contact->Delete(), 0);
    }
    contact->Release();
  };
  make(u"Kept", false);
  make(u"Gone", true);
  const struct {
    const char* lookup;
    const char* user;
    const char* left;
  } rows[] = {
      {"Group", "Groups", "Kept,Shared"},         {"Account", "Phone", "account Kept"},
      {"Presence", "Phone", "presence Kept"},     {"CustomType", "Phone", "label Kept"},
      {"City", "Address", "city Kept"},           {"Country", "Address", "Shared"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lookup);
    const std::string t = std::string("[") + row.lookup + "]";
    EXPECT_EQ(Sql("SELECT group_concat(" + t + ") FROM (SELECT " + t + " FROM " + t + " ORDER BY 1)"), row.left);
  }
  store->Release();
  c->Release();
}

TEST_F(LocalStoreTest, ContactWithoutANameRowKeepsItsNumber) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  XContact::Contact* contact = NewContact(store);
  AddPhone(contact, u"555");
  ASSERT_EQ(contact->Save(), 0);
  contact->Release();
  c->Clear();
  auto found = Lookup(store, u"1", c);
  ASSERT_EQ(found.size(), 1u);
  XString id;
  found[0]->GetId(&id);
  EXPECT_EQ(T(id), u"1");
  XContact::Phone* p = nullptr;
  ASSERT_EQ(found[0]->GetPhone(&p), 0);
  p->SetPhone(X(u"556"));
  p->Release();
  ASSERT_EQ(found[0]->Save(), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM Contact"), "1");
  EXPECT_EQ(Sql("SELECT Phone FROM Phone"), "556");
  c->Release();
  store->Release();
}

// The whole list of a store that knows its contacts leaves out exactly those whose info rows
// are all hidden: a contact with no info row is listed, and so is one with a hidden info row
// beside one that is not (rows another program wrote).
TEST_F(LocalStoreTest, TheWholeListLeavesOutOnlyContactsWhoseInfoRowsAreAllHidden) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  for (int i = 1; i <= 4; ++i) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, u"Name", XCommonImp::IntToU16String(i));
    if (i != 1) contact->SetHidden(true);
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  ASSERT_EQ(Sql("INSERT INTO Info(Contact, Hidden) VALUES (3, 0); INSERT INTO Info(Contact, Hidden) VALUES (4, 2); "
                "DELETE FROM Info WHERE Contact = 1; SELECT count(*) FROM Info"),
            "5");
  XContact::Filter* all = nullptr;
  XContact::CreateAllFilter(false, false, &all);
  c->Clear();
  EXPECT_EQ(IdsOf(Search(store, all, c)), (std::vector<std::u16string>{u"1", u"3"}));
  all->Release();
  c->Release();
  store->Release();
}

TEST_F(LocalStoreTest, FailingWriteRollsTheWholeSaveBackAndKeepsTheFlags) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  ASSERT_EQ(store->Subscribe(c), 0);
  // Only the store's own connection would see a temporary trigger: a test trigger in the file.
  ASSERT_EQ(Sql("CREATE TRIGGER Refuse BEFORE INSERT ON Phone BEGIN SELECT RAISE(ABORT, 'refused'); END;"), "");
  XContact::Contact* contact = NewContact(store);
  SetName(contact, u"Ada", u"L");
  AddPhone(contact, u"1");
  EXPECT_EQ(contact->Save(), -2);
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM Contact) + (SELECT count(*) FROM Name) + (SELECT count(*) FROM Phone)"),
            "0");
  EXPECT_TRUE(c->found.empty());  // nobody told
  EXPECT_EQ(c->updates, 0);
  XString id;
  contact->GetId(&id);
  EXPECT_EQ(id.length, 0u);  // still unsaved
  ASSERT_EQ(Sql("DROP TRIGGER Refuse;"), "");
  EXPECT_EQ(contact->Save(), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM Contact"), "1");
  EXPECT_EQ(Sql("SELECT First || ',' || Contact FROM Name"), "Ada,1");
  EXPECT_EQ(Sql("SELECT Phone || ',' || Contact FROM Phone"), "1,1");
  EXPECT_EQ(c->found.size(), 1u);
  // A stored record's refused write undoes its save the same way and keeps the change for
  // the next save.
  ASSERT_EQ(Sql("CREATE TRIGGER Refuse BEFORE UPDATE ON Phone BEGIN SELECT RAISE(ABORT, 'refused'); END;"), "");
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(contact->GetPhone(&phone), 0);
  phone->SetPhone(X(u"2"));
  phone->Release();
  EXPECT_EQ(contact->Save(), -2);
  EXPECT_EQ(Sql("SELECT Phone || ',' || Contact FROM Phone"), "1,1");
  EXPECT_EQ(c->updates, 0);
  ASSERT_EQ(Sql("DROP TRIGGER Refuse;"), "");
  EXPECT_EQ(contact->Save(), 0);
  EXPECT_EQ(Sql("SELECT Phone || ',' || Contact FROM Phone"), "2,1");
  EXPECT_EQ(c->updates, 1);
  ASSERT_EQ(contact->Save(), 0);  // nothing changed: nothing written, still an update
  EXPECT_EQ(c->updates, 2);
  EXPECT_EQ(Sql("SELECT count(*) FROM Phone"), "1");
  EXPECT_EQ(contact->Delete(), 0);
  EXPECT_EQ(c->deletes, 1);
  EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM Contact) + (SELECT count(*) FROM Name) + (SELECT count(*) FROM Phone)"),
            "0");  // the cascade took the parts
  store->Unsubscribe(c);
  contact->Release();
  c->Release();
  store->Release();
}

TEST_F(LocalStoreTest, OutsideTextIsOnlyEverABoundValue) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  for (const char16_t* last : {u"O'Brien", u"Ölund", u"Иванов", u"x\"); DROP TABLE Contact;--"}) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, u"", last);
    AddPhone(contact, u"+15550100");
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  std::string master = Sql("SELECT name, sql FROM sqlite_master ORDER BY name");
  struct Row {
    std::u16string text;
    bool lookup;  // by identifier, else the contact-list text filter
    size_t found;
  } rows[] = {
      {u"1 OR 1=1", true, 0},    {u"x\"); DROP TABLE Contact;--", true, 0},
      {u"O'Brien", true, 0},     {u"1", true, 1},
      {u"o'b", false, 2},  // two words, "o" and "b": O'Brien and the DROP TABLE text
      {u"öl", false, 1},         {u"ива", false, 1},
      {u"DROP TABLE", false, 1}, {u"%", false, 4},  // punctuation only: no word, every visible contact
      {u"_", false, 4},          {std::u16string(u"Ölu\0nd", 6), false, 0},
      {u"1 OR 1=1", false, 0},
  };
  for (const Row& r : rows) {
    c->Clear();
    if (r.lookup) {
      Lookup(store, r.text, c);
    } else {
      XContact::Filter* f = nullptr;
      XContact::CreateTextFilter(r.text.data(), r.text.size(), 4, false, false, &f);
      Search(store, f, c);
      f->Release();
    }
    EXPECT_EQ(c->found.size(), r.found) << XCommonImp::ToUTF8(r.text.data(), r.text.size());
  }
  EXPECT_EQ(Sql("SELECT name, sql FROM sqlite_master ORDER BY name"), master);
  EXPECT_EQ(Sql("SELECT count(*) FROM Contact"), "4");
  c->Release();
  store->Release();
}

TEST_F(LocalStoreTest, ServiceFlagsAndLimits) {
  XContact::Service* store = Open("ContactsV2.db", 16);
  Collector* c = new Collector;
  All(store, c);
  for (int i = 0; i < 10; ++i) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, u"Name", XCommonImp::IntToU16String(i));
    if (i % 2 == 0) AddPhone(contact, u"+4420" + XCommonImp::IntToU16String(i));
    if (i == 1) AddPhone(contact, u"m@example.com", 0x5);  // a mail address is no phone
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  c->Clear();
  EXPECT_EQ(All(store, c).size(), 5u);
  XContact::Filter* f = nullptr;
  XContact::CreateAllFilter(false, false, &f);
  c->Clear();
  EXPECT_LE(Search(store, f, c, 3).size(), 3u);
  f->Release();
  c->Release();
  store->Release();
}

// Each kind of search reads phones and addresses, with their looked-up texts (city,
// country, account, presence), only where its condition asks for them, and still finds the
// same contacts as when it joined them all: a hidden phone is never matched, a hidden
// contact never listed, a search by a word reaches the address of a contact found by
// another word in its name.
TEST_F(LocalStoreTest, EveryKindOfSearchFindsItsContacts) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  struct Person {
    const char16_t *first, *last, *company, *city, *country, *street, *phone, *hiddenPhone, *account;
    bool hidden;
  } people[] = {
      {u"Ada", u"Lovelace", u"", u"Zürich", u"Schweiz", u"", u"+442079460958", u"", u"", false},
      {u"Émile", u"Zola", u"", u"", u"", u"", u"sip:emile@example.com", u"", u"acc1", false},
      {u"Иван", u"Петров", u"Acme", u"", u"", u"", u"", u"", u"", false},
      {u"Grace", u"Hopper", u"", u"Arlington", u"", u"Hauptstraße 1", u"+15550100", u"+15550199", u"", false},
      {u"Hidden", u"Person", u"", u"Zürich", u"", u"", u"+15550111", u"", u"", true},
  };
  for (const Person& p : people) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, p.first, p.last);
    if (*p.company) {
      XContact::Info* info = nullptr;
      ASSERT_EQ(contact->GetInfo(&info), 0);
      info->SetCompany(X(p.company));
      info->Release();
    }
    if (*p.city || *p.country || *p.street) {
      XContact::Address* a = nullptr;
      ASSERT_EQ(contact->AddAddress(&a), 0);
      a->SetCity(X(p.city));
      a->SetCountry(X(p.country));
      a->SetStreet(X(p.street));
      a->Release();
    }
    if (*p.phone) {
      XContact::Phone* phone = nullptr;
      ASSERT_EQ(contact->AddPhone(&phone), 0);
      phone->SetPhone(X(p.phone));
      phone->SetType(*p.account ? 0x100 : 0x8);
      if (*p.account) {
        phone->SetAccount(X(p.account));
        phone->SetPresence(X(u"pres"));
      }
      phone->Release();
    }
    if (*p.hiddenPhone) {
      XContact::Phone* phone = nullptr;
      ASSERT_EQ(contact->AddPhone(&phone), 0);
      phone->SetPhone(X(p.hiddenPhone));
      phone->SetType(0x8);
      phone->SetHidden(true);
      phone->Release();
    }
    if (p.hidden) contact->SetHidden(true);
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  const auto text = [](const std::u16string& t) { return TextFilter(t); };
  auto number = [](const std::u16string& t) {
    XContact::Filter* f = nullptr;
    XContact::CreatePhoneFilter(t.data(), t.size(), false, &f);
    return f;
  };
  auto account = [](const std::u16string& t) {
    XContact::Filter* f = nullptr;
    XContact::CreateAccountFilter(t.data(), t.size(), &f);
    return f;
  };
  XContact::Filter* all = nullptr;
  XContact::CreateAllFilter(false, false, &all);
  struct Row {
    const char* what;
    XContact::Filter* filter;
    std::vector<std::u16string> ids;
  } rows[] = {
      {"all visible", all, {u"1", u"2", u"3", u"4"}},
      {"a looked-up city, another case", text(u"zür"), {u"1"}},
      {"a looked-up country", text(u"SCHWEIZ"), {u"1"}},
      {"a name word and an address word", text(u"ada zürich"), {u"1"}},
      {"a street", text(u"hauptstr"), {u"4"}},
      {"a company in Cyrillic", text(u"acme"), {u"3"}},
      {"a name in Cyrillic", text(u"ива"), {u"3"}},
      {"a visible phone", text(u"5550100"), {u"4"}},
      {"a word inside a SIP address, then a name", text(u"example zola"), {u"2"}},
      {"a number written another way, its longest word in no phone", text(u"0207 946 0958"), {u"1"}},
      {"a hidden phone", text(u"5550199"), {}},
      {"a word every visible contact has", text(u"e"), {u"1", u"2", u"3", u"4"}},
      {"a number", number(u"+442079460958"), {u"1"}},
      {"an account", account(u"acc1"), {u"2"}},
      {"a presence account", account(u"pres"), {u"2"}},
  };
  for (const Row& r : rows) {
    c->Clear();
    EXPECT_EQ(IdsOf(Search(store, r.filter, c)), r.ids) << r.what;
    r.filter->Release();
  }
  c->Clear();
  ASSERT_EQ(Lookup(store, u"4", c).size(), 1u);
  XContact::Phone* phones = nullptr;
  ASSERT_EQ(c->found[0]->GetPhone(&phones), 0);  // a lookup joins no phones, yet loads them all
  int count = 0;
  do ++count;
  while (phones->Next() == XErrorCode::kOk);
  phones->Release();
  EXPECT_EQ(count, 2);
  c->Release();
  store->Release();
}

// A text search over texts the store keeps in memory finds what its statement and the matcher
// after it found from the file: each word in the name or info, or in one phone and one address
// of one joined row (not spread over two addresses), never in a hidden phone (a contact whose
// phones are all hidden is not found at all), a phone's end standing for a longer number only
// where the matcher agrees, the statement's limit counted before the matcher, and the source's
// name and phone conditions.
TEST_F(LocalStoreTest, ASearchOverTheKeptTextsFindsWhatTheStatementFound) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  struct Phone {
    const char16_t* number;
    bool hidden;
    int32_t type;
  };
  struct Address {
    const char16_t *city, *street;
  };
  struct Person {
    const char16_t *first, *last, *company;
    std::vector<Phone> phones;
    std::vector<Address> addresses;
    bool hidden, favourite;
  } people[] = {
      {u"Ada", u"Lovelace", u"", {{u"+442079460958", false, 0x8}}, {{u"Zürich", u"Bahnhofstrasse 1"}, {u"Arlington", u""}},
       false, false},
      {u"Grace", u"Hopper", u"", {{u"+15550100", false, 0x8}, {u"+15550199", true, 0x8}}, {}, false, false},
      {u"Hidden", u"Person", u"Acme", {{u"+15550111", false, 0x8}}, {}, true, false},
      {u"Fav", u"Orite", u"Ölwerk", {}, {}, false, true},
      {u"Solo", u"Quiet", u"", {{u"+15550122", true, 0x8}}, {}, false, false},
      {u"Mira", u"Kowalski", u"", {}, {}, false, false},
      {u"", u"", u"", {{u"sip:Emile@Example.com", false, 0x100}}, {}, false, false},
      {u"Mel", u"Mailer", u"", {{u"mel@example.org", false, 0x4}}, {}, false, false},
  };
  for (const Person& p : people) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, p.first, p.last);
    XContact::Name* name = nullptr;
    ASSERT_EQ(contact->GetName(&name), 0);
    name->SetFlag(p.favourite);
    name->Release();
    XContact::Info* info = nullptr;
    ASSERT_EQ(contact->GetInfo(&info), 0);
    info->SetCompany(X(p.company));
    info->Release();
    for (const Phone& number : p.phones) {
      XContact::Phone* phone = nullptr;
      ASSERT_EQ(contact->AddPhone(&phone), 0);
      phone->SetPhone(X(number.number));
      phone->SetType(number.type);
      phone->SetHidden(number.hidden);
      phone->Release();
    }
    for (const Address& where : p.addresses) {
      XContact::Address* a = nullptr;
      ASSERT_EQ(contact->AddAddress(&a), 0);
      a->SetCity(X(where.city));
      a->SetStreet(X(where.street));
      a->Release();
    }
    if (p.hidden) contact->SetHidden(true);
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  // A source that requires a name or a phone lists no contact without, but knows one saved
  // through it.
  XContact::Service* named = Open("ContactsV2.db", 8);
  XContact::Service* phoned = Open("ContactsV2.db", 16);
  Collector* other = new Collector;
  All(named, other);
  All(phoned, other);
  for (XContact::Service* source : {named, phoned}) {
    XContact::Contact* contact = NewContact(source);
    if (source == named) {
      AddPhone(contact, u"+15550177");
    } else {
      SetName(contact, u"Mae", u"Mailonly");
      AddPhone(contact, u"mae@example.net", 0x4);
    }
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  // Another program's two, known to the store and its named source: one without a name row.
  ASSERT_EQ(Sql("INSERT INTO Contact(ID) VALUES (20), (21); INSERT INTO Info(Contact, Company, Hidden) VALUES (20, "
                "'Quill Ltd', 0), (21, '', 0); INSERT INTO Name(Contact, First, Last) VALUES (21, 'Quillon', 'Ames')"),
            "");
  other->Clear();
  All(named, other);
  c->Clear();
  ASSERT_EQ(All(store, c).size(), 11u);  // the two saved beside it known to the store too
  const auto all = [](bool hiddenOnly, bool favouritesOnly) {
    XContact::Filter* f = nullptr;
    XContact::CreateAllFilter(hiddenOnly, favouritesOnly, &f);
    return f;
  };
  struct Row {
    const char* what;
    XContact::Service* source;
    XContact::Filter* filter;
    int32_t limit;
    std::vector<std::u16string> ids;
  } rows[] = {
      {"a name word and the city of the second address", store, TextFilter(u"ada arlington"), 0, {u"1"}},
      {"the cities of two addresses", store, TextFilter(u"zürich arlington"), 0, {}},
      {"a city in capitals, not ASCII", store, TextFilter(u"ZÜRICH"), 0, {u"1"}},
      {"a phone's last four digits only", store, TextFilter(u"99990958"), 0, {}},
      {"digits inside a phone", store, TextFilter(u"0958"), 0, {u"1"}},
      {"a visible phone", store, TextFilter(u"5550100"), 0, {u"2"}},
      {"a name word and a hidden phone", store, TextFilter(u"grace 5550199"), 0, {}},
      {"the name of a contact whose only phone is hidden", store, TextFilter(u"solo"), 0, {}},
      {"no phone and no address", store, TextFilter(u"mira"), 0, {u"6"}},
      {"a SIP address of a contact without a name", store, TextFilter(u"example.com"), 0, {u"7"}},
      {"a hidden contact's company", store, TextFilter(u"acme"), 0, {}},
      {"a hidden contact's company, hidden ones included", store, TextFilter(u"acme", true), 0, {u"3"}},
      {"a company not in ASCII, in lower case", store, TextFilter(u"ölwerk"), 0, {u"4"}},
      {"favourites only", store, TextFilter(u"o", false, true), 0, {u"4"}},
      {"a letter most have, limited to three: the hidden third is not counted", store, TextFilter(u"e"), 3,
       {u"1", u"2", u"4"}},
      {"a name required: a saved contact without one", named, TextFilter(u"5550177"), 0, {}},
      {"a name required: a named contact", named, TextFilter(u"mira"), 0, {u"6"}},
      {"a name required, limited to one: the contact without a name is not counted", named, TextFilter(u"quill"), 1,
       {u"21"}},
      {"a phone required: a saved contact with a mail address only", phoned, TextFilter(u"mailonly"), 0, {}},
      {"a phone required: a contact with one", phoned, TextFilter(u"hopper"), 0, {u"2"}},
      {"the whole list", store, all(false, false), 0,
       {u"1", u"10", u"2", u"20", u"21", u"4", u"5", u"6", u"7", u"8", u"9"}},
      {"the whole list, limited to three", store, all(false, false), 3, {u"1", u"2", u"4"}},
      {"the hidden contacts", store, all(true, false), 0, {u"3"}},
      {"the favourites", store, all(false, true), 0, {u"4"}},
  };
  for (const Row& r : rows) {
    Collector* into = r.source == store ? c : other;
    into->Clear();
    const auto* local = static_cast<XContactImp::Local*>(r.source);
    const int32_t answered = local->SearchesAnsweredByTexts();
    EXPECT_EQ(IdsOf(Search(r.source, r.filter, into, r.limit)), r.ids) << r.what;
    EXPECT_EQ(local->SearchesAnsweredByTexts(), answered + 1) << r.what << ": not answered by the kept texts";
    r.filter->Release();
  }
  other->Release();
  c->Release();
  named->Release();
  phoned->Release();
  store->Release();
}

// What the store keeps of its texts stands only until the file changes: a rename and a new
// contact written by another program, and a save of the store's own, are found at the next
// search, the renamed contact (the object the store knew) under its new name.
TEST_F(LocalStoreTest, TheKeptTextsFollowEveryWriteToTheFile) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  for (const char16_t* first : {u"Ada", u"Grace"}) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, first, u"Tester");
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  const auto find = [&](const std::u16string& text) {
    XContact::Filter* filter = TextFilter(text);
    c->Clear();
    std::vector<XContact::Contact*> found = Search(store, filter, c);
    filter->Release();
    return found;
  };
  ASSERT_EQ(IdsOf(find(u"ada")), (std::vector<std::u16string>{u"1"}));
  ASSERT_EQ(Sql("UPDATE Name SET First = 'Quentin' WHERE Contact = 1"), "");
  const auto* local = static_cast<XContactImp::Local*>(store);
  int32_t answered = local->SearchesAnsweredByTexts();
  std::vector<XContact::Contact*> quentin = find(u"quentin");
  EXPECT_EQ(IdsOf(quentin), (std::vector<std::u16string>{u"1"})) << "a known contact renamed by another program";
  EXPECT_EQ(local->SearchesAnsweredByTexts(), answered + 1) << "the rename found in the kept texts read again";
  ASSERT_EQ(quentin.size(), 1u);
  EXPECT_EQ(FirstNameOf(quentin[0]), "Quentin") << "the known contact found reads its new name";
  ASSERT_EQ(Sql("INSERT INTO Contact(ID) VALUES (3); INSERT INTO Name(Contact, First) VALUES (3, 'Rosalind')"), "");
  EXPECT_EQ(IdsOf(find(u"rosalind")), (std::vector<std::u16string>{u"3"}))
      << "a contact another program added";
  std::vector<XContact::Contact*> grace = find(u"grace");
  ASSERT_EQ(grace.size(), 1u);
  XContact::Name* name = nullptr;
  ASSERT_EQ(grace[0]->GetName(&name), 0);
  name->SetFirst(X(u"Grete"));
  name->Release();
  ASSERT_EQ(grace[0]->Save(), 0);
  answered = local->SearchesAnsweredByTexts();
  EXPECT_EQ(IdsOf(find(u"grete")), (std::vector<std::u16string>{u"2"}))
      << "a save of the store's own";
  EXPECT_EQ(local->SearchesAnsweredByTexts(), answered + 1) << "the save found in the kept texts read again";
  c->Release();
  store->Release();
}

// The kept texts follow the phone's own saves and deletes contact by contact: a search right
// after them, with no pause, is answered from the texts without reading them all again (at
// 100,000 contacts that read held a search after a run of saves some 100 ms). A write they
// cannot follow has them read again once the saves pause, with no search asking.
TEST_F(LocalStoreTest, TheTextsFollowThePhonesOwnWritesWithoutReadingThemAllAgain) {
  XContact::Service* store = Open();
  auto* local = static_cast<XContactImp::Local*>(store);
  Collector* c = new Collector;
  All(store, c);
  const auto find = [&](const std::u16string& text) {
    XContact::Filter* filter = TextFilter(text);
    c->Clear();
    std::vector<XContact::Contact*> found = Search(store, filter, c);
    filter->Release();
    return IdsOf(found);
  };
  const auto numbered = [](int from, int to) {
    std::vector<std::u16string> ids;
    for (int i = from; i <= to; ++i) ids.push_back(XCommonImp::IntToU16String(i));
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::vector<XContact::Contact*> saved;  // in the order saved: the first 301 by number less one
  const auto save = [&](const std::u16string& first, const std::u16string& last) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, first, last);
    EXPECT_EQ(contact->Save(), 0);
    saved.push_back(contact);
  };
  const auto rename = [&](int number, const std::u16string& first) {
    XContact::Contact* contact = saved[static_cast<size_t>(number - 1)];
    XContact::Name* name = nullptr;
    ASSERT_EQ(contact->GetName(&name), 0);
    name->SetFirst(X(first));
    name->Release();
    EXPECT_EQ(contact->Save(), 0);
  };
  save(u"Ada", u"Tester");
  ASSERT_EQ(find(u"ada"), numbered(1, 1));
  struct Step {
    const char* what;
    std::function<void()> write;
    std::u16string word;
    std::vector<std::u16string> found;
  };
  const std::vector<Step> steps = {
      {"a run of 300 new contacts",
       [&] {
         for (int i = 0; i < 300; ++i) save(u"Imported", XCommonImp::IntToU16String(i));
       },
       u"imported", numbered(2, 301)},
      {"a rename", [&] { rename(1, u"Grete"); }, u"grete", numbered(1, 1)},
      {"the name it had", [] {}, u"ada", {}},
      {"a company and a phone added",
       [&] {
         XContact::Info* info = nullptr;
         ASSERT_EQ(saved[0]->GetInfo(&info), 0);
         info->SetCompany(X(u"Engines"));
         info->Release();
         AddPhone(saved[0], u"+44 20 7946 0018");
         EXPECT_EQ(saved[0]->Save(), 0);
       },
       u"engines 7946", numbered(1, 1)},
      {"an address added",
       [&] {
         XContact::Address* address = nullptr;
         ASSERT_EQ(saved[2]->AddAddress(&address), 0);
         address->SetCity(X(u"Lisbon"));
         address->Release();
         EXPECT_EQ(saved[2]->Save(), 0);
       },
       u"lisbon", numbered(3, 3)},
      {"a delete", [&] { EXPECT_EQ(saved[1]->Delete(), 0); }, u"imported", numbered(3, 301)},
      {"the last contact deleted, then a new one",
       [&] {
         EXPECT_EQ(saved[300]->Delete(), 0);
         save(u"Newcomer", u"Tester");
       },
       u"newcomer", numbered(302, 302)},
      {"every contact renamed twice (what the old texts held let go)",
       [&] {
         for (int round = 0; round < 2; ++round)
           for (int number = 3; number <= 300; ++number) rename(number, round == 0 ? u"Once" : u"Twice");
       },
       u"twice", numbered(3, 300)},
      {"the names the renames replaced", [] {}, u"once", {}},
      {"the contacts the renames left as they were", [] {}, u"tester", {u"1", u"302"}},
  };
  for (const Step& step : steps) {
    const int32_t reads = local->TextReads();
    step.write();
    const int32_t answered = local->SearchesAnsweredByTexts();
    EXPECT_EQ(find(step.word), step.found) << step.what;
    EXPECT_EQ(local->SearchesAnsweredByTexts(), answered + 1) << step.what << ": not answered by the kept texts";
    EXPECT_EQ(local->TextReads(), reads) << step.what << ": the texts were read again";
  }
  // Written beside the phone's saves, on its connection: the texts cannot tell what it
  // changed, and are read again once the saves after it pause.
  ASSERT_TRUE(local->Db().Execute("UPDATE Name SET First = 'Walter' WHERE Contact = 1"));
  int32_t reads = local->TextReads();
  save(u"After", u"Walter");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (local->TextReads() == reads && std::chrono::steady_clock::now() < end) {
    installed.context.RunDeferred();  // the test thread is the application thread, which times the pause
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(local->TextReads(), reads) << "no read once the saves paused";
  reads = local->TextReads();
  const int32_t answered = local->SearchesAnsweredByTexts();
  EXPECT_EQ(find(u"walter"), (std::vector<std::u16string>{u"1", u"303"}));
  EXPECT_EQ(local->SearchesAnsweredByTexts(), answered + 1);
  EXPECT_EQ(local->TextReads(), reads) << "the search read the texts itself";
  for (XContact::Contact* contact : saved) contact->Release();
  c->Release();
  store->Release();
}

// Another program's writes reach the contacts the store knows at the next whole list, each
// by what it changed (a first name, a company, the favourite flag), and only the contact
// changed is told as updated; a contact it deleted is no longer found, one it added is.
TEST_F(LocalStoreTest, AnotherProgramsWritesReachTheKnownContactsTheyChanged) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  for (const char16_t* first : {u"Ada", u"Grace", u"Hedy", u"Joan"}) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, first, u"Tester");
    XContact::Info* info = nullptr;
    ASSERT_EQ(contact->GetInfo(&info), 0);
    info->SetCompany(X(u"Acme"));
    info->Release();
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  const auto company = [](XContact::Contact* contact) {
    XContact::Info* info = nullptr;
    if (contact->GetInfo(&info) != 0 || !info) return std::string();
    XString text;
    info->GetCompany(&text);
    info->Release();
    return XCommonImp::ToUTF8(text.data, text.length);
  };
  const auto favourite = [](XContact::Contact* contact) {
    XContact::Name* name = nullptr;
    bool flag = false;
    if (contact->GetName(&name) != 0 || !name) return std::string();
    name->GetFlag(&flag);
    name->Release();
    return std::string(flag ? "favourite" : "not favourite");
  };
  const std::function<std::string(XContact::Contact*)> first = FirstNameOf;
  const std::vector<std::u16string> four{u"1", u"2", u"3", u"4"}, three{u"1", u"2", u"3"},
      added{u"1", u"2", u"3", u"5"};
  struct Row {
    const char* what;
    std::string sql;
    std::u16string number;  // the contact read, "" for none
    std::function<std::string(XContact::Contact*)> read;
    std::string reads;
    int updates;
    std::vector<std::u16string> ids;
  } rows[] = {
      {"a first name", "UPDATE Name SET First = 'Quentin' WHERE Contact = 1", u"1", first, "Quentin", 1, four},
      {"a company", "UPDATE Info SET Company = 'Initech' WHERE Contact = 2", u"2", company, "Initech", 1, four},
      {"the favourite flag", "UPDATE Name SET Flag = 1 WHERE Contact = 3", u"3", favourite, "favourite", 1, four},
      {"a deleted contact", "PRAGMA foreign_keys = ON; DELETE FROM Contact WHERE ID = 4", u"", nullptr, "", 0, three},
      {"an added contact", "INSERT INTO Contact VALUES (5); INSERT INTO Name(Contact, First) VALUES (5, 'Rosalind')",
       u"5", first, "Rosalind", 0, added},
  };
  Collector* told = new Collector;  // what the store tells its subscribers
  ASSERT_EQ(store->Subscribe(told), 0);
  c->Clear();
  ASSERT_EQ(All(store, c).size(), 4u);  // every contact known before the writes
  for (const Row& r : rows) {
    ASSERT_EQ(Sql(r.sql), "") << r.what;
    const int updates = told->updates;
    c->Clear();
    std::vector<XContact::Contact*> found = All(store, c);
    EXPECT_EQ(IdsOf(found), r.ids) << r.what;
    EXPECT_EQ(told->updates - updates, r.updates) << r.what;
    for (XContact::Contact* contact : found) {
      XString id;
      contact->GetId(&id);
      if (T(id) == r.number) EXPECT_EQ(r.read(contact), r.reads) << r.what;
    }
  }
  store->Unsubscribe(told);
  told->Release();
  c->Release();
  store->Release();
}

// With a name required, a contact whose name texts are all empty (as one saved without a
// name holds them, in new files and old) has no name for the statement as for the kept
// texts: a limit counts the named contacts only, never the 400 unnamed ones before them.
TEST_F(LocalStoreTest, WithANameRequiredEmptyNameTextsAreNoNameBeforeTheLimitCounts) {
  XContact::Service* store = Open("ContactsV2.db", 8);
  Collector* c = new Collector;
  All(store, c);
  for (int i = 0; i < 500; ++i) {
    XContact::Contact* contact = NewContact(store);
    const bool named = i >= 400;
    SetName(contact, named ? u"Named" : u"", named ? XCommonImp::IntToU16String(i) : u"");
    XContact::Info* info = nullptr;
    ASSERT_EQ(contact->GetInfo(&info), 0);
    info->SetCompany(X(u"Acme"));
    info->Release();
    ASSERT_EQ(contact->Save(), 0);
    contact->Release();
  }
  ASSERT_EQ(Sql("SELECT count(*) FROM Name WHERE First = '' AND Middle = '' AND Last = '' AND Display = ''"), "400");
  const auto* local = static_cast<XContactImp::Local*>(store);
  const auto search = [&](bool text, int32_t limit, bool byTexts) {
    XContact::Filter* f = text ? TextFilter(u"acme") : nullptr;
    if (!text) XContact::CreateAllFilter(false, false, &f);
    c->Clear();
    const int32_t answered = local->SearchesAnsweredByTexts();
    const std::vector<XContact::Contact*> found = Search(store, f, c, limit);
    f->Release();
    EXPECT_EQ(local->SearchesAnsweredByTexts() - answered, byTexts ? 1 : 0);
    size_t named = 0;
    for (XContact::Contact* contact : found) named += FirstNameOf(contact) == "Named";
    EXPECT_EQ(named, found.size());
    return found.size();
  };
  for (bool declined : {false, true}) {
    // A second name row (empty too) makes the kept texts decline the file: the statement
    // answers the text search then.
    if (declined) ASSERT_EQ(Sql("INSERT INTO Name(Contact, First) VALUES (1, '')"), "");
    for (int32_t limit : {1, 10, 100, 101, 0}) {
      SCOPED_TRACE("limit " + std::to_string(limit) + (declined ? ", kept texts declined" : ""));
      const size_t expected = limit == 0 || limit > 100 ? 100u : static_cast<size_t>(limit);
      EXPECT_EQ(search(false, limit, false), expected) << "the whole list";
      EXPECT_EQ(search(true, limit, !declined), expected) << "a text";
    }
  }
  c->Release();
  store->Release();
}

TEST(LocalStore, CreationNeedsAContextAndAnEmptyOutPointer) {
  std::u16string path = u"/nonexistent/ContactsV2.db";
  XContact::Service* store = nullptr;
  EXPECT_EQ(XContact::CreateLocal(path.data(), path.size(), 0, &store), -7);
  InstalledContext installed;
  auto* filled = reinterpret_cast<XContact::Service*>(0x1);
  EXPECT_EQ(XContact::CreateLocal(path.data(), path.size(), 0, &filled), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpService should point to an empty pointer"));
}

}  // namespace

namespace {

// The one connection serves the worker's search and the application thread's saves at once.
// A contact the store knows already is found again as that object: the whole list makes no
// object for it, and a text search, which reads each row into an object of its own to check
// it, lets go of that object on the worker. The application thread, which takes the
// delivery, frees only the delivery's own entries (it freed every row's object as well).
TEST_F(LocalStoreTest, AKnownContactFoundAgainIsThatObjectAndTheRowsOwnGoesOnTheWorker) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  store->Release();
  constexpr long kCount = 2000;
  ASSERT_EQ(Sql("BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO Contact(ID) SELECT i FROM n;"
                "INSERT INTO Name(Contact, First, Last, Middle, Display) "
                "SELECT ID, 'First' || ID, 'Last', 'Middle' || ID, 'Display name ' || ID FROM Contact;"
                "INSERT INTO Info(Contact, Company, Hidden) SELECT ID, 'The company of ' || ID, 0 FROM Contact;"
                "COMMIT;"),
            "");
  store = Open();
  c->Clear();
  std::vector<XContact::Contact*> first = All(store, c);
  ASSERT_EQ(static_cast<long>(first.size()), kCount);
  std::sort(first.begin(), first.end());
  Collector* again = new Collector;
  XContact::Filter* all = nullptr;
  XContact::Filter* word = nullptr;
  XContact::CreateAllFilter(false, false, &all);
  const std::u16string text = u"first";
  XContact::CreateTextFilter(text.data(), static_cast<uint32_t>(text.size()), 4, false, false, &word);
  for (XContact::Filter* filter : {all, word}) {
    again->Clear();
    XCommon::Control* control = nullptr;
    ASSERT_EQ(store->Find(filter, 0, again, &control), 0);
    ASSERT_TRUE(installed.context.WaitForCalls(1));
    const long before = tFrees;
    installed.context.RunDeferred();
    const long frees = tFrees - before;
    std::vector<XContact::Contact*> found = again->found;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, first) << (filter == all ? "whole list" : "text search");
    // The delivery's map entries (and little else); each row's own object, its name and
    // information records and their texts came to some eight frees a row.
    EXPECT_LT(frees, 2 * kCount) << (filter == all ? "whole list" : "text search");
    if (control) control->Release();
  }
  all->Release();
  word->Release();
  again->Release();
  c->Release();
  store->Release();
}

TEST_F(LocalStoreTest, SavesWhileTheWorkerSearchesTenThousandContacts) {
  XContact::Service* store = Open();
  Collector* c = new Collector;
  All(store, c);
  store->Release();
  ASSERT_EQ(Sql("BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                "INSERT INTO Contact(ID) SELECT i FROM n;"
                "INSERT INTO Name(Contact, First, Last) SELECT ID, 'First' || ID, 'Last' FROM Contact;"
                "INSERT INTO Phone(Contact, Type, Phone) SELECT ID, 8, '+4420' || ID FROM Contact;"
                "COMMIT;"),
            "");
  store = Open();
  c->Clear();
  c->completes = 0;
  XContact::Filter* f = nullptr;
  XContact::CreateAllFilter(false, false, &f);
  XCommon::Control* control = nullptr;
  ASSERT_EQ(store->Find(f, 0, c, &control), 0);
  int saved = 0;
  for (int i = 0; i < 50; ++i) {
    XContact::Contact* contact = NewContact(store);
    SetName(contact, u"Saved", XCommonImp::IntToU16String(i));
    AddPhone(contact, u"+331" + XCommonImp::IntToU16String(i));
    saved += contact->Save() == 0;
    contact->Release();
  }
  EXPECT_EQ(saved, 50);
  ASSERT_TRUE(RunUntilEnded(c, 0));
  EXPECT_GE(c->found.size(), 10000u);
  EXPECT_LE(c->found.size(), 10050u);
  EXPECT_EQ(c->completes, 1);
  EXPECT_EQ(Sql("SELECT count(*) FROM Contact"), "10050");
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok");
  control->Release();
  f->Release();
  c->Release();
  store->Release();
}

}  // namespace

#ifdef VORLAN_CONTACT_WRITER
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>

namespace {

// Starts the writer on the folder; its standard output is the returned pipe's read end.
pid_t StartWriter(const std::string& folder, int* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(VORLAN_CONTACT_WRITER, VORLAN_CONTACT_WRITER, folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  *out = fds[0];
  return pid;
}

// Killed with SIGKILL in the middle of its saves, 50 times on one file: the file stays a
// sound database, every reported save is there, no contact mixes two generations, and at
// most one save nobody heard of appears.
TEST_F(LocalStoreTest, KilledWriterLeavesWholeSavesOnly) {
  std::mt19937 random(29);
  std::map<std::string, long> reported;  // contact -> last reported generation
  for (int round = 0; round < 50; ++round) {
    int out = -1;
    pid_t pid = StartWriter(folder.path, &out);
    ASSERT_GT(pid, 0);
    fcntl(out, F_SETFL, O_NONBLOCK);
    std::string text;
    auto readSome = [&] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(out, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    };
    // Until a few saves were reported (the store is up), then a random while longer.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(text.begin(), text.end(), '\n') < 3 && std::chrono::steady_clock::now() < end) {
      readSome();
      std::this_thread::yield();
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 200);
    while (std::chrono::steady_clock::now() < until) readSome();
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    readSome();
    close(out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself in round " << round << " with status "
                                     << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    std::string id;
    long generation;
    while (lines >> id >> generation) reported[id] = generation;

    ASSERT_EQ(Sql("PRAGMA integrity_check"), "ok") << round;
    XContact::Service* store = Open();  // runs its schema sequence on the file
    Collector* c = new Collector;
    All(store, c);
    c->Release();
    store->Release();
    std::istringstream rows(
        Sql("SELECT n.Contact, n.First, n.Last, i.Company, (SELECT group_concat(Phone, ',') FROM Phone p "
            "WHERE p.Contact = n.Contact) FROM Name n LEFT JOIN Info i ON i.Contact = n.Contact"));
    std::string row;
    int unreported = 0;
    std::map<std::string, long> stored;
    while (std::getline(rows, row)) {
      std::vector<std::string> f;
      std::stringstream fields(row);
      for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
      ASSERT_EQ(f.size(), 5u) << row;
      EXPECT_EQ(f[2], f[1]) << row;
      EXPECT_EQ(f[3], f[1]) << row;
      EXPECT_EQ(f[4], f[1] + "," + f[1]) << row;
      stored[f[0]] = std::stol(f[1].substr(1));
    }
    for (const auto& [contact, generation] : reported) {
      ASSERT_TRUE(stored.count(contact)) << "reported contact " << contact << " missing, round " << round;
      EXPECT_GE(stored[contact], generation) << contact;
    }
    for (const auto& [contact, generation] : stored) {
      if (!reported.count(contact) || reported[contact] != generation) ++unreported;
    }
    EXPECT_LE(unreported, 1) << round;
    // What the next round may find unreported is only its own last save.
    for (const auto& [contact, generation] : stored) reported[contact] = generation;
  }
}

}  // namespace
#endif

namespace {

// The first name, case-folded: the order the contact list's own key gives for these names.
void FoldedFirstName(XContact::Contact* c, void*, std::u16string* key) {
  XContact::Name* name = nullptr;
  if (c->GetName(&name) != 0 || !name) return;
  XContact::XString first;
  name->GetFirst(&first);
  XCommonImp::AppendFolded(first.data, first.length, key);
  name->Release();
}

}  // namespace

// The store under the contact list's manager, through the steps of someone using the window's
// search: filters narrowing the list and clearing it (the whole list then found from the
// contacts the store knows), a rename that moves a contact, a delete, two contacts of the same
// name and names beyond ASCII. Some contacts are saved through the store and the others
// written into its file by another program, so the first whole list meets contacts the store
// does not know yet after ones it does.
TEST_F(LocalStoreTest, TheManagedListAfterFiltersEditsAndDeletesHasTheRightContactsInOrder) {
  XContact::Service* store = Open();
  Collector* ends = new Collector;  // the store's continuous search ends, counted
  ASSERT_EQ(store->Subscribe(ends), 0);
  std::vector<XContact::Contact*> saved;
  for (const std::u16string first : {u"adam", u"Bob", u"Zoë", u"Mira"}) {
    XContact::Contact* c = NewContact(store);
    SetName(c, first, u"");
    ASSERT_EQ(c->Save(), 0);
    saved.push_back(c);
  }
  ASSERT_EQ(Sql("BEGIN;"
                "INSERT INTO Contact(ID) VALUES (101), (102), (103), (104);"
                "INSERT INTO Name(Contact, First) VALUES (101, 'Ádám'), (102, 'Bob'), (103, 'Émile'), (104, 'Emma');"
                "INSERT INTO Info(Contact, Hidden) VALUES (101, 0), (102, 0), (103, 0), (104, 1);"
                "COMMIT;"),
            "");
  XContact::Manager* manager = nullptr;
  ASSERT_EQ(XContact::CreateManager(&manager), 0);
  ASSERT_EQ(manager->SetSortKey(FoldedFirstName, nullptr, nullptr), 0);
  ASSERT_EQ(manager->AddService(store, 0), 0);

  const auto settle = [&] {
    const int before = ends->completes;
    for (int i = 0; i < 1000 && ends->completes == before; ++i) {
      if (!installed.context.WaitForCalls(1)) break;
      installed.context.RunDeferred();
    }
    return ends->completes > before;
  };
  const auto list = [&] {
    std::vector<std::string> out;
    int32_t count = 0;
    manager->GetCount(&count);
    for (int32_t i = 0; i < count; ++i) {
      XContact::Contact* c = nullptr;
      XContact::Service* s = nullptr;
      EXPECT_EQ(manager->GetContact(static_cast<uint32_t>(i), &c, &s), 0);
      if (!c) continue;
      out.push_back(FirstNameOf(c));
      c->Release();
      if (s) s->Release();
    }
    return out;
  };
  const auto search = [&](const std::u16string& text) {
    XContact::Filter* filter = nullptr;
    ASSERT_EQ(XContact::CreateTextFilter(text.data(), static_cast<uint32_t>(text.size()), 4, false, false, &filter),
              0);
    ASSERT_EQ(manager->Search(filter, 0), 0);
    filter->Release();
    ASSERT_TRUE(settle());
  };
  const auto contactNamed = [&](const std::string& first) -> XContact::Contact* {
    for (XContact::Contact* c : saved) {
      if (FirstNameOf(c) == first) return c;
    }
    return nullptr;
  };

  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> listed;  // by folded name, code unit by code unit
  };
  const std::vector<Step> steps = {
      {"the first whole list, hidden Emma left out", [&] { ASSERT_TRUE(settle()); },
       {"adam", "Bob", "Bob", "Mira", "Zoë", "Ádám", "Émile"}},
      {"\"m\"", [&] { search(u"m"); }, {"adam", "Mira", "Ádám", "Émile"}},
      {"\"É\" finds é and not ë", [&] { search(u"É"); }, {"Émile"}},
      {"cleared", [&] { search(u""); }, {"adam", "Bob", "Bob", "Mira", "Zoë", "Ádám", "Émile"}},
      {"Mira renamed Aaron moves first",
       [&] {
         XContact::Contact* mira = contactNamed("Mira");
         ASSERT_NE(mira, nullptr);
         SetName(mira, u"Aaron", u"");
         ASSERT_EQ(mira->Save(), 0);
       },
       {"Aaron", "adam", "Bob", "Bob", "Zoë", "Ádám", "Émile"}},
      {"one Bob deleted",
       [&] {
         XContact::Contact* bob = contactNamed("Bob");
         ASSERT_NE(bob, nullptr);
         ASSERT_EQ(bob->Delete(), 0);
       },
       {"Aaron", "adam", "Bob", "Zoë", "Ádám", "Émile"}},
      {"\"m\" again", [&] { search(u"m"); }, {"adam", "Ádám", "Émile"}},
      // The list keeps the keys of contacts that left it for their return; one renamed while
      // out comes back in its new place.
      {"Zoë renamed Abe while out of the list",
       [&] {
         XContact::Contact* zoe = contactNamed("Zoë");
         ASSERT_NE(zoe, nullptr);
         SetName(zoe, u"Abe", u"");
         ASSERT_EQ(zoe->Save(), 0);
       },
       {"adam", "Ádám", "Émile"}},
      {"cleared again", [&] { search(u""); }, {"Aaron", "Abe", "adam", "Bob", "Ádám", "Émile"}},
      {"\"bob\"", [&] { search(u"bob"); }, {"Bob"}},
      {"cleared a third time", [&] { search(u""); }, {"Aaron", "Abe", "adam", "Bob", "Ádám", "Émile"}},
      // Contacts saved while a search stands (a copy into the store) join the list only when
      // they match it.
      {"\"bob\" again, then Carla and Bobby saved",
       [&] {
         search(u"bob");
         for (const std::u16string first : {u"Carla", u"Bobby"}) {
           XContact::Contact* c = NewContact(store);
           SetName(c, first, u"");
           ASSERT_EQ(c->Save(), 0);
           saved.push_back(c);
         }
       },
       {"Bob", "Bobby"}},
      {"cleared a fourth time", [&] { search(u""); },
       {"Aaron", "Abe", "adam", "Bob", "Bobby", "Carla", "Ádám", "Émile"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(list(), step.listed);
  }

  manager->RemoveService(store);
  manager->Release();
  store->Unsubscribe(ends);
  for (XContact::Contact* c : saved) c->Release();
  ends->Release();
  store->Release();
}
