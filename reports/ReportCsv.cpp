#include "reports/ReportCsv.h"

#include <algorithm>
#include <charconv>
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

  std::string Finish() {
    std::size_t end = text.size();
    while (end > lastQuotedEnd && IsBlank(text[end - 1])) --end;
    std::size_t begin = 0;
    const std::size_t limit = std::min(end, firstQuoted);
    while (begin < limit && IsBlank(text[begin])) ++begin;
    return text.substr(begin, end - begin);
  }
};

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};
const char* const kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const kWeekdayNames[] = {"sunday",   "monday", "tuesday", "wednesday",
                                     "thursday", "friday", "saturday"};

int MonthOfName(const std::string& word) {
  for (int i = 0; i < 12; ++i)
    if (word == kMonths[i] || word == kMonthNames[i]) return i + 1;
  return 0;
}

bool IsWeekdayName(const std::string& word) {
  for (int i = 0; i < 7; ++i)
    if (word == kWeekdays[i] || word == kWeekdayNames[i]) return true;
  return false;
}

// "h:mm", "h:mm:ss", each optionally followed by AM or PM (checked, then ignored).
bool IsTimeOfDay(std::string_view text, std::string_view ampm) {
  int parts[3] = {-1, -1, -1};
  int n = 0;
  std::size_t i = 0;
  while (i < text.size() && n < 3) {
    int v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr - (text.data() + i) > 2) return false;
    parts[n++] = v;
    i = static_cast<std::size_t>(r.ptr - text.data());
    if (i < text.size()) {
      if (text[i] != ':') return false;
      ++i;
      if (i == text.size()) return false;
    }
  }
  if (i != text.size() || n < 2) return false;
  const int hourLimit = ampm.empty() ? 23 : 12;
  if (!ampm.empty() && parts[0] < 1) return false;
  return parts[0] <= hourLimit && parts[1] <= 59 && parts[2] <= 59;
}

struct DateToken {
  bool number;
  std::string text;  // digits, or a lower-case word
};

int TwoDigitYear(int y) { return y < 30 ? 2000 + y : 1900 + y; }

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

std::vector<std::string> CsvTable::DateCells(std::size_t record) const {
  std::vector<std::string> out;
  if (record >= records_.size() || records_.empty()) return out;
  for (int c = 0; c < columns_; ++c)
    if (EqualsNoCase(records_[0][static_cast<std::size_t>(c)], "Date"))
      out.push_back(records_[record][static_cast<std::size_t>(c)]);
  return out;
}

// ---- dates ----

std::optional<int> ParseDateText(std::string_view input) {
  // Split into numbers, words and separators; a time of day ends the date.
  std::vector<DateToken> tokens;
  std::vector<char> separators;  // the separator before each token after the first
  std::size_t i = 0;
  char pendingSeparator = 0;
  while (i < input.size()) {
    const char c = input[i];
    if (c == ' ' || c == '\t' || c == ',' || c == '/' || c == '-' || c == '.') {
      if (c != ' ' && c != '\t' && c != ',') {
        if (pendingSeparator && pendingSeparator != ' ') return std::nullopt;
        pendingSeparator = c;
      } else if (!pendingSeparator) {
        pendingSeparator = ' ';
      }
      ++i;
      continue;
    }
    std::size_t j = i;
    if (c >= '0' && c <= '9') {
      while (j < input.size() && ((input[j] >= '0' && input[j] <= '9') || input[j] == ':')) ++j;
      std::string_view token = input.substr(i, j - i);
      if (token.find(':') != std::string_view::npos) {
        // A time of day, optionally followed by AM/PM, and nothing after it.
        std::size_t k = j;
        while (k < input.size() && input[k] == ' ') ++k;
        std::string ampm;
        while (k < input.size() && input[k] != ' ') ampm += AsciiLower(input[k++]);
        while (k < input.size() && input[k] == ' ') ++k;
        if (k != input.size()) return std::nullopt;
        if (!ampm.empty() && ampm != "am" && ampm != "pm") return std::nullopt;
        if (!IsTimeOfDay(token, ampm)) return std::nullopt;
        break;
      }
      if (!tokens.empty()) separators.push_back(pendingSeparator);
      tokens.push_back({true, std::string(token)});
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      std::string word;
      while (j < input.size() && ((input[j] >= 'a' && input[j] <= 'z') || (input[j] >= 'A' && input[j] <= 'Z')))
        word += AsciiLower(input[j++]);
      if (tokens.empty() && IsWeekdayName(word)) {
        i = j;
        pendingSeparator = 0;
        continue;
      }
      if (!tokens.empty()) separators.push_back(pendingSeparator);
      tokens.push_back({false, word});
    } else {
      return std::nullopt;
    }
    pendingSeparator = 0;
    i = j;
  }
  if (tokens.size() != 3) return std::nullopt;

  auto number = [](const DateToken& t, int& out) {
    if (!t.number || t.text.empty() || t.text.size() > 4) return false;
    out = 0;
    for (char c : t.text) out = out * 10 + (c - '0');
    return true;
  };
  int year = 0, month = 0, day = 0;
  int a = 0, b = 0, c = 0;
  if (tokens[0].number && tokens[1].number && tokens[2].number) {
    // The separators of a numeric date agree ("3/5/2024", "2024-03-05").
    if (separators[0] != separators[1] || separators[0] == ' ') return std::nullopt;
    if (!number(tokens[0], a) || !number(tokens[1], b) || !number(tokens[2], c)) return std::nullopt;
    if (tokens[0].text.size() == 4) {
      if (separators[0] == '.') return std::nullopt;
      year = a, month = b, day = c;
      if (tokens[1].text.size() > 2 || tokens[2].text.size() > 2) return std::nullopt;
    } else {
      if (tokens[0].text.size() > 2 || tokens[1].text.size() > 2) return std::nullopt;
      if (tokens[2].text.size() != 4 && tokens[2].text.size() != 2) return std::nullopt;
      month = a, day = b, year = tokens[2].text.size() == 2 ? TwoDigitYear(c) : c;
    }
  } else if (!tokens[0].number && tokens[1].number && tokens[2].number) {
    month = MonthOfName(tokens[0].text);  // "Mar 5, 2024"
    if (!number(tokens[1], day) || !number(tokens[2], year) || tokens[1].text.size() > 2 ||
        tokens[2].text.size() != 4)
      return std::nullopt;
  } else if (tokens[0].number && !tokens[1].number && tokens[2].number) {
    month = MonthOfName(tokens[1].text);  // "5 Mar 2024", "05-Mar-2024"
    if (!number(tokens[0], day) || !number(tokens[2], year) || tokens[0].text.size() > 2 ||
        tokens[2].text.size() != 4)
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1970) return std::nullopt;
  const int dayNumber = DateToDayNumber(year, month, day);
  if (dayNumber <= 0) return std::nullopt;
  return dayNumber;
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
  std::set<int> days;
  for (std::size_t r = 1; r < table.recordCount(); ++r) {
    const std::string index = FormatInt64(static_cast<std::int64_t>(r));
    const std::vector<std::string> dates = table.DateCells(r);
    const std::optional<int> day = dates.size() == 1 ? ParseDateText(dates[0]) : std::nullopt;
    if (!day) {
      error = FormatTextArgs(LoadResString(340), {index});
      return false;
    }
    if (!days.insert(*day).second) {
      error = FormatTextArgs(LoadResString(341), {dates[0]});
      return false;
    }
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
