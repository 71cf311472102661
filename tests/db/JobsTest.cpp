// Job rows shared by two connections (the main program and a child), download program
// rows, and the queries over the definitions.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/EngineCode.h"
#include "db/Jobs.h"
#include "tests/db/RecordsSupport.h"

namespace {

using testsupport::FakeUi;
using testsupport::RecordsTest;

class Jobs : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    Exec("INSERT INTO account(accitem_id,account_id,system_id) VALUES (5,5,201)");
    job_.account_id = 5;
    job_.startTime = 1709640000123;
    job_.result = 2;
    ASSERT_TRUE(job_.InsertWithId(db_));
    ASSERT_NE(job_.job_id, 0);
  }
  // A second connection to the same files, as another process has.
  void OpenOther() { ASSERT_EQ(other_.Open(data_.folder(), data_.keys()), ""); }

  CJobItem job_;
  FakeUi otherUi_;
  CStatsData other_{DbErrorPolicy::Report, &otherUi_};
};

TEST(JobColumns, List) {
  EXPECT_EQ(MakeJobColumnList(),
            "[job].[job_id],[job].[account_id],[job].[startTime],[job].[endTime],"
            "[job].[cancelTime],[job].[pid],[job].[result],[job].[retry]");
}

TEST_F(Jobs, RowsRoundTripAndNullsReadAsZero) {
  CJobItem loaded;
  ASSERT_TRUE(loaded.LoadById(db_, job_.job_id));
  EXPECT_EQ(loaded, job_);

  Exec("INSERT INTO job(job_id,account_id,startTime,result,retry) VALUES (9000000000,5,1,2,0)");
  ASSERT_TRUE(loaded.LoadById(db_, 9000000000));
  EXPECT_EQ(loaded.endTime, 0);
  EXPECT_EQ(loaded.cancelTime, 0);
  EXPECT_EQ(loaded.pid, 0);

  // A missing id leaves the record as it was.
  const CJobItem kept = loaded;
  EXPECT_FALSE(loaded.LoadById(db_, 424242));
  EXPECT_EQ(loaded, kept);

  std::vector<CJobItem> rows;
  ASSERT_TRUE(LoadJobRows(db_, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], job_);
  EXPECT_EQ(ui_.calls(), 0u);
}

// A loads the row, B writes a stop request, A then writes its result: whichever way A
// writes, the stop request stays and the result is stored.
TEST_F(Jobs, AWriteNeverErasesAStopRequestWrittenMeanwhile) {
  OpenOther();
  for (bool fullRow : {true, false}) {
    SCOPED_TRACE(fullRow ? "Update" : "UpdateColumns");
    Exec("UPDATE job SET cancelTime=0, result=2, endTime=0");
    CJobItem a;
    ASSERT_TRUE(a.LoadById(db_, job_.job_id));

    CJobItem b;
    ASSERT_TRUE(b.LoadById(other_, job_.job_id));
    b.cancelTime = 1709640100;
    ASSERT_TRUE(b.UpdateColumns(other_, CJobItem::kCancelTime));

    a.result = 0;
    a.endTime = 1709640200456;
    if (fullRow) {
      ASSERT_TRUE(a.Update(db_));
      EXPECT_EQ(a.cancelTime, 1709640100);  // the record learns of the stop
    } else {
      ASSERT_TRUE(a.UpdateColumns(db_, CJobItem::kResult | CJobItem::kEndTime));
    }
    CJobItem stored;
    ASSERT_TRUE(stored.LoadById(other_, job_.job_id));
    EXPECT_EQ(stored.cancelTime, 1709640100);
    EXPECT_EQ(stored.result, 0);
    EXPECT_EQ(stored.endTime, 1709640200456);
    EXPECT_EQ(stored.startTime, job_.startTime);
  }
}

// A reader in the middle of a query (the download window's watchdog) holds the file
// when the main program writes a stop request: the write waits for it and is stored.
TEST_F(Jobs, AFullRowWriteWaitsForAReaderAndIsStored) {
  OpenOther();
  QStatement read(&other_, "SELECT job_id FROM job");
  ASSERT_EQ(read.Step(), 1);
  CJobItem main;
  ASSERT_TRUE(main.LoadById(db_, job_.job_id));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    read.Reset();
  });
  main.cancelTime = 1709640300;
  EXPECT_TRUE(main.Update(db_));
  release.join();
  CJobItem stored;
  ASSERT_TRUE(stored.LoadById(other_, job_.job_id));
  EXPECT_EQ(stored.cancelTime, 1709640300);
  EXPECT_EQ(ui_.calls(), 0u);
}

// The other way round: the child stores its result, then the main program's stale
// record writes a stop request: the result stays.
TEST_F(Jobs, AStopRequestNeverErasesAResultWrittenMeanwhile) {
  OpenOther();
  CJobItem main;
  ASSERT_TRUE(main.LoadById(db_, job_.job_id));
  CJobItem child;
  ASSERT_TRUE(child.LoadById(other_, job_.job_id));
  child.result = -1;
  child.endTime = 1709640300000;
  ASSERT_TRUE(child.UpdateColumns(other_, CJobItem::kResult | CJobItem::kEndTime));

  main.cancelTime = 1709640301;
  ASSERT_TRUE(main.UpdateColumns(db_, CJobItem::kCancelTime));
  CJobItem stored;
  ASSERT_TRUE(stored.LoadById(db_, job_.job_id));
  EXPECT_EQ(stored.result, -1);
  EXPECT_EQ(stored.endTime, 1709640300000);
  EXPECT_EQ(stored.cancelTime, 1709640301);

  // A full-row write does not move a stop request already stored either.
  stored.cancelTime = 1;
  stored.retry = 3;
  ASSERT_TRUE(stored.Update(db_));
  EXPECT_EQ(stored.cancelTime, 1709640301);
  CJobItem again;
  ASSERT_TRUE(again.LoadById(other_, job_.job_id));
  EXPECT_EQ(again.cancelTime, 1709640301);
  EXPECT_EQ(again.retry, 3);
}

TEST_F(Jobs, WritesToAMissingRowFail) {
  OpenOther();
  CJobItem a;
  ASSERT_TRUE(a.LoadById(db_, job_.job_id));
  ASSERT_TRUE(other_.Execute("DELETE FROM job"));
  a.result = 0;
  EXPECT_FALSE(a.Update(db_));
  EXPECT_FALSE(a.UpdateColumns(db_, CJobItem::kResult));

  CJobItem unstored;
  EXPECT_FALSE(unstored.Update(db_));
  EXPECT_FALSE(unstored.UpdateColumns(db_, CJobItem::kResult));
  EXPECT_FALSE(job_.UpdateColumns(db_, 0));
  EXPECT_EQ(ui_.calls(), 0u);
}

// ---- engines and definitions queries ----

TEST_F(Jobs, EngineRows) {
  CEngineItem engine;
  ASSERT_TRUE(engine.LoadById(db_, 9));
  EXPECT_EQ(engine.engine_id, 9);
  EXPECT_EQ(engine.type, 1);
  EXPECT_EQ(engine.param, 3);
  EXPECT_NE(DecodeEngineCode(engine.code, 9).find("Willkommen, M\xc3\xbcller"), std::string::npos);

  const CEngineItem kept = engine;
  EXPECT_FALSE(engine.LoadById(db_, 8));
  EXPECT_EQ(engine.code, kept.code);
}

TEST_F(Jobs, DefinitionsQueries) {
  struct Case {
    std::int64_t system;
    std::int64_t day;
  };
  // 201's sub-programs changed later (the deleted 207 last); 220's sub-program earlier;
  // 210 has none; unknown ids (also beyond 32 bits) give 0.
  for (const Case& c : {Case{201, 19900}, Case{220, 18000}, Case{210, 18000}, Case{202, 19100},
                        Case{999, 0}, Case{1LL << 40, 0}})
    EXPECT_EQ(GetProgramChangeDay(db_, c.system), c.day) << c.system;
  EXPECT_EQ(GetLastDefinitionsChange(db_), 19900);

  // Live main programs added after the day: 201 (group 1), 210 (group 2), 230 (group 3).
  EXPECT_EQ(CountNewPrograms(db_, 19450, false), 2);
  EXPECT_EQ(CountNewPrograms(db_, 19450, true), 3);
  EXPECT_EQ(CountNewPrograms(db_, 19650, true), 1);
  EXPECT_EQ(CountNewPrograms(db_, 0, true), 4);
}

}  // namespace
