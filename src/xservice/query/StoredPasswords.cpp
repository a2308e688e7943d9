// The start's rewrite of stored addresses that hold a password; see StoredPasswords.h.
#include "xservice/query/StoredPasswords.h"

#include <sqlite3.h>

#include "utils/base/address_password.h"
#include "xservice/query/Database.h"

namespace XQuery {
namespace {

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

struct Found {
  int64_t id;
  std::string without;
};

// The column's values with a password, found by what every one holds (a ':' before an '@').
bool Candidates(Database& db, const AddressColumn& c, std::vector<Found>& found) {
  Statement s =
      db.Prepare("SELECT \"ID\", " + Quote(c.column) + " FROM " + Quote(c.table) + " WHERE instr(" + Quote(c.column) +
                 ", '@') > instr(" + Quote(c.column) + ", ':') AND instr(" + Quote(c.column) + ", ':') > 0");
  if (s.Empty()) return false;
  while (s.StepRow()) {
    const auto [text, length] = s.ColumnTextView(1);
    const std::string written(text ? text : "", length);
    std::string without = qtx::utils::AddressWithoutPassword(written);
    if (without != written) found.push_back({s.ColumnInt64(0), std::move(without)});
  }
  return s.Done();
}

// The lookup row already holding the value, 0 when none does.
int64_t StoredAs(Database& db, const AddressColumn& c, const std::string& value) {
  Statement s = db.Prepare("SELECT \"ID\" FROM " + Quote(c.table) + " WHERE " + Quote(c.column) + " = :value");
  if (s.Empty()) return 0;
  s.BindTextByName(":value", value.data(), value.size());
  return s.StepRow() ? s.ColumnInt64(0) : 0;
}

bool Rewrite(Database& db, const AddressColumn& c, const Found& f) {
  if (!c.referrers.empty()) {
    if (const int64_t kept = StoredAs(db, c, f.without); kept != 0) {
      for (const auto& [table, column] : c.referrers) {
        Statement move =
            db.Prepare("UPDATE " + Quote(table) + " SET " + Quote(column) + " = ? WHERE " + Quote(column) + " = ?");
        if (move.Empty()) return false;
        move.BindInt64(0, kept);
        move.BindInt64(1, f.id);
        if (!move.StepDone()) return false;
      }
      Statement drop = db.Prepare("DELETE FROM " + Quote(c.table) + " WHERE \"ID\" = ?");
      if (drop.Empty()) return false;
      drop.BindInt64(0, f.id);
      return drop.StepDone();
    }
  }
  Statement update =
      db.Prepare("UPDATE " + Quote(c.table) + " SET " + Quote(c.column) + " = :value WHERE \"ID\" = :id");
  if (update.Empty()) return false;
  update.BindTextByName(":value", f.without.data(), f.without.size());
  update.BindInt64ByName(":id", f.id);
  return update.StepDone();
}

}  // namespace

int RewriteStoredPasswords(Database& db, const std::vector<AddressColumn>& columns) {
  std::vector<std::vector<Found>> found(columns.size());
  size_t total = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!Candidates(db, columns[i], found[i])) return -1;
    total += found[i].size();
  }
  if (total == 0) return 0;
  // Overwritten, not only unlinked: the old text would stay readable in the pages' free space.
  // (The pragma answers its new value as a row.)
  if (!db.Prepare("PRAGMA secure_delete = ON").StepRow() || !db.Execute("BEGIN IMMEDIATE")) return -1;
  for (size_t i = 0; i < columns.size(); ++i) {
    for (const Found& f : found[i]) {
      if (!Rewrite(db, columns[i], f)) {
        db.Execute("ROLLBACK");
        return -1;
      }
    }
  }
  if (!db.Execute("COMMIT")) {
    db.Execute("ROLLBACK");
    return -1;
  }
  // The log's frames still hold the pages as they were: copied back and the log truncated.
  sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return static_cast<int>(total);
}

}  // namespace XQuery
