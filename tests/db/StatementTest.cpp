#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/QDatabase.h"
#include "tests/db/DbTestSupport.h"
#include "tests/support/TempDir.h"

using testsupport::RecordingDatabase;
using testsupport::ScriptedSeam;

namespace {

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "stats.db").string();
    ASSERT_TRUE(db_.OpenEncrypted(path_));
    ASSERT_TRUE(db_.Execute("CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b TEXT)"));
    for (int i = 1; i <= 5; ++i)
      ASSERT_TRUE(db_.Execute("INSERT INTO t(a,b) VALUES(" + std::to_string(i) + ",'r')"));
  }

  testsupport::TempDir dir_;
  std::string path_;
  RecordingDatabase db_;
  ScriptedSeam seam_;
};

// ---- retry policy, through the seam ----

struct RetryCase {
  const char* name;
  std::vector<std::pair<int, int>> script;  // (code, times)
  bool repeat_last;
  int want_result;
  int want_steps;
  int want_yields;
  int want_sleeps;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class StepRetry : public StatementTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(StepRetry, FollowsTheRetryTable) {
  const RetryCase& c = GetParam();
  for (auto [code, n] : c.script) seam_.Add(code, n);
  seam_.repeat_last = c.repeat_last;
  db_.SetSeam(&seam_);
  QStatement st(&db_, "SELECT a FROM t ORDER BY a");
  ASSERT_TRUE(st.IsPrepared());
  EXPECT_EQ(st.Step(), c.want_result);
  EXPECT_EQ(seam_.steps, c.want_steps);
  EXPECT_EQ(seam_.yields, c.want_yields);
  EXPECT_EQ(seam_.sleeps50, c.want_sleeps);
  if (c.want_result == -1) {
    ASSERT_EQ(db_.reports.size(), 1u);
    EXPECT_EQ(db_.reports[0].text, "Step 0 SELECT a FROM t ORDER BY a");
  } else {
    EXPECT_TRUE(db_.reports.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StepRetry,
    ::testing::Values(
        RetryCase{"Busy150ThenRow", {{SQLITE_BUSY, 150}}, false, 1, 151, 100, 50},
        RetryCase{"LockedAndIoErrRetried", {{SQLITE_LOCKED, 3}, {SQLITE_IOERR_READ, 2}}, false, 1, 6, 5, 0},
        RetryCase{"BusyForever", {{SQLITE_BUSY, 1}}, true, -1, 10001, 100, 9900},
        RetryCase{"CantOpenForever", {{SQLITE_CANTOPEN, 1}}, true, -1, 2001, 100, 1900},
        RetryCase{"BusyThenCantOpenShareTheCounter",
                  {{SQLITE_BUSY, 1990}, {SQLITE_CANTOPEN, 1}}, true, -1, 2001, 100, 1900},
        RetryCase{"BusyRecoveryNotRetried", {{SQLITE_BUSY_RECOVERY, 1}}, false, -1, 1, 0, 0},
        RetryCase{"LockedSharedCacheNotRetried", {{SQLITE_LOCKED_SHAREDCACHE, 1}}, false, -1, 1, 0, 0},
        RetryCase{"ConstraintNotRetried", {{SQLITE_CONSTRAINT, 1}}, false, -1, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatementTest, BusyAfterRowsContinuesWithoutReset) {
  db_.SetSeam(&seam_);
  QStatement st(&db_, "SELECT a FROM t ORDER BY a");
  std::int64_t v = 0;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(st.Step(), 1);
    st.GetInt64(0, v);
    EXPECT_EQ(v, i);
  }
  seam_.Add(SQLITE_BUSY, 2);
  ASSERT_EQ(st.Step(), 1);
  st.GetInt64(0, v);
  EXPECT_EQ(v, 4) << "a retried read must continue where it stopped";
  EXPECT_EQ(st.rows(), 4);
}

TEST_F(StatementTest, PrepareRetriesBusyAndReportsFinalFailure) {
  struct PrepareSeam : ScriptedSeam {
    int prepares = 0;
    int busy_left = 0;
    int Prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** stmt) override {
      ++prepares;
      if (busy_left-- > 0) return SQLITE_BUSY;
      return StatementSeam::Prepare(db, sql, stmt);
    }
  } seam;
  db_.SetSeam(&seam);

  seam.busy_left = 120;
  QStatement ok(&db_, "SELECT 1");
  EXPECT_TRUE(ok.IsPrepared());
  EXPECT_EQ(seam.prepares, 121);
  EXPECT_EQ(seam.yields, 100);
  EXPECT_EQ(seam.sleeps50, 20);

  seam.prepares = 0;
  seam.busy_left = 1 << 30;
  QStatement failed(&db_, "SELECT 2");
  EXPECT_FALSE(failed.IsPrepared());
  EXPECT_EQ(seam.prepares, 10001);
  ASSERT_EQ(db_.reports.size(), 1u);
  EXPECT_EQ(db_.reports[0].code, SQLITE_BUSY);
  EXPECT_EQ(db_.reports[0].text, "SELECT 2");
  EXPECT_EQ(failed.Step(), -1) << "a statement without a handle never steps";
}

// ---- retries inside a transaction ----

TEST_F(StatementTest, IoErrorInsideTransactionFailsAtOnceAndStoresNothing) {
  db_.SetSeam(&seam_);
  ASSERT_TRUE(db_.Execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE(db_.Execute("INSERT INTO t(a,b) VALUES(100,'batch')"));
  // SQLite reports an I/O error and has already rolled the transaction back.
  seam_.script.push_back({SQLITE_IOERR_WRITE, true});
  int steps_before = seam_.steps;
  EXPECT_FALSE(db_.Execute("INSERT INTO t(a,b) VALUES(101,'batch')"));
  EXPECT_EQ(seam_.steps - steps_before, 1) << "no retry inside a transaction";
  db_.SetSeam(nullptr);
  db_.RollbackIfActive();
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM t WHERE b='batch'"), 0);
  EXPECT_EQ(db_.reports.size(), 1u);
}

TEST_F(StatementTest, BusyStatementInsideTransactionIsNotRetried) {
  db_.SetSeam(&seam_);
  ASSERT_TRUE(db_.Execute("BEGIN IMMEDIATE"));
  seam_.Add(SQLITE_BUSY);
  int steps_before = seam_.steps;
  EXPECT_FALSE(db_.Execute("UPDATE t SET a=a+1"));
  EXPECT_EQ(seam_.steps - steps_before, 1);
  db_.RollbackIfActive();
  EXPECT_FALSE(db_.InTransaction());
}

TEST_F(StatementTest, AReadInsideATransactionWaitsForAnotherWritersCommit) {
  // The account list reads in one deferred transaction while a download window
  // commits its rows: the read waits for the commit instead of failing.
  RecordingDatabase writer;
  ASSERT_TRUE(writer.Open(path_, SQLITE_OPEN_READWRITE) && writer.Key(testsupport::kTestKey));
  ASSERT_TRUE(writer.Execute("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(writer.Execute("INSERT INTO t(a,b) VALUES(9,'written')"));
  ASSERT_TRUE(db_.Execute("BEGIN"));
  std::atomic<bool> committed{false};
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    committed = writer.Execute("COMMIT");
  });
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM t WHERE b='written'"), 1);
  commit.join();
  EXPECT_TRUE(committed);
  EXPECT_TRUE(db_.InTransaction()) << "the transaction goes on";
  EXPECT_TRUE(db_.Execute("COMMIT"));
  EXPECT_TRUE(db_.reports.empty());
}

TEST_F(StatementTest, CommitMeetingAReaderWaitsForIt) {
  // A reader in the middle of a query holds a shared lock, so the writer's COMMIT
  // gets SQLITE_BUSY; it is retried until the reader lets go.
  RecordingDatabase reader;
  ASSERT_TRUE(reader.Open(path_, SQLITE_OPEN_READWRITE) && reader.Key(testsupport::kTestKey));
  QStatement read(&reader, "SELECT a FROM t");
  ASSERT_EQ(read.Step(), 1);

  ASSERT_TRUE(db_.Execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE(db_.Execute("INSERT INTO t(a,b) VALUES(7,'late')"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    read.Reset();
  });
  EXPECT_TRUE(db_.Execute("COMMIT"));
  release.join();
  EXPECT_TRUE(db_.reports.empty());
  EXPECT_EQ(reader.QueryInt("SELECT count(*) FROM t WHERE b='late'"), 1);
}

TEST_F(StatementTest, BeginImmediateWaitsForAnotherWriter) {
  RecordingDatabase other;
  ASSERT_TRUE(other.Open(path_, SQLITE_OPEN_READWRITE) && other.Key(testsupport::kTestKey));
  ASSERT_TRUE(other.Execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE(other.Execute("INSERT INTO t(a,b) VALUES(8,'other')"));
  std::atomic<bool> committed{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    committed = other.Execute("COMMIT");
  });
  EXPECT_TRUE(db_.Execute("BEGIN IMMEDIATE"));
  writer.join();
  EXPECT_TRUE(committed);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM t WHERE b='other'"), 1);
  EXPECT_TRUE(db_.Execute("COMMIT"));
  EXPECT_TRUE(db_.reports.empty());
  EXPECT_TRUE(other.reports.empty());
}

TEST_F(StatementTest, RollbackWithoutTransactionReportsNothing) {
  db_.RollbackIfActive();
  EXPECT_TRUE(db_.reports.empty());
}

// ---- binders, getters and the one-shot helpers ----

TEST_F(StatementTest, BindersChainAndBindIdZeroStoresNull) {
  ASSERT_TRUE(db_.Execute("CREATE TABLE b(x INTEGER, y INTEGER, z TEXT, w BLOB)"));
  QStatement ins(&db_, "INSERT INTO b VALUES(?,?,?,?)");
  int i = ins.BindId(0, 0);
  i = ins.BindInt64(i, 0);
  i = ins.BindText(i, "h\xC3\xA9llo");
  i = ins.BindBlob(i, std::string("\0\1\2", 3));
  EXPECT_EQ(i, 4);
  ASSERT_EQ(ins.Step(), 0);

  QStatement sel(&db_, "SELECT x IS NULL, y IS NULL, y, z, w FROM b");
  ASSERT_EQ(sel.Step(), 1);
  std::int64_t x_null = 0, y_null = 1, y = -1;
  std::string z, w;
  int c = sel.GetInt64(0, x_null);
  c = sel.GetInt64(c, y_null);
  c = sel.GetInt64(c, y);
  c = sel.GetText(c, z);
  c = sel.GetBlob(c, w);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(x_null, 1);
  EXPECT_EQ(y_null, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, "h\xC3\xA9llo");
  EXPECT_EQ(w, std::string("\0\1\2", 3));
}

TEST_F(StatementTest, OneShotHelpers) {
  EXPECT_TRUE(db_.Execute("SELECT a FROM t")) << "a returned row counts as success";
  EXPECT_EQ(db_.QueryInt("SELECT a FROM t WHERE a > 100"), 0);
  EXPECT_EQ(db_.QueryInt("SELECT max(a) FROM t"), 5);
  EXPECT_EQ(db_.QueryText("SELECT b FROM t WHERE a > 100", "none"), "none");
  EXPECT_EQ(db_.QueryText("SELECT NULL", "none"), "");
  EXPECT_EQ(db_.QueryText("SELECT \"x\""), "x") << "double-quoted literals are allowed";
  EXPECT_TRUE(db_.reports.empty());

  EXPECT_FALSE(db_.Execute("SELEC nonsense"));
  EXPECT_EQ(db_.QueryText("SELEC nonsense", "dflt"), "dflt");
  ASSERT_EQ(db_.reports.size(), 2u);
  EXPECT_EQ(db_.reports[0].code, SQLITE_ERROR);
  EXPECT_EQ(db_.reports[0].text, "SELEC nonsense");
}

TEST_F(StatementTest, CachedStatementIsPreparedAgainAfterAFailedPrepare) {
  const std::string sql = "SELECT count(*) FROM later";
  QStatement& first = db_.GetCachedStatement(sql);
  EXPECT_FALSE(first.IsPrepared());
  ASSERT_TRUE(db_.Execute("CREATE TABLE later(x)"));
  QStatement& second = db_.GetCachedStatement(sql);
  EXPECT_EQ(&first, &second) << "cached statements keep their address";
  ASSERT_TRUE(second.IsPrepared());
  EXPECT_EQ(QDatabase::ReadFirstColumnText(second), "0");
}

// ---- the work bound and the stop ----

// A run of a statement ends once it has done far more work than the file's size
// explains: one step that never finds a row, a run the caller steps row by row, also
// while other statements run inside it. Each run counts on its own, so statements that
// are long but sound run again and again.
TEST_F(StatementTest, AStatementEndsPastItsWorkWhateverTheClock) {
  ASSERT_TRUE(db_.Execute("CREATE VIEW forever AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
                          "SELECT x FROM r"));
  {
    QStatement none(&db_, "SELECT x FROM forever WHERE x < 0");
    EXPECT_EQ(none.Step(), -1);
    ASSERT_EQ(db_.reports.size(), 1u);
    EXPECT_EQ(db_.lastErrorCode(), SQLITE_INTERRUPT);
  }
  {
    // Rows now and then, with a statement run for each.
    QStatement rows(&db_, "SELECT x FROM forever WHERE x % 200000 = 0");
    int n = 0, rc;
    while ((rc = rows.Step()) == 1) {
      ++n;
      QStatement inner(&db_, "SELECT a FROM t WHERE id=1");
      ASSERT_EQ(inner.Step(), 1);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_GT(n, 10);
    EXPECT_EQ(db_.lastErrorCode(), SQLITE_INTERRUPT);
  }
  db_.reports.clear();
  // About two thirds of the bound of a small file, twice.
  QStatement sound(&db_,
                   "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 2000000) "
                   "SELECT count(*) FROM r");
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(sound.Step(), 1) << "run " << run;
    std::int64_t count = 0;
    sound.GetInt64(0, count);
    EXPECT_EQ(count, 2000000);
    sound.Reset();
  }
  EXPECT_TRUE(db_.reports.empty());
  EXPECT_GT(StatementWorkBound(std::int64_t{437} << 20), StatementWorkBound(0) * 10) << "the bound grows with the file";
  EXPECT_EQ(StatementWorkBound(std::int64_t{1} << 50), INT32_MAX);
}

// Once the process's stop descriptor is readable, every statement ends at once, also
// one that would end by itself; without it they run again.
TEST_F(StatementTest, TheProcessStopEndsEveryStatement) {
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  SetStatementStop(stop);
  const std::string sql =
      "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 1000000) SELECT count(*) FROM r";
  EXPECT_EQ(db_.QueryInt(sql), 1000000) << "not stopped yet";
  std::thread signal([stop] {
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  signal.join();
  EXPECT_EQ(db_.QueryInt(sql), 0);
  EXPECT_EQ(db_.lastErrorCode(), SQLITE_INTERRUPT);
  SetStatementStop(-1);
  ::close(stop);
  EXPECT_EQ(db_.QueryInt(sql), 1000000);
}

// ---- the two error policies ----

TEST_F(StatementTest, ThrowPolicyRaisesQDatabaseException) {
  QDatabase thrower(DbErrorPolicy::Throw);
  ASSERT_TRUE(thrower.Open(path_, SQLITE_OPEN_READWRITE) && thrower.Key(testsupport::kTestKey));
  try {
    thrower.Execute("INSERT INTO nowhere VALUES(1)");
    FAIL() << "no exception";
  } catch (const QDatabaseException& e) {
    EXPECT_EQ(e.code(), SQLITE_ERROR);
    EXPECT_EQ(std::string(e.what()),
              "E:SQL logic error T: no such table: nowhere Q: INSERT INTO nowhere VALUES(1)");
  }
  ASSERT_TRUE(thrower.Execute("CREATE TABLE u(x UNIQUE)"));
  ASSERT_TRUE(thrower.Execute("INSERT INTO u VALUES(1)"));
  EXPECT_THROW(thrower.Execute("INSERT INTO u VALUES(1)"), QDatabaseException);
}

TEST(FormatDatabaseError, JoinsTheParts) {
  EXPECT_EQ(FormatDatabaseError(SQLITE_BUSY, nullptr, nullptr), "E:database is locked");
  EXPECT_EQ(FormatDatabaseError(SQLITE_NOTADB, "d", "q"), "E:file is not a database T: d Q: q");
}

TEST(QDatabaseOpen, WrongKeyAndPlainFileGiveNotADatabase) {
  testsupport::TempDir dir;
  const std::string enc = (dir / "enc.db").string(), plain = (dir / "plain.db").string();
  {
    RecordingDatabase db;
    ASSERT_TRUE(db.OpenEncrypted(enc));
    ASSERT_TRUE(db.Execute("CREATE TABLE x(a)"));
    RecordingDatabase p;
    ASSERT_TRUE(p.Open(plain, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ASSERT_TRUE(p.Execute("CREATE TABLE x(a)"));
  }
  struct Case {
    std::string path;
    const char* key;
  } cases[] = {{enc, "wrong key"}, {enc, nullptr}, {plain, testsupport::kTestKey}};
  for (const Case& c : cases) {
    RecordingDatabase db;
    ASSERT_TRUE(db.Open(c.path, SQLITE_OPEN_READWRITE));
    if (c.key) {
      ASSERT_TRUE(db.Key(c.key));
    }
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM sqlite_master"), 0);
    ASSERT_EQ(db.reports.size(), 1u) << c.path;
    EXPECT_EQ(db.reports[0].code, SQLITE_NOTADB);
  }
  RecordingDatabase missing;
  EXPECT_FALSE(missing.Open((dir / "missing.db").string(), SQLITE_OPEN_READWRITE));
  EXPECT_FALSE(missing.IsOpen());
}

}  // namespace
