#pragma once
// CReportGridWnd without windows: the report grid's 22 logical columns (0 the date,
// 1-21 the statistic columns, logical = column id - 19) with their display order,
// widths and hidden flags saved in setting 146, the rows (newest first) with the
// total row, their cells as the grids paint them, the copy text, and the editing of a
// custom sub-program's days, written straight to [stats].
//
// Layout text: "2,<count>" then ",<logical>,<width>" per displayed column from left
// to right; a width token may carry a ";" suffix. A hidden column has width 0.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/StatRow.h"
#include "reports/Cells.h"

class QDatabase;

inline constexpr int kReportColumnCount = 22;
// The column-choice commands: kReportColumnCommandBase + column id (10201-10221).
inline constexpr int kReportColumnCommandBase = 10181;

struct ReportColumn {
  int logical = 0;
  int width = 0;  // 0 while hidden
  bool hidden = false;
};

// One grid row: a period bucket, or the entry row ("Add", no date).
struct ReportRow {
  CStatRow stats;
  bool hasDate = true;
  bool blank = false;  // an entry row whose values were never set: cells empty
  std::uint32_t typed = 0;  // the entry row's counters the user typed (bit per counter)
};

class ReportGridModel {
 public:
  ReportGridModel();

  // ---- columns ----

  // The default widths (80 date, 70 statistics, 80 for a column shown again) in percent,
  // for a screen font wider than the one they were chosen for. Saved widths are kept.
  int widthScale = 100;

  // Rebuilds the columns from a layout text; a text not starting with "2" gives the
  // default layout. Placed columns keep their order and widths (a logical column named
  // twice counts once); the date column, when not placed, is appended at width 80,
  // every statistic column not placed at width 70, in table order. "$/Sale" and every
  // column with a width below 1 start hidden.
  void ApplyColumnLayout(std::string_view layout);
  std::string SaveColumnLayout() const;

  int columnCount() const { return static_cast<int>(columns_.size()); }
  const ReportColumn& ColumnAt(int position) const { return columns_.at(position); }
  // The display position of a logical column; -1 when none.
  int PositionOf(int logical) const;
  // Header text: "Date" (string 207) or the statistic column's caption.
  static std::string Caption(int logical);
  // The statistic column id of a logical column; 0 for the date.
  static int ColumnId(int logical) { return logical == 0 ? 0 : logical + 19; }
  // A column of amounts (the others count, or are the date).
  static bool IsMoneyColumn(int logical);

  // Command kReportColumnCommandBase + id: a hidden column is shown at width 80, a
  // shown one hidden. False for an unknown id.
  bool ToggleColumn(int columnId);
  bool IsColumnShown(int columnId) const;
  // The user dragged the column at position `from` to the insertion position `to`
  // (before the column now at `to`; columnCount() = the end).
  void MoveColumn(int from, int to);
  void SetColumnWidth(int position, int width);

  struct MenuItem {
    int command;
    std::string text;
    bool checked;
  };
  // One item per statistic column in table order.
  std::vector<MenuItem> ColumnMenu() const;

  // ---- rows ----

  int currency = -1;              // money cells show this currency
  std::int64_t accitemId = 0;     // the single selected program item, 0 = none
  std::int64_t accountId = 0;
  bool editable = false;

  // Removes every row and the total; forgets the account.
  void Clear();
  // One row per bucket, newest first (the input in ascending date order); the total
  // row is their sum.
  void SetRows(const std::vector<CStatRow>& ascending);
  // Inserts the entry row ("Add") at the top.
  void AddEntryRow();
  // Removes rows (indexes in any order); the total follows.
  void RemoveRows(std::vector<int> rows);
  void RecomputeTotal();

  int rowCount() const { return static_cast<int>(rows_.size()); }
  const ReportRow& Row(int row) const { return rows_.at(row); }
  const CStatRow& total() const { return total_; }
  bool HasDate(int row) const { return row >= 0 && row < rowCount() && rows_[row].hasDate; }
  int DayOf(int row) const { return HasDate(row) ? rows_[row].stats.sDate : 0; }
  // The date cell's text: the short date, "Add" for the entry row, "Total" (string
  // 237) for row -1.
  std::string DateText(int row) const;
  // The cell a logical column shows in a row (-1: the total row).
  GridCell Cell(int row, int logical) const;
  // A count or money column takes typed values in an editable report (not the date of
  // the total row, never a ratio).
  bool IsCellEditable(int row, int logical) const;

  // ---- selection ----

  std::vector<int> selection;  // selected rows, ascending
  int focus = -1;
  void SetSelection(std::vector<int> rows);

  // ---- copy ----

  // "Date" + the short names of the count and money columns (shown or not), then a
  // line per selected row with a date: the date text and the cells' texts. With
  // `quote` every value of a row is put in double quotes (the header never is).
  std::string BuildCopyText(bool quote, char separator) const;

  // ---- editing ----

  enum class EditResult {
    Unchanged,  // nothing to do (same value, or the row is not editable)
    Kept,       // taken into the entry row; stored when the row gets its date
    Refused,    // an empty or unreadable value; the cell keeps its value
    Duplicate,  // the date exists in another row (message text 150)
    Saved,      // stored
    Failed,     // the store failed; the row keeps what was typed
  };
  // A typed value of a count or money cell. Saved rows are stored at once.
  EditResult EditValue(QDatabase& db, int row, int logical, std::string_view text);
  // A typed date. In the entry row: the row gets zeros where it was empty, a new entry
  // row goes on top and the row (now row 1) is stored with the date. Elsewhere the row
  // moves to the date (the old day's [stats] row is replaced). `duplicateText` gets
  // the date as the date cell writes it.
  EditResult EditDate(QDatabase& db, int row, std::string_view text, std::string* duplicateText = nullptr);
  // Stores what the user typed into the row: the item's stored [stats] row of the row's
  // old day (a zero row when there is none), with the typed counters (bits of
  // `counters`, counter selector order) taken from the grid row, dated newDay when
  // given and the current time as mtime, replaces that stored row. The grid shows
  // estimates (hits, setting 104) that never reach the database this way. False when
  // the row has no date or the store failed (the row then stays as it was).
  bool SaveRow(QDatabase& db, int row, std::optional<int> newDay, std::uint32_t counters);

 private:
  int Scaled(int width) const;

  std::vector<ReportColumn> columns_;
  std::array<int, kReportColumnCount> map_{};
  std::vector<ReportRow> rows_;
  CStatRow total_;
};

// The short names of the columns the copy text and the CSV import use, in table order.
std::vector<const char*> ReportCopyColumnNames();
