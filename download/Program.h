#pragma once
// The download program model, its parser and its loader.
//
// Program text: records separated by character 6; a record is five fields separated by
// character 5: line number, opcode, argument, success step, failure step (steps are
// relative to the line number). The numbers of a record read by the dialect's
// programInts rule: Strict throws "invalid stoi argument" for an empty or non-numeric
// field (so an empty record throws) and "stoi argument out of range"; Lenient reads
// them as 0. The argument is taken as it stands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download/Dialect.h"

class QDatabase;

struct CProgramLine {
  int line = 0;
  int opcode = 0;
  std::string argument;
  int success = 0;
  int failure = 0;
  friend bool operator==(const CProgramLine&, const CProgramLine&) = default;
};

struct CProgram {
  std::vector<CProgramLine> lines;  // in text order; line numbers need not be unique

  // Index of the first line with that number (linear search), -1 when none.
  int FindLine(int number) const;
};

// One record (without its character 6).
CProgramLine ParseProgramLine(std::string_view record, const Dialect& dialect);
// Appends one line per record of `text` (a trailing character 6 adds nothing). With
// `argumentAt`, also where each appended line's argument starts in `text`.
void ParseProgram(std::string_view text, CProgram& program, const Dialect& dialect,
                  std::vector<std::size_t>* argumentAt = nullptr);
// The inverse: the records of the lines joined by character 6, no trailing separator.
std::string FormatProgram(const CProgram& program);

// An [engine] row with its program text made readable.
struct EngineProgram {
  std::int64_t engineId = 0;
  std::string text;      // UTF-8, sanitised (SanitizeUtf8)
  int type = 0;
  std::int64_t param = 0;  // the range length of the statistics runs
  std::string unreadable;  // the failure text of a program that does not read
};

// Why the download program of `engineId` does not read whole from the attached
// definitions, as a job's failure text ("the download program does not read: <file> is
// damaged (program 1: database disk image is malformed)"); "" when it reads (or there is
// no such row). Nothing is reported through the connection's sink.
std::string UnreadableProgramText(QDatabase& db, std::int64_t engineId);

// Reads the [engine] row of `engineId` (from the attached definitions) and unscrambles
// its code. False when there is no such row (out is then empty with the id set), and
// when the row does not read whole (`unreadable` then says so, UnreadableProgramText);
// another database failure raises or reports by the connection's policy and gives false.
bool LoadEngineProgram(QDatabase& db, std::int64_t engineId, EngineProgram& out);

// Browser options of a program whose first record (whatever its line number) has
// opcode 33: argument fields first flag, user agent, images, remote fonts (integers by
// the dialect's argument rule, missing fields 0 or empty). All off otherwise.
struct BrowserOptions {
  bool first = false;
  std::string userAgent;  // empty: the browser's own
  bool images = false;
  bool remoteFonts = false;
  friend bool operator==(const BrowserOptions&, const BrowserOptions&) = default;
};
BrowserOptions ReadBrowserOptions(const CProgram& program, const Dialect& dialect);
