/*
 * Checks the SQLite wrapper and its row model against real database files in a temporary folder.
 * Most tests start with one open connection and an empty patient table; those about locks open a
 * second connection on the same file, and a helper thread commits the first one's transaction
 * while the second waits. Queries deliver text rows into a model that can be reused, while result
 * codes and attempt counts show why a call failed or how long it tried. Log sinks set by a test
 * must be reset before it ends, since what they write to may be local to it.
 */
#include "public/kyui/KyDBUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/LogSink.h"
#include "public/kyui/KyDBDataModel.h"
#include "public/kyui/KyDebugLogSink.h"
#include "tests/support/TempDir.h"

namespace {

using KyUI::KyDBDataModel;
using KyUI::KyDBUtil;

// Gives two upper-case digits per byte, the form of SQLite's hex(), so both can be compared as
// text. Reading the bytes as unsigned keeps values from 0x80 up from being sign-extended: 0xC3
// becomes "C3".
std::string hexOf(const std::string& bytes) {
  std::string hex;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", c);
    hex += digits;
  }
  return hex;
}

// Releases the lock a connection holds, from another thread, after a delay.
class DelayedCommit {
 public:
  // The thread starts at once and keeps a reference, so db must outlive this object. Until the
  // destructor has run, the connection belongs to that thread and the test must leave it alone.
  DelayedCommit(KyDBUtil& db, int milliseconds)
      : thread_([&db, milliseconds] {
          std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
          db.commit();
        }) {}
  // Joining makes the end of the enclosing block the point after which the commit is done and db
  // may be used again. Destroying a thread that is still joinable would end the program.
  ~DelayedCommit() { thread_.join(); }

 private:
  std::thread thread_;
};

class KyDBUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("test.db");
    ASSERT_TRUE(db_.open(path_.c_str()));
    ASSERT_TRUE(db_.createTable("create table patient (id integer, name text, note text);",
                                "patient"));
  }
  // Declared first and so destroyed last: the connection goes away before the folder that holds
  // its file.
  zxtest::TempDir dir_;
  std::string path_;
  KyDBUtil db_;
};

TEST(KyDBUtil, ClosedConnectionRefusesEverything) {
  KyDBUtil db;
  KyDBDataModel rows;
  // A leftover row goes in first, so the count of 0 below proves that even a refused query empties
  // the model.
  rows.addValue("stale");
  rows.endRow();
  EXPECT_FALSE(db.execute("select 1;"));
  EXPECT_FALSE(db.execute("select ?;", {"1"}));
  EXPECT_FALSE(db.isTableExisted("t"));
  EXPECT_FALSE(db.dropTable("t"));
  EXPECT_FALSE(db.createTable("create table t (a);", "t"));
  EXPECT_FALSE(db.beginTransaction(0));
  EXPECT_FALSE(db.commit());
  EXPECT_FALSE(db.rollback());
  EXPECT_FALSE(db.getRecordsPrepared("select 1;", &rows));
  EXPECT_FALSE(db.getRecords("select 1;", &rows));
  EXPECT_EQ(0, rows.getRowCount());
  // A refusal for want of a connection sets no error code; callers have to look at the returned
  // bool, as the code alone reads as OK.
  EXPECT_EQ(0, db.getResultCode());
}

TEST(KyDBUtil, OpenFailsInMissingFolder) {
  zxtest::TempDir dir;
  KyDBUtil db;
  // SQLite creates a missing database file but not a missing folder.
  EXPECT_FALSE(db.open((dir.path() + "/missing/x.db").c_str()));
  EXPECT_NE(0, db.getResultCode());
  // After a failed open the object refuses statements just like one that was never opened.
  EXPECT_FALSE(db.execute("create table t (a);"));
}

TEST_F(KyDBUtilTest, RowsAreTextsAndNullIsNone) {
  ASSERT_TRUE(db_.execute("insert into patient values (1, 'a', null), (2, null, 'x');"));
  KyDBDataModel rows;
  // Both query paths must give the same texts. The model is reused without clearing, so a count of
  // 2 in the second round also shows that rows are replaced and not appended.
  for (int prepared = 0; prepared < 2; ++prepared) {
    const char* sql = "select id, name, note, 2.5 from patient order by id;";
    ASSERT_TRUE(prepared ? db_.getRecordsPrepared(sql, &rows) : db_.getRecords(sql, &rows));
    ASSERT_EQ(2, rows.getRowCount()) << prepared;
    EXPECT_EQ("1", rows.getString(0, 0));
    EXPECT_EQ("a", rows.getString(0, 1));
    EXPECT_EQ("None", rows.getString(0, 2));
    EXPECT_EQ("2.5", rows.getString(0, 3));
    EXPECT_EQ("None", rows.getString(1, 1));
    EXPECT_EQ(2, rows.getInt(1, 0));
    EXPECT_EQ(4, rows.getRowColumnCount(1));
    EXPECT_EQ("", rows.getString(2, 0));  // out of range
    EXPECT_EQ(0, rows.getInt(0, 9));
  }
  // Finding nothing is a success with no rows, and the two rows of the loop above are gone.
  ASSERT_TRUE(db_.getRecords("select * from patient where id > 5;", &rows));
  EXPECT_EQ(0, rows.getRowCount());
}

// The sink is a plain function that can't capture a local, so lines gather in a global, which its
// test clears first. Each line is stored as a copy.
std::vector<std::string> g_debugLines;
void keepDebugLine(const char* line) { g_debugLines.push_back(line); }

TEST_F(KyDBUtilTest, FailuresAreWrittenToTheDebugLog) {
  g_debugLines.clear();
  KyUI::TEST_setDebugLogSink(keepDebugLine);
  KyDBDataModel rows;
  EXPECT_FALSE(db_.execute("selec 1;"));
  EXPECT_FALSE(db_.getRecords("select * from missing;", &rows));
  EXPECT_FALSE(db_.createTable("create table broken (;", "broken"));
  // Reset before the ASSERT below, which would leave the function early on failure and keep the
  // sink set for later tests.
  KyUI::TEST_setDebugLogSink(nullptr);
  ASSERT_EQ(3u, g_debugLines.size());
  // A find result of 0 means that the line starts with this text; what follows is left open
  // because it comes from SQLite.
  EXPECT_EQ(0u, g_debugLines[0].find("execute sql failure，error code:selec 1; ，resonse:"))
      << g_debugLines[0];
  EXPECT_EQ(0u, g_debugLines[1].find("get record failure，error code:1 ，resonse:no such table"))
      << g_debugLines[1];
  EXPECT_EQ(0u, g_debugLines[2].find("create table failure，error code:1 ，resonse:"))
      << g_debugLines[2];
}

TEST_F(KyDBUtilTest, FailedQueriesReportFalse) {
  KyDBDataModel rows;
  EXPECT_FALSE(db_.getRecords("select * from nothing;", &rows));
  EXPECT_NE(0, db_.getResultCode());
  EXPECT_FALSE(db_.getRecordsPrepared("select * from nothing;", &rows));
  // A text without a statement prepares to nothing: no rows, and no failure.
  for (const char* empty : {"", "  ", ";", "-- a comment only"}) {
    // A new leftover row in every round shows that the model is emptied even when there is nothing
    // to run.
    rows.addValue("stale");
    rows.endRow();
    EXPECT_TRUE(db_.getRecordsPrepared(empty, &rows)) << "'" << empty << "'";
    EXPECT_EQ(0, rows.getRowCount()) << "'" << empty << "'";
  }
  // A step that fails after rows were delivered is not a success.
  ASSERT_TRUE(db_.execute("insert into patient values (1, 'a', null), (2, 'b', null);"));
  // Row 1 is delivered as its id. For row 2, abs() gets -9223372036854775808, which has no
  // positive 64-bit counterpart, so SQLite raises an integer overflow in the middle of the result.
  EXPECT_FALSE(db_.getRecordsPrepared(
      "select case when id = 2 then abs(-9223372036854775807 - 1) else id end from patient "
      "order by id;",
      &rows));
  EXPECT_FALSE(db_.execute("insert into patient values (?, ?, ?);", {"1", "2"}));  // count
  // With bound values a text may hold only one statement. The whole call is refused, and the check
  // below confirms that the second statement did not run.
  EXPECT_FALSE(db_.execute("insert into patient (id) values (?); drop table patient;", {"3"}));
  EXPECT_TRUE(db_.isTableExisted("patient"));
}

TEST_F(KyDBUtilTest, CreateTableReplacesButKeepsOldTableWhenStatementFails) {
  ASSERT_TRUE(db_.execute("insert into patient values (1, 'a', null);"));
  EXPECT_FALSE(db_.createTable("create tabel patient (broken;", "patient"));
  KyDBDataModel rows;
  ASSERT_TRUE(db_.getRecords("select name from patient;", &rows));
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("a", rows.getString(0, 0));

  // Inside an owner's transaction too.
  ASSERT_TRUE(db_.beginTransaction(0));
  // The failed create may undo only its own work and has to leave the owner's transaction open, or
  // the commit that follows would fail.
  EXPECT_FALSE(db_.createTable("create tabel patient (broken;", "patient"));
  ASSERT_TRUE(db_.commit());
  ASSERT_TRUE(db_.getRecords("select name from patient;", &rows));
  EXPECT_EQ(1, rows.getRowCount());

  // A valid statement does replace the table: the row inserted at the start is gone.
  ASSERT_TRUE(db_.createTable("create table patient (id integer);", "patient"));
  ASSERT_TRUE(db_.getRecords("select * from patient;", &rows));
  EXPECT_EQ(0, rows.getRowCount());
}

// Outside a transaction the replacement commits when it ends; a commit that fails is a
// failed create, and the old table stays with nothing left open.
TEST_F(KyDBUtilTest, CreateTableWhoseCommitFailsKeepsTheOldTableAndNoTransaction) {
  // SQLite sets this per connection and ignores it inside a transaction, so it is done before any
  // work starts.
  ASSERT_TRUE(db_.execute("pragma foreign_keys = on;"));
  ASSERT_TRUE(db_.createTable("create table study (id integer primary key, uid text);", "study"));
  // Deferring the constraint moves its check from the statement to the commit. That way dropping
  // "study" succeeds first, and the commit is the step that fails.
  ASSERT_TRUE(db_.createTable("create table series (id integer, study integer references "
                              "study (id) deferrable initially deferred);",
                              "series"));
  // Without bound values, execute runs several statements from one text.
  ASSERT_TRUE(db_.execute("insert into study values (1, 'old'); insert into series values (5, 1);"));

  // Dropping "study" leaves "series" pointing nowhere: the deferred check fails the commit.
  EXPECT_FALSE(db_.createTable("create table study (id integer primary key, other text);",
                               "study"));
  // The low byte is the primary code: an extended foreign key code of 787 is 3 * 256 + 19, and 19
  // is SQLITE_CONSTRAINT.
  EXPECT_EQ(SQLITE_CONSTRAINT, db_.getResultCode() & 0xff);
  KyDBDataModel rows;
  ASSERT_TRUE(db_.getRecords("select uid from study;", &rows));
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("old", rows.getString(0, 0));

  // No transaction stays open: a begin works, and another connection writes at once.
  ASSERT_TRUE(db_.beginTransaction(0));
  ASSERT_TRUE(db_.rollback());
  KyDBUtil other;
  ASSERT_TRUE(other.open(path_.c_str()));
  // Type 2 asks for the exclusive lock, so getting it on the first attempt proves that the failed
  // create left no lock behind.
  ASSERT_TRUE(other.beginTransaction(2));
  EXPECT_EQ(1, other.TEST_beginAttempts());
  ASSERT_TRUE(other.execute("insert into patient (id) values (3);"));
  ASSERT_TRUE(other.commit());
  // Closing and opening again reads the table from the file, so the old row is shown to be on disk
  // and not just in the connection's own state.
  db_.close();
  ASSERT_TRUE(db_.open(path_.c_str()));
  ASSERT_TRUE(db_.getRecords("select uid from study;", &rows));
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("old", rows.getString(0, 0));
}

TEST_F(KyDBUtilTest, CreateTableThatCannotCommitPastAReaderKeepsTheOldTable) {
  ASSERT_TRUE(db_.execute("insert into patient values (1, 'a', null);"));
  KyDBUtil reader;
  ASSERT_TRUE(reader.open(path_.c_str()));
  KyDBDataModel rows;
  // A plain begin takes no lock by itself. The select takes the shared lock, and the open
  // transaction keeps it until the commit.
  ASSERT_TRUE(reader.beginTransaction(0));
  ASSERT_TRUE(reader.getRecords("select name from patient;", &rows));  // holds a read lock

  // Writing can start beside a reader, but the commit needs the file to itself. The reader belongs
  // to this same thread and can't let go meanwhile, so the create ends as busy and the old table
  // has to come back.
  EXPECT_FALSE(db_.createTable("create table patient (id integer);", "patient"));
  EXPECT_EQ(SQLITE_BUSY, db_.getResultCode() & 0xff);
  ASSERT_TRUE(reader.commit());
  ASSERT_TRUE(reader.beginTransaction(2));
  EXPECT_EQ(1, reader.TEST_beginAttempts());  // the failed create holds no lock
  ASSERT_TRUE(reader.rollback());
  ASSERT_TRUE(db_.getRecords("select name from patient;", &rows));
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("a", rows.getString(0, 0));
}

// Bound statements are kept prepared: they follow a replaced table, leave no lock held
// between uses, and more texts than the cache holds still run.
TEST_F(KyDBUtilTest, KeptStatementsFollowTheSchemaAndHoldNoLock) {
  // The same text is used throughout, so the later queries meet the statement kept from the first
  // one. After the table is replaced it must deliver 2 columns where it gave 3.
  const std::string select = "select * from patient where id=?";
  ASSERT_TRUE(db_.execute("insert into patient values (?, ?, ?)", {"1", "a", "x"}));
  KyDBDataModel rows;
  ASSERT_TRUE(db_.getRecords(select, {"1"}, &rows));
  EXPECT_EQ(3, rows.getRowColumnCount(0));
  ASSERT_TRUE(db_.createTable("create table patient (id integer, name text);", "patient"));
  ASSERT_TRUE(db_.execute("insert into patient values (?, ?)", {"1", "b"}));
  ASSERT_TRUE(db_.getRecords(select, {"1"}, &rows));
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ(2, rows.getRowColumnCount(0));
  EXPECT_EQ("b", rows.getString(0, 1));

  // A reader's kept statement must not stop another connection from writing.
  KyDBUtil other;
  ASSERT_TRUE(other.open(path_.c_str()));
  ASSERT_TRUE(db_.getRecords(select, {"1"}, &rows));
  // An exclusive begin fails while any other connection holds a shared lock, so this passes only
  // if the kept select was reset after its last row.
  EXPECT_TRUE(other.beginTransaction(2));
  EXPECT_TRUE(other.execute("delete from patient where id=?", {"1"}));
  EXPECT_TRUE(other.commit());
  ASSERT_TRUE(db_.getRecords(select, {"1"}, &rows));
  EXPECT_EQ(0, rows.getRowCount());

  // The number is written into the text itself, so every round is a new statement. Three times the
  // cache's size forces older ones out, while the shared id 2 lets one count find all the rows.
  for (int i = 0; i < 3 * static_cast<int>(KyDBUtil::kCachedStatements); ++i)
    ASSERT_TRUE(db_.execute("insert into patient values (?, '" + std::to_string(i) + "')", {"2"}));
  ASSERT_TRUE(db_.getRecords("select count() from patient where id=?", {"2"}, &rows));
  EXPECT_EQ(std::to_string(3 * KyDBUtil::kCachedStatements), rows.getString(0, 0));
  db_.close();
  // Closing has to drop the kept statements too: a text that ran before must not run again from
  // the cache.
  EXPECT_FALSE(db_.getRecords(select, {"1"}, &rows));
}

TEST_F(KyDBUtilTest, TableTestsTakeAnyName) {
  // Fails on purpose to leave an error code behind, which the table test below has to replace with
  // 0.
  ASSERT_FALSE(db_.execute("select no_such_column from patient;"));
  EXPECT_TRUE(db_.isTableExisted("patient"));
  EXPECT_EQ(0, db_.getResultCode());  // the test ran: OK, not the code of the failure before
  EXPECT_FALSE(db_.isTableExisted("study"));
  // Pasted into a query, this name would make the condition true for every table; the answer false
  // shows that it is compared as a plain value.
  EXPECT_FALSE(db_.isTableExisted("x' or '1'='1"));
  // Dropping a table that is not there counts as success.
  EXPECT_TRUE(db_.dropTable("no such table"));
  // This is the bare name. In SQL the quote inside it is doubled, as in the create text below, and
  // dropTable has to do the same by itself. A name passed on unquoted could end the statement
  // early and drop patient, hence the last check.
  const std::string odd = "we\"ird'; drop table patient; --";
  ASSERT_TRUE(db_.createTable("create table \"we\"\"ird'; drop table patient; --\" (a);", odd));
  EXPECT_TRUE(db_.isTableExisted(odd));
  EXPECT_TRUE(db_.dropTable(odd));
  EXPECT_FALSE(db_.isTableExisted(odd));
  EXPECT_TRUE(db_.isTableExisted("patient"));
}

TEST_F(KyDBUtilTest, BoundTextsAreStoredUnchanged) {
  static const char* const names[] = {
      "O'Brien^Mary",
      "x'); drop table patient; --",
      "\"quoted\" and 'single'",
      "back\\slash\\\\",
      "M\xC3\xBCller^J\xC3\xBCrgen \xE5\xBC\xA0\xE4\xB8\x89",  // UTF-8
      "\xD5\xC5\xC8\xFD \x81\x5C \x81\x30\x81\x30",            // GB18030, one trail byte '\'
      "%s %n ? :name",
  };
  // Raised before use, so names[0] gets id 1 and names[i] is found again under i + 1.
  int id = 0;
  for (const char* name : names)
    ASSERT_TRUE(db_.execute("insert into patient (id, name) values (?, ?);",
                            {std::to_string(++id), name}))
        << name;
  KyDBDataModel rows;
  for (int i = 0; i < id; ++i) {
    ASSERT_TRUE(db_.getRecords("select name, hex(name) from patient where id = ?;",
                               {std::to_string(i + 1)}, &rows));
    ASSERT_EQ(1, rows.getRowCount()) << names[i];
    EXPECT_EQ(names[i], rows.getString(0, 0));
    EXPECT_EQ(hexOf(names[i]), rows.getString(0, 1)) << names[i];  // SQLite's own view
    // Looks the other way round: the same bytes, bound as a condition, must match the stored text
    // exactly.
    ASSERT_TRUE(db_.getRecords("select id from patient where name = ?;", {names[i]}, &rows));
    ASSERT_EQ(1, rows.getRowCount()) << names[i];
    EXPECT_EQ(i + 1, rows.getInt(0, 0));
  }
  // A name with an embedded NUL survives too.
  const std::string withNul("a\0b", 3);
  ASSERT_TRUE(db_.execute("update patient set note = ? where id = 1;", {withNul}));
  ASSERT_TRUE(db_.getRecords("select note from patient where id = 1;", {}, &rows));
  EXPECT_EQ(withNul, rows.getString(0, 0));
  EXPECT_TRUE(db_.isTableExisted("patient"));
}

TEST_F(KyDBUtilTest, SecondConnectionRetriesBeginUntilFirstCommits) {
  KyDBUtil other;
  ASSERT_TRUE(other.open(path_.c_str()));
  ASSERT_TRUE(db_.beginTransaction(2));
  ASSERT_TRUE(db_.execute("insert into patient (id) values (7);"));
  {
    // Commits db_ after 400 ms, while the begin below blocks this thread with its retries.
    DelayedCommit release(db_, 400);
    EXPECT_TRUE(other.beginTransaction(1));
  }
  // 50 ms apart: about 8 attempts; the bound keeps a loaded machine from failing it.
  EXPECT_GT(other.TEST_beginAttempts(), 2);
  EXPECT_LT(other.TEST_beginAttempts(), KyDBUtil::kBeginRetries + 1);
  KyDBDataModel rows;
  ASSERT_TRUE(other.getRecords("select id from patient;", &rows));
  ASSERT_EQ(1, rows.getRowCount());
  EXPECT_EQ("7", rows.getString(0, 0));
  EXPECT_TRUE(other.commit());
}

// The busy timeout SQLite holds for the connection, read at each retry's log line.
KyDBUtil* g_probed = nullptr;
// Points to a vector local to the running test, so it is valid only while that test has the sink
// set.
std::vector<std::string>* g_busyTimeouts = nullptr;

std::string busyTimeoutOf(KyDBUtil& db) {
  KyDBDataModel rows;
  if (!db.getRecords("PRAGMA busy_timeout;", &rows) || rows.getRowCount() != 1) return "?";
  return rows.getString(0, 0);
}

// Runs inside the beginTransaction under test, on the very connection that is retrying, so it sees
// the timeout in force at that moment. Lines without the retry text are passed over, and so is
// every line while no connection is set.
void probeBusyTimeout(const char* line) {
  if (g_probed && std::strstr(line, "try to begin")) g_busyTimeouts->push_back(busyTimeoutOf(*g_probed));
}

TEST_F(KyDBUtilTest, BeginGivesUpAfterFiftyRetries) {
  KyDBUtil other;
  ASSERT_TRUE(other.open(path_.c_str()));
  ASSERT_EQ(busyTimeoutOf(other), std::to_string(KyDBUtil::kBusyTimeoutMs));
  // Held until the commit near the end, so that none of the attempts in between can succeed.
  ASSERT_TRUE(db_.beginTransaction(2));
  std::vector<std::string> timeouts;
  g_probed = &other;
  g_busyTimeouts = &timeouts;
  ge::TEST_setLogSink(&probeBusyTimeout);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(other.beginTransaction(1));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Both resets come before the checks, because the sink would otherwise go on using the
  // connection and the vector after they are gone.
  ge::TEST_setLogSink(nullptr);
  g_probed = nullptr;
  // One first attempt plus the retries. The sleeps alone take 50 * 50 = 2500 ms, the lower bound
  // checked below.
  EXPECT_EQ(KyDBUtil::kBeginRetries + 1, other.TEST_beginAttempts());
  // 50 sleeps of 50 ms between the attempts, and no busy wait of SQLite's inside them:
  // its timeout is 0 at every retry, and kBusyTimeoutMs again afterwards.
  EXPECT_GE(elapsed, std::chrono::milliseconds(50 * 50));
  // Expects one "0" per retry; the first attempt writes no such line.
  EXPECT_EQ(timeouts, std::vector<std::string>(KyDBUtil::kBeginRetries, "0"));
  EXPECT_EQ(busyTimeoutOf(other), std::to_string(KyDBUtil::kBusyTimeoutMs));
  EXPECT_TRUE(db_.commit());
  EXPECT_TRUE(other.beginTransaction(1));
  // The count starts again with each begin: 1 here, not one more than the total before.
  EXPECT_EQ(1, other.TEST_beginAttempts());
  EXPECT_TRUE(other.rollback());
}

TEST_F(KyDBUtilTest, BeginTypesTakeTheirLocks) {
  // What the other connection holds, the type asked for, and whether the first attempt
  // gets through (a plain begin takes no lock; EXCLUSIVE also waits for readers).
  static const struct {
    int held;  // 1 IMMEDIATE (a writer), 0 plain with a read (a reader)
    // 1 asks for IMMEDIATE and 2 for EXCLUSIVE; 0 and the other numbers tried, 3 and -1, act as a
    // plain begin and get through even beside a writer.
    int type;
    bool firstAttempt;
  } cases[] = {
      {1, 0, true}, {1, 3, true}, {1, -1, true}, {1, 1, false}, {1, 2, false},
      {0, 1, true}, {0, 2, false},
  };
  KyDBDataModel rows;
  for (const auto& c : cases) {
    // A new connection in every round starts with no lock of its own, and the delayed commit ends
    // what db_ held, so the rounds don't affect each other.
    KyDBUtil other;
    ASSERT_TRUE(other.open(path_.c_str()));
    ASSERT_TRUE(db_.beginTransaction(c.held));
    if (c.held == 0) {
      ASSERT_TRUE(db_.getRecords("select * from patient;", &rows));
    }
    {
      DelayedCommit release(db_, 200);
      EXPECT_TRUE(other.beginTransaction(c.type)) << c.held << " " << c.type;
    }
    // Success alone says little, since the lock is released after 200 ms and the begin succeeds
    // either way; the attempt count tells whether it had to wait.
    EXPECT_EQ(c.firstAttempt, other.TEST_beginAttempts() == 1) << c.held << " " << c.type;
    EXPECT_TRUE(other.rollback());
  }
}

TEST_F(KyDBUtilTest, StatementOutsideTransactionWaitsForOtherWriter) {
  KyDBUtil other;
  ASSERT_TRUE(other.open(path_.c_str()));
  ASSERT_TRUE(db_.beginTransaction(2));
  {
    DelayedCommit release(db_, 300);
    // No begin is called here, so its retry loop plays no part: the connection's busy timeout does
    // the waiting and has to outlast the 300 ms.
    EXPECT_TRUE(other.execute("insert into patient (id) values (?);", {"9"}));
  }
  KyDBDataModel rows;
  ASSERT_TRUE(db_.getRecords("select count(*) from patient;", &rows));
  // Just the waiting insert is counted, as the transaction on db_ wrote nothing.
  EXPECT_EQ(1, rows.getInt(0, 0));
}

}  // namespace

namespace {

// Calls the row callbacks directly with the arguments SQLite would pass. The cases show that the
// first character decides and not the number: "01" counts as absent and "12" as present, while an
// empty text sets the flag and a null does not.
TEST(KyDBUtil, RowCallbacks) {
  static const struct {
    const char* first;
    bool existed;
  } cases[] = {{"1", true}, {"12", true}, {"0", false}, {"01", false}, {"", true}, {nullptr, false}};
  for (const auto& c : cases) {
    char* values[] = {const_cast<char*>(c.first), nullptr};
    bool flag = false;
    // Returning 0 tells sqlite3_exec to go on, as any other value would abort the query. The
    // column names are passed as null, so the callbacks must not read them.
    EXPECT_EQ(0, KyUI::isExisted(&flag, 2, values, nullptr));
    EXPECT_EQ(c.existed, flag) << (c.first ? c.first : "NULL");
  }
  KyUI::KyDBDataModel rows;
  char* values[] = {const_cast<char*>("a"), nullptr};
  EXPECT_EQ(0, KyUI::getRecordCallback(&rows, 2, values, nullptr));
  // A second call on the same model adds a row and keeps the first. Its width comes from the count
  // passed in, so this row has one column beside the other's two.
  EXPECT_EQ(0, KyUI::getRecordCallback(&rows, 1, values, nullptr));
  ASSERT_EQ(2, rows.getRowCount());
  EXPECT_EQ("None", rows.getString(0, 1));
  EXPECT_EQ(1, rows.getRowColumnCount(1));
}

}  // namespace
