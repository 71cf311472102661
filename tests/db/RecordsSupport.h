#pragma once
// The fixture of the account, group, job and note tests: a data folder with a fresh
// stats.db and the "records" definitions (tests/fixtures/defs/records), opened by the
// layer under test with a UI sink that records errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/StatsData.h"
#include "tests/db/OpenSupport.h"

namespace testsupport {

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
  }

  // Column 0 of every row of a query on the connection under test ("NULL" for NULL).
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    QStatement st(&db_, sql);
    while (st.IsPrepared() && st.Step() == 1) {
      std::string text = "NULL";
      if (!st.IsNull(0)) st.GetText(0, text);
      out.push_back(text);
    }
    return out;
  }
  void Exec(const std::string& sql) { ASSERT_TRUE(db_.Execute(sql)) << sql; }

  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
};

}  // namespace testsupport
