/*
 * Turns a download program between its stored text and a list of lines, and fetches that text from
 * the [engine] table. Loading checks that the row reads whole, then decodes and sanitises its code
 * into plain text; it does not parse it, so a caller passes the text on to the parser. Parsing and
 * formatting share the same two separators and field order, so a change to one needs the same
 * change in the other. The browser options come from the parsed lines, not from the text.
 */
#include "download/Program.h"

#include <sqlite3.h>

#include <algorithm>

#include "db/DefinitionsRead.h"
#include "db/EngineCode.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "download/Failures.h"
#include "download/TextFields.h"

namespace {

// A number field of a record: unlike argument fields, an empty one is no number.
int ReadRecordNumber(std::string_view field, IntRule rule) {
  return rule == IntRule::Strict ? Stoi(field) : ParseIntPrefix(field);
}

// The argument is written without escaping, so a line reads back the same only if its argument
// holds neither separator.
void AppendRecord(std::string& out, const CProgramLine& line) {
  out += std::to_string(line.line);
  out += kFieldSeparator;
  out += std::to_string(line.opcode);
  out += kFieldSeparator;
  out += line.argument;
  out += kFieldSeparator;
  out += std::to_string(line.success);
  out += kFieldSeparator;
  out += std::to_string(line.failure);
}

}  // namespace

// Scans from the front because the lines keep their text order and may repeat a number, which
// rules out a binary search.
int CProgram::FindLine(int number) const {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].line == number) return static_cast<int>(i);
  return -1;
}

CProgramLine ParseProgramLine(std::string_view record, const Dialect& dialect) {
  std::string rest(record);
  CProgramLine line;
  // Each cut takes its field off the front of `rest`, so these five statements must stay in field
  // order.
  line.line = ReadRecordNumber(CutField(rest, kFieldSeparator), dialect.programInts);
  line.opcode = ReadRecordNumber(CutField(rest, kFieldSeparator), dialect.programInts);
  line.argument = CutField(rest, kFieldSeparator);
  line.success = ReadRecordNumber(CutField(rest, kFieldSeparator), dialect.programInts);
  line.failure = ReadRecordNumber(CutField(rest, kFieldSeparator), dialect.programInts);
  return line;
}

void ParseProgram(std::string_view text, CProgram& program, const Dialect& dialect,
                  std::vector<std::size_t>* argumentAt) {
  for (std::size_t start = 0; start < text.size();) {
    // The last record has no separator after it: find gives npos, min turns that into the text's
    // size, and `start` then moves past the end and stops the loop.
    const std::size_t end = std::min(text.find(kRecordSeparator, start), text.size());
    const std::string_view record = text.substr(start, end - start);
    // When a strict number throws here, the lines of earlier records are already in `program`.
    program.lines.push_back(ParseProgramLine(record, dialect));
    if (argumentAt) {
      // The third field, as ParseProgramLine cuts it (at the record's end when missing).
      std::size_t field = record.find(kFieldSeparator);
      if (field != std::string_view::npos) field = record.find(kFieldSeparator, field + 1);
      // With a record "10", "33", "x" starting at 20, the separators stand at 2 and 5, so the
      // argument starts at 20 + 5 + 1 = 26.
      argumentAt->push_back(start + (field == std::string_view::npos ? record.size() : field + 1));
    }
    start = end + 1;
  }
}

std::string FormatProgram(const CProgram& program) {
  std::string out;
  for (std::size_t i = 0; i < program.lines.size(); ++i) {
    if (i != 0) out += kRecordSeparator;
    AppendRecord(out, program.lines[i]);
  }
  return out;
}

std::string UnreadableProgramText(QDatabase& db, std::int64_t engineId) {
  const std::string cause = UnreadablePrograms(db.handle(), engineId);
  if (cause.empty()) return {};
  // SQLite gives null for an unattached name and an empty string for a database without a file,
  // hence the fallback name.
  const char* edf = sqlite3_db_filename(db.handle(), "sys");
  return std::string(kProgramUnreadable) + " " + (edf && *edf ? edf : "zembo.edf") + " is damaged (" + cause + ")";
}

bool LoadEngineProgram(QDatabase& db, std::int64_t engineId, EngineProgram& out) {
  // Cleared first, so that no early return leaves an earlier program in `out`.
  out = EngineProgram();
  out.engineId = engineId;
  // Read whole first, so that a damaged page is said in words and not met by the policy.
  out.unreadable = UnreadableProgramText(db, engineId);
  if (!out.unreadable.empty()) return false;
  QStatement st(&db, "SELECT code, type, param FROM [engine] WHERE engine_id=?");
  if (!st.IsPrepared()) return false;
  st.BindInt64(0, engineId);
  if (st.Step() != 1) return false;
  std::string code;
  int col = st.GetBlob(0, code);
  col = st.GetInt(col, out.type);
  st.GetInt64(col, out.param);
  // The id is part of the decoding, so it must be that of the row the code came from.
  out.text = SanitizeUtf8(DecodeEngineCode(code, engineId));
  return true;
}

BrowserOptions ReadBrowserOptions(const CProgram& program, const Dialect& dialect) {
  BrowserOptions options;
  if (program.lines.empty() || program.lines.front().opcode != 33) return options;
  // A copy, since cutting the fields uses it up while the program stays const.
  std::string rest = program.lines.front().argument;
  options.first = CutIntField(rest, dialect.argumentInts) != 0;
  options.userAgent = CutField(rest, kCh4);
  options.images = CutIntField(rest, dialect.argumentInts) != 0;
  options.remoteFonts = CutIntField(rest, dialect.argumentInts) != 0;
  return options;
}
