#pragma once
// A page table read into the grid that the statistics reading works on: merged cells
// are repeated in every grid cell they cover. The width counts the last cell of a row
// as one column whatever its colspan (so a trailing "colspan=5" does not widen the
// table), and a table wider than 200 columns is left empty (it never matches).
#include "download/BrowserRecords.h"
#include "helper/Page.h"

namespace helper {

inline constexpr int kMaxGridWidth = 200;

// The largest width of a row once its own cells (and the rowspans reaching into it)
// are counted; rows without cells of their own do not count.
int GridWidth(const PageTable& table);

// Cell text modes of a table column: 0 text; 1 inner HTML; 2 outer HTML;
// 3 inner HTML and text.
unsigned CellPartsOfMode(int mode);

// The grid of `width` columns into `grid`: each cell takes the next unfilled position
// of its row, its spans cut to the grid. The table limits hold for the grid as it
// would be, counted before anything is copied: a merged cell's texts count once for
// every slot it covers. Past them: -1 "mtr" (rows) or "mtb" (bytes), grid untouched.
BrowserResult ReadTableGrid(const PageTable& table, int mode, int width, TableMatrix& grid);

}  // namespace helper
