// The in-place source: contacts added through the builder, searches and lookups scanned on
// its worker, their limits, order and cancelling, the controls the builder reports to, and
// the free-standing contact with its add operations.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "HandlerRecorder.h"
#include "TestContext.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/InPlace.h"
#include "xservice/contact/InPlaceContact.h"

namespace {

using Lines = std::vector<std::string>;

// Lets the test hold the contact map's lock, so a scan waits on the worker.
class Source : public XContactImp::InPlace {
 public:
  Source() : InPlace(0, 33) {}
  std::mutex& MapLock() { return mapMutex_; }
};

class InPlaceSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = new Source;
    const std::u16string people[][2] = {
        {u"1", u"Ada"}, {u"2", u"Alan"}, {u"3", u"Anna"}, {u"4", u"Bob"}, {u"5", u"Abe"}};
    for (const auto& [id, first] : people) {
      XContact::Builder b;
      b.SetId(id.data(), id.size());
      b.SetFirstName(first.data(), first.size());
      b.AddPhone(XContact::kHome | XContact::kVoice, u"01632 960000", 12);
      ASSERT_EQ(b.AddTo(source), 0);
    }
    source->Start("In-place source");
    recorder = new Recorder;
  }
  void TearDown() override {
    source->Release();
    recorder->Release();
  }
  // Waits for the oldest running search to post its delivery and runs it.
  void Complete() {
    ASSERT_TRUE(installed.context.WaitForCalls(1));
    installed.context.RunOne();
  }
  InstalledContext installed;
  Source* source = nullptr;
  Recorder* recorder = nullptr;
};

TEST_F(InPlaceSourceTest, LookupsFindOnlyTheExactIdentifier) {
  struct Row {
    std::u16string id;
    Lines expected;
  };
  const Row rows[] = {
      {u"3", {"insert 3", "complete"}},
      {u"9", {"complete"}},                       // unknown: an empty result, still completed
      {u"33", {"complete"}},                      // a longer identifier with the same start
      {std::u16string(u"3\0", 2), {"complete"}},  // same code units, one more
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(XCommonImp::ToUTF8(row.id.data(), row.id.size()));
    XCommon::Control* control = nullptr;
    ASSERT_EQ(source->Lookup(row.id.data(), row.id.size(), recorder, &control), 0);
    Complete();
    EXPECT_EQ(recorder->Take(), row.expected);
    control->Release();
  }
}

TEST_F(InPlaceSourceTest, RefusedSearchesAndLookupsCreateNothing) {
  struct Row {
    const char* what;
    XError (*start)(Source*, XContact::Handler*, XCommon::Control**);
    bool withHandler;
    const char* error;
  };
  const Row rows[] = {
      {"lookup of length 0 before the handler is looked at",
       [](Source* s, XContact::Handler* h, XCommon::Control** rp) { return s->Lookup(u"1", 0, h, rp); }, false,
       "Invalid contact ID"},
      {"lookup without a handler",
       [](Source* s, XContact::Handler* h, XCommon::Control** rp) { return s->Lookup(u"1", 1, h, rp); }, false,
       "Invalid handler"},
      {"search without a query",
       [](Source* s, XContact::Handler* h, XCommon::Control** rp) { return s->Search(nullptr, 0, h, rp); }, true,
       "Invalid query"},
      {"search without a handler",
       [](Source* s, XContact::Handler* h, XCommon::Control** rp) {
         XContact::Filter* all = AllFilter();
         XContactImp::Query* q = nullptr;
         all->GetQuery(&q);
         XError result = s->Search(q, 0, h, rp);
         q->Release();
         all->Release();
         return result;
       },
       false, "Invalid handler"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    XCommon::Control* control = nullptr;
    EXPECT_EQ(row.start(source, row.withHandler ? recorder : nullptr, &control), -1);
    EXPECT_EQ(control, nullptr);
    EXPECT_TRUE(installed.context.Logged('E', row.error));
  }
  installed.context.RunDeferred();
  EXPECT_TRUE(recorder->Take().empty());
}

TEST_F(InPlaceSourceTest, SearchLimits) {
  struct Row {
    int32_t limit;
    Lines expected;
  };
  // "a" matches Ada, Alan, Anna and Abe; the map is walked in identifier order.
  const Row rows[] = {
      {0, {"insert 1", "insert 2", "insert 3", "insert 5", "complete"}},
      {2, {"insert 1", "insert 2", "insert 3", "complete"}},  // stops once more than two are held
      {1, {"insert 1", "insert 2", "complete"}},
  };
  XContact::Filter* a = TextFilter(u"a");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.limit);
    XCommon::Control* control = nullptr;
    ASSERT_EQ(source->Find(a, row.limit, recorder, &control), 0);
    Complete();
    EXPECT_EQ(recorder->Take(), row.expected);
    control->Release();
  }
  a->Release();
}

TEST_F(InPlaceSourceTest, QueuedSearchesRunInOrderAndCancelledOnesDeliverNothing) {
  XContact::Filter* all = AllFilter();
  XContact::Filter* bob = TextFilter(u"bob");
  XCommon::Control* during = nullptr;  // released while its scan waits for the map
  XCommon::Control* queued = nullptr;  // released while still queued behind it
  XCommon::Control* first = nullptr;   // the two that run, in the order they were started
  XCommon::Control* second = nullptr;
  {
    std::lock_guard<std::mutex> lock(source->MapLock());
    ASSERT_EQ(source->Find(all, 0, recorder, &during), 0);
    ASSERT_EQ(source->Find(all, 0, recorder, &queued), 0);
    ASSERT_EQ(source->Find(bob, 0, recorder, &first), 0);
    ASSERT_EQ(source->Find(all, 1, recorder, &second), 0);
    during->Release();
    queued->Release();
  }
  Complete();
  EXPECT_EQ(recorder->Take(), (Lines{"insert 4", "complete"}));
  Complete();
  EXPECT_EQ(recorder->Take(), (Lines{"insert 1", "insert 2", "complete"}));
  installed.context.RunDeferred();
  EXPECT_TRUE(recorder->Take().empty());
  first->Release();
  second->Release();
  all->Release();
  bob->Release();
}

TEST_F(InPlaceSourceTest, ReportedContactsAreKeptByIdentifier) {
  auto* keep = new KeepingRecorder;
  auto* control = new XContactImp::InPlace::Query(source, nullptr, u"x", keep, 0);
  XContact::Builder older, newer, unnamed;
  older.SetId(u"7", 1);
  newer.SetId(u"7", 1);
  EXPECT_EQ(older.Report(control), 0);
  EXPECT_EQ(newer.Report(control), 0);
  EXPECT_EQ(unnamed.Report(control), -1);
  EXPECT_TRUE(installed.context.Logged('E', "Invalid contact ID"));
  control->Finish();
  installed.context.RunDeferred();
  EXPECT_EQ(keep->Take(), (Lines{"insert 7", "complete"}));
  ASSERT_EQ(keep->seen.size(), 1u);
  EXPECT_EQ(keep->seen[0], static_cast<XContact::Contact*>(newer.Contact()));
  control->Release();
  keep->Release();
}

TEST_F(InPlaceSourceTest, FreeStandingContactAndItsAddOperations) {
  auto* filled = reinterpret_cast<XContact::Contact*>(0x1);
  EXPECT_EQ(XContact::CreateContact(&filled), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpTarget should point to an empty pointer"));

  XContact::Contact* target = nullptr;
  ASSERT_EQ(XContact::CreateContact(&target), 0);
  XContact::Name* name = nullptr;
  ASSERT_EQ(target->GetName(&name), 0);  // one empty name record from the start
  name->Release();

  // A source contact with two phones, a group and a name.
  XContact::Builder b;
  b.SetId(u"8", 1);
  b.SetLastName(u"Hopper", 6);
  b.SetCompany(u"Navy", 4);
  b.AddPhone(XContact::kWork | XContact::kVoice, u"1", 1);
  b.AddPhone(XContact::kHome | XContact::kCell, u"2", 1);
  ASSERT_EQ(target->Copy(b.Contact()), 0);
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(target->GetPhone(&phone), 0);
  std::vector<std::u16string> numbers;
  do {
    XContact::XString s;
    phone->GetPhone(&s);
    numbers.push_back(s.ToU16String());
  } while (phone->Next() == 0);
  phone->Release();
  EXPECT_EQ(numbers.size(), 2u);
  name = nullptr;
  ASSERT_EQ(target->GetName(&name), 0);
  XContact::XString last;
  name->GetLast(&last);
  EXPECT_EQ(last.ToU16String(), u"Hopper");
  name->Release();

  // An add with a filled out pointer answers -1 and leaves the contact as it was.
  XContact::Group* group = reinterpret_cast<XContact::Group*>(0x1);
  EXPECT_EQ(target->AddGroup(&group), -1);
  group = nullptr;
  EXPECT_NE(target->GetGroup(&group), 0);
  EXPECT_EQ(group, nullptr);
  target->Release();
}

// A source whose worker is still in a job when the last reference goes: the job's report
// comes after the release. Its destructor says when the worker has freed it.
class LateReporter : public XContactImp::InPlace {
 public:
  LateReporter(std::shared_future<void> gate, std::promise<void>* running, std::promise<void>* gone)
      : InPlace(0, 33), gate_(std::move(gate)), running_(running), gone_(gone) {}
  ~LateReporter() override { gone_->set_value(); }
  void Begin() { Post(this, &LateReporter::Job); }

 private:
  void Job() {
    running_->set_value();
    gate_.wait();
    PostError(1);
  }
  std::shared_future<void> gate_;
  std::promise<void>* running_;
  std::promise<void>* gone_;
};

TEST(InPlaceSourceLifetime, AReportAfterTheLastReleaseIsDropped) {
  InstalledContext installed;
  std::promise<void> open, running, gone;
  std::future<void> started = running.get_future(), freed = gone.get_future();
  auto* source = new LateReporter(open.get_future().share(), &running, &gone);
  source->Start("Late reporter");
  source->Begin();
  ASSERT_EQ(started.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  installed.context.RunDeferred();
  source->Release();  // stops the worker and cancels the source's calls; the job still runs
  open.set_value();
  ASSERT_EQ(freed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Run, the report would call into the freed source.
  EXPECT_EQ(installed.context.RunDeferred(), 0);
}

}  // namespace
