// The SQL builder: tables described once as data, and every schema, write and SELECT
// statement produced from that description. Values never enter the text: a comparison
// takes a parameter name handed out by ParamQuery, NULL, an integer or another column, and
// a condition is only what Compare, CompareInt and Combine build. Plain values, used on
// one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "xservice/query/SqlName.h"

namespace XQuery {

class Database;
class Select;
class Statement;

enum ColumnType : int {
  kColumnRef = 0,  // not a definition: a reference
  kText = 1,       // TEXT
  kMapped = 2,     // ID of a row of a lookup table holding the text
  kInteger = 3,    // INTEGER
  kReference = 4,  // row ID of another table
  kRowId = 5,      // INTEGER PRIMARY KEY AUTOINCREMENT
};

struct Column {
  Name name;
  int type = kColumnRef;
  Name target;  // lookup or referenced table; the column's own name when empty
  std::string_view Target() const { return target.Empty() ? name.View() : target.View(); }
};

class Table {
 public:
  Table(Name table, Name view) : name_(table), view_(view) {}
  void AddColumn(Name name, int type, Name target = Name()) { columns_.push_back(Column{name, type, target}); }
  std::string_view TableName() const { return name_.View(); }
  std::string_view ViewName() const { return view_.View(); }
  const std::vector<Column>& Columns() const { return columns_; }

 private:
  Name name_;
  Name view_;
  std::vector<Column> columns_;
};

class ColumnRef {
 public:
  ColumnRef(Name column) : column_(column.View()) {}  // NOLINT: a name is a reference
  ColumnRef(Name qualifier, Name column) : qualifier_(qualifier.View()), column_(column.View()) {}
  ColumnRef(const Table& table, const Column& column) : qualifier_(table.TableName()), column_(column.name.View()) {}
  std::string Text() const;

 private:
  friend class Select;
  friend class Schema;
  ColumnRef(std::string_view qualifier, std::string_view column, int) : qualifier_(qualifier), column_(column) {}
  std::string_view qualifier_;
  std::string_view column_;
};

// A parameter name such as ":P1"; empty when its value was empty.
class Param {
 public:
  const std::string& Text() const { return name_; }

 private:
  friend class ParamQuery;
  std::string name_;
};

struct NullValue {};
inline constexpr NullValue kNull{};
// The empty text, for a condition that tells an empty text from a value (NULL is neither).
struct EmptyTextValue {};
inline constexpr EmptyTextValue kEmptyText{};

// The right-hand side of a comparison.
class Value {
 public:
  Value(const Param& param) : text_(param.Text()) {}        // NOLINT
  Value(NullValue) : text_("NULL") {}                       // NOLINT
  Value(EmptyTextValue) : text_("''") {}                    // NOLINT
  Value(int64_t number) : text_(std::to_string(number)) {}  // NOLINT
  Value(int32_t number) : text_(std::to_string(number)) {}  // NOLINT
  Value(const ColumnRef& column) : text_(column.Text()) {}  // NOLINT
  Value(const char*) = delete;
  Value(const std::string&) = delete;
  Value(std::string_view) = delete;
  Value(const std::u16string&) = delete;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// A WHERE or ON condition; empty means no condition.
class Condition {
 public:
  Condition() = default;
  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

 private:
  friend Condition Compare(const ColumnRef&, Op, const Value&);
  friend Condition Combine(const Condition&, Op, const Condition&);
  friend Condition In(const ColumnRef&, const std::vector<Select>&);
  std::string text_;
};

// "(" reference op value ")"; empty when the value is (an empty parameter).
Condition Compare(const ColumnRef& reference, Op op, const Value& value);
// Empty for 0, else the comparison with the decimal number.
Condition CompareInt(const ColumnRef& reference, Op op, int64_t number);
Condition Combine(const Condition& left, Op op, const Condition& right);
// "(" reference " IN (" the selects, one after another (UNION ALL) "))"; empty for none.
Condition In(const ColumnRef& reference, const std::vector<Select>& selects);

enum class Direction { kAsc, kDesc };

class Select {
 public:
  explicit Select(const Table& table);  // alias = table name, source = its view
  explicit Select(Name name);           // alias = name, source = that table or view
  Select(const Select& inner, Name alias);

  void AppendColumn(const ColumnRef& reference);
  void AppendColumn(const ColumnRef& reference, Name alias);
  void AppendAggregate(Name function, const ColumnRef& reference, Name alias = Name());
  void AppendAllColumns(const Table& table);
  void SetWhere(const Condition& condition) { condition_ = condition.Text(); }
  void AddGroupBy(const ColumnRef& reference);
  void AddOrderBy(const ColumnRef& reference, Direction direction);
  void SetLimit(uint32_t count) { limit_ = count ? std::to_string(count) : std::string(); }

  void LeftJoin(Name source, Name alias, const ColumnRef& left, const ColumnRef& right,
                const Condition& extra = Condition());
  void InnerJoin(Name source, Name alias, const ColumnRef& left, const ColumnRef& right,
                 const Condition& extra = Condition());
  void LeftJoin(const Select& inner, Name alias, const ColumnRef& left, const ColumnRef& right,
                const Condition& extra = Condition());
  void InnerJoin(const Select& inner, Name alias, const ColumnRef& left, const ColumnRef& right,
                 const Condition& extra = Condition());
  // A child table's rows: its view under its table name, on this alias's "ID" == the
  // child's column named after this alias.
  void LeftJoin(const Table& child, const Condition& extra = Condition());
  void InnerJoin(const Table& child, const Condition& extra = Condition());
  // The same rows and column names as LeftJoin(child), read from the child's own table with
  // each mapped column looked up by a subquery instead of the view's joins: SQLite cannot
  // fold a view that is a join into the right side of a LEFT JOIN, so it copied the whole
  // view and built an index over the copy for every statement.
  void LeftJoinFlat(const Table& child);

  std::string ToSql() const;
  std::string_view Alias() const { return alias_; }

 private:
  friend class Schema;
  Select(std::string_view alias, std::string source) : alias_(alias), source_(std::move(source)) {}
  void Join(const char* kind, const std::string& source, std::string_view alias, const ColumnRef& left,
            const ColumnRef& right, const Condition& extra);
  void AppendEntry(const std::string& entry);

  std::string columns_;
  std::string_view alias_;
  std::string source_;
  std::string joins_;
  std::string condition_;
  std::string groups_;
  std::string orders_;
  std::string limit_;
};

// An SQL text with its named parameters. Values are kept as given and bound as text.
class ParamQuery {
 public:
  ParamQuery() = default;
  // The name of the value: the one it had when added before, else ":" prefix and the
  // parameter's number; empty (and nothing added) for an empty value.
  Param Add(Name prefix, const std::u16string& value);
  Param Add(Name prefix, const std::string& utf8);
  // mode 0: value%, 2: %value%, 3: %value, other: the value itself.
  Param AddPattern(Name prefix, const std::u16string& value, int mode);
  void SetSql(const Select& select) { sql_ = select.ToSql(); }
  const std::string& Sql() const { return sql_; }
  void BindAll(Statement& statement) const;

 private:
  std::string sql_;
  std::map<std::u16string, std::string> names_;  // value -> name
};

// Statement texts of a table definition, and the schema operations that run them. Every
// store opens a table with CreateTables, UpgradeTable, DropViewAndTriggers, CreateIndexes
// and CreateViewAndTriggers; SQL errors are logged and do not stop the sequence.
class Schema {
 public:
  static std::vector<std::string> CreateTablesSql(const Table& table);
  static std::vector<std::string> DropViewAndTriggersSql(const Table& table);
  static std::vector<std::string> CreateIndexesSql(const Table& table);
  static std::string CreateIndexSql(std::string_view table, std::string_view column);
  static std::string ViewSql(const Table& table);
  static std::string InsertTriggerSql(const Table& table);
  static std::string UpdateTriggerSql(const Table& table);
  static std::string DeleteTriggerSql(const Table& table);
  static std::string UpdateSql(const Table& table, const Condition& condition);
  static std::string DeleteSql(const Table& table, const Condition& condition);
  static std::string TypeClause(const Column& column);
  // Lookup rows are shared by text and outlive the rows that name them (the reference runs
  // from the row to the lookup). The DELETE of each lookup table's rows that no row of the
  // tables names any more: the targets of their mapped columns, and of their references to
  // the tables in shared.
  static std::vector<std::string> UnusedLookupDeletesSql(const std::vector<const Table*>& tables,
                                                         const std::vector<std::string_view>& shared = {});
};

void CreateTables(Database& db, const Table& table);
// Adds the defined columns the stored table lacks; true when one was added.
bool UpgradeTable(Database& db, const Table& table);
void DropViewAndTriggers(Database& db, const Table& table);
void CreateIndexes(Database& db, const Table& table);
void CreateIndex(Database& db, Name table, Name column);
void CreateViewAndTriggers(Database& db, const Table& table);
// The sequence above for one table, as every store runs it at each start, in one
// transaction; a view and triggers already stored as defined are kept, so that opening a
// current file writes nothing.
void OpenTable(Database& db, const Table& table);
// Writes through the view (so that its triggers run): positional "?" in column order. The
// condition must not be empty; an empty one prepares nothing.
Statement PrepareUpdate(Database& db, const Table& table, const Condition& condition);
Statement PrepareDelete(Database& db, const Table& table, const Condition& condition);

// The history store's predefined definitions.
void AddHistoryColumns(Table& table);
Table DetailTableDefinition();
void AddErrorColumns(Table& table);

}  // namespace XQuery
