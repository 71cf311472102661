#pragma once
// CSV import into the report: a comma- or tab-separated UTF-8 text with a "Date"
// column and columns named by the short names of the count and money statistic
// columns ("Total", "Sales", ...), read into one CStatRow per record. The copy text
// of the report grid has the same form, so copied rows import again.
//
// Values go straight to fixed point (no double): money in 1/10000 units with at most
// four fraction digits, counts as whole numbers; dates as ParseDateText (db/DayNumber.h)
// reads them (M/D/YYYY, YYYY-MM-DD, "Mar 5, 2024", ...). A failure
// names the first failing record and column with a string-table text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CStatRow;

// Records end at a line feed; fields are separated by one delimiter. A double quote
// opens a quoted section in which the delimiter and line feeds are ordinary and two
// double quotes stand for one. Blanks (" \t\n\f\v\r") around a field are trimmed, but
// not inside its first or last quoted section.
class CsvTable {
 public:
  // Reads records until the end of the text; false when a record has another field
  // count than the first, or when there is no record at all.
  bool Read(std::string_view text, char delimiter);
  // One record from `pos` on (advanced past it); no field at the end of the text. An
  // empty field is kept, except a last field at the end of the text without a line
  // feed, which is kept only when it is not empty (or was quoted).
  static std::vector<std::string> ReadRecord(std::string_view text, std::size_t& pos, char delimiter);

  std::size_t recordCount() const { return records_.size(); }
  int columnCount() const { return columns_; }
  // The cell's text; "" for a record or column outside the table.
  std::string Cell(std::size_t record, int column) const;
  // The cells of a record whose column's header (first record) is "Date", ignoring
  // ASCII case.
  std::vector<std::string> DateCells(std::size_t record) const;

 private:
  std::vector<std::vector<std::string>> records_;
  int columns_ = 0;
};

// Stores one value of statistic column kStatFields[field] (a count or money column)
// into the row: money after removing the currency's symbol (GetCurrencyName), as an
// amount with at most 4 fraction digits; counts only as whole numbers (grouping
// commas allowed). False, row unchanged, when the text is not such a value.
bool ParseCsvValue(CStatRow& row, int field, std::string_view text, int currency);

// Reads the file's text (tab first, then comma), checks the header and parses every
// record into `rows` (file order). On failure `error` is the string-table text (337 to
// 342) filled with the record and column, and `rows` holds the records read before.
bool ParseReportCsv(std::vector<CStatRow>& rows, std::string_view bytes, int currency,
                    std::string& error);
