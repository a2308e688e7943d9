// The history store on real HistoryV2.db files: the statements of a start, the upgrade of
// an older file, an unusable file, rows with their events and errors saved, rolled back
// and deleted, texts that look like SQL, and what the subscriptions are told.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HistoryTestKit.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "xservice/common/RefCount.h"
#include "xservice/common/Text.h"
#include "xservice/history/HistoryRow.h"
#include "xservice/history/HistoryService.h"

namespace {

using namespace history_test;

class HistoryStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (service) {
      service->Release();
      installed.context.RunDeferred();
    }
  }
  // A filter of the store passing the rows of the account (every row when it is empty).
  XHistory::Filter* AccountFilter(const std::u16string& account) {
    XHistory::Filter* f = nullptr;
    EXPECT_EQ(service->CreateFilter(&f), 0);
    f->SetAccount(account.data(), account.size());
    return f;
  }
  XHistoryImp::Service* Open() {
    std::u16string path = folder.File("HistoryV2.db");
    XHistory::Service* s = nullptr;
    EXPECT_EQ(XHistory::CreateService(path.data(), path.size(), &s), 0);
    return static_cast<XHistoryImp::Service*>(s);
  }
  // A call row on the account with one event of the code, saved.
  XHistory::History* SavedCall(const std::u16string& account, int32_t event) {
    XHistory::History* row = nullptr;
    EXPECT_EQ(service->CreateHistory(XHistory::kTypeCall, &row), 0);
    row->SetStatus(XHistory::kStatusNew);
    row->SetDate(u"2026-12-28T05:00:00", 19);
    SetText(row, &XHistory::Contact::SetAccount, account);
    SetText(row, &XHistory::Contact::SetPhone, u"+442079460123");
    AddEvent(row, event);
    EXPECT_EQ(row->Save(), 0);
    return row;
  }
  // A call row to "100" with one event of the code and an error 408, not saved yet.
  XHistory::History* UnsavedCallWithError(int32_t event) {
    XHistory::History* row = nullptr;
    EXPECT_EQ(service->CreateHistory(XHistory::kTypeCall, &row), 0);
    SetText(row, &XHistory::Contact::SetPhone, u"100");
    AddEvent(row, event);
    XHistory::Error* error = nullptr;
    EXPECT_EQ(row->GetError(&error), 0);
    error->SetCode(408);
    error->Release();
    return row;
  }
  static void AddEvent(XHistory::History* row, int32_t event, int64_t integer = 0) {
    XHistory::Detail* d = nullptr;
    ASSERT_EQ(row->GetDetail(&d), 0);
    d->SetEvent(event);
    d->SetDate(u"2026-12-28T05:00:01", 19);
    d->SetInteger(integer);
    d->Release();
  }
  std::string Path() const { return folder.File8("HistoryV2.db"); }
  InstalledContext installed;
  Folder folder;
  XHistoryImp::Service* service = nullptr;
};

TEST_F(HistoryStoreTest, EveryStartRunsTheSameStatementsInOrder) {
  std::ifstream in(VORLAN_HISTORY_START_SQL);
  std::stringstream text;
  text << in.rdbuf();
  Lines expected;
  std::string all = text.str(), statement;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find("\n\n", start);
    if (end == std::string::npos) end = all.size();
    statement = all.substr(start, end - start);
    while (!statement.empty() && statement.back() == '\n') statement.pop_back();
    if (!statement.empty()) expected.push_back(statement);
    start = end + 2;
  }
  ASSERT_EQ(expected.size(), 45u);
  service = Open();
  File file(Path());
  Lines master = file.Rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  Trace trace;
  trace.Attach(service);
  service->CreateSchema();
  EXPECT_EQ(trace.Take(), expected);
  // A second start changes nothing in the file's schema.
  EXPECT_EQ(file.Rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), master);
  EXPECT_EQ(file.One("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), "9");
  EXPECT_EQ(file.One("SELECT count(*) FROM sqlite_master WHERE type = 'view'"), "3");
  EXPECT_EQ(file.One("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
  EXPECT_EQ(file.One("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), "15");
  int32_t count = -1;
  EXPECT_EQ(service->GetCount(&count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(HistoryStoreTest, AnOlderFileGainsItsMissingColumnAndCurrentViews) {
  {
    // Made by the sqlite3 CLI: no "Provider", a stale view, one row.
    std::string script = folder.File8("old.sql");
    std::ofstream(script) << "CREATE TABLE \"Phone\" (ID INTEGER PRIMARY KEY, \"Phone\" TEXT UNIQUE);\n"
                             "CREATE TABLE \"History\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Date\" TEXT, "
                             "\"Type\" INTEGER, \"Status\" INTEGER, \"Phone\" INTEGER REFERENCES \"Phone\" (ID) ON "
                             "DELETE CASCADE);\n"
                             "CREATE VIEW \"HistoryView\" AS SELECT \"ID\", \"Date\" FROM \"History\";\n"
                             "INSERT INTO \"Phone\" VALUES (1, '100');\n"
                             "INSERT INTO \"History\" VALUES (5, '2020-01-01T00:00:00', 16, 2, 1);\n";
    ASSERT_EQ(std::system(("sqlite3 '" + Path() + "' < '" + script + "'").c_str()), 0);
  }
  service = Open();
  File file(Path());
  EXPECT_EQ(file.One("SELECT count(*) FROM pragma_table_info('History') WHERE name = 'Provider'"), "1");
  EXPECT_NE(file.One("SELECT sql FROM sqlite_master WHERE name = 'HistoryView'").find("\"Provider\".\"Provider\""),
            std::string::npos);
  EXPECT_EQ(file.One("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
  EXPECT_EQ(file.Rows("SELECT ID, Date, Type, Status, Phone, Provider FROM HistoryView"),
            (Lines{"5|2020-01-01T00:00:00|16|2|100|NULL"}));
  int32_t count = 0;
  EXPECT_EQ(service->GetCount(&count), 0);
  EXPECT_EQ(count, 1);
}

// Numbers an earlier run stored with a password (written here by the sqlite3 CLI) read
// without it after the next start, a row whose number then is one already stored named by
// that one; the password is nowhere in the folder's files after.
TEST_F(HistoryStoreTest, AStartRewritesTheNumbersStoredWithAPassword) {
  service = Open();
  service->Release();
  service = nullptr;
  installed.context.RunDeferred();
  {
    std::string script = folder.File8("passwords.sql");
    std::ofstream(script) << "INSERT INTO \"Phone\" VALUES (1, 'zed:secret@127.0.0.1:5070'), (2, 'sip:bob@h'), "
                             "(3, 'sip:bob:secret@h'), (4, '+442079460123');\n"
                             "INSERT INTO \"Normal\" VALUES (1, 'Zed <SIP:zed:secret@127.0.0.1>');\n"
                             "INSERT INTO \"History\"(\"ID\", \"Date\", \"Type\", \"Status\", \"Phone\", "
                             "\"Normal\") VALUES (1, '2026-01-01T00:00:00', 16, 2, 1, 1), "
                             "(2, '2026-01-01T00:00:01', 16, 2, 2, NULL), (3, '2026-01-01T00:00:02', 16, 2, 3, NULL), "
                             "(4, '2026-01-01T00:00:03', 16, 2, 4, NULL);\n";
    ASSERT_EQ(std::system(("sqlite3 '" + Path() + "' < '" + script + "'").c_str()), 0);
  }
  service = Open();
  File file(Path());
  EXPECT_EQ(file.Rows("SELECT ID, Phone, Normal FROM HistoryView ORDER BY ID"),
            (Lines{"1|zed@127.0.0.1:5070|Zed <SIP:zed@127.0.0.1>", "2|sip:bob@h|NULL", "3|sip:bob@h|NULL",
                   "4|+442079460123|NULL"}));
  EXPECT_EQ(file.One("SELECT count(*) FROM \"Phone\""), "3");
  EXPECT_TRUE(installed.context.Logged('I', "History store: 3 stored numbers rewritten without their password"));
  for (const char* name : {"HistoryV2.db", "HistoryV2.db-wal"}) {
    std::ifstream in(folder.File8(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << name;
  }
}

TEST_F(HistoryStoreTest, AnUnusableFileIsRefusedAndLeftAsItWas) {
  std::string garbage(4096, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  std::ofstream(Path(), std::ios::binary) << garbage;
  std::u16string path = folder.File("HistoryV2.db");
  XHistory::Service* s = nullptr;
  EXPECT_EQ(XHistory::CreateService(path.data(), path.size(), &s), -2);
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(installed.context.Logged('E', "Cannot open the history database"));
  std::ifstream in(Path(), std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, garbage);

  // A folder that does not exist: nothing is created.
  std::u16string missing = folder.File("missing/HistoryV2.db");
  EXPECT_EQ(XHistory::CreateService(missing.data(), missing.size(), &s), -2);
  EXPECT_FALSE(std::filesystem::exists(folder.File8("missing")));

  auto* filled = reinterpret_cast<XHistory::Service*>(0x1);
  EXPECT_EQ(XHistory::CreateService(path.data(), path.size(), &filled), -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpService should point to an empty pointer"));
}

TEST(HistoryStoreWithoutContext, IsNotInitialized) {
  Folder folder;
  std::u16string path = folder.File("HistoryV2.db");
  XHistory::Service* s = nullptr;
  EXPECT_EQ(XHistory::CreateService(path.data(), path.size(), &s), -7);
  EXPECT_FALSE(std::filesystem::exists(folder.File8("HistoryV2.db")));
}

TEST_F(HistoryStoreTest, RowsEventsAndErrorsAreWrittenOnceAndNotified) {
  service = Open();
  auto* all = AccountFilter(u"");
  auto* other = AccountFilter(u"someone else");
  auto* recorder = new Recorder;
  auto* unmatched = new Recorder;
  ASSERT_EQ(service->Subscribe(recorder, all), 0);
  ASSERT_EQ(service->Subscribe(unmatched, other), 0);
  EXPECT_EQ(service->Subscribe(recorder, all), -2);
  EXPECT_TRUE(installed.context.Logged('W', "Already subscribed"));
  EXPECT_EQ(service->Unsubscribe(recorder, other), -2);
  EXPECT_TRUE(installed.context.Logged('W', "Already unsubscribed"));
  Trace trace;
  trace.Attach(service);

  XHistory::History* row = SavedCall(u"alice@example.com", 0x10000001);
  XCommon::XString id;
  row->GetID(&id);
  EXPECT_EQ(Utf8(id), "1");
  EXPECT_EQ(trace.Take(), (Lines{"BEGIN", "INSERT INTO History(ID) VALUES (?)",
                                 "UPDATE \"HistoryView\" SET \"ID\" = ?,\"Date\" = ?,\"Type\" = ?,\"Status\" = ?,"
                                 "\"Phone\" = ?,\"Normal\" = ?,\"Account\" = ?,\"Contact\" = ?,\"Provider\" = ?\n"
                                 "WHERE (\"ID\" == :P1)",
                                 "INSERT INTO Detail(ID) VALUES (?)",
                                 "UPDATE \"DetailView\" SET \"ID\" = ?,\"History\" = ?,\"Event\" = ?,\"Date\" = ?,"
                                 "\"Mapped\" = ?,\"String\" = ?,\"Integer\" = ?,\"Error\" = ?\nWHERE (\"ID\" == :P1)",
                                 "COMMIT"}));
  EXPECT_EQ(recorder->Take(), (Lines{"added 1"}));

  // Nothing modified: no statement, and an update notice.
  EXPECT_EQ(row->Save(), 0);
  EXPECT_TRUE(trace.Take().empty());
  EXPECT_EQ(recorder->Take(), (Lines{"updated 1"}));

  // A second event with an error: the error first, the event refers to it; the row itself
  // is not rewritten.
  XHistory::History* second = nullptr;
  ASSERT_EQ(row->CreateSubEvent(&second), 0);
  AddEvent(second, 0x10000005, 4294967297LL);
  XHistory::Error* error = nullptr;
  ASSERT_EQ(second->GetError(&error), 0);
  error->SetText(u"Busy Here", 9);
  error->SetCode(486);
  error->Release();
  EXPECT_EQ(second->Save(), 0);
  Lines written = trace.Take();
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written[1], "INSERT INTO Error(ID) VALUES (?)");
  EXPECT_EQ(written[3], "INSERT INTO Detail(ID) VALUES (?)");
  EXPECT_EQ(recorder->Take(), (Lines{"detail 1"}));
  int32_t value = 0, flag = 0;
  EXPECT_EQ(second->GetSubEventInteger(&value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(second->HasSubEventError(&flag), 0);
  EXPECT_EQ(flag, 1);

  // SetUserData is the caller's pointer, seen through both objects and never stored: it leaves
  // the row as saved, so a save after it writes nothing (and no copy of the row overwrites what
  // the store changed meanwhile); the save is still told.
  int marker = 0;
  row->SetUserData(&marker);
  void* seen = nullptr;
  second->GetUserData(&seen);
  EXPECT_EQ(seen, &marker);
  EXPECT_EQ(row->Save(), 0);
  EXPECT_EQ(trace.Take().size(), 0u);
  EXPECT_EQ(recorder->Take(), (Lines{"updated 1"}));

  File file(Path());
  EXPECT_EQ(file.Rows("SELECT ID, Date, Type, Status, Phone, Normal, Account, Contact, Provider FROM HistoryView"),
            (Lines{"1|2026-12-28T05:00:00|16|1|+442079460123||alice@example.com||"}));
  EXPECT_EQ(file.Rows("SELECT ID, History, Event, Mapped, String, Integer, Error FROM DetailView ORDER BY ID"),
            (Lines{"1|1|268435457|||NULL|NULL", "2|1|268435461|||4294967297|1"}));
  EXPECT_EQ(file.Rows("SELECT ID, Text, Code, Layer FROM ErrorView"), (Lines{"1|Busy Here|486|NULL"}));
  // Empty texts are stored once as the empty string; a second row reuses the number.
  XHistory::History* again = SavedCall(u"alice@example.com", 0x10000001);
  EXPECT_EQ(file.Rows("SELECT quote(Phone) FROM Phone"), (Lines{"'+442079460123'"}));
  EXPECT_EQ(file.Rows("SELECT quote(Normal) FROM Normal"), (Lines{"''"}));
  EXPECT_EQ(recorder->Take(), (Lines{"added 2"}));
  EXPECT_TRUE(unmatched->Take().empty());

  // Typed views by type; the contact interface is the same object.
  XHistory::Message* message = nullptr;
  EXPECT_EQ(row->QueryMessage(&message), -2);
  EXPECT_TRUE(installed.context.Logged('E', "Event type mismatch"));
  XHistory::Contact* contact = nullptr;
  ASSERT_EQ(row->QueryContact(&contact), 0);
  EXPECT_EQ(static_cast<XHistoryImp::History*>(contact), static_cast<XHistoryImp::History*>(row));
  contact->Release();
  int32_t count = 0;
  EXPECT_EQ(service->GetCount(&count), 0);
  EXPECT_EQ(count, 2);

  for (auto* r : {row, second, again}) r->Release();
  service->Unsubscribe(recorder, all);
  service->Unsubscribe(unmatched, other);
  all->Release();
  other->Release();
  recorder->Release();
  unmatched->Release();
}

// Saves that make the write-ahead log long have it copied back into the file (by the worker,
// beside the saves that go on), and no row is lost on the way.
TEST_F(HistoryStoreTest, ALongLogIsCopiedBackWhileSavesGoOnAndNothingIsLost) {
  service = Open();
  const auto fileSize = [&] { return std::filesystem::file_size(Path()); };
  const auto before = fileSize();
  int saved = 0;
  // Each call row and its event touch several pages (table, views' indexes): well past the
  // log's 1000 pages within the rows, and the worker's copy runs beside the later saves.
  for (; saved < 3000 && fileSize() == before; ++saved) SavedCall(u"alice@example.com", 0x10000001)->Release();
  for (int i = 0; i < 2000 && fileSize() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(fileSize(), before) << "the log was never copied back";
  for (int i = 0; i < 50; ++i) SavedCall(u"bob@example.com", 0x10000001)->Release();
  int32_t count = -1;
  EXPECT_EQ(service->GetCount(&count), 0);
  EXPECT_EQ(count, saved + 50);
}

// The store's file is closed when its last release returns (SQLite removes the log with
// the last connection), with the sweep that releasing a row queued still due: closed on the
// worker later, it was written after its owner had gone and removed its folder.
TEST_F(HistoryStoreTest, TheLastReleaseClosesTheFile) {
  service = Open();
  SavedCall(u"alice@example.com", 0x10000001)->Release();
  ASSERT_TRUE(std::filesystem::exists(folder.File8("HistoryV2.db-wal")));
  service->Release();
  service = nullptr;
  EXPECT_FALSE(std::filesystem::exists(folder.File8("HistoryV2.db-wal")));
  EXPECT_FALSE(std::filesystem::exists(folder.File8("HistoryV2.db-shm")));
}

// A search whose report is still to come on the application thread when its filter and
// then the store are let go: the report, which would deliver nothing, goes with the filter,
// and the store's file is closed then, not whenever the application thread runs again.
TEST_F(HistoryStoreTest, AFilterLetGoBeforeItsReportLetsTheStoreClose) {
  service = Open();
  // A first search told to its end: the open's report and everything before it has run.
  XHistory::Filter* first = AccountFilter(u"");
  auto* told = new Recorder;
  ASSERT_EQ(first->Search(told, 10, XHistory::kGroupNone), 0);
  ASSERT_TRUE(installed.context.RunDeferredUntil([&] { return !told->lines.empty() && told->lines.back() == "completed"; }));
  first->Release();
  told->Release();
  XHistory::Filter* filter = AccountFilter(u"");
  auto* recorder = new Recorder;
  ASSERT_EQ(filter->Search(recorder, 10, XHistory::kGroupNone), 0);
  // Past the gate the search has run: its report waits for the application thread.
  auto* gate = new Gate;
  service->Post(gate, &Gate::Block);
  gate->WaitBlocked();
  gate->Open();
  gate->Release();
  ASSERT_TRUE(installed.context.WaitForCalls(1));
  ASSERT_TRUE(std::filesystem::exists(folder.File8("HistoryV2.db-wal")));
  filter->Release();
  service->Release();
  service = nullptr;
  EXPECT_FALSE(std::filesystem::exists(folder.File8("HistoryV2.db-wal")));
  installed.context.RunDeferred();
  EXPECT_TRUE(recorder->lines.empty());
  recorder->Release();
}

TEST_F(HistoryStoreTest, ARowNeverSetWritesNothing) {
  service = Open();
  XHistory::History* row = nullptr;
  ASSERT_EQ(service->CreateHistory(XHistory::kTypeAccount, &row), 0);
  EXPECT_EQ(row->Save(), 0);
  EXPECT_EQ(row->Delete(), 0);
  row->Release();
  int32_t count = -1;
  EXPECT_EQ(service->GetCount(&count), 0);
  EXPECT_EQ(count, 0);
  XHistory::History* filled = row;
  EXPECT_EQ(service->CreateHistory(16, &filled), -1);
  XHistory::Filter* filter = reinterpret_cast<XHistory::Filter*>(0x1);
  EXPECT_EQ(service->CreateFilter(&filter), -1);
}

TEST_F(HistoryStoreTest, AFailingStatementRollsTheWholeSaveBack) {
  service = Open();
  auto* all = AccountFilter(u"");
  auto* recorder = new Recorder;
  ASSERT_EQ(service->Subscribe(recorder, all), 0);
  File file(Path());
  struct Row {
    const char* what;
    const char* trigger;
  };
  const Row rows[] = {
      {"the row's insert", "CREATE TRIGGER Refuse BEFORE INSERT ON History BEGIN SELECT RAISE(ABORT, 'no'); END"},
      {"the event's insert", "CREATE TRIGGER Refuse BEFORE INSERT ON Detail BEGIN SELECT RAISE(ABORT, 'no'); END"},
      {"the error's update", "CREATE TRIGGER Refuse BEFORE UPDATE ON Error BEGIN SELECT RAISE(ABORT, 'no'); END"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    file.Run(r.trigger);
    XHistory::History* row = UnsavedCallWithError(0x10000001);
    EXPECT_EQ(row->Save(), -2);
    XCommon::XString id;
    row->GetID(&id);
    EXPECT_EQ(Utf8(id), "0");
    EXPECT_EQ(file.One("SELECT (SELECT count(*) FROM History) || (SELECT count(*) FROM Detail) || "
                       "(SELECT count(*) FROM Error)"),
              "000");
    EXPECT_TRUE(recorder->Take().empty());
    // The flags stayed: once the trigger is gone the same object writes everything.
    file.Run("DROP TRIGGER Refuse");
    EXPECT_EQ(row->Save(), 0);
    EXPECT_EQ(file.One("SELECT (SELECT count(*) FROM History) || (SELECT count(*) FROM Detail) || "
                       "(SELECT count(*) FROM Error)"),
              "111");
    EXPECT_EQ(file.One("SELECT count(*) FROM Detail JOIN History ON Detail.History = History.ID "
                       "JOIN Error ON Detail.Error = Error.ID"),
              "1");
    EXPECT_EQ(recorder->Take().size(), 1u);
    EXPECT_EQ(row->Delete(), 0);
    EXPECT_EQ(recorder->Take().size(), 1u);
    row->Release();
  }
  service->Unsubscribe(recorder, all);
  all->Release();
  recorder->Release();
}

// The saves of a step (nested BeginWrites) run no statement on the saving thread: each is
// answered at once with its IDs, also while another thread holds the file's write lock, and
// the worker writes them after the step in one transaction, a save the file refuses taken
// back alone; a save outside any step is stored when it is answered, with everything queued
// before it; writes of a step still open when the store goes are written then.
TEST_F(HistoryStoreTest, TheSavesOfAStepAreWrittenByTheWorkerInOneTransaction) {
  service = Open();
  File file(Path());
  const auto rows = [&] {
    return file.One("SELECT count(*) FROM History") + "/" + file.One("SELECT count(*) FROM Detail");
  };
  // Until the worker's commit is seen from another connection, or a bound far beyond it.
  const auto rowsOnceCommitted = [&](const std::string& want) {
    for (int i = 0; i < 2000 && rows() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return rows();
  };
  file.Run("CREATE TRIGGER Refuse BEFORE UPDATE ON Error BEGIN SELECT RAISE(ABORT, 'no'); END");
  Trace trace;
  trace.Attach(service);

  // The gate: the write lock, held by another thread until the step has been looked at.
  std::promise<void> held, release;
  std::thread gate([&] {
    std::lock_guard<std::mutex> lock(service->WriteLock());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  XHistory::History *first = nullptr, *refused = nullptr, *third = nullptr;
  auto step = std::async(std::launch::async, [&] {
    EXPECT_EQ(service->BeginWrites(), 0);
    EXPECT_EQ(service->BeginWrites(), 0);
    first = SavedCall(u"alice", 0x10000001);
    refused = UnsavedCallWithError(0x10000002);
    EXPECT_EQ(refused->Save(), 0);
    third = SavedCall(u"alice", 0x10000003);
    EXPECT_EQ(service->EndWrites(), 0);
    EXPECT_EQ(service->EndWrites(), 0);
    EXPECT_EQ(service->EndWrites(), -2);
  });
  const bool ended = step.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the step waited for the file's write lock";
  EXPECT_EQ(rows(), "0/0");
  release.set_value();
  gate.join();
  step.get();
  XCommon::XString id;
  const std::pair<XHistory::History*, const char*> given[] = {{first, "1"}, {refused, "2"}, {third, "3"}};
  for (const auto& [row, want] : given) {
    row->GetID(&id);
    EXPECT_EQ(Utf8(id), want);
  }
  EXPECT_EQ(rowsOnceCommitted("2/2"), "2/2");
  // Taken under the write lock the worker wrote under: its trace lines are all there.
  ASSERT_EQ(service->CommitWrites(), 0);
  const Lines written = trace.Take();
  EXPECT_EQ(std::count(written.begin(), written.end(), "BEGIN"), 1);
  EXPECT_EQ(std::count(written.begin(), written.end(), "SAVEPOINT history_write"), 3);
  EXPECT_EQ(std::count(written.begin(), written.end(), "ROLLBACK TO history_write"), 1);
  EXPECT_EQ(std::count(written.begin(), written.end(), "COMMIT"), 1);
  EXPECT_TRUE(installed.context.Logged('E', "A history write could not be stored and is lost"));
  EXPECT_EQ(file.Rows("SELECT ID FROM History ORDER BY ID"), (Lines{"1", "3"}));
  sqlite3_trace_v2(service->Db().Handle(), 0, nullptr, nullptr);

  // A save outside a step is in the file when it is answered, and so is everything queued
  // before it.
  ASSERT_EQ(service->BeginWrites(), 0);
  XHistory::History* queued = SavedCall(u"alice", 0x10000004);
  ASSERT_EQ(service->EndWrites(), 0);
  XHistory::History* plain = SavedCall(u"alice", 0x10000005);
  EXPECT_EQ(rows(), "4/4");

  ASSERT_EQ(service->BeginWrites(), 0);
  XHistory::History* last = SavedCall(u"alice", 0x10000006);
  for (XHistory::History* row : {first, refused, third, queued, plain, last}) row->Release();
  service->Release();
  service = nullptr;
  EXPECT_EQ(rowsOnceCommitted("5/5"), "5/5");
}

// The files' size bounded a little past what they hold (SIGXFSZ ignored): a write that needs
// more fails as on a full disk; the bound goes with the object.
class FileSizeBound {
 public:
  explicit FileSizeBound(const std::string& db) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    uintmax_t largest = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::error_code missing;
      const uintmax_t size = std::filesystem::file_size(db + suffix, missing);
      if (!missing) largest = std::max(largest, size);
    }
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit bound{static_cast<rlim_t>(largest + 256 * 1024), before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &bound);
  }
  ~FileSizeBound() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit before_{};
  void (*previous_)(int) = SIG_DFL;
};

// A step's save the disk refuses is held; a status change or a delete asked while it is held
// is refused and changes nothing, so that once the disk takes writes both rows are there as
// saved. (Run ahead of the held save, they changed the row saved before and missed the held
// one: alice's rows deleted or read but one.) The store then goes, its last flush done.
TEST_F(HistoryStoreTest, WritesAskedWhileOthersAreHeldAreRefusedAndChangeNothing) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "marked read");
    std::filesystem::remove_all(Path() + "-wal");
    std::filesystem::remove(Path());
    service = Open();
    XHistory::History* small = SavedCall(u"alice", 0x10000001);
    small->Release();
    ASSERT_EQ(service->CommitWrites(), 0);
    XHistory::History* big = nullptr;
    {
      FileSizeBound bound(Path());
      ASSERT_EQ(service->BeginWrites(), 0);
      ASSERT_EQ(service->CreateHistory(XHistory::kTypeCall, &big), 0);
      big->SetStatus(XHistory::kStatusNew);
      SetText(big, &XHistory::Contact::SetAccount, u"alice");
      SetText(big, &XHistory::Contact::SetPhone, std::u16string(1 << 20, u'7'));
      ASSERT_EQ(big->Save(), 0);
      ASSERT_EQ(service->EndWrites(), 0);
      EXPECT_NE(service->CommitWrites(), 0);
      int32_t held = 0;
      ASSERT_EQ(service->GetHeldWrites(&held), 0);
      ASSERT_EQ(held, 1) << "the save was not held: the bound did not refuse it";
      XHistory::Filter* alice = AccountFilter(u"alice");
      if (deleted) {
        EXPECT_EQ(alice->Delete(nullptr, 0, false, true), 0);  // its failure goes to the handler
      } else {
        EXPECT_NE(alice->ChangeStatusTo(XHistory::kStatusRead, nullptr), 0);
      }
      alice->Release();
    }
    ASSERT_EQ(service->CommitWrites(), 0);
    File file(Path());
    const std::string unread = std::to_string(XHistory::kStatusNew);
    EXPECT_EQ(file.Rows("SELECT Status FROM HistoryView ORDER BY ID"), (Lines{unread, unread}));
    big->Release();
    service->Release();
    service = nullptr;
    installed.context.RunDeferred();
  }
}

// A burst of steps, each a row with its events (some with an error), a status change and a
// count asked at once: every row is there with its events, also after the store is opened
// again, and the IDs given after that follow the file's, never one a deleted row had.
TEST_F(HistoryStoreTest, TheRowsOfABurstOfStepsAreAllThereAndRightAfterARestart) {
  service = Open();
  constexpr int kSteps = 300;
  std::vector<XHistory::History*> kept;
  for (int n = 0; n < kSteps; ++n) {
    ASSERT_EQ(service->BeginWrites(), 0);
    XHistory::History* row = SavedCall(n % 2 ? u"alice" : u"bob", 0x10000001);
    for (int e = 2; e <= 4; ++e) {
      XHistory::History* event = nullptr;
      ASSERT_EQ(row->CreateSubEvent(&event), 0);
      AddEvent(event, 0x10000000 + e, n);
      if (e == 4 && n % 10 == 0) {
        XHistory::Error* error = nullptr;
        ASSERT_EQ(event->GetError(&error), 0);
        error->SetCode(400 + n / 10);
        error->Release();
      }
      ASSERT_EQ(event->Save(), 0);
      event->Release();
    }
    // Alice's rows read at every fifth step, in the step as a registration does.
    if (n % 5 == 4) {
      XHistory::Filter* alice = AccountFilter(u"alice");
      ASSERT_EQ(alice->ChangeStatusTo(XHistory::kStatusRead, nullptr), 0);
      alice->Release();
    }
    ASSERT_EQ(service->EndWrites(), 0);
    int32_t count = -1;
    ASSERT_EQ(service->GetCount(&count), 0);
    ASSERT_EQ(count, n + 1) << "the count asked right after step " << n;
    if (n >= kSteps - 2) {
      kept.push_back(row);
    } else {
      row->Release();
    }
  }
  // The newest row goes: its ID is never given again.
  ASSERT_EQ(kept.back()->Delete(), 0);
  for (XHistory::History* row : kept) row->Release();
  service->Release();
  service = nullptr;

  const auto check = [&](const std::string& what) {
    SCOPED_TRACE(what);
    File file(Path());
    EXPECT_EQ(file.One("SELECT count(*) || '/' || max(ID) FROM History"), "299/299");
    EXPECT_EQ(file.One("SELECT count(*) FROM Detail"), "1196");
    EXPECT_EQ(file.One("SELECT count(*) FROM History WHERE ID NOT IN (SELECT History FROM Detail)"), "0");
    EXPECT_EQ(file.One("SELECT count(*) || '/' || sum(Code) FROM Error"), "30/12435");
    EXPECT_EQ(file.One("SELECT count(*) FROM DetailView WHERE Error IS NOT NULL AND Event = 268435460"), "30");
    // Every detail's Integer is its row's step (the first event's 0 stays NULL).
    EXPECT_EQ(file.One("SELECT count(*) FROM DetailView JOIN HistoryView ON DetailView.History = HistoryView.ID "
                       "WHERE DetailView.Event > 268435457 AND DetailView.Integer != HistoryView.ID - 1"),
              "0");
    // Alice's rows are read (the last step changed them), bob's all new.
    EXPECT_EQ(file.One("SELECT count(*) FROM HistoryView WHERE Account = 'alice' AND Status = 2"), "149");
    EXPECT_EQ(file.One("SELECT count(*) FROM HistoryView WHERE Account = 'bob' AND Status = 1"), "150");
    EXPECT_EQ(file.One("PRAGMA integrity_check"), "ok");
  };
  check("closed");
  service = Open();
  check("opened again");
  ASSERT_EQ(service->BeginWrites(), 0);
  XHistory::History* next = SavedCall(u"carol", 0x10000001);
  ASSERT_EQ(service->EndWrites(), 0);
  XCommon::XString id;
  next->GetID(&id);
  EXPECT_EQ(Utf8(id), "301");
  next->Release();
  ASSERT_EQ(service->CommitWrites(), 0);
  File file(Path());
  EXPECT_EQ(file.Rows("SELECT ID, Account FROM HistoryView WHERE ID > 299"), (Lines{"301|carol"}));
  EXPECT_EQ(file.One("SELECT max(ID) FROM Detail"), "1201");
}

// A saved row that names another contact, account or number: the lookup row of the text it
// named before goes once no row names it, and stays while another row does.
TEST_F(HistoryStoreTest, ARowNamingAnotherTextLeavesNoLookupRowUnnamed) {
  service = Open();
  File file(Path());
  XHistory::History* kept = SavedCall(u"a", 0x10000001);
  SetText(kept, &XHistory::Contact::SetContact, u"Vshared");
  ASSERT_EQ(kept->Save(), 0);
  XHistory::History* row = SavedCall(u"a", 0x10000001);
  const struct {
    const char* name;
    XError (XHistory::Contact::*set)(const char16_t*, uint32_t);
    std::u16string first, second;
    const char* table;
    Lines left;  // the lookup table's texts once the row names the second
  } cases[] = {
      {"a contact found later", &XHistory::Contact::SetContact, u"V1", u"C7", "Contact", {"C7", "Vshared"}},
      {"a contact another row names", &XHistory::Contact::SetContact, u"Vshared", u"C8", "Contact", {"C8", "Vshared"}},
      {"an account", &XHistory::Contact::SetAccount, u"b", u"c", "Account", {"a", "c"}},
      {"a number", &XHistory::Contact::SetPhone, u"100", u"200", "Phone", {"+442079460123", "200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetText(row, c.set, c.first);
    ASSERT_EQ(row->Save(), 0);
    SetText(row, c.set, c.second);
    ASSERT_EQ(row->Save(), 0);
    EXPECT_EQ(file.Rows(std::string("SELECT \"") + c.table + "\" FROM \"" + c.table + "\" ORDER BY 1"), c.left);
  }
  row->Release();
  kept->Release();
}

TEST_F(HistoryStoreTest, DeleteTakesTheEventsAndTheirUnusedErrors) {
  service = Open();
  auto* all = AccountFilter(u"");
  auto* recorder = new Recorder;
  ASSERT_EQ(service->Subscribe(recorder, all), 0);
  File file(Path());
  std::vector<XHistory::History*> rows;
  for (const std::u16string account : {u"a", u"b"}) {
    XHistory::History* row = SavedCall(account, 0x10000001);
    XHistory::History* failed = nullptr;
    row->CreateSubEvent(&failed);
    AddEvent(failed, 0x10000009);
    XHistory::Error* error = nullptr;
    failed->GetError(&error);
    error->SetCode(503);
    error->Release();
    ASSERT_EQ(failed->Save(), 0);
    failed->Release();
    rows.push_back(row);
  }
  recorder->Take();
  ASSERT_EQ(file.One("SELECT count(*) FROM Error"), "2");

  // A delete the file refuses answers -2 and leaves everything.
  file.Run("CREATE TRIGGER Refuse BEFORE DELETE ON History BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(rows[0]->Delete(), -2);
  EXPECT_TRUE(recorder->Take().empty());
  file.Run("DROP TRIGGER Refuse");

  EXPECT_EQ(rows[0]->Delete(), 0);
  EXPECT_EQ(recorder->Take(), (Lines{"deleted 1"}));
  EXPECT_EQ(file.Rows("SELECT History FROM Detail ORDER BY ID"), (Lines{"2", "2"}));
  EXPECT_EQ(file.Rows("SELECT Code FROM Error"), (Lines{"503"}));
  EXPECT_EQ(file.One("SELECT count(*) FROM Detail WHERE Error IS NOT NULL AND Error NOT IN (SELECT ID FROM Error)"),
            "0");

  // The sweep queued by the delete finds the row still held and reports nothing.
  ASSERT_TRUE(installed.context.WaitForCalls(1));
  installed.context.RunDeferred();
  EXPECT_TRUE(recorder->Take().empty());
  // Once nobody holds it, the next sweep (an unsubscribe runs one at once) reports it once.
  rows[0]->Release();
  auto* leaving = new Recorder;
  ASSERT_EQ(service->Subscribe(leaving, all), 0);
  ASSERT_EQ(service->Unsubscribe(leaving, all), 0);
  EXPECT_EQ(recorder->Take(), (Lines{"released 1"}));
  EXPECT_EQ(leaving->Take(), (Lines{"released 1"}));
  leaving->Release();
  // A handler that unsubscribes from inside the report (no lock is held while it runs).
  recorder->unsubscribeOnRelease = true;
  rows[1]->Release();
  EXPECT_EQ(service->Unsubscribe(recorder, all), 0);
  EXPECT_EQ(recorder->Take(), (Lines{"released 2"}));
  EXPECT_EQ(service->Unsubscribe(recorder, all), -2);
  all->Release();
  recorder->Release();
}

// The events of one code an earlier run left in rows of one type (texts awaiting their
// answer) become events of another code, each with its own copy of the error given, in one
// pass: another type's row with that code, and the row's other events, stay as they were, and
// a second pass finds nothing. The file keeps its tables: a reader that knew neither code
// reads the outcome as it reads every other.
TEST_F(HistoryStoreTest, TheEventsAnEarlierRunLeftBecomeTheirOutcomeWithTheErrorGiven) {
  constexpr int32_t kOrigin = 0x20001000, kOutcome = 0x20001100, kAwaiting = 0x20001800;
  service = Open();
  // Saved rows of the type with their events in order (each after the first its own event).
  const auto saved = [&](int32_t type, std::initializer_list<int32_t> events) {
    XHistory::History* row = nullptr;
    EXPECT_EQ(service->CreateHistory(type, &row), 0);
    row->SetDate(u"2026-12-28T05:00:00", 19);
    bool first = true;
    for (int32_t event : events) {
      XHistory::History* target = nullptr;
      if (first)
        target = row;
      else
        EXPECT_EQ(row->CreateSubEvent(&target), 0);
      AddEvent(target, event);
      EXPECT_EQ(target->Save(), 0);
      if (!first) target->Release();
      first = false;
    }
    row->Release();
  };
  saved(XHistory::kTypeMessage, {kOrigin, kAwaiting});  // rows 1 and 2: left awaiting
  saved(XHistory::kTypeMessage, {kAwaiting});
  saved(XHistory::kTypeMessage, {kOrigin, kOutcome});  // 3: answered
  saved(XHistory::kTypeCall, {kAwaiting});             // 4: a call's event of that number
  XHistory::History* scratch = nullptr;
  ASSERT_EQ(service->CreateHistory(XHistory::kTypeMessage, &scratch), 0);
  XHistory::Error* error = nullptr;
  ASSERT_EQ(scratch->GetError(&error), 0);
  error->SetText(u"left", 4);
  error->SetCode(127);
  error->SetLayer(16);
  error->SetDate(u"2026-12-28T06:00:00", 19);
  int32_t count = -1;
  EXPECT_EQ(service->RewriteEvents(XHistory::kTypeMessage, kAwaiting, kOutcome, error, &count), 0);
  EXPECT_EQ(count, 2);
  File file(Path());
  EXPECT_EQ(
      file.Rows("SELECT Detail.History, Detail.Event, Error.Text, Error.Code, Error.Layer, Error.Date FROM Detail "
                "LEFT JOIN Error ON Error.ID = Detail.Error ORDER BY Detail.ID"),
      (Lines{"1|536875008|NULL|NULL|NULL|NULL", "1|536875264|left|127|16|2026-12-28T06:00:00",
             "2|536875264|left|127|16|2026-12-28T06:00:00", "3|536875008|NULL|NULL|NULL|NULL",
             "3|536875264|NULL|NULL|NULL|NULL", "4|536877056|NULL|NULL|NULL|NULL"}));
  EXPECT_EQ(file.One("SELECT COUNT(DISTINCT Error) FROM Detail WHERE Error IS NOT NULL"), "2");
  EXPECT_EQ(service->RewriteEvents(XHistory::kTypeMessage, kAwaiting, kOutcome, error, &count), 0);
  EXPECT_EQ(count, 0);
  error->Release();
  scratch->Release();
}

// A call row an earlier run left established without its end is given one, dated as its
// latest event, with the error given; a row that ended, one never established and another
// type's row holding the same event are left as they were, and a second start ends nothing.
TEST_F(HistoryStoreTest, TheRowsAnEarlierRunLeftOpenAreEndedAtTheirLatestEvent) {
  constexpr int32_t kCreated = 0x10001000, kProgress = 0x10001100, kEnd = 0x10001200, kDuration = 0x10001500;
  service = Open();
  struct Event {
    int32_t code;
    int64_t integer;
    const char16_t* date;
  };
  const auto saved = [&](int32_t type, std::initializer_list<Event> events) {
    XHistory::History* row = nullptr;
    EXPECT_EQ(service->CreateHistory(type, &row), 0);
    row->SetDate(u"2026-12-28T05:00:00", 19);
    bool first = true;
    for (const Event& e : events) {
      XHistory::History* target = nullptr;
      if (first) {
        target = row;
      } else {
        EXPECT_EQ(row->CreateSubEvent(&target), 0);
      }
      XHistory::Detail* d = nullptr;
      EXPECT_EQ(target->GetDetail(&d), 0);
      d->SetEvent(e.code);
      d->SetDate(e.date, 19);
      d->SetInteger(e.integer);
      d->Release();
      EXPECT_EQ(target->Save(), 0);
      if (!first) target->Release();
      first = false;
    }
    row->Release();
  };
  saved(XHistory::kTypeCall, {{kCreated, 1, u"2026-12-28T05:00:00"},  // 1: in talk, its length recorded at :35
                              {kProgress, 4, u"2026-12-28T05:00:05"},
                              {kDuration, 30, u"2026-12-28T05:00:35"}});
  saved(XHistory::kTypeCall, {{kCreated, 1, u"2026-12-28T05:01:00"},  // 2: ended
                              {kProgress, 4, u"2026-12-28T05:01:01"},
                              {kEnd, 1, u"2026-12-28T05:01:09"}});
  saved(XHistory::kTypeCall, {{kCreated, 1, u"2026-12-28T05:02:00"}, {kProgress, 1, u"2026-12-28T05:02:01"}});  // 3
  saved(XHistory::kTypeMessage, {{kProgress, 4, u"2026-12-28T05:03:00"}});                                      // 4
  XHistory::History* scratch = nullptr;
  ASSERT_EQ(service->CreateHistory(XHistory::kTypeCall, &scratch), 0);
  XHistory::Error* error = nullptr;
  ASSERT_EQ(scratch->GetError(&error), 0);
  error->SetText(u"left", 4);
  error->SetCode(127);
  error->SetDate(u"2026-12-28T06:00:00", 19);
  int32_t count = -1;
  EXPECT_EQ(service->EndRowsLeftOpen(XHistory::kTypeCall, kProgress, 4, kEnd, error, &count), 0);
  EXPECT_EQ(count, 1);
  File file(Path());
  EXPECT_EQ(file.Rows("SELECT Detail.History, Detail.Date, ifnull(Detail.Integer, ''), Error.Text, Error.Code FROM "
                      "Detail JOIN Error ON Error.ID = Detail.Error WHERE Detail.Event = " +
                      std::to_string(kEnd)),
            (Lines{"1|2026-12-28T05:00:35||left|127"}));
  EXPECT_EQ(file.One("SELECT count(*) FROM Detail WHERE Event = " + std::to_string(kEnd)), "2");
  EXPECT_EQ(service->EndRowsLeftOpen(XHistory::kTypeCall, kProgress, 4, kEnd, error, &count), 0);
  EXPECT_EQ(count, 0);
  error->Release();
  scratch->Release();
}

TEST_F(HistoryStoreTest, TextsThatLookLikeSqlAreStoredAsTheyAre) {
  service = Open();
  File file(Path());
  Lines master = file.Rows("SELECT name, sql FROM sqlite_master ORDER BY name");
  const std::u16string texts[] = {u"x') OR 1=1 --", u"%", u"O'Brien", std::u16string(u"a\0b", 3),
                                  u"x\"); DROP TABLE History;--"};
  for (const std::u16string& text : texts) {
    XHistory::History* row = nullptr;
    ASSERT_EQ(service->CreateHistory(XHistory::kTypeMessage, &row), 0);
    SetText(row, &XHistory::Contact::SetContact, text);
    SetText(row, &XHistory::Contact::SetPhone, text);
    XHistory::Detail* d = nullptr;
    row->GetDetail(&d);
    d->SetMapped(text.data(), text.size());
    d->SetString(text.data(), text.size());
    d->Release();
    ASSERT_EQ(row->Save(), 0);
    row->Release();
  }
  EXPECT_EQ(file.Rows("SELECT hex(Contact) = hex(Phone) FROM HistoryView ORDER BY ID"),
            (Lines{"1", "1", "1", "1", "1"}));
  EXPECT_EQ(file.Rows("SELECT Contact FROM HistoryView ORDER BY ID"),
            (Lines{"x') OR 1=1 --", "%", "O'Brien", std::string("a\0b", 3), "x\"); DROP TABLE History;--"}));
  EXPECT_EQ(file.Rows("SELECT String = Mapped FROM DetailView ORDER BY ID"), (Lines{"1", "1", "1", "1", "1"}));
  EXPECT_EQ(file.Rows("SELECT name, sql FROM sqlite_master ORDER BY name"), master);
}

}  // namespace
