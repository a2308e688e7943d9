// The result manager over real rows: what it keeps, what it passes on, and its refusals.
#include <gtest/gtest.h>

#include <string>

#include "HistoryTestKit.h"
#include "TempFolder.h"
#include "TestContext.h"

namespace {

using namespace history_test;

// Runs the result manager against two saved call rows, IDs 1 and 2, in a store made fresh for each
// test. The tests call the manager's handler methods directly, as a search or subscription would,
// then read back what it kept through Collected and what it passed on through the Recorder behind
// it.
class HistoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string path = folder.File("HistoryV2.db");
    ASSERT_EQ(XHistory::CreateService(path.data(), path.size(), &service), 0);
    // By reference, so the new rows land in the fixture's array, whose null entries CreateHistory
    // needs as empty out-parameters.
    for (XHistory::History*& row : rows) {
      ASSERT_EQ(service->CreateHistory(XHistory::kTypeCall, &row), 0);
      row->SetDate(u"2026-12-28T05:00:00", 19);
      XHistory::Detail* d = nullptr;
      row->GetDetail(&d);
      d->SetEvent(0x10001000);
      d->Release();
      ASSERT_EQ(row->Save(), 0);
    }
  }
  // The deferred calls run last, so that work queued by these releases is done while the context
  // is still installed.
  void TearDown() override {
    for (XHistory::History* row : rows) row->Release();
    service->Release();
    installed.context.RunDeferred();
  }
  // Joins the IDs of the kept rows in list order, as in "1 2", or gives an empty string when there
  // are none. Both pointers start null in each round because GetAt fills only empty ones, and each
  // reference it hands out is released here.
  std::string Collected(XHistory::Manager* manager) {
    int32_t count = 0;
    manager->GetCount(&count);
    std::string out;
    for (int32_t i = 0; i < count; ++i) {
      XHistory::History* row = nullptr;
      XHistory::Service* from = nullptr;
      EXPECT_EQ(manager->GetAt(static_cast<uint32_t>(i), &row, &from), 0);
      EXPECT_EQ(from, service);
      out += (out.empty() ? "" : " ") + Recorder::Id(row);
      row->Release();
      from->Release();
    }
    return out;
  }

  // Declared first, so it is in place before SetUp creates the service, which answers -7 without a
  // context, and is destroyed after the folder.
  InstalledContext installed;
  Folder folder;
  XHistory::Service* service = nullptr;
  XHistory::History* rows[2] = {};
};

TEST_F(HistoryManagerTest, KeepsAddedRowsAndPassesEveryReportOn) {
  struct Row {
    const char* what;
    void (XHistory::Handler::*report)(XHistory::History*, XHistory::Service*, XHistory::Filter*);
    std::string kept;  // the rows collected after the report of row 1 then row 2
    Lines passed;
  };
  const Row table[] = {
      {"added, passed on as a detail", &XHistory::Handler::OnHistoryAdded, "1 2", {"detail 1", "detail 2"}},
      {"a detail", &XHistory::Handler::OnHistoryAddedDetail, "1 2", {"detail 1", "detail 2"}},
      {"updated", &XHistory::Handler::OnHistoryUpdated, "", {"updated 1", "updated 2"}},
      {"released", &XHistory::Handler::OnHistoryReleased, "", {"released 1", "released 2"}},
      {"deleted", &XHistory::Handler::OnHistoryDeleted, "", {"deleted 1", "deleted 2"}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    auto* inner = new Recorder;
    XHistory::Manager* manager = nullptr;
    ASSERT_EQ(XHistory::CreateManager(inner, &manager), 0);
    inner->Release();  // the manager holds it
    for (XHistory::History* r : rows) (manager->*row.report)(r, service, nullptr);
    EXPECT_EQ(Collected(manager), row.kept);
    // Take also empties the recorder, so the check after the search reports sees those three lines
    // alone.
    EXPECT_EQ(inner->Take(), row.passed);
    manager->OnSearchStarted(service, nullptr);
    manager->OnSearchCompleted(service, nullptr);
    manager->OnSearchCanceled(service, nullptr);
    EXPECT_EQ(inner->Take(), (Lines{"started", "completed", "canceled"}));
    manager->Release();
  }
}

TEST_F(HistoryManagerTest, RefusesWhatItDoesNotHold) {
  XHistory::Manager* manager = nullptr;
  ASSERT_EQ(XHistory::CreateManager(nullptr, &manager), 0);
  XHistory::Manager* taken = manager;
  // The pointer already holds a manager, so the call is refused with -1.
  EXPECT_EQ(XHistory::CreateManager(nullptr, &taken), -1);
  XHistory::History* row = nullptr;
  XHistory::Service* from = nullptr;
  EXPECT_EQ(manager->GetAt(0, &row, &from), -2);
  EXPECT_TRUE(installed.context.Logged('E', "Out of range"));
  // Without an inner handler it still collects; a deleted row stays listed.
  manager->OnHistoryAdded(rows[0], service, nullptr);
  manager->OnHistoryDeleted(rows[0], service, nullptr);
  EXPECT_EQ(Collected(manager), "1");
  // An out-parameter that is not empty is left alone; the other is filled.
  XHistory::History* busy = rows[1];
  EXPECT_EQ(manager->GetAt(0, &busy, &from), 0);
  EXPECT_EQ(busy, rows[1]);
  EXPECT_EQ(from, service);
  // Only this reference is new: busy was not filled, so rows[1] keeps the one that TearDown
  // releases.
  from->Release();
  manager->Release();
}

}  // namespace
