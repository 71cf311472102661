// The numbered settings: loading with defaults, typed access, saving, the list
// formats of settings 138 and 158, and the sealed settings.
#include <gtest/gtest.h>

#include "db/SqlText.h"
#include "db/StatInfo.h"
#include "db/TextUtil.h"
#include "tests/db/OpenSupport.h"

using testsupport::DataFolder;
using testsupport::FakeUi;

namespace {

// Tests the numbered settings through both ways in: a CStatInfoList that is loaded, changed and
// saved, and the database's single-value ReadSetting and WriteSetting. Each Settings test gets a
// fresh data folder and an open connection, and StoredRows reads the table through the folder
// helper to compare what is stored with what the list holds. The two list-format tests work on
// text alone and need no database.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
  }
  std::vector<std::string> StoredRows() {
    return data_.RawQuery("SELECT statinfo_id || '=' || CAST(sivalue AS TEXT) FROM statinfo ORDER BY statinfo_id");
  }

  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
};

TEST_F(Settings, WithoutRowsTheEighteenDefaultsLoadInTableOrder) {
  // A newly opened database already holds a version row, so the table is emptied to leave the
  // defaults alone.
  ASSERT_TRUE(db_.Execute("DELETE FROM statinfo"));
  CStatInfoList list;
  SetSettingText(list, 999, "dropped by the load");
  LoadSettings(list, db_);
  ASSERT_EQ(list.size(), MainSettingDefaults().size());
  ASSERT_EQ(list.size(), 18u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list.at(i).statinfo_id, MainSettingDefaults()[i].id);
    EXPECT_EQ(list.at(i).sivalue, MainSettingDefaults()[i].text);
  }
  EXPECT_EQ(list.at(4).statinfo_id, 128);
  EXPECT_EQ(GetSettingInt(list, 108, 0), -8);
  EXPECT_EQ(GetSettingText(list, 161), "1");
  EXPECT_EQ(GetSettingInt(list, 7777, 42), 42);
  EXPECT_EQ(GetSettingText(list, 7777, "d"), "d");
  try {
    // Valid indexes are 0 to 17. Both the exception type and its exact text are pinned.
    list.at(18);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
}

// A stored row is used even when its text is not a number: 'abc' reads as 0, not as the caller's
// fallback 99, which is for ids the list does not have. Leading space is skipped and reading stops
// at the first other character, so '12abc' gives 12.
TEST_F(Settings, StoredRowsWinOverDefaultsAndReadAsDecimalPrefixes) {
  db_.Execute("INSERT INTO statinfo VALUES (108, 'abc'), (101, ' -5'), (102, '12abc'), (500, 'x')");
  CStatInfoList list;
  LoadSettings(list, db_);
  EXPECT_EQ(list.size(), 20u);  // version row, 500, and the 18 ids (two of them stored)
  EXPECT_EQ(GetSettingInt(list, 108, 99), 0);
  EXPECT_EQ(GetSettingInt(list, 101, 99), -5);
  EXPECT_EQ(GetSettingInt(list, 102, 99), 12);
  EXPECT_EQ(GetSettingText(list, 500), "x");
  EXPECT_EQ(GetSettingInt(list, 1, 0), 16);
}

TEST_F(Settings, SavingWholeReplacesEveryRowAndAFailedSaveChangesNothing) {
  CStatInfoList list;
  LoadSettings(list, db_);
  SetSettingText(list, 102, "10");
  SetSettingInt64(list, 7000, -1);
  // The third argument is the SQL condition for the rows being replaced, and "1" matches all of
  // them. Defaults are part of the list, so they become stored rows too.
  ASSERT_TRUE(SaveStatInfoList(list, db_, "1", true));
  const std::vector<std::string> saved = StoredRows();
  EXPECT_EQ(saved.size(), list.size());
  EXPECT_NE(std::find(saved.begin(), saved.end(), "102=10"), saved.end());
  EXPECT_NE(std::find(saved.begin(), saved.end(), "7000=-1"), saved.end());

  ASSERT_TRUE(db_.Execute("PRAGMA query_only = 1"));
  SetSettingText(list, 102, "11");
  EXPECT_FALSE(SaveStatInfoList(list, db_, "1", true));
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_EQ(StoredRows(), saved);
}

TEST_F(Settings, OneItemSaveAndTheReplaceOption) {
  CStatInfoList one;
  SetSettingText(one, 140, "30");
  ASSERT_TRUE(SaveStatInfoList(one, db_, "statinfo_id=140", true));
  // Repeated on purpose: the second save meets the row written by the first and has to replace it.
  ASSERT_TRUE(SaveStatInfoList(one, db_, "statinfo_id=140", true));
  CStatInfoItem item;
  ASSERT_TRUE(item.LoadWhere(db_, "statinfo_id=140"));
  EXPECT_EQ(item.sivalue, "30");
  item.sivalue = "31";
  EXPECT_FALSE(item.Insert(db_));  // a plain INSERT meets the stored row
  ui_.questions.clear();
  EXPECT_TRUE(item.Insert(db_, true));
  EXPECT_EQ(db_.ReadSetting(140), "31");
  EXPECT_FALSE(item.LoadWhere(db_, "statinfo_id=141"));
}

struct ListCase {
  const char* text;
  std::vector<int> ids;
};

// An empty part between two semicolons and a part that is not a number both give 0, so later
// values keep their position. A semicolon at the end adds nothing.
TEST(Setting138, SplitsAtSemicolons) {
  for (const ListCase& c : {ListCase{"3;5;;7", {3, 5, 0, 7}}, ListCase{"", {}},
                            ListCase{"1;2;", {1, 2}}, ListCase{" 4;x;-2", {4, 0, -2}}}) {
    CStatInfoList list;
    SetSettingText(list, 138, c.text);
    EXPECT_EQ(GetSetting138List(list), c.ids) << c.text;
  }
  EXPECT_TRUE(GetSetting138List(CStatInfoList()).empty());
}

TEST(Setting158, IdAndTextLines) {
  // A line splits at its first tab, so further tabs stay in the text. Blank lines are skipped.
  const auto map = ParseSetting158("2\tA\r\n\r\n5\tB\tC\r\n");
  EXPECT_EQ(map, (std::map<std::int64_t, std::string>{{2, "A"}, {5, "B\tC"}}));
  EXPECT_EQ(FormatIdTextList(map), "2\tA\r\n5\tB\tC\r\n");
  // The later line wins for a repeated id. Lines without a numeric id are dropped, while 8, with
  // neither tab nor line end, is kept with no text.
  EXPECT_EQ(ParseSetting158("7\told\r\n7\tnew\r\nx\tY\r\n\tZ\r\n8"),
            (std::map<std::int64_t, std::string>{{7, "new"}, {8, ""}}));
}

// The list works with plain text: values are sealed on the way to the table and opened on loading,
// so the round trip has to restore the exact bytes, including the non-ASCII ones.
TEST_F(Settings, SealedSettingsAreCipherTextAtRestAndPlainInMemory) {
  const std::string password = "smtp-Pa55word-\xc3\xa4";
  CStatInfoList list;
  LoadSettings(list, db_);
  SetSettingText(list, 123, password);
  SetSettingText(list, 142, "ftp secret");
  SetSettingText(list, 136, "");
  ASSERT_TRUE(SaveStatInfoList(list, db_, "1", true));

  const std::string stored = data_.RawQuery("SELECT hex(sivalue) FROM statinfo WHERE statinfo_id=123")[0];
  EXPECT_EQ(stored.substr(0, 2), "01");
  EXPECT_EQ(stored.find("736D7470"), std::string::npos);  // "smtp"
  EXPECT_EQ(data_.RawQuery("SELECT count(*) FROM statinfo WHERE instr(sivalue, 'Pa55') > 0")[0], "0");
  EXPECT_EQ(data_.RawQuery("SELECT length(sivalue) FROM statinfo WHERE statinfo_id=136")[0], "0");

  CStatInfoList again;
  LoadSettings(again, db_);
  EXPECT_EQ(GetSettingText(again, 123), password);
  EXPECT_EQ(GetSettingText(again, 142), "ftp secret");
  EXPECT_EQ(GetSettingText(again, 136), "");
  EXPECT_EQ(db_.ReadSetting(123), password);
  ASSERT_TRUE(db_.WriteSetting(142, "changed"));
  EXPECT_EQ(db_.ReadSetting(142), "changed");
  EXPECT_TRUE(ui_.logs.empty());

  // A value sealed under another installation's key reads as "" and is logged without
  // its value.
  db_.Close();
  // A new sink starts without logs, so the single entry counted below comes from the failed read.
  FakeUi other_ui;
  CStatsData other(DbErrorPolicy::Report, &other_ui);
  ASSERT_EQ(other.Open(data_.folder(), data_.keys()), "");
  SecretKey wrong("another installation key.........");
  // Sealed with the matching context for setting 123, so the key is the only thing that differs.
  const std::string sealed = SealSecret(password, SettingSecretContext(123), wrong);
  QStatement up(&other, "UPDATE statinfo SET sivalue=? WHERE statinfo_id=123");
  up.BindBlob(0, sealed);
  ASSERT_EQ(up.Step(), 0);
  EXPECT_EQ(other.ReadSetting(123), "");
  ASSERT_EQ(other_ui.logs.size(), 1u);
  EXPECT_EQ(other_ui.logs[0].find("Pa55"), std::string::npos);
  EXPECT_NE(other_ui.logs[0].find("123"), std::string::npos);
}

}  // namespace
