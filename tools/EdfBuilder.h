#pragma once
// The definitions builder: a source folder of readable files -> zembo.edf, encrypted
// with the definitions key. The source format is described in docs/definitions-format.md.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Reads every source, checks it (maininfo row 1 = 1; unique ids; every engine and
// program-group reference exists; currency ids 0..n-1 without gaps; the download
// programs as docs/definitions-format.md lists, every regular expression compiled as
// the engine that runs it compiles it, line 1000 in the program of a main program that
// downloads payouts) and writes `output` through a temporary file
// renamed at the end, once it reads whole (CheckDefinitionsFile). "" on success, else
// the error, naming the file (and line); the checks of the programs name every error of
// every program, one a line. On error no output file is written and an existing one is
// left as it was. `warnings` receives a text for each program line that builds but cannot work
// as written. A program line's error or warning begins "<file>:<file line>: line <N>
// (<opcode>): " (N the program's own line number) and shows the argument's separators
// and line breaks as the source writes them (␄ ␃ ␊ ␍).
std::string BuildDefinitions(const std::filesystem::path& sourceDir, const std::filesystem::path& output,
                             std::string_view key, std::vector<std::string>* warnings = nullptr);

// Reads the definitions file `path` whole with `key`: its pages and every download
// program. "" when it reads, else the damage found (SQLite's words, the programs named).
std::string CheckDefinitionsFile(const std::filesystem::path& path, std::string_view key);

// A download-program source -> the program text (records and fields joined with the
// format's separators). Throws std::runtime_error("<name>:<file line>: <problem>").
std::string CompileProgramSource(std::string_view source, const std::string& name);
