#pragma once
// The printed grid (File > Print and Print Preview) without windows, laid out as a
// spreadsheet prints: every shown column on the page's width.
//
// PrintTable is the grid as shown: the title, the shown columns in display order under
// their captions, every shown row (the tree column indented by the row's depth) and the
// footer (the totals) last, in bold; cells keep their colour and alignment.
// PrintLayout measures it with the printer's font (any unit, through a callback); the
// sheet is turned the way its printable width holds the table at the larger scale
// (PrefersLandscape); FitToPage then scales the table down until every column fits the
// printable width and splits the rows into pages, each with the title and the column
// captions on top.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "reports/Formatting.h"

class TreeGridModel;

struct PrintCell {
  std::string text;  // lines separated by '\n' (compare cells)
  TextColour colour = TextColour::Default;
  bool rightAligned = false;  // values
};

struct PrintRow {
  std::vector<PrintCell> cells;  // one per column
  int indent = 0;                // tree depth of the row (first column of the tree)
  bool bold = false;             // the totals row
};

struct PrintTable {
  std::string title;
  std::vector<std::string> captions;
  int treeColumn = -1;  // the column indented by depth (the tree column's position)
  std::vector<PrintRow> rows;
};

PrintTable TreeGridPrintTable(const TreeGridModel& model, std::string title);

// Measures a line of text: its width in the unit of the layout.
using MeasureText = std::function<double(const std::string& text, bool bold)>;

struct PrintLayout {
  // Measured, in the measure's unit: column widths (padding included), the height of
  // one text line and of each part.
  std::vector<double> columnWidths;
  double indentWidth = 0;   // one step of the tree's indent
  double padding = 0;       // left and right of a cell's text
  double lineHeight = 0;
  double titleHeight = 0;   // the title line and the gap under it
  double headerHeight = 0;  // the captions' row
  std::vector<double> rowHeights;
  double tableWidth = 0;    // the columns, or the title when it is wider
  double tableHeight = 0;   // title, captions and every row

  // Set by FitToPage: the factor from the measure's unit to the page's (at most 1) and
  // the first row of each page.
  double scale = 1;
  std::vector<std::size_t> pageStarts;

  int pageCount() const { return static_cast<int>(pageStarts.size()); }
  // The rows of page `page` (1-based): [first, last).
  std::size_t FirstRow(int page) const;
  std::size_t EndRow(int page, std::size_t rowCount) const;
};

PrintLayout MeasurePrintTable(const PrintTable& table, const MeasureText& measure, double lineHeight);
// `pageWidth` x `pageHeight`: the printable area in the page's unit.
void FitToPage(PrintLayout& layout, double pageWidth, double pageHeight);
// The scale FitToPage gives the table on a printable width (in the layout's unit).
double FitScale(const PrintLayout& layout, double pageWidth);
// True when the sheet's printable width turned (landscape) prints the table larger than
// upright (portrait); upright when both hold it at full size, so more rows fit a page.
bool PrefersLandscape(const PrintLayout& layout, double portraitWidth, double landscapeWidth);
