#pragma once
// A copy of a definitions file with one page destroyed (random bytes, as a disk that lost
// it leaves the file) where the download program of one engine lies, while the rest a
// job reads before its program (the version row, the programs' rows, their parameters)
// still reads.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "db/Constants.h"
#include "db/DefinitionsRead.h"

namespace testsupport {

// Writes `out`; the number of the page destroyed (from 1), 0 when no page fits.
inline std::size_t CopyWithProgramPageDamaged(const std::filesystem::path& edf, const std::filesystem::path& out,
                                              std::int64_t engineId) {
  std::string sound;
  {
    std::ifstream in(edf, std::ios::binary);
    sound.assign(std::istreambuf_iterator<char>(in), {});
  }
  constexpr std::size_t kPage = 4096;
  const std::string_view key = zbconst::kDefaultDefinitionsKey;
  std::uint32_t random = 4242;
  for (std::size_t page = 1; page < sound.size() / kPage; ++page) {
    std::string damaged = sound;
    for (std::size_t i = page * kPage; i < (page + 1) * kPage; ++i) {
      random = random * 1103515245u + 12345u;
      damaged[i] = static_cast<char>(random >> 24);
    }
    std::ofstream(out, std::ios::binary | std::ios::trunc) << damaged;
    sqlite3* db = nullptr;
    sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
    bool rest = true;
    for (const char* sql : {"SELECT * FROM maininfo", "SELECT * FROM system", "SELECT * FROM sysparam",
                            "SELECT * FROM currency", "SELECT * FROM sgroup"})
      rest = rest && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    const bool fits = rest && !UnreadablePrograms(db, engineId).empty();
    sqlite3_close(db);
    if (fits) return page + 1;
  }
  std::filesystem::remove(out);
  return 0;
}

// The failure line of a job whose download program of `engineId` does not read from the
// definitions of the data folder `folder` (as FolderText gives it, with its last "/").
inline std::string UnreadableProgramFailure(const std::string& folder, std::int64_t engineId) {
  return "Failed: code -1 \"the download program does not read: " + folder + "zembo.edf is damaged (program " +
         std::to_string(engineId) +
         ": database disk image is malformed)\": the job's download program could not be read from the definitions "
         "file, which is damaged (the text names the file and the damage); restoring a backup of the statistics "
         "does not mend it: close Zembo Stats, move zembo.edf out of its folder and start Zembo Stats again, which "
         "puts the default definitions back.";
}

}  // namespace testsupport
