// Helpers of the history store rows: a connection of the test's own on the file, a trace of
// the statements the store runs, a handler that writes down what it is told, and a gate
// that holds the store's worker.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/common/Text.h"
#include "xservice/history/HistoryService.h"
#include "xservice/history/XHistory.h"

namespace history_test {

using Lines = std::vector<std::string>;

inline std::string Utf8(const XCommon::XString& s) { return XCommonImp::ToUTF8(s.data, s.length); }

// Reads the file with a connection of the test's own.
class File {
 public:
  explicit File(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~File() { sqlite3_close(db_); }
  // Every row of the query, columns joined with "|", NULL as "NULL".
  Lines Rows(const std::string& sql) {
    Lines out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return {"error: " + sql};
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i) line += "|";
        const unsigned char* t = sqlite3_column_text(s, i);
        line += t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i)) : "NULL";
      }
      out.push_back(line);
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string One(const std::string& sql) {
    Lines rows = Rows(sql);
    return rows.empty() ? "" : rows[0];
  }
  void Run(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Writes down the statements a connection runs (not the triggers' own), as prepared or
// with the bound values written in.
struct Trace {
  static int OnStatement(unsigned, void* self, void* statement, void* text) {
    const char* sql = static_cast<const char*>(text);
    if (sql[0] == '-') return 0;
    auto* trace = static_cast<Trace*>(self);
    if (!trace->expanded) {
      trace->lines.push_back(sql);
      return 0;
    }
    char* full = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    trace->lines.push_back(full ? full : "");
    sqlite3_free(full);
    return 0;
  }
  bool expanded = false;
  void Attach(XHistoryImp::Service* service) {
    sqlite3_trace_v2(service->Db().Handle(), SQLITE_TRACE_STMT, &Trace::OnStatement, this);
  }
  Lines Take() {
    Lines out;
    out.swap(lines);
    return out;
  }
  Lines lines;
};

// Writes down every notification as "kind id".
class Recorder : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Handler> {
 public:
  static std::string Id(XHistory::History* row) {
    XCommon::XString id;
    row->GetID(&id);
    return Utf8(id);
  }
  void OnSearchStarted(XHistory::Service*, XHistory::Filter*) override { lines.push_back("started"); }
  void OnSearchCompleted(XHistory::Service*, XHistory::Filter*) override { lines.push_back("completed"); }
  void OnSearchCanceled(XHistory::Service*, XHistory::Filter*) override { lines.push_back("canceled"); }
  void OnHistoryAdded(XHistory::History* r, XHistory::Service*, XHistory::Filter*) override {
    lines.push_back("added " + Id(r));
  }
  void OnHistoryAddedDetail(XHistory::History* r, XHistory::Service*, XHistory::Filter*) override {
    lines.push_back("detail " + Id(r));
  }
  void OnHistoryUpdated(XHistory::History* r, XHistory::Service*, XHistory::Filter*) override {
    lines.push_back("updated " + Id(r));
  }
  void OnHistoryReleased(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    lines.push_back("released " + Id(r));
    if (unsubscribeOnRelease) s->Unsubscribe(this, f);
  }
  void OnHistoryDeleted(XHistory::History* r, XHistory::Service*, XHistory::Filter*) override {
    lines.push_back("deleted " + Id(r));
  }
  Lines Take() {
    Lines out;
    out.swap(lines);
    return out;
  }
  Lines lines;
  bool unsubscribeOnRelease = false;
};

inline void SetText(XHistory::History* row, XError (XHistory::Contact::*set)(const char16_t*, uint32_t),
                    const std::u16string& text) {
  XHistory::Contact* c = nullptr;
  ASSERT_EQ(row->QueryContact(&c), 0);
  (c->*set)(text.data(), text.size());
  c->Release();
}

// Holds the service's worker until released, so that a queued run stays queued.
class Gate : public XCommonImp::TRefCount<XCommonImp::CRefCount> {
 public:
  void Block() {
    std::unique_lock<std::mutex> lock(mutex_);
    blocked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void WaitBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return blocked_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool blocked_ = false, open_ = false;
};

}  // namespace history_test
