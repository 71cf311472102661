// Replacing stats.db under a running program: the reasons of a failed swap, the stale
// backup, a file that will not move aside, a journal after the wait (SQLite's first),
// the states a kill leaves and what the next start makes of them, worker connections
// moved to the new file, and the wait for busy workers and processes that hold the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/DatabaseReplace.h"
#include "app/Startup.h"
#include <sqlite3.h>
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
  std::string HolderWords() const override { return name + ": it lets go once its work is done"; }
  void Open() { EXPECT_EQ(db.Open(data_.folder(), data_.keys()), ""); }

  const testsupport::DataFolder& data_;
  testsupport::FakeUi ui;
  CStatsData db{DbErrorPolicy::Report, &ui};
  std::string name = "the worker";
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

// A journal found after the wait is SQLite's first: the journal of a writer killed in
// the middle of its write (a job that ended while the replacement waited) is rolled
// back by opening the database again, and the file is replaced; so is a file whose
// journal went away (the write finished). Only the journal of a writer still in its
// transaction stays: it refuses the swap as a busy worker does, and the program goes on
// with the old file.
TEST_F(DatabaseReplaceTest, AJournalIsLeftToSQLiteAndOnlyAWriterStillAtItRefusesTheSwap) {
  const std::string journal = data_.db_path() + "-journal";
  Worker busy(data_);
  connections_.Register(&busy);
  sqlite3* writer = nullptr;
  const struct {
    const char* what;
    std::function<void()> write;  // while the worker has let go and the wait goes on
    bool replaced;
  } cases[] = {
      {"a writer killed mid-write",
       [&] {
         db_.Close();  // no connection of this process across the writer's fork
         data_.LeaveKilledWritersJournal();
       },
       true},
      {"a write that finished",
       [&] {
         std::ofstream(journal) << "mid-write";
         std::filesystem::remove(journal);
       },
       true},
      {"a writer still in its transaction",
       [&] {
         writer = data_.RawOpen();
         ASSERT_EQ(sqlite3_exec(writer, "BEGIN; CREATE TABLE unfinished(x)", nullptr, nullptr, nullptr), SQLITE_OK);
         ASSERT_TRUE(std::filesystem::exists(journal));
       },
       false},
  };
  std::string current = "old";
  for (const auto& c : cases) {
    const std::string marker = std::string("restored: ") + c.what;
    const std::string source = Replacement(marker);
    context_.waitBusy = [&](const std::function<std::string()>& holding) {
      EXPECT_EQ(holding(), "the worker: it lets go once its work is done");
      busy.refuse = false;
      EXPECT_EQ(holding(), "") << "the worker let go";
      c.write();
      return holding().empty();
    };
    boxes_.boxes.clear();
    busy.refuse = true;
    EXPECT_EQ(ReplaceDatabaseFile(context_, source, "stats.db"), c.replaced) << c.what << ": " << Reason();
    EXPECT_EQ(closes_, 0) << c.what << ": the program goes on";
    EXPECT_EQ(busy.reopened, 1) << c.what;
    busy.reopened = 0;
    if (c.replaced) {
      current = marker;
      EXPECT_TRUE(boxes_.boxes.empty()) << c.what;
      EXPECT_FALSE(std::filesystem::exists(journal)) << c.what << ": the new file meets no journal";
    } else {
      EXPECT_EQ(Reason().rfind("The database is still in use", 0), 0u) << Reason();
      EXPECT_NE(Reason().find("a write into the database that has not finished (" + journal + ")"), std::string::npos)
          << Reason();
      EXPECT_TRUE(std::filesystem::exists(source)) << "nothing moved";
      EXPECT_TRUE(std::filesystem::exists(journal)) << "the writer's journal stays";
      sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(writer);
      std::filesystem::remove(source);
    }
    EXPECT_EQ(Marker(), current) << c.what;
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
  context_.keepDamaged = true;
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

// A sound file that is kept (the database a restore replaced) is kept as SQLite's
// recovery leaves it: the journal of a writer killed mid-write is rolled back first, so
// the kept file holds what was committed and no journal goes with it.
TEST_F(DatabaseReplaceTest, AKeptSoundFileIsKeptAfterSQLitesRecovery) {
  context_.keepReplacedAs = "stats.replaced-261201.db";
  const std::string kept = data_.folder() + context_.keepReplacedAs;
  db_.Close();  // no connection of this process across the writer's fork
  data_.LeaveKilledWritersJournal();
  ASSERT_TRUE(ReplaceDatabaseFile(context_, Replacement("restored"), "stats.db")) << Reason();
  EXPECT_EQ(Marker(), "restored");
  EXPECT_FALSE(std::filesystem::exists(data_.db_path() + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(kept + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(data_.db_path() + ".bak"));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(kept.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::string key = data_.keys().DatabaseKey();
  sqlite3_key_v2(raw, "main", key.data(), static_cast<int>(key.size()));
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT sivalue FROM statinfo WHERE statinfo_id=101", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), "old") << "the killed write rolled back";
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

// The names of a folder's files with their bytes.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string bytes;
    ReadFileToString(bytes, entry.path().string());
    files[entry.path().filename().string()] = bytes;
  }
  return files;
}

// A replacement killed after any of its steps leaves the old or the new file in place,
// and the next start's FinishInterruptedReplace leaves one file under each name: the
// second name the old file got is removed, its journal moved back beside it; a file
// the earlier version moved aside (and no new one put in its place) is put back. A new
// file in place with the old one beside it under its other name stays as it is.
TEST(FinishInterruptedReplace, EachStateAKillLeavesEndsWithOneFileUnderEachName) {
  using Files = std::map<std::string, std::string>;
  const struct {
    const char* what;
    Files files;                   // plain files
    std::vector<std::string> links;  // second names of stats.db
    Files after;
  } cases[] = {
      {"linked to .bak", {{"stats.db", "old"}, {"ddata.tmp", "new"}}, {"stats.db.bak"},
       {{"stats.db", "old"}, {"ddata.tmp", "new"}}},
      {"linked to the kept name, journal moved",
       {{"stats.db", "old"}, {"stats.damaged-261201.db-journal", "journal"}, {"ddata.tmp", "new"}},
       {"stats.damaged-261201.db"},
       {{"stats.db", "old"}, {"stats.db-journal", "journal"}, {"ddata.tmp", "new"}}},
      {"new file renamed over, the damaged one kept",
       {{"stats.db", "new"}, {"stats.damaged-261201.db", "old"}, {"stats.damaged-261201.db-journal", "journal"}},
       {},
       {{"stats.db", "new"}, {"stats.damaged-261201.db", "old"}, {"stats.damaged-261201.db-journal", "journal"}}},
      {"new file renamed over, the old one as .bak", {{"stats.db", "new"}, {"stats.db.bak", "old"}}, {},
       {{"stats.db", "new"}, {"stats.db.bak", "old"}}},
      {"linked to the name a restore keeps it under", {{"stats.db", "old"}, {"ddata.tmp", "new"}},
       {"stats.replaced-261201.db"}, {{"stats.db", "old"}, {"ddata.tmp", "new"}}},
      {"linked to the name a restore keeps it under beside an earlier restore's",
       {{"stats.db", "old"}, {"stats.replaced-261130.db", "older"}, {"ddata.tmp", "new"}},
       {"stats.replaced-261201.db"},
       {{"stats.db", "old"}, {"stats.replaced-261130.db", "older"}, {"ddata.tmp", "new"}}},
      {"new file renamed over, the replaced one kept",
       {{"stats.db", "new"}, {"stats.replaced-261201.db", "old"}}, {},
       {{"stats.db", "new"}, {"stats.replaced-261201.db", "old"}}},
      {"earlier version: moved aside with its journal",
       {{"stats.db.bak", "old"}, {"stats.db.bak-journal", "journal"}, {"ddata.tmp", "new"}}, {},
       {{"stats.db", "old"}, {"stats.db-journal", "journal"}, {"ddata.tmp", "new"}}},
      {"a journal already in place: the link goes, its journal stays",
       {{"stats.db", "old"}, {"stats.db-journal", "journal"}, {"stats.db.bak-journal", "other"}}, {"stats.db.bak"},
       {{"stats.db", "old"}, {"stats.db-journal", "journal"}, {"stats.db.bak-journal", "other"}}},
      {"nothing to do", {{"stats.db", "old"}, {"stats.261201.bak", "daily"}}, {},
       {{"stats.db", "old"}, {"stats.261201.bak", "daily"}}},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string() + "/";
    for (const auto& [name, bytes] : c.files) std::ofstream(folder + name) << bytes;
    for (const std::string& link : c.links) std::filesystem::create_hard_link(folder + "stats.db", folder + link);
    const std::vector<std::string> lines = FinishInterruptedReplace(folder, "stats.db");
    EXPECT_EQ(FolderFiles(folder), c.after) << c.what;
    EXPECT_EQ(lines.empty(), c.files == c.after && c.links.empty()) << c.what << ": a log line for each change";
    struct stat st {};
    if (::stat((folder + "stats.db").c_str(), &st) == 0) EXPECT_EQ(st.st_nlink, 1u) << c.what;
  }
}

// A journal as SQLite leaves it when it names a super-journal: page records, then the
// super-journal's name, its length, a checksum and the journal magic.
std::string JournalNaming(const std::string& superJournal) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::uint32_t sum = 0;
  for (const char c : superJournal) sum += static_cast<std::uint32_t>(static_cast<signed char>(c));
  return std::string(1024, 'p') + be32(0x7fffffff) + superJournal + be32(static_cast<std::uint32_t>(superJournal.size())) +
         be32(sum) + std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
}

// What kills leave that nothing needs goes at the next start, and only that: the
// restore's copy, a second name of a replaced database (an earlier version's keeping
// step), a super-journal that no journal names. One a journal names (listed in it, or
// beside a kept damaged file, or one that cannot be read) stays for SQLite.
TEST(RemoveStaleLeftovers, RemovesWhatNothingNeedsAndNothingElse) {
  using Files = std::map<std::string, std::string>;
  const std::string super = "stats.db-mj0A1B2C9D3";
  testsupport::TempDir elsewhere;  // the folder of a second database of the transaction
  const std::string otherJournal = elsewhere.path().string() + "/other.db-journal";
  const struct {
    const char* what;
    Files files;
    std::vector<std::pair<std::string, std::string>> links;  // second name, first name
    std::string otherJournal;                                 // bytes of the other database's journal ("" none)
    Files after;
  } cases[] = {
      {"the restore's copy and its journal", {{"stats.db", "db"}, {"ddata.tmp", "copy"}, {"ddata.tmp-journal", "j"}}, {},
       "", {{"stats.db", "db"}}},
      {"the database a restore was building of it",
       {{"stats.db", "db"}, {"ddata.tmp", "copy"}, {"ddata.new.tmp", "built"}, {"ddata.new.tmp-journal", "j"}}, {}, "",
       {{"stats.db", "db"}}},
      {"a replaced database under two names",
       {{"stats.db", "db"}, {"stats.replaced-261201-2.db", "kept"}}, {{"stats.replaced-261201.db", "stats.replaced-261201-2.db"}},
       "", {{"stats.db", "db"}, {"stats.replaced-261201.db", "kept"}}},
      {"second names that are not two replaced databases",
       {{"stats.db", "db"}, {"stats.replaced-261201-103000.db", "kept"}, {"stats.261201.bak", "daily"}},
       {{"mine.db", "stats.replaced-261201-103000.db"}, {"stats.261202.bak", "stats.261201.bak"}}, "",
       {{"stats.db", "db"}, {"stats.replaced-261201-103000.db", "kept"}, {"mine.db", "kept"}, {"stats.261201.bak", "daily"},
        {"stats.261202.bak", "daily"}}},
      {"a super-journal no journal names",
       {{"stats.db", "db"}, {"stats.db-journal", std::string(2048, 'j')}, {super, "/x/stats.db-journal" + std::string(1, '\0')}},
       {}, "", {{"stats.db", "db"}, {"stats.db-journal", std::string(2048, 'j')}}},
      {"a super-journal a listed journal names", {{"stats.db", "db"}, {super, otherJournal + std::string(1, '\0')}}, {},
       JournalNaming("/old/place/" + super), {{"stats.db", "db"}, {super, otherJournal + std::string(1, '\0')}}},
      {"a super-journal a listed journal names no more",
       {{"stats.db", "db"}, {super, otherJournal + std::string(1, '\0')}}, {}, JournalNaming("/x/stats.db-mj0A1B2C9D4"),
       {{"stats.db", "db"}}},
      {"a super-journal the journal of a kept damaged database names",
       {{"stats.db", "db"}, {"stats.damaged-261201.db-journal", JournalNaming("/data/" + super)}, {super, ""}}, {}, "",
       {{"stats.db", "db"}, {"stats.damaged-261201.db-journal", JournalNaming("/data/" + super)}, {super, ""}}},
      {"names that only look like one",
       {{"stats.db", "db"}, {"stats.db-mj0A1B2C", "x"}, {"zembo.edf-mj0A1B2C9D3", "x"}, {"stats.db-mj0A1B2C8D3", "x"},
        {"ddata.tmp.old", "x"}},
       {}, "",
       {{"stats.db", "db"}, {"stats.db-mj0A1B2C", "x"}, {"zembo.edf-mj0A1B2C9D3", "x"}, {"stats.db-mj0A1B2C8D3", "x"},
        {"ddata.tmp.old", "x"}}},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string() + "/";
    for (const auto& [name, bytes] : c.files) std::ofstream(folder + name) << bytes;
    for (const auto& [second, first] : c.links) std::filesystem::create_hard_link(folder + first, folder + second);
    std::filesystem::remove(otherJournal);
    if (!c.otherJournal.empty()) std::ofstream(otherJournal) << c.otherJournal;
    const std::vector<std::string> lines = RemoveStaleLeftovers(folder);
    EXPECT_EQ(FolderFiles(folder), c.after) << c.what;
    EXPECT_EQ(lines.size(), c.files.size() + c.links.size() - c.after.size()) << c.what << ": a log line for each";
  }
  // A journal that is a pipe is no journal, and does not hold the start.
  {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string() + "/";
    std::ofstream(folder + super) << folder << "stats.db-journal" << '\0';
    ASSERT_EQ(::mkfifo((folder + "stats.db-journal").c_str(), 0600), 0);
    EXPECT_EQ(RemoveStaleLeftovers(folder),
              std::vector<std::string>{folder + super + ", a super-journal that no journal names, removed"});
  }
  // A journal that cannot be read may name it: the super-journal stays.
  if (::geteuid() != 0) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string() + "/";
    std::ofstream(folder + super) << otherJournal << '\0';
    std::ofstream(otherJournal) << JournalNaming(folder + super);
    std::filesystem::permissions(otherJournal, std::filesystem::perms::none);
    EXPECT_EQ(RemoveStaleLeftovers(folder), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(folder + super));
  }
}

// A writer of one transaction over stats.db and a second database, killed in its
// commit (a file system layer over SQLite's ends the process there): once the
// super-journal is made, before any journal names it, and at the commit point, when
// both journals name it. The next start removes the first, which nothing would ever
// remove, and keeps the second, which the second database's journal still needs; the
// database opens as it was before the transaction either way.
enum class KillAt { kSuperJournalMade, kCommitPoint };
KillAt g_killAt;
sqlite3_vfs g_killer;

int KillerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* real = static_cast<sqlite3_vfs*>(g_killer.pAppData);
  const int rc = real->xOpen(real, name, file, flags, outFlags);
  if ((flags & SQLITE_OPEN_SUPER_JOURNAL) && (flags & SQLITE_OPEN_CREATE) && g_killAt == KillAt::kSuperJournalMade)
    ::_exit(0);
  return rc;
}

int KillerDelete(sqlite3_vfs*, const char* name, int syncDir) {
  auto* real = static_cast<sqlite3_vfs*>(g_killer.pAppData);
  if (g_killAt == KillAt::kCommitPoint && std::strstr(name, "-mj")) ::_exit(0);
  return real->xDelete(real, name, syncDir);
}

void KillInCommit(const testsupport::DataFolder& data, const std::string& other, KillAt at) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_killAt = at;
    // Under the encryption's layer, over the system's.
    sqlite3_vfs* real = sqlite3_vfs_find("unix");
    g_killer = *real;
    g_killer.zName = "killer";
    g_killer.pAppData = real;
    g_killer.xOpen = KillerOpen;
    g_killer.xDelete = KillerDelete;
    sqlite3_vfs_register(&g_killer, 0);
    sqlite3mc_vfs_create("killer", 1);
    sqlite3* db = nullptr;
    sqlite3_open_v2(data.db_path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);  // ATTACH creates
    const std::string key = data.keys().DatabaseKey();
    sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
    const std::string sql = "ATTACH '" + other + "' AS o KEY ''; CREATE TABLE o.t(x); INSERT INTO o.t VALUES (1);"
                            "BEGIN; UPDATE statinfo SET sivalue='in the transaction' WHERE statinfo_id=101;"
                            "INSERT INTO o.t VALUES (2); COMMIT;";
    char* error = nullptr;
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::fprintf(stderr, "the commit was not stopped: %s\n", error ? error : "it ended");
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was not stopped in its commit";
}

TEST(RemoveStaleLeftovers, AStartRemovesTheSuperJournalAKilledCommitLeftOnlyWhenNoJournalNamesIt) {
  apptest::ScriptedBoxes boxes;
  testsupport::TempDir resources, config, elsewhere;
  std::ofstream(resources.path() / "files.lst") << "";
  for (const KillAt at : {KillAt::kSuperJournalMade, KillAt::kCommitPoint}) {
    const bool named = at == KillAt::kCommitPoint;
    SCOPED_TRACE(named ? "at the commit point" : "once the super-journal is made");
    testsupport::DataFolder data;
    data.Make();
    data.RawExec("INSERT INTO statinfo(statinfo_id, sivalue) VALUES (101, 'before')");
    const std::string other = elsewhere.path().string() + (named ? "/named.db" : "/unnamed.db");
    KillInCommit(data, other, at);
    auto superJournals = [&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(data.folder()))
        if (entry.path().filename().string().rfind("stats.db-mj", 0) == 0) names.push_back(entry.path().filename());
      return names;
    };
    ASSERT_EQ(superJournals().size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(data.db_path() + "-journal"));
    const std::string left = superJournals()[0];

    StatsApp app({data.folder(), resources.path(), config.path()}, {});
    app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
    ASSERT_TRUE(app.InitInstance()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
    EXPECT_EQ(app.db().ReadSetting(101), "before");
    EXPECT_EQ(superJournals(), named ? std::vector<std::string>{left} : std::vector<std::string>{});
    app.ExitInstance();
    std::string log;
    ReadFileToString(log, data.folder() + "log.txt");
    EXPECT_EQ(Utf16LeToUtf8(log.substr(2)).find(data.folder() + left + ", a super-journal that no journal names, removed") !=
                  std::string::npos,
              !named)
        << Utf16LeToUtf8(log.substr(2));
    if (named) {
      // Opened, the second database rolls back its part, and SQLite removes the
      // super-journal itself.
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2(other.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
      EXPECT_EQ(superJournals(), std::vector<std::string>{});
    }
  }
}

// A start that offers the restore again (stats.db missing beside a kept database)
// still removes the restore's copy a kill left.
TEST(RemoveStaleLeftovers, AStartThatOffersTheRestoreRemovesTheRestoresCopy) {
  apptest::ScriptedBoxes boxes;
  boxes.answers = {IDNO};
  testsupport::TempDir resources, config;
  std::ofstream(resources.path() / "files.lst") << "";
  testsupport::DataFolder data;
  data.Make();
  std::filesystem::rename(data.db_path(), data.folder() + "stats.damaged-261201.db");
  std::ofstream(data.folder() + "ddata.tmp") << "a copy a killed restore left";
  StatsApp app({data.folder(), resources.path(), config.path()}, {});
  app.SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestKeys()));
  EXPECT_FALSE(app.InitInstance());
  ASSERT_EQ(boxes.boxes.size(), 2u) << "the offer, and after No that the program closes";
  EXPECT_FALSE(std::filesystem::exists(data.folder() + "ddata.tmp"));
  EXPECT_TRUE(std::filesystem::exists(data.folder() + "stats.damaged-261201.db"));
}

// Before the window there is no database to go on with: a refusal says why, and
// nothing is opened again (the start that runs next opens what it can).
TEST_F(DatabaseReplaceTest, ARefusalAtStartUpOpensNothingAgain) {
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
  context_.keepDamaged = true;
  context_.startUp = true;
  const std::string source = Replacement("restored");
  EXPECT_FALSE(ReplaceDatabaseFile(context_, source, "stats.db"));
  EXPECT_EQ(Reason(), "The damaged database is still open in another process, so it was not replaced.\r\n"
                      "Restore it again once that process has ended.");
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
  second.name = "the exporter";
  second.refuse = true;
  connections_.Register(&first);
  connections_.Register(&second);
  const std::string source = Replacement("restored");
  int waits = 0;
  for (bool cancelled : {false, true}) {
    if (cancelled) {
      context_.waitBusy = [&](const std::function<std::string()>& holding) {
        for (int i = 0; i < 3; ++i)
          EXPECT_EQ(holding(), "the exporter: it lets go once its work is done") << "the busy one alone is named";
        ++waits;
        return false;  // the user pressed Cancel
      };
    }
    first.released = first.reopened = second.reopened = 0;
    EXPECT_FALSE(ReplaceDatabaseFile(context_, source, "stats.db"));
    EXPECT_EQ(Reason().rfind("The database is still in use", 0), 0u) << Reason();
    EXPECT_NE(Reason().find("\r\nthe exporter: it lets go once its work is done\r\n"), std::string::npos)
        << "the refusal names what holds the database: " << Reason();
    EXPECT_EQ(Reason().find("the worker"), std::string::npos) << Reason();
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

  // The program names its own processes (a download); any other is named by its number
  // and program name.
  bool named = true;
  context_.processWords = [&](pid_t pid) {
    return named && pid == child ? "the download of Foo (process " + std::to_string(pid) + "): Stop ends it"
                                 : std::string();
  };
  int polls = 0;
  std::vector<std::string> seen;
  context_.waitBusy = [&](const std::function<std::string()>& holding) {
    for (; polls < 200; ++polls) {
      const std::string held = holding();
      if (held.empty()) return true;
      if (seen.empty() || seen.back() != held) seen.push_back(held);
      if (polls == 2) named = false;
      if (polls == 3) busy.refuse = false;  // the export finished
      if (polls == 5) {
        ::close(pipeFds[1]);  // the job child ends
        ::waitpid(child, nullptr, 0);
      }
    }
    return false;
  };
  ASSERT_TRUE(ReplaceDatabaseFile(context_, Replacement("restored"), "stats.db")) << Reason();
  const std::string pid = std::to_string(child);
  // A fork of the test program: its name is the test program's.
  std::string comm;
  std::ifstream("/proc/self/comm") >> comm;
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "the worker: it lets go once its work is done\r\nthe download of Foo (process " + pid +
                          "): Stop ends it",
                      "the worker: it lets go once its work is done\r\nprocess " + pid + " (" + comm +
                          "): it lets go of the database when it ends",
                      "process " + pid + " (" + comm + "): it lets go of the database when it ends"}))
      << "the wait names each holder and how it ends, and follows what still holds it";
  EXPECT_GE(polls, 4);
  EXPECT_EQ(Marker(), "restored");
  EXPECT_EQ(busy.released, 1);
  EXPECT_EQ(busy.reopened, 1);
  EXPECT_EQ(closes_, 0);
  connections_.Unregister(&busy);
}

}  // namespace
