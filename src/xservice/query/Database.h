// The stores' only way to SQLite: a connection, a prepared statement and a transaction
// guard. Every SQL failure logs one line "SQL error: %u" with SQLite's result code; the
// caller decides what it means. A connection is used by its store's worker and, for the
// contact store, by the application thread too (SQLite's serialized mode); a statement by
// the one thread that prepared it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace XQuery {

class Database;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* handle) : handle_(handle) {}  // NOLINT: what Prepare gives
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), keeper_(std::exchange(other.keeper_, nullptr)),
        done_(std::exchange(other.done_, false)) {}
  Statement& operator=(Statement&& other) noexcept;
  ~Statement() { Finalize(); }

  bool Empty() const { return handle_ == nullptr; }
  bool StepRow();   // true when a row came
  bool StepDone();  // true when the statement completed
  // The last step completed the statement: a loop of StepRow ended at the last row, not at
  // an error.
  bool Done() const { return done_; }
  void Reset();     // ready to step again, bindings kept
  // Finalises the handle, or hands a kept statement back to its connection's cache.
  void Finalize();

  // Indexes are 0-based here. Integer 0 binds NULL: 0 means "no value" in every column.
  void BindInt(int index, int32_t value);
  void BindInt64(int index, int64_t value);
  // An empty text binds an empty text, not NULL.
  void BindText16(int index, const char16_t* text, size_t length);
  void BindText16ByName(const char* name, const char16_t* text, size_t length);
  void BindTextByName(const char* name, const char* text, size_t length);
  void BindInt64ByName(const char* name, int64_t value);

  int32_t ColumnInt(int column) const;
  bool ColumnBool(int column) const { return ColumnInt64(column) != 0; }
  int64_t ColumnInt64(int column) const;
  std::u16string ColumnText16(int column) const;
  // The value, valid until the next step; empty for NULL.
  std::u16string_view ColumnView16(int column) const;
  bool ColumnNull(int column) const;
  // The UTF-8 value, valid until the next step; (null, 0) for NULL or empty.
  std::pair<const char*, size_t> ColumnTextView(int column) const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* handle, Database* keeper) : handle_(handle), keeper_(keeper) {}
  int Step();
  sqlite3_stmt* handle_ = nullptr;
  Database* keeper_ = nullptr;  // the connection that keeps this statement for reuse, if any
  bool done_ = false;
};

class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { Close(); }

  // Opens (creating when missing) the file, switches foreign keys on and registers the
  // Unicode like(). False when the file cannot be opened or is not a database; the file is
  // then left as it was.
  bool Open(const std::u16string& path);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  // Prepares, steps once, finalises: true when the step completed.
  bool Execute(const std::string& sql);
  Statement Prepare(const std::string& sql);
  // For the fixed texts a store runs on every save: the statement is prepared on its first
  // use and kept by the connection, so that a save does not parse its statements (and
  // compile the views' triggers into them) again. Leaving scope resets and unbinds it for the
  // next caller of the same text; two callers at once each get a statement of their own. It
  // must not outlive the connection.
  Statement PrepareKept(const std::string& sql);
  bool ExecuteKept(const std::string& sql);
  // Write-ahead logging instead of the rollback journal: a commit appends the pages it
  // changed to the log rather than copying each of them into a journal file that is then
  // deleted, and it is not synced on its own (synchronous NORMAL; the log is synced when it
  // is copied back into the file). A process killed after a commit keeps that save, one
  // killed before it keeps none of it; a power cut may lose the last saves but never leaves
  // half of one. True when the file is in that mode; where the file system has no shared
  // memory it stays in the rollback journal.
  bool UseWriteAheadLog();
  // In write-ahead-log mode SQLite copies the log back into the file (syncing both) in the
  // commit that made it 1000 pages long, on the saving thread. Instead, after such a commit
  // ask is called (briefly, from inside the commit: it must not use the connection) and the
  // copy waits for Checkpoint, run where the wait harms nobody.
  void CheckpointElsewhere(std::function<void()> ask);
  // Copies what the log holds back into the file, without waiting for readers; true when
  // SQLite did so.
  bool Checkpoint();
  int64_t LastInsertId() const;
  // Whether the last statement failed for want of room on the disk (SQLITE_FULL) or a write
  // the disk refused (SQLITE_IOERR): what failed so may succeed once the disk takes it.
  bool LastFailedOnTheDisk() const;
  // Where the file's contents stand, for what keeps a copy of them in memory: two equal marks
  // with no transaction open mean nothing was written in between, by this connection (its
  // count of changed rows, triggers' included) or by any other (SQLite's data version).
  struct ChangeMark {
    int64_t own = -1;
    int64_t others = -1;
    bool inTransaction = true;  // a write may be under way, or rolled back later
    bool operator==(const ChangeMark& o) const { return own == o.own && others == o.others; }
  };
  ChangeMark Changes();
  // Whether this connection wrote, or began to, since the mark: cheap enough to ask between
  // the rows of a long read (other programs' writes are not seen, as Changes sees them).
  bool WroteSince(const ChangeMark& mark) const;
  sqlite3* Handle() const { return db_; }

 private:
  friend class Statement;
  void GiveBack(sqlite3_stmt* handle);
  sqlite3* db_ = nullptr;
  std::function<void()> askCheckpoint_;
  std::mutex keptMutex_;
  std::unordered_multimap<std::string, sqlite3_stmt*> kept_;  // idle kept statements by text
};

// For a teardown that goes on past its stores (the phone's): once Begin has run, every Close
// in the process hands its connection to a thread of its own, which copies the log back into
// the file (the two syncs) and closes it while the rest of the teardown goes on. The end of
// the last guard begun waits for those threads; closes are done at once again from then on.
class ClosingBeside {
 public:
  ClosingBeside() = default;
  ClosingBeside(const ClosingBeside&) = delete;
  ClosingBeside& operator=(const ClosingBeside&) = delete;
  ~ClosingBeside();
  void Begin();

 private:
  bool begun_ = false;
};

// "BEGIN" on construction; Commit runs "COMMIT"; leaving scope uncommitted rolls back.
class Transaction {
 public:
  explicit Transaction(Database& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  bool Active() const { return db_ != nullptr; }
  // True when the commit completed; a failed commit is rolled back when the guard goes.
  bool Commit();

 private:
  Database* db_ = nullptr;
};

// Makes LIKE case-insensitive for every Unicode letter on this connection (SQLite's own
// folds ASCII only): like(pattern, text) and like(pattern, text, escape).
bool RegisterUnicodeLike(sqlite3* db);

}  // namespace XQuery
