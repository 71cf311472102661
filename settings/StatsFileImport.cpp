/*
 * Imports day statistics from a binary file into the database, for one account or for a set of
 * numbered files matched to sub-accounts. Each file goes through ParseStatsFile, which checks the
 * magic, joins the block segments into a payload, decodes the day records and sorts them.
 * ImportStatsFiles collects the parsed files first and opens a transaction only when all have
 * succeeded; PlanStatsFileRows then picks the rows to insert for each account. Failures travel as
 * short codes in an error string beside a false return.
 */
#include "settings/StatsFileImport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "db/Accounts.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"
#include "db/TextUtil.h"
#include "reports/Formatting.h"
#include "settings/SettingIds.h"

namespace {

// Big-endian signed reads over the payload; each fails (false) when the bytes are not
// all there.
class BigEndianReader {
 public:
  explicit BigEndianReader(std::string_view bytes, std::size_t pos) : in_(bytes), pos_(pos) {}

  bool Read(int width, std::uint64_t& value) {
    // The position is compared first because the subtraction is unsigned and would wrap when the
    // payload is shorter than the starting offset. A failed read consumes nothing.
    if (pos_ > in_.size() || in_.size() - pos_ < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(in_[pos_++]);
    return true;
  }
  bool ReadI8(int& out) {
    std::uint64_t v = 0;
    if (!Read(1, v)) return false;
    // The narrowing cast restores the sign: byte FF becomes -1, not 255. The 16-bit and 32-bit
    // reads do the same.
    out = static_cast<std::int8_t>(v);
    return true;
  }
  bool ReadI16(int& out) {
    std::uint64_t v = 0;
    if (!Read(2, v)) return false;
    out = static_cast<std::int16_t>(v);
    return true;
  }
  bool ReadI32(std::int64_t& out) {
    std::uint64_t v = 0;
    if (!Read(4, v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  bool ReadDouble(double& out) {
    std::uint64_t v = 0;
    if (!Read(8, v)) return false;
    // Read has already assembled the bytes by value, so the bit pattern is right whatever the byte
    // order of the host.
    out = std::bit_cast<double>(v);
    return true;
  }
  // Up to `count` next bytes as signed numbers, each after a "/".
  std::string PeekSignedBytes(std::size_t count) const {
    // Works on a copy of the position, so building an error text does not advance the reader.
    std::string out;
    for (std::size_t i = pos_; i < in_.size() && i < pos_ + count; ++i)
      out += "/" + FormatInt64(static_cast<std::int8_t>(in_[i]));
    return out;
  }

 private:
  std::string_view in_;
  std::size_t pos_;
};

constexpr std::size_t kPayloadHeader = 16;
// The sum is 222. Bits 1 and 32 are not in it, so a record that sets either is refused.
constexpr int kKnownFlags = 2 | 4 | 8 | 16 | 64 | 128;

struct FlagCounter {
  int bit;
  std::int64_t CStatRow::*field;
};
// The table order is the order in which counters follow the flags in the stream. Flags of 10 (2 +
// 8) mean one number for rawHits and then one for salesNum; reordering entries would put figures
// in the wrong fields.
constexpr FlagCounter kFlagCounters[] = {
    {2, &CStatRow::rawHits},    {4, &CStatRow::unHits},    {8, &CStatRow::salesNum},
    {16, &CStatRow::rebillNum}, {64, &CStatRow::refundNum}, {128, &CStatRow::cbackNum},
};

bool Fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// " (<digits>).dat", the extension in any case: the digits; "" otherwise.
std::string NumberedFileSuffix(std::string_view rest) {
  // Eight is the shortest match: two characters for " (", one digit and five for ").dat". For "
  // (12).dat" the digit scan stops at index 4 and "12" is returned.
  if (rest.size() < 8 || rest.substr(0, 2) != " (") return {};
  std::size_t i = 2;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  if (i == 2) return {};
  const std::string_view tail = rest.substr(i);
  if (tail.size() != 5 || tail[0] != ')' || tail[1] != '.' || AsciiLower(tail[2]) != 'd' ||
      AsciiLower(tail[3]) != 'a' || AsciiLower(tail[4]) != 't')
    return {};
  return std::string(rest.substr(2, i - 2));
}

// One file of the import, read and checked, with its target account.
struct FileRows {
  std::int64_t accitemId = 0;
  std::vector<CStatRow> rows;
};

bool ReadFileRows(const std::string& path, std::int64_t accitemId, int statsType, std::vector<FileRows>& out,
                  std::string& error) {
  if (statsType == kRunningTotals) return Fail(error, "CV");
  std::string bytes;
  ReadFileToString(bytes, path);  // an unreadable file reads as empty
  FileRows file;
  file.accitemId = accitemId;
  // An unreadable file arrives here with no bytes and fails as "file empty". Rows join the output
  // only after a full parse, so it never holds half a file.
  if (!ParseStatsFile(bytes, file.rows, error)) return false;
  out.push_back(std::move(file));
  return true;
}

}  // namespace

bool IsStatsFile(std::string_view bytes) {
  // The size test must come first, since std::equal reads four bytes. The cast is needed where
  // char is signed: there AC would compare as a negative number.
  return bytes.size() >= 4 && std::equal(std::begin(kStatsFileMagic), std::end(kStatsFileMagic), bytes.begin(),
                                         [](unsigned char m, char b) { return m == static_cast<unsigned char>(b); });
}

bool UnwrapStatsPayload(std::string_view file, std::string& payload, std::string& error) {
  payload.clear();
  std::size_t pos = 4;
  while (pos < file.size()) {
    const std::size_t left = file.size() - pos;
    // Five bytes is the longest segment head, a tag plus four length bytes, so past this test the
    // head can be read without further checks.
    if (left < 5) {
      payload.append(file.substr(pos));
      break;
    }
    const auto tag = static_cast<unsigned char>(file[pos]);
    std::size_t length = 0;
    std::size_t head = 0;
    if (tag == 0x77) {
      length = static_cast<unsigned char>(file[pos + 1]);
      head = 2;
    } else if (tag == 0x7A) {
      for (int i = 1; i <= 4; ++i) length = (length << 8) | static_cast<unsigned char>(file[pos + i]);
      head = 5;
    } else {
      return Fail(error, "jsx");
    }
    // The length is believed only as far as the file really goes.
    if (length > left - head) return Fail(error, "jsx");
    payload.append(file.substr(pos + head, length));
    pos += head + length;
  }
  return true;
}

// After an error, rows still holds the records decoded before it, so callers must go by the return
// value.
bool ReadStatsRecords(std::string_view payload, std::vector<CStatRow>& rows, std::string& error) {
  rows.clear();
  const int base = DateToDayNumber(2000, 1, 1);
  BigEndianReader in(payload, kPayloadHeader);
  for (;;) {
    int day = 0, kind = 0;
    std::int64_t value = 0;
    if (!in.ReadI16(day)) return Fail(error, "PI");
    // Only a zero day ends the list successfully, and bytes after it are ignored. A payload that
    // simply runs out fails with "PI".
    if (day == 0) return true;
    if (!in.ReadI8(kind)) return Fail(error, "PI");
    if (kind != 0 && kind != 1) return Fail(error, "r1");
    if (!in.ReadI32(value)) return Fail(error, "PI");
    // Day 1 is 2000-01-02 and day 366 is 2001-01-01, as 2000 was a leap year. Records of kind 0
    // carry no counters, so just the date and mtime are filled from the file.
    CStatRow row(base + day);
    row.mtime = value;
    if (kind == 1) {
      int flags = 0;
      if (!in.ReadI16(flags)) return Fail(error, "PI");
      // An unknown bit makes the layout of the following bytes uncertain, so decoding stops. Flags
      // of 33 (1 + 32) give a text that starts with "pm/33".
      if ((static_cast<std::uint16_t>(flags) & ~kKnownFlags) != 0)
        return Fail(error, "pm/" + FormatInt64(flags) + in.PeekSignedBytes(5));
      for (const FlagCounter& c : kFlagCounters) {
        if ((flags & c.bit) == 0) continue;
        if (!in.ReadI32(row.*c.field)) return Fail(error, "PI");
      }
      double amount = 0;
      if (!in.ReadDouble(amount)) return Fail(error, "PD");
      const double units = amount * 10000.0;
      // Must precede llround, whose result is unspecified for values outside its range. The
      // isfinite test also catches NaN, which would pass the comparison. An amount of 12.34
      // becomes 123400.
      if (!std::isfinite(units) || std::fabs(units) >= 9.2e18) return Fail(error, "PD");
      row.totalAmt = std::llround(units);
    }
    rows.push_back(row);
  }
}

bool ParseStatsFile(std::string_view file, std::vector<CStatRow>& rows, std::string& error) {
  rows.clear();
  if (file.size() <= 9) return Fail(error, "file empty");
  if (!IsStatsFile(file)) return Fail(error, "jsx");
  std::string payload;
  if (!UnwrapStatsPayload(file, payload, error)) return false;
  if (!ReadStatsRecords(payload, rows, error)) return false;
  // Stable, so several records for one day keep their file order.
  std::stable_sort(rows.begin(), rows.end(), [](const CStatRow& a, const CStatRow& b) { return a.sDate < b.sDate; });
  return true;
}

StatsFilePlan PlanStatsFileRows(const std::vector<CStatRow>& sorted, int storedFirst, int storedLast,
                                std::int64_t accitemId) {
  StatsFilePlan plan;
  for (const CStatRow& row : sorted) {
    // Both ends count, and days within the range are skipped even where the account has no row for
    // them. A storedFirst of 0 means nothing is stored yet.
    if (storedFirst != 0 && row.sDate >= storedFirst && row.sDate <= storedLast) {
      ++plan.skipped;
      continue;
    }
    // A zero row is kept until the next kept row proves it was not the last. Figures 5, 0, 0, 7
    // leave 5, 7, while 5, 0, 0 leave 5, 0. The size test protects the first row, and rows removed
    // here are not counted as skipped.
    if (plan.insert.size() >= 2 && plan.insert.back().IsEmpty()) plan.insert.pop_back();
    plan.insert.push_back(row);
    plan.insert.back().accitem_id = accitemId;
  }
  return plan;
}

StatsImportResult ImportStatsFiles(CStatsData& db, std::int64_t selectedAccItemId, const std::string& path) {
  StatsImportResult result;
  CAccountItem line;
  line.LoadById(db, selectedAccItemId);  // no line: nothing is imported

  std::vector<FileRows> files;
  if (line.system_id != kStatsFileBulkProgram) {
    CSystemItem program;
    // When this condition fails, no file is read and the result comes back with no error and zero
    // counts.
    if (line.accitem_id != 0 && program.LoadById(db, line.system_id) &&
        (!line.subVal.empty() || (program.psystem_id != 0 && program.subacc == 0))) {
      if (!ReadFileRows(path, line.accitem_id, program.stype, files, result.error)) return result;
    }
  } else {
    std::vector<CAccountItem> subs;
    LoadAccountRows(db, subs,
                    "account_id=" + FormatInt64(line.account_id) + " AND system_id=" + FormatInt64(kStatsFileSubProgram) +
                        " AND length(subVal)>0");
    if (subs.empty()) {
      result.error = "Download CCB Sales stats first";
      return result;
    }
    CSystemItem subProgram;
    subProgram.LoadById(db, kStatsFileSubProgram);
    const std::filesystem::path chosen(path);
    const std::string base = std::filesystem::path(chosen).replace_extension().string();
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    // A bare file name has an empty parent path, so the current directory is listed instead.
    std::filesystem::directory_iterator it(chosen.parent_path().empty() ? "." : chosen.parent_path(), ec);
    if (ec) {
      result.error = "FindFirstFile failed";
      return result;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!it->is_directory(ec)) names.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, which can end the loop before
    // its own check; this test catches that case.
    if (ec) {
      result.error = "FindFirstFile failed";
      return result;
    }
    // Directory order is unspecified; sorting fixes which file is processed, or reported as bad,
    // first.
    std::sort(names.begin(), names.end());
    for (const std::filesystem::path& file : names) {
      // Rebuilt from the chosen folder so it begins like base. Listing "." yields "./name", which
      // would not match a base without a folder.
      const std::string full = (chosen.parent_path() / file.filename()).string();
      if (full.rfind(base, 0) != 0) continue;
      const std::string number = NumberedFileSuffix(std::string_view(full).substr(base.size()));
      if (number.empty()) continue;
      auto sub = std::find_if(subs.begin(), subs.end(), [&](const CAccountItem& a) {
        // A subVal of "12|x" matches file number "12"; without a '|' the whole value is compared.
        return a.subVal.substr(0, a.subVal.find('|')) == number;
      });
      if (sub == subs.end()) continue;
      if (!ReadFileRows(full, sub->accitem_id, subProgram.stype, files, result.error)) return result;
    }
  }
  if (files.empty()) return result;

  // Everything was read and checked: store it as one unit.
  if (!db.Execute("BEGIN IMMEDIATE")) {
    result.error = "ins";
    return result;
  }
  int saved = 0, skipped = 0;
  for (const FileRows& file : files) {
    const std::int64_t ids[] = {file.accitemId};
    // Queried per file, after the inserts for earlier files, because two names differing only in
    // extension case can lead to the same account.
    const int first = GetStatsDayLimit(db, true, ids);
    const int last = GetStatsDayLimit(db, false, ids);
    const StatsFilePlan plan = PlanStatsFileRows(file.rows, first, last, file.accitemId);
    if (!InsertStatsRows(db, plan.insert, false)) {
      db.RollbackIfActive();
      result.error = "ins";
      return result;
    }
    saved += static_cast<int>(plan.insert.size());
    skipped += plan.skipped;
  }
  if (!db.Execute("COMMIT")) {
    // A failed COMMIT can leave the transaction open, so it is closed explicitly.
    db.RollbackIfActive();
    result.error = "ins";
    return result;
  }
  // Set only after the commit, so a failed import reports zero rows.
  result.saved = saved;
  result.skipped = skipped;
  return result;
}

std::string StatsImportDoneText(const StatsImportResult& result) {
  return FormatTextArgs(LoadResString(str::kStatsImportDone),
                        {FormatInt64(result.saved), FormatInt64(result.skipped)});
}

std::string StatsImportErrorText(const std::string& path, std::int64_t systemId, const std::string& error) {
  // For example, an error of "PI" for system 2 reads "<path>:S2:PI".
  return path + ":S" + FormatInt64(systemId) + ":" + error;
}
