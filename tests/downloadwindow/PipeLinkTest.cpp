// The download window's pipe link against a fake main program: real pipes, a stats.db
// from the schema creator. Init and its failures, the report bytes, the [job] row
// written column by column (a stop request survives, a failed update is rolled back),
// IsCancelled, and a real child that takes its ids and reports through the link.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloadwindow/PipeLink.h"
#include "tests/downloadwindow/JobFixture.h"

namespace {

using dlwin::ControllerProxyWinZB;

using testsupport::kJobAccount;
using testsupport::kJobProgram;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

class PipeLink : public testsupport::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(link_db_.Open(data_.folder(), data_.keys()), "");
  }

  // Init over the test's pipes after the two id messages.
  bool InitLink(std::int64_t jobId) {
    SendIds(jobId);
    return link_.Init(Fd(pipe1_.read), Fd(pipe2_.write));
  }

  CStatsData link_db_{DbErrorPolicy::Throw};  // the download window's connection
  ControllerProxyWinZB link_{link_db_};
};

TEST_F(PipeLink, InitTakesTheJobAndKeepsItsFdsFromChildren) {
  for (const platform::UniqueFd* fd : {&pipe1_.read, &pipe2_.write})
    ASSERT_EQ(fcntl(fd->get(), F_SETFD, 0), 0);  // inherited ends come without the flag

  ASSERT_TRUE(InitLink(job_.job_id));
  EXPECT_EQ(link_.jobId(), job_.job_id);
  EXPECT_EQ(link_.accountItemId(), kJobAccount);
  EXPECT_EQ(link_.systemId(), kJobProgram);
  EXPECT_EQ(link_.readFd(), pipe1_.read.get());
  EXPECT_EQ(link_.writeFd(), pipe2_.write.get());
  for (const platform::UniqueFd* fd : {&pipe1_.read, &pipe2_.write})
    EXPECT_TRUE(fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(Waiting(), "");  // Init reports nothing
}

TEST_F(PipeLink, InitIsFalseWithoutTheJobOrItsAccount) {
  EXPECT_FALSE(InitLink(job_.job_id + 1000));

  // A job of an account that does not exist (written past the foreign key).
  data_.RawExec("INSERT INTO [job]([account_id],[startTime],[result],[retry]) VALUES (99,1,2,0)");
  const std::vector<std::string> orphan = data_.RawQuery("SELECT MAX(job_id) FROM [job]");
  ASSERT_EQ(orphan.size(), 1u);
  ControllerProxyWinZB other(link_db_);
  SendIds(std::stoll(orphan[0]));
  EXPECT_FALSE(other.Init(Fd(pipe1_.read), Fd(pipe2_.write)));
}

TEST_F(PipeLink, SwitchesThatAreNoNumbersThrowTheConverterTexts) {
  struct Case {
    const char* p1;
    const char* p2;
    const char* what;
  };
  const Case cases[] = {
      {"", "4", "invalid stoll argument"},
      {"x3", "4", "invalid stoll argument"},
      {"3", "-", "invalid stoll argument"},
      {"99999999999999999999", "4", "stoll argument out of range"},
      {"3", "-99999999999999999999", "stoll argument out of range"},
  };
  for (const Case& c : cases) {
    try {
      link_.Init(c.p1, c.p2);
      ADD_FAILURE() << c.p1 << " " << c.p2 << ": no exception";
    } catch (const std::logic_error& e) {  // invalid_argument and out_of_range
      EXPECT_STREQ(e.what(), c.what) << c.p1 << " " << c.p2;
    }
  }
}

TEST_F(PipeLink, ABrokenPipeOneMakesInitThrow) {
  std::string log;
  struct Case {
    const char* what;
    std::string bytes;  // written to pipe 1 before the main program's end is closed
    const char* message;
  };
  const Case cases[] = {
      {"nothing", "", "!RPM#1(0)(0)"},
      {"half a header", std::string("\x04\x00", 2), "!RPM#1(0)(2)"},
      {"the writer dies after the header",
       platform::FramePipeMessage("8000") + std::string("\x0d\x00\x00\x00", 4), "!RPM#2(0)(0/13,0)"},
      {"a negative length", std::string("\xff\xff\xff\xff", 4), "!RPM#1(90)(4)"},
      {"a length beyond the cap", std::string("\xff\xff\xff\x7f", 4), "!RPM#1(90)(4)"},
  };
  for (const Case& c : cases) {
    platform::Pipe pipe;
    ASSERT_EQ(platform::MakePipe(pipe), 0);
    ASSERT_EQ(::write(pipe.write.get(), c.bytes.data(), c.bytes.size()),
              static_cast<ssize_t>(c.bytes.size()));
    pipe.write.Reset();
    ControllerProxyWinZB link(link_db_);
    try {
      link.Init(Fd(pipe.read), Fd(pipe2_.write));
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

TEST_F(PipeLink, ReportsAreTheFixedBytes) {
  ASSERT_TRUE(InitLink(job_.job_id));
  struct Case {
    const char* what;
    void (*report)(ControllerProxyWinZB&);
    const char* bytes;
  };
  const Case cases[] = {
      {"progress", [](ControllerProxyWinZB& l) { l.ReportProgress(42, 50, 100, false); },
       "0f 00 00 00 30 20 35 30 20 31 30 30 20 30 20 31 20 34 32"},
      {"progress with a change",
       [](ControllerProxyWinZB& l) { l.ReportProgress(-7, 3, 9, true); },
       "0c 00 00 00 30 20 33 20 39 20 31 20 31 20 2d 37"},
      {"list progress",
       [](ControllerProxyWinZB& l) { l.ReportProgressList({42, 43}, 75, 100); },
       "12 00 00 00 30 20 37 35 20 31 30 30 20 30 20 32 20 34 32 20 34 33"},
      {"empty list", [](ControllerProxyWinZB& l) { l.ReportProgressList({}, 0, 100); },
       "0b 00 00 00 30 20 30 20 31 30 30 20 30 20 30"},
      {"end of a program under the account",
       [](ControllerProxyWinZB& l) { l.ReportFinished(43, -12); },
       "0c 00 00 00 31 20 2d 31 32 20 31 20 34 33 20 30"},
  };
  for (const Case& c : cases) {
    c.report(link_);
    EXPECT_EQ(Hex(Waiting()), c.bytes) << c.what;
  }

  CStatRow row(20100);
  row.accitem_id = 999;  // not sent: the item's id is
  row.rawHits = 1;
  row.totalAmt = -12345;
  row.rebillAmt = 9000000000LL;
  link_.ReportStats({{42, row}, {-3, CStatRow(20101)}}, 0);
  EXPECT_EQ(NextMessage(),
            "1 0 2 42 1 20100 1 0 0 0 0 0 0 -12345 0 0 0 0 9000000000 "
            "-3 1 20101 0 0 0 0 0 0 0 0 0 0 0 0 0");
  link_.ReportStats({}, -6);
  EXPECT_EQ(NextMessage(), "1 -6 0");
}

TEST_F(PipeLink, FinishWritesOnlyResultAndEndTime) {
  ASSERT_TRUE(InitLink(job_.job_id));
  const CJobItem before = StoredJob();

  // Another program's item: only the message.
  link_.ReportFinished(43, 0);
  EXPECT_EQ(NextMessage(), "1 0 1 43 0");
  EXPECT_EQ(StoredJob(), before);

  // A stop stored after Init stays when the job ends; -4 stores result 1.
  Cancel(1700000555);
  link_.ReportFinished(kJobAccount, -4);
  EXPECT_EQ(Hex(Waiting()), "0b 00 00 00 31 20 2d 34 20 31 20 34 32 20 30");
  CJobItem after = StoredJob();
  EXPECT_EQ(after.result, 1);
  EXPECT_GT(after.endTime, 0);
  EXPECT_EQ(after.cancelTime, 1700000555);
  after.result = before.result;
  after.endTime = before.endTime;
  after.cancelTime = before.cancelTime;
  EXPECT_EQ(after, before);  // startTime, pid, retry and the ids untouched

  link_.ReportFinished(kJobAccount, 0);
  EXPECT_EQ(Hex(Waiting()), "0a 00 00 00 31 20 30 20 31 20 34 32 20 30");
  EXPECT_EQ(StoredJob().result, 0);
  EXPECT_FALSE(link_db_.InTransaction());
}

// A row that cannot be written (a full disk) is rolled back, and the end still reaches
// the main program, which completes the row.
TEST_F(PipeLink, AFailedUpdateIsRolledBackAndTheEndIsStillSent) {
  ASSERT_TRUE(InitLink(job_.job_id));
  ASSERT_TRUE(main_.Execute(
      "CREATE TRIGGER no_job_update BEFORE UPDATE ON [job] BEGIN SELECT RAISE(ABORT,'refused'); END"));

  link_.ReportFinished(kJobAccount, -6);
  EXPECT_FALSE(link_db_.InTransaction());
  EXPECT_EQ(NextMessage(), "1 -6 1 42 0");
  EXPECT_EQ(StoredJob().result, 2);  // left as it was

  // The write lock is gone: another writer gets it without waiting.
  sqlite3* other = data_.RawOpen();
  sqlite3_busy_timeout(other, 0);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(other);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // The link works on: once the update is possible the job ends normally.
  ASSERT_TRUE(main_.Execute("DROP TRIGGER no_job_update"));
  link_.ReportFinished(kJobAccount, 1);
  EXPECT_EQ(NextMessage(), "1 1 1 42 0");
  EXPECT_EQ(StoredJob().result, 1);
}

TEST_F(PipeLink, CancelledWhenTheRowHasAStopOrIsGone) {
  ASSERT_TRUE(InitLink(job_.job_id));
  CStatsData watchdogDb(DbErrorPolicy::Throw);
  ASSERT_EQ(watchdogDb.Open(data_.folder(), data_.keys()), "");

  EXPECT_FALSE(link_.IsCancelled(watchdogDb));
  Cancel();
  EXPECT_TRUE(link_.IsCancelled(watchdogDb));

  ASSERT_TRUE(main_.Execute("UPDATE [job] SET cancelTime=0"));
  EXPECT_FALSE(link_.IsCancelled(watchdogDb));
  ASSERT_TRUE(main_.Execute("DELETE FROM [job]"));
  EXPECT_TRUE(link_.IsCancelled(watchdogDb));
}

TEST_F(PipeLink, AClosedMainProgramMakesTheNextWriteThrow) {
  ASSERT_TRUE(InitLink(job_.job_id));
  pipe2_.read.Reset();
  try {
    link_.ReportProgress(kJobAccount, 50, 100, false);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "!SPM#1(32)(0)");  // EPIPE, and the process lives on
  }
}

// ---- a real child ----

class PipeLinkChild : public testsupport::JobFixture {
 protected:
  // Starts the test child the way the launcher starts zembostats.
  void Start(const std::string& mode) {
    platform::SpawnRequest request;
    request.argv = {PIPELINK_CHILD, data_.folder(), mode, "-pn=Zo\xC3\xAB",
                    "-zbaid=" + std::to_string(kJobAccount), "-p1=3", "-p2=4"};
    request.workDir = data_.folder();
    request.childRead = pipe1_.read.get();
    request.childWrite = pipe2_.write.get();
    ASSERT_EQ(platform::SpawnChild(request, child_), 0);
    pipe1_.read.Reset();
    pipe2_.write.Reset();
  }
  // The stream ends (the child closed its end) and the child's exit code.
  int End() {
    std::string body;
    std::string log;
    EXPECT_EQ(platform::ReadPipeMessage(pipe2_.read.get(), body, log), platform::PipeRead::kEnd)
        << body << log;
    return child_.WaitExit().value_or(-1);
  }

  platform::ChildProcess child_;
};

TEST_F(PipeLinkChild, TakesItsIdsAndReportsTheJob) {
  Start("done");
  SendIds(job_.job_id);
  EXPECT_EQ(NextMessage(), "0 50 100 0 1 42");
  EXPECT_EQ(NextMessage(), "1 0 1 42 0");
  EXPECT_EQ(End(), 0);
  const CJobItem row = StoredJob();
  EXPECT_EQ(row.result, 0);
  EXPECT_GT(row.endTime, 0);
}

TEST_F(PipeLinkChild, ACancelEndsTheJobWithTheStopCode) {
  Start("wait");
  SendIds(job_.job_id);
  EXPECT_EQ(NextMessage(), "0 50 100 0 1 42");
  Cancel(1700000999);
  EXPECT_EQ(NextMessage(), "1 -4 1 42 0");
  EXPECT_EQ(End(), 0);
  const CJobItem row = StoredJob();
  EXPECT_EQ(row.result, 1);
  EXPECT_GT(row.endTime, 0);
  EXPECT_EQ(row.cancelTime, 1700000999);
}

TEST_F(PipeLinkChild, WithoutItsJobRowItEndsWithoutAReport) {
  Start("done");
  SendIds(job_.job_id + 1000);
  EXPECT_EQ(End(), 253);  // -3
  EXPECT_EQ(StoredJob(), job_);
}

}  // namespace
