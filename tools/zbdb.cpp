// zbdb create [--version N] [--plain] DIR: a new stats.db at schema version N (default
// the current one), encrypted with the installation key (made when missing) unless
// --plain. zbdb open [--edf-key K] DIR: opens DIR's stats.db and zembo.edf as the
// program does (upgrading an older file) and prints "ok, version <v>, encrypted"
// ("plain" for a plain file) or the open error text. zbdb query [--edf-key K] DIR SQL:
// opens it the same way and prints each row of the statement, its columns between "|"
// (NULL as empty), as a check of an encrypted file needs.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "db/Constants.h"
#include "db/KeyProvider.h"
#include "db/Numbers.h"
#include "db/Schema.h"
#include "db/StatsData.h"
#include "platform/DataPaths.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zbdb create [--version N] [--plain] DIR\n"
               "       zbdb open [--edf-key K] DIR\n"
               "       zbdb query [--edf-key K] DIR SQL\n");
  return 2;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// Every row of sql, columns between "|"; 0, or 1 with SQLite's message.
int PrintRows(CStatsData& db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return Fail(sqlite3_errmsg(db.handle()));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      std::printf("%s%s", i ? "|" : "", text ? text : "");
    }
    std::printf("\n");
  }
  const std::string message = sqlite3_errmsg(db.handle());
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? 0 : Fail(message);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::string dir;
  std::string sql;
  std::int64_t version = kCurrentDbVersion;
  bool plain = false;
  std::string edfKey(zbconst::kDefaultDefinitionsKey);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (command == "create" && arg == "--version" && i + 1 < argc) {
      std::size_t pos = 0;
      const std::string value = argv[++i];
      try {
        version = Stoll(value, &pos);
      } catch (const std::exception&) {
        return Usage();
      }
      if (pos != value.size()) return Usage();
    } else if (command == "create" && arg == "--plain") {
      plain = true;
    } else if ((command == "open" || command == "query") && arg == "--edf-key" && i + 1 < argc) {
      edfKey = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && dir.empty()) {
      dir = arg;
    } else if (command == "query" && !dir.empty() && sql.empty()) {
      sql = arg;
    } else {
      return Usage();
    }
  }
  if (dir.empty() || (command != "create" && command != "open" && command != "query") ||
      (command == "query") == sql.empty())
    return Usage();

  try {
    if (command == "create") {
      std::error_code ec;
      if (!platform::EnsurePrivateDir(dir, ec)) return Fail("Cannot create " + dir + ": " + ec.message());
      FixedKeyProvider keys(ObtainInstallationKey(platform::ConfigDir(), dir), edfKey);
      const std::string error = CreateStatsDatabase(platform::FolderText(dir), keys, version, !plain);
      return error.empty() ? 0 : Fail(error);
    }
    FixedKeyProvider keys(ReadInstallationKey(platform::ConfigDir()), edfKey);
    CStatsData db;
    const std::string error = db.Open(platform::FolderText(dir), keys);
    if (!error.empty()) return Fail(error);
    if (command == "query") return PrintRows(db, sql);
    std::printf("ok, version %lld, %s\n", static_cast<long long>(GetDbVersion(db)),
                db.encrypted() ? "encrypted" : "plain");
    return 0;
  } catch (const KeyFileError& e) {
    return Fail(e.what());
  }
}
