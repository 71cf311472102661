#pragma once
// Tables to rows: the statistics table step (a table request whose column
// specifications find their columns by header patterns and read each cell with a value
// pattern), computed columns, and the row-by-row table steps (find a table by its
// header rows, read the row under the cursor).
//
// The page is read through a TableReader, which the job runner binds to the browser's
// GetTable: each call with the same request yields the next qualifying page table.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "download/BrowserRecords.h"
#include "download/Dialect.h"
#include "download/StepData.h"

// Reads the next table for the request into `table`; a non-zero code: no further table.
using TableReader = std::function<BrowserResult(const std::string& request, TableMatrix& table)>;

struct TableReadOptions {
  bool dump = false;  // switch zbsw or zblog: a failing cell's message carries its text
  // Hides the account's secrets in a text before it is dumped (identity when empty).
  std::function<std::string(std::string_view)> mask;
  // Stores the statistics rows of a table that built, in table order, with the
  // request's "once" number (field 9; 0 when the dialect reads 8); its result is the
  // step's. Empty: every row is checked, then stored by AddStatRow in date order.
  std::function<BrowserResult(const std::vector<CStatRow>& rows, bool once)> storeRows;
  // A line for the job's log about a table that kept no row because no cell of its
  // first column read as a date: the program line, the column's date format and the
  // first of those cells that holds a digit (masked, cut to 100 characters). Nothing
  // is said when none holds one (a totals row alone, "No data") or when empty.
  std::function<void(std::string_view line)> note;
  int line = 0;  // the program line the note names
};

// OpReadStatistics: tables until one builds (table source 0 tries the next page table
// after a failure that is not -53). A failure of the reader ends the step with its code
// and the messages gathered so far followed by the reader's own text (a table over the
// caps, "tables seen: N"), joined by ";".
BrowserResult ReadStatistics(std::string_view argument, const TableReader& readTable,
                             StepData& step, const Dialect& dialect,
                             const TableReadOptions& options = {});

// Builds and stores the rows of one table (the step's own copy: computed columns are
// appended to it). Statistics rows go to the entries (AddStatRow), payout rows (row mode
// 3) to the collected payouts; nothing is stored when the table fails. A required column
// that is not there leaves the cells of the header rows as the step's involved text.
BrowserResult BuildStatRows(const TableSpec& spec, TableMatrix table, StepData& step,
                            const Dialect& dialect, const TableReadOptions& options = {});

// One token of a computed-column template: text, or the cell of column specification
// N (1-based) at a row offset, as plain text or HTML.
struct CellTemplateToken {
  bool isText = false;
  std::string text;
  int column = 0;
  bool useHtml = false;
  int rowOffset = 0;
  int resolved = -1;  // the table column of specification N
};

// Takes the first token off the template: text up to the next "{{:", or
// "{{:N[:h[:offset]]}}". False when the template is empty, the value token has no
// "}}" or N < 1; a non-numeric N or offset throws by the dialect's argument rule.
bool ParseCellTemplateToken(CellTemplateToken& token, std::string& tmpl, const Dialect& dialect);

// The table column a column specification denotes, appending a computed column first
// when its first header pattern holds "{{:"; -1 when it is not in the table (also for
// a template token naming a specification the request does not have).
int AddComputedColumn(TableMatrix& table, const TableSpec& spec, const TableColumnSpec& column,
                      const Dialect& dialect);

// The first table column (skipping kind - 10 matches for kinds above 10) whose header
// cells k = 0, 1, ... match header pattern k (a regular expression on the cell's plain
// text or HTML, by its "{{t}}"/"{{h}}" prefix or `defaultHtml`); -1 when none.
int FindTableColumn(const TableMatrix& table, const TableColumnSpec& column, bool defaultHtml);

// The text without carriage returns and without spaces at its start or right after a
// white-space character.
std::string NormalizeCellText(std::string_view text);

// The request of OpFindTable: any rows, 1 to 40 columns, next table, plain text.
inline constexpr std::string_view kFindTableRequest = "0\x04" "0\x04" "1\x04" "40";

// OpFindTable: the next page table whose first rows equal the argument's header rows
// (rows at character 4, cells at character 3; texts normalised when the dialect's
// rowStepNormalises); it becomes step.table with the cursor after those rows.
BrowserResult FindTable(std::string_view argument, const TableReader& readTable, StepData& step,
                        const Dialect& dialect);

// OpNextTableRowStore (store) and OpNextTableRow: reads the cursor row of step.table
// cell by cell with the argument's value patterns (at character 3) and moves the cursor
// on; with `store` the statistics row is stored (AddStatRow).
BrowserResult NextTableRow(std::string_view argument, bool store, StepData& step,
                           const Dialect& dialect);
