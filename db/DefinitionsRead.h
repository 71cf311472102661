#pragma once
// The definitions (zembo.edf) read whole, for the start's check, zbedf and a job that
// loads its program: every page and every download program, without reporting through
// a database sink (the caller says what was found). Implemented in StatsData.cpp.
#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

// The download programs of the attached definitions read whole, every row of [engine]
// or the one of `engineId`: "" when each reads to its end, else the damage met
// ("program 111: database disk image is malformed"; five with their damage, "; "
// between them, then "; and 3 more programs (701, 702, 703)", at most 20 numbers).
// A busy file or a missing table is no damage.
std::string UnreadablePrograms(sqlite3* handle, std::optional<std::int64_t> engineId = std::nullopt);
// Definitions read whole: every download program (UnreadablePrograms), then their pages
// (quick_check of that schema, on one line). "" when they read, else the damage found.
std::string DefinitionsProblems(sqlite3* handle, const std::string& schema = "sys");
// Text 61374 for the definitions attached to `handle` as "sys" damaged by `cause`: the
// file, the cause and how to get the default definitions back.
std::string DamagedDefinitionsText(sqlite3* handle, const std::string& cause);
