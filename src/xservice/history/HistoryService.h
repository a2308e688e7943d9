// The history store's service: HistoryV2.db with its schema, the rows it creates, the
// subscriptions it tells of every change, and the caches that keep one record per row and
// per event however many objects show them. Saves, counts and notifications are asked on the
// application thread; a save inside a step only takes its IDs (from counters read at the
// open) and queues its statements, which the service's worker runs in one transaction after
// the step, so that no event of the step waits for the file. Whoever reads or writes the file
// otherwise runs what is queued first. The cache sweep, queued when a search or delete ends
// and when a row's last holder outside the cache lets it go, runs on the worker too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xservice/common/Worker.h"
#include "xservice/history/HistoryData.h"
#include "xservice/history/XHistory.h"
#include "xservice/query/Database.h"
#include "xservice/query/SqlBuilder.h"

namespace XHistoryImp {

class Service : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Service, XCommonImp::Worker> {
 public:
  using HandlerOp = void (XHistory::Handler::*)(XHistory::History*, XHistory::Service*, XHistory::Filter*);

  explicit Service(const std::u16string& path);
  ~Service() override;

  XError CreateFilter(XHistory::Filter** rpFilter) override;
  XError CreateHistory(int32_t type, XHistory::History** rpHistory) override;
  XError Subscribe(XHistory::Handler* handler, XHistory::Filter* filter) override;
  XError Unsubscribe(XHistory::Handler* handler, XHistory::Filter* filter) override;
  XError GetCount(int32_t* count) override;
  XError SetUserData(void* data) override;
  XError GetUserData(void** data) override;
  XError BeginWrites() override;
  XError EndWrites() override;
  XError CommitWrites() override;
  XError GetHeldWrites(int32_t* held) override;
  XError RewriteEvents(int32_t type, int32_t from, int32_t to, XHistory::Error* error, int32_t* count) override;
  XError EndRowsLeftOpen(int32_t type, int32_t open, int64_t openValue, int32_t end, XHistory::Error* error,
                         int32_t* count) override;

  // False when the file could not be opened or is not a database: nothing is then read or
  // written, and the factory does not hand the service out.
  bool Usable() const { return usable_; }
  XQuery::Database& Db() { return db_; }
  // Held around every use of the file but a search's: SQLite's transactions belong to the
  // connection, so the worker's queued writes and a delete on another thread must not
  // interleave theirs.
  std::mutex& WriteLock() { return writeMutex_; }
  // The statements of one save or status change, run with the write lock held; false when
  // one failed (the write is then taken back alone).
  using Write = std::function<bool(XQuery::Database&)>;
  // Inside a step: queues write and answers true. Otherwise runs it now, after everything
  // queued, in a transaction of its own, so that it is stored when it is answered; refused
  // (false) while the disk still refuses writes held before it.
  bool RunOrQueue(Write write);
  // Runs what is queued, in one transaction (FlushLocked with the write lock held); before
  // any other read or write of the file. Any thread.
  void Flush();
  bool FlushLocked();
  // FlushLocked before a write of its own: false while writes the disk refused are still held.
  bool FlushBeforeWrite();
  // The next free ID of a table: AUTOINCREMENT's, counted from what the file held at the
  // open, so that a save knows its IDs before its statements run.
  enum IdTable { kRowIds, kDetailIds, kErrorIds };
  int32_t NextId(IdTable table) { return ++lastIds_[table]; }
  // The error a save is applying to its row: its values are not in the file until the
  // queued write has run, so a record taking it reads them here (application thread).
  const XHistoryData::Error* SavingError() const { return savingError_; }
  void SetSavingError(const XHistoryData::Error* error) { savingError_ = error; }

  // What a delete runs in: the queued writes first, then a transaction of its own, with the
  // write lock held. Leaving scope uncommitted takes the delete back.
  class WriteScope {
   public:
    explicit WriteScope(Service& service);
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    ~WriteScope();
    bool Active() const { return active_; }
    bool Commit();

   private:
    Service& service_;
    std::lock_guard<std::mutex> lock_;
    bool active_ = false;
  };
  // Lookup rows (the texts of "Phone", "Normal", "Contact", "Account", "Provider", "Mapped",
  // and the "Error" rows) are not deleted with the rows that name them (the reference runs
  // from the row to the lookup): every delete removes the ones no row names any more, in
  // its transaction.
  static bool DeleteUnusedLookups(XQuery::Database& db);
  // After a delete, with the write lock held and no transaction open: when no history row
  // is left, the file is compacted.
  void GiveSpaceBackWhenEmpty();
  // One row a search read, as the shared object for its row ID (application thread): the
  // cached record takes the values read, a detail new to the cache is applied to it once.
  XHistory::History* MergeSearchRow(XHistoryData::History* row, XHistoryData::Detail* detail,
                                    XHistoryData::Error* error, int32_t groupMode);
  static const XQuery::Table& HistoryTable();
  static const XQuery::Table& DetailTable();
  static const XQuery::Table& ErrorTable();

  // Tells every subscription whose filter matches the row, on a copy of the set: handlers
  // may subscribe and unsubscribe while they are called.
  void Notify(XHistory::History* row, HandlerOp op);
  void TrackRow(XHistoryData::History* record);
  void TrackDetail(XHistoryData::Detail* detail);
  // The cache sweep: rows held by nothing but the cache leave it and are reported released
  // (at once when synchronous, else from the application thread).
  void ReleaseUnusedRows(bool synchronous);
  // Queues one sweep on the worker unless one is queued and not yet started: rows let go one
  // by one ask for a sweep each, and one pass takes them all. Any thread.
  void QueueSweep();
  // Creates what is missing, adds missing columns, recreates the views and triggers: the
  // statements of every start, run again by the rows that check a second start.
  void CreateSchema();

 protected:
  void OnFinalRelease() override;

 private:
  void SweepOnWorker();
  void NotifyReleasedRows();
  // report runs on the application thread, the service held until it has run or is dropped.
  void PostToOwner(std::function<void(Service*)> report);
  // Tells the subscribed handlers how many writes the disk refused are held, when that changed.
  void ReportHeld(int32_t held);
  void NotifyHeld(int32_t held);
  // The log's copy back into the file, asked by the commit that made it long.
  void CheckpointOnWorker();
  void FlushOnWorker();
  void ReadLastIds();
  static const std::vector<std::string>& UnusedLookupDeletes();

  uint64_t group_ = 0;  // deferred calls to the application thread
  XQuery::Database db_;
  bool usable_ = false;
  void* userData_ = nullptr;
  std::mutex writeMutex_;
  std::mutex pendingMutex_;  // guards the three below; never held while a statement runs
  int gathering_ = 0;        // the depth of BeginWrites
  std::vector<Write> pending_;
  bool flushQueued_ = false;  // a flush is posted to the worker and has not started
  std::vector<Write> held_;   // the writes the disk refused, to write again first; under writeMutex_
  std::atomic<int32_t> heldWrites_{0};  // their count as last reported
  std::atomic<int32_t> lastIds_[3] = {0, 0, 0};
  const XHistoryData::Error* savingError_ = nullptr;
  std::mutex cacheMutex_;                               // guards the three caches below; never held while handlers run
  std::map<int32_t, XHistoryData::Detail*> details_;    // counted
  std::map<int32_t, XHistoryData::History*> released_;  // counted; swept, not yet reported
  std::map<int32_t, XHistoryData::History*> live_;      // counted
  // Rows let go since the freed heap was last handed back; under cacheMutex_.
  size_t releasedSinceTrim_ = 0;
  // A sweep is queued and has not started: cleared as it starts, so a row let go during
  // its pass queues the next one.
  std::atomic<bool> sweepQueued_{false};
  // A checkpoint is queued and has not started.
  std::atomic<bool> checkpointQueued_{false};
  // Ordered by filter, then handler; both counted. Application thread only.
  std::set<std::pair<XHistory::Filter*, XHistory::Handler*>> subscriptions_;
};

}  // namespace XHistoryImp
