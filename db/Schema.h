#pragma once
// The schema of stats.db: the creator of a new file and the upgrade of an older one.
//
// Versions: setting 1 read as a decimal number (missing or not a number: 0, the file
// is used as it is). 1-9 and 11-15 have upgrade steps, 10 a step that does nothing;
// 16 (current) and 17 need nothing; anything else is refused with
// "invalid db version <v> / 17". Each step runs as one transaction: BEGIN IMMEDIATE,
// the version read again inside the lock (another process may have upgraded
// meanwhile), the step's statements up to the first failure, the new version, COMMIT.
// A failure rolls back, so the file stays at the last completed version.
#include <cstdint>
#include <functional>
#include <string>

class CStatsData;
class KeyProvider;

inline constexpr std::int64_t kCurrentDbVersion = 16;
inline constexpr std::int64_t kHighestKnownDbVersion = 17;

std::int64_t GetDbVersion(CStatsData& db);
// Stores setting 1 inside the caller's transaction; false when that fails.
bool SetDbVersion(CStatsData& db, std::int64_t version);

// Brings the file to `target` (at most the current version). "" on success, else the
// reason ("invalid db version 18 / 17", "#ssi", "cmt db version 4", or the failed
// step with SQLite's message). Nothing stays locked or half-done afterwards. hook,
// when given, runs before each BEGIN IMMEDIATE.
std::string UpgradeSchema(CStatsData& db, std::int64_t target = kCurrentDbVersion,
                          const std::function<void()>& hook = {});

// Makes the program's schema at `version` (1..16) in the empty or new file at path:
// the key set before the first statement unless plain, the base tables with version 1,
// foreign keys on, the upgrade to `version`. "" on success, else the reason.
std::string CreateSchemaFile(const std::string& path, const KeyProvider& keys, std::int64_t version,
                             bool encrypted = true);

// Creates folder + "stats.db" at `version` (1..16): a temporary file in the folder
// (key set before the first statement unless plain), the base tables with version 1,
// foreign keys on, the upgrade to `version`, then linked into place; an existing
// stats.db is never replaced. "" on success, else "Cannot create <path>: <reason>"
// and no file left behind.
std::string CreateStatsDatabase(const std::string& folder, const KeyProvider& keys,
                                std::int64_t version = kCurrentDbVersion, bool encrypted = true);
