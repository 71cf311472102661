/*
 * Turns the grid model into text cells, measures them through a width callback and splits the rows
 * into pages. The calls go in one order: TreeGridPrintTable, MeasurePrintTable, then FitToPage,
 * which fills the page starts that FirstRow and EndRow read. Lengths in the layout stay in the
 * measure's unit throughout; fitting changes only the scale and the page starts, so a layout can
 * be fitted again to another page.
 */
#include "reports/TreeGridPrint.h"

#include <algorithm>
#include <numeric>
#include <variant>

#include "reports/TreeGrid.h"

namespace {

// A missing cell becomes an empty, left-aligned one, so the row still has one cell per printed
// column.
PrintCell PrintCellOf(const GridCell* cell) {
  PrintCell out;
  if (!cell) return out;
  out.text = CellText(*cell);
  out.colour = CellColour(*cell);
  out.rightAligned = std::holds_alternative<CCellStatCurr>(*cell) || std::holds_alternative<CCellStatNumber>(*cell) ||
                     std::holds_alternative<CCellPercentage>(*cell) || std::holds_alternative<CCellCompare>(*cell);
  return out;
}

// The widest line of a text, and its number of lines.
double WidestLine(const std::string& text, bool bold, const MeasureText& measure) {
  double widest = 0;
  std::size_t from = 0;
  for (;;) {
    // On the last line `end` is npos and the oversized count is cut by substr: "ab\nc" measures
    // "ab", then "c".
    const std::size_t end = text.find('\n', from);
    widest = std::max(widest, measure(text.substr(from, end - from), bold));
    if (end == std::string::npos) return widest;
    from = end + 1;
  }
}

int LineCount(const std::string& text) { return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

PrintTable TreeGridPrintTable(const TreeGridModel& model, std::string title) {
  PrintTable table;
  table.title = std::move(title);
  std::vector<int> ids;
  for (int p = 0; p < model.columnCount(); ++p) {
    const GridColumn& c = model.ColumnAt(p);
    if (!c.shown || c.width <= 0) continue;
    // The index counts printed columns only: with one hidden column before the tree column at
    // position 2, this stores 1.
    if (c.id == 0) table.treeColumn = static_cast<int>(ids.size());
    ids.push_back(c.id);
    table.captions.push_back(c.caption);
  }
  for (const TreeRow* row : model.FlatRows()) {
    PrintRow line;
    // The root is not counted, so its direct children get indent 0 and their children 1.
    for (const TreeRow* p = row->parent(); p && p != model.root(); p = p->parent()) ++line.indent;
    for (int id : ids) line.cells.push_back(PrintCellOf(model.FindCell(row, id)));
    table.rows.push_back(std::move(line));
  }
  PrintRow totals;
  totals.bold = true;
  for (int id : ids) totals.cells.push_back(PrintCellOf(model.FindCell(nullptr, id)));
  // The totals row is added even when the grid shows no rows, so the table has at least one row.
  table.rows.push_back(std::move(totals));
  return table;
}

PrintLayout MeasurePrintTable(const PrintTable& table, const MeasureText& measure, double lineHeight) {
  PrintLayout l;
  l.lineHeight = lineHeight;
  l.padding = lineHeight / 3;
  l.indentWidth = lineHeight;
  l.titleHeight = 2 * lineHeight;
  l.headerHeight = lineHeight + l.padding;
  const std::size_t columns = table.captions.size();
  l.columnWidths.assign(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) l.columnWidths[c] = WidestLine(table.captions[c], true, measure);
  for (const PrintRow& row : table.rows) {
    int lines = 1;
    for (std::size_t c = 0; c < columns && c < row.cells.size(); ++c) {
      const std::string& text = row.cells[c].text;
      double width = WidestLine(text, row.bold, measure);
      // The indent takes room beside the text: depth 2 at line height 12 adds 24.
      if (static_cast<int>(c) == table.treeColumn) width += row.indent * l.indentWidth;
      l.columnWidths[c] = std::max(l.columnWidths[c], width);
      lines = std::max(lines, LineCount(text));
    }
    l.rowHeights.push_back(lines * lineHeight + l.padding);
  }
  // Padding comes after the maximum is found, once for each side: text 50 wide with padding 4
  // gives a column of 58.
  for (double& w : l.columnWidths) w += 2 * l.padding;
  l.tableWidth = std::max(std::accumulate(l.columnWidths.begin(), l.columnWidths.end(), 0.0),
                          WidestLine(table.title, true, measure));
  l.tableHeight = l.titleHeight + l.headerHeight + std::accumulate(l.rowHeights.begin(), l.rowHeights.end(), 0.0);
  return l;
}

double FitScale(const PrintLayout& l, double pageWidth) {
  // The table is only ever shrunk: 800 on a width of 600 gives 0.75, and a width of 0 or less
  // gives 1.
  return l.tableWidth > pageWidth && pageWidth > 0 ? pageWidth / l.tableWidth : 1.0;
}

bool PrefersLandscape(const PrintLayout& l, double portraitWidth, double landscapeWidth) {
  return FitScale(l, landscapeWidth) > FitScale(l, portraitWidth);
}

void FitToPage(PrintLayout& l, double pageWidth, double pageHeight) {
  // The row heights are unscaled, so the page height is divided by the scale: 1000 at scale 0.5
  // holds 2000 units, less title and captions.
  l.scale = FitScale(l, pageWidth);
  // Each page repeats the title and the captions; a row taller than the rest of a page
  // still gets a page of its own.
  const double room = pageHeight / l.scale - l.titleHeight - l.headerHeight;
  l.pageStarts = {0};
  double used = 0;
  for (std::size_t r = 0; r < l.rowHeights.size(); ++r) {
    // With room 100 and three rows of 40, the third would reach 120 and starts page 2. Without the
    // test for `used > 0`, an overtall first row would leave an empty page before it.
    if (used > 0 && used + l.rowHeights[r] > room) {
      l.pageStarts.push_back(r);
      used = 0;
    }
    used += l.rowHeights[r];
  }
}

std::size_t PrintLayout::FirstRow(int page) const { return pageStarts.at(static_cast<std::size_t>(page - 1)); }

// A page ends where the next starts, the last one at `rowCount`: starts {0, 2} with 3 rows give
// [0, 2) and [2, 3).
std::size_t PrintLayout::EndRow(int page, std::size_t rowCount) const {
  return page < pageCount() ? pageStarts.at(static_cast<std::size_t>(page)) : rowCount;
}
