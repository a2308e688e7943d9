// The history store's query filter on a real HistoryV2.db: the exact statements of its
// criteria, searches in each group mode with their new-row counts, deletes, status changes,
// cancelling and refusals, the in-memory match, and criteria that look like SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HistoryTestKit.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "peer/sqlite_cli.h"
#include "xservice/history/Filter.h"
#include "xservice/history/HistoryRow.h"
#include "xservice/history/HistoryService.h"

namespace {

using namespace history_test;

constexpr int32_t kCreated = 0x10000001;
constexpr int32_t kTerminated = 268440064;

const std::string kHistoryColumns =
    "\"History\".\"ID\",\"History\".\"Date\",\"History\".\"Type\",\"History\".\"Status\",\"History\".\"Phone\","
    "\"History\".\"Normal\",\"History\".\"Account\",\"History\".\"Contact\",\"History\".\"Provider\"";
const std::string kDetailColumns =
    "\"Detail\".\"ID\",\"Detail\".\"History\",\"Detail\".\"Event\",\"Detail\".\"Date\",\"Detail\".\"Mapped\","
    "\"Detail\".\"String\",\"Detail\".\"Integer\",\"Detail\".\"Error\"";
const std::string kErrorColumns =
    "\"Error\".\"ID\",\"Error\".\"Date\",\"Error\".\"Text\",\"Error\".\"Code\",\"Error\".\"Layer\",\"Error\"."
    "\"Protocol\","
    "\"Error\".\"LayerCode\"";

// A handler that writes down a search's rows as "id:event" (and ",count" when grouped).
class Rows : public Recorder {
 public:
  void OnHistoryAddedDetail(XHistory::History* r, XHistory::Service*, XHistory::Filter* f) override {
    int32_t event = 0, count = -1, mode = 0;
    r->GetSubEvent(&event);
    r->GetGroupCount(&count);
    r->GetGroupMode(&mode);
    std::string line = Id(r) + ":" + std::to_string(event);
    if (mode >= 2) line += "," + std::to_string(count);
    lines.push_back(line);
    if (restartFrom) restarted = f->Search(this, 0, 0);
  }
  void OnSearchCompleted(XHistory::Service*, XHistory::Filter* f) override {
    lines.push_back("completed");
    if (restartOnComplete) restarted = f->Search(this, 0, 0);
  }
  bool restartFrom = false, restartOnComplete = false;
  XError restarted = 0;
};

// A handler that keeps the rows it is given until Drop; onRow runs after each is kept.
class Keeper : public Recorder {
 public:
  ~Keeper() override { Drop(); }
  void OnHistoryAddedDetail(XHistory::History* r, XHistory::Service*, XHistory::Filter*) override {
    r->AddRef();
    kept.push_back(r);
    if (onRow) onRow();
  }
  void Drop() {
    for (auto* r : kept) r->Release();
    kept.clear();
  }
  std::vector<XHistory::History*> kept;
  std::function<void()> onRow;
};

class HistoryFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threadsBefore = Threads();
    std::u16string path = folder.File("HistoryV2.db");
    XHistory::Service* s = nullptr;
    ASSERT_EQ(XHistory::CreateService(path.data(), path.size(), &s), 0);
    service = static_cast<XHistoryImp::Service*>(s);
    ASSERT_EQ(service->CreateFilter(&filter), 0);
    rows = new Rows;
  }
  void TearDown() override {
    filter->Release();
    rows->Release();
    if (service) service->Release();
    // The store's worker may still be ending its last job and post the store's final release
    // as it goes: run what it posts until its thread is gone, then what it posted last, so
    // that no store outlives the test with a finished thread nobody joined.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      installed.context.RunDeferred();
      std::this_thread::yield();
    } while (Threads() > threadsBefore && std::chrono::steady_clock::now() < end);
    installed.context.RunDeferred();
  }
  // The threads of this process.
  static size_t Threads() {
    std::error_code ec;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task", ec),
                                             std::filesystem::directory_iterator()));
  }
  size_t threadsBefore = 0;
  XHistoryImp::Filter* Imp() { return static_cast<XHistoryImp::Filter*>(filter); }
  // One saved row with its events, in the order given.
  void Add(int32_t type, const char* date, const std::u16string& contact, const std::u16string& account, int32_t status,
           std::vector<std::pair<int32_t, int64_t>> events) {
    XHistory::History* row = nullptr;
    ASSERT_EQ(service->CreateHistory(type, &row), 0);
    std::string d(date);
    std::u16string date16(d.begin(), d.end());
    row->SetDate(date16.data(), date16.size());
    row->SetStatus(status);
    SetText(row, &XHistory::Contact::SetContact, contact);
    SetText(row, &XHistory::Contact::SetAccount, account);
    for (size_t i = 0; i < events.size(); ++i) {
      XHistory::History* event = row;
      if (i > 0) {
        event = nullptr;
        ASSERT_EQ(row->CreateSubEvent(&event), 0);
      }
      XHistory::Detail* detail = nullptr;
      event->GetDetail(&detail);
      detail->SetEvent(events[i].first);
      detail->SetInteger(events[i].second);
      std::u16string at = date16 + u".00000" + static_cast<char16_t>(u'1' + i);
      detail->SetDate(at.data(), at.size());
      detail->Release();
      ASSERT_EQ(event->Save(), 0);
      if (event != row) event->Release();
    }
    if (events.empty()) {
      ASSERT_EQ(row->Save(), 0);
    }
    row->Release();
  }
  // Rows 1 to 5 of the searches below.
  void Fixture() {
    Add(XHistory::kTypeCall, "2026-12-01T10:00:00", u"c1", u"a1", 1, {{kCreated, 0}, {kTerminated, 2}});
    Add(XHistory::kTypeCall, "2026-12-02T10:00:00", u"c1", u"a1", 2, {{kCreated, 0}});
    Add(XHistory::kTypeMessage, "2026-12-03T10:00:00", u"c2", u"a1", 1, {{0x20000001, 0}});
    Add(XHistory::kTypeCall, "2026-12-04T10:00:00", u"", u"a2", 1, {{kCreated, 0}, {kTerminated, 3}});
    Add(XHistory::kTypeAccount, "2026-12-05T10:00:00", u"", u"a2", 1, {{0x30000001, 0}});
  }
  // Runs the application thread's calls until the handler has heard the end of a run.
  void Deliver(Recorder* handler) {
    for (;;) {
      if (!handler->lines.empty() && (handler->lines.back() == "completed" || handler->lines.back() == "canceled")) {
        return;
      }
      ASSERT_TRUE(installed.context.WaitForCalls(1));
      installed.context.RunOne();
    }
  }
  // Runs the application thread's calls until the watcher has heard of n rows released;
  // those lines, sorted.
  Lines AwaitReleased(Recorder* watcher, size_t n) {
    Lines released;
    for (;;) {
      for (const std::string& line : watcher->Take()) {
        if (line.rfind("released ", 0) == 0) released.push_back(line);
      }
      if (released.size() >= n || !installed.context.WaitForCalls(1)) break;
      installed.context.RunOne();
    }
    std::sort(released.begin(), released.end());
    return released;
  }
  Lines Run(int32_t limit, int32_t mode) {
    EXPECT_EQ(filter->Search(rows, limit, mode), 0);
    Deliver(rows);
    return rows->Take();
  }
  std::string Count(const char* sql) { return File(folder.File8("HistoryV2.db")).One(sql); }

  InstalledContext installed;
  Folder folder;
  XHistoryImp::Service* service = nullptr;
  XHistory::Filter* filter = nullptr;
  Rows* rows = nullptr;
};

TEST_F(HistoryFilterTest, StatementTextsOfTheCriteria) {
  // Grouped by contact with a terminated-call condition.
  filter->SetContact(u"c1", 2);
  filter->AddTypeEvent(XHistory::kTypeCall, kTerminated, 2);
  ASSERT_EQ(filter->Search(rows, 1, XHistory::kGroupContact), 0);
  const std::string join0 =
      "LEFT JOIN \"DetailView\" AS \"Detail0\" ON ((\"History\".\"ID\" == \"Detail0\".\"History\") AND "
      "((\"Detail0\".\"Event\" == 268440064) AND (\"Detail0\".\"Integer\" == 2)))\n";
  EXPECT_EQ(Imp()->SearchQuery().Sql(),
            "SELECT " + kHistoryColumns + "," + kDetailColumns + "," + kErrorColumns +
                ",\"NewEvent\".\"ID\",\"NewEvent\".\"Count\"\n"
                "FROM (SELECT " +
                kHistoryColumns +
                ",MAX(\"History\".\"Date\")\n"
                "FROM \"HistoryView\" AS \"History\"\n" +
                join0 +
                "WHERE    ((((((((\"History\".\"Contact\" == :Contact1)))))) AND ((\"History\".\"Type\" == 16))) AND "
                "(((\"Detail0\".\"History\" IS NOT NULL))))\n"
                "GROUP BY \"History\".\"Contact\"\n"
                "ORDER BY \"History\".\"Date\" DESC\n"
                "LIMIT    1) AS \"History\"\n"
                "INNER JOIN \"DetailView\" AS \"Detail\" ON ((\"History\".\"ID\" == \"Detail\".\"History\"))\n"
                "LEFT JOIN \"Error\" AS \"Error\" ON ((\"Detail\".\"Error\" == \"Error\".\"ID\"))\n"
                "LEFT JOIN (SELECT \"History\".\"ID\",COUNT(\"History\".\"Contact\") AS \"Count\"\n"
                "FROM (SELECT \"History\".\"ID\",\"History\".\"Contact\"\n"
                "FROM \"HistoryView\" AS \"History\"\n" +
                join0 +
                "WHERE    ((((((((\"History\".\"Contact\" == :Contact1))))) AND (\"History\".\"Status\" == 1)) AND "
                "((\"History\".\"Type\" == 16))) AND (((\"Detail0\".\"History\" IS NOT NULL))))\n"
                "GROUP BY \"History\".\"ID\"\n"
                "ORDER BY \"History\".\"Date\" DESC) AS \"History\"\n"
                "GROUP BY \"History\".\"Contact\") AS \"NewEvent\" ON ((\"History\".\"ID\" == \"NewEvent\".\"ID\"))\n"
                "WHERE    (\"History\".\"Contact\" IS NOT NULL)\n"
                "ORDER BY \"History\".\"Date\" DESC,\"Detail\".\"Date\" ASC");
  Deliver(rows);
  EXPECT_EQ(rows->Take(), (Lines{"started", "completed"}));

  // The status change of the contact's new rows.
  XHistory::Filter* change = nullptr;
  ASSERT_EQ(service->CreateFilter(&change), 0);
  change->SetContact(u"c1", 2);
  change->SetStatus(1);
  XHistory::History* values = nullptr;
  ASSERT_EQ(service->CreateHistory(0, &values), 0);
  values->SetStatus(2);
  EXPECT_EQ(static_cast<XHistoryImp::Filter*>(change)->ChangeQuery(values).sql,
            "UPDATE \"HistoryView\"\n"
            "SET \"Status\" = :change2\n"
            "WHERE ID IN (SELECT \"History\".\"ID\"\n"
            "FROM \"HistoryView\" AS \"History\"\n"
            "WHERE    ((((((((\"History\".\"Contact\" == :Contact1))))) AND (\"History\".\"Status\" == 1))))\n"
            "GROUP BY \"History\".\"ID\")");
  values->Release();
  change->Release();

  struct Row {
    const char* what;
    std::u16string phone, normal;
    int32_t count;
    bool keepNewest;
    std::string expected;
  };
  const std::string where11 = "WHERE    (((((((((((\"History\".\"Phone\" == :Phone1)))))))))))\n";
  const Row deletes[] = {
      {"no criteria, keep the newest 2000", u"", u"", 2000, true,
       "DELETE FROM \"History\"\nWHERE ID NOT IN (SELECT \"History\".\"ID\"\nFROM \"HistoryView\" AS \"History\"\n"
       "GROUP BY \"History\".\"ID\"\nORDER BY \"History\".\"Date\" DESC\nLIMIT    2000)"},
      {"only the phone: eleven pairs of parentheses, no order without a count", u"123", u"", 0, false,
       "DELETE FROM \"History\"\nWHERE ID IN (SELECT \"History\".\"ID\"\nFROM \"HistoryView\" AS \"History\"\n" +
           where11 + "GROUP BY \"History\".\"ID\")"},
      {"one text in two criteria shares its parameter", u"123", u"123", 0, false,
       "DELETE FROM \"History\"\nWHERE ID IN (SELECT \"History\".\"ID\"\nFROM \"HistoryView\" AS \"History\"\n"
       "WHERE    (((((((((((\"History\".\"Phone\" == :Phone1)) AND (\"History\".\"Normal\" == :Phone1))))))))))\n"
       "GROUP BY \"History\".\"ID\")"},
  };
  for (const Row& row : deletes) {
    SCOPED_TRACE(row.what);
    XHistory::Filter* f = nullptr;
    ASSERT_EQ(service->CreateFilter(&f), 0);
    f->SetPhone(row.phone.data(), row.phone.size());
    f->SetNormal(row.normal.data(), row.normal.size());
    Trace trace;
    trace.expanded = true;
    trace.Attach(service);
    ASSERT_EQ(f->Delete(nullptr, row.count, row.keepNewest, true), 0);
    EXPECT_EQ(static_cast<XHistoryImp::Filter*>(f)->DeleteQuery().sql, row.expected);
    Lines ran = trace.Take();
    ASSERT_GE(ran.size(), 2u);
    // The statement ran with its values bound (the trace writes them in).
    if (!row.phone.empty()) {
      EXPECT_NE(ran[1].find("(\"History\".\"Phone\" == '123')"), std::string::npos) << ran[1];
    }
    EXPECT_FALSE(installed.context.Logged('E', "SQL error: 1"));
    f->Release();
  }

  // No criteria at all: no WHERE line anywhere, and no LIMIT for limit 0.
  XHistory::Filter* plain = nullptr;
  ASSERT_EQ(service->CreateFilter(&plain), 0);
  std::string text = static_cast<XHistoryImp::Filter*>(plain)->SearchQuery().Sql();
  EXPECT_EQ(text, "SELECT " + kHistoryColumns + "," + kDetailColumns + "," + kErrorColumns + "\nFROM (SELECT " +
                      kHistoryColumns +
                      "\nFROM \"HistoryView\" AS \"History\"\nGROUP BY \"History\".\"ID\"\n"
                      "ORDER BY \"History\".\"Date\" DESC) AS \"History\"\n"
                      "INNER JOIN \"DetailView\" AS \"Detail\" ON ((\"History\".\"ID\" == \"Detail\".\"History\"))\n"
                      "LEFT JOIN \"Error\" AS \"Error\" ON ((\"Detail\".\"Error\" == \"Error\".\"ID\"))\n"
                      "ORDER BY \"History\".\"Date\" DESC,\"Detail\".\"Date\" ASC");
  plain->Release();
}

TEST_F(HistoryFilterTest, SearchesInEachGroupMode) {
  Fixture();
  struct Row {
    const char* what;
    int32_t mode, limit;
    Lines expected;
  };
  const std::string c = std::to_string(kCreated), t = std::to_string(kTerminated);
  const Row searches[] = {
      {"one entry per event",
       0,
       0,
       {"started", "5:805306369", "4:" + c, "4:" + t, "3:536870913", "2:" + c, "1:" + c, "1:" + t, "completed"}},
      {"one entry per row", 1, 0, {"started", "5:805306369", "4:" + c, "3:536870913", "2:" + c, "1:" + c, "completed"}},
      {"one entry per row, limited", 1, 2, {"started", "5:805306369", "4:" + c, "completed"}},
      // Each contact's newest row with its count of new rows. Empty texts are stored as the
      // empty string, so the rows without a contact form a group of their own. A count
      // reaches a listed row only where SQLite reports that row's ID next to the aggregate
      // (c1's new row is row 1, its newest row 2): SQLite 3.40's choice, pinned here.
      {"newest per contact", 2, 0, {"started", "5:805306369,2", "3:536870913,1", "2:" + c + ",0", "completed"}},
      {"newest per account", 3, 0, {"started", "5:805306369,2", "3:536870913,2", "completed"}},
      {"a mode outside 0 to 3 gathers like mode 1",
       7,
       0,
       {"started", "5:805306369", "4:" + c, "3:536870913", "2:" + c, "1:" + c, "completed"}},
  };
  for (const Row& row : searches) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Run(row.limit, row.mode), row.expected);
  }

  // Grouped with an event condition (the new-row count carries the detail join too).
  XHistory::Filter* grouped = nullptr;
  ASSERT_EQ(service->CreateFilter(&grouped), 0);
  grouped->AddTypeEvent(XHistory::kTypeCall, kTerminated, 2);
  ASSERT_EQ(grouped->Search(rows, 0, XHistory::kGroupContact), 0);
  Deliver(rows);
  EXPECT_EQ(rows->Take(), (Lines{"started", "1:" + c + ",1", "completed"}));
  EXPECT_FALSE(installed.context.Logged('E', "SQL error: 1"));
  grouped->Release();

  // Type groups with event conditions.
  XHistory::FilterEvent notTerminated[] = {{kTerminated, 0, 1}};
  struct Types {
    const char* what;
    void (*set)(XHistory::Filter*, const XHistory::FilterEvent*);
    Lines expected;
  };
  const Types types[] = {
      {"calls terminated with 2",
       [](XHistory::Filter* f, const XHistory::FilterEvent*) { f->AddTypeEvent(XHistory::kTypeCall, kTerminated, 2); },
       {"started", "1:" + c, "completed"}},
      {"calls without a terminated event",
       [](XHistory::Filter* f, const XHistory::FilterEvent* e) { f->AddTypeEvents(XHistory::kTypeCall, e, 1); },
       {"started", "2:" + c, "completed"}},
      {"type 0 and an empty event add nothing",
       [](XHistory::Filter* f, const XHistory::FilterEvent*) {
         f->AddType(0);
         f->AddTypeEvent(0, 0, 5);
       },
       {"started", "5:805306369", "4:" + c, "3:536870913", "2:" + c, "1:" + c, "completed"}},
      {"a type without condition and one with: the condition holds for both types",
       [](XHistory::Filter* f, const XHistory::FilterEvent*) {
         f->AddTypeEvent(XHistory::kTypeCall, kTerminated, 0);
         f->AddType(XHistory::kTypeMessage);
       },
       {"started", "4:" + c, "1:" + c, "completed"}},
      {"messages of account a1, new",
       [](XHistory::Filter* f, const XHistory::FilterEvent*) {
         f->AddType(XHistory::kTypeMessage);
         f->SetAccount(u"a1", 2);
         f->SetStatus(1);
       },
       {"started", "3:536870913", "completed"}},
      {"a date range",
       [](XHistory::Filter* f, const XHistory::FilterEvent*) {
         f->SetFrom(u"2026-12-02", 10);
         f->SetTill(u"2026-12-04", 10);
       },
       {"started", "3:536870913", "2:" + c, "completed"}},
  };
  for (const Types& row : types) {
    SCOPED_TRACE(row.what);
    XHistory::Filter* f = nullptr;
    ASSERT_EQ(service->CreateFilter(&f), 0);
    row.set(f, notTerminated);
    ASSERT_EQ(f->Search(rows, 0, 1), 0);
    Deliver(rows);
    EXPECT_EQ(rows->Take(), row.expected);
    f->Release();
  }
}

TEST_F(HistoryFilterTest, TwoSearchesShowOneRecordAndAReleasedRowIsReadAgain) {
  Fixture();
  auto* first = new Keeper;
  auto* second = new Keeper;
  filter->SetContact(u"c2", 2);
  for (Keeper* k : {first, second}) {
    ASSERT_EQ(filter->Search(k, 0, 1), 0);
    Deliver(k);
  }
  ASSERT_EQ(first->kept.size(), 1u);
  ASSERT_EQ(second->kept.size(), 1u);
  EXPECT_NE(first->kept[0], second->kept[0]);
  int marker = 0;
  first->kept[0]->SetUserData(&marker);
  void* seen = nullptr;
  second->kept[0]->GetUserData(&seen);
  EXPECT_EQ(seen, &marker);
  for (Keeper* k : {first, second}) {
    for (auto* r : k->kept) r->Release();
    k->kept.clear();
  }
  // The sweeps the searches queued: once the rows are let go, the next one drops row 3.
  installed.context.RunDeferred();
  first->Take();
  ASSERT_EQ(filter->Search(first, 0, 1), 0);
  Deliver(first);
  ASSERT_EQ(first->kept.size(), 1u);
  first->kept[0]->GetUserData(&seen);
  // Either still cached (the sweep had not run) or read again: the record is never a copy
  // that disagrees with the file.
  XCommon::XString contact;
  XHistory::Contact* view = nullptr;
  first->kept[0]->QueryContact(&view);
  view->GetContact(&contact);
  EXPECT_EQ(Utf8(contact), "c2");
  view->Release();
  for (auto* r : first->kept) r->Release();
  first->kept.clear();
  installed.context.RunDeferred();
  first->Release();
  second->Release();
}

TEST_F(HistoryFilterTest, AFilterKeptAfterItsServiceWasLetGoStillSearchesAndDeletes) {
  Fixture();
  // The holder of the filter lets go of the service first: the filter's own reference keeps
  // the store (it used to post to and read a freed one).
  service->Release();
  service = nullptr;
  EXPECT_EQ(Run(0, XHistory::kGroupEvent),
            (Lines{"started", "5:805306369", "4:268435457", "3:536870913", "2:268435457", "1:268435457", "completed"}));
  ASSERT_EQ(filter->AddType(XHistory::kTypeAccount), 0);
  EXPECT_EQ(filter->Delete(nullptr, 0, false, true), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM History"), "4");
}

TEST_F(HistoryFilterTest, OneOperationAtATime) {
  Fixture();
  auto* gate = new Gate;
  service->Post(gate, &Gate::Block);
  gate->WaitBlocked();
  // A queued search: a second one is refused, a cancel tells the handler and nothing else.
  ASSERT_EQ(filter->Search(rows, 0, 1), 0);
  EXPECT_EQ(filter->Search(rows, 0, 1), -2);
  EXPECT_TRUE(installed.context.Logged('E', "Already running"));
  EXPECT_EQ(filter->Delete(rows, 0, false, true), -2);
  EXPECT_EQ(filter->Cancel(), 0);
  EXPECT_EQ(filter->Cancel(), -2);
  gate->Open();
  installed.context.RunDeferred();
  EXPECT_EQ(rows->Take(), (Lines{"canceled"}));
  // The run still queued on the worker finds itself cancelled and reports nothing.
  ASSERT_EQ(filter->Search(rows, 0, 1), 0);
  ASSERT_TRUE(installed.context.WaitForCalls(1));
  // Finished on the worker, not yet reported: too late to cancel.
  EXPECT_EQ(filter->Cancel(), -2);
  installed.context.RunDeferred();
  EXPECT_EQ(rows->Take().size(), 7u);
  gate->Release();

  // From inside the report's rows the filter is still busy; at its end it is idle again, so
  // a run started there is taken and ends as any.
  rows->restartFrom = true;
  Run(1, 1);
  EXPECT_EQ(rows->restarted, -2);
  rows->restartFrom = false;
  rows->restartOnComplete = true;
  Run(1, 1);
  EXPECT_EQ(rows->restarted, 0);
  rows->restartOnComplete = false;
  Deliver(rows);
  EXPECT_EQ(rows->Take().back(), "completed");
  EXPECT_EQ(Run(1, 1).size(), 3u);
  // A cancel while idle.
  EXPECT_EQ(filter->Cancel(), -2);
}

TEST_F(HistoryFilterTest, DeletesAndStatusChanges) {
  struct Row {
    const char* what;
    std::u16string account;
    int32_t count;
    bool keepNewest, synchronous;
    std::string left;  // the rows still in the file, 1 the fixture's first
  };
  const Row deletes[] = {
      {"exactly the selected rows", u"a2", 0, false, true, "1,2,3"},
      {"every row that is not selected", u"a2", 0, true, false, "4,5"},
      {"the newest two of all", u"", 2, true, true, "4,5"},
      {"the newest selected and every other row", u"a1", 1, true, false, "3"},
  };
  for (const Row& row : deletes) {
    SCOPED_TRACE(row.what);
    Count("DELETE FROM History");
    Count("DELETE FROM Detail");
    Fixture();
    // The store gives IDs on from its own count, whatever was deleted behind its back.
    const std::string first = Count("SELECT min(ID) FROM History");
    XHistory::Filter* f = nullptr;
    ASSERT_EQ(service->CreateFilter(&f), 0);
    f->SetAccount(row.account.data(), row.account.size());
    ASSERT_EQ(f->Delete(rows, row.count, row.keepNewest, row.synchronous), 0);
    Deliver(rows);
    EXPECT_EQ(rows->Take(), (Lines{"started", "completed"}));
    const std::string left = "SELECT group_concat(ID - " + first + " + 1) FROM (SELECT ID FROM History ORDER BY ID)";
    EXPECT_EQ(Count(left.c_str()), row.left);
    EXPECT_EQ(Count("SELECT count(*) FROM Detail WHERE History NOT IN (SELECT ID FROM History)"), "0");
    f->Release();
  }

  // READ for every new row of contact c1; a template that sets nothing is refused.
  Count("DELETE FROM History");
  Fixture();
  filter->SetContact(u"c1", 2);
  filter->SetStatus(1);
  ASSERT_EQ(filter->ChangeStatusTo(2, rows), 0);
  EXPECT_EQ(rows->Take(), (Lines{"started", "completed"}));
  EXPECT_EQ(Count("SELECT group_concat(Status) FROM (SELECT Status FROM History ORDER BY ID)"), "2,2,1,1,1");
  // The same shape again (its statement kept) with other values takes the new ones.
  filter->SetStatus(2);
  ASSERT_EQ(filter->ChangeStatusTo(3, rows), 0);
  EXPECT_EQ(rows->Take(), (Lines{"started", "completed"}));
  EXPECT_EQ(Count("SELECT group_concat(Status) FROM (SELECT Status FROM History ORDER BY ID)"), "3,3,1,1,1");
  XHistory::History* nothing = nullptr;
  ASSERT_EQ(service->CreateHistory(0, &nothing), 0);
  EXPECT_EQ(filter->ChangeStatus(nothing, rows), -2);
  EXPECT_TRUE(rows->Take().empty());
  nothing->Release();
  EXPECT_EQ(filter->ChangeStatus(nullptr, rows), -1);
  // Still idle: the next operation is accepted.
  filter->SetStatus(0);
  EXPECT_EQ(Run(0, 1).size(), 4u);
}

// Every lookup table with the columns that name its rows.
struct Lookup {
  const char* table;
  const char* user;  // the table whose column of the same name (or "Error") names its rows
};
const Lookup kLookups[] = {
    {"Phone", "History"},    {"Normal", "History"}, {"Account", "History"}, {"Contact", "History"},
    {"Provider", "History"}, {"Mapped", "Detail"},  {"Error", "Detail"},
};

// The bytes of a file, empty when it cannot be read.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(HistoryFilterTest, EveryDeleteTakesTheLookupRowsNoRowNamesAnyMore) {
  struct Row {
    const char* what;
    std::u16string account;
    int32_t count;
    bool keepNewest;
    std::string left;  // the numbers of the rows still in the file
  };
  const Row deletes[] = {
      {"a filter's rows", u"a1", 0, false, "1002,1004"},
      {"a trim to the newest two", u"", 2, true, "1003,1004"},
      {"every row", u"", 0, false, ""},
  };
  for (const Row& row : deletes) {
    SCOPED_TRACE(row.what);
    File file(folder.File8("HistoryV2.db"));
    file.Run("DELETE FROM Detail");
    file.Run("DELETE FROM History");
    for (const Lookup& l : kLookups) file.Run(std::string("DELETE FROM ") + l.table);
    // Four calls, each with texts of its own in every lookup table and a failed event.
    for (int i = 1; i <= 4; ++i) {
      const std::string n = std::to_string(i);
      const std::u16string phone = u"100" + XCommonImp::FromUTF8(n.data(), n.size());
      XHistory::History* call = nullptr;
      ASSERT_EQ(service->CreateHistory(XHistory::kTypeCall, &call), 0);
      const std::u16string date = u"2026-12-0" + phone.substr(3) + u"T10:00:00";
      call->SetDate(date.data(), date.size());
      SetText(call, &XHistory::Contact::SetPhone, phone);
      SetText(call, &XHistory::Contact::SetNormal, u"+49" + phone);
      SetText(call, &XHistory::Contact::SetAccount, i % 2 ? u"a1" : u"a2");
      SetText(call, &XHistory::Contact::SetContact, u"c" + phone);
      SetText(call, &XHistory::Contact::SetProvider, u"p" + phone);
      XHistory::Detail* detail = nullptr;
      call->GetDetail(&detail);
      detail->SetEvent(kTerminated);
      detail->SetDate(date.data(), date.size());
      const std::u16string mapped = u"m" + phone;
      detail->SetMapped(mapped.data(), mapped.size());
      // Pages of its own, which a delete frees.
      const std::u16string text(6000, u'x');
      detail->SetString(text.data(), text.size());
      detail->Release();
      XHistory::Error* error = nullptr;
      ASSERT_EQ(call->GetError(&error), 0);
      const std::u16string reason = u"Busy " + phone;
      error->SetText(reason.data(), reason.size());
      error->SetCode(486);
      error->Release();
      ASSERT_EQ(call->Save(), 0);
      call->Release();
    }
    XHistory::Filter* f = nullptr;
    ASSERT_EQ(service->CreateFilter(&f), 0);
    f->SetAccount(row.account.data(), row.account.size());
    ASSERT_EQ(f->Delete(rows, row.count, row.keepNewest, true), 0);
    Deliver(rows);
    rows->Take();
    f->Release();
    EXPECT_EQ(file.One("SELECT ifnull(group_concat(Phone), '') FROM (SELECT Phone FROM HistoryView ORDER BY Phone)"),
              row.left);
    for (const Lookup& l : kLookups) {
      SCOPED_TRACE(l.table);
      const std::string t = l.table;
      EXPECT_EQ(file.One("SELECT count(*) FROM " + t + " WHERE ID NOT IN (SELECT " + t + " FROM " + l.user +
                         " WHERE " + t + " IS NOT NULL)"),
                "0");
    }
    // The rows left keep every text of theirs.
    EXPECT_EQ(file.One("SELECT count(*) FROM HistoryView WHERE Phone IS NULL OR Normal IS NULL OR Account IS NULL OR "
                       "Contact IS NULL OR Provider IS NULL"),
              "0");
    EXPECT_EQ(file.One("SELECT count(*) FROM DetailView LEFT JOIN ErrorView ON ErrorView.ID = DetailView.Error "
                       "WHERE Mapped IS NULL OR ErrorView.Text IS NULL"),
              "0");
    // Nothing deleted stays readable: secure delete zeroes it, and a delete of everything
    // gives the free pages back.
    EXPECT_EQ(file.One("PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0");
    const std::string bytes = Bytes(folder.File8("HistoryV2.db"));
    ASSERT_FALSE(bytes.empty());
    for (const char* number : {"1001", "1002", "1003", "1004"}) {
      const bool kept = row.left.find(number) != std::string::npos;
      EXPECT_EQ(peertest::HoldsText(bytes, number), kept) << number;
    }
    if (row.left.empty()) {
      EXPECT_EQ(file.One("PRAGMA freelist_count"), "0");
    }
  }
}

TEST_F(HistoryFilterTest, MatchDecidesWhichSubscriptionsHear) {
  XHistory::History* row = nullptr;
  ASSERT_EQ(service->CreateHistory(XHistory::kTypeCall, &row), 0);
  row->SetDate(u"2026-12-10T08:00:00", 19);
  row->SetStatus(1);
  SetText(row, &XHistory::Contact::SetAccount, u"Alice@Example.com");
  SetText(row, &XHistory::Contact::SetPhone, u"100");
  XHistory::Detail* d = nullptr;
  row->GetDetail(&d);
  d->SetEvent(kTerminated);
  d->SetInteger(2);
  d->Release();
  struct Row {
    const char* what;
    void (*set)(XHistory::Filter*);
    XError expected;
  };
  const Row table[] = {
      {"no criteria", [](XHistory::Filter*) {}, 0},
      {"status", [](XHistory::Filter* f) { f->SetStatus(1); }, 0},
      {"other status", [](XHistory::Filter* f) { f->SetStatus(2); }, -2},
      {"from, same text", [](XHistory::Filter* f) { f->SetFrom(u"2026-12-10T08:00:00", 19); }, 0},
      {"from, later", [](XHistory::Filter* f) { f->SetFrom(u"2026-12-11", 10); }, -2},
      {"till, the row's own date excluded", [](XHistory::Filter* f) { f->SetTill(u"2026-12-10T08:00:00", 19); }, -2},
      {"till, later", [](XHistory::Filter* f) { f->SetTill(u"2026-12-11", 10); }, 0},
      {"account in other case", [](XHistory::Filter* f) { f->SetAccount(u"alice@EXAMPLE.com", 17); }, 0},
      {"other account", [](XHistory::Filter* f) { f->SetAccount(u"bob", 3); }, -2},
      {"a contact the row lacks", [](XHistory::Filter* f) { f->SetContact(u"c1", 2); }, -2},
      {"normal is not tested", [](XHistory::Filter* f) { f->SetNormal(u"999", 3); }, 0},
      {"type and event", [](XHistory::Filter* f) { f->AddTypeEvent(16, kTerminated, 2); }, 0},
      {"type and event, any integer", [](XHistory::Filter* f) { f->AddTypeEvent(16, kTerminated, 0); }, 0},
      {"type and event, other integer", [](XHistory::Filter* f) { f->AddTypeEvent(16, kTerminated, 3); }, -2},
      {"other type", [](XHistory::Filter* f) { f->AddType(32); }, -2},
      {"one of two groups",
       [](XHistory::Filter* f) {
         f->AddType(32);
         f->AddType(16);
       },
       0},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.what);
    XHistory::Filter* f = nullptr;
    ASSERT_EQ(service->CreateFilter(&f), 0);
    r.set(f);
    EXPECT_EQ(f->Match(row), r.expected);
    f->Release();
  }
  row->Release();
}

TEST_F(HistoryFilterTest, CriteriaThatLookLikeSqlSelectTheirRowsOnly) {
  const std::u16string texts[] = {u"x') OR 1=1 --", u"%", u"O'Brien", std::u16string(u"a\0b", 3), u"a"};
  int i = 0;
  for (const std::u16string& text : texts) {
    std::string date = "2026-12-0" + std::to_string(++i) + "T00:00:00";
    Add(XHistory::kTypeCall, date.c_str(), text, u"acc", 1, {{kCreated, 0}});
  }
  // By name: compacting the file after its last row went may store the schema in another order.
  const char kSchema[] = "SELECT group_concat(sql) FROM (SELECT sql FROM sqlite_master ORDER BY name)";
  std::string master = Count(kSchema);
  i = 0;
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(++i);
    XHistory::Filter* f = nullptr;
    ASSERT_EQ(service->CreateFilter(&f), 0);
    f->SetContact(text.data(), text.size());
    ASSERT_EQ(f->Search(rows, 0, 1), 0);
    Deliver(rows);
    EXPECT_EQ(rows->Take(), (Lines{"started", std::to_string(i) + ":" + std::to_string(kCreated), "completed"}));
    // The same criteria delete that one row.
    ASSERT_EQ(f->Delete(nullptr, 0, false, true), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM History"), std::to_string(5 - i));
    f->Release();
  }
  EXPECT_EQ(Count(kSchema), master);
}

}  // namespace

namespace {

// The worker reads rows while the application thread saves the same row and starts the
// next search; the records are touched on the application thread only.
TEST_F(HistoryFilterTest, SearchesOnTheWorkerWhileTheSameRowIsSaved) {
  Fixture();
  XHistory::History* row = nullptr;
  ASSERT_EQ(service->CreateHistory(XHistory::kTypeCall, &row), 0);
  SetText(row, &XHistory::Contact::SetContact, u"c9");
  ASSERT_EQ(row->Save(), 0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(filter->Search(rows, 0, i % 4), 0);
    row->SetStatus(1 + i % 2);
    XHistory::History* event = nullptr;
    ASSERT_EQ(row->CreateSubEvent(&event), 0);
    XHistory::Detail* d = nullptr;
    event->GetDetail(&d);
    d->SetEvent(kCreated);
    d->Release();
    ASSERT_EQ(event->Save(), 0);
    event->Release();
    Deliver(rows);
    Lines got = rows->Take();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front(), "started");
  }
  row->Release();
  EXPECT_EQ(Count("SELECT count(*) FROM Detail WHERE History = 6"), "50");
}

// Rows let go after a search leave the cache once the sweep their release queued has run,
// without another search or delete: the sweep the search itself queued ran while its
// handler still held them.
TEST_F(HistoryFilterTest, RowsLetGoAfterASearchLeaveTheCacheWithoutAnotherSearch) {
  XHistory::Filter* all = nullptr;
  ASSERT_EQ(service->CreateFilter(&all), 0);
  auto* watcher = new Recorder;
  ASSERT_EQ(service->Subscribe(watcher, all), 0);
  const Lines everyRow{"released 1", "released 2", "released 3", "released 4", "released 5"};
  // Saved rows let go by their writer leave it too.
  Fixture();
  EXPECT_EQ(AwaitReleased(watcher, 5), everyRow);

  auto* keeper = new Keeper;
  ASSERT_EQ(filter->Search(keeper, 0, XHistory::kGroupEvent), 0);
  Deliver(keeper);
  ASSERT_EQ(keeper->kept.size(), 5u);
  // The sweep the search queued finds every row held and lets none go.
  ASSERT_TRUE(installed.context.WaitForCalls(1));
  installed.context.RunDeferred();
  EXPECT_EQ(AwaitReleased(watcher, 0), Lines{});
  keeper->Drop();
  EXPECT_EQ(AwaitReleased(watcher, 5), everyRow);

  ASSERT_EQ(service->Unsubscribe(watcher, all), 0);
  EXPECT_EQ(AwaitReleased(watcher, 0), Lines{});  // nothing was left for the unsubscribe's sweep
  all->Release();
  watcher->Release();
  keeper->Release();
}

// Rows let go one by one on the application thread while another search's rows are merged
// there, with the sweeps those releases queue running on the worker: every row the second
// search shows stays the cached record, so a third search shows the same records.
TEST_F(HistoryFilterTest, RowsLetGoWhileAnotherSearchIsDeliveredKeepTheRecordsItShows) {
  Fixture();
  for (int i = 0; i < 40; ++i) Add(XHistory::kTypeCall, "2026-12-06T10:00:00", u"c3", u"a3", 1, {{kCreated, i}});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto* first = new Keeper;
    auto* second = new Keeper;
    auto* third = new Keeper;
    ASSERT_EQ(filter->Search(first, 0, XHistory::kGroupEvent), 0);
    Deliver(first);
    ASSERT_EQ(first->kept.size(), 45u);
    second->onRow = [first] {
      first->kept.back()->Release();
      first->kept.pop_back();
    };
    ASSERT_EQ(filter->Search(second, 0, XHistory::kGroupEvent), 0);
    Deliver(second);
    ASSERT_EQ(second->kept.size(), 45u);
    int marker = round;
    for (auto* r : second->kept) r->SetUserData(&marker);
    ASSERT_EQ(filter->Search(third, 0, XHistory::kGroupEvent), 0);
    Deliver(third);
    ASSERT_EQ(third->kept.size(), 45u);
    for (auto* r : third->kept) {
      void* seen = nullptr;
      r->GetUserData(&seen);
      EXPECT_EQ(seen, &marker) << Recorder::Id(r);
    }
    for (Keeper* k : {first, second, third}) k->Release();
  }
}

}  // namespace
