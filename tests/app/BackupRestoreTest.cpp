// "Backup Stats" and "Restore Stats" on a temporary data folder: a backup restored
// brings its rows back; a copy made with another installation key, or a file that is
// missing, is refused and the live database stays; a backup that cannot be written
// reports text 156.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/BackupRestore.h"
#include "db/Accounts.h"
#include "db/ResString.h"
#include "db/Schema.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class BackupRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    ASSERT_TRUE(db_.WriteSetting(101, "backed up"));
    ASSERT_NE(AddAccount(db_, false, 0, "Kept", 301), 0);
    context_.folder = data_.folder();
    context_.closeDatabase = [&] { db_.Close(); };
    context_.openDatabase = [&] { return db_.Open(data_.folder(), data_.keys()).empty(); };
    context_.closeWindow = [&] { ++closes_; };
    context_.connections = &connections_;
    copies_ = platform::FolderText(other_.path());
  }
  int Accounts(const std::string& name) {
    return db_.QueryInt("SELECT COUNT(*) FROM account WHERE aname='" + name + "'");
  }
  std::string LastBox() const { return boxes_.boxes.empty() ? "" : boxes_.boxes.back().text; }

  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  DatabaseReplaceContext context_;
  ConnectionRegistry connections_;
  apptest::ScriptedBoxes boxes_;
  testsupport::TempDir other_;
  std::string copies_;
  int closes_ = 0;
};

TEST_F(BackupRestoreTest, RestoredBackupBringsItsRowsBack) {
  const std::string copy = copies_ + "zbbackup.db";
  ASSERT_TRUE(BackupStats(db_, copy));
  EXPECT_EQ(LastBox(), LoadResString(kTextBackupDone));
  EXPECT_FALSE(fs::exists(copy + ".part"));

  ASSERT_TRUE(db_.WriteSetting(101, "changed"));
  ASSERT_TRUE(db_.Execute("DELETE FROM account"));
  ASSERT_NE(AddAccount(db_, false, 0, "Later", 301), 0);

  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), copy), RestoreResult::kRestored);
  ASSERT_TRUE(db_.IsOpen());
  EXPECT_EQ(db_.ReadSetting(101), "backed up");
  EXPECT_EQ(Accounts("Kept"), 1);
  EXPECT_EQ(Accounts("Later"), 0);
  EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  EXPECT_TRUE(fs::exists(copy));  // the user's copy stays
  EXPECT_EQ(closes_, 0);
}

TEST_F(BackupRestoreTest, CopyOfAnotherKeyIsRefused) {
  testsupport::TempDir foreign;
  const std::string folder = platform::FolderText(foreign.path());
  ASSERT_EQ(CreateStatsDatabase(folder, testsupport::TestKeys('z')), "");
  ASSERT_TRUE(db_.WriteSetting(101, "live"));

  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), folder + "stats.db"), RestoreResult::kOtherKey);
  EXPECT_EQ(LastBox(), LoadResString(kTextRestoreOtherKey));
  ASSERT_TRUE(db_.IsOpen());
  EXPECT_EQ(db_.ReadSetting(101), "live");
  EXPECT_EQ(Accounts("Kept"), 1);
  EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  EXPECT_EQ(closes_, 0);
}

TEST_F(BackupRestoreTest, MissingFileIsNotCopied) {
  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), copies_ + "missing.db"), RestoreResult::kCopyFailed);
  EXPECT_EQ(LastBox(), LoadResString(kTextRestoreCopyFailed));
  EXPECT_EQ(db_.ReadSetting(101), "backed up");
  EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
}

TEST_F(BackupRestoreTest, UnwritablePlaceReportsTheFailure) {
  EXPECT_FALSE(BackupStats(db_, copies_ + "no such folder/zbbackup.db"));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, LoadResString(kTextBackupFailed));
  EXPECT_EQ(boxes_.boxes[0].caption, LoadResString(kCaptionError));
  EXPECT_TRUE(db_.IsOpen());
}

TEST_F(BackupRestoreTest, RestoreQuestion) {
  boxes_.answers = {IDNO, IDYES};
  EXPECT_FALSE(ConfirmRestore());
  EXPECT_TRUE(ConfirmRestore());
  EXPECT_EQ(boxes_.boxes[0].text, LoadResString(kTextRestoreQuestion));
}

}  // namespace
