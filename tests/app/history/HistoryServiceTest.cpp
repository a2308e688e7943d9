// The history service on real HistoryV2.db files: the trim over the history options, the
// purge of week-old account rows, a file that cannot be opened, and a call's events.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TempFolder.h"
#include "TestContext.h"
#include "app/base/DetailedError.h"
#include "app/framework/Variant.h"
#include "app/history/HistoryService.h"
#include "app/options/HistoryOptions.h"
#include "peer/sqlite_cli.h"
#include "xservice/history/XHistory.h"

namespace {

using peertest::SqliteQuery;
std::string Sqlite(const std::string& file, const std::string& sql) { return SqliteQuery(file, sql); }

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class Call : public IHistoryCall {
 public:
  ~Call() {
    if (row) row->Release();
  }
  bool IsAutoRejected() const override { return autoRejected; }
  std::u16string GetHistoryNumber() const override { return u"+442079460123"; }
  std::u16string GetHistoryAccount() const override { return u"account-1"; }
  std::u16string GetHistoryContact() const override { return u""; }
  std::u16string GetHistoryProvider() const override { return u""; }
  std::u16string GetHistoryCreationTime() const override { return u"2026-12-28T05:00:00"; }
  XHistory::History* GetHistoryRow() const override { return row; }
  void KeepHistoryRow(XHistory::History* r) override {
    if (row) row->Release();
    row = r;
  }
  bool autoRejected = false;
  XHistory::History* row = nullptr;
};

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
    out << "BEGIN;\n";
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
    if (row.left != std::to_string(row.rows))
      EXPECT_EQ(Count("ID <= " + std::to_string(row.rows - std::stoi(row.left))), "0");
    folder.path.swap(own.path);
  }
}

TEST_F(HistoryServiceTest, AccountRowsOlderThanAWeekArePurgedAtStart) {
  Rows(3, XHistory::kTypeAccount, 8);
  Rows(2, XHistory::kTypeAccount, 6);
  Rows(4, XHistory::kTypeCall, 8);
  CHistoryService service;
  service.Start(folder.File("HistoryV2.db"), nullptr, nullptr);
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
