// The history service on real HistoryV2.db files: the trim over the history options, the
// purge of week-old account rows, a file that cannot be opened, the open beside the caller,
// a call's events, and one refresh of the contact-grouped lists for a burst of requests.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "HistoryRecordDoubles.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "app/base/DetailedError.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/Variant.h"
#include "app/history/HistoryDeleteFilter.h"
#include "app/history/HistoryDetailCommon.h"
#include "app/history/HistoryListFilter.h"
#include "app/history/HistoryService.h"
#include "app/options/HistoryOptions.h"
#include "peer/sqlite_cli.h"
#include "xservice/common/Text.h"
#include "xservice/history/XHistory.h"

namespace {

using peertest::SqliteQuery;
std::string Sqlite(const std::string& file, const std::string& sql) { return SqliteQuery(file, sql); }

using history_doubles::Call;

class HistoryServiceTest : public ::testing::Test {
 protected:
  std::string File() const { return folder.File8("HistoryV2.db"); }
  // A file with the store's schema and count rows written by the sqlite3 CLI through the
  // views, of the type, dated days ago.
  void Rows(int count, int type, int daysAgo) {
    if (!schemaMade_) {
      CHistoryService maker;
      maker.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
      schemaMade_ = true;
    }
    std::string script = folder.File8("rows.sql");
    std::ofstream out(script);
    // The maker's connection may still be closing (its write-ahead log checkpointed) on the
    // store's worker: the CLI waits for it instead of failing as locked.
    out << ".timeout 10000\nBEGIN;\n";
    for (int i = 0; i < count; ++i) {
      out << "INSERT INTO HistoryView(Date, Type, Status, Account) VALUES (strftime('%Y-%m-%dT%H:%M:%S', 'now', "
             "'localtime', '-"
          << daysAgo << " days', '+" << i << " seconds'), " << type << ", 2, 'a');\n";
    }
    out << "COMMIT;\n";
    out.close();
    ASSERT_EQ(std::system(("sqlite3 '" + File() + "' < '" + script + "'").c_str()), 0);
  }
  std::string Count(const std::string& where = "1") {
    return Sqlite(File(), "SELECT count(*) FROM History WHERE " + where);
  }
  InstalledContext installed;
  Folder folder;
  bool schemaMade_ = false;
};

TEST_F(HistoryServiceTest, TrimsToTheLimitOnceTheOverflowIsPassedAndNoCallIsHeld) {
  struct Row {
    const char* what;
    int rows;
    int limit, percent;  // 0: the built-in values
    bool duringCall;
    std::string left;
  };
  const Row rows[] = {
      {"at the default threshold", 2400, 0, 0, false, "2400"},
      {"one above it", 2401, 0, 0, false, "2000"},
      {"one above it during a call", 2401, 0, 0, true, "2401"},
      {"custom 500 and 15: at 575", 575, 500, 15, false, "575"},
      {"custom 500 and 15: at 576", 576, 500, 15, false, "500"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Folder own;
    folder.path.swap(own.path);
    schemaMade_ = false;
    Rows(row.rows, XHistory::kTypeCall, 1);
    CHistoryOptions options;
    if (row.limit) {
      options.limit_mode.SetValue(EEXPIRY_MODE_CUSTOM);
      options.limit.SetRaw(row.limit);
      options.overflow_mode.SetValue(EEXPIRY_MODE_CUSTOM);
      options.allowed_overflow_percent.SetRaw(row.percent);
    }
    {
      CHistoryService service;
      const bool duringCall = row.duringCall;
      service.Start(folder.File("HistoryV2.db"), &options, [duringCall] { return duringCall; });
      ASSERT_TRUE(service.HasStore());
      EXPECT_EQ(std::to_string(service.GetEntryCount()), row.left);
      installed.context.RunDeferred();
    }
    EXPECT_EQ(Count(), row.left);
    // The newest rows are the ones kept.
    if (row.left != std::to_string(row.rows)) {
      EXPECT_EQ(Count("ID <= " + std::to_string(row.rows - std::stoi(row.left))), "0");
    }
    folder.path.swap(own.path);
  }
}

TEST_F(HistoryServiceTest, AccountRowsOlderThanAWeekArePurgedAtStart) {
  Rows(3, XHistory::kTypeAccount, 8);
  Rows(2, XHistory::kTypeAccount, 6);
  Rows(4, XHistory::kTypeCall, 8);
  CHistoryService service;
  service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  ASSERT_TRUE(service.HasStore());  // the start ends once the open has
  installed.context.RunDeferred();
  EXPECT_EQ(Count("Type = 48"), "2");
  EXPECT_EQ(Count("Type = 16"), "4");
  EXPECT_EQ(service.GetEntryCount(), 6);
}

TEST_F(HistoryServiceTest, AFileThatIsNoDatabaseLeavesTheServiceWithoutAStore) {
  std::string garbage(2048, 'x');
  std::ofstream(File(), std::ios::binary) << garbage;
  CHistoryService service;
  service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  EXPECT_FALSE(service.HasStore());
  Call call;
  service.AddCallEvent(call, 0x10001000, CVariant::FromLong(1), nullptr, false);
  EXPECT_EQ(call.row, nullptr);
  EXPECT_EQ(service.CountEntries(), 0);
  service.TrimHistory();
  EXPECT_EQ(service.CreateFilter(), nullptr);
  std::ifstream in(File(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), garbage);
}

// The file is opened beside the caller: another connection holding it locked does not hold
// Start up (the caller here is the one to let go of the lock), and the first use after the
// lock is gone finds the whole store, its schema made and a call's event written.
TEST_F(HistoryServiceTest, StartReturnsWhileTheFileIsLockedAndTheFirstUseWaitsForTheOpen) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(File().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=DELETE; CREATE TABLE Holder(x); BEGIN EXCLUSIVE; "
                                "INSERT INTO Holder VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  CHistoryService service;
  service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(service.HasStore());
  Call call;
  service.AddCallEvent(call, 0x10001000, CVariant::FromLong(1), nullptr, false);
  EXPECT_NE(call.row, nullptr);
  service.CommitWrites();
  EXPECT_EQ(service.GetEntryCount(), 1);
  EXPECT_EQ(Count(), "1");
  installed.context.RunDeferred();
}

TEST_F(HistoryServiceTest, ACallsEventsGoIntoOneRow) {
  CHistoryService service;
  service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  ASSERT_TRUE(service.HasStore());
  Call call;
  service.AddCallEvent(call, 0x10001000, CVariant::FromLong(1), nullptr, false);
  service.AddCallEvent(call, 0x10001800, CVariant(std::u16string(u"+442079460123")), nullptr, false);
  CDetailedErrorNoAPI busy(486, u"Busy Here", static_cast<eErrorLayer_tag>(1), 486, 0);
  service.AddCallEvent(call, 0x10001200, CVariant::FromLong(2), &busy, false);
  service.AddCallEvent(call, 0x10003300, CVariant(std::u16string(u"PCMU")), nullptr, false);
  service.AddCallEvent(call, 0x10009999, CVariant::FromLong(7), nullptr, false);
  // Each event is a step, which the store's worker writes a moment later: stored first.
  service.CommitWrites();
  EXPECT_EQ(service.GetEntryCount(), 1);
  EXPECT_EQ(Sqlite(File(), "SELECT Date, Type, Status, Phone, Account FROM HistoryView"),
            "2026-12-28T05:00:00|16|2|+442079460123|account-1");
  EXPECT_EQ(Sqlite(File(),
                   "SELECT group_concat(printf('%x=%s/%s/%s', Event, Integer, String, Mapped), ' ') FROM "
                   "(SELECT * FROM DetailView ORDER BY ID)"),
            "10001000=1// 10001800=/+442079460123/ 10001200=2// 10003300=//PCMU 10009999=//");
  EXPECT_EQ(Sqlite(File(), "SELECT Code, Text FROM ErrorView"), "486|Busy Here");
  // A call the phone rejected on arrival leaves nothing.
  Call rejected;
  rejected.autoRejected = true;
  service.AddCallEvent(rejected, 0x10001000, CVariant::FromLong(2), nullptr, true);
  EXPECT_EQ(rejected.row, nullptr);
  EXPECT_EQ(Count(), "1");
  installed.context.RunDeferred();
}

}  // namespace

namespace {

using history_doubles::Message;

class Contact : public TRefCount, public IHistoryContact {
 public:
  Contact(std::u16string stored, std::u16string kept, bool inService)
      : stored_(std::move(stored)), kept_(std::move(kept)), inService_(inService) {}
  std::u16string GetHistoryStoreIdent() const override { return stored_; }
  std::u16string GetHistoryKeptIdent() const override { return kept_; }
  bool HasContactService() const override { return inService_; }

 private:
  std::u16string stored_, kept_;
  bool inService_;
};

CHistoryDetailCommon* CommonOf(XHistory::History* row) {
  void* data = nullptr;
  row->GetUserData(&data);
  return static_cast<CHistoryDetailCommon*>(data);
}

TEST_F(HistoryServiceTest, AMessageToTwoContactsMakesARowForEach) {
  CHistoryService service;
  service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  ASSERT_TRUE(service.HasStore());
  TRefCountPtr<Message> message = MakeCounted<Message>();
  CDetailedErrorNoAPI ok(200, u"OK", static_cast<eErrorLayer_tag>(1), 200, 0);
  CDetailedErrorNoAPI refused(488, u"Not Acceptable Here", static_cast<eErrorLayer_tag>(1), 488, 0);
  for (const char16_t* contact : {u"c-1", u"c-2"}) {
    service.AddMessageEvent(*message, contact, 0x20001000, CVariant::FromLong(2), nullptr, true);
    service.AddMessageEvent(*message, contact, 0x20001200, CVariant(std::u16string(u"text/plain")), nullptr, false);
    service.AddMessageEvent(*message, contact, 0x20001300, CVariant(std::u16string(u"hello")), nullptr, false);
    service.AddMessageEvent(*message, contact, 0x20001600, CVariant::FromLong(1), nullptr, false);
    // A record that holds no error is not stored for a message; one that does is.
    service.AddMessageEvent(*message, contact, 0x20001100, CVariant(), &ok, false);
    service.AddMessageEvent(*message, contact, 0x20001100, CVariant(), contact[2] == u'2' ? &refused : nullptr, false);
    service.AddMessageEvent(*message, contact, 0x20009999, CVariant::FromLong(5), nullptr, false);
  }
  service.CommitWrites();  // the steps' rows, written by the store's worker, stored first
  EXPECT_EQ(service.GetEntryCount(), 2);
  EXPECT_EQ(
      Sqlite(File(), "SELECT group_concat(Type || ':' || Status, ' ') FROM (SELECT * FROM HistoryView ORDER BY ID)"),
      "32:1 32:1");
  EXPECT_EQ(Sqlite(File(),
                   "SELECT group_concat(printf('%d:%x=%s/%s/%s', History, Event, Integer, String, Mapped), ' ') "
                   "FROM (SELECT * FROM DetailView ORDER BY ID)"),
            "1:20001000=2// 1:20001200=//text/plain 1:20001300=/hello/ 1:20001600=1// 1:20001100=// 1:20001100=// "
            "1:20009999=// "
            "2:20001000=2// 2:20001200=//text/plain 2:20001300=/hello/ 2:20001600=1// 2:20001100=// 2:20001100=// "
            "2:20009999=//");
  EXPECT_EQ(Sqlite(File(), "SELECT Code, Text FROM ErrorView"), "488|Not Acceptable Here");
  // Each row's common detail names the peer and the message, held weakly.
  for (auto& [contact, row] : message->rows) {
    CHistoryDetailCommon* common = CommonOf(row);
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->GetNumber(), u"sip:bob@example.org");
    EXPECT_EQ(common->GetTextMessage(), message.Get());
  }
  EXPECT_EQ(message->GetRefCount(), 1);
  XHistory::History* row = message->rows[u"c-1"];
  row->AddRef();
  message.Reset();
  EXPECT_EQ(CommonOf(row)->GetTextMessage(), nullptr);
  row->Release();
  installed.context.RunDeferred();
}

TEST_F(HistoryServiceTest, ACallRowsCommonDetailTakesItsStoredContact) {
  struct Row {
    const char* what;
    const char16_t* stored;
    const char16_t* kept;
    bool inService;
    std::string column;  // the row's Contact
    bool resolved;       // the common detail holds the contact
  };
  const Row rows[] = {
      {"stored in a contact service", u"s-7", u"k-7", true, "s-7", true},
      {"stored, no service", u"s-8", u"k-8", false, "s-8", false},
      {"kept only", u"", u"k-9", true, "k-9", false},
  };
  CHistoryService service;
  service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Call call;
    service.AddCallEvent(call, 0x10001000, CVariant::FromLong(1), nullptr, false);
    ASSERT_NE(call.row, nullptr);
    CHistoryDetailCommon* common = CommonOf(call.row);
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->GetNumber(), u"+442079460123");
    EXPECT_EQ(service.GetOrCreateDetailCommon(call.row, u"other"), common);
    TRefCountPtr<Contact> contact = MakeCounted<Contact>(row.stored, row.kept, row.inService);
    service.UpdateHistoryCommon(call.row, u"", u"", contact.Get(), u"");
    service.CommitWrites();  // the step's save, written by the store's worker, stored first
    EXPECT_EQ(common->GetContact() != nullptr, row.resolved);
    EXPECT_EQ(contact->GetRefCount(), row.resolved ? 2 : 1);
    XCommon::XString id;
    call.row->GetID(&id);
    EXPECT_EQ(Sqlite(File(), "SELECT Contact FROM HistoryView WHERE ID = " + XCommonImp::ToUTF8(id.data, id.length)),
              row.column);
  }
  installed.context.RunDeferred();
}

TEST_F(HistoryServiceTest, AReleasedRowLetsGoOfItsCommonDetail) {
  CHistoryService service;
  service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
  TRefCountPtr<Contact> contact = MakeCounted<Contact>(u"s-1", u"", true);
  {
    Call call;
    service.AddCallEvent(call, 0x10001000, CVariant::FromLong(1), nullptr, false);
    service.UpdateHistoryCommon(call.row, u"", u"", contact.Get(), u"");
    EXPECT_EQ(contact->GetRefCount(), 2);
  }
  // A delete sweeps the rows nobody holds; their common details go with them.
  CHistoryDeleteFilter* filter = service.CreateDeleteFilter(u"");
  ASSERT_TRUE(filter->AddCriterion(CHistoryDeleteFilter::eAccountEvents, u"nobody"));
  EXPECT_TRUE(filter->Delete(0, 0, false));
  filter->Release();
  for (int i = 0; i < 1000 && contact->GetRefCount() != 1; ++i) {
    if (installed.context.WaitForCalls(1)) installed.context.RunOne();
  }
  EXPECT_EQ(contact->GetRefCount(), 1);
}

}  // namespace

namespace {

// A list the user interface shows, grouped by contact, counting its searches.
class CountedList : public TRefCount, public IHistoryListFilter {
 public:
  TRefCount& GetListCount() override { return *this; }
  int32_t GetListGroupMode() const override { return XHistory::kGroupContact; }
  bool Refresh() override {
    ++refreshes;
    return true;
  }
  void CollectDetailCommons(const std::function<bool(CHistoryDetailCommon&)>&, HistoryCommonSet&) override {}
  void ForgetService() override {}
  int refreshes = 0;
};

// A burst of contact saves (a copied import) asks for a refresh each time: the lists grouped
// by contact search the store again once for the burst, not once per contact.
TEST(HistoryServiceRefresh, ABurstOfRequestsRefreshesEachListOnce) {
  InstalledContext installed;
  CHistoryService service;
  const TRefCountPtr<CountedList> list = MakeCounted<CountedList>();
  service.AddListFilter(list.Get());
  CTimerScheduler& scheduler = CAPIProviderManager::GetInstance().GetScheduler();
  for (int round = 1; round <= 2; ++round) {
    // Past the gather interval of the round before: the refresh runs at once again.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int i = 0; i < 1000; ++i) service.RequestFilterRefresh(XHistory::kGroupContact);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (list->refreshes < round && std::chrono::steady_clock::now() < until) {
      scheduler.ExecuteEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 30; ++i) {  // and nothing more comes of the burst
      scheduler.ExecuteEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(list->refreshes, round);
  }
  EXPECT_TRUE(service.RemoveListFilter(list.Get()));
}

}  // namespace
