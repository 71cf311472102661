/*
 * Splits delimited text into a table of equal-length records and turns those into one statistic
 * row per day. ParseReportCsv drives it: CsvTable::Read collects the records through ReadRecord,
 * the header is matched to statistic fields, then each record gives a day and its mapped cells go
 * through ParseCsvValue. The first failure ends the import with a message, and rows already
 * appended stay in the caller's vector.
 */
#include "reports/ReportCsv.h"

#include <algorithm>
#include <set>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/StatRow.h"
#include "reports/Cells.h"
#include "reports/Formatting.h"
#include "db/TextUtil.h"

namespace {

constexpr std::string_view kBlanks = " \t\n\f\v\r";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

// A field being read: its characters and where its quoted sections lie.
struct PendingField {
  std::string text;
  std::size_t firstQuoted = std::string::npos;  // start of the first quoted section
  std::size_t lastQuotedEnd = 0;                // end of the last quoted section
  bool quoted = false;

  // Trims from both ends but stops at the quoted sections. Two blanks, a quoted " a " and two more
  // blanks give text of length 7 with firstQuoted 2 and lastQuotedEnd 5, so " a " comes out.
  // Without quotes firstQuoted is npos and the limit is simply end.
  std::string Finish() {
    std::size_t end = text.size();
    while (end > lastQuotedEnd && IsBlank(text[end - 1])) --end;
    std::size_t begin = 0;
    const std::size_t limit = std::min(end, firstQuoted);
    while (begin < limit && IsBlank(text[begin])) ++begin;
    return text.substr(begin, end - begin);
  }
};

}  // namespace

// ---- CsvTable ----

std::vector<std::string> CsvTable::ReadRecord(std::string_view text, std::size_t& pos, char delimiter) {
  std::vector<std::string> record;
  PendingField field;
  bool inQuotes = false;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (inQuotes) {
      if (c == '"') {
        // A doubled quote inside a section is one literal quote; a single one closes the section,
        // and the field may still go on after it.
        if (pos < text.size() && text[pos] == '"') {
          field.text += '"';
          ++pos;
        } else {
          inQuotes = false;
          field.lastQuotedEnd = field.text.size();
        }
      } else {
        field.text += c;
      }
      continue;
    }
    if (c == '"') {
      inQuotes = true;
      field.quoted = true;
      if (field.firstQuoted == std::string::npos) field.firstQuoted = field.text.size();
      continue;
    }
    // The carriage return of a CRLF ending has already gone into the last field, where Finish
    // trims it as a blank unless it was quoted.
    if (c == delimiter || c == '\n') {
      record.push_back(field.Finish());
      field = PendingField{};
      if (c == '\n') return record;
      continue;
    }
    field.text += c;
  }
  // The end of the text: an open quoted section ends with it.
  if (inQuotes) field.lastQuotedEnd = field.text.size();
  std::string last = field.Finish();
  // An empty record tells Read that the text is used up. A blank line is different: it gives one
  // empty field.
  if (!last.empty() || field.quoted) record.push_back(std::move(last));
  return record;
}

bool CsvTable::Read(std::string_view text, char delimiter) {
  records_.clear();
  columns_ = 0;
  std::size_t pos = 0;
  for (;;) {
    std::vector<std::string> record = ReadRecord(text, pos, delimiter);
    if (record.empty()) break;
    // The first record, the header, sets the width. Cell and DateCells rely on every stored record
    // having exactly columns_ fields.
    if (records_.empty()) columns_ = static_cast<int>(record.size());
    else if (static_cast<int>(record.size()) != columns_) {
      records_.clear();
      columns_ = 0;
      return false;
    }
    records_.push_back(std::move(record));
  }
  return !records_.empty();
}

std::string CsvTable::Cell(std::size_t record, int column) const {
  if (record >= records_.size() || column < 0 || column >= columns_) return {};
  return records_[record][static_cast<std::size_t>(column)];
}

// Returns every match, so the caller can tell a missing date column from a repeated one.
std::vector<std::string> CsvTable::DateCells(std::size_t record) const {
  std::vector<std::string> out;
  if (record >= records_.size() || records_.empty()) return out;
  for (int c = 0; c < columns_; ++c)
    if (EqualsNoCase(records_[0][static_cast<std::size_t>(c)], "Date"))
      out.push_back(records_[record][static_cast<std::size_t>(c)]);
  return out;
}

// ---- values ----

bool ParseCsvValue(CStatRow& row, int field, std::string_view text, int currency) {
  if (field < 0 || field >= kStatFieldCount) return false;
  const CStatFieldDef& f = kStatFields[field];
  if (f.kind != kStatCount && f.kind != kStatMoney) return false;
  // An empty cell, a lone sign or symbol is no value.
  const std::optional<std::int64_t> units =
      ParseMoneyText(text, f.kind == kStatMoney ? GetCurrencyName(currency) : std::string(), 14, 4);
  if (!units) return false;
  if (f.kind == kStatMoney) {
    row.Counter(f.first) = *units;
  } else {
    // Units are 1/10000: "12" arrives as 120000 and is stored as 12, while "1.5" arrives as 15000
    // and is refused.
    if (*units % 10000 != 0) return false;
    row.Counter(f.first) = *units / 10000;
  }
  return true;
}

bool ParseReportCsv(std::vector<CStatRow>& rows, std::string_view bytes, int currency,
                    std::string& error) {
  error.clear();
  CsvTable table;
  bool ok = table.Read(bytes, '\t');
  // Comma text without tabs reads as a single column, so one column counts as a failed try and the
  // comma is used.
  if (!ok || table.columnCount() <= 1) ok = table.Read(bytes, ',');
  if (!ok) {
    error = LoadResString(337);
    return false;
  }
  if (!EqualsNoCase(table.Cell(0, 0), "Date")) {
    error = LoadResString(338);
    return false;
  }
  // File column -> statistic field (count and money columns, names compared exactly).
  std::vector<std::pair<int, int>> map;
  // Column 0 is the date. Columns with unknown names are ignored, and if a name occurs twice the
  // later column overwrites the earlier value.
  for (int c = 1; c < table.columnCount(); ++c) {
    const std::string name = table.Cell(0, c);
    for (int f = 0; f < kStatFieldCount; ++f) {
      const CStatFieldDef& def = kStatFields[f];
      if ((def.kind == kStatCount || def.kind == kStatMoney) && def.shortName && name == def.shortName) {
        map.emplace_back(c, f);
        break;
      }
    }
  }
  if (map.empty()) {
    error = LoadResString(339);
    return false;
  }
  // Finds a day repeated within this text; rows the caller already had in the vector are not
  // compared.
  std::set<int> days;
  for (std::size_t r = 1; r < table.recordCount(); ++r) {
    const std::string index = FormatInt64(static_cast<std::int64_t>(r));
    const std::vector<std::string> dates = table.DateCells(r);
    // A second "Date" column gives two cells, so the record is refused rather than one date being
    // picked. Record 0 is the header, so the first data record is reported as 1.
    const std::optional<int> day = dates.size() == 1 ? ParseDateText(dates[0]) : std::nullopt;
    if (!day) {
      error = FormatTextArgs(LoadResString(340), {index});
      return false;
    }
    if (!days.insert(*day).second) {
      error = FormatTextArgs(LoadResString(341), {dates[0]});
      return false;
    }
    // Appended only after all its cells parsed, so a failing record leaves no partial row.
    CStatRow row(*day);
    for (const auto& [column, field] : map) {
      if (!ParseCsvValue(row, field, table.Cell(r, column), currency)) {
        error = FormatTextArgs(LoadResString(342), {index, FormatInt64(column)});
        return false;
      }
    }
    rows.push_back(row);
  }
  return true;
}
