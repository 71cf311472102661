#pragma once
// Shared pieces of the pipe-link and watchdog tests: a data folder whose stats.db
// holds account 42 and its running [job] row, the main program's connection to it, and
// the two pipes of a job with the main program's ends in the test.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "db/Accounts.h"
#include "db/Jobs.h"
#include "db/StatsData.h"
#include "platform/JobMessages.h"
#include "platform/PipeMessage.h"
#include "platform/Process.h"
#include "tests/db/OpenSupport.h"

namespace testsupport {

inline constexpr std::int64_t kJobAccount = 42;
inline constexpr std::int64_t kJobProgram = 7;

class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(main_.Open(data_.folder(), data_.keys()), "");
    CAccountItem account;
    account.accitem_id = kJobAccount;
    account.account_id = kJobAccount;
    account.system_id = kJobProgram;
    account.aname = "Zo\xC3\xAB";
    account.active = 1;
    ASSERT_TRUE(InsertAccountRow(main_, account));
    job_.account_id = kJobAccount;
    job_.startTime = 1700000000000;
    job_.pid = 4321;
    job_.result = 2;
    job_.retry = 1;
    ASSERT_TRUE(job_.InsertWithId(main_));
    ASSERT_EQ(platform::MakePipe(pipe1_), 0);
    ASSERT_EQ(platform::MakePipe(pipe2_), 0);
  }

  // The row as it is stored now.
  CJobItem StoredJob() {
    CJobItem row;
    EXPECT_TRUE(row.LoadById(main_, job_.job_id));
    return row;
  }
  // The main program's stop: cancelTime written into the row, alone (a plain UPDATE,
  // retried while the child's connections read).
  void Cancel(std::int64_t seconds = 1700000123) {
    CJobItem row = StoredJob();
    row.cancelTime = seconds;
    ASSERT_TRUE(row.UpdateColumns(main_, CJobItem::kCancelTime));
  }

  // The two first messages of a download-window job on pipe 1.
  void SendIds(std::int64_t jobId) {
    std::string log;
    ASSERT_TRUE(platform::WritePipeMessage(pipe1_.write.get(),
                                           platform::FormatParentIdMessage(getpid()), log));
    ASSERT_TRUE(platform::WritePipeMessage(pipe1_.write.get(),
                                           platform::FormatJobIdMessage(jobId), log));
  }

  // Every byte waiting on pipe 2 now, without blocking.
  std::string Waiting() {
    std::string out;
    char buf[4096];
    pollfd p{pipe2_.read.get(), POLLIN, 0};
    while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(pipe2_.read.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  // The next message on pipe 2; fails the test when none arrives within `ms`
  // (a guard against a hang, not a measure of speed).
  std::string NextMessage(int ms = 60000) {
    pollfd p{pipe2_.read.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) {
      ADD_FAILURE() << "no message on pipe 2";
      return {};
    }
    std::string body;
    std::string log;
    EXPECT_EQ(platform::ReadPipeMessage(pipe2_.read.get(), body, log), platform::PipeRead::kMessage)
        << log;
    return body;
  }

  static std::string Fd(const platform::UniqueFd& fd) { return std::to_string(fd.get()); }

  DataFolder data_;
  FakeUi ui_;
  CStatsData main_{DbErrorPolicy::Report, &ui_};  // the main program's connection
  CJobItem job_;
  platform::Pipe pipe1_;  // main -> child
  platform::Pipe pipe2_;  // child -> main
};

}  // namespace testsupport
