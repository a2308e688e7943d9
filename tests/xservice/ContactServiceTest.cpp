// The contact source base over a small source of its own (it scans a list of contacts on
// its worker): what subscribed handlers are told and in which order, the continuous search
// and its pending query, status and errors, phone normalisation, the search control, and on
// which thread a search's holders are let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xservice/contact/Manager.h"

#include "HandlerRecorder.h"
#include "TestContext.h"
#include "xservice/common/Text.h"
#include "xservice/contact/ContactCore.h"
#include "xservice/contact/Service.h"

namespace {

using XContactImp::Query;

XContactCore::TContactImp<>* MakeContact(const std::u16string& id, const std::u16string& first,
                                         const std::u16string& number = u"") {
  auto* c = new XContactCore::TContactImp<>;
  c->SetId(id);
  auto* n = new XContactData::Name;
  n->first = first;
  c->PushFront(c->names, n);
  if (!number.empty()) {
    auto* p = new XContactData::Phone;
    p->phone = number;
    c->PushFront(c->phones, p);
  }
  return c;
}

class ListSource;

// Scans the source's list on the worker.
class ListQuery : public XContactImp::Control {
 public:
  ListQuery(ListSource* source, Query* query, XContact::Handler* handler, int32_t limit);
  ~ListQuery() override { query_->Release(); }
  void Run();

 private:
  ListSource* list_;
  Query* query_;
};

class ListSource : public XContactImp::Service {
 public:
  ListSource() : Service(0, 33) {}
  ~ListSource() override {
    for (auto* c : list) c->Release();
  }
  XError Search(Query* query, int32_t limit, XContact::Handler* handler, XCommon::Control** rp) override {
    if (!query) return -1;
    {
      std::lock_guard<std::mutex> lock(mutex);
      searches.push_back(query->kind == Query::kText ? query->values[0] : u"*");
    }
    auto* control = new ListQuery(this, query, handler, limit);
    XError result = StartControl(rp, control, &ListQuery::Run);
    control->Release();
    return result;
  }
  XError Lookup(const char16_t*, uint32_t, XContact::Handler*, XCommon::Control**) override { return -6; }
  std::vector<std::u16string> Searches() {
    std::lock_guard<std::mutex> lock(mutex);
    return searches;
  }
  // Closed: each search waits on the worker, once it has begun, until the gate opens.
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex);
    gateClosed = true;
  }
  // Told under the lock: a source whose last holder has gone is destroyed on its worker as
  // soon as the search lets go, which it cannot before the lock is given back.
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex);
    gateClosed = false;
    changed.notify_all();
  }
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), done);
  }
  // The thread the source was finalised on, written down for the row that asks.
  struct Finalised {
    std::mutex mutex;
    bool done = false;
    std::thread::id thread;
  };
  Finalised* finalised = nullptr;  // not owned; outlives the source

  std::mutex mutex;  // guards list, searches, the gate and the counts
  std::condition_variable changed;
  std::vector<XContactCore::TContactImp<>*> list;  // what the source holds
  std::vector<std::u16string> searches;            // the first word of each search, "*" for all
  bool gateClosed = false;
  int32_t failWith = 0;  // non-zero: each search ends with this error instead of its result
  bool asRows = false;   // reported as rows read from a store (FoundRow), as the local store does
  int waiting = 0;       // searches held at the gate
  int ended = 0;         // searches whose job has returned

 protected:
  void OnFinalRelease() override {
    if (finalised) {
      std::lock_guard<std::mutex> lock(finalised->mutex);
      finalised->done = true;
      finalised->thread = std::this_thread::get_id();
    }
    Service::OnFinalRelease();
  }
};

ListQuery::ListQuery(ListSource* source, Query* query, XContact::Handler* handler, int32_t limit)
    : Control(source, handler, limit), list_(source), query_(query) {
  query_->AddRef();
}

void ListQuery::Run() {
  std::vector<XContactCore::TContactImp<>*> list;
  int32_t failWith = 0;
  bool asRows = false;
  {
    std::unique_lock<std::mutex> lock(list_->mutex);
    ++list_->waiting;
    list_->changed.notify_all();
    list_->changed.wait(lock, [this] { return !list_->gateClosed; });
    --list_->waiting;
    list = list_->list;
    for (auto* c : list) c->AddRef();
    failWith = list_->failWith;
    asRows = list_->asRows;
  }
  for (auto* c : list) {
    if (!ShouldStop() && query_->Match(c, 0)) asRows ? FoundRow(c) : Found(c);
    c->Release();
  }
  if (failWith != 0) {
    list_->PostError(failWith);
  } else {
    Finish();
  }
  {
    std::lock_guard<std::mutex> lock(list_->mutex);
    ++list_->ended;
  }
  list_->changed.notify_all();
}

class ContactServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = new ListSource;
    source->list = {MakeContact(u"1", u"Ada"), MakeContact(u"2", u"Alan"), MakeContact(u"3", u"Bob")};
    source->Start("Worker thread name");
    recorder = new Recorder;
  }
  void TearDown() override {
    source->Unsubscribe(recorder);
    source->Release();
    recorder->Release();
  }
  // Lets the worker finish the oldest running search and delivers its results.
  void Complete() {
    ASSERT_TRUE(installed.context.WaitForCalls(1));
    installed.context.RunOne();
  }
  InstalledContext installed;
  ListSource* source = nullptr;
  Recorder* recorder = nullptr;
};

using Lines = std::vector<std::string>;

// The sets are ordered by address: contacts within one run of notifications come in no
// fixed order, so each run of equal kind is sorted before it is compared.
Lines Runs(Lines lines) {
  size_t start = 0;
  for (size_t i = 1; i <= lines.size(); ++i) {
    if (i == lines.size() || lines[i].substr(0, 6) != lines[start].substr(0, 6)) {
      std::sort(lines.begin() + start, lines.begin() + i);
      start = i;
    }
  }
  return lines;
}

TEST_F(ContactServiceTest, SubscribeReplaysErrorStatusThenContacts) {
  source->SetStatus(0);
  XContact::Filter* all = AllFilter();
  ASSERT_EQ(source->SetFilter(all, 0), 0);
  Complete();
  source->SetError(7);
  ASSERT_EQ(source->Subscribe(recorder), 0);
  EXPECT_EQ(Runs(recorder->Take()), (Lines{"error 7", "status 2", "insert 1", "insert 2", "insert 3"}));
  EXPECT_EQ(source->Subscribe(recorder), 0);  // already there
  EXPECT_TRUE(installed.context.Logged('E', "This handler already inserted"));
  EXPECT_TRUE(recorder->Take().empty());
  all->Release();
}

TEST_F(ContactServiceTest, OnlyTheNewestWaitingQueryRunsAndLossesAreReportedFirst) {
  source->SetStatus(0);
  ASSERT_EQ(source->Subscribe(recorder), 0);
  recorder->Take();
  XContact::Filter* all = AllFilter();
  XContact::Filter* a = TextFilter(u"a");
  XContact::Filter* bob = TextFilter(u"bob");
  ASSERT_EQ(source->SetFilter(all, 0), 0);
  ASSERT_EQ(source->SetFilter(a, 0), 0);    // waits
  ASSERT_EQ(source->SetFilter(bob, 0), 0);  // replaces the waiting one
  Complete();                               // the first completes; "bob" starts
  EXPECT_EQ(Runs(recorder->Take()), (Lines{"insert 1", "insert 2", "insert 3", "complete"}));
  Complete();
  EXPECT_EQ(Runs(recorder->Take()), (Lines{"remove 1", "remove 2", "complete"}));  // 3 stays: nothing said
  EXPECT_EQ(source->Searches(), (std::vector<std::u16string>{u"*", u"bob"}));
  all->Release();
  a->Release();
  bob->Release();
}

// Writes down, at each end, whether the source says a newer filter's search runs next.
class SupersededRecorder : public Recorder {
 public:
  void OnSearchComplete(XContact::Service* s) override {
    bool superseded = true;
    lines.push_back(s->GetEndSuperseded(&superseded) == 0 && !superseded ? "complete" : "complete superseded");
  }
};

// An end is told as superseded only while a filter set after its search began runs next; a
// failure's end, a filter waiting or not, answers every filter set and is not, and outside
// an end nothing is.
TEST_F(ContactServiceTest, AnEndIsSupersededOnlyWhenANewerFiltersSearchRunsNext) {
  source->SetStatus(0);
  auto* ends = new SupersededRecorder;
  ASSERT_EQ(source->Subscribe(ends), 0);
  ends->Take();
  XContact::Filter* all = AllFilter();
  XContact::Filter* a = TextFilter(u"a");
  XContact::Filter* bob = TextFilter(u"bob");
  ASSERT_EQ(source->SetFilter(all, 0), 0);
  ASSERT_EQ(source->SetFilter(a, 0), 0);
  ASSERT_EQ(source->SetFilter(bob, 0), 0);
  Complete();  // all's, while bob waits
  EXPECT_EQ(Runs(ends->Take()), (Lines{"insert 1", "insert 2", "insert 3", "complete superseded"}));
  Complete();  // bob's own
  EXPECT_EQ(Runs(ends->Take()), (Lines{"remove 1", "remove 2", "complete"}));
  bool superseded = true;
  EXPECT_EQ(source->GetEndSuperseded(&superseded), 0);
  EXPECT_FALSE(superseded);
  EXPECT_NE(source->GetEndSuperseded(nullptr), 0);
  {
    std::lock_guard<std::mutex> lock(source->mutex);
    source->failWith = 4;
  }
  ASSERT_EQ(source->SetFilter(a, 0), 0);
  ASSERT_EQ(source->SetFilter(all, 0), 0);  // waits behind the failing one
  Complete();
  EXPECT_EQ(Runs(ends->Take()), (Lines{"error 4", "remove 3", "complete", "status 2"}));
  source->Unsubscribe(ends);
  ends->Release();
  all->Release();
  a->Release();
  bob->Release();
}

// A search that ends with an error shows nothing, and nothing of the search before stays:
// kept, "Ada" and "Alan" stood in the list under the filter "bob". A search made while the
// source is down ends with nothing, and a late subscriber is told of no contact.
TEST_F(ContactServiceTest, ASearchEndingInAnErrorLeavesNothingOfTheOneBefore) {
  source->SetStatus(0);
  ASSERT_EQ(source->Subscribe(recorder), 0);
  recorder->Take();
  XContact::Filter* a = TextFilter(u"a");
  XContact::Filter* bob = TextFilter(u"bob");
  ASSERT_EQ(source->SetFilter(a, 0), 0);
  Complete();
  EXPECT_EQ(Runs(recorder->Take()), (Lines{"insert 1", "insert 2", "complete"}));
  {
    std::lock_guard<std::mutex> lock(source->mutex);
    source->failWith = 3;
  }
  ASSERT_EQ(source->SetFilter(bob, 0), 0);
  Complete();  // the error, posted by the failed search
  EXPECT_EQ(Runs(recorder->Take()), (Lines{"error 3", "remove 1", "remove 2", "complete", "status 2"}));
  ASSERT_EQ(source->SetFilter(a, 0), 0);  // on the failed source
  EXPECT_EQ(recorder->Take(), (Lines{"complete"}));
  Recorder* late = new Recorder;
  ASSERT_EQ(source->Subscribe(late), 0);
  EXPECT_EQ(late->Take(), (Lines{"error 3", "status 2"}));
  source->Unsubscribe(late);
  late->Release();
  a->Release();
  bob->Release();
}

TEST_F(ContactServiceTest, ReadyWhileASearchRunsKeepsTheWaitingQuery) {
  source->SetStatus(0);
  ASSERT_EQ(source->Subscribe(recorder), 0);
  XContact::Filter* all = AllFilter();
  XContact::Filter* bob = TextFilter(u"bob");
  ASSERT_EQ(source->SetFilter(all, 0), 0);
  ASSERT_EQ(source->SetFilter(bob, 0), 0);
  source->SetStatus(0);  // once lost the waiting query ("Cannot create search")
  EXPECT_FALSE(installed.context.Logged('E', "Cannot create search"));
  Complete();
  Complete();
  EXPECT_EQ(source->Searches(), (std::vector<std::u16string>{u"*", u"bob"}));
  all->Release();
  bob->Release();
}

TEST_F(ContactServiceTest, ConnectingSourceWaitsForReady) {
  ASSERT_EQ(source->Subscribe(recorder), 0);
  EXPECT_EQ(recorder->Take(), (Lines{"status 1"}));
  XContact::Filter* all = AllFilter();
  ASSERT_EQ(source->SetFilter(all, 0), 0);
  EXPECT_TRUE(source->Searches().empty());
  source->SetError(0);  // connecting -> ready, which starts the waiting query
  EXPECT_EQ(recorder->Take(), (Lines{"status 0"}));
  Complete();
  EXPECT_EQ(source->Searches().size(), 1u);
  source->SetError(0);  // ready stays ready: nobody told
  recorder->Take();
  source->SetError(0);
  EXPECT_TRUE(recorder->Take().empty());
  source->SetError(5);
  EXPECT_EQ(recorder->Take(), (Lines{"error 5", "status 2"}));
  source->SetError(0);  // an erroring source is not brought back to ready
  EXPECT_TRUE(recorder->Take().empty());
  all->Release();
}

TEST_F(ContactServiceTest, UnsubscribingTheLastHandlerDropsTheWaitingQuery) {
  source->SetStatus(0);
  ASSERT_EQ(source->Subscribe(recorder), 0);
  XContact::Filter* all = AllFilter();
  XContact::Filter* bob = TextFilter(u"bob");
  ASSERT_EQ(source->SetFilter(all, 0), 0);
  ASSERT_EQ(source->SetFilter(bob, 0), 0);
  ASSERT_EQ(source->Unsubscribe(recorder), 0);
  EXPECT_EQ(source->Unsubscribe(recorder), 0);
  EXPECT_TRUE(installed.context.Logged('W', "This handler already removed"));
  installed.context.RunDeferred();  // the cancelled search delivers nothing
  EXPECT_EQ(source->Searches().size(), 1u);
  EXPECT_EQ(recorder->Take(), (Lines{"status 0"}));
  all->Release();
  bob->Release();
}

TEST_F(ContactServiceTest, FindReportsOneObjectPerIdentifierWhateverTheStatus) {
  XContact::Filter* a = TextFilter(u"a");
  XCommon::Control* control = nullptr;
  ASSERT_EQ(source->Find(a, 0, recorder, &control), 0);  // status 1: Find still runs
  Complete();
  EXPECT_EQ(recorder->Take(), (Lines{"insert 1", "insert 2", "complete"}));
  control->Release();
  XCommon::Control* again = nullptr;
  auto* other = reinterpret_cast<XCommon::Control*>(0x1);
  EXPECT_EQ(source->Find(a, 0, recorder, &other), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpTarget should point to an empty pointer"));
  // A contact object found again is the object the source already knows.
  {
    std::lock_guard<std::mutex> lock(source->mutex);
    source->list[0]->Release();
    source->list[0] = MakeContact(u"1", u"Ada");  // same identifier, a new object
  }
  auto* keep = new KeepingRecorder;
  ASSERT_EQ(source->Find(a, 1, keep, &again), 0);
  Complete();
  ASSERT_FALSE(keep->seen.empty());
  XContact::Contact* first = keep->seen[0];
  keep->Release();
  again->Release();
  EXPECT_NE(first, source->list[0]);  // the earlier object, not the one scanned now
  EXPECT_EQ(source->Find(nullptr, 0, recorder, &again), -1);
  EXPECT_TRUE(installed.context.Logged('E', "Invalid filter"));
  a->Release();
}

// What a search found reaches its handler once per identifier, as the object the source knows
// under it when the result is delivered: a contact reported twice by the scan, and one whose
// known object the source replaced after the worker had looked it up, before the delivery.
TEST_F(ContactServiceTest, AContactFoundTwiceOrReplacedBeforeTheDeliveryIsReportedOnceAsTheKnownObject) {
  struct Case {
    const char* name;
    bool asRows;        // the worker looks each row up among the known objects
    bool twice;         // the scan reports contact 2 a second time, as a new object
    bool replaceFirst;  // contact 1's known object is replaced before the delivery
    int32_t limit;      // the search stops once it has found more than this many (0: no limit)
  };
  for (const Case& c : {Case{"found twice", false, true, false, 0}, Case{"rows found twice", true, true, false, 0},
                        Case{"found twice under a limit of 2: the repeat counts once", false, true, false, 2},
                        Case{"replaced before the delivery", true, false, true, 0}}) {
    SCOPED_TRACE(c.name);
    // Every contact known first, as a search made them.
    XContact::Filter* all = AllFilter();
    XCommon::Control* first = nullptr;
    ASSERT_EQ(source->Find(all, 0, recorder, &first), 0);
    Complete();
    recorder->Take();
    first->Release();
    XContactCore::TContactImp<>* extra = nullptr;
    {
      std::lock_guard<std::mutex> lock(source->mutex);
      source->asRows = c.asRows;
      if (c.twice) {
        extra = MakeContact(u"2", u"Alan");
        source->list.insert(source->list.begin() + 2, extra);
      }
    }
    auto* keep = new KeepingRecorder;
    XCommon::Control* control = nullptr;
    ASSERT_EQ(source->Find(all, c.limit, keep, &control), 0);
    ASSERT_TRUE(installed.context.WaitForCalls(1));  // the worker has read; the delivery waits
    auto* replacement = MakeContact(u"1", u"Ada");
    if (c.replaceFirst) {
      ASSERT_EQ(source->AddContact(replacement), 0);
    }
    installed.context.RunOne();
    EXPECT_EQ(keep->Take(), (Lines{"insert 1", "insert 2", "insert 3", "complete"}));
    ASSERT_EQ(keep->seen.size(), 3u);
    EXPECT_EQ(keep->seen[0], c.replaceFirst ? static_cast<XContact::Contact*>(replacement)
                                            : static_cast<XContact::Contact*>(source->list[0]));
    EXPECT_NE(keep->seen[1], static_cast<XContact::Contact*>(extra));  // the known object, not the repeat
    control->Release();
    keep->Release();
    replacement->Release();
    all->Release();
    std::lock_guard<std::mutex> lock(source->mutex);
    source->asRows = false;
    if (extra) {
      source->list.erase(source->list.begin() + 2);
      extra->Release();
    }
  }
}

TEST_F(ContactServiceTest, ControlLimitAndReleaseBeforeDelivery) {
  XContact::Filter* all = AllFilter();
  XCommon::Control* control = nullptr;
  ASSERT_EQ(source->Find(all, 2, recorder, &control), 0);
  Complete();
  // Stops once more than two are collected: three reach the handler.
  EXPECT_EQ(recorder->Take(), (Lines{"insert 1", "insert 2", "insert 3", "complete"}));
  control->Release();
  XCommon::Control* dropped = nullptr;
  ASSERT_EQ(source->Find(all, 0, recorder, &dropped), 0);
  dropped->Release();  // cancelled: its job or its delivery is dropped
  installed.context.RunDeferred();
  EXPECT_TRUE(recorder->Take().empty());
  all->Release();
}

// Waits (bounded) until the watched object has been let go; the thread it went on.
std::thread::id ThreadItWentOn(ListSource::Finalised& gone) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(gone.mutex);
      if (gone.done) return gone.thread;
    }
    if (std::chrono::steady_clock::now() > end) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A search still waiting on the worker when the application lets go of everything that holds
// it: its handler, and a source that only the search still held, go at that release on the
// application thread, not on the worker when it ends the search later. A contact list's local
// store went that way on its worker and closed its file after the list's owner had gone.
TEST_F(ContactServiceTest, ASearchEndingAfterItsHoldersWentLetsGoOfNothingOnTheWorker) {
  XContact::Filter* all = AllFilter();
  const std::thread::id application = std::this_thread::get_id();
  {
    SCOPED_TRACE("a contact list's manager taken down while its source's continuous search waits");
    ListSource::Finalised gone;
    auto* gated = new ListSource;
    gated->list = {MakeContact(u"1", u"Ada")};
    gated->finalised = &gone;
    gated->Start("Worker thread name");
    gated->SetError(0);
    gated->CloseGate();
    XContact::Manager* manager = nullptr;
    ASSERT_EQ(XContact::CreateManager(&manager), 0);
    ASSERT_EQ(manager->AddService(gated, 0), 0);
    ASSERT_TRUE(gated->WaitUntil([gated] { return gated->waiting == 1; }));
    manager->RemoveService(gated);
    manager->Release();
    gated->Release();
    // Its worker, held at the gate, keeps the source's memory until it lets the search end.
    gated->OpenGate();
    EXPECT_EQ(ThreadItWentOn(gone), application);
  }
  {
    SCOPED_TRACE("a search's own handler released with its handle while the search waits");
    struct Watched : Recorder {
      ~Watched() override {
        std::lock_guard<std::mutex> lock(gone->mutex);
        gone->done = true;
        gone->thread = std::this_thread::get_id();
      }
      ListSource::Finalised* gone = nullptr;
    };
    ListSource::Finalised gone;
    auto* handler = new Watched;
    handler->gone = &gone;
    source->CloseGate();
    XCommon::Control* control = nullptr;
    ASSERT_EQ(source->Find(all, 0, handler, &control), 0);
    ASSERT_TRUE(source->WaitUntil([this] { return source->waiting == 1; }));
    control->Release();
    handler->Release();
    source->OpenGate();
    ASSERT_TRUE(source->WaitUntil([this] { return source->ended == 1; }));
    EXPECT_EQ(ThreadItWentOn(gone), application);
    installed.context.RunDeferred();  // the cancelled search delivers nothing
  }
  all->Release();
}

TEST_F(ContactServiceTest, AddContactNormalisesPhonesAndRefusesEmptyIdentifiers) {
  auto* c = MakeContact(u"9", u"Dan", u"07700900123");
  auto* set = new XContactData::Phone;
  set->phone = u"0123";
  set->normal = u"kept";
  c->PushFront(c->phones, set);
  ASSERT_EQ(source->AddContact(c), 0);
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(c->GetPhone(&phone), 0);
  XContact::XString normal;
  phone->GetNormal(&normal);
  EXPECT_EQ(normal.ToU16String(), u"kept");
  ASSERT_EQ(phone->Next(), 0);
  phone->GetNormal(&normal);
  EXPECT_EQ(normal.ToU16String(), u"+447700900123");
  phone->Release();
  auto* unnamed = MakeContact(u"", u"X");
  EXPECT_EQ(source->AddContact(unnamed), -1);
  EXPECT_TRUE(installed.context.Logged('E', "Invalid contact ID"));
  unnamed->Release();
  c->Release();
}

// The worker's look-up of a whole list: every identifier found in the order asked, each with
// a reference, or none at all. A store asks in the order of its numbers, which is not the
// known map's text order ("9" after "10" there).
TEST_F(ContactServiceTest, KnownAllFindsEveryIdentifierInTheOrderAskedOrNone) {
  std::vector<XContactCore::TContactImp<>*> stored;
  for (int n : {1, 2, 9, 10, 25, 100, 1000}) {
    stored.push_back(MakeContact(XCommonImp::IntToU16String(n), u"Ann"));
    ASSERT_EQ(source->AddContact(stored.back()), 0);
  }
  // Asked in an order of many short runs, more than are worth merging.
  std::vector<std::u16string> shuffled;
  for (int n = 0; n < 140; ++n) shuffled.push_back(XCommonImp::IntToU16String(n % 2 ? 1000 : 9));
  struct Case {
    const char* name;
    std::vector<std::u16string> ids;
    bool all;  // every one known
  };
  for (const Case& c : {Case{"numbers ascending", {u"1", u"2", u"9", u"10", u"25", u"100", u"1000"}, true},
                        Case{"the map's own order", {u"1", u"10", u"100", u"1000", u"2", u"25", u"9"}, true},
                        Case{"descending", {u"1000", u"100", u"25", u"10", u"9", u"2", u"1"}, true},
                        Case{"one asked twice", {u"9", u"10", u"10", u"2"}, true},
                        Case{"many short runs", shuffled, true},
                        Case{"one not known after known ones", {u"1", u"2", u"9", u"10", u"11"}, false},
                        Case{"one not known between known ones", {u"2", u"3", u"10"}, false},
                        Case{"none asked", {}, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> uses;
    for (auto* s : stored) uses.push_back(s->UseCount());
    std::vector<XContactImp::FoundSet::Entry> known;
    uint64_t generation = 7;
    EXPECT_EQ(source->KnownAll(c.ids, known, &generation), c.all);
    EXPECT_EQ(generation, 0u);
    if (c.all) {
      EXPECT_EQ(known.size(), c.ids.size());
      for (size_t i = 0; i < std::min(known.size(), c.ids.size()); ++i) {
        EXPECT_EQ(known[i].first, c.ids[i]);
        XContact::XString id;
        known[i].second->GetId(&id);
        EXPECT_EQ(id.ToU16String(), c.ids[i]);
      }
    } else {
      EXPECT_TRUE(known.empty());
    }
    // A reference for each entry found, and none left behind by a look-up that failed.
    for (size_t i = 0; i < stored.size(); ++i) {
      XContact::XString id;
      stored[i]->GetId(&id);
      const auto asked = std::count(c.ids.begin(), c.ids.end(), id.ToU16String());
      EXPECT_EQ(stored[i]->UseCount(), uses[i] + (c.all ? asked : 0)) << "contact " << i;
    }
    for (auto& e : known) e.second->Release();
  }
  for (auto* s : stored) s->Release();
}


// A continuous search over thousands of contacts, scanned in an order unrelated to their
// addresses and some of them reported twice: the handlers are told of each contact that came
// or went once, and of nothing else, as the filter narrows and widens again.
TEST_F(ContactServiceTest, AThousandsStrongSearchTellsEachChangeOnceAsItNarrowsAndWidens) {
  std::vector<std::string> bobs, anns;  // the ids under each name
  {
    std::lock_guard<std::mutex> lock(source->mutex);
    std::vector<XContactCore::TContactImp<>*> made;
    for (int i = 0; i < 6000; ++i) {
      const bool bob = i % 3 == 0;
      made.push_back(MakeContact(XCommonImp::IntToU16String(100 + i), bob ? u"Bob" : u"Ann"));
      (bob ? bobs : anns).push_back(std::to_string(100 + i));
    }
    for (int i = 0; i < 6000; ++i) {
      auto* c = made[(i * 7919) % 6000];  // scanned out of the order they were made in
      source->list.push_back(c);
      if (i % 50 == 0) {
        c->AddRef();
        source->list.push_back(c);  // reported twice
      }
    }
  }
  bobs.push_back("3");
  anns.insert(anns.end(), {"1", "2"});
  const auto told = [](const char* what, const std::vector<std::string>& ids) {
    Lines lines;
    for (const std::string& id : ids) lines.push_back(std::string(what) + " " + id);
    lines.push_back("complete");
    return Runs(lines);
  };
  std::vector<std::string> everyone = bobs;
  everyone.insert(everyone.end(), anns.begin(), anns.end());
  source->SetStatus(0);
  ASSERT_EQ(source->Subscribe(recorder), 0);
  recorder->Take();
  XContact::Filter* all = AllFilter();
  XContact::Filter* bob = TextFilter(u"bob");
  ASSERT_EQ(source->SetFilter(all, 0), 0);
  Complete();
  EXPECT_EQ(Runs(recorder->Take()), told("insert", everyone));
  ASSERT_EQ(source->SetFilter(bob, 0), 0);
  Complete();
  EXPECT_EQ(Runs(recorder->Take()), told("remove", anns));
  ASSERT_EQ(source->SetFilter(all, 0), 0);
  Complete();
  EXPECT_EQ(Runs(recorder->Take()), told("insert", anns));
  all->Release();
  bob->Release();
}

}  // namespace
