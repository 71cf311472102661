// Replacing stats.db under a running program: the reasons of a failed swap, the stale
// backup, a file that will not move aside, a journal after the wait, worker connections
// moved to the new file, and the wait for busy workers and processes that hold the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/DatabaseReplace.h"
#include "db/Accounts.h"
#include "db/Schema.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "platform/Process.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/TempDir.h"

namespace {

// A worker with its own connection.
class Worker : public ConnectionHolder {
 public:
  Worker(const testsupport::DataFolder& data) : data_(data) { Open(); }
  bool ReleaseDatabase() override {
    if (refuse) return false;
    db.Close();
    ++released;
    return true;
  }
  void ReopenDatabase() override {
    Open();
    ++reopened;
  }
  void Open() { EXPECT_EQ(db.Open(data_.folder(), data_.keys()), ""); }

  const testsupport::DataFolder& data_;
  testsupport::FakeUi ui;
  CStatsData db{DbErrorPolicy::Report, &ui};
  bool refuse = false;
  int released = 0;
  int reopened = 0;
};

class DatabaseReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    ASSERT_TRUE(db_.WriteSetting(101, "old"));
    context_.folder = data_.folder();
    context_.closeDatabase = [&] { db_.Close(); };
    context_.openDatabase = [&] { return db_.Open(data_.folder(), data_.keys()).empty(); };
    context_.addMissingGroupAccounts = [&] { return AddMissingGroupAccounts(db_, true); };
    context_.closeWindow = [&] { ++closes_; };
    context_.connections = &connections_;
    // Never the real one here: it would end the other tests running this program.
    context_.endOtherInstances = [&] { ++endedOthers_; };
  }

  // A good replacement in the data folder: a database whose setting 101 is `marker`.
  std::string Replacement(const std::string& marker) {
    const std::string path = data_.folder() + "restore.tmp";
    data_.MakeCopy(path, [&](CStatsData& db) { EXPECT_TRUE(db.WriteSetting(101, marker)); });
    return path;
  }
  std::string Marker() { return db_.IsOpen() ? db_.ReadSetting(101) : "(closed)"; }
  std::string Reason() const {
    return boxes_.boxes.empty() ? "" : boxes_.boxes.back().text;
  }

  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  ConnectionRegistry connections_;
  DatabaseReplaceContext context_;
  apptest::ScriptedBoxes boxes_;
  int closes_ = 0;
  int endedOthers_ = 0;
};

TEST_F(DatabaseReplaceTest, SwapsTheFileAndDeletesAStaleBackup) {
  const std::string bak = data_.db_path() + ".bak";
  std::ofstream(bak) << "left by an earlier run";
  const std::string source = Replacement("restored");
  ASSERT_TRUE(ReplaceDatabaseFile(context_, source, "stats.db"));
  EXPECT_EQ(Marker(), "restored");
  EXPECT_FALSE(std::filesystem::exists(bak));
  EXPECT_FALSE(std::filesystem::exists(source));
  struct stat st {};
  ASSERT_EQ(::stat(data_.db_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(closes_, 0);
}

TEST_F(DatabaseReplaceTest, FailuresKeepTheOldFileOpenAndCloseTheWindow) {
  const struct {
    const char* what;
    std::function<std::string()> prepare;  // returns the new file
    std::string name;
    std::string reason;
  } cases[] = {
      {"junk", [&] { std::ofstream(data_.folder() + "junk.tmp") << std::string(4096, 'j');
                     return data_.folder() + "junk.tmp"; }, "stats.db", "#DUE2"},
      {"missing", [&] { return data_.folder() + "nothing.tmp"; }, "stats.db", "#DUE1"},
      {"outside", [&] { return Replacement("x") + "/../../elsewhere.db"; }, "stats.db", "#DUE1"},
      {"path name", [&] { return Replacement("y"); }, "../stats.db", "#DUE1"},
  };
  for (const auto& c : cases) {
    boxes_.boxes.clear();
    closes_ = 0;
    const std::string source = c.prepare();
    EXPECT_FALSE(ReplaceDatabaseFile(context_, source, c.name)) << c.what;
    EXPECT_EQ(Reason(), "Error while updating!\r\n" + c.reason) << c.what;
    EXPECT_EQ(Marker(), "old") << c.what;
    EXPECT_EQ(closes_, 1) << c.what;
    EXPECT_FALSE(std::filesystem::exists(data_.db_path() + ".bak")) << c.what;
    std::filesystem::remove(data_.folder() + "restore.tmp");
  }
  EXPECT_EQ(endedOthers_, 0) << "the file itself always moved aside";
}

// A file that cannot be moved aside (here another instance holds it away meanwhile)
// ends the other processes of the program once, and is tried again after the pause:
// when they let go it is replaced; when not, text 371 says so, the old database is open
// again and the window closes.
TEST_F(DatabaseReplaceTest, AFileThatWillNotMoveAsideEndsTheOtherInstancesOnceAndIsTriedAgain) {
  const std::string held = data_.folder() + "held-by-another-instance";
  auto letGo = [&] {
    if (std::filesystem::exists(held)) std::filesystem::rename(held, data_.db_path());
  };
  context_.closeDatabase = [&] {
    db_.Close();
    std::filesystem::rename(data_.db_path(), held);
  };
  context_.openDatabase = [&] {
    letGo();
    return db_.Open(data_.folder(), data_.keys()).empty();
  };
  for (const bool theyLetGo : {false, true}) {
    boxes_.boxes.clear();
    endedOthers_ = closes_ = 0;
    bool heldWhenEnded = false;
    context_.endOtherInstances = [&] {
      ++endedOthers_;
      heldWhenEnded = std::filesystem::exists(held);
      if (theyLetGo) letGo();
    };
    EXPECT_EQ(ReplaceDatabaseFile(context_, Replacement("restored"), "stats.db"), theyLetGo);
    EXPECT_EQ(endedOthers_, 1);
    EXPECT_TRUE(heldWhenEnded) << "ended after the first attempt failed";
    if (theyLetGo) {
      EXPECT_EQ(Marker(), "restored");
      EXPECT_EQ(closes_, 0);
      EXPECT_TRUE(boxes_.boxes.empty());
    } else {
      EXPECT_EQ(Reason(), "Error while updating!\r\nFile might be locked by other process, please try to restart the computer.");
      EXPECT_EQ(Marker(), "old");
      EXPECT_EQ(closes_, 1);
      std::filesystem::remove(data_.folder() + "restore.tmp");
    }
  }
}

// A job that ends during the wait may leave the file mid-write: a journal still there
// after the wait refuses the swap as a busy worker does, and the program goes on with
// the old file; a journal gone by then (the write finished) lets it through.
TEST_F(DatabaseReplaceTest, AJournalLeftAfterTheWaitRefusesTheSwapWithoutClosing) {
  const std::string journal = data_.db_path() + "-journal";
  const std::string source = Replacement("restored");
  Worker busy(data_);
  busy.refuse = true;
  connections_.Register(&busy);
  for (const bool finishes : {false, true}) {
    context_.waitBusy = [&](const std::function<bool()>& ready) {
      EXPECT_FALSE(ready());
      std::ofstream(journal) << "mid-write";  // the ending job begins its last write
      busy.refuse = false;
      if (finishes) std::filesystem::remove(journal);
      return ready();
    };
    boxes_.boxes.clear();
    busy.refuse = true;
    const bool replaced = ReplaceDatabaseFile(context_, source, "stats.db");
    EXPECT_EQ(replaced, finishes);
    EXPECT_EQ(closes_, 0) << "the program goes on";
    if (finishes) {
      EXPECT_EQ(Marker(), "restored");
      continue;
    }
    EXPECT_EQ(Reason().rfind("The database is still in use", 0), 0u) << Reason();
    EXPECT_EQ(Marker(), "old");
    EXPECT_TRUE(std::filesystem::exists(source)) << "nothing moved";
    EXPECT_EQ(busy.reopened, 1) << "the worker goes on with the old file";
    std::filesystem::remove(journal);
  }
  connections_.Unregister(&busy);
}

// A damaged file that is kept takes the journal a crashed writer left beside it: the new
// file never meets it, and the kept file has it under its own name. When the new file
// does not open, both are back in place as they were.
TEST_F(DatabaseReplaceTest, AKeptFileTakesItsJournalAlong) {
  const std::string journal = data_.db_path() + "-journal";
  // First byte 0: SQLite leaves such a journal alone, as it does beside a damaged file.
  const std::string left = std::string(512, '\0') + "left by a crashed writer";
  context_.keepReplacedAs = "stats.damaged-261201.db";
  const std::string kept = data_.folder() + context_.keepReplacedAs;
  for (const bool opens : {false, true}) {
    boxes_.boxes.clear();
    std::ofstream(journal) << left;
    std::string oldBytes;
    ReadFileToString(oldBytes, data_.db_path());
    std::string source = data_.folder() + "junk.tmp";
    if (opens) {
      source = Replacement("restored");
    } else {
      std::ofstream(source) << std::string(4096, 'j');
    }
    EXPECT_EQ(ReplaceDatabaseFile(context_, source, "stats.db"), opens) << Reason();
    std::string bytes, journalBytes;
    if (opens) {
      EXPECT_EQ(Marker(), "restored");
      EXPECT_FALSE(std::filesystem::exists(journal));
      ReadFileToString(bytes, kept);
      ReadFileToString(journalBytes, kept + "-journal");
    } else {
      EXPECT_EQ(Reason(), "Error while updating!\r\n#DUE2");
      EXPECT_EQ(Marker(), "old");
      EXPECT_FALSE(std::filesystem::exists(kept));
      ReadFileToString(bytes, data_.db_path());
      ReadFileToString(journalBytes, journal);
    }
    EXPECT_TRUE(bytes == oldBytes) << opens;
    EXPECT_TRUE(journalBytes == left) << opens;
    EXPECT_FALSE(std::filesystem::exists(data_.db_path() + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(data_.db_path() + ".bak-journal"));
  }
}

// Before the window there is no database to go on with: a refusal says the program
// ends, and nothing is opened again.
TEST_F(DatabaseReplaceTest, ARefusalAtStartUpSaysTheProgramEnds) {
  Worker busy(data_);
  busy.refuse = true;  // stands for a process that still holds the file
  connections_.Register(&busy);
  db_.Close();
  int opens = 0;
  context_.openDatabase = [&] {
    ++opens;
    return false;
  };
  context_.keepReplacedAs = "stats.damaged-261201.db";
  context_.startUp = true;
  const std::string source = Replacement("restored");
  EXPECT_FALSE(ReplaceDatabaseFile(context_, source, "stats.db"));
  EXPECT_EQ(Reason(), "The damaged database is still open in another process, so it was not replaced.\r\n"
                      "Zembo Stats cannot start with it and ends now; start it again when that process has ended.");
  EXPECT_EQ(opens, 0);
  EXPECT_TRUE(std::filesystem::exists(source)) << "nothing moved";
  connections_.Unregister(&busy);
}

TEST_F(DatabaseReplaceTest, AFailedGroupAccountUpdateKeepsTheNewFile) {
  context_.addMissingGroupAccounts = [] { return -1; };
  ASSERT_FALSE(ReplaceDatabaseFile(context_, Replacement("restored"), "stats.db"));
  EXPECT_EQ(Reason(), "Error while updating!\r\n#DUE3");
  EXPECT_EQ(Marker(), "restored");
}

TEST_F(DatabaseReplaceTest, WorkerConnectionsMoveToTheNewFile) {
  Worker worker(data_);
  connections_.Register(&worker);
  ASSERT_TRUE(ReplaceDatabaseFile(context_, Replacement("restored"), "stats.db"));
  EXPECT_EQ(worker.released, 1);
  EXPECT_EQ(worker.reopened, 1);
  ASSERT_TRUE(worker.db.WriteSetting(102, "written by the worker"));
  EXPECT_EQ(db_.ReadSetting(102), "written by the worker") << "the write landed in the new file";
  connections_.Unregister(&worker);
}

// A busy worker (the exporter, the mobile synchronisation) never closes the program:
// without a wait, or when the wait is cancelled, nothing is replaced, a box says so and
// every worker goes on with the old file.
TEST_F(DatabaseReplaceTest, ABusyWorkerRefusesTheSwapAndTheProgramGoesOn) {
  Worker first(data_), second(data_);
  second.refuse = true;
  connections_.Register(&first);
  connections_.Register(&second);
  const std::string source = Replacement("restored");
  int waits = 0;
  for (bool cancelled : {false, true}) {
    if (cancelled) {
      context_.waitBusy = [&](const std::function<bool()>& ready) {
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(ready());
        ++waits;
        return false;  // the user pressed Cancel
      };
    }
    first.released = first.reopened = second.reopened = 0;
    EXPECT_FALSE(ReplaceDatabaseFile(context_, source, "stats.db"));
    EXPECT_EQ(Reason().rfind("The database is still in use", 0), 0u) << Reason();
    EXPECT_EQ(first.released, 1) << "released once, however often the wait asks";
    EXPECT_EQ(first.reopened, 1) << "the ones released are reopened";
    EXPECT_EQ(second.reopened, 1) << "the busy one is told to go on";
    EXPECT_TRUE(std::filesystem::exists(source)) << "nothing moved";
    EXPECT_EQ(Marker(), "old");
    EXPECT_EQ(closes_, 0) << "the program goes on";
    ASSERT_TRUE(first.db.WriteSetting(102, "still live"));
    EXPECT_EQ(db_.ReadSetting(102), "still live");
  }
  EXPECT_EQ(waits, 1);
  connections_.Unregister(&first);
  connections_.Unregister(&second);
}

// The replacement waits while a worker finishes its work and while another process
// (a job child that is ending) still has the file open, then swaps.
TEST_F(DatabaseReplaceTest, TheSwapWaitsForABusyWorkerAndAProcessHoldingTheFile) {
  Worker busy(data_);
  busy.refuse = true;
  connections_.Register(&busy);
  // A child process with stats.db open until its pipe closes.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[1]);
    const int fd = ::open(data_.db_path().c_str(), O_RDONLY);
    char c;
    while (::read(pipeFds[0], &c, 1) > 0) {
    }
    ::close(fd);
    ::_exit(0);
  }
  ::close(pipeFds[0]);
  for (int i = 0; i < 500 && platform::ProcessesHoldingFile(data_.db_path()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(platform::ProcessesHoldingFile(data_.db_path()), std::vector<pid_t>{child});

  int polls = 0;
  bool sawChild = false;
  context_.waitBusy = [&](const std::function<bool()>& ready) {
    for (; polls < 200; ++polls) {
      if (ready()) return true;
      if (polls == 2) busy.refuse = false;  // the export finished
      if (polls == 4) {
        sawChild = !platform::ProcessesHoldingFile(data_.db_path()).empty();
        ::close(pipeFds[1]);  // the job child ends
        ::waitpid(child, nullptr, 0);
      }
    }
    return false;
  };
  ASSERT_TRUE(ReplaceDatabaseFile(context_, Replacement("restored"), "stats.db")) << Reason();
  EXPECT_TRUE(sawChild) << "the worker was free before the child let go";
  EXPECT_GE(polls, 4);
  EXPECT_EQ(Marker(), "restored");
  EXPECT_EQ(busy.released, 1);
  EXPECT_EQ(busy.reopened, 1);
  EXPECT_EQ(closes_, 0);
  connections_.Unregister(&busy);
}

}  // namespace
