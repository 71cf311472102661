// "Backup Stats" and "Restore Stats" on a temporary data folder: a backup restored
// brings its rows back and says so; a copy made with another installation's key is
// restored with that installation's key file and takes this one's key, while a wrong
// key file, no key file or a missing file changes nothing; a backup that cannot be
// written reports text 156.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/BackupRestore.h"
#include "db/Accounts.h"
#include "db/KeyProvider.h"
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
  EXPECT_EQ(LastBox(), LoadResString(kTextRestoreDone).replace(LoadResString(kTextRestoreDone).find("%s"), 2, copy));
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

// Another installation (a reinstall): its own key file, made as a first start makes it.
struct OtherInstallation {
  explicit OtherInstallation(const std::string& account) {
    key = ObtainInstallationKey(dir / "config", dir / "data");
    fs::create_directory(dir / "data");
    const FixedKeyProvider keys(key, testsupport::TestKeys().DefinitionsKey());
    EXPECT_EQ(CreateStatsDatabase(folder(), keys), "");
    fs::copy_file(ZEMBO_FIXTURE_EDF, folder() + "zembo.edf");
    CStatsData db;
    EXPECT_EQ(db.Open(folder(), keys), "");
    EXPECT_NE(AddAccount(db, false, 0, account, 301), 0);
    EXPECT_TRUE(db.WriteSetting(101, "from " + account));
  }
  std::string folder() const { return platform::FolderText(dir / "data"); }
  std::string keyFile() const { return (dir / "config" / kKeyFileName).string(); }

  testsupport::TempDir dir;
  std::string key;
};

TEST_F(BackupRestoreTest, CopyOfAnotherKeyIsRestoredWithItsKeyFileAndTakesThisKey) {
  OtherInstallation old("Old install");
  ASSERT_NE(old.key, db_.databaseKey());
  int asked = 0;
  auto askKeyFile = [&] {
    ++asked;
    return old.keyFile();
  };
  EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), old.folder() + "stats.db", askKeyFile), RestoreResult::kRestored);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(LastBox(), "The database was restored from " + old.folder() + "stats.db.");
  ASSERT_TRUE(db_.IsOpen());
  EXPECT_EQ(Accounts("Old install"), 1);
  EXPECT_EQ(Accounts("Kept"), 0);
  EXPECT_EQ(db_.ReadSetting(101), "from Old install");
  EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  // One installation, one key: the old key file is not needed any more.
  fs::remove(old.keyFile());
  db_.Close();
  EXPECT_EQ(CheckCopyKey(data_.db_path(), data_.keys().DatabaseKey()), CopyKey::kCurrentKey);
  ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
  EXPECT_EQ(Accounts("Old install"), 1);
  EXPECT_EQ(CheckCopyKey(old.folder() + "stats.db", old.key), CopyKey::kCurrentKey) << "the chosen copy stays";
}

TEST_F(BackupRestoreTest, AWrongOrNoKeyFileChangesNothing) {
  OtherInstallation old("Old install");
  OtherInstallation another("Another");
  const std::string notAKey = copies_ + "notes.txt";
  std::ofstream(notAKey) << "not a key";
  const struct {
    const char* name;
    std::string keyFile;
    RestoreResult result;
    std::string box;
  } cases[] = {
      {"another installation's key file", another.keyFile(), RestoreResult::kWrongKeyFile,
       "The key file " + another.keyFile() + " does not open the selected backup.\r\nThe current database was not changed."},
      {"not a key file", notAKey, RestoreResult::kWrongKeyFile,
       "The key file " + notAKey + " is damaged: it must hold 64 hexadecimal digits\r\nThe current database was not changed."},
      {"no key file chosen", "", RestoreResult::kOtherKey, LoadResString(kTextRestoreOtherKey)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RestoreStats(context_, db_.databaseKey(), old.folder() + "stats.db", [&] { return c.keyFile; }), c.result)
        << c.name;
    EXPECT_EQ(LastBox(), c.box) << c.name;
    ASSERT_TRUE(db_.IsOpen());
    EXPECT_EQ(db_.ReadSetting(101), "backed up") << c.name;
    EXPECT_EQ(Accounts("Kept"), 1);
    EXPECT_FALSE(fs::exists(data_.folder() + "ddata.tmp"));
  }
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
