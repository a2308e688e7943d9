// CHistoryService: the application's way into the history store. It opens HistoryV2.db
// when the phone starts, records the events that calls and accounts report (one row per
// call or account, one event per report), purges account rows older than a week, and cuts
// the history back once it grows past the options' limit and overflow. Application thread.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "app/framework/LocalTime.h"
#include "app/history/HistoryRecord.h"

class CDetailedErrorNoAPI;
class CHistoryOptions;
class CVariant;

namespace XHistory {
class Filter;
class History;
class Service;
}  // namespace XHistory

class CHistoryService {
 public:
  CHistoryService();
  ~CHistoryService();
  CHistoryService(const CHistoryService&) = delete;
  CHistoryService& operator=(const CHistoryService&) = delete;

  // Opens the store on path once; options bound the trim, hasCalls tells whether the phone
  // holds call objects (no trim then). A file that cannot be opened leaves the service
  // without a store: it records, counts and trims nothing, and says so in the log.
  void Start(const std::u16string& path, const CHistoryOptions* options, std::function<bool()> hasCalls);
  bool HasStore() const { return store_ != nullptr; }

  void AddCallEvent(IHistoryCall& call, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                    bool markNew);
  void AddAccountEvent(IHistoryAccount& account, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                       bool markNew);
  // Writes the row's common fields that are given (empty texts leave them) and saves it.
  void UpdateHistoryCommon(XHistory::History* row, const std::u16string& number, const std::u16string& account,
                           const std::u16string& contact, const std::u16string& provider);
  int32_t CountEntries();
  void TrimHistory();
  // Asks for a refresh of the history lists grouped by mode; the requests of one pass of
  // the application thread are served together.
  void RequestFilterRefresh(int32_t mode);
  // A fresh store filter or row, with one reference for the caller; null without a store.
  XHistory::Filter* CreateFilter();
  XHistory::History* CreateHistory(int32_t type);

  int32_t GetEntryCount() const { return entryCount_; }
  // The history time text of a local time: ISO 8601 extended, microseconds only when set.
  static std::u16string TimeText(const ptime& time);
  static std::u16string Now();

 private:
  void DeleteOldAccountEvents();
  void TrimTimer();
  void RefreshPendingFilters();
  // Fills the row's current event and saves the row, logging the time the save took.
  void WriteEvent(XHistory::History* row, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                  const char16_t* what);

  XHistory::Service* store_ = nullptr;  // counted; null until a successful Start
  const CHistoryOptions* options_ = nullptr;
  std::function<bool()> hasCalls_;
  std::set<int32_t> pendingGroupModes_;
  int32_t entryCount_ = 0;
  uint64_t timerGroup_;
};
