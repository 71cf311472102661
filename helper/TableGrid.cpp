#include "helper/TableGrid.h"

#include <algorithm>

namespace helper {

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

TableMatrix ReadTableGrid(const PageTable& table, int mode, int width) {
  TableMatrix grid;
  if (width > kMaxGridWidth) return grid;
  const int rows = static_cast<int>(table.size());
  grid.Assign(rows, width);
  std::vector<std::vector<bool>> filled(table.size(), std::vector<bool>(static_cast<std::size_t>(width), false));
  for (int r = 0; r < rows; ++r) {
    int i = 0;
    for (const PageCell& cell : table[static_cast<std::size_t>(r)]) {
      if (i >= width) break;
      auto& rowFilled = filled[static_cast<std::size_t>(r)];
      while (i < width && rowFilled[static_cast<std::size_t>(i)]) ++i;
      if (i >= width) break;
      TableCell value;
      switch (mode) {
        case 1: value.html = cell.inner; break;
        case 2: value.html = cell.outer; break;
        case 3: value.html = cell.inner; value.text = cell.text; break;
        default: value.text = cell.text; break;
      }
      const int cs = std::min(std::max(cell.colSpan, 1), width - i);
      const int rs = std::min(std::max(cell.rowSpan, 1), rows - r);
      for (int y = r; y < r + rs; ++y) {
        for (int x = i; x < i + cs; ++x) {
          grid.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = value;
          filled[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = true;
        }
      }
      i += cs;
    }
  }
  return grid;
}

}  // namespace helper
