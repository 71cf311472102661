#pragma once
// A copy of a definitions file with one more program parameter, as an older zbedf built
// definitions before it refused what that parameter asks for (the payouts of a program
// whose download program has no line 1000, say).
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "db/Constants.h"

namespace testsupport {

// Writes `out`; false when the copy cannot be made or written.
inline bool CopyWithProgramParameter(const std::filesystem::path& edf, const std::filesystem::path& out,
                                     std::int64_t system, const std::string& name, const std::string& value) {
  std::error_code error;
  std::filesystem::copy_file(edf, out, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  sqlite3* db = nullptr;
  const std::string_view key = zbconst::kDefaultDefinitionsKey;
  bool ok = sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO sysparam VALUES (?, ?, ?, 0, '')", -1, &st, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int64(st, 1, system);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, value.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

}  // namespace testsupport
