// CHistoryService: the application's way into the history store. It opens HistoryV2.db
// when the phone starts (on a thread of its own; the first use waits for it), records the
// events that calls and accounts report (one row per call or account, one event per report),
// purges account rows older than a week, and cuts the history back once it grows past the
// options' limit and overflow. Application thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "app/framework/LocalTime.h"
#include "app/history/HistoryListFilter.h"
#include "app/history/HistoryRecord.h"

class CDetailedErrorNoAPI;
class CHistoryCountFilter;
class CHistoryDeleteFilter;
class CHistoryDetailCommon;
class CHistoryOptions;
class CPhone;
class CVariant;

namespace XHistory {
class Filter;
class History;
class Service;
}  // namespace XHistory

class CHistoryService {
 public:
  explicit CHistoryService(CPhone* phone = nullptr);
  ~CHistoryService();
  CHistoryService(const CHistoryService&) = delete;
  CHistoryService& operator=(const CHistoryService&) = delete;

  // Opens the store on path once; options bound the trim, hasCalls tells whether the phone
  // holds call objects (no trim then). A file that cannot be opened leaves the service
  // without a store: it records, counts and trims nothing, and says so in the log. The file
  // is opened on a thread of its own: Start returns at once, and every use of the service
  // (these calls, a step, a row or filter made) waits until the open has ended and then
  // finishes the start here (the purge of old account rows, the count, the trim), as does the
  // scheduler event the open's end posts when nothing used it before.
  void Start(const std::u16string& path, const CHistoryOptions* options, std::function<bool()> hasCalls);
  bool HasStore() const { return Store() != nullptr; }
  // The store (not counted for the caller), null without one.
  XHistory::Service* GetStore() const { return Store(); }

  // The history writes of one step of the phone (the handling of one engine event, say):
  // one transaction, committed on the store's worker when the outermost step ends, so that
  // the step's events do not wait for the file. Steps nest; nothing without a store.
  class Step {
   public:
    explicit Step(const CHistoryService& service);
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    ~Step();

   private:
    XHistory::Service* store_;  // counted
  };
  // Commits at once what the steps so far have written (for a writer that reports it).
  void CommitWrites();

  // kept, when given, takes the written event with one reference (null when none was written),
  // for RewriteEventError.
  void AddCallEvent(IHistoryCall& call, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                    bool markNew, XHistory::History** kept = nullptr);
  // Writes error in place of the error a kept event was written with, and saves it: the row
  // reads the new error where it read the old one.
  void RewriteEventError(XHistory::History* event, const CDetailedErrorNoAPI& error);
  // Deletes the row a call has written so far and lets go of it: a call rejected on arrival
  // has already reported its creation when the rejection is decided.
  void DiscardCallRow(IHistoryCall& call);
  // One event of the message for one of its contacts: the first makes that contact's row.
  // kept, when given, takes the written event with one reference, for RewriteEvent.
  void AddMessageEvent(IHistoryMessage& message, const std::u16string& contact, uint32_t code, const CVariant& value,
                       const CDetailedErrorNoAPI* error, bool markNew, XHistory::History** kept = nullptr);
  // The kept event becomes one of code, with error (when it is one), and is saved: the row
  // reads it in its place.
  void RewriteEvent(XHistory::History* event, uint32_t code, const CDetailedErrorNoAPI* error);
  // The kept event's integer becomes value, dated now, and is saved: a call in talk records its
  // length so, for a start after a crash to read.
  void RewriteEventValue(XHistory::History* event, int64_t value);
  // The store's report of the writes the disk refused (held, kept to write again; 0 once
  // written): told to the client, and written again every kRetryHeldSeconds until they are in.
  void OnWritesHeld(int32_t held);
  void AddAccountEvent(IHistoryAccount& account, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                       bool markNew);
  // Writes the row's common fields that are given (empty texts leave them) and saves it.
  void UpdateHistoryCommon(XHistory::History* row, const std::u16string& number, const std::u16string& account,
                           const std::u16string& contact, const std::u16string& provider);
  // The same with a contact: its store identifier, else the one it keeps; a stored contact of
  // a contact service becomes the contact of the row's common detail.
  void UpdateHistoryCommon(XHistory::History* row, const std::u16string& number, const std::u16string& account,
                           IHistoryContact* contact, const std::u16string& provider);
  // The row's common detail (its user data), made for number when the row has none yet; the
  // row holds it.
  CHistoryDetailCommon* GetOrCreateDetailCommon(XHistory::History* row, const std::u16string& number);
  // Detaches the row's user data and releases the reference the row held.
  void ReleaseHistoryUserData(XHistory::History* row);
  int32_t CountEntries();
  void TrimHistory();
  // Asks for a refresh of the history lists grouped by mode; the requests of one pass of
  // the application thread are served together.
  void RequestFilterRefresh(int32_t mode);
  // A fresh store filter or row, with one reference for the caller; null without a store.
  XHistory::Filter* CreateFilter();
  XHistory::History* CreateHistory(int32_t type);
  // A new delete filter (one reference for the caller); it deletes nothing without a store.
  CHistoryDeleteFilter* CreateDeleteFilter(const std::u16string& name);

  // The count filters alive: a recount still running when the service goes is dropped, so
  // that its filter, the count filter and its owner do not keep one another forever.
  void AddCountFilter(CHistoryCountFilter* filter) { countFilters_.insert(filter); }
  void RemoveCountFilter(CHistoryCountFilter* filter) { countFilters_.erase(filter); }

  // The history lists the user interface shows: kept (one reference each) in the order
  // they came, refreshed by group mode and searched for common details to reset.
  void AddListFilter(IHistoryListFilter* filter);
  // Every occurrence goes; true when there was one.
  bool RemoveListFilter(IHistoryListFilter* filter);
  const std::vector<IHistoryListFilter*>& GetListFilters() const { return listFilters_; }
  // Gives a fresh default contact to every common detail of a kept list's rows whose
  // contact select accepts (a contact service re-created, a contact removed); what names
  // the reason in the log.
  void ResetCommonDetails(const std::u16string& what, const std::function<bool(CHistoryDetailCommon&)>& select);

  int32_t GetEntryCount() const { return Store() ? entryCount_ : 0; }
  // The history time text of a local time: ISO 8601 extended, microseconds only when set.
  static std::u16string TimeText(const ptime& time);
  static std::u16string Now();

 private:
  // What the open on its thread gives: the store's result code and the store (counted).
  struct Opened {
    int64_t result = -1;
    XHistory::Service* store = nullptr;
    int textsLeft = 0;  // texts an earlier run left awaiting their answer, failed at the open
    int callsLeft = 0;  // calls an earlier run left in talk, ended at the open
  };
  static constexpr int kRetryHeldSeconds = 5;
  bool retryScheduled_ = false;  // a retry of the writes the disk refused is scheduled
  void RetryHeldWrites();
  // The store once its open has ended, the start finished; null without one.
  XHistory::Service* Store() const;
  void FinishStart(Opened opened);
  void DeleteOldAccountEvents();
  void TrimTimer();
  void RefreshPendingFilters();
  // Fills the row's current event and saves the row, logging the time the save took.
  void WriteEvent(XHistory::History* row, uint32_t code, const CVariant& value, const CDetailedErrorNoAPI* error,
                  const char16_t* what);

  class ReleaseWatcher;

  CPhone* phone_;                       // the owner; not counted
  XHistory::Service* store_ = nullptr;  // counted; null until a successful Start
  // The open still running on its thread; invalid once taken (or never started).
  mutable std::future<Opened> opening_;
  std::u16string path_;  // for the log
  // Told of every row the store lets go, to release the common detail the row held.
  ReleaseWatcher* watcher_ = nullptr;        // counted
  XHistory::Filter* watchFilter_ = nullptr;  // counted; no criteria
  // The common details attached to rows; released with the service when a row outlives it.
  std::set<CHistoryDetailCommon*> commons_;
  std::set<CHistoryCountFilter*> countFilters_;   // not counted; each removes itself when it goes
  std::vector<IHistoryListFilter*> listFilters_;  // counted through GetListCount
  const CHistoryOptions* options_ = nullptr;
  std::function<bool()> hasCalls_;
  std::set<int32_t> pendingGroupModes_;
  bool refreshScheduled_ = false;  // one refresh job at a time gathers the requests
  std::chrono::steady_clock::time_point lastRefresh_{};
  static constexpr int kRefreshGatherMilliseconds = 100;
  int32_t entryCount_ = 0;
  uint64_t timerGroup_;
};
