// The history benchmarks' fixture: a HistoryV2.db of many rows written by the sqlite3 CLI
// through the store's views, a handler keeping what a search delivers, and the process's
// resident size.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/history/XHistory.h"

namespace history_bench {

// A handler that keeps every row a search delivers until Drop.
class Collector : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Handler> {
 public:
  ~Collector() override { Drop(); }
  void Drop() {
    for (XHistory::History* row : rows) row->Release();
    rows.clear();
  }
  void OnSearchStarted(XHistory::Service*, XHistory::Filter*) override {}
  void OnSearchCompleted(XHistory::Service*, XHistory::Filter*) override { done = true; }
  void OnSearchCanceled(XHistory::Service*, XHistory::Filter*) override { done = true; }
  void OnHistoryAdded(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryAddedDetail(XHistory::History* row, XHistory::Service*, XHistory::Filter*) override {
    row->AddRef();
    rows.push_back(row);
  }
  void OnHistoryUpdated(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryReleased(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryDeleted(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  std::vector<XHistory::History*> rows;
  bool done = false;
};


inline long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The fixture through the views and triggers, in one transaction: 70 % calls with four
// events, 20 % messages with two, 10 % account rows with two; 5,000 contacts, 20 accounts.
inline void WriteFixture(const std::string& file, int rows) {
  const std::string script = file + ".fixture.sql";
  std::ofstream out(script);
  // A store that made the schema may still be closing its write-ahead log: wait for it.
  out << ".timeout 10000\nBEGIN;\n";
  for (int i = 1; i <= rows; ++i) {
    const int kind = i % 10;
    const int type = kind < 7 ? 16 : kind < 9 ? 32 : 48;
    char date[32];
    snprintf(date, sizeof date, "2026-%02d-%02dT%02d:%02d:%02d", 1 + i / 2600000 % 12, 1 + i / 100000 % 28,
             i / 3600 % 24, i / 60 % 60, i % 60);
    out << "INSERT INTO HistoryView(ID, Date, Type, Status, Phone, Account, Contact) VALUES (" << i << ", '" << date
        << "', " << type << ", " << (i % 3 == 0 ? 1 : 2) << ", '+44207946" << (i % 5000) << "', 'acc-" << (i % 20)
        << "', " << (type == 48 ? std::string("''") : "'c-" + std::to_string(i % 5000) + "'") << ");\n";
    const auto event = [&](long code, long integer) {
      out << "INSERT INTO DetailView(History, Event, Date, Integer) VALUES (" << i << ", " << code << ", '" << date
          << "', " << integer << ");\n";
    };
    if (type == 16) {
      event(0x10001000, 1 + i % 2);
      event(0x10001100, i % 3 == 0 ? 1 : 4);
      event(0x10001200, 1 + i % 3);
      event(0x10001500, i % 600);
    } else if (type == 32) {
      event(0x20001000, 1 + i % 2);
      event(0x20001600, 1);
    } else {
      event(0x30001000, 1);
      event(0x30001000, 2);
    }
  }
  out << "COMMIT;\n";
  out.close();
  if (std::system(("sqlite3 '" + file + "' < '" + script + "'").c_str()) != 0) fprintf(stderr, "fixture failed\n");
  std::filesystem::remove(script);
}

}  // namespace history_bench
