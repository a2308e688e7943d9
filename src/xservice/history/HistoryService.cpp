// The history store's service; see HistoryService.h.
#include "xservice/history/HistoryService.h"

#include <malloc.h>

#include <algorithm>
#include <memory>

#include "xservice/common/Deferred.h"
#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/history/Filter.h"
#include "xservice/history/HistoryRecords.h"
#include "xservice/history/HistoryRow.h"
#include "xservice/query/StoredPasswords.h"

namespace XHistoryImp {

namespace {

// Rows let go from which on the sweep returns the freed memory to the system.
constexpr size_t kReturnMemoryAfterRows = 1000;

XQuery::Table MakeHistoryTable() {
  XQuery::Table table("History", "HistoryView");
  table.AddColumn("ID", XQuery::kRowId);
  table.AddColumn("Date", XQuery::kText);
  table.AddColumn("Type", XQuery::kInteger);
  XQuery::AddHistoryColumns(table);
  return table;
}

XQuery::Table MakeErrorTable() {
  XQuery::Table table("Error", "ErrorView");
  table.AddColumn("ID", XQuery::kRowId);
  XQuery::AddErrorColumns(table);
  return table;
}

}  // namespace

// The table definitions are never destroyed: a worker still ending its search while the
// process exits (its service went, the thread lets go of it last) reads them after the
// exit handlers have run.
const XQuery::Table& Service::HistoryTable() {
  static const XQuery::Table* table = new XQuery::Table(MakeHistoryTable());
  return *table;
}

const XQuery::Table& Service::DetailTable() {
  static const XQuery::Table* table = new XQuery::Table(XQuery::DetailTableDefinition());
  return *table;
}

const XQuery::Table& Service::ErrorTable() {
  static const XQuery::Table* table = new XQuery::Table(MakeErrorTable());
  return *table;
}

Service::Service(const std::u16string& path) {
  XCommonImp::NewDeferredGroup(&group_);
  usable_ = db_.Open(path);
  // Saves run on the application thread: with the rollback journal each commit wrote, synced
  // and deleted a journal file, and a registration's few saves held its event back for ms.
  if (usable_ && !db_.UseWriteAheadLog()) {
    XLOG_WARNING("History store without write-ahead log");
  } else if (usable_) {
    // The log's copy back into the file syncs it twice: on the worker, not in the save
    // (the application thread's, mostly) that made the log long.
    db_.CheckpointElsewhere([this] {
      if (!checkpointQueued_.exchange(true, std::memory_order_acq_rel)) Post(this, &Service::CheckpointOnWorker);
    });
  }
  // A save's statements, run through the views' triggers inside a transaction, keep the
  // pages they change in a statement journal that SQLite spills into a temporary file once
  // it passes 64 KiB: hundreds of writes to that file for every save, on the saving thread.
  if (usable_ && !db_.Execute("PRAGMA temp_store = MEMORY")) XLOG_WARNING("History store's journals on file");
  // A deleted number must not stay readable in the file's free space.
  if (usable_ && !db_.Execute("PRAGMA secure_delete = ON")) XLOG_WARNING("History store without secure delete");
  if (usable_) CreateSchema();
  if (usable_) {
    // Before any search reads them: numbers an earlier run stored with a password.
    const int rewritten = XQuery::RewriteStoredPasswords(
        db_, {{"Phone", "Phone", {{"History", "Phone"}}}, {"Normal", "Normal", {{"History", "Normal"}}}});
    if (rewritten != 0) XLOG_INFO("History store: %d stored numbers rewritten without their password", rewritten);
  }
  if (usable_) ReadLastIds();
}

void Service::ReadLastIds() {
  const char* const tables[] = {"History", "Detail", "Error"};
  for (int t = kRowIds; t <= kErrorIds; ++t) {
    // The sequence keeps the IDs of deleted rows from being given again; the largest ID
    // covers a file whose sequence lost its row.
    int32_t last = 0;
    for (const std::string& sql :
         {std::string("SELECT max(\"ID\") FROM \"") + tables[t] + "\"",
          std::string("SELECT seq FROM sqlite_sequence WHERE name = '") + tables[t] + "'"}) {
      XQuery::Statement s = db_.Prepare(sql);
      if (!s.Empty() && s.StepRow()) last = std::max(last, s.ColumnInt(0));
    }
    lastIds_[t] = last;
  }
}

Service::~Service() {
  XCommonImp::CancelDeferred(&group_);
  {
    // A step that ended after the final release: its flush found no worker.
    std::lock_guard<std::mutex> lock(writeMutex_);
    FlushLocked();
  }
  for (auto& [id, d] : details_) d->Release();
  for (auto& [id, r] : released_) r->Release();
  for (auto& [id, r] : live_) r->Release();
  for (auto& [filter, handler] : subscriptions_) {
    filter->Release();
    handler->Release();
  }
}

void Service::OnFinalRelease() {
  // The worker's sweep or log checkpoint still running wrote the file after the phone that
  // let go had gone (and the file was closed on the worker later still): both end here.
  StopAndWait();
  {
    // The worker's queued flush went with the stop: what the steps queued is written here.
    {
      std::lock_guard<std::mutex> pending(pendingMutex_);
      gathering_ = 0;
    }
    std::lock_guard<std::mutex> lock(writeMutex_);
    FlushLocked();
  }
  // A pending report of released rows is dropped: nobody is told of those rows.
  uint64_t group;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    group = group_;
    group_ = 0;
  }
  XCommonImp::CancelDeferred(&group);
}

void Service::CreateSchema() {
  for (const XQuery::Table* table : {&ErrorTable(), &DetailTable(), &HistoryTable()}) XQuery::OpenTable(db_, *table);
  XQuery::CreateIndex(db_, "History", "Date");
  XQuery::CreateIndex(db_, "History", "Type");
  XQuery::CreateIndex(db_, "History", "Status");
  XQuery::CreateIndex(db_, "Detail", "Date");
  XQuery::CreateIndex(db_, "Detail", "Event");
  XQuery::CreateIndex(db_, "Detail", "String");
  XQuery::CreateIndex(db_, "Detail", "Integer");
}

XError Service::CreateFilter(XHistory::Filter** rpFilter) {
  if (!XOUT_IS_EMPTY(rpFilter, "rpTarget")) return XErrorCode::kInvalidArgument;
  *rpFilter = new Filter(this);
  return XErrorCode::kOk;
}

const std::vector<std::string>& Service::UnusedLookupDeletes() {
  static const auto* statements =
      new std::vector<std::string>(XQuery::Schema::UnusedLookupDeletesSql({&HistoryTable(), &DetailTable()}, {"Error"}));
  return *statements;
}

bool Service::DeleteUnusedLookups(XQuery::Database& db) {
  for (const std::string& sql : UnusedLookupDeletes()) {
    if (!db.ExecuteKept(sql)) return false;
  }
  return true;
}

void Service::GiveSpaceBackWhenEmpty() {
  XQuery::Statement any = db_.Prepare("SELECT 1 FROM \"History\" LIMIT 1");
  if (any.Empty() || any.StepRow()) return;
  any.Finalize();
  // Secure delete zeroed what the delete freed; the free pages go as well, so that the file
  // is as small as an empty history's. Refused while a search reads on the worker: the
  // next delete of everything tries again.
  if (!db_.Execute("VACUUM")) XLOG_WARNING("History store not compacted after its last row was deleted");
}

XHistory::History* Service::MergeSearchRow(XHistoryData::History* row, XHistoryData::Detail* detail,
                                           XHistoryData::Error* error, int32_t groupMode) {
  XHistoryData::History* record;
  XHistoryData::Detail* cached;
  bool newDetail = false;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    // The record is held from here, under the lock: a sweep on the worker that found it held
    // by the cache alone between this lookup and the row object's reference would let it go
    // while the row shows it, and the next search would read a second record for the ID.
    auto live = live_.find(row->id);
    if (live != live_.end()) {
      record = live->second;
      record->date = row->date;
      record->status = row->status;
      record->phone = row->phone;
      record->normal = row->normal;
      record->account = row->account;
      record->contact = row->contact;
      record->provider = row->provider;
    } else {
      auto released = released_.find(row->id);
      if (released != released_.end()) {
        released->second->Release();
        released_.erase(released);
      }
      record = row;
      record->AddRef();
      record->cached = true;
      live_.emplace(row->id, record);
    }
    record->AddRef();
    auto known = details_.find(detail->id);
    if (known != details_.end()) {
      cached = known->second;
      cached->CopyValues(*detail);
    } else {
      cached = detail;
      cached->AddRef();
      details_.emplace(detail->id, cached);
      newDetail = true;
    }
  }
  if (newDetail) record->ApplyDetail(this, cached);
  auto* shown = new History(this, record, cached, error && error->id != 0 ? error : nullptr, groupMode);
  record->Release();
  return shown;
}

XError Service::CreateHistory(int32_t type, XHistory::History** rpHistory) {
  if (!XOUT_IS_EMPTY(rpHistory, "rpTarget")) return XErrorCode::kInvalidArgument;
  auto* record = XHistoryData::NewRecord(type);
  auto* detail = new XHistoryData::Detail;
  *rpHistory = new History(this, record, detail, nullptr);
  record->Release();
  detail->Release();
  return XErrorCode::kOk;
}

XError Service::Subscribe(XHistory::Handler* handler, XHistory::Filter* filter) {
  if (!handler || !filter) {
    XLOG_ERROR("pHandler and pFilter must be valid pointers");
    return XErrorCode::kInvalidArgument;
  }
  if (!subscriptions_.emplace(filter, handler).second) {
    XLOG_WARNING("Already subscribed");
    return XErrorCode::kFailed;
  }
  filter->AddRef();
  handler->AddRef();
  return XErrorCode::kOk;
}

XError Service::Unsubscribe(XHistory::Handler* handler, XHistory::Filter* filter) {
  auto at = subscriptions_.find({filter, handler});
  if (at == subscriptions_.end()) {
    XLOG_WARNING("Already unsubscribed");
    return XErrorCode::kFailed;
  }
  ReleaseUnusedRows(true);
  // Looked up again: a released-row handler may have changed the set.
  at = subscriptions_.find({filter, handler});
  if (at != subscriptions_.end()) {
    subscriptions_.erase(at);
    filter->Release();
    handler->Release();
  }
  return XErrorCode::kOk;
}

XError Service::GetCount(int32_t* count) {
  if (!count) return XErrorCode::kInvalidArgument;
  Flush();
  XQuery::Statement s = db_.Prepare("SELECT COUNT(\"ID\")\nFROM \"HistoryView\" AS \"History\"");
  if (!usable_ || s.Empty() || !s.StepRow()) {
    XLOG_ERROR("Error counting entries");
    return XErrorCode::kFailed;
  }
  *count = s.ColumnInt(0);
  return XErrorCode::kOk;
}

XError Service::SetUserData(void* data) {
  userData_ = data;
  return XErrorCode::kOk;
}

XError Service::GetUserData(void** data) {
  if (!data) return XErrorCode::kInvalidArgument;
  *data = userData_;
  return XErrorCode::kOk;
}

void Service::Notify(XHistory::History* row, HandlerOp op) {
  std::vector<std::pair<XHistory::Filter*, XHistory::Handler*>> copy(subscriptions_.begin(), subscriptions_.end());
  for (auto& [filter, handler] : copy) {
    filter->AddRef();
    handler->AddRef();
  }
  for (auto& [filter, handler] : copy) {
    if (filter->Match(row) == 0) (handler->*op)(row, this, filter);
  }
  for (auto& [filter, handler] : copy) {
    filter->Release();
    handler->Release();
  }
}

void Service::TrackRow(XHistoryData::History* record) {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  if (live_.count(record->id)) return;
  auto released = released_.find(record->id);
  if (released != released_.end()) {
    released->second->Release();
    released_.erase(released);
  }
  record->AddRef();
  record->cached = true;
  live_.emplace(record->id, record);
}

void Service::TrackDetail(XHistoryData::Detail* detail) {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  if (details_.count(detail->id)) return;
  auto* copy = new XHistoryData::Detail;
  copy->id = detail->id;
  copy->CopyValues(*detail);
  details_.emplace(detail->id, copy);
}

void Service::ReleaseUnusedRows(bool synchronous) {
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    std::set<int32_t> gone;
    for (auto it = live_.begin(); it != live_.end();) {
      XHistoryData::History* record = it->second;
      // Read, not probed with a reference of its own: a row object dropping its reference
      // meanwhile would see the probe's and take the record for still held, and ask for no
      // sweep. New references to a cached record are taken under the lock or from a holder.
      if (record->UseCount() != 1) {
        ++it;
        continue;
      }
      auto [at, added] = released_.emplace(it->first, record);
      if (!added) {
        at->second->Release();
        at->second = record;
      }
      record->cached = false;
      gone.insert(it->first);
      it = live_.erase(it);  // the cache's reference moves to the released rows
    }
    for (auto it = details_.begin(); it != details_.end();) {
      if (gone.count(it->second->history)) {
        it->second->Release();
        it = details_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (synchronous) {
    NotifyReleasedRows();
    return;
  }
  PostToOwner(&Service::NotifyReleasedRows);
}

void Service::PostToOwner(std::function<void(Service*)> report) {
  // The report holds the service until it has run or been dropped: a sweep or a flush that
  // ends on the worker while the owner lets go would otherwise post a call to a freed service.
  struct Hold {
    explicit Hold(Service* s) : service(s) { service->AddInternalRef(); }
    ~Hold() { service->ReleaseInternalRef(); }
    Service* service;
  };
  // Posted under the lock the final release clears the group with: a report posted after
  // that group was cancelled would stay queued for good, and hold the service (and its
  // finished thread, never joined) until the process ends. The hold only then: taken and
  // dropped in the destructor's flush, it deleted the service a second time.
  std::lock_guard<std::mutex> lock(cacheMutex_);
  if (group_ == 0) return;
  auto hold = std::make_shared<Hold>(this);
  XCommonImp::PostCall(group_, [hold, report = std::move(report)] {
    if (!hold->service->IsStopping()) report(hold->service);
  });
}

void Service::QueueSweep() {
  if (!sweepQueued_.exchange(true, std::memory_order_acq_rel)) Post(this, &Service::SweepOnWorker);
}

void Service::SweepOnWorker() {
  // Cleared before the pass reads the counts: a holder that lets go after this queues the
  // next sweep, one that let go before is seen by this one.
  sweepQueued_.exchange(false, std::memory_order_acq_rel);
  ReleaseUnusedRows(false);
}

void Service::CheckpointOnWorker() {
  checkpointQueued_.exchange(false, std::memory_order_acq_rel);
  // Never inside another write's transaction on the shared connection.
  std::lock_guard<std::mutex> lock(writeMutex_);
  db_.Checkpoint();
}

XError Service::BeginWrites() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  ++gathering_;
  return XErrorCode::kOk;
}

XError Service::EndWrites() {
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (gathering_ == 0) return XErrorCode::kFailed;
    // The statements and the commit are the costly part of a step's saves: the worker runs
    // them while the step's events go out.
    if (--gathering_ != 0 || pending_.empty() || flushQueued_) return XErrorCode::kOk;
    flushQueued_ = true;
  }
  Post(this, &Service::FlushOnWorker);
  return XErrorCode::kOk;
}

XError Service::CommitWrites() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  return FlushLocked() ? XErrorCode::kOk : XErrorCode::kFailed;
}

bool Service::RunOrQueue(Write write) {
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (gathering_ > 0) {
      pending_.push_back(std::move(write));
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (!FlushBeforeWrite() || !db_.ExecuteKept("BEGIN")) return false;
  if (write(db_) && db_.ExecuteKept("COMMIT")) return true;
  if (!db_.ExecuteKept("ROLLBACK")) XLOG_WARNING("Rollback failed");
  return false;
}

void Service::Flush() {
  // Under the write lock even with nothing queued: the worker may be writing what it took
  // from the queue a moment ago, and the caller must find that too.
  std::lock_guard<std::mutex> lock(writeMutex_);
  FlushLocked();
}

void Service::FlushOnWorker() {
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    flushQueued_ = false;
  }
  std::lock_guard<std::mutex> lock(writeMutex_);
  FlushLocked();
}

bool Service::FlushBeforeWrite() {
  // A write asked after held ones never runs ahead of them: a status change or a delete
  // found no row, or not the held one, and the held save then wrote it as it was before.
  return FlushLocked() || held_.empty();
}

bool Service::FlushLocked() {
  // The writes the disk refused before go first, in their order: a text told delivered and a
  // call's end were lost for good when the disk was full.
  std::vector<Write> writes;
  writes.swap(held_);
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    writes.insert(writes.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
  }
  if (writes.empty()) return true;
  bool onTheDisk = false;
  const auto failed = [&] {
    onTheDisk = onTheDisk || db_.LastFailedOnTheDisk();
    return false;
  };
  bool ok = db_.ExecuteKept("BEGIN") || failed();
  for (size_t i = 0; ok && i < writes.size(); ++i) {
    if (!db_.ExecuteKept("SAVEPOINT history_write")) {
      ok = failed();
      break;
    }
    if (writes[i](db_)) {
      ok = db_.ExecuteKept("RELEASE history_write") || failed();
      continue;
    }
    if (db_.LastFailedOnTheDisk()) {
      ok = failed();
      break;
    }
    // Refused for itself (not the disk): answered as done long ago, the write is lost, the
    // others of the step are kept.
    XLOG_ERROR("A history write could not be stored and is lost");
    writes[i] = nullptr;
    ok = db_.ExecuteKept("ROLLBACK TO history_write") && db_.ExecuteKept("RELEASE history_write");
  }
  if (ok && (db_.ExecuteKept("COMMIT") || failed())) {
    ReportHeld(0);
    return true;
  }
  if (!db_.ExecuteKept("ROLLBACK")) XLOG_WARNING("Rollback failed");
  if (onTheDisk) {
    for (Write& write : writes)
      if (write) held_.push_back(std::move(write));
    XLOG_ERROR("%d history writes could not be stored: the disk refused them; kept to write again", int(held_.size()));
    ReportHeld(static_cast<int32_t>(held_.size()));
    return false;
  }
  // Every write queued was answered as done: say that they are lost.
  XLOG_ERROR("History writes of a step could not be committed and are lost");
  ReportHeld(0);
  return false;
}

void Service::ReportHeld(int32_t held) {
  if (heldWrites_.exchange(held) == held) return;
  PostToOwner([held](Service* service) { service->NotifyHeld(held); });
}

void Service::NotifyHeld(int32_t held) {
  std::set<XHistory::Handler*> handlers;
  for (auto& [filter, handler] : subscriptions_) handlers.insert(handler);
  for (XHistory::Handler* h : handlers) h->AddRef();
  for (XHistory::Handler* h : handlers) h->OnWritesHeld(this, held);
  for (XHistory::Handler* h : handlers) h->Release();
}

XError Service::GetHeldWrites(int32_t* held) {
  if (!held) return XErrorCode::kInvalidArgument;
  *held = heldWrites_.load();
  return XErrorCode::kOk;
}

Service::WriteScope::WriteScope(Service& service) : service_(service), lock_(service.writeMutex_) {
  active_ = service_.FlushBeforeWrite() && service_.db_.ExecuteKept("BEGIN");
}

Service::WriteScope::~WriteScope() {
  if (active_ && !service_.db_.ExecuteKept("ROLLBACK")) XLOG_WARNING("Rollback failed");
}

bool Service::WriteScope::Commit() {
  if (!active_ || !service_.db_.ExecuteKept("COMMIT")) return false;
  active_ = false;
  return true;
}

void Service::NotifyReleasedRows() {
  std::map<int32_t, XHistoryData::History*> released;
  bool returnMemory = false;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    released.swap(released_);
    // Counted over the sweeps: a list let go row by row reaches them in small batches.
    releasedSinceTrim_ += released.size();
    returnMemory = releasedSinceTrim_ >= kReturnMemoryAfterRows;
    if (returnMemory) releasedSinceTrim_ = 0;
  }
  // Handlers run outside the lock: one that saves a row or unsubscribes from inside the
  // call would otherwise wait for the lock its own thread holds.
  for (auto& [id, record] : released) {
    auto* row = new History(this, record, nullptr, nullptr);
    Notify(row, &XHistory::Handler::OnHistoryReleased);
    row->Release();
    record->Release();
  }
  // A large search's rows were read on the worker, whose heap keeps the freed pages: without
  // handing them back the process would stay that much bigger after every such list.
  if (returnMemory) malloc_trim(0);
}

}  // namespace XHistoryImp

namespace XHistory {

XError CreateService(const char16_t* path, uint32_t length, Service** rpService) {
  if (!XCommon::Installed()) {
    XLOG_ERROR("Not initialized");
    return XErrorCode::kNotInitialized;
  }
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return XErrorCode::kInvalidArgument;
  auto* service = new XHistoryImp::Service(path && length ? std::u16string(path, length) : std::u16string());
  if (!service->Usable()) {
    // A service whose every statement fails would record nothing and say nothing: the
    // caller learns it here and keeps its history off.
    XLOG_ERROR("Cannot open the history database");
    service->Release();
    return XErrorCode::kFailed;
  }
  service->Start("History worker thread");
  *rpService = service;
  return XErrorCode::kOk;
}

}  // namespace XHistory
