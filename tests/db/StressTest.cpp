// Several processes write batches into one encrypted file at once: no batch may be
// lost or partly stored, also when one writer is killed inside its transaction.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/Paths.h"
#include "tests/db/DbTestSupport.h"
#include "tests/support/TempDir.h"

// POSIX leaves this declaration to the program; Spawn passes it on so that a child gets the test's
// environment.
extern char** environ;

namespace {

constexpr int kWriters = 4, kBatches = 200, kRows = 10;

pid_t Spawn(std::vector<std::string> args) {
  std::string exe = (platform::ExecutableDir() / "db_stress_writer").string();
  args.insert(args.begin(), exe);
  // These pointers lead into the strings of args, so args must not change from here until
  // posix_spawn has run; the null pointer ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Waits for the child for at most the deadline, then kills it. Returns the wait status.
int WaitWithDeadline(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  // With WNOHANG waitpid gives 0 while the child still runs, so this polls every 20 ms until it
  // ends.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "child " << pid << " timed out";
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// Passing -1 for both arguments means that no writer is killed.
void RunStress(int kill_writer, int kill_batch) {
  testsupport::TempDir dir;
  const std::string path = (dir / "stats.db").string();
  const std::string stop = (dir / "stop").string();
  {
    testsupport::RecordingDatabase db;
    ASSERT_TRUE(db.OpenEncrypted(path));
    ASSERT_TRUE(db.Execute(
        "CREATE TABLE [stats](accitem_id INTEGER, sDate INTEGER, mtime INTEGER, rawHits INTEGER,"
        " unHits INTEGER, salesNum INTEGER, rebillNum INTEGER, refundNum INTEGER,"
        " cbackNum INTEGER, points INTEGER, totalAmt INTEGER, impressions INTEGER,"
        " regNum INTEGER, turnover INTEGER, salesAmt INTEGER, rebillAmt INTEGER)"));
  }
  // One deadline covers the waits for the writers and the reader, so the whole run shares 120
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t reader = Spawn({"read", path, std::to_string(kRows), stop});
  ASSERT_GT(reader, 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::string> args{"write", path, std::to_string(w), std::to_string(kBatches),
                                  std::to_string(kRows)};
    if (w == kill_writer) args.push_back(std::to_string(kill_batch));
    writers.push_back(Spawn(args));
    ASSERT_GT(writers.back(), 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    int status = WaitWithDeadline(writers[w], deadline);
    if (w == kill_writer) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer " << w;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << " " << status;
    }
  }
  // Written only after the last writer has ended, so the reader goes on looking for torn batches
  // while they work.
  std::ofstream(stop).put('x');
  int rstatus = WaitWithDeadline(reader, deadline);
  EXPECT_TRUE(WIFEXITED(rstatus) && WEXITSTATUS(rstatus) == 0) << "reader status " << rstatus;

  testsupport::RecordingDatabase db;
  ASSERT_TRUE(db.Open(path, SQLITE_OPEN_READWRITE) && db.Key(testsupport::kTestKey));
  EXPECT_EQ(db.QueryText("PRAGMA integrity_check"), "ok");
  // The killed writer has committed batches 0 to kill_batch - 1. With (2, 37) it misses 200 - 37 =
  // 163, which leaves (800 - 163) * 10 = 6370 rows; without a kill there are 8000.
  const int killed_batches = kill_writer >= 0 ? kBatches - kill_batch : 0;
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM [stats]"),
            (kWriters * kBatches - killed_batches) * kRows);
  // Finds batches of the wrong size; the literal 10 must follow kRows. A batch that is missing
  // altogether forms no group, which is why the count above is needed as well.
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM (SELECT count(*) AS n FROM [stats]"
                        " GROUP BY accitem_id, sDate HAVING n <> 10)"),
            0);
  if (kill_writer >= 0) {
    // The writer had inserted 5 rows of this batch when it died, so this shows that its open
    // transaction was rolled back.
    EXPECT_EQ(db.QueryInt(("SELECT count(*) FROM [stats] WHERE accitem_id=" +
                           std::to_string(kill_writer) + " AND sDate=" + std::to_string(kill_batch))
                              .c_str()),
              0);
  }
  EXPECT_TRUE(db.reports.empty());
}

TEST(MultiProcessWriters, EveryBatchStoredWhole) { RunStress(-1, -1); }

TEST(MultiProcessWriters, KilledWriterLeavesNoPartOfItsBatch) { RunStress(2, 37); }

}  // namespace
