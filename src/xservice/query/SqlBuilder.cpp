// Statement texts of the SQL builder; see SqlBuilder.h.
#include "xservice/query/SqlBuilder.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "xservice/common/Log.h"
#include "xservice/common/Text.h"
#include "xservice/query/Database.h"

namespace XQuery {

namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

void AppendListed(std::string& list, const std::string& entry) {
  if (!list.empty()) list += ',';
  list += entry;
}

// The new row's value of a column inside a trigger.
std::string NewValue(const Column& column) { return Quote("new") + "." + Quote(column.name.View()); }

// Spelled out because operator+ does not join a std::string and a string_view before C++26.
std::string Concat(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

// SQLite rejects writes to a plain view, so the INSTEAD OF triggers are what make it writable. The
// name, such as DetailTriggerINSERT, must match those built in DropViewAndTriggersSql and
// ViewAndTriggersCurrent.
std::string TriggerHead(const Table& table, std::string_view kind) {
  return "CREATE TRIGGER IF NOT EXISTS " + Quote(Concat(Concat(table.TableName(), "Trigger"), kind)) + " INSTEAD OF " +
         std::string(kind) + " ON " + Quote(table.ViewName()) + "\nFOR EACH ROW" + "\nBEGIN";
}

// Adds the texts a new row needs to their lookup tables. The UNIQUE column made by CreateTablesSql
// lets OR IGNORE skip a text already there, which keeps its ID and so its other users.
std::string LookupInserts(const Table& table) {
  std::string out;
  for (const Column& c : table.Columns()) {
    if (c.type != kMapped) continue;
    out +=
        "\n  INSERT OR IGNORE INTO " + Quote(c.Target()) + "(" + Quote(c.Target()) + ") VALUES (" + NewValue(c) + ");";
  }
  return out;
}

// Must run after LookupInserts in the same trigger, or a new text has no ID yet. A NULL value
// equals nothing, so the subquery yields NULL and the column stays without a value.
std::string LookupId(const Column& c) {
  return "(SELECT ID FROM " + Quote(c.Target()) + " WHERE " + Quote(c.Target()) + " == " + NewValue(c) + ")";
}

void Execute(Database& db, const std::string& sql) { db.Execute(sql); }

}  // namespace

// The name parts are string_views, so they must still be alive here. Select renders each reference
// as soon as it receives it and keeps no ColumnRef.
std::string ColumnRef::Text() const {
  if (qualifier_.empty()) return Quote(column_);
  return Quote(qualifier_) + "." + Quote(column_);
}

// An empty parameter gives an empty condition, which Combine leaves out, so a filter nobody filled
// in disappears from the query. The operator brings its own spaces, as in " == ". NULL and the
// empty text are written as SQL words and are therefore not dropped.
Condition Compare(const ColumnRef& reference, Op op, const Value& value) {
  Condition out;
  if (value.Text().empty()) return out;
  out.text_ = "(" + reference.Text() + std::string(op.View()) + value.Text() + ")";
  return out;
}

// For columns where 0 means "no value". A real test against 0 has to go through Compare, which
// keeps the number.
Condition CompareInt(const ColumnRef& reference, Op op, int64_t number) {
  if (number == 0) return Condition();
  return Compare(reference, op, Value(number));
}

// Never leaves an operator with one side, so conditions can be gathered in a loop that starts from
// an empty one. The outer parentheses keep the grouping when results are nested: an OR inside an
// AND stays one operand.
Condition Combine(const Condition& left, Op op, const Condition& right) {
  Condition out;
  if (left.Empty() && right.Empty()) return out;
  if (right.Empty()) {
    out.text_ = "(" + left.Text() + ")";
  } else if (left.Empty()) {
    out.text_ = "(" + right.Text() + ")";
  } else {
    out.text_ = "(" + left.Text() + std::string(op.View()) + right.Text() + ")";
  }
  return out;
}

// Each select must yield one column. None but the last may have an order or a limit, since SQLite
// accepts those only after the final UNION ALL part. An empty list gives no condition at all, so
// it does not restrict the rows; a caller that means "match nothing" must handle that case itself.
Condition In(const ColumnRef& reference, const std::vector<Select>& selects) {
  Condition out;
  if (selects.empty()) return out;
  std::string list;
  for (const Select& s : selects) list += (list.empty() ? "" : "\nUNION ALL ") + s.ToSql();
  out.text_ = "(" + reference.Text() + " IN (" + list + "))";
  return out;
}

// alias_ only views the name's characters, so they must stay in place until the last join or ToSql
// of this select.
Select::Select(const Table& table) : alias_(table.TableName()), source_(Quote(table.ViewName())) {}
Select::Select(Name name) : alias_(name.View()), source_(Quote(name.View())) {}
// The inner select is rendered here; changing it afterwards has no effect on this one.
Select::Select(const Select& inner, Name alias) : alias_(alias.View()), source_("(" + inner.ToSql() + ")") {}

void Select::AppendEntry(const std::string& entry) { AppendListed(columns_, entry); }
void Select::AppendColumn(const ColumnRef& reference) { AppendEntry(reference.Text()); }
void Select::AppendColumn(const ColumnRef& reference, Name alias) {
  AppendEntry(reference.Text() + " AS " + Quote(alias.View()));
}
// The function name goes in unquoted, since it is SQL and not an identifier: MAX over Date with
// the alias Last gives MAX(Date) AS Last, with the two names quoted.
void Select::AppendAggregate(Name function, const ColumnRef& reference, Name alias) {
  std::string entry = std::string(function.View()) + "(" + reference.Text() + ")";
  if (!alias.Empty()) entry += " AS " + Quote(alias.View());
  AppendEntry(entry);
}
// Qualifies with the table's name, not with this select's alias, so the table must be in the FROM
// part under its own name, as Select(table) and the child joins put it.
void Select::AppendAllColumns(const Table& table) {
  for (const Column& c : table.Columns()) AppendEntry(Quote(table.TableName()) + "." + Quote(c.name.View()));
}
void Select::AddGroupBy(const ColumnRef& reference) { AppendListed(groups_, reference.Text()); }
// The order of the calls is the sort priority: the first column added sorts first.
void Select::AddOrderBy(const ColumnRef& reference, Direction direction) {
  AppendListed(orders_, reference.Text() + (direction == Direction::kAsc ? " ASC" : " DESC"));
}

// Joins are written in call order, so a join may refer only to aliases added before it. The extra
// condition belongs to ON and not to WHERE: in a left join, a row whose partner fails it is still
// returned, with NULLs, where WHERE would drop it.
void Select::Join(const char* kind, const std::string& source, std::string_view alias, const ColumnRef& left,
                  const ColumnRef& right, const Condition& extra) {
  Condition on = Combine(Compare(left, " == ", Value(right)), " AND ", extra);
  joins_ += std::string(kind) + source + " AS " + Quote(alias) + " ON " + on.Text();
}

void Select::LeftJoin(Name source, Name alias, const ColumnRef& left, const ColumnRef& right, const Condition& extra) {
  Join("\nLEFT JOIN ", Quote(source.View()), alias.View(), left, right, extra);
}
void Select::InnerJoin(Name source, Name alias, const ColumnRef& left, const ColumnRef& right, const Condition& extra) {
  Join("\nINNER JOIN ", Quote(source.View()), alias.View(), left, right, extra);
}
void Select::LeftJoin(const Select& inner, Name alias, const ColumnRef& left, const ColumnRef& right,
                      const Condition& extra) {
  Join("\nLEFT JOIN ", "(" + inner.ToSql() + ")", alias.View(), left, right, extra);
}
void Select::InnerJoin(const Select& inner, Name alias, const ColumnRef& left, const ColumnRef& right,
                       const Condition& extra) {
  Join("\nINNER JOIN ", "(" + inner.ToSql() + ")", alias.View(), left, right, extra);
}
// Relies on the child having a reference column named like this alias. A select on History joined
// with Detail gives, quoting aside, LEFT JOIN DetailView AS Detail ON ((History.ID ==
// Detail.History)). A parent with several children comes back once for each.
void Select::LeftJoin(const Table& child, const Condition& extra) {
  Join("\nLEFT JOIN ", Quote(child.ViewName()), child.TableName(), ColumnRef(alias_, "ID", 0),
       ColumnRef(child.TableName(), alias_, 0), extra);
}
void Select::InnerJoin(const Table& child, const Condition& extra) {
  Join("\nINNER JOIN ", Quote(child.ViewName()), child.TableName(), ColumnRef(alias_, "ID", 0),
       ColumnRef(child.TableName(), alias_, 0), extra);
}

void Select::LeftJoinFlat(const Table& child) {
  const std::string table = Quote(child.TableName());
  Select rows(child.TableName(), table);
  for (const Column& c : child.Columns()) {
    const std::string column = Quote(c.name.View());
    if (c.type == kMapped) {
      const std::string target = Quote(c.Target());
      // The right side must be qualified with the child's table: the lookup table has a text
      // column of its own name, often the same as this column's, and an unqualified name would
      // resolve to that inner one.
      rows.AppendEntry("(SELECT " + target + " FROM " + target + " WHERE " + target + ".\"ID\" == " + table + "." +
                       column + ") AS " + column);
    } else {
      rows.AppendEntry(table + "." + column);
    }
  }
  Join("\nLEFT JOIN ", "(" + rows.ToSql() + ")", child.TableName(), ColumnRef(alias_, "ID", 0),
       ColumnRef(child.TableName(), alias_, 0), Condition());
}

// Puts the clauses in the order SQL demands, whatever order the setters were called in. At least
// one column must have been appended, or the text is not valid SQL.
std::string Select::ToSql() const {
  std::string out = "SELECT " + columns_ + "\nFROM " + source_ + " AS " + Quote(alias_) + joins_;
  if (!condition_.empty()) out += "\nWHERE    " + condition_;
  if (!groups_.empty()) out += "\nGROUP BY " + groups_;
  if (!orders_.empty()) out += "\nORDER BY " + orders_;
  if (!limit_.empty()) out += "\nLIMIT    " + limit_;
  return out;
}

// Equal values share one parameter even under different prefixes. Adding ab under P, cd under N
// and ab under Q gives :P1, :N2 and :P1 again. The number counts all values, so it keeps rising
// across prefixes. A prefix must not end in a digit: P1 with number 1 and P with number 11 would
// both be :P11.
Param ParamQuery::Add(Name prefix, const std::u16string& value) {
  Param param;
  if (value.empty()) return param;
  auto found = names_.find(value);
  if (found != names_.end()) {
    param.name_ = found->second;
    return param;
  }
  param.name_ = ":" + std::string(prefix.View()) + std::to_string(names_.size() + 1);
  names_.emplace(value, param.name_);
  return param;
}

// Converts first, so the same text given in either encoding gets the same parameter.
Param ParamQuery::Add(Name prefix, const std::string& utf8) {
  return Add(prefix, XCommonImp::FromUTF8(utf8.data(), utf8.size()));
}

Param ParamQuery::AddPattern(Name prefix, const std::u16string& value, int mode) {
  // Without this test an empty filter would become a lone %, which matches every text but drops
  // the rows holding NULL.
  if (value.empty()) return Param();
  switch (mode) {
    // The finished pattern is the key in names_, so one value used in two modes gets two
    // parameters. A % or _ within the value acts as a wildcard too unless the caller has escaped
    // it.
    case 0: return Add(prefix, value + u"%");
    case 2: return Add(prefix, u"%" + value + u"%");
    case 3: return Add(prefix, u"%" + value);
    default: return Add(prefix, value);
  }
}

// The statement must come from this query's Sql(). Binding goes by name, with the colon that
// SQLite counts as part of it, so the map's order does not matter.
void ParamQuery::BindAll(Statement& statement) const {
  for (const auto& [value, name] : names_) {
    std::string utf8 = XCommonImp::ToUTF8(value.data(), value.size());
    statement.BindTextByName(name.c_str(), utf8.data(), utf8.size());
  }
}

std::string Schema::TypeClause(const Column& c) {
  switch (c.type) {
    case kText: return " TEXT";
    case kMapped:
    // Both kinds store the ID of a row elsewhere. With foreign keys on, as Database::Open sets
    // them, deleting the target row deletes every row that names it; that holds for lookup rows
    // too, so only unused ones may be removed.
    case kReference: return " INTEGER REFERENCES " + Quote(c.Target()) + " (ID) ON DELETE CASCADE";
    case kInteger: return " INTEGER";
    // AUTOINCREMENT keeps SQLite from giving a deleted row's ID to a new row.
    case kRowId: return " INTEGER PRIMARY KEY AUTOINCREMENT";
    default: return {};
  }
}

// Lookup tables come before the table that refers to them. An existing table is left as it is,
// whatever its columns; UpgradeTable adds the ones it lacks.
std::vector<std::string> Schema::CreateTablesSql(const Table& table) {
  std::vector<std::string> out;
  std::vector<std::string> entries;
  for (const Column& c : table.Columns()) {
    if (c.type == kMapped) {
      // The text column has the lookup table's own name, which the view and the triggers count on.
      // UNIQUE also gives it the index that the search by text uses.
      out.push_back("CREATE TABLE IF NOT EXISTS " + Quote(c.Target()) + " (ID INTEGER PRIMARY KEY, " +
                    Quote(c.Target()) + " TEXT UNIQUE)");
    }
    entries.push_back(Quote(c.name.View()) + TypeClause(c));
  }
  out.push_back("CREATE TABLE IF NOT EXISTS " + Quote(table.TableName()) + "\n(\n  " + Join(entries, ",\n  ") + "\n)");
  return out;
}

// Dropping a view takes its triggers along in SQLite, so the trigger drops usually find nothing,
// which IF EXISTS allows.
std::vector<std::string> Schema::DropViewAndTriggersSql(const Table& table) {
  std::vector<std::string> out{"DROP VIEW IF EXISTS " + Quote(table.ViewName())};
  for (const char* kind : {"TriggerINSERT", "TriggerUPDATE", "TriggerDELETE"}) {
    out.push_back("DROP TRIGGER IF EXISTS " + Quote(Concat(table.TableName(), kind)));
  }
  return out;
}

// The index name is the two names run together, such as DetailHistory. IF NOT EXISTS looks at that
// name alone, so two pairs giving the same text would count as one index.
std::string Schema::CreateIndexSql(std::string_view table, std::string_view column) {
  return "CREATE INDEX IF NOT EXISTS " + Quote(Concat(table, column)) + " ON " + Quote(table) + "(" + Quote(column) +
         ")";
}

std::vector<std::string> Schema::CreateIndexesSql(const Table& table) {
  std::vector<std::string> out;
  for (const Column& c : table.Columns()) {
    // These columns are searched by ID in joins, and also whenever a target row is deleted and
    // SQLite looks for the rows to cascade to; without an index that is a full scan per deleted
    // row.
    if (c.type == kMapped || c.type == kReference) out.push_back(CreateIndexSql(table.TableName(), c.name.View()));
  }
  return out;
}

// Shows each lookup's text under the mapped column's name, so readers see the defined columns with
// no IDs of lookup rows among them.
std::string Schema::ViewSql(const Table& table) {
  Select select(table.TableName(), Quote(table.TableName()));
  for (const Column& c : table.Columns()) {
    if (c.type == kMapped) {
      select.AppendEntry(Quote(c.name.View()) + "." + Quote(c.Target()) + " AS " + Quote(c.name.View()));
    } else {
      select.AppendEntry(Quote(table.TableName()) + "." + Quote(c.name.View()));
    }
  }
  for (const Column& c : table.Columns()) {
    if (c.type != kMapped) continue;
    // The lookup is joined under the column's name, so two columns may share one lookup table. It
    // is a left join because a row with a NULL ID must still appear in the view.
    select.Join("\nLEFT JOIN ", Quote(c.Target()), c.name.View(), ColumnRef(table.TableName(), c.name.View(), 0),
                ColumnRef(c.name.View(), "ID", 0), Condition());
  }
  return "CREATE VIEW IF NOT EXISTS " + Quote(table.ViewName()) + " AS\n" + select.ToSql();
}

// The ID is passed through as well: a NULL there, which is what binding 0 gives, makes SQLite
// choose the next one. After the trigger ends, SQLite's last insert ID goes back to its earlier
// value, so it does not tell the new row's ID.
std::string Schema::InsertTriggerSql(const Table& table) {
  std::vector<std::string> names;
  std::vector<std::string> values;
  for (const Column& c : table.Columns()) {
    names.push_back(Quote(c.name.View()));
    values.push_back(c.type == kMapped ? LookupId(c) : NewValue(c));
  }
  return TriggerHead(table, "INSERT") + LookupInserts(table) + "\n  INSERT INTO " + Quote(table.TableName()) + "(" +
         Join(names, ",") + ") VALUES (" + Join(values, ",") + ");" + "\nEND";
}

// Writes every column; those the UPDATE did not set arrive in new with their old values. The row
// is found by new.ID, so the update must carry the row's own ID unchanged, and a NULL ID matches
// nothing.
std::string Schema::UpdateTriggerSql(const Table& table) {
  std::vector<std::string> assignments;
  for (const Column& c : table.Columns()) {
    assignments.push_back(Quote(c.name.View()) + " = " + (c.type == kMapped ? LookupId(c) : NewValue(c)));
  }
  return TriggerHead(table, "UPDATE") + LookupInserts(table) + "\n  UPDATE " + Quote(table.TableName()) + " SET " +
         Join(assignments, ",  ") + " WHERE ID == new.ID;" + "\nEND";
}

// Leaves lookup rows in place, as other rows may use them; UnusedLookupDeletesSql clears them.
// Rows of other tables that refer to this one go by the foreign keys' cascade.
std::string Schema::DeleteTriggerSql(const Table& table) {
  return TriggerHead(table, "DELETE") + "\n  DELETE FROM " + Quote(table.TableName()) + " WHERE ID = old.ID;" + "\nEND";
}

// The list must hold every table that uses a lookup: the rows of one left out count for nothing,
// so its texts would be deleted and the cascade would take its rows with them.
std::vector<std::string> Schema::UnusedLookupDeletesSql(const std::vector<const Table*>& tables,
                                                        const std::vector<std::string_view>& shared) {
  // Per lookup table, in name order, every column that names its rows.
  std::map<std::string, std::vector<std::string>> users;
  for (const Table* table : tables) {
    for (const Column& c : table->Columns()) {
      // A plain reference counts only when its target is listed as shared. Otherwise History,
      // being Detail's target, would be treated as a lookup and lose each row without details.
      const bool lookup = c.type == kMapped || (c.type == kReference && std::find(shared.begin(), shared.end(),
                                                                                   c.Target()) != shared.end());
      if (!lookup) continue;
      const std::string column = Quote(c.name.View());
      // NOT IN is never true once its list contains a NULL, so a single row without a value would
      // stop the whole clean-up.
      users[std::string(c.Target())].push_back("SELECT " + column + " FROM " + Quote(table->TableName()) +
                                               " WHERE " + column + " IS NOT NULL");
    }
  }
  std::vector<std::string> out;
  for (const auto& [target, selects] : users)
    out.push_back("DELETE FROM " + Quote(target) + " WHERE \"ID\" NOT IN (" + Join(selects, " UNION ALL ") + ")");
  return out;
}

// The assignments come before the condition, so their "?" take the first positions. For Detail's
// eight columns these are indexes 0 to 7 in Statement's bind calls, the ID at 0, and named
// parameters of the condition follow. An empty condition gives no text, so a lost filter cannot
// rewrite the whole table.
std::string Schema::UpdateSql(const Table& table, const Condition& condition) {
  if (condition.Empty()) return {};
  std::vector<std::string> entries;
  for (const Column& c : table.Columns()) entries.push_back(Quote(c.name.View()) + " = ?");
  return "UPDATE " + Quote(table.ViewName()) + " SET " + Join(entries, ",") + "\n" + "WHERE " + condition.Text();
}

std::string Schema::DeleteSql(const Table& table, const Condition& condition) {
  if (condition.Empty()) return {};
  return "DELETE FROM " + Quote(table.ViewName()) + "\n" + "WHERE " + condition.Text();
}

void CreateTables(Database& db, const Table& table) {
  for (const std::string& sql : Schema::CreateTablesSql(table)) Execute(db, sql);
}

// Only adds: a stored column that the definition lacks, or has with another type, stays as it is.
bool UpgradeTable(Database& db, const Table& table) {
  std::set<std::string> stored;
  {
    // The enclosing scope finalises this read before the ALTER statements change the schema it
    // reads. Column 1 of each row is the column's name.
    Statement info = db.Prepare("pragma table_info (" + Quote(table.TableName()) + ")");
    while (info.StepRow()) {
      auto [text, length] = info.ColumnTextView(1);
      stored.insert(std::string(text ? text : "", length));
    }
  }
  bool added = false;
  for (const Column& c : table.Columns()) {
    if (stored.count(std::string(c.name.View()))) continue;
    // A failed ALTER leaves the flag as it was and the loop goes on. SQLite cannot add a PRIMARY
    // KEY column this way, so the kRowId column has to be there from the first CREATE TABLE.
    added |= db.Execute("ALTER TABLE " + Quote(table.TableName()) + " ADD COLUMN " + Quote(c.name.View()) +
                        Schema::TypeClause(c));
  }
  return added;
}

void DropViewAndTriggers(Database& db, const Table& table) {
  for (const std::string& sql : Schema::DropViewAndTriggersSql(table)) Execute(db, sql);
}

void CreateIndexes(Database& db, const Table& table) {
  for (const std::string& sql : Schema::CreateIndexesSql(table)) Execute(db, sql);
}

void CreateIndex(Database& db, Name table, Name column) {
  Execute(db, Schema::CreateIndexSql(table.View(), column.View()));
}

// The view comes first, since a trigger cannot be created on a view that does not exist.
void CreateViewAndTriggers(Database& db, const Table& table) {
  Execute(db, Schema::ViewSql(table));
  Execute(db, Schema::InsertTriggerSql(table));
  Execute(db, Schema::UpdateTriggerSql(table));
  Execute(db, Schema::DeleteTriggerSql(table));
}

namespace {

// The text SQLite keeps for an object made by sql: the same statement without its
// "IF NOT EXISTS".
std::string StoredText(std::string sql) {
  const size_t at = sql.find(" IF NOT EXISTS ");
  // Erases 14 characters of the 15 found, leaving the last space to separate the keyword from the
  // name: CREATE VIEW IF NOT EXISTS X becomes CREATE VIEW X.
  if (at != std::string::npos) sql.erase(at, 14);
  return sql;
}

// True when the view and the three triggers are stored exactly as the definition makes them.
bool ViewAndTriggersCurrent(Database& db, const Table& table) {
  // The comparison is by exact text, so any change to the generated SQL, even a space, makes the
  // next start rebuild the view and triggers. The generators must give the same text for the same
  // definition on every run.
  const std::pair<std::string, std::string> wanted[] = {
      {std::string(table.ViewName()), Schema::ViewSql(table)},
      {Concat(table.TableName(), "TriggerINSERT"), Schema::InsertTriggerSql(table)},
      {Concat(table.TableName(), "TriggerUPDATE"), Schema::UpdateTriggerSql(table)},
      {Concat(table.TableName(), "TriggerDELETE"), Schema::DeleteTriggerSql(table)}};
  for (const auto& [name, sql] : wanted) {
    Statement stored = db.Prepare("SELECT sql FROM sqlite_master WHERE name = :name");
    stored.BindTextByName(":name", name.data(), name.size());
    // A missing object and a failed read both end here, and both lead to a rebuild.
    if (!stored.StepRow()) return false;
    auto [text, length] = stored.ColumnTextView(0);
    if (std::string_view(text ? text : "", length) != StoredText(sql)) return false;
  }
  return true;
}

}  // namespace

void OpenTable(Database& db, const Table& table) {
  // One transaction for the table: each statement on its own is a commit of its own, the
  // journal written and synced every time, dozens of syncs before a store is usable at start.
  // A view and triggers already as defined stay; rewritten, they cost a commit at every start.
  const bool savepoint = db.Execute("SAVEPOINT open_table");
  CreateTables(db, table);
  // Columns must be added before the view and the indexes are made, as both name them.
  const bool added = UpgradeTable(db, table);
  if (added || !ViewAndTriggersCurrent(db, table)) {
    DropViewAndTriggers(db, table);
    CreateIndexes(db, table);
    CreateViewAndTriggers(db, table);
  } else {
    CreateIndexes(db, table);
  }
  // As the outermost savepoint, its release is the commit, so this is where a full disk or a lock
  // can show.
  if (savepoint && !db.Execute("RELEASE open_table")) XLOG_WARNING("The table's schema was not committed");
}

Statement PrepareUpdate(Database& db, const Table& table, const Condition& condition) {
  // The caller gets a statement whose Empty() is true and must check it before binding.
  if (condition.Empty()) return Statement();
  return db.Prepare(Schema::UpdateSql(table, condition));
}

Statement PrepareDelete(Database& db, const Table& table, const Condition& condition) {
  if (condition.Empty()) return Statement();
  return db.Prepare(Schema::DeleteSql(table, condition));
}

// Appends to a table the caller has begun, and adds no ID column. The order matters to whoever
// binds by position: with an ID added first, Status is index 1. Each of the five mapped columns
// has a lookup table of its own name.
void AddHistoryColumns(Table& table) {
  table.AddColumn("Status", kInteger);
  table.AddColumn("Phone", kMapped);
  table.AddColumn("Normal", kMapped);
  table.AddColumn("Account", kMapped);
  table.AddColumn("Contact", kMapped);
  table.AddColumn("Provider", kMapped);
}

Table DetailTableDefinition() {
  Table table("Detail", "DetailView");
  table.AddColumn("ID", kRowId);
  // Named after the parent table because the child joins look for a column with the parent's
  // alias.
  table.AddColumn("History", kReference, "History");
  table.AddColumn("Event", kInteger);
  table.AddColumn("Date", kText);
  table.AddColumn("Mapped", kMapped);
  table.AddColumn("String", kText);
  table.AddColumn("Integer", kInteger);
  // A detail row goes when the Error row it names is deleted, just as it goes with its History
  // row.
  table.AddColumn("Error", kReference, "Error");
  return table;
}

// Like AddHistoryColumns, leaves the ID to the caller. None of these columns is mapped, so the
// texts are stored in the row itself.
void AddErrorColumns(Table& table) {
  table.AddColumn("Date", kText);
  table.AddColumn("Text", kText);
  table.AddColumn("Code", kInteger);
  table.AddColumn("Layer", kInteger);
  table.AddColumn("Protocol", kInteger);
  table.AddColumn("LayerCode", kInteger);
}

}  // namespace XQuery
