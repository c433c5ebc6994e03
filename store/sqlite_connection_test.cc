/*
 * Checks the connection and its rows against real SQLite databases, in memory for the fixture and
 * on disk for the last test. Each fixture test gets a new database with one table and a vector
 * that collects log lines, so it can check both the results and the exact failure text.
 */
#include "store/sqlite_connection.h"

#include <gtest/gtest.h>

#include "store/test_support.h"

namespace NuvStore {
namespace {

class SQLiteTest : public ::testing::Test {
 protected:
  // Declared before db, so it is built first and destroyed last: the logger writes to it for as
  // long as the connection may log.
  std::vector<std::string> logged;
  std::shared_ptr<SQLiteConnection> db =
      SQLiteConnection::open(std::nullopt, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000, "test",
                             [this](const std::string& line) { logged.push_back(line); });

  void SetUp() override {
    ASSERT_TRUE(db);
    // Outside a STRICT table, a column declared ANY has numeric affinity: 2.0 would be stored as
    // the integer 2, and the text '12' as 12. The storage class cases use fractions and
    // non-numeric text, which keep their type.
    ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, value ANY);"));
  }
};

TEST_F(SQLiteTest, BindsEachValueTypeAsItsStorageClass) {
  struct Case {
    SQLiteConnection::Bindable value;
    const char* type;
    SQLiteRow::Value stored;
  } cases[] = {
      {std::string("text ü"), "text", std::string("text ü")},
      {int64_t{1} << 40, "integer", int64_t{1} << 40},
      {int32_t{-7}, "integer", int64_t{-7}},
      {true, "integer", int64_t{1}},
      {false, "integer", int64_t{0}},
      {2.5, "real", 2.5},
      {1.5f, "real", 1.5},
      {Bytes{1, 0, 2}, "blob", Bytes{1, 0, 2}},
      {Bytes{}, "blob", Bytes{}},
      {std::monostate{}, "null", std::nullopt},
  };
  int id = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(db->run("INSERT INTO t (id, value) VALUES (?, ?)", {int64_t{++id}, c.value}));
    auto rows = db->query("SELECT typeof(value) AS type, value FROM t WHERE id = ?", {int64_t{id}});
    ASSERT_EQ(rows.size(), 1u);
    // typeof shows what SQLite stored, while the next check covers the way back through value().
    EXPECT_EQ(rows[0].string("type"), c.type);
    EXPECT_EQ(rows[0][1], c.stored) << c.type;
  }
  EXPECT_TRUE(logged.empty());
}

TEST_F(SQLiteTest, ValuesAreDataNotSQL) {
  // Spliced into the SQL, this text would close the value list and drop the table. Bound, it comes
  // back unchanged.
  std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(db->run("INSERT INTO t (name) VALUES (?)", {hostile}));
  EXPECT_EQ(db->string("SELECT name FROM t"), hostile);
  EXPECT_EQ(db->integer("SELECT count(*) FROM sqlite_master WHERE name = 't'"), 1);
}

TEST_F(SQLiteTest, AValueThatDoesNotBindFailsTheStatement) {
  // There is one placeholder for two values, so binding index 2 fails and the INSERT is never
  // stepped.
  EXPECT_FALSE(
      db->run("INSERT INTO t (name) VALUES (?)", {std::string("a"), std::string("extra")}));
  EXPECT_EQ(db->integer("SELECT count(*) FROM t"), 0);
  EXPECT_TRUE(db->query("SELECT * FROM t WHERE name = ?", {std::string("a"), int64_t{1}}).empty());
  EXPECT_EQ(db->prepare("SELECT ?", {int64_t{1}, int64_t{2}}), nullptr);
  // One line each from run, query and prepare; the count(*) between them succeeds and logs
  // nothing.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0],
            "test: INSERT INTO t (name) VALUES (?)\u2026 failed: column index out of range");
  // The cached statement is clean for its next use.
  EXPECT_TRUE(db->run("INSERT INTO t (name) VALUES (?)", {std::string("a")}));
  EXPECT_EQ(db->string("SELECT name FROM t"), "a");
}

TEST_F(SQLiteTest, RowsByIndexAndName) {
  db->run(
      "INSERT INTO t (id, name, value) VALUES (1, 'one', 1.5), (2, NULL, X'00ff'), (3, 'three', "
      "0)");
  auto rows = db->query("SELECT id, name, value, id AS name FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].columns().names(), (std::vector<std::string>{"id", "name", "value", "name"}));
  EXPECT_EQ(rows[0].string("name"), "one");  // the first of two columns named alike
  EXPECT_EQ(rows[0].real("value"), 1.5);
  // An integer widens to a real, but a real is not narrowed: the 1.5 below gives no int64.
  EXPECT_EQ(rows[0].real("id"), 1.0);
  EXPECT_EQ(rows[0].int64("value"), std::nullopt);
  EXPECT_EQ(rows[1].string("name"), std::nullopt);
  EXPECT_EQ(rows[1].data("value"), (Bytes{0, 0xff}));
  EXPECT_EQ(rows[2].boolean("value"), false);
  EXPECT_EQ(rows[0].boolean("id"), true);
  EXPECT_EQ(rows[0]["missing"], std::nullopt);
  EXPECT_EQ(rows[2].string(size_t{1}), "three");
  EXPECT_EQ(rows[2].int64(size_t{0}), 3);
  EXPECT_EQ(&rows[0].columns(), &rows[2].columns());
}

TEST_F(SQLiteTest, FirstValueHelpers) {
  db->run("INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, NULL)");
  EXPECT_EQ(db->string("SELECT id FROM t"), std::nullopt);
  EXPECT_EQ(db->real("SELECT id FROM t ORDER BY id DESC"), 3.0);
  EXPECT_EQ(db->integer("SELECT name FROM t"), std::nullopt);
  EXPECT_EQ(db->strings("SELECT name FROM t ORDER BY id"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(db->string("SELECT name FROM t WHERE id = 9"), std::nullopt);
  EXPECT_TRUE(db->query("SELECT * FROM t WHERE id = 9").empty());
  // A type mismatch, a NULL or an empty result is not a failure.
  EXPECT_TRUE(logged.empty());
  db->run("UPDATE t SET name = 'z'");
  EXPECT_EQ(db->changes(), 3);
}

TEST_F(SQLiteTest, FailureAfterTwoRowsKeepsThemAndLogsOnce) {
  // id is the rowid, so ORDER BY needs no sort, and rows 1 and 2 are returned before the CASE
  // reaches the bad JSON in row 3. A sort could evaluate all three first.
  db->run("INSERT INTO t (id, value) VALUES (1, 1), (2, 2), (3, 'boom')");
  // json() raises an error only when the third row reaches it.
  auto rows =
      db->query("SELECT id, CASE WHEN id < 3 THEN id ELSE json('{bad') END FROM t ORDER BY id");
  EXPECT_EQ(rows.size(), 2u);
  ASSERT_EQ(logged.size(), 1u);
  std::string sql = "SELECT id, CASE WHEN id < 3 THEN id ELSE json('{bad') END FROM t ORDER BY id";
  EXPECT_EQ(logged[0], "test: " + sql.substr(0, 60) + "\u2026 failed: malformed JSON");
}

TEST_F(SQLiteTest, FailureLineCutsTrimmedSQLAtSixtyCharacters) {
  std::string longText = "  \n SELECT nothing_here FROM " + std::string(80, 'x') + "\n ";
  EXPECT_FALSE(db->run(longText));
  EXPECT_FALSE(db->run("\tSELECT nope FROM missing\n"));
  ASSERT_EQ(logged.size(), 2u);
  // "SELECT nothing_here FROM " takes 25 characters, which leaves 35 of the 80 before the cut at
  // 60. SQLite's own message is not cut.
  EXPECT_EQ(logged[0], "test: SELECT nothing_here FROM " + std::string(35, 'x') +
                           "\u2026 failed: no such table: " + std::string(80, 'x'));
  EXPECT_EQ(logged[1], "test: SELECT nope FROM missing\u2026 failed: no such table: missing");
}

TEST_F(SQLiteTest, CacheEvictsTheLeastRecentlyUsedStatement) {
  auto select = [](int i) { return "SELECT " + std::to_string(i); };
  // SetUp uses exec, which bypasses the cache, so these 64 statements fill it exactly.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(db->integer(select(i)), i);
  // Touch statement 0, so statement 1 is now the oldest.
  ASSERT_EQ(db->integer(select(0)), 0);
  auto kept = [&](int i) {
    // A cached statement is busy-free and reused: its address stays the same.
    sqlite3_stmt* before = nullptr;
    // Walks SQLite's own list of live statements, so looking does not refresh a statement's place
    // in the cache.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db->handle(), nullptr); s;
         s = sqlite3_next_stmt(db->handle(), s)) {
      if (std::string(sqlite3_sql(s)) == select(i)) before = s;
    }
    return before != nullptr;
  };
  // The fill used ticks 1 to 64 and the touch 65, so statement 1, with tick 2, is the lowest and
  // makes room for the 65th.
  ASSERT_EQ(db->integer(select(64)), 64);
  EXPECT_FALSE(kept(1));
  EXPECT_TRUE(kept(0));
  EXPECT_TRUE(kept(2));
  EXPECT_TRUE(kept(64));
  // Preparing statement 1 again evicts statement 2, which still has tick 3.
  ASSERT_EQ(db->integer(select(1)), 1);
  EXPECT_TRUE(kept(1));
  EXPECT_FALSE(kept(2));
}

TEST(SQLiteOpenTest, OpensFilesAndReportsFailure) {
  Testing::TemporaryHome home;
  std::string path = (home.root() / "diary.sqlite").string();
  {
    // The block holds the only owner, so the connection closes before the file is opened again.
    auto db = SQLiteConnection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0, "diary");
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->exec("CREATE TABLE a (x); INSERT INTO a VALUES (1);"));
    EXPECT_FALSE(db->exec("INSERT INTO missing VALUES (1)"));
    EXPECT_EQ(db->lastError(), "no such table: missing");
    // A failure without a logger is still reported.
    EXPECT_FALSE(db->run("SELECT * FROM missing"));
    sqlite3_stmt* own = db->prepare("SELECT x FROM a WHERE x = ?", {int64_t{1}});
    ASSERT_TRUE(own);
    EXPECT_EQ(sqlite3_step(own), SQLITE_ROW);
    sqlite3_finalize(own);
  }
  // A read-only connection cannot create the row, so it must come from the file written above.
  auto reopened = SQLiteConnection::open(path, SQLITE_OPEN_READONLY, 0, "diary");
  EXPECT_EQ(reopened->integer("SELECT x FROM a"), 1);
  // SQLite does not create missing folders, and these flags do not let it create a file either.
  EXPECT_EQ(
      SQLiteConnection::open((home.root() / "no" / "db").string(), SQLITE_OPEN_READWRITE, 0, "x"),
      nullptr);
}

}  // namespace
}  // namespace NuvStore
