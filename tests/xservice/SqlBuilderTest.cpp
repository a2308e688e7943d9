// The SQL builder: one table of builder calls and the exact texts they give, every text
// then run against a real SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "TempFolder.h"
#include "TestContext.h"
#include "xservice/query/Database.h"
#include "xservice/query/SqlBuilder.h"

namespace {

using namespace XQuery;

Table GroupsDefinition() {
  Table t("Groups", "GroupsView");
  t.AddColumn("ID", kRowId);
  t.AddColumn("Contact", kReference);
  t.AddColumn("Group", kMapped);
  return t;
}

Table PlainDefinition() {  // no type-2 column
  Table t("Plain", "PlainView");
  t.AddColumn("ID", kRowId);
  t.AddColumn("Label", kText);
  t.AddColumn("Count", kInteger);
  return t;
}

struct Golden {
  const char* what;
  std::function<std::string()> build;
  const char* sql;
};

const Table kDetail = DetailTableDefinition();
const Table kGroups = GroupsDefinition();
const Table kPlain = PlainDefinition();

std::string Nth(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : "<missing>"; }

Select ContactSelect() {
  Select s(Name("Contact"));
  s.AppendColumn(ColumnRef("Contact", "ID"));
  return s;
}

const Golden kGolden[] = {
    {"Detail lookup table", [] { return Nth(Schema::CreateTablesSql(kDetail), 0); },
     R"(CREATE TABLE IF NOT EXISTS "Mapped" (ID INTEGER PRIMARY KEY, "Mapped" TEXT UNIQUE))"},
    {"Detail table", [] { return Nth(Schema::CreateTablesSql(kDetail), 1); },
     "CREATE TABLE IF NOT EXISTS \"Detail\"\n(\n"
     "  \"ID\" INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  \"History\" INTEGER REFERENCES \"History\" (ID) ON DELETE CASCADE,\n"
     "  \"Event\" INTEGER,\n"
     "  \"Date\" TEXT,\n"
     "  \"Mapped\" INTEGER REFERENCES \"Mapped\" (ID) ON DELETE CASCADE,\n"
     "  \"String\" TEXT,\n"
     "  \"Integer\" INTEGER,\n"
     "  \"Error\" INTEGER REFERENCES \"Error\" (ID) ON DELETE CASCADE\n)"},
    {"Detail index 1", [] { return Nth(Schema::CreateIndexesSql(kDetail), 0); },
     R"(CREATE INDEX IF NOT EXISTS "DetailHistory" ON "Detail"("History"))"},
    {"Detail index 2", [] { return Nth(Schema::CreateIndexesSql(kDetail), 1); },
     R"(CREATE INDEX IF NOT EXISTS "DetailMapped" ON "Detail"("Mapped"))"},
    {"Detail index 3", [] { return Nth(Schema::CreateIndexesSql(kDetail), 2); },
     R"(CREATE INDEX IF NOT EXISTS "DetailError" ON "Detail"("Error"))"},
    {"Detail view", [] { return Schema::ViewSql(kDetail); },
     "CREATE VIEW IF NOT EXISTS \"DetailView\" AS\n"
     "SELECT \"Detail\".\"ID\",\"Detail\".\"History\",\"Detail\".\"Event\",\"Detail\".\"Date\","
     "\"Mapped\".\"Mapped\" AS \"Mapped\",\"Detail\".\"String\",\"Detail\".\"Integer\",\"Detail\".\"Error\"\n"
     "FROM \"Detail\" AS \"Detail\"\n"
     "LEFT JOIN \"Mapped\" AS \"Mapped\" ON ((\"Detail\".\"Mapped\" == \"Mapped\".\"ID\"))"},
    {"Detail insert trigger", [] { return Schema::InsertTriggerSql(kDetail); },
     "CREATE TRIGGER IF NOT EXISTS \"DetailTriggerINSERT\" INSTEAD OF INSERT ON \"DetailView\"\n"
     "FOR EACH ROW\nBEGIN\n"
     "  INSERT OR IGNORE INTO \"Mapped\"(\"Mapped\") VALUES (\"new\".\"Mapped\");\n"
     "  INSERT INTO \"Detail\"(\"ID\",\"History\",\"Event\",\"Date\",\"Mapped\",\"String\",\"Integer\",\"Error\") "
     "VALUES (\"new\".\"ID\",\"new\".\"History\",\"new\".\"Event\",\"new\".\"Date\","
     "(SELECT ID FROM \"Mapped\" WHERE \"Mapped\" == \"new\".\"Mapped\"),\"new\".\"String\",\"new\".\"Integer\","
     "\"new\".\"Error\");\nEND"},
    {"Detail update trigger", [] { return Schema::UpdateTriggerSql(kDetail); },
     "CREATE TRIGGER IF NOT EXISTS \"DetailTriggerUPDATE\" INSTEAD OF UPDATE ON \"DetailView\"\n"
     "FOR EACH ROW\nBEGIN\n"
     "  INSERT OR IGNORE INTO \"Mapped\"(\"Mapped\") VALUES (\"new\".\"Mapped\");\n"
     "  UPDATE \"Detail\" SET \"ID\" = \"new\".\"ID\",  \"History\" = \"new\".\"History\",  \"Event\" = "
     "\"new\".\"Event\",  \"Date\" = \"new\".\"Date\",  \"Mapped\" = (SELECT ID FROM \"Mapped\" WHERE \"Mapped\" == "
     "\"new\".\"Mapped\"),  \"String\" = \"new\".\"String\",  \"Integer\" = \"new\".\"Integer\",  \"Error\" = "
     "\"new\".\"Error\" WHERE ID == new.ID;\nEND"},
    {"Detail delete trigger", [] { return Schema::DeleteTriggerSql(kDetail); },
     "CREATE TRIGGER IF NOT EXISTS \"DetailTriggerDELETE\" INSTEAD OF DELETE ON \"DetailView\"\n"
     "FOR EACH ROW\nBEGIN\n  DELETE FROM \"Detail\" WHERE ID = old.ID;\nEND"},
    {"Groups lookup table", [] { return Nth(Schema::CreateTablesSql(kGroups), 0); },
     R"(CREATE TABLE IF NOT EXISTS "Group" (ID INTEGER PRIMARY KEY, "Group" TEXT UNIQUE))"},
    {"Groups table", [] { return Nth(Schema::CreateTablesSql(kGroups), 1); },
     "CREATE TABLE IF NOT EXISTS \"Groups\"\n(\n  \"ID\" INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  \"Contact\" INTEGER REFERENCES \"Contact\" (ID) ON DELETE CASCADE,\n"
     "  \"Group\" INTEGER REFERENCES \"Group\" (ID) ON DELETE CASCADE\n)"},
    {"Groups indexes",
     [] { return Nth(Schema::CreateIndexesSql(kGroups), 0) + ";" + Nth(Schema::CreateIndexesSql(kGroups), 1); },
     R"(CREATE INDEX IF NOT EXISTS "GroupsContact" ON "Groups"("Contact");)"
     R"(CREATE INDEX IF NOT EXISTS "GroupsGroup" ON "Groups"("Group"))"},
    {"Groups view", [] { return Schema::ViewSql(kGroups); },
     "CREATE VIEW IF NOT EXISTS \"GroupsView\" AS\n"
     "SELECT \"Groups\".\"ID\",\"Groups\".\"Contact\",\"Group\".\"Group\" AS \"Group\"\n"
     "FROM \"Groups\" AS \"Groups\"\n"
     "LEFT JOIN \"Group\" AS \"Group\" ON ((\"Groups\".\"Group\" == \"Group\".\"ID\"))"},
    {"Groups insert trigger", [] { return Schema::InsertTriggerSql(kGroups); },
     "CREATE TRIGGER IF NOT EXISTS \"GroupsTriggerINSERT\" INSTEAD OF INSERT ON \"GroupsView\"\n"
     "FOR EACH ROW\nBEGIN\n"
     "  INSERT OR IGNORE INTO \"Group\"(\"Group\") VALUES (\"new\".\"Group\");\n"
     "  INSERT INTO \"Groups\"(\"ID\",\"Contact\",\"Group\") VALUES (\"new\".\"ID\",\"new\".\"Contact\","
     "(SELECT ID FROM \"Group\" WHERE \"Group\" == \"new\".\"Group\"));\nEND"},
    {"Groups update trigger", [] { return Schema::UpdateTriggerSql(kGroups); },
     "CREATE TRIGGER IF NOT EXISTS \"GroupsTriggerUPDATE\" INSTEAD OF UPDATE ON \"GroupsView\"\n"
     "FOR EACH ROW\nBEGIN\n"
     "  INSERT OR IGNORE INTO \"Group\"(\"Group\") VALUES (\"new\".\"Group\");\n"
     "  UPDATE \"Groups\" SET \"ID\" = \"new\".\"ID\",  \"Contact\" = \"new\".\"Contact\",  \"Group\" = "
     "(SELECT ID FROM \"Group\" WHERE \"Group\" == \"new\".\"Group\") WHERE ID == new.ID;\nEND"},
    {"Groups delete trigger", [] { return Schema::DeleteTriggerSql(kGroups); },
     "CREATE TRIGGER IF NOT EXISTS \"GroupsTriggerDELETE\" INSTEAD OF DELETE ON \"GroupsView\"\n"
     "FOR EACH ROW\nBEGIN\n  DELETE FROM \"Groups\" WHERE ID = old.ID;\nEND"},
    {"table without mapped columns: no lookup table",
     [] { return std::to_string(Schema::CreateTablesSql(kPlain).size()); }, "1"},
    {"table without mapped columns: view without join", [] { return Schema::ViewSql(kPlain); },
     "CREATE VIEW IF NOT EXISTS \"PlainView\" AS\nSELECT \"Plain\".\"ID\",\"Plain\".\"Label\",\"Plain\".\"Count\"\n"
     "FROM \"Plain\" AS \"Plain\""},
    {"table without mapped columns: insert trigger", [] { return Schema::InsertTriggerSql(kPlain); },
     "CREATE TRIGGER IF NOT EXISTS \"PlainTriggerINSERT\" INSTEAD OF INSERT ON \"PlainView\"\n"
     "FOR EACH ROW\nBEGIN\n  INSERT INTO \"Plain\"(\"ID\",\"Label\",\"Count\") VALUES "
     "(\"new\".\"ID\",\"new\".\"Label\",\"new\".\"Count\");\nEND"},
    {"table without mapped columns: no index", [] { return std::to_string(Schema::CreateIndexesSql(kPlain).size()); },
     "0"},
    {"drop view and triggers",
     [] {
       std::string all;
       for (const std::string& s : Schema::DropViewAndTriggersSql(kGroups)) all += s + ";";
       return all;
     },
     R"(DROP VIEW IF EXISTS "GroupsView";DROP TRIGGER IF EXISTS "GroupsTriggerINSERT";)"
     R"(DROP TRIGGER IF EXISTS "GroupsTriggerUPDATE";DROP TRIGGER IF EXISTS "GroupsTriggerDELETE";)"},
    {"update statement", [] { return Schema::UpdateSql(kGroups, CompareInt(ColumnRef("ID"), " == ", 3)); },
     "UPDATE \"GroupsView\" SET \"ID\" = ?,\"Contact\" = ?,\"Group\" = ?\nWHERE (\"ID\" == 3)"},
    {"delete statement", [] { return Schema::DeleteSql(kGroups, CompareInt(ColumnRef("ID"), " == ", 3)); },
     "DELETE FROM \"GroupsView\"\nWHERE (\"ID\" == 3)"},
    {"select with where and limit",
     [] {
       Select s(kGroups);
       s.AppendAllColumns(kGroups);
       s.SetWhere(CompareInt(ColumnRef("Contact"), " == ", 5));
       s.SetLimit(10);
       return s.ToSql();
     },
     "SELECT \"Groups\".\"ID\",\"Groups\".\"Contact\",\"Groups\".\"Group\"\nFROM \"GroupsView\" AS \"Groups\"\n"
     "WHERE    (\"Contact\" == 5)\nLIMIT    10"},
    {"group, order, aggregate and a limit of 0 that removes the limit",
     [] {
       Select s(kGroups);
       s.AppendAggregate("COUNT", ColumnRef("Groups", "ID"), "N");
       s.AppendAggregate("MAX", ColumnRef("ID"));
       s.AppendColumn(ColumnRef("Groups", "Group"), "G");
       s.AddGroupBy(ColumnRef("Groups", "Group"));
       s.AddOrderBy(ColumnRef("N"), Direction::kDesc);
       s.AddOrderBy(ColumnRef("G"), Direction::kAsc);
       s.SetLimit(4);
       s.SetLimit(0);
       return s.ToSql();
     },
     "SELECT COUNT(\"Groups\".\"ID\") AS \"N\",MAX(\"ID\"),\"Groups\".\"Group\" AS \"G\"\n"
     "FROM \"GroupsView\" AS \"Groups\"\nGROUP BY \"Groups\".\"Group\"\nORDER BY \"N\" DESC,\"G\" ASC"},
    {"empty condition: no WHERE line",
     [] {
       Select s = ContactSelect();
       s.SetWhere(Combine(Condition(), " AND ", CompareInt(ColumnRef("ID"), " == ", 0)));
       return s.ToSql();
     },
     "SELECT \"Contact\".\"ID\"\nFROM \"Contact\" AS \"Contact\""},
    {"CompareInt with 0 gives no condition; Combine with it adds parentheses",
     [] {
       return Combine(CompareInt(ColumnRef("ID"), " == ", 0), " AND ", Compare(ColumnRef("ID"), " IS NOT ", kNull))
           .Text();
     },
     "((\"ID\" IS NOT NULL))"},
    {"Combine of two conditions",
     [] {
       return Combine(CompareInt(ColumnRef("A", "ID"), " >= ", 2), " OR ", Compare(ColumnRef("B"), " = ", 0)).Text();
     },
     "((\"A\".\"ID\" >= 2) OR (\"B\" = 0))"},
    {"child join to a select",
     [] {
       Select s = ContactSelect();
       s.LeftJoin(kGroups);
       return s.ToSql();
     },
     "SELECT \"Contact\".\"ID\"\nFROM \"Contact\" AS \"Contact\"\n"
     "LEFT JOIN \"GroupsView\" AS \"Groups\" ON ((\"Contact\".\"ID\" == \"Groups\".\"Contact\"))"},
    {"inner join of an inner select with an extra condition",
     [] {
       Select inner(kGroups);
       inner.AppendColumn(ColumnRef("Groups", "Contact"));
       Select s = ContactSelect();
       s.InnerJoin(inner, "G", ColumnRef("Contact", "ID"), ColumnRef("G", "Contact"),
                   CompareInt(ColumnRef("Contact", "ID"), " > ", 1));
       return s.ToSql();
     },
     "SELECT \"Contact\".\"ID\"\nFROM \"Contact\" AS \"Contact\"\n"
     "INNER JOIN (SELECT \"Groups\".\"Contact\"\nFROM \"GroupsView\" AS \"Groups\") AS \"G\" ON "
     "((\"Contact\".\"ID\" == \"G\".\"Contact\") AND (\"Contact\".\"ID\" > 1))"},
    {"select over an inner select",
     [] {
       Select outer(ContactSelect(), "C");
       outer.AppendColumn(ColumnRef("C", "ID"));
       return outer.ToSql();
     },
     "SELECT \"C\".\"ID\"\nFROM (SELECT \"Contact\".\"ID\"\nFROM \"Contact\" AS \"Contact\") AS \"C\""},
    {"parameter names: first, reuse, third distinct, empty",
     [] {
       ParamQuery q;
       std::string out = q.Add("P", std::u16string(u"alice")).Text() + "|";
       out += q.Add("P", std::string("bob")).Text() + "|";
       out += q.Add("P", std::u16string(u"alice")).Text() + "|";
       out += q.Add("P", std::u16string(u"carol")).Text() + "|";
       out += q.Add("P", std::u16string()).Text() + "|";
       return out;
     },
     ":P1|:P2|:P1|:P3||"},
    {"pattern parameters: modes 0, 2, 3 and other, each a value of its own",
     [] {
       ParamQuery q;
       std::string out;
       for (int mode : {0, 2, 3, 1}) out += q.AddPattern("T", u"ab", mode).Text() + "|";
       out += q.AddPattern("T", u"ab", 0).Text() + "|";  // "ab%" again: the first name
       out += q.AddPattern("T", u"", 2).Text();
       return out;
     },
     ":T1|:T2|:T3|:T4|:T1|"},
    {"a comparison with an empty parameter is no condition",
     [] {
       ParamQuery q;
       return Compare(ColumnRef("Name"), " LIKE ", q.Add("P", std::u16string())).Text();
     },
     ""},
};

TEST(SqlBuilder, GoldenTexts) {
  for (const Golden& g : kGolden) EXPECT_EQ(g.build(), g.sql) << g.what;
}

// The schema sequence of every definition, then every statement text, on a real file.
TEST(SqlBuilder, EveryTextRunsOnARealFile) {
  InstalledContext installed;
  Folder folder;
  Database db;
  ASSERT_TRUE(db.Open(folder.File("b.db")));
  ASSERT_TRUE(db.Execute("CREATE TABLE \"Contact\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT)"));
  ASSERT_TRUE(db.Execute("CREATE TABLE \"History\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT)"));
  ASSERT_TRUE(db.Execute("CREATE TABLE \"Error\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT)"));
  for (const Table* t : {&kDetail, &kGroups, &kPlain}) {
    CreateTables(db, *t);
    UpgradeTable(db, *t);
    DropViewAndTriggers(db, *t);
    CreateIndexes(db, *t);
    CreateViewAndTriggers(db, *t);
  }
  for (const Golden& g : kGolden) {
    std::string sql = g.build();
    if (sql.rfind("SELECT", 0) != 0) continue;  // the schema texts ran above, through the operations
    Statement s = db.Prepare(sql);
    EXPECT_FALSE(s.Empty()) << g.what;
    while (s.StepRow()) {
    }
  }
  for (const char* what : {"update statement", "delete statement"}) {
    for (const Golden& g : kGolden) {
      if (std::string(g.what) == what) {
        EXPECT_FALSE(db.Prepare(g.build()).Empty()) << what;
      }
    }
  }
  EXPECT_FALSE(installed.context.Logged('E', "SQL error: 1"));

  // Writes through the view reach the table and the lookup table.
  ASSERT_TRUE(db.Execute("INSERT INTO \"Contact\" DEFAULT VALUES"));
  Statement insert = db.Prepare("INSERT INTO \"GroupsView\"(\"Contact\",\"Group\") VALUES (?,?)");
  insert.BindInt(0, 1);
  insert.BindText16(1, u"Family", 6);
  ASSERT_TRUE(insert.StepDone());
  {
    Statement update = PrepareUpdate(db, kGroups, CompareInt(ColumnRef("ID"), " == ", 1));
    update.BindInt(0, 1);
    update.BindInt(1, 1);
    update.BindText16(2, u"Work", 4);
    ASSERT_TRUE(update.StepDone());
  }
  Select s(kGroups);
  s.AppendAllColumns(kGroups);
  Statement read = db.Prepare(s.ToSql());
  ASSERT_TRUE(read.StepRow());
  EXPECT_EQ(read.ColumnInt(1), 1);
  EXPECT_EQ(read.ColumnText16(2), u"Work");
  EXPECT_FALSE(read.StepRow());
  EXPECT_TRUE(PrepareUpdate(db, kGroups, Condition()).Empty());  // never an update of every row
  EXPECT_TRUE(PrepareDelete(db, kGroups, Condition()).Empty());
  {
    Statement del = PrepareDelete(db, kGroups, CompareInt(ColumnRef("ID"), " == ", 1));
    ASSERT_TRUE(del.StepDone());
  }
  Statement count = db.Prepare("SELECT count(*) FROM \"Groups\"");
  ASSERT_TRUE(count.StepRow());
  EXPECT_EQ(count.ColumnInt(0), 0);
}

std::vector<std::string> MasterTexts(Database& db) {
  std::vector<std::string> out;
  Statement s = db.Prepare("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
  while (s.StepRow()) {
    auto [text, length] = s.ColumnTextView(0);
    out.emplace_back(text ? text : "", length);
  }
  return out;
}

TEST(SqlBuilder, SecondRunChangesNothingAndAMissingColumnIsAdded) {
  InstalledContext installed;
  Folder folder;
  Database db;
  ASSERT_TRUE(db.Open(folder.File("u.db")));
  // A stored "Groups" from before its "Group" column existed.
  ASSERT_TRUE(db.Execute("CREATE TABLE \"Groups\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Contact\" INTEGER)"));
  ASSERT_TRUE(db.Execute("INSERT INTO \"Groups\"(\"Contact\") VALUES (NULL)"));
  auto open = [&] {
    CreateTables(db, kGroups);
    bool added = UpgradeTable(db, kGroups);
    DropViewAndTriggers(db, kGroups);
    CreateIndexes(db, kGroups);
    CreateViewAndTriggers(db, kGroups);
    return added;
  };
  EXPECT_TRUE(open());
  std::vector<std::string> first = MasterTexts(db);
  EXPECT_FALSE(open());
  EXPECT_EQ(MasterTexts(db), first);
  Select s(kGroups);
  s.AppendAllColumns(kGroups);
  Statement read = db.Prepare(s.ToSql());
  ASSERT_TRUE(read.StepRow());  // the old row, through the rebuilt view, with the new column
  EXPECT_EQ(read.ColumnText16(2), u"");
}

// The file change counter of a database file (its header's bytes 24 to 27), which every
// commit raises by one.
uint32_t Commits(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char header[28] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  return uint32_t(header[24]) << 24 | uint32_t(header[25]) << 16 | uint32_t(header[26]) << 8 | header[27];
}

// Each store opens its tables at every start: one commit for a table that needs work (each
// statement used to be a commit of its own, the journal synced each time), none for a table
// already stored as defined, and whatever differs from the definition is made again.
TEST(SqlBuilder, OpeningATableCommitsOnceOrNotAtAll) {
  struct Case {
    const char* what;
    std::function<void(Database&)> before;  // the stored state before the open measured
    uint32_t commits;
  };
  const Case cases[] = {
      {"a fresh file", [](Database&) {}, 1},
      {"a table already as defined", [](Database& db) { OpenTable(db, kGroups); }, 0},
      {"a stored table without its newer column",
       [](Database& db) {
         ASSERT_TRUE(db.Execute("CREATE TABLE \"Groups\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Contact\" "
                                "INTEGER)"));
       },
       1},
      {"a view stored from another definition",
       [](Database& db) {
         OpenTable(db, kGroups);
         ASSERT_TRUE(db.Execute("DROP VIEW \"GroupsView\""));
         ASSERT_TRUE(db.Execute("CREATE VIEW \"GroupsView\" AS SELECT \"ID\" FROM \"Groups\""));
       },
       1},
      {"a trigger missing",
       [](Database& db) {
         OpenTable(db, kGroups);
         ASSERT_TRUE(db.Execute("DROP TRIGGER \"GroupsTriggerUPDATE\""));
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstalledContext installed;
    Folder folder;
    Database reference;
    ASSERT_TRUE(reference.Open(folder.File("reference.db")));
    OpenTable(reference, kGroups);
    Database db;
    ASSERT_TRUE(db.Open(folder.File("t.db")));
    c.before(db);
    const uint32_t before = Commits(folder.File8("t.db"));
    OpenTable(db, kGroups);
    EXPECT_EQ(Commits(folder.File8("t.db")) - before, c.commits);
    // The same view, triggers and indexes as a fresh file's (a stored table that was added to
    // keeps its own text).
    auto schema = [](Database& d) {
      std::vector<std::string> texts = MasterTexts(d);
      std::erase_if(texts, [](const std::string& t) { return t.rfind("table Groups ", 0) == 0; });
      return texts;
    };
    EXPECT_EQ(schema(db), schema(reference));
    EXPECT_FALSE(installed.context.Logged('E', "SQL error"));
  }
}

}  // namespace
