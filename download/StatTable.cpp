/*
 * Turns the cells of tables into statistic rows or payout items and puts them into the step.
 * ReadStatistics asks the reader for one table after another and hands each to BuildStatRows,
 * which works column by column: the first column entry creates the rows, the later ones drop or
 * fill them, and nothing is stored before all columns went through. FindTable and NextTableRow are
 * a second path, row by row: the one leaves the matching table and a row cursor in the step, the
 * other reads the row at that cursor and moves it on, so FindTable has to come first.
 */
#include "download/StatTable.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "db/DayNumber.h"
#include "db/TextUtil.h"
#include "download/Patterns.h"
#include "download/TextFields.h"
#include "download/Values.h"

namespace {

// Kinds of a column entry. A required or filter column has to be found, and a cell that does not
// read is passed over only under an optional one, unless the entry still belongs to the leading
// run that drops rows (filterRun). Values above 10 are no kind but a count of matches to skip
// (FindTableColumn).
constexpr int kRequiredColumn = 1;
constexpr int kOptionalColumn = 2;
constexpr int kFilterColumn = 3;

// Rows may differ in length, so the column is checked against its own row. The pointer goes into
// the table and ends with a change of its rows.
const TableCell* CellAt(const TableMatrix& table, int row, int column) {
  if (row < 0 || column < 0 || row >= static_cast<int>(table.rows.size())) return nullptr;
  const auto& cells = table.rows[static_cast<std::size_t>(row)];
  if (column >= static_cast<int>(cells.size())) return nullptr;
  return &cells[static_cast<std::size_t>(column)];
}

// A cell the table does not have reads as an empty one; callers cannot tell them apart here.
std::string CellText(const TableMatrix& table, int row, int column, bool html) {
  const TableCell* cell = CellAt(table, row, column);
  if (!cell) return {};
  return html ? cell->html : cell->text;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Caseless folds A to Z only; other bytes, such as those of UTF-8 letters, have to be equal.
bool SameText(std::string_view a, std::string_view b, bool caseless) {
  if (!caseless) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The built rows of one table and the map from table rows to them.
struct BuiltRows {
  // Only one of the two lists is filled, by the row mode; the map's indexes are into that one.
  std::vector<CStatRow> stats;
  std::vector<CPayoutItem> payouts;
  std::vector<int> map;  // per table row: index of the built row, -1 dropped or none
};

void DropRow(BuiltRows& built, int tableRow, bool payoutMode) {
  const int index = built.map[static_cast<std::size_t>(tableRow)];
  built.map[static_cast<std::size_t>(tableRow)] = -1;
  if (index < 0) return;
  if (payoutMode) built.payouts.erase(built.payouts.begin() + index);
  else built.stats.erase(built.stats.begin() + index);
  // The erase moved the later rows down by one, so their indexes follow: with the map {0, 1, 2},
  // dropping table row 1 leaves {0, -1, 1}.
  for (int& m : built.map)
    if (m > index) --m;
}

// The cells the header patterns were matched against, for a failure: the cell texts of
// the first `rows` rows (at least one), " | " between cells and " / " between rows.
std::string HeaderCellsText(const TableMatrix& table, std::size_t rows) {
  std::string out;
  for (std::size_t r = 0; r < std::max<std::size_t>(rows, 1) && r < table.rows.size(); ++r) {
    if (r > 0) out += " / ";
    for (std::size_t c = 0; c < table.rows[r].size(); ++c) out += (c > 0 ? " | " : "") + table.rows[r][c].text;
  }
  return out;
}

// Where a cell that did not read stands, for the failure's description: its row's day
// (or, without one, its table row), the texts of its column's header cells and the
// column entry with its value pattern.
std::string FailingCellPlace(const TableMatrix& table, int row, int col, int day, std::size_t entry,
                             const TableColumnSpec& column) {
  std::string headers;
  // Pattern k was matched against header row k, so the number of patterns tells how many header
  // rows to name.
  for (std::size_t k = 0; k < column.patterns.size(); ++k) {
    const std::string text = CellText(table, static_cast<int>(k), col, false);
    if (text.empty() || headers.ends_with(text)) continue;  // a merged header cell counts once
    headers += (headers.empty() ? "" : " / ") + text;
  }
  std::string out = "the cell of " + (day != 0 ? FormatDate(day, "%Y-%m-%d") : "table row " + std::to_string(row));
  if (!headers.empty()) out += " under \"" + CutCodePoints(headers, 100) + "\"";
  return out + " (column entry " + std::to_string(entry) + ", " + column.name + ")";
}

// The note of a table whose first column (table column `col`, data rows first..last)
// read no date; empty when the column reads none or none of its cells holds a digit.
std::string UnreadDatesNote(const TableMatrix& table, const TableColumnSpec& column, int col, int first,
                            int last, const TableReadOptions& options) {
  const std::optional<std::string> format = DateMarkerFormat(column.name);
  if (!format) return {};
  for (int r = first; r <= last; ++r) {
    const std::string cell = CellText(table, r, col, column.cellFormat != 0);
    // A cell without a digit, such as "Total", is no sign of a wrong date format, so the note
    // quotes the first cell that has one.
    if (std::none_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    return "line " + std::to_string(options.line) +
           " (OpReadStatistics): every row of the table was left out: no cell of its first column "
           "reads as a date with the format \"" + *format + "\" (the first: \"" +
           CutCodePoints(options.mask ? options.mask(cell) : cell, 100) + "\")";
  }
  return {};
}

// A date of 0 and a currency of -2 stand for "not read" and leave the built value alone. Amounts
// and fees add up instead: two columns that give 500 and 200 as the amount make 700.
void MergePayout(CPayoutItem& built, const CPayoutItem& fresh) {
  if (fresh.pdate != 0) built.pdate = fresh.pdate;
  if (fresh.pstart != 0) built.pstart = fresh.pstart;
  if (fresh.pend != 0) built.pend = fresh.pend;
  // Added as unsigned numbers, as a signed overflow would be undefined; a sum too large wraps
  // around.
  built.pamount = static_cast<std::int64_t>(static_cast<std::uint64_t>(built.pamount) +
                                            static_cast<std::uint64_t>(fresh.pamount));
  built.pfee = static_cast<std::int64_t>(static_cast<std::uint64_t>(built.pfee) +
                                         static_cast<std::uint64_t>(fresh.pfee));
  if (fresh.pcurr != -2) built.pcurr = fresh.pcurr;
}

}  // namespace

// ---- computed columns and header matching ----

bool ParseCellTemplateToken(CellTemplateToken& token, std::string& tmpl, const Dialect& dialect) {
  // The caller hands in the same token each time, so what the last call left is cleared first.
  // Each call takes one piece off the front of the template: "{{:2:h:-1}}/x" gives column 2 as
  // html from the row above and leaves "/x", which the next call gives as text.
  token = CellTemplateToken();
  if (tmpl.empty()) return false;
  if (!tmpl.starts_with("{{:")) {
    // Without a further "{{:" the whole rest is text, and the template is empty afterwards, which
    // ends the caller's loop at its next call.
    const std::size_t next = tmpl.find("{{:");
    token.isText = true;
    token.text = tmpl.substr(0, next);
    tmpl.erase(0, next == std::string::npos ? tmpl.size() : next);
    return true;
  }
  const std::size_t close = tmpl.find("}}");
  if (close == std::string::npos) return false;
  std::string inner = tmpl.substr(3, close - 3);
  // Each cut takes its field off the front of the inner text, so these three lines have to stay in
  // the order column, "h", row offset.
  token.column = ReadIntField(CutField(inner, ':'), dialect.argumentInts);
  token.useHtml = CutField(inner, ':') == "h";
  token.rowOffset = ReadIntField(inner, dialect.argumentInts);
  if (token.column < 1) return false;
  tmpl.erase(0, close + 2);
  return true;
}

int FindTableColumn(const TableMatrix& table, const TableColumnSpec& column, bool defaultHtml) {
  if (table.rows.empty()) return -1;
  // An entry's value of 12 skips two matching columns and so takes the third from the left; 10 or
  // less takes the first.
  int skip = column.column > 10 ? column.column - 10 : 0;
  struct Header {
    std::unique_ptr<CMyPCRE> re;
    bool html = false;
  };
  // Compiled once before the scan, as each pattern may be tried on every column. Without patterns
  // every column matches.
  std::vector<Header> headers;
  headers.reserve(column.patterns.size());
  for (const std::string& p : column.patterns) {
    std::string pattern = p;
    Header h;
    h.html = TakeCellFormat(pattern, defaultHtml ? 1 : 0) != 0;
    h.re = std::make_unique<CMyPCRE>();
    CompilePattern(*h.re, pattern, false);
    headers.push_back(std::move(h));
  }
  const int columns = table.ColumnCount();
  for (int j = 0; j < columns; ++j) {
    bool all = true;
    for (std::size_t k = 0; k < headers.size() && all; ++k) {
      const TableCell* cell = CellAt(table, static_cast<int>(k), j);
      // Pattern k has to match the cell of row k; a column whose row is too short for a cell there
      // does not match.
      all = cell && MatchPattern(*headers[k].re, headers[k].html ? cell->html : cell->text);
    }
    if (!all) continue;
    if (skip == 0) return j;
    --skip;
  }
  return -1;
}

int AddComputedColumn(TableMatrix& table, const TableSpec& spec, const TableColumnSpec& column,
                      const Dialect& dialect) {
  // An entry whose first pattern holds no "{{:" is only looked up. Otherwise its template's text
  // becomes a new last column, so the indexes of the columns before it stay as they are.
  const bool defaultHtml = spec.cellKind() != 0;
  if (column.patterns.empty() || column.patterns.front().find("{{:") == std::string::npos)
    return FindTableColumn(table, column, defaultHtml);
  if (table.rows.empty()) return -1;

  std::vector<CellTemplateToken> tokens;
  std::string tmpl = column.patterns.front();
  for (CellTemplateToken token; ParseCellTemplateToken(token, tmpl, dialect);) {
    if (!token.isText) {
      // The number in a template counts the column entries of the spec from 1, not the columns of
      // the table; the parser has already refused numbers below 1.
      if (token.column > static_cast<int>(spec.columns.size())) return -1;
      token.resolved = FindTableColumn(table, spec.columns[static_cast<std::size_t>(token.column - 1)],
                                       defaultHtml);
      if (token.resolved < 0) return -1;
    }
    tokens.push_back(token);
  }

  const int width = table.ColumnCount();
  const int header = spec.headerRows();
  const int last = static_cast<int>(table.rows.size()) - 1;
  std::vector<std::string> texts(table.rows.size());
  for (int i = 0; i <= last; ++i) {
    std::string& text = texts[static_cast<std::size_t>(i)];
    if (i < header) {
      // Gives the new column a header that a later entry's pattern can find: in a table five
      // columns wide each of its header cells reads "##5".
      text = "##" + std::to_string(width);
      continue;
    }
    for (const CellTemplateToken& token : tokens) {
      if (token.isText) {
        text += token.text;
        continue;
      }
      // Summed as long long, so a large offset cannot overflow. A row outside the data adds
      // nothing: with an offset of -1 the first data row gets no text from the header above it.
      const long long source = static_cast<long long>(i) + token.rowOffset;
      if (source >= header && source <= last)
        text += CellText(table, static_cast<int>(source), token.resolved, token.useHtml);
    }
  }
  // Every row gets the new cell at index `width` (ragged rows are cut or padded first).
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    table.rows[i].resize(static_cast<std::size_t>(width));
    // The same text as both html and text, so the entry's cell format makes no difference.
    table.rows[i].push_back({texts[i], texts[i]});
  }
  return width;
}

// ---- the statistics table ----

BrowserResult BuildStatRows(const TableSpec& spec, TableMatrix table, StepData& step,
                            const Dialect& dialect, const TableReadOptions& options) {
  const int header = spec.headerRows();
  // Mode 0 keeps the dates the first column reads, 3 builds payouts, and a negative mode reads a
  // single row counted from the end. In all but 0 and 3 the rows get the step's dfrom as their
  // date.
  const int rowMode = spec.rowMode();
  const bool payoutMode = rowMode == 3;
  const int rowCount = static_cast<int>(table.rows.size());

  const int tail = spec.tailRows();
  if (tail > 0) {
    // Tables whose captions stand in their last rows: those rows move into the header.
    if (tail > header || tail > rowCount) return {-1, "*T"};
    // With two header rows, one tail row and six rows in all, row 5 moves to index 1 and the old
    // rows 1 to 4 become 2 to 5. The check keeps the start of the rotated range from passing its
    // middle.
    if (header <= rowCount)
      std::rotate(table.rows.begin() + (header - tail), table.rows.begin() + (rowCount - tail),
                  table.rows.end());
  }

  int first = header;
  int last = rowCount - 1;
  // With ten rows, -1 reads row 9; -3 on a table of two rows gives -1, which the next check
  // refuses.
  if (rowMode < 0) first = last = rowCount + rowMode;
  if (first < 0) return {-1, "r<0"};

  BuiltRows built;
  built.map.assign(table.rows.size(), -1);
  std::string message;
  std::string note;
  bool stopped = false;
  // Holds for the first entry and as long as only filter entries follow. With the kinds 1, 3, 3, 1
  // a cell that does not read drops its row in the first three entries, but ends the table in the
  // fourth.
  bool filterRun = true;

  for (std::size_t c = 0; c < spec.columns.size() && !stopped; ++c) {
    const TableColumnSpec& column = spec.columns[c];
    if (c > 0) filterRun = filterRun && column.column == kFilterColumn;
    const int col = AddComputedColumn(table, spec, column, dialect);
    if (col < 0) {
      // The first entry has to be found whatever its kind, as filterRun holds there and no row
      // would be built without it. After the run a missing column of another kind is passed over.
      if (column.column == kRequiredColumn || column.column == kFilterColumn || filterRun) {
        message = "*F c=" + std::to_string(c);
        // A cell that did not read in a table before this one stays what the failure shows.
        if (step.involvedCell.empty()) step.involvedText = HeaderCellsText(table, column.patterns.size());
        stopped = true;
      }
      continue;
    }
    std::optional<CellValuePattern> value;  // compiled at the first cell that needs it
    for (int r = first; r <= last && !stopped; ++r) {
      const std::size_t rIndex = static_cast<std::size_t>(r);
      // Later entries only fill rows the first one built and no filter has taken out.
      if (c > 0 && built.map[rIndex] < 0) continue;
      CStatRow fresh;
      CPayoutItem freshPayout;
      // Lets a cell that does not read be described by its row's day.
      if (c > 0 && !payoutMode) fresh.sDate = built.stats[static_cast<std::size_t>(built.map[rIndex])].sDate;
      if (c == 0 && (rowMode == 1 || rowMode == 2)) fresh.sDate = step.dfrom;
      const std::string cell = CellText(table, r, col, column.cellFormat != 0);
      if (!value) value.emplace(column.name, dialect);
      BrowserResult assigned = value->Assign(step, fresh, freshPayout, cell);
      if (assigned.code != 0) {
        if (filterRun) {
          // Unless the dialect drops rows in all modes, a later filter in modes other than 0 and 3
          // only cuts the link to the built row: further columns add nothing to it, yet it is
          // still stored.
          const bool keepBuilt =
              !dialect.filterDropsInAllModes && rowMode != 0 && rowMode != 3 && c > 0;
          if (keepBuilt) built.map[rIndex] = -1;
          else DropRow(built, r, payoutMode);
        } else if (column.column != kOptionalColumn) {
          FailingCell failing;
          failing.valueText = assigned.text;
          failing.column = static_cast<int>(c);
          failing.row = r;
          const std::string shown = options.mask ? options.mask(cell) : cell;
          failing.cellText = shown;
          failing.dump = options.dump;
          failing.valuePattern = column.name;
          message = dialect.failingCellText(failing);
          step.involvedText = cell;
          step.involvedCell = FailingCellPlace(table, r, col, payoutMode ? 0 : fresh.sDate, c, column);
          stopped = true;
        }
        // An optional cell that did not read comes here too: it adds nothing, and its row stays.
        continue;
      }
      if (c == 0) {
        if (payoutMode) {
          built.payouts.push_back(freshPayout);
          built.map[rIndex] = static_cast<int>(built.payouts.size()) - 1;
        } else {
          // Replaces any date the first column's cell may have given.
          if (rowMode != 0) fresh.sDate = step.dfrom;
          built.stats.push_back(fresh);
          built.map[rIndex] = static_cast<int>(built.stats.size()) - 1;
        }
        continue;
      }
      const std::size_t index = static_cast<std::size_t>(built.map[rIndex]);
      if (payoutMode) {
        MergePayout(built.payouts[index], freshPayout);
        continue;
      }
      CStatRow& target = built.stats[index];
      // A date read by a later column does not move the row to another day.
      fresh.sDate = target.sDate;
      if (fresh.accitem_id != 0) {
        // A row can belong to one account only; a second id ends the step here, before any row of
        // this table is stored.
        if (target.accitem_id != 0) return {-52, {}};
        target.accitem_id = fresh.accitem_id;
      }
      CStatRow::AddConverted(target, fresh, -2, -2, kAllCounters);
    }
    // Kept until all columns went through, so a table that fails does not report it.
    if (c == 0 && options.note && built.stats.empty() && built.payouts.empty())
      note = UnreadDatesNote(table, column, col, first, last, options);
  }

  if (stopped) {
    // Only -53 ends the search in ReadStatistics whatever the source; after -1 it may go on to the
    // next table.
    const int code = dialect.stopWhenRowsBuilt && !built.stats.empty() ? -53 : -1;
    return {code, message};
  }
  if (!note.empty()) options.note(note);
  if (payoutMode) {
    step.payouts.insert(step.payouts.end(), built.payouts.begin(), built.payouts.end());
    return {};
  }
  // With this callback the storing is wholly the caller's; neither the check for entries nor the
  // sorting below is done.
  if (options.storeRows) return options.storeRows(built.stats, spec.numbers[8] == 1);
  // All or nothing: every row must have its entry before any is stored.
  for (const CStatRow& row : built.stats) {
    // A row without an account id needs a current entry, one with an id needs an entry of that
    // account.
    if (row.accitem_id == 0 ? step.current != nullptr
                            : std::any_of(step.entries.begin(), step.entries.end(),
                                          [&](const StepEntry& e) { return e.account.accitem_id == row.accitem_id; }))
      continue;
    return AddStatRow(step, row, dialect);  // reports the failure, stores nothing
  }
  // In date order: the same sums as storing in table order (rows of one day keep their
  // order), without inserting each row of a newest-first table at the front.
  std::stable_sort(built.stats.begin(), built.stats.end(),
                   [](const CStatRow& a, const CStatRow& b) { return a.sDate < b.sDate; });
  for (const CStatRow& row : built.stats) {
    BrowserResult r = AddStatRow(step, row, dialect);
    if (r.code != 0) return r;
  }
  return {};
}

BrowserResult ReadStatistics(std::string_view argument, const TableReader& readTable,
                             StepData& step, const Dialect& dialect,
                             const TableReadOptions& options) {
  TableSpec spec;
  if (!spec.Parse(argument, dialect)) return {-1, {}};
  const std::string request(argument);
  std::string messages;
  // Ends with the first table that builds, with a code from the reader, or after a failed table
  // when the source is not 0 or the code is -53. The messages of failed tables are joined, as in
  // "*F c=0;*F c=2".
  for (;;) {
    TableMatrix table;
    BrowserResult read = readTable(request, table);
    // What ended the search (a table over the caps, the tables seen) follows what the
    // tables before said.
    if (read.code != 0)
      return {read.code, messages.empty() || read.text.empty() ? messages + read.text : messages + ";" + read.text};
    BrowserResult built = BuildStatRows(spec, std::move(table), step, dialect, options);
    if (built.code == 0) return {};
    if (!messages.empty()) messages += ';';
    messages += built.text;
    if (spec.source() != 0 || built.code == -53) return {built.code, messages};
  }
}

// ---- row-by-row steps ----

std::string NormalizeCellText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    // Looks at the character before in the input, not in the output. "  a  b\r\n c" becomes "a
    // b\nc"; a single blank at the end stays.
    if (c == ' ' && (i == 0 || IsSpace(text[i - 1]))) continue;
    out.push_back(c);
  }
  return out;
}

BrowserResult FindTable(std::string_view argument, const TableReader& readTable, StepData& step,
                        const Dialect& dialect) {
  // The argument holds header rows split at kCh4 and their cells split at kCh3. An empty one
  // matches the first table that has rows.
  std::vector<std::vector<std::string>> headers;
  std::string rest(argument);
  while (!rest.empty()) {
    std::string row = CutField(rest, kCh4);
    std::vector<std::string> cells;
    while (!row.empty()) {
      std::string cell = CutField(row, kCh3);
      cells.push_back(dialect.rowStepNormalises ? NormalizeCellText(cell) : cell);
    }
    headers.push_back(std::move(cells));
  }
  const std::string request(kFindTableRequest);
  for (;;) {
    // Read into the step itself, as NextTableRow goes on from this table.
    BrowserResult read = readTable(request, step.table);
    if (read.code != 0) return read;
    step.rowCursor = 0;
    const auto& rows = step.table.rows;
    bool match = !rows.empty();
    for (std::size_t k = 0; k < headers.size() && match; ++k) {
      // The row has to exist and have exactly as many cells as asked for, which also keeps the
      // indexes below in range.
      match = k < rows.size() && rows[k].size() == headers[k].size();
      for (std::size_t j = 0; match && j < headers[k].size(); ++j)
        match = SameText(headers[k][j],
                         dialect.rowStepNormalises ? NormalizeCellText(rows[k][j].text) : rows[k][j].text,
                         dialect.findTableCaseless);
      // Counts the matched header rows, so after two of them the cursor stands at row 2, the first
      // one below.
      if (match) ++step.rowCursor;
    }
    if (match) return {};
  }
}

BrowserResult NextTableRow(std::string_view argument, bool store, StepData& step,
                           const Dialect& dialect) {
  const auto& rows = step.table.rows;
  if (step.rowCursor < 0 || step.rowCursor >= static_cast<int>(rows.size())) return {-1, {}};
  const auto& cells = rows[static_cast<std::size_t>(step.rowCursor)];
  CStatRow row;
  CPayoutItem payout;
  std::string patterns(argument);
  std::size_t i = 0;
  for (; i < cells.size() && !patterns.empty(); ++i) {
    std::string pattern = CutField(patterns, kCh3);
    std::string text = cells[i].text;
    if (dialect.rowStepNormalises) {
      pattern = NormalizeCellText(pattern);
      text = NormalizeCellText(text);
    }
    BrowserResult r = AssignCellValues(step, row, payout, pattern, text, dialect);
    if (r.code != 0) {
      // The code is then the cell's number counted from 1: a failure in the third cell returns 3.
      if (dialect.failReport == FailReport::GroupIndex) return {static_cast<int>(i) + 1, {}};
      return r;
    }
  }
  // Cells left without a pattern make the row fail; patterns left without a cell do not.
  if (i < cells.size()) return {-1, {}};
  // Moved only once all cells have read, so a row that failed is read again by the next call, but
  // before storing, so one that could not be stored is not.
  ++step.rowCursor;
  if (store) return AddStatRow(step, row, dialect);
  return {};
}
