/*
 * Holds the statistics grid as data: columns with order and width, day rows with a total, the copy
 * text, and edits written to the database. columns_ is in display order and map_ is its inverse,
 * from logical column to position, so each change of order must update both. SetRows fills the
 * days, and AddEntryRow puts a row without a date on top. Values typed there wait until EditDate
 * gives it a day; edits of dated rows go straight to SaveRow, which merges them into the stored
 * row and refreshes the total.
 */
#include "reports/ReportGrid.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/RowSql.h"
#include "db/ResString.h"
#include "db/SqlText.h"
#include "reports/Formatting.h"

namespace {

constexpr int kDateWidth = 80;
constexpr int kStatWidth = 70;
constexpr int kShownWidth = 80;
constexpr int kSaleRatioId = 32;  // "$/Sale" starts hidden

// Returns the text before the separator and leaves the rest in source: "0,90" gives "0" and leaves
// "90". Without a separator the whole text is returned and source becomes empty, which ends the
// layout loop.
std::string CutAt(std::string& source, char separator) {
  const std::size_t at = source.find(separator);
  std::string token = source.substr(0, at);
  source = at == std::string::npos ? std::string() : source.substr(at + 1);
  return token;
}

// Null for the date column (logical 0) and for a column without a statistic field.
const CStatFieldDef* FieldOfLogical(int logical) {
  const int index = FindStatField(ReportGridModel::ColumnId(logical));
  return logical >= 1 && index >= 0 ? &kStatFields[index] : nullptr;
}

// Doubles inner quotes, the form CsvTable reads back.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
}

}  // namespace

std::vector<const char*> ReportCopyColumnNames() {
  std::vector<const char*> names;
  for (const CStatFieldDef& f : kStatFields)
    if ((f.kind == kStatCount || f.kind == kStatMoney) && f.shortName) names.push_back(f.shortName);
  return names;
}

// An empty layout yields the default columns, so map_ is filled before first use.
ReportGridModel::ReportGridModel() { ApplyColumnLayout({}); }

// ---- columns ----

void ReportGridModel::ApplyColumnLayout(std::string_view layout) {
  // Reads "2,count,logical,width,...". "2,2,0,90,3,0" puts the date first at width 90, then
  // logical column 3 hidden because its width is 0, then the remaining columns. Text that does not
  // start with 2 gives the defaults.
  columns_.clear();
  map_.fill(-1);
  std::string rest(layout);
  if (ParseIntPrefix(CutAt(rest, ',')) == 2) {
    const int count = ParseIntPrefix(CutAt(rest, ','));
    for (int i = 0; i < count && !rest.empty(); ++i) {
      const int logical = ParseIntPrefix(CutAt(rest, ','));
      if (rest.empty()) break;  // half a pair
      std::string widthToken = CutAt(rest, ',');
      const int width = ParseIntPrefix(CutAt(widthToken, ';'));
      // Unknown columns and repeats are skipped and the first mention wins; a repeat would leave
      // two positions for one map_ entry.
      if (logical < 0 || logical >= kReportColumnCount || map_[logical] >= 0) continue;
      map_[logical] = columnCount();
      columns_.push_back({logical, width, false});
    }
  }
  if (map_[0] < 0) {
    map_[0] = columnCount();
    columns_.push_back({0, Scaled(kDateWidth), false});
  }
  // Fields the layout does not name are added at the end, so every field has a position. Ids start
  // at 20 and logical columns at 1, hence the 19.
  for (const CStatFieldDef& f : kStatFields) {
    const int logical = f.id - 19;
    if (map_[logical] < 0) {
      map_[logical] = columnCount();
      columns_.push_back({logical, Scaled(kStatWidth), false});
    }
  }
  // The date column cannot be hidden and keeps at least 10 pixels. Column 32 is hidden here
  // whatever width the layout gives it.
  for (ReportColumn& c : columns_) {
    if (c.logical == 0) {
      c.width = std::max(c.width, 10);
    } else if (c.logical + 19 == kSaleRatioId || c.width < 1) {
      c.hidden = true;
      c.width = 0;
    }
  }
}

// widthScale is a percentage, taken as at least 10: a width of 70 at 150 becomes 105.
int ReportGridModel::Scaled(int width) const { return width * std::max(widthScale, 10) / 100; }

// Hidden columns are written with width 0, which ApplyColumnLayout reads back as hidden.
std::string ReportGridModel::SaveColumnLayout() const {
  std::string out = "2," + FormatInt64(columnCount());
  for (const ReportColumn& c : columns_)
    out += "," + FormatInt64(c.logical) + "," + FormatInt64(c.hidden ? 0 : c.width);
  return out;
}

int ReportGridModel::PositionOf(int logical) const {
  return logical >= 0 && logical < kReportColumnCount ? map_[logical] : -1;
}

std::string ReportGridModel::Caption(int logical) {
  if (logical == 0) return LoadResString(207);
  const CStatFieldDef* f = FieldOfLogical(logical);
  return f ? LoadResString(f->caption) : std::string();
}

// Only statistic columns 20 to 40 toggle, never the date. A column shown again gets the standard
// width, not the one it had before.
bool ReportGridModel::ToggleColumn(int columnId) {
  const int position = PositionOf(columnId - 19);
  if (columnId < 20 || columnId > 40 || position < 0) return false;
  ReportColumn& c = columns_[position];
  c.hidden = !c.hidden;
  c.width = c.hidden ? 0 : Scaled(kShownWidth);
  return true;
}

bool ReportGridModel::IsColumnShown(int columnId) const {
  const int position = columnId >= 20 && columnId <= 40 ? PositionOf(columnId - 19) : -1;
  return position >= 0 && !columns_[position].hidden;
}

void ReportGridModel::MoveColumn(int from, int to) {
  if (from < 0 || from >= columnCount() || to < 0 || to > columnCount()) return;
  // `to` is a gap counted before the removal, so moving right shifts it by one: from 1 to gap 4
  // inserts at 3. The gaps on either side of the column itself mean no move.
  const int d = to > from ? to - 1 : to;
  if (d == from) return;
  const ReportColumn moved = columns_[from];
  columns_.erase(columns_.begin() + from);
  columns_.insert(columns_.begin() + d, moved);
  for (int p = 0; p < columnCount(); ++p) map_[columns_[p].logical] = p;
}

void ReportGridModel::SetColumnWidth(int position, int width) {
  if (position < 0 || position >= columnCount()) return;
  ReportColumn& c = columns_[position];
  // A hidden column must stay at width 0; ToggleColumn is what shows it.
  if (c.hidden) return;
  c.width = std::max(width, 10);
}

std::vector<ReportGridModel::MenuItem> ReportGridModel::ColumnMenu() const {
  std::vector<MenuItem> items;
  for (const CStatFieldDef& f : kStatFields)
    items.push_back({kReportColumnCommandBase + f.id, LoadResString(f.caption), IsColumnShown(f.id)});
  return items;
}

// ---- rows ----

void ReportGridModel::Clear() {
  rows_.clear();
  total_ = CStatRow();
  // With accitemId at 0 SaveRow refuses to write, so nothing is saved until an item is set again.
  accitemId = 0;
  accountId = 0;
  selection.clear();
  focus = -1;
}

// Takes the days oldest first and stores them newest first. The old rows go, the entry row
// included, so AddEntryRow has to follow where one is wanted.
void ReportGridModel::SetRows(const std::vector<CStatRow>& ascending) {
  rows_.clear();
  selection.clear();
  focus = -1;
  rows_.reserve(ascending.size());
  for (auto it = ascending.rbegin(); it != ascending.rend(); ++it) rows_.push_back({*it, true, false});
  RecomputeTotal();
}

void ReportGridModel::AddEntryRow() {
  ReportRow entry;
  entry.hasDate = false;
  entry.blank = true;
  rows_.insert(rows_.begin(), entry);
  // The insertion at the top moves every row down by one; selection and focus move along to stay
  // on the same rows.
  for (int& s : selection) ++s;
  if (focus >= 0) ++focus;
}

void ReportGridModel::RemoveRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Erases from the highest index down so that the lower ones stay valid. Without the unique step
  // a repeated index would remove a neighbouring row as well.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (*it >= 0 && *it < rowCount()) rows_.erase(rows_.begin() + *it);
  selection.clear();
  focus = -1;
  RecomputeTotal();
}

void ReportGridModel::RecomputeTotal() {
  total_ = CStatRow();
  // Values typed into the entry row do not count until it has a date.
  for (const ReportRow& r : rows_)
    if (r.hasDate) total_.Add(r.stats, kAllCounters, false, -2, -2);
  total_.mtime = 0;
}

std::string ReportGridModel::DateText(int row) const {
  if (row == -1) return LoadResString(237);
  if (row < 0 || row >= rowCount()) return {};
  return rows_[row].hasDate ? FormatShortDate(rows_[row].stats.sDate) : "Add";
}

// Row -1 is the total. A blank entry row gives empty cells instead of zeros.
GridCell ReportGridModel::Cell(int row, int logical) const {
  if (logical == 0) return TextCell{DateText(row)};
  const CStatFieldDef* f = FieldOfLogical(logical);
  if (!f || row < -1 || row >= rowCount()) return {};
  if (row >= 0 && rows_[row].blank) return {};
  const CStatRow& stats = row == -1 ? total_ : rows_[row].stats;
  switch (f->kind) {
    case kStatMoney: {
      CCellStatCurr cell;
      // Field 27 is shown with currency -1 instead of the grid's, and EditValue parses it the same
      // way, so a shown amount can be typed back.
      SetStatCurrCellValue(cell, f->id == 27 ? -1 : currency, stats.Counter(f->first));
      cell.noRate = stats.noRate && f->id != 27;
      return cell;
    }
    case kStatCount: {
      CCellStatNumber cell;
      cell.value = stats.Counter(f->first);
      cell.empty = false;
      return cell;
    }
    default: {
      CCellCompare cell;
      std::string text;
      std::int64_t value = 0;
      FormatStatColumn(&text, value, f->id, stats, currency, false, std::nullopt, stats);
      cell.SetSingleValue(text, value, StatValueColour(f->id, value));
      return cell;
    }
  }
}

bool ReportGridModel::IsCellEditable(int row, int logical) const {
  if (!editable || row < 0 || row >= rowCount()) return false;
  if (logical == 0) return true;
  const CStatFieldDef* f = FieldOfLogical(logical);
  return f && (f->kind == kStatCount || f->kind == kStatMoney);
}

// Leaves the selection sorted, unique and in range, so BuildCopyText writes the rows from top to
// bottom.
void ReportGridModel::SetSelection(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= rowCount(); }),
             rows.end());
  selection = std::move(rows);
}

// ---- copy ----

std::string ReportGridModel::BuildCopyText(bool quote, char separator) const {
  // Writes the count and money fields in table order, whatever the column order or visibility. The
  // header has the names ParseReportCsv looks for and is never quoted; rows without a date are
  // left out.
  std::vector<int> logicals;
  std::string out = "Date";
  for (const CStatFieldDef& f : kStatFields) {
    if ((f.kind != kStatCount && f.kind != kStatMoney) || !f.shortName) continue;
    out += separator;
    out += f.shortName;
    logicals.push_back(f.id - 19);
  }
  for (int row : selection) {
    if (!HasDate(row)) continue;
    out += "\r\n";
    const std::string date = DateText(row);
    out += quote ? Quoted(date) : date;
    for (int logical : logicals) {
      out += separator;
      const std::string text = CellText(Cell(row, logical));
      out += quote ? Quoted(text) : text;
    }
  }
  return out;
}

// ---- editing ----

bool ReportGridModel::IsMoneyColumn(int logical) {
  const CStatFieldDef* f = FieldOfLogical(logical);
  return f && f->kind == kStatMoney;
}

ReportGridModel::EditResult ReportGridModel::EditValue(QDatabase& db, int row, int logical,
                                                       std::string_view text) {
  if (!IsCellEditable(row, logical) || logical == 0) return EditResult::Unchanged;
  const CStatFieldDef* f = FieldOfLogical(logical);
  const bool money = IsMoneyColumn(logical);
  const std::optional<std::int64_t> units =
      ParseMoneyText(text, money ? GetCurrencyName(f->id == 27 ? -1 : currency) : std::string(), 14, money ? 4 : 0);
  if (!units) return EditResult::Refused;
  // Counts come back in 1/10000 units too: 12 is parsed as 120000 and divided back to 12.
  const std::int64_t value = money ? *units : *units / 10000;
  ReportRow& r = rows_[row];
  // In a blank row the counters hold 0 without showing it, so a typed 0 is a real entry there and
  // not an unchanged value.
  if (!r.blank && r.stats.Counter(f->first) == value) return EditResult::Unchanged;
  r.blank = false;
  r.stats.Counter(f->first) = value;
  // One bit per counter. SaveRow writes just the marked counters; the entry row collects its bits
  // in typed until it gets a date.
  const std::uint32_t counter = 1u << f->first;
  if (!r.hasDate) {
    r.typed |= counter;
    return EditResult::Kept;
  }
  if (!SaveRow(db, row, std::nullopt, counter)) return EditResult::Failed;
  return EditResult::Saved;
}

ReportGridModel::EditResult ReportGridModel::EditDate(QDatabase& db, int row, std::string_view text,
                                                      std::string* duplicateText) {
  if (!IsCellEditable(row, 0)) return EditResult::Unchanged;
  const std::optional<int> day = ParseDateText(text);
  if (!day) return EditResult::Refused;
  // Entering the row's own day again must not reach the database.
  if (rows_[row].hasDate && rows_[row].stats.sDate == *day) return EditResult::Unchanged;
  for (int i = 1; i < rowCount(); ++i) {
    if (i != row && rows_[i].hasDate && rows_[i].stats.sDate == *day) {
      if (duplicateText) *duplicateText = FormatShortDate(*day);
      return EditResult::Duplicate;
    }
  }
  if (!rows_[row].hasDate) {
    // The entry row becomes a day; a new entry row goes on top.
    ReportRow& entry = rows_[row];
    entry.blank = false;
    entry.hasDate = true;
    entry.stats.sDate = *day;
    // AddEntryRow inserts at the top, which moves this row down by one and invalidates the
    // reference `entry`, so the row is reached by its new index from here on.
    const int saved = row + 1;
    AddEntryRow();
    // Takes the collected bits and clears them, so the values typed before the date are saved
    // once, together with it.
    const std::uint32_t typed = std::exchange(rows_[saved].typed, 0);
    return SaveRow(db, saved, std::nullopt, typed) ? EditResult::Saved : EditResult::Failed;
  }
  // The row keeps its old day for now: SaveRow needs it to find the stored row and sets the new
  // one after the write succeeded.
  return SaveRow(db, row, *day, 0) ? EditResult::Saved : EditResult::Failed;
}

bool ReportGridModel::SaveRow(QDatabase& db, int row, std::optional<int> newDay, std::uint32_t counters) {
  if (!HasDate(row) || accitemId == 0) return false;
  ReportRow& r = rows_[row];
  const int oldDay = r.stats.sDate;
  // Names the old day even when the date changes, so the replacement applies to the row stored
  // under that day.
  const std::string condition =
      MakeIdCondition("accitem_id", accitemId) + " AND " + "sdate=" + FormatInt64(oldDay);
  // Stays an empty row for the day when the query finds none, so the first edit of a day creates
  // its record.
  CStatRow stored(oldDay);
  // Read and replaced in one transaction. The stored row, not the one shown: the grid's
  // rows carry estimated hits, which must not be written as real ones.
  const bool saved = rowsql::RunInTransaction(db, true, [&] {
    QStatement st(&db, StatsSelectSql() + " WHERE " + condition);
    if (!st.IsPrepared()) return false;
    const int step = st.Step();
    if (step < 0) return false;
    if (step == 1) stored.Read(st);
    st.Finalize();
    stored.accitem_id = accitemId;
    // Only the marked counters come from the grid; the others keep their stored values. With a
    // mask of 5, counters 0 and 2 are copied.
    for (int c = 0; c < kStatCounterCount; ++c)
      if (counters & (1u << c)) stored.Counter(c) = r.stats.Counter(c);
    if (newDay) stored.sDate = *newDay;
    stored.mtime = NowSeconds();
    return ReplaceStatsRows(db, {stored}, condition, false);
  });
  if (!saved) return false;
  // The shown row takes the day and time only after the transaction succeeded, so a failed date
  // change leaves the old day on screen.
  r.stats.sDate = stored.sDate;
  r.stats.mtime = stored.mtime;
  RecomputeTotal();
  return true;
}
