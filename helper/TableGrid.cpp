#include "helper/TableGrid.h"

#include <algorithm>

namespace helper {

namespace {

// The texts a cell gives in a mode.
TableCell CellOfMode(const PageCell& cell, int mode) {
  switch (mode) {
    case 1: return {{}, cell.inner};
    case 2: return {{}, cell.outer};
    case 3: return {cell.text, cell.inner};
    default: return {cell.text, {}};
  }
}

std::size_t TextBytesOfMode(const PageCell& cell, int mode) {
  switch (mode) {
    case 1: return cell.inner.size();
    case 2: return cell.outer.size();
    case 3: return cell.text.size() + cell.inner.size();
    default: return cell.text.size();
  }
}

// Where a cell lands in the grid.
struct Placement {
  const PageCell* cell;
  int row, column, columns, rows;
};

}  // namespace

int GridWidth(const PageTable& table) {
  std::vector<long long> widths(table.size(), 0);
  long long widest = 0;
  for (std::size_t r = 0; r < table.size(); ++r) {
    const auto& cells = table[r];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const long long span = c + 1 == cells.size() ? 1 : std::max(cells[c].colSpan, 1);
      const std::size_t reach = static_cast<std::size_t>(std::max(cells[c].rowSpan, 1));
      for (std::size_t k = r; k < table.size() && k < r + reach; ++k) widths[k] += span;
    }
    if (!cells.empty()) widest = std::max(widest, widths[r]);
  }
  return static_cast<int>(std::min<long long>(widest, 1'000'000));
}

unsigned CellPartsOfMode(int mode) {
  switch (mode) {
    case 1: return kCellInner;
    case 2: return kCellOuter;
    case 3: return kCellInner | kCellText;
    default: return kCellText;
  }
}

BrowserResult ReadTableGrid(const PageTable& table, int mode, int width, TableMatrix& grid) {
  if (width > kMaxGridWidth) {
    grid = TableMatrix();
    return {};
  }
  if (table.size() > kMaxTableRows) return {-1, "mtr"};
  const int rows = static_cast<int>(table.size());
  // Where every cell lands, and what the grid takes, before a text is copied. (A cell's
  // texts are within the page's own limit and it covers at most 50,000 x 200 slots:
  // the sum stops long before it could overflow.)
  std::size_t bytes = table.size() * static_cast<std::size_t>(width) * sizeof(TableCell);
  if (bytes > kMaxTableBytes) return {-1, "mtb"};
  std::vector<Placement> placements;
  std::vector<std::vector<bool>> filled(table.size(), std::vector<bool>(static_cast<std::size_t>(width), false));
  for (int r = 0; r < rows; ++r) {
    auto& rowFilled = filled[static_cast<std::size_t>(r)];
    int i = 0;
    for (const PageCell& cell : table[static_cast<std::size_t>(r)]) {
      while (i < width && rowFilled[static_cast<std::size_t>(i)]) ++i;
      if (i >= width) break;
      const int cs = std::min(std::max(cell.colSpan, 1), width - i);
      const int rs = std::min(std::max(cell.rowSpan, 1), rows - r);
      bytes += TextBytesOfMode(cell, mode) * static_cast<std::size_t>(cs) * static_cast<std::size_t>(rs);
      if (bytes > kMaxTableBytes) return {-1, "mtb"};
      for (int y = r; y < r + rs; ++y)
        for (int x = i; x < i + cs; ++x) filled[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = true;
      placements.push_back({&cell, r, i, cs, rs});
      i += cs;
    }
  }
  TableMatrix out;
  out.Assign(rows, width);
  for (const Placement& p : placements) {
    const TableCell value = CellOfMode(*p.cell, mode);
    for (int y = p.row; y < p.row + p.rows; ++y)
      for (int x = p.column; x < p.column + p.columns; ++x)
        out.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = value;
  }
  grid = std::move(out);
  return {};
}

}  // namespace helper
