// SQLite connection, statement and transaction wrappers; see Database.h.
#include "xservice/query/Database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "xservice/common/Log.h"

namespace XQuery {

namespace {
// The closes handed to threads of their own while a ClosingBeside is begun.
struct BesideCloses {
  std::mutex mutex;
  int begun = 0;  // guards begun and not yet ended
  std::vector<std::thread> threads;
};
BesideCloses& Beside() {
  static BesideCloses& closes = *new BesideCloses;  // never destroyed: a static's close may come late
  return closes;
}

// True when db is being closed on a thread of its own. That close logs nothing: the log's
// context may be gone before it ends.
bool CloseBeside(sqlite3* db) {
  BesideCloses& closes = Beside();
  std::lock_guard<std::mutex> lock(closes.mutex);
  if (closes.begun == 0) return false;
  try {
    closes.threads.emplace_back([db] { sqlite3_close_v2(db); });
  } catch (const std::system_error&) {
    return false;  // no thread to be had: closed at once
  }
  return true;
}

bool Reported(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return false;
  XLOG_ERROR("SQL error: %u", static_cast<unsigned>(rc));
  return true;
}

// The store's file and its -wal and -shm made the user's alone (0600): they hold the user's
// contacts, calls and numbers. SQLite creates a new file as the umask leaves it (0644) and
// gives the -wal and -shm it makes later the file's mode; files an older version left with
// more bits are narrowed too.
void MakePrivate(const char* path) {
  if (path == nullptr || *path == '\0') return;  // in memory, or a temporary database
  const std::string main = path;
  for (const std::string& file : {main, main + "-wal", main + "-shm", main + "-journal"}) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if ((status.st_mode & 0077) == 0) continue;
    if (::chmod(file.c_str(), status.st_mode & 0700) != 0)
      XLOG_ERROR("Cannot make %s private to its user: %s", file.c_str(), std::strerror(errno));
  }
}
}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Finalize();
    handle_ = std::exchange(other.handle_, nullptr);
    keeper_ = std::exchange(other.keeper_, nullptr);
    done_ = std::exchange(other.done_, false);
  }
  return *this;
}

int Statement::Step() {
  int rc = handle_ ? sqlite3_step(handle_) : SQLITE_MISUSE;
  done_ = rc == SQLITE_DONE;
  Reported(rc);
  return rc;
}

bool Statement::StepRow() { return Step() == SQLITE_ROW; }
bool Statement::StepDone() { return Step() == SQLITE_DONE; }

void Statement::Reset() {
  if (handle_) sqlite3_reset(handle_);
}

void Statement::Finalize() {
  if (handle_ && keeper_) {
    keeper_->GiveBack(handle_);
  } else if (handle_) {
    sqlite3_finalize(handle_);
  }
  handle_ = nullptr;
  keeper_ = nullptr;
}

void Statement::BindInt(int index, int32_t value) { BindInt64(index, value); }

void Statement::BindInt64(int index, int64_t value) {
  if (!handle_) return;
  Reported(value == 0 ? sqlite3_bind_null(handle_, index + 1) : sqlite3_bind_int64(handle_, index + 1, value));
}

void Statement::BindText16(int index, const char16_t* text, size_t length) {
  if (!handle_) return;
  if (length == 0 || !text) {
    Reported(sqlite3_bind_text16(handle_, index + 1, u"", 0, SQLITE_STATIC));
  } else {
    Reported(sqlite3_bind_text16(handle_, index + 1, text, static_cast<int>(length * 2), SQLITE_TRANSIENT));
  }
}

void Statement::BindText16ByName(const char* name, const char16_t* text, size_t length) {
  if (!handle_ || !name) return;
  int index = sqlite3_bind_parameter_index(handle_, name);
  if (index > 0) BindText16(index - 1, text, length);
}

void Statement::BindTextByName(const char* name, const char* text, size_t length) {
  if (!handle_ || !name) return;
  int index = sqlite3_bind_parameter_index(handle_, name);
  if (index <= 0) return;
  if (length == 0 || !text) {
    Reported(sqlite3_bind_text(handle_, index, "", 0, SQLITE_STATIC));
  } else {
    Reported(sqlite3_bind_text(handle_, index, text, static_cast<int>(length), SQLITE_TRANSIENT));
  }
}

void Statement::BindInt64ByName(const char* name, int64_t value) {
  if (!handle_ || !name) return;
  int index = sqlite3_bind_parameter_index(handle_, name);
  if (index > 0) BindInt64(index - 1, value);
}

int32_t Statement::ColumnInt(int column) const { return handle_ ? sqlite3_column_int(handle_, column) : 0; }
int64_t Statement::ColumnInt64(int column) const { return handle_ ? sqlite3_column_int64(handle_, column) : 0; }

std::u16string Statement::ColumnText16(int column) const {
  if (!handle_) return {};
  const void* text = sqlite3_column_text16(handle_, column);
  int bytes = sqlite3_column_bytes16(handle_, column);
  if (!text || bytes <= 0) return {};
  return std::u16string(static_cast<const char16_t*>(text), static_cast<size_t>(bytes) / 2);
}

std::u16string_view Statement::ColumnView16(int column) const {
  if (!handle_) return {};
  const void* text = sqlite3_column_text16(handle_, column);
  int bytes = sqlite3_column_bytes16(handle_, column);
  if (!text || bytes <= 0) return {};
  return {static_cast<const char16_t*>(text), static_cast<size_t>(bytes) / 2};
}

bool Statement::ColumnNull(int column) const {
  return !handle_ || sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

std::pair<const char*, size_t> Statement::ColumnTextView(int column) const {
  if (!handle_) return {nullptr, 0};
  const unsigned char* text = sqlite3_column_text(handle_, column);
  int bytes = sqlite3_column_bytes(handle_, column);
  if (!text || bytes <= 0) return {nullptr, 0};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)};
}

bool Database::Open(const std::u16string& path) {
  static std::once_flag checked;
  std::call_once(checked, [] {
    // One connection serves a store's worker and the application thread at once.
    if (sqlite3_threadsafe() != 1) XLOG_ERROR("SQLite is not built in serialized mode (%d)", sqlite3_threadsafe());
    // Nothing reads SQLite's memory figures, and keeping them takes one lock of the whole
    // process at every allocation: two stores' workers running statements at once then
    // hand that lock back and forth, a sleep and a wake-up each time. Refused (and left
    // as it was) once SQLite is already in use.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
  Close();
  int rc = sqlite3_open16(path.c_str(), &db_);
  if (Reported(rc)) return false;
  MakePrivate(sqlite3_db_filename(db_, "main"));
  // Another connection on the file (a search still finishing on a store being released, a
  // second process reading it) holds its lock only briefly: wait for it rather than fail the save.
  sqlite3_busy_timeout(db_, 10000);
  if (!Execute("PRAGMA foreign_keys=ON")) return false;
  RegisterUnicodeLike(db_);
  // Opening is lazy: the first read finds a file that is not a database (code 26).
  Statement probe = Prepare("SELECT count(*) FROM sqlite_master");
  return probe.StepRow();
}

void Database::Close() {
  {
    std::lock_guard<std::mutex> lock(keptMutex_);
    for (auto& [text, handle] : kept_) sqlite3_finalize(handle);
    kept_.clear();
  }
  if (sqlite3* db = std::exchange(db_, nullptr)) {
    // The hook points at this object, which may be gone before a close beside has ended.
    sqlite3_wal_hook(db, nullptr, nullptr);
    if (!CloseBeside(db)) sqlite3_close_v2(db);
  }
}

void ClosingBeside::Begin() {
  if (begun_) return;
  begun_ = true;
  BesideCloses& closes = Beside();
  std::lock_guard<std::mutex> lock(closes.mutex);
  ++closes.begun;
}

ClosingBeside::~ClosingBeside() {
  if (!begun_) return;
  BesideCloses& closes = Beside();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(closes.mutex);
    if (--closes.begun == 0) threads.swap(closes.threads);
  }
  for (std::thread& thread : threads) thread.join();
}

bool Database::UseWriteAheadLog() {
  Statement mode = Prepare("PRAGMA journal_mode=WAL");
  if (!mode.StepRow()) return false;
  auto [text, length] = mode.ColumnTextView(0);
  if (std::string_view(text ? text : "", length) != "wal") return false;
  return Execute("PRAGMA synchronous=NORMAL");
}

namespace {

constexpr int kCheckpointPages = 1000;  // SQLite's own threshold

}  // namespace

void Database::CheckpointElsewhere(std::function<void()> ask) {
  askCheckpoint_ = std::move(ask);
  if (!db_) return;
  // Replaces the hook that copied the log back in the commit itself.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int pages) {
        auto* db = static_cast<Database*>(self);
        if (pages >= kCheckpointPages && db->askCheckpoint_) db->askCheckpoint_();
        return SQLITE_OK;
      },
      this);
}

bool Database::LastFailedOnTheDisk() const {
  if (!db_) return false;
  const int code = sqlite3_extended_errcode(db_) & 0xff;
  return code == SQLITE_FULL || code == SQLITE_IOERR;
}

bool Database::Checkpoint() {
  if (!db_) return false;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc == SQLITE_BUSY) return false;  // another connection copies or reads: the next one will
  return !Reported(rc);
}

Statement Database::PrepareKept(const std::string& sql) {
  {
    std::lock_guard<std::mutex> lock(keptMutex_);
    auto found = kept_.find(sql);
    if (found != kept_.end()) {
      sqlite3_stmt* handle = found->second;
      kept_.erase(found);
      return Statement(handle, this);
    }
  }
  Statement fresh = Prepare(sql);
  if (fresh.Empty()) return fresh;
  return Statement(std::exchange(fresh.handle_, nullptr), this);
}

bool Database::ExecuteKept(const std::string& sql) {
  Statement statement = PrepareKept(sql);
  return statement.StepDone();
}

void Database::GiveBack(sqlite3_stmt* handle) {
  sqlite3_reset(handle);
  sqlite3_clear_bindings(handle);
  std::lock_guard<std::mutex> lock(keptMutex_);
  if (!db_) {
    sqlite3_finalize(handle);
    return;
  }
  kept_.emplace(sqlite3_sql(handle), handle);
}

bool Database::Execute(const std::string& sql) {
  Statement statement = Prepare(sql);
  return statement.StepDone();
}

Statement Database::Prepare(const std::string& sql) {
  sqlite3_stmt* handle = nullptr;
  // The text goes with its terminating NUL, as SQLite then need not copy it.
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size() + 1), &handle, nullptr);
  if (Reported(rc)) {
    if (handle) sqlite3_finalize(handle);
    return Statement();
  }
  return Statement(handle);
}

int64_t Database::LastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

Database::ChangeMark Database::Changes() {
  ChangeMark mark;
  if (!db_) return mark;
  mark.inTransaction = sqlite3_get_autocommit(db_) == 0;
  mark.own = sqlite3_total_changes64(db_);
  Statement version = PrepareKept("PRAGMA data_version");
  if (version.StepRow()) mark.others = version.ColumnInt64(0);
  // A save that began meanwhile may have changed rows before the version was read.
  if (WroteSince(mark)) mark.inTransaction = true;
  return mark;
}

bool Database::WroteSince(const ChangeMark& mark) const {
  return db_ && (sqlite3_get_autocommit(db_) == 0 || sqlite3_total_changes64(db_) != mark.own);
}

Transaction::Transaction(Database& db) {
  if (db.ExecuteKept("BEGIN")) db_ = &db;
}

Transaction::~Transaction() {
  if (db_ && !db_->ExecuteKept("ROLLBACK")) XLOG_WARNING("Rollback failed");
}

bool Transaction::Commit() {
  if (!db_) return false;
  if (!db_->ExecuteKept("COMMIT")) return false;
  db_ = nullptr;
  return true;
}

}  // namespace XQuery
