// SQLite wrappers on real files: binding conventions, transactions, cascades, error lines,
// the Unicode like(), files that are not databases, and outside text that only ever
// arrives as a bound value.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "TempFolder.h"
#include "TestContext.h"
#include "xservice/query/Database.h"
#include "xservice/query/SqlBuilder.h"

namespace {

using namespace XQuery;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db.Open(folder.File("t.db"))); }
  int64_t Scalar(const std::string& sql) {
    Statement s = db.Prepare(sql);
    return s.StepRow() ? s.ColumnInt64(0) : -1;
  }
  int ErrorLines(const std::string& text) {
    int n = 0;
    for (const auto& l : installed.context.Lines()) n += l.level == 'E' && l.text == text;
    return n;
  }
  InstalledContext installed;
  Folder folder;
  Database db;
};

TEST_F(DatabaseTest, ZeroBindsNullAndEmptyTextStaysText) {
  ASSERT_TRUE(db.Execute("CREATE TABLE t (i INTEGER, j INTEGER, s TEXT, u TEXT)"));
  Statement insert = db.Prepare("INSERT INTO t VALUES (?,?,?,?)");
  insert.BindInt(0, 0);
  insert.BindInt64(1, 0);
  insert.BindText16(2, nullptr, 0);
  insert.BindText16(3, u"x\u00E9", 2);
  ASSERT_TRUE(insert.StepDone());
  EXPECT_EQ(Scalar("SELECT count(*) FROM t WHERE i IS NULL AND j IS NULL AND s IS NOT NULL AND s = ''"), 1);
  Statement read = db.Prepare("SELECT i, s, u FROM t");
  ASSERT_TRUE(read.StepRow());
  EXPECT_EQ(read.ColumnInt(0), 0);
  EXPECT_FALSE(read.ColumnBool(0));
  EXPECT_EQ(read.ColumnText16(1), u"");
  EXPECT_EQ(read.ColumnText16(2), u"x\u00E9");
  auto [text, length] = read.ColumnTextView(1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(db.LastInsertId(), 1);
}

TEST_F(DatabaseTest, UncommittedTransactionRollsBackAndCommitKeeps) {
  ASSERT_TRUE(db.Execute("CREATE TABLE t (i INTEGER)"));
  {
    Transaction tx(db);
    ASSERT_TRUE(tx.Active());
    ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (2)"));
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), 0);
  {
    Transaction tx(db);
    ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (3)"));
    EXPECT_TRUE(tx.Commit());
    EXPECT_FALSE(tx.Active());
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), 1);
}

// What a long read asks between its rows: this connection's writes and open transactions
// since the mark, not another connection's (the mark's own comparison sees those).
TEST_F(DatabaseTest, WroteSinceSeesThisConnectionsWritesAndOpenTransactions) {
  ASSERT_TRUE(db.Execute("CREATE TABLE t (i INTEGER)"));
  Database other;
  ASSERT_TRUE(other.Open(folder.File("t.db")));
  struct Case {
    const char* name;
    std::function<void()> step;
    bool wrote;
  };
  std::optional<Transaction> open;
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a read", [&] { Scalar("SELECT count(*) FROM t"); }, false},
      {"a write", [&] { ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (1)")); }, true},
      {"a transaction begun", [&] { open.emplace(db); }, true},
      {"another connection's write", [&] { ASSERT_TRUE(other.Execute("INSERT INTO t VALUES (2)")); }, false},
  };
  for (const Case& c : cases) {
    const Database::ChangeMark mark = db.Changes();
    c.step();
    EXPECT_EQ(db.WroteSince(mark), c.wrote) << c.name;
    open.reset();
  }
}

TEST_F(DatabaseTest, ForeignKeysCascadeAndAConstraintErrorLogsOnce) {
  Table groups("Groups", "GroupsView");
  groups.AddColumn("ID", kRowId);
  groups.AddColumn("Contact", kReference);
  groups.AddColumn("Group", kMapped);
  ASSERT_TRUE(db.Execute("CREATE TABLE \"Contact\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT)"));
  CreateTables(db, groups);
  CreateIndexes(db, groups);
  CreateViewAndTriggers(db, groups);
  ASSERT_TRUE(db.Execute("INSERT INTO \"Contact\" DEFAULT VALUES"));
  ASSERT_TRUE(db.Execute("INSERT INTO \"GroupsView\"(\"Contact\",\"Group\") VALUES (1,'Family')"));
  ASSERT_TRUE(db.Execute("INSERT INTO \"GroupsView\"(\"Contact\",\"Group\") VALUES (1,'Work')"));
  ASSERT_TRUE(db.Execute("DELETE FROM \"Group\" WHERE \"Group\" = 'Work'"));  // a lookup row
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"Groups\""), 1);
  ASSERT_TRUE(db.Execute("DELETE FROM \"Contact\""));  // the parent row
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"Groups\""), 0);

  ASSERT_TRUE(db.Execute("CREATE TABLE u (k TEXT UNIQUE)"));
  ASSERT_TRUE(db.Execute("INSERT INTO u VALUES ('a')"));
  Statement dup = db.Prepare("INSERT INTO u VALUES ('a')");
  EXPECT_FALSE(dup.StepDone());
  EXPECT_EQ(ErrorLines("SQL error: 19"), 1);
  EXPECT_FALSE(db.Execute("NOT SQL"));  // a failed prepare: an empty statement, stepping it is misuse
  EXPECT_EQ(ErrorLines("SQL error: 1"), 1);
  EXPECT_EQ(ErrorLines("SQL error: 21"), 1);
}

// A kept statement comes back reset and unbound: a save that binds fewer values than the
// one before must not write the earlier save's values.
TEST_F(DatabaseTest, KeptStatementsComeBackUnboundAndAreNeverShared) {
  ASSERT_TRUE(db.Execute("CREATE TABLE t (i INTEGER, s TEXT)"));
  const std::string insert = "INSERT INTO t VALUES (?, ?)";
  {
    Statement first = db.PrepareKept(insert);
    first.BindInt(0, 7);
    first.BindText16(1, u"seven", 5);
    ASSERT_TRUE(first.StepDone());
  }
  {
    Statement again = db.PrepareKept(insert);  // the same handle, bindings cleared
    ASSERT_TRUE(again.StepDone());
    // Two users of one text at once each get their own statement; a read left half-way
    // is reset when it goes back.
    Statement read = db.PrepareKept("SELECT i FROM t");
    Statement other = db.PrepareKept("SELECT i FROM t");
    ASSERT_TRUE(read.StepRow());
    ASSERT_TRUE(other.StepRow());
    ASSERT_TRUE(other.StepRow());
    EXPECT_FALSE(other.StepRow());
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM t WHERE i IS NULL AND s IS NULL"), 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM t WHERE i = 7 AND s = 'seven'"), 1);
  {
    Transaction tx(db);  // nothing half-read holds the file: the commit goes through
    ASSERT_TRUE(db.ExecuteKept("DELETE FROM t"));
    EXPECT_TRUE(tx.Commit());
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), 0);
  Statement named = db.PrepareKept("SELECT count(*) FROM t WHERE i = :P1");
  named.BindInt64ByName(":P1", 7);
  ASSERT_TRUE(named.StepRow());
  EXPECT_EQ(named.ColumnInt(0), 0);
  named.Finalize();
  db.Close();  // finalises what it kept; a reopened connection prepares afresh
  ASSERT_TRUE(db.Open(folder.File("t.db")));
  EXPECT_TRUE(db.ExecuteKept(insert));
  EXPECT_EQ(Scalar("SELECT count(*) FROM t"), 1);
}

// A commit that makes the log long no longer copies it back (and syncs) itself: it asks,
// and the copy waits for Checkpoint. The file itself grows only then.
TEST_F(DatabaseTest, ALongLogIsCopiedBackWhereAskedNotByTheCommit) {
  ASSERT_TRUE(db.UseWriteAheadLog());
  int asked = 0;
  db.CheckpointElsewhere([&] { ++asked; });
  ASSERT_TRUE(db.Execute("CREATE TABLE t (b BLOB)"));
  const auto fileSize = [&] { return std::filesystem::file_size(folder.File8("t.db")); };
  const auto before = fileSize();
  for (int i = 0; i < 400 && asked == 0; ++i) {
    // 16 KB a commit: four pages and more each, past the 1000-page mark within 300 commits.
    ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (zeroblob(16384))"));
  }
  ASSERT_GT(asked, 0) << "the long log was never reported";
  EXPECT_EQ(fileSize(), before) << "the commit copied the log back itself";
  EXPECT_TRUE(db.Checkpoint());
  EXPECT_GT(fileSize(), before + 1000 * 4096 / 2);
  EXPECT_GT(Scalar("SELECT count(*) FROM t"), 0);
  EXPECT_EQ(ErrorLines("SQL error: 5"), 0);
}

// A close handed to a thread of its own while the teardown goes on: once the guard has
// ended the file is closed as a plain close leaves it (its log copied back and removed), and
// every commit is in it. Outside a guard, and after one, a close closes at once.
TEST_F(DatabaseTest, AClosedBesideFileIsWholeOnceTheGuardEnds) {
  ASSERT_TRUE(db.UseWriteAheadLog());
  ASSERT_TRUE(db.Execute("CREATE TABLE t (i INTEGER)"));
  const auto logLeft = [&] {
    return std::filesystem::exists(folder.File8("t.db-wal")) || std::filesystem::exists(folder.File8("t.db-shm"));
  };
  const auto rowsInFile = [&] {
    sqlite3* reader = nullptr;
    int64_t rows = -1;
    if (sqlite3_open_v2(folder.File8("t.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(reader, "SELECT count(*) FROM t", -1, &count, nullptr) == SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
      sqlite3_finalize(count);
    }
    sqlite3_close_v2(reader);
    return rows;
  };
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (" + std::to_string(i) + ")"));
  ASSERT_TRUE(logLeft());
  {
    ClosingBeside closes;
    closes.Begin();
    db.Close();
    EXPECT_FALSE(db.IsOpen());
  }
  EXPECT_FALSE(logLeft());
  EXPECT_EQ(rowsInFile(), 200);

  ASSERT_TRUE(db.Open(folder.File("t.db")));
  ASSERT_TRUE(db.UseWriteAheadLog());
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (200)"));
  db.Close();
  EXPECT_FALSE(logLeft());
  EXPECT_EQ(rowsInFile(), 201);
  EXPECT_EQ(ErrorLines("SQL error: 5"), 0);
}

TEST_F(DatabaseTest, LikeFoldsEveryUnicodeLetter) {
  ASSERT_TRUE(db.Execute("CREATE TABLE n (s TEXT)"));
  for (const char16_t* s : {u"Ölund", u"Иванов", u"Straße", u"a_b", u"axb", u"100%", u"\U0001F600x"}) {
    Statement insert = db.Prepare("INSERT INTO n VALUES (?)");
    std::u16string v = s;
    insert.BindText16(0, v.data(), v.size());
    ASSERT_TRUE(insert.StepDone());
  }
  struct Row {
    const char* where;
    int64_t count;
  } rows[] = {
      {"s LIKE 'öl%'", 1},
      {"s LIKE '%ива%'", 1},
      {"s LIKE 'ИВАНОВ'", 1},
      {"s LIKE 'STRASSE'", 0},  // simple folding: one character stays one character
      {"s LIKE 'STRAẞE'", 1},   // capital sharp s folds to ß
      {"s LIKE 'a_b'", 2},
      {"s LIKE 'a\\_b' ESCAPE '\\'", 1},
      {"s LIKE '100\\%' ESCAPE '\\'", 1},
      {"s LIKE '_x'", 1},  // one code point, two code units
      // Read again from a later start after a mismatch: past a pair, past a folded letter.
      {"s LIKE '%x'", 1},
      {"s LIKE '%😀_'", 1},
      {"s LIKE '%ÖLUND'", 1},
      {"s LIKE '%ов'", 1},
      {"s LIKE '%a%b%'", 2},
      {"s LIKE '%'", 7},
      {"s NOT LIKE '%b'", 5},
      {"NULL LIKE s", 0},
      // A pattern that changes from row to row is never answered with an earlier one's.
      {"s LIKE substr(s, 1, 1) || '%'", 7},
      {"rowid IN (SELECT a.rowid FROM n AS a, n AS b WHERE a.s LIKE b.s AND a.rowid != b.rowid)", 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Scalar(std::string("SELECT count(*) FROM n WHERE ") + r.where), r.count) << r.where;
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM n WHERE s LIKE 'a' ESCAPE 'xy'"), -1);  // an error, no rows

  // SQLite's own LIKE, on a connection without it, folds ASCII only.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(folder.File8("t.db").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM n WHERE s LIKE 'öl%' OR s LIKE '%ива%'", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(raw);
}

TEST(Database, FileThatIsNotADatabaseIsRefusedAndLeftAlone) {
  InstalledContext installed;
  Folder folder;
  std::string path = folder.File8("random.db");
  std::string bytes(8192, '\0');
  std::mt19937 random(55);
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
  Database db;
  EXPECT_FALSE(db.Open(folder.File("random.db")));
  EXPECT_TRUE(installed.context.Logged('E', "SQL error: 26"));
  db.Close();
  std::ifstream in(path, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, bytes);
  Database missingFolder;
  EXPECT_FALSE(missingFolder.Open(folder.File("no/such/folder.db")));
}

TEST_F(DatabaseTest, OutsideTextOnlyEverArrivesAsABoundValue) {
  Table contact("Contact", "ContactView");
  contact.AddColumn("ID", kRowId);
  contact.AddColumn("Last", kText);
  contact.AddColumn("Company", kMapped);
  CreateTables(db, contact);
  CreateIndexes(db, contact);
  CreateViewAndTriggers(db, contact);
  const std::u16string stored[] = {u"O'Brien", u"x\"); DROP TABLE Contact;--", u"100%", u"a_b", u"Smith"};
  for (const std::u16string& s : stored) {
    Statement insert = db.Prepare("INSERT INTO \"ContactView\"(\"Last\",\"Company\") VALUES (?,?)");
    insert.BindText16(0, s.data(), s.size());
    insert.BindText16(1, s.data(), s.size());
    ASSERT_TRUE(insert.StepDone());
  }
  auto master = [&] {
    std::string all;
    Statement s = db.Prepare("SELECT name || ifnull(sql, '') FROM sqlite_master ORDER BY name");
    while (s.StepRow()) {
      auto [t, n] = s.ColumnTextView(0);
      all.append(t ? t : "", n);
    }
    return all;
  };
  std::string before = master();
  struct Row {
    std::u16string text;
    int mode;         // how the search runs: -1 equality on the mapped text, else a LIKE pattern mode
    int64_t matches;  // rows found
  } rows[] = {
      {u"O'Brien", -1, 1},  {u"x\"); DROP TABLE Contact;--", -1, 1},
      {u"1 OR 1=1", -1, 0}, {std::u16string(u"Smi\0th", 6), -1, 0},
      {u"o'b", 0, 1},       {u"%", 2, 5},  // stays a wildcard: it widens, the matcher decides
      {u"_", 2, 5},         {u"'", 2, 1},
      {u"DROP", 2, 1},      {u"1 OR 1=1", 2, 0},
  };
  for (const Row& r : rows) {
    ParamQuery q;
    Param p = r.mode < 0 ? q.Add("P", r.text) : q.AddPattern("P", r.text, r.mode);
    Select s(contact);
    s.AppendAggregate("COUNT", ColumnRef("Contact", "ID"));
    s.SetWhere(Compare(ColumnRef("Contact", r.mode < 0 ? Name("Company") : Name("Last")),
                       r.mode < 0 ? Op(" == ") : Op(" LIKE "), p));
    q.SetSql(s);
    Statement st = db.Prepare(q.Sql());
    q.BindAll(st);
    ASSERT_TRUE(st.StepRow());
    EXPECT_EQ(st.ColumnInt64(0), r.matches) << q.Sql();
  }
  EXPECT_EQ(master(), before);
  EXPECT_EQ(Scalar("SELECT count(*) FROM \"Contact\""), 5);
}

}  // namespace
