#pragma once
// Shared pieces of the open, upgrade, settings and parameter tests: a UI sink that
// records what the user would see, fixed keys, and a data folder with a stats.db made
// by the schema creator and the zembo.edf fixture built by zbedf.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/Constants.h"
#include "db/KeyProvider.h"
#include "db/Schema.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"
#include "tests/support/TempDir.h"

namespace testsupport {

// The code a "DB Error" box shows in lines, as one line (what the box copies).
inline std::string ErrorCodeOfBox(const std::string& box) {
  const std::string head = "DB Error:\r\n";
  std::size_t at = box.find(head);
  if (at == std::string::npos) return {};
  std::string hex;
  for (at += head.size(); at < box.size();) {
    const std::size_t end = std::min(box.find("\r\n", at), box.size());
    const std::string line = box.substr(at, end - at);
    if (line.empty() || line.find_first_not_of("0123456789abcdef") != std::string::npos) break;
    hex += line;
    at = end + 2;
  }
  return hex;
}

class FakeUi : public DatabaseUi {
 public:
  void ShowError(const std::string& text) override { errors.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  void CopyToClipboard(const std::string& text) override { clipboard.push_back(text); }
  void Log(const std::string& line) override { logs.push_back(line); }
  std::size_t calls() const { return errors.size() + questions.size(); }

  bool answer = false;
  std::vector<std::string> errors;
  std::vector<std::string> questions;
  std::vector<std::string> clipboard;
  std::vector<std::string> logs;
};

// 32 raw bytes, as the installation key is.
inline std::string TestDatabaseKey(char fill = 'k') {
  std::string key(32, fill);
  key[0] = '\x01';
  key[31] = '\xfe';
  return key;
}

inline FixedKeyProvider TestKeys(char fill = 'k') {
  return FixedKeyProvider(TestDatabaseKey(fill), std::string(zbconst::kDefaultDefinitionsKey));
}

// A data folder: stats.db from the creator (at a chosen version) and the fixture
// zembo.edf.
class DataFolder {
 public:
  DataFolder() : keys_(TestKeys()) {}

  const std::string& folder() const { return folder_; }
  std::string db_path() const { return folder_ + "stats.db"; }
  std::string edf_path() const { return folder_ + "zembo.edf"; }
  const KeyProvider& keys() const { return keys_; }

  void Create(std::int64_t version = kCurrentDbVersion, bool encrypted = true) {
    ASSERT_EQ(CreateStatsDatabase(folder_, keys_, version, encrypted), "");
  }
  void CopyEdf() {
    std::filesystem::copy_file(ZEMBO_FIXTURE_EDF, edf_path(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Both files, ready for CStatsData::Open.
  void Make(std::int64_t version = kCurrentDbVersion, bool encrypted = true) {
    Create(version, encrypted);
    CopyEdf();
  }

  // A database of its own (these keys, the fixture definitions), filled by `fill`,
  // copied to `path`: a backup or a replacement of this folder's file.
  void MakeCopy(const std::string& path, const std::function<void(CStatsData&)>& fill) const {
    TempDir other;
    const std::string folder = platform::FolderText(other.path());
    ASSERT_EQ(CreateStatsDatabase(folder, keys_), "");
    std::filesystem::copy_file(ZEMBO_FIXTURE_EDF, folder + "zembo.edf");
    {
      CStatsData db;
      ASSERT_EQ(db.Open(folder, keys_), "");
      fill(db);
    }
    std::filesystem::copy_file(folder + "stats.db", path);
  }
  // stats.db with a table of 180 KiB whose last 4 KiB are then overwritten: the file
  // still opens, but PRAGMA quick_check finds the damage.
  void DamageTail() const {
    RawExec("CREATE TABLE filler(x)");
    RawExec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
            "INSERT INTO filler SELECT randomblob(900) FROM n");
    const auto size = std::filesystem::file_size(db_path());
    std::fstream f(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 4096));
    f << std::string(4096, '\x5a');
  }

  // zembo.edf with its last 4 KiB overwritten: it attaches and its version reads, but
  // the tables on its last pages do not.
  void DamageEdfTail() const {
    const auto size = std::filesystem::file_size(edf_path());
    std::fstream f(edf_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 4096));
    f << std::string(4096, '\x5a');
  }

  // stats.db with its pages 3 to 5 (bytes 8192 to 20479) overwritten, as a disk that
  // lost them leaves it: the file opens, but the tables on those pages do not read.
  void DamagePages() const {
    ASSERT_GE(std::filesystem::file_size(db_path()), 20480u);
    std::fstream f(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8192);
    for (int i = 0; i < 12288; ++i) f.put(static_cast<char>((i * 131 + 7) & 0xff));
  }

  // stats.db as a writer killed in the middle of a transaction leaves it: the pages it
  // changed already in the file (a small cache spills them), the old ones in
  // stats.db-journal, which SQLite's rollback plays back. The writer is a child
  // process; no connection of this process may have the file open.
  void LeaveKilledWritersJournal() const {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sqlite3* db = nullptr;
      sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
      const std::string key = keys_.DatabaseKey();
      sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
      const int rc = sqlite3_exec(db,
                                  "PRAGMA cache_size=1; BEGIN; CREATE TABLE spill(x);"
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                                  " INSERT INTO spill SELECT randomblob(1500) FROM n;"
                                  "UPDATE statinfo SET sivalue = sivalue || ' changed';",
                                  nullptr, nullptr, nullptr);
      ::_exit(rc == SQLITE_OK ? 0 : 1);  // killed before COMMIT
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer's transaction failed";
    std::ifstream journal(db_path() + "-journal", std::ios::binary);
    char first = 0;
    ASSERT_TRUE(journal.get(first) && first != 0) << "a journal SQLite takes as hot";
  }

  // A raw connection to stats.db with the test key (or none), for setting up and
  // inspecting files without the layer under test.
  sqlite3* RawOpen(bool withKey = true) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    if (withKey) {
      const std::string key = keys_.DatabaseKey();
      sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
    }
    return db;
  }
  void RawExec(const std::string& sql, bool withKey = true) const {
    sqlite3* db = RawOpen(withKey);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  // Column 0 of every row as text ("NULL" for NULL).
  std::vector<std::string> RawQuery(const std::string& sql, bool withKey = true) const {
    std::vector<std::string> out;
    sqlite3* db = RawOpen(withKey);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out.push_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, 0)))
                         : "NULL");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

 private:
  TempDir dir_;
  std::string folder_ = platform::FolderText(dir_.path());
  FixedKeyProvider keys_;
};

}  // namespace testsupport
