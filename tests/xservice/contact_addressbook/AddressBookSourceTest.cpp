// The address book source over a stand-in book: how persons become contacts (names, the first
// e-mail, labelled phones), searches and lookups, a book that changes between reads, no book
// at all, refused calls, and the source released while a read is under way.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../HandlerRecorder.h"
#include "../TestContext.h"
#include "../contact_remote/ContactDump.h"
#include "platform/addressbook/AddressBook.h"
#include "xservice/contact_addressbook/AddressBookSource.h"

namespace {

using Lines = std::vector<std::string>;
using addressbook::LabelledValue;
using addressbook::Person;

// The persons a test sets; a read can be held at its start until the test opens the gate.
class StandInBook : public addressbook::IAddressBook {
 public:
  // A read is counted and announced before it waits, so WaitForRead can return while the reader is
  // still held here. The list is copied after the wait, so persons set during the hold are the
  // ones returned.
  std::vector<Person> AllPeople() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++reads_;
    // One condition variable serves two kinds of waiter, readers waiting for open_ and the test
    // waiting for reads_, so both notifications go to all and each waiter checks its own condition
    // again.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return people_;
  }
  // Replaces the whole list and wakes nobody, since no wait depends on people_.
  void Set(std::vector<Person> people) {
    std::lock_guard<std::mutex> lock(mutex_);
    people_ = std::move(people);
  }
  // Holds reads that have not yet passed the gate; one that has is not called back. Close must
  // therefore come before the search whose read is to be held.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // n counts reads since the book was made, not since this call, because reads_ is never reset:
  // after two reads, waiting for the next means passing 3. Gives false after 60 seconds.
  bool WaitForRead(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reads_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Person> people_;
  // Open from the start, so tests that never call Close are not held.
  bool open_ = true;
  int reads_ = 0;
};

// A contact without a name record and one with an empty middle name both give "". The text is
// copied into a std::string before the name's reference is given back.
std::string MiddleName(XContact::Contact* c) {
  XContact::Name* name = nullptr;
  if (c->GetName(&name) != 0 || !name) return "";
  std::string middle = Field(name, &XContact::Name::GetMiddle);
  name->Release();
  return middle;
}

// Keeps the dump of each delivered contact with its middle name in front.
class Delivered : public Keeper {
 public:
  // The base must run first: it assigns the whole dump for this identifier, and would wipe out a
  // middle line inserted earlier. Updates get the line too, since Keeper passes them to this
  // override.
  void OnContactInserted(XContact::Contact* c, XContact::Service* s) override {
    Keeper::OnContactInserted(c, s);
    XContact::XString id;
    c->GetId(&id);
    contacts[Utf8(id)].insert(contacts[Utf8(id)].begin(), "middle " + MiddleName(c));
  }
};

// The work address comes first, so it is the one expected on the contact and the home address is
// dropped. The upper-case "MAIN" must still be taken as the book's main label.
Person Ann() {
  Person p;
  p.id = u"p-ann";
  p.firstName = u"Ann";
  p.lastName = u"Lee";
  p.middleName = u"Marie";
  p.nickname = u"Annie";
  p.organization = u"Acme";
  p.emails = {{u"work", u"ann@example.org"}, {u"home", u"ann@home.example"}};
  p.phones = {{addressbook::kPhoneMobileLabel, u"07700 900001"}, {u"MAIN", u"01632 960002"}};
  return p;
}

class AddressBookSourceTest : public ::testing::Test {
 protected:
  // The source is left to each test, because one of them creates it without a book.
  void SetUp() override {
    book = std::make_shared<StandInBook>();
    handler = new Delivered;
  }
  void TearDown() override {
    // Null when creation failed or when the test gave its reference away itself. Members are
    // destroyed after TearDown, so the source is released while the context is still installed.
    if (source) source->Release();
    handler->Release();
  }
  void Create(std::shared_ptr<addressbook::IAddressBook> from) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(XContact::CreateMacAddressBook(std::move(from), u"ab", 2, 0, &source), 0);
  }
  // An unchecked downcast, valid because source comes from CreateMacAddressBook. It gives the
  // tests Lookup, Status and the Search that takes a query.
  XContactImp::Service* Impl() { return static_cast<XContactImp::Service*>(static_cast<XContact::Service*>(source)); }
  // Searches with the filter (all when null) and runs the delivery.
  void Search(XContact::Filter* filter = nullptr) {
    // A filter made here is released here; one passed in stays the caller's to release.
    XContact::Filter* all = filter ? filter : AllFilter();
    XCommon::Control* control = nullptr;
    ASSERT_EQ(source->Find(all, 0, handler, &control), 0);
    // The delivery is posted from another thread, so running the deferred calls without this wait
    // could find none queued.
    ASSERT_TRUE(installed.context.WaitForCalls(1));
    installed.context.RunDeferred();
    control->Release();
    if (!filter) all->Release();
  }
  InstalledContext installed;
  std::shared_ptr<StandInBook> book;
  XContact::Service* source = nullptr;
  Delivered* handler = nullptr;
};

TEST_F(AddressBookSourceTest, PersonsBecomeContactsWithTheirNamesFirstMailAndLabelledPhones) {
  struct Row {
    const char* what;
    Person person;
    Lines expected;  // the record lists its phones newest first
  };
  // A label the book does not define gives type 4096 and is kept as the custom text. The number
  // already starts with "+", so its normal form is expected unchanged, spaces included, while
  // 01632 960002 becomes +441632960002.
  Person noNames;
  noNames.id = u"p-none";
  noNames.phones = {{u"iPhone", u"+44 7700 900003"}};
  // Two of the eight phones are skipped and six remain. They come out in reverse, so "home fax ",
  // given last, is expected first; its trailing space makes it a custom label. The e-mail line
  // comes last, which means it is added before the numbers.
  Person missingParts;
  missingParts.id = u"p-parts";
  missingParts.lastName = u"Parts";
  missingParts.emails = {{std::nullopt, u"only@example.org"}};
  missingParts.phones = {{std::nullopt, u"01632 960004"},               // no label: skipped
                         {addressbook::kPhoneHomeLabel, std::nullopt},  // no number: skipped
                         {u"Home", u"01632 960005"},                    // labels ignore case
                         {addressbook::kPhoneWorkLabel, u"01632 960006"},
                         {addressbook::kPhoneHomeFaxLabel, u"01632 960007"},
                         {addressbook::kPhoneWorkFaxLabel, u"01632 960008"},
                         {addressbook::kPhonePagerLabel, u"01632 960009"},
                         {u"home fax ", u"01632 960010"}};  // not a label of the book's
  // There is no falling back to the second address: when the first entry has none, the contact
  // gets no e-mail line.
  Person firstMailMissing;
  firstMailMissing.id = u"p-mail";
  firstMailMissing.firstName = u"Mo";
  firstMailMissing.emails = {{u"work", std::nullopt}, {u"home", u"mo@example.org"}};
  const Row rows[] = {
      {"names, two e-mails, mobile and main",
       Ann(),
       {"middle Marie", "name Ann|Lee|Annie", "info Acme|",
        "phone 17:01632 960002:+441632960002:", "phone 18:07700 900001:+447700900001:", "phone 4:ann@example.org::"}},
      {"no names, a label of the user's own",
       noNames,
       {"middle ", "name ||", "phone 4096:+44 7700 900003:+44 7700 900003:iPhone"}},
      {"missing labels and numbers, every other label",
       missingParts,
       {"middle ", "name |Parts|", "phone 4096:01632 960010:+441632960010:home fax ",
        "phone 130:01632 960009:+441632960009:", "phone 34:01632 960008:+441632960008:",
        "phone 33:01632 960007:+441632960007:", "phone 10:01632 960006:+441632960006:",
        "phone 9:01632 960005:+441632960005:", "phone 4:only@example.org::"}},
      {"the first e-mail has no address", firstMailMissing, {"middle ", "name Mo||"}},
  };
  // One source serves all the rows; only the book's content changes between searches.
  Create(book);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    book->Set({row.person});
    handler->contacts.clear();
    Search();
    const std::string id = XCommonImp::ToUTF8(row.person.id.data(), row.person.id.size());
    // Checked before the entry is read, because operator[] would quietly add an empty one for a
    // missing identifier.
    ASSERT_EQ(handler->contacts.count(id), 1u);
    // Only the fields the dump shows when set: drop the empty info line of a person without one.
    Lines got = handler->contacts[id];
    std::erase(got, "info |");
    EXPECT_EQ(got, row.expected);
  }
  // Unlike contacts, the count is not cleared between rows: four searches, four completions.
  EXPECT_EQ(handler->completed, 4);
}

TEST_F(AddressBookSourceTest, SearchesAndLookupsKeepOnlyWhatMatches) {
  Person bob;
  bob.id = u"p-bob";
  bob.firstName = u"Bob";
  bob.phones = {{addressbook::kPhoneWorkLabel, u"01632 960100"}};
  // Differs from Ann in the identifier alone, so a text search must find both while a lookup must
  // tell them apart.
  Person ann2 = Ann();
  ann2.id = u"p-ann2";
  book->Set({Ann(), bob, ann2});
  Create(book);
  struct Row {
    const char* what;
    std::u16string text;    // a search for this text, or
    std::u16string lookup;  // a lookup of this identifier
    std::vector<std::string> ids;
  };
  // The last two rows catch an identifier comparison that stops at the shorter length: "p-ann22"
  // begins with the stored "p-ann2", and "p-an" begins both of Ann's identifiers.
  const Row rows[] = {
      {"search bob", u"bob", u"", {"p-bob"}},
      {"search ann", u"ann", u"", {"p-ann", "p-ann2"}},
      {"search nobody", u"zed", u"", {}},
      {"lookup", u"", u"p-ann", {"p-ann"}},
      {"lookup of an identifier one longer", u"", u"p-ann22", {}},
      {"lookup of a prefix", u"", u"p-an", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    handler->contacts.clear();
    if (!row.text.empty()) {
      XContact::Filter* f = TextFilter(row.text);
      Search(f);
      f->Release();
    } else {
      XCommon::Control* control = nullptr;
      ASSERT_EQ(Impl()->Lookup(row.lookup.data(), row.lookup.size(), handler, &control), 0);
      ASSERT_TRUE(installed.context.WaitForCalls(1));
      installed.context.RunDeferred();
      control->Release();
    }
    // The map hands out its keys sorted, so the expected identifiers are listed in that order,
    // whatever the order of delivery.
    std::vector<std::string> ids;
    for (const auto& [id, dump] : handler->contacts) ids.push_back(id);
    EXPECT_EQ(ids, row.ids);
  }
}

TEST_F(AddressBookSourceTest, EachReadSeesTheBookAsItIsNow) {
  Person bob;
  bob.id = u"p-bob";
  bob.firstName = u"Bob";
  book->Set({Ann()});
  Create(book);
  Search();
  EXPECT_EQ(handler->contacts.size(), 1u);
  book->Set({bob});  // Ann removed, Bob added
  // Needed because Keeper ignores removals: Ann's entry from the first search would otherwise
  // still be there.
  handler->contacts.clear();
  Search();
  ASSERT_EQ(handler->contacts.size(), 1u);
  EXPECT_EQ(handler->contacts.begin()->first, "p-bob");
}

TEST_F(AddressBookSourceTest, WithoutABookTheSourceIsReadyAndFindsNothing) {
  Create(nullptr);
  int32_t bits = 0;
  source->GetCapabilities(&bits);
  EXPECT_EQ(bits, 33);
  EXPECT_EQ(Impl()->Status(), XContact::kReady);
  Search();
  XCommon::Control* control = nullptr;
  ASSERT_EQ(Impl()->Lookup(u"p-ann", 5, handler, &control), 0);
  ASSERT_TRUE(installed.context.WaitForCalls(1));
  installed.context.RunDeferred();
  control->Release();
  EXPECT_TRUE(handler->contacts.empty());
  // One search and one lookup: each still reports its end, though it found nothing.
  EXPECT_EQ(handler->completed, 2);
  EXPECT_TRUE(handler->lines.empty());  // no error, no status change
}

TEST_F(AddressBookSourceTest, RefusedCallsMakeNothing) {
  Create(book);
  struct Row {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing and get the source,
    // handler and result pointer as arguments.
    XError (*call)(XContactImp::Service*, XContact::Handler*, XCommon::Control**);
    XError result;
    const char* error;
  };
  const Row rows[] = {
      {"search without a query",
       [](XContactImp::Service* s, XContact::Handler* h, XCommon::Control** rp) {
         return s->Search(nullptr, 0, h, rp);
       },
       -2, "Invalid query"},
      {"search without a handler",
       [](XContactImp::Service* s, XContact::Handler*, XCommon::Control** rp) {
         // The query is a valid one, so the null handler is the only reason left to refuse the
         // call.
         XContact::Filter* all = AllFilter();
         XContactImp::Query* q = nullptr;
         all->GetQuery(&q);
         XError result = s->Search(q, 0, nullptr, rp);
         q->Release();
         all->Release();
         return result;
       },
       -1, "Invalid handler"},
      {"lookup of nothing",
       [](XContactImp::Service* s, XContact::Handler* h, XCommon::Control** rp) { return s->Lookup(u"", 0, h, rp); },
       -1, "Invalid contact ID"},
      {"lookup without a handler",
       [](XContactImp::Service* s, XContact::Handler*, XCommon::Control** rp) {
         return s->Lookup(u"p", 1, nullptr, rp);
       },
       -1, "Invalid handler"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    XCommon::Control* control = nullptr;
    EXPECT_EQ(row.call(Impl(), handler, &control), row.result);
    // A refused call leaves the pointer null, so there is no control to release.
    EXPECT_EQ(control, nullptr);
    EXPECT_TRUE(installed.context.Logged('E', row.error));
  }
  // A copy of the fixture's pointer makes the argument non-null without putting source itself at
  // risk; TearDown still needs it.
  XContact::Service* filled = source;
  EXPECT_EQ(XContact::CreateMacAddressBook(book, u"ab", 2, 0, &filled), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpService should point to an empty pointer"));
  // Runs whatever the refused calls might have queued; without this the empty results below would
  // prove nothing.
  installed.context.RunDeferred();
  EXPECT_TRUE(handler->contacts.empty());
  EXPECT_EQ(handler->completed, 0);
}

// A plain TEST without the fixture, so no context is installed when the factory is called.
TEST(AddressBookSourceNoContextTest, CreationNeedsTheServiceLayer) {
  XContact::Service* source = nullptr;
  EXPECT_EQ(XContact::CreateMacAddressBook(nullptr, u"ab", 2, 0, &source), -7);
  EXPECT_EQ(source, nullptr);
}

TEST_F(AddressBookSourceTest, ASourceReleasedWhileItReadsDeliversNothing) {
  book->Set({Ann()});
  Create(book);
  book->Close();
  XContact::Filter* all = AllFilter();
  XCommon::Control* control = nullptr;
  ASSERT_EQ(source->Find(all, 0, handler, &control), 0);
  ASSERT_TRUE(book->WaitForRead(1));  // the worker is inside the read
  control->Release();
  all->Release();
  // The last reference goes while the read still waits; the release waits for the worker.
  std::thread releasing([s = source] { s->Release(); });
  // The lambda took its copy of the pointer when the thread was made, so clearing the member here
  // does not affect it and keeps TearDown from releasing a second time.
  source = nullptr;
  // Must come before the join: the release waits for the worker and the worker waits at this gate
  // without a time limit, so the other order would hang.
  book->Open();
  releasing.join();
  // A delivery queued in spite of the release would run here and show up in the checks below.
  installed.context.RunDeferred();
  EXPECT_TRUE(handler->contacts.empty());
  EXPECT_EQ(handler->completed, 0);
}

}  // namespace
