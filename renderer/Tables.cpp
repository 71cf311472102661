// GetTable (code -2), FindText (24), MoveTextCursor (25) and SelectElement (31).
#include <algorithm>

#include "download/TextFields.h"
#include "renderer/PagePatterns.h"
#include "renderer/Replies.h"
#include "renderer/ZemboBrowserCefRenderer.h"

namespace renderer {

using nlohmann::json;

namespace {

// A cell as the page function read it ([plain text, html], or null for a position no
// cell covers): every LF becomes CR LF in both texts, a no-break space a space in the
// plain text.
TableCell ToCell(const json& v) {
  TableCell cell;
  if (!v.is_array() || v.size() != 2) return cell;
  cell.text = NbspToSpace(LfToCrLf(v[0].get<std::string>()));
  cell.html = LfToCrLf(v[1].get<std::string>());
  return cell;
}

// Cell kinds 1 and 2 read markup only; the others read the plain text through the
// page-helper script.
bool KindReadsText(int kind) { return kind != 1 && kind != 2; }

}  // namespace

BrowserResult ZemboBrowserCefRenderer::GetTable(TableMatrix& table, const std::string& argument,
                                                const std::string& frameId, browser::PageChannel& page) {
  PageScope scope(page, frameId, helper_);
  TableSpec spec;
  if (!spec.Parse(argument, kWindowDialect)) return {-1, {}};
  if (spec.source() == 1) {
    table = table_;
    if (table.rows.empty() || table.rows.front().empty()) return {-1, {}};
    if (spec.transpose() != 0) table = table.Transpose();
    return {0, {}};
  }
  if (spec.source() != 0) return {-1, {}};
  const json v = scope.Value("zbGetTable",
                             json::array({Generation(), spec.headerRows(), spec.minColumns(), spec.maxColumns(),
                                          spec.transpose() != 0, spec.cellKind()}),
                             KindReadsText(spec.cellKind()));
  if (v.is_string()) return {-1, v.get<std::string>()};  // "mtc"
  if (!v.is_array()) return {-1, {}};
  table.rows.clear();
  table.rows.reserve(v.size());
  for (const auto& row : v) {
    std::vector<TableCell> cells;
    cells.reserve(row.size());
    for (const auto& c : row) cells.push_back(ToCell(c));
    table.rows.push_back(std::move(cells));
  }
  if (spec.transpose() != 0) table = table.Transpose();
  return {0, {}};
}

BrowserResult ZemboBrowserCefRenderer::FindText(const std::string& argument, const std::string& frameId,
                                                browser::PageChannel& page) {
  std::string rest = argument;
  const std::string pattern = CutField(rest, kCh4);
  PageScope scope(page, frameId, helper_);
  const json found = scope.Value("zbFindText", json::array({pattern}), true);
  return found == json(true) ? BrowserResult{0, {}} : BrowserResult{-1, {}};
}

BrowserResult ZemboBrowserCefRenderer::MoveTextCursor(const std::string& argument, const std::string& frameId,
                                                      browser::PageChannel& page) {
  std::string rest = argument;
  const std::string direction = CutField(rest, kCh4);
  PageScope scope(page, frameId, helper_);
  const json r = scope.Value("zbMoveTextCursor", json::array({direction, Generation(2)}), true);
  if (r == json(0)) {
    // Two resets: every walk starts afresh, and the table walk stands before the table.
    mark_generation_ = Generation(2);
    return {0, {}};
  }
  if (r == json(-2)) mark_generation_ = Generation(1);  // found, but not among the tables
  return {-1, {}};
}

BrowserResult ZemboBrowserCefRenderer::SelectElement(const std::string& argument, const std::string& frameId,
                                                     browser::PageChannel& page) {
  std::string rest = argument;
  std::string head = CutField(rest, kCh3);
  const int mode = CutIntField(head);
  const int columns = CutIntField(head);
  const std::string tag = CutField(rest, kCh4);
  const std::string elementPattern = CutField(rest, kCh4);
  const std::string rowPattern = CutField(rest, kCh4);
  const std::string cellPattern = CutField(rest, kCh4);
  const int kind = CutIntField(rest);
  if (mode != 0) return {-1, {}};
  PagePattern elementRe(elementPattern, PatternKind::Loose);
  PagePattern rowRe(rowPattern, PatternKind::Loose);
  PagePattern cellRe(cellPattern, PatternKind::Loose);
  PageScope scope(page, frameId, helper_);

  const bool rowAll = !rowPattern.empty();    // rows among all descendants, by pattern
  const bool cellAll = !cellPattern.empty();  // cells among all descendants, by pattern
  const PageObject walk = scope.Object("zbWalkPeek", json::array({Generation(), tag}));
  // Candidates' markup in growing batches: a match is usually near the front.
  int from = 0;
  for (int batch = 4;; batch = std::min(batch * 2, 256)) {
    const json html = scope.ValueOn(walk, "zbCandidateHtml", json::array({from, batch}));
    if (html.empty()) break;
    for (std::size_t i = 0; i < html.size(); ++i) {
      const int j = from + static_cast<int>(i);
      try {
        if (!elementRe.Matches(html[i].get<std::string>())) continue;
        json rowIndexes = nullptr;
        if (rowAll) {
          const json rows = scope.ValueOn(walk, "zbRowsHtml", json::array({j, true}));
          rowIndexes = json::array();
          for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rowRe.Matches(rows[r].get<std::string>())) rowIndexes.push_back(r);
          }
          if (rowIndexes.empty()) continue;
        }
        json cellIndexes = nullptr;
        if (cellAll) {
          const json cells = scope.ValueOn(walk, "zbCellsHtml", json::array({j, rowAll, rowIndexes, true}));
          cellIndexes = json::array();
          for (const auto& rowCells : cells) {
            json chosen = json::array();
            for (std::size_t k = 0; k < rowCells.size(); ++k) {
              if (cellRe.Matches(rowCells[k].get<std::string>())) chosen.push_back(k);
            }
            cellIndexes.push_back(std::move(chosen));
          }
        }
        const json t = scope.ValueOn(walk, "zbReadElementTable",
                                     json::array({j, rowAll, rowIndexes, cellAll, cellIndexes, columns, kind}),
                                     KindReadsText(kind));
        if (!t.is_object()) continue;  // no rows or no columns: the next candidate
        const json& rows = t["rows"];
        table_.Assign(static_cast<int>(rows.size()), t["columns"].get<int>());
        for (std::size_t r = 0; r < rows.size(); ++r) {
          for (std::size_t k = 0; k < rows[r].size(); ++k) table_.rows[r][k] = ToCell(rows[r][k]);
        }
        return {0, {}};
      } catch (...) {
        CommitWalkQuietly(scope, walk, j);
        throw;
      }
    }
    from += static_cast<int>(html.size());
  }
  table_ = TableMatrix();
  CommitWalk(scope, walk, -1);
  return {-1, {}};
}

}  // namespace renderer
