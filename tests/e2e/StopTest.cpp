// Jobs that end early: the main program's stop (stored before the start, or while a
// report page loads slowly), a database write that fails, a start outside the job's
// guard (an account deactivated after its [job] row was written), a start without a
// job row. Every one ends in order: the right end message or none, the [job] row,
// the snapshot, no process left, and stats.db usable by others.
#include <gtest/gtest.h>
#include <signal.h>

#include "db/QDatabase.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "tests/e2e/Expect.h"
#include "tests/e2e/Player.h"

namespace {

using namespace std::chrono_literals;

class e2e_stop : public ::testing::Test {
 protected:
  const int today_ = static_cast<int>(testsite::TodayUtc());
  e2e::Player p_;

  std::int64_t TableAccount(const std::string& name = "Table shop") {
    const auto& a = testsite::FindProgram("table")->accounts.front();
    return p_.AddAccount(111, name, a.login, a.password, today_ - 10);
  }
  std::string JobLog(std::int64_t account) {
    return e2e::ReadFile(p_.jobs() / platform::JobLogFileName(platform::kJobLog, account));
  }
  bool HasSnapshot(std::int64_t account) {
    return e2e::FileMode(p_.jobs() / platform::JobLogFileName(platform::kJobSnapshot, account)) == 0600;
  }
};

// The main program's stop, or a SIGTERM from outside, while a report loads: the job
// ends as stopped (-4), never as a browser that crashed, within the page's delay.
TEST_F(e2e_stop, StopWhileAReportLoadsEndsWithMinus4) {
  for (const bool sigterm : {false, true}) {
    SCOPED_TRACE(sigterm ? "SIGTERM from outside" : "the main program's stop");
    const std::int64_t a = TableAccount(sigterm ? "Table shop 2" : "Table shop");
    p_.SetParam(a, "delay", "120000");  // the report pages answer two minutes late
    const std::int64_t job = p_.WriteJob(a);
    p_.site().clearHits();
    p_.Start(a, job);
    ASSERT_TRUE(p_.site().waitForHit(
        [](const auto& h) { return h.path == "/table/report" && h.query.find("from=") != std::string::npos; }, 120s));
    if (sigterm) ::kill(p_.pid(), SIGTERM);
    else p_.Cancel(job);

    // Within the page's delay: the stop does not wait for the page.
    const e2e::ChildRun run = p_.Finish(60s);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.front(), e2e::Progress(50, 100, false, {a}));
    EXPECT_EQ(run.messages.back(), e2e::End(-4, a));
    const CJobItem row = p_.Job(job);
    EXPECT_EQ(row.result, 1);
    EXPECT_TRUE(p_.NoProcessLeft());
    if (sigterm) continue;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(row.cancelTime, 0) << "the stop request was overwritten";
    // The snapshot is of the page that was shown (the report form), taken at once: the
    // stop also stopped the slow load, which would otherwise hold every page command.
    EXPECT_TRUE(HasSnapshot(a));
    const std::string mht = e2e::ReadFile(p_.jobs() / platform::JobLogFileName(platform::kJobSnapshot, a));
    EXPECT_NE(mht.find("id=\"range\""), std::string::npos) << mht;
    EXPECT_EQ(mht.find("@SR"), std::string::npos) << "the snapshot command failed: " << mht;
  }
}

TEST_F(e2e_stop, StopStoredBeforeTheStartEndsTheFirstLine) {
  const std::int64_t a = TableAccount();
  const std::int64_t job = p_.WriteJob(a);
  p_.Cancel(job);
  p_.Start(a, job);
  const e2e::ChildRun run = p_.Finish(120s);
  ASSERT_EQ(run.messages, std::vector<std::string>{e2e::End(-4, a)});
  EXPECT_EQ(run.bytes, e2e::Framed(run.messages));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(p_.Job(job).result, 1);
  EXPECT_TRUE(p_.site().hitsUnder("/table/").empty()) << "the stopped job still loaded pages";
  EXPECT_TRUE(p_.NoProcessLeft());
}

TEST_F(e2e_stop, FailingStatisticsInsertRollsBackAndStillReportsMinus6) {
  const std::int64_t a = TableAccount();
  ASSERT_TRUE(p_.db().Execute("CREATE TRIGGER e2e_no_stats BEFORE INSERT ON [stats] "
                              "BEGIN SELECT RAISE(ABORT, 'e2e: no statistics'); END"));
  const std::int64_t job = p_.WriteJob(a);
  p_.Start(a, job);
  const e2e::ChildRun run = p_.Finish();

  // The failed save did not leave its transaction open: the end message and the
  // [job] row (written in a transaction of their own) both made it.
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages.back(), e2e::End(-6, a));
  EXPECT_EQ(run.exitCode, 0);
  const CJobItem row = p_.Job(job);
  EXPECT_EQ(row.result, 1);
  EXPECT_NE(row.endTime, 0);
  QStatement count(&p_.db(), "SELECT COUNT(*) FROM [stats]");
  ASSERT_EQ(count.Step(), 1);
  std::int64_t rows = -1;
  count.GetInt64(0, rows);
  EXPECT_EQ(rows, 0);
  // Another connection can write at once.
  EXPECT_TRUE(p_.db().Execute("BEGIN IMMEDIATE"));
  EXPECT_TRUE(p_.db().Execute("DROP TRIGGER e2e_no_stats"));
  EXPECT_TRUE(p_.db().Execute("COMMIT"));
  EXPECT_TRUE(HasSnapshot(a));
  EXPECT_TRUE(p_.NoProcessLeft());
}

TEST_F(e2e_stop, AccountDeactivatedAfterItsJobRowEndsWithoutAReport) {
  const std::int64_t a = TableAccount();
  const std::int64_t job = p_.WriteJob(a);
  const CJobItem before = p_.Job(job);
  ASSERT_TRUE(p_.db().Execute("UPDATE [account] SET active=0 WHERE accitem_id=" + std::to_string(a)));
  p_.Start(a, job);
  const e2e::ChildRun run = p_.Finish(120s);
  EXPECT_TRUE(run.bytes.empty());
  EXPECT_TRUE(run.cleanEnd);
  EXPECT_EQ(run.exitCode, 0) << "no crash";
  const CJobItem after = p_.Job(job);
  EXPECT_EQ(after.result, before.result);
  EXPECT_EQ(after.endTime, 0);
  EXPECT_NE(JobLog(a).find("#pcc"), std::string::npos) << JobLog(a);
  EXPECT_TRUE(p_.NoProcessLeft());
}

TEST_F(e2e_stop, MainProgramGoneMidJobEndsInOrder) {
  const std::int64_t a = TableAccount();
  const std::int64_t job = p_.WriteJob(a);
  p_.Start(a, job);
  // The first report arrives; then the main program's end of pipe 2 goes, so every
  // later report fails, the end message too (outside the job's guard).
  ASSERT_EQ(p_.NextMessage(120s), e2e::Progress(50, 100, false, {a}));
  p_.ClosePipe2();
  const e2e::ChildRun run = p_.Finish(120s);
  EXPECT_EQ(run.exitCode, 0) << "no crash, no hang";
  EXPECT_EQ(p_.Job(job).result, 1) << "the [job] row still records the failed end";
  EXPECT_NE(JobLog(a).find("job ended without a report"), std::string::npos) << JobLog(a);
  EXPECT_TRUE(p_.NoProcessLeft());
}

TEST_F(e2e_stop, StartWithoutAJobRowExitsWithMinus3AndNoBrowser) {
  const std::int64_t a = TableAccount();
  const std::int64_t job = p_.WriteJob(a);
  p_.Start(a, job + 1000);
  const e2e::ChildRun run = p_.Finish(60s);
  EXPECT_TRUE(run.bytes.empty());
  EXPECT_EQ(run.exitCode, 253);  // -3
  EXPECT_TRUE(p_.site().hits().empty());
  EXPECT_TRUE(p_.NoProcessLeft());
}

}  // namespace
