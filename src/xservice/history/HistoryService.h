// The history store's service: HistoryV2.db with its schema, the rows it creates, the
// subscriptions it tells of every change, and the caches that keep one record per row and
// per event however many objects show them. Writes, counts and notifications run on the
// application thread, the commit of a step's gathered writes on the service's worker; the
// cache sweep, queued when a search or delete ends and when a row's last holder outside the
// cache lets it go, runs on the worker too.
#pragma once

#include <atomic>
#include <cstdint>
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

  // False when the file could not be opened or is not a database: nothing is then read or
  // written, and the factory does not hand the service out.
  bool Usable() const { return usable_; }
  XQuery::Database& Db() { return db_; }
  // Held around every write: SQLite's transactions belong to the connection, so a save on
  // the application thread and a delete on the worker must not interleave theirs.
  std::mutex& WriteLock() { return writeMutex_; }

  // What one write runs in, with the write lock held: a savepoint in the gathered writes'
  // transaction while it is open (a save of the application thread inside BeginWrites opens
  // it), else a transaction of its own. A write that joined while no step gathers any more
  // commits the whole transaction with itself, so that it is stored when it is answered.
  // Leaving scope uncommitted takes back this write only.
  class WriteScope {
   public:
    WriteScope(Service& service, bool gathers);
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    ~WriteScope();
    bool Active() const { return active_; }
    bool Commit();

   private:
    Service& service_;
    std::lock_guard<std::mutex> lock_;
    bool joined_ = false;  // a savepoint in the gathered transaction
    bool active_ = false;
  };
  // Error rows are not deleted with their events (the reference runs from the event to the
  // error): every delete removes the ones no event refers to any more, in its transaction.
  static bool DeleteUnusedErrors(XQuery::Database& db);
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
  // The log's copy back into the file, asked by the commit that made it long.
  void CheckpointOnWorker();
  void CommitOnWorker();
  // Commits the gathered writes' transaction, if open; under the write lock.
  bool CommitGatheredLocked();

  uint64_t group_ = 0;  // deferred calls to the application thread
  XQuery::Database db_;
  bool usable_ = false;
  void* userData_ = nullptr;
  std::mutex writeMutex_;
  // Under writeMutex_: the depth of BeginWrites, and whether the gathered writes' transaction
  // is open (it stays open after the last EndWrites until the worker commits it).
  int gathering_ = 0;
  bool gatheredOpen_ = false;
  bool commitQueued_ = false;
  int gatheredSteps_ = 0;  // steps ended in the open transaction
  static constexpr int kMostGatheredSteps = 16;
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
