// GetTable (code -2), FindText (24), MoveTextCursor (25) and SelectElement (31).
#include <algorithm>

#include "download/Failures.h"
#include "download/TextFields.h"
#include "renderer/PagePatterns.h"
#include "renderer/PageReply.h"
#include "renderer/PageCommandSet.h"

namespace renderer {

using nlohmann::json;

namespace {

// Cell kinds 1 and 2 read markup only; the others read the plain text through the
// page-helper script.
bool KindReadsText(int kind) { return kind != 1 && kind != 2; }

// A table read from the page has at most this many columns.
constexpr int kMaxColumns = 200;

// The table limits as the page functions take them: [rows, bytes, fixed bytes per cell].
json TableLimits() { return json::array({kMaxTableRows, kMaxTableBytes, sizeof(TableCell)}); }

// A step that found no table that fits says how many tables the document has; the
// count is a diagnostic only: when it cannot be read the step fails without it.
BrowserResult NoTableFits(PageScope& scope) {
  try {
    const json count = scope.EvaluateRaw("document.getElementsByTagName('table').length", true);
    if (count.contains("value") && count["value"].is_number_integer())
      return {-1, TablesSeenText(count["value"].get<int>())};
  } catch (const std::exception&) {
  }
  return {-1, {}};
}

}  // namespace

BrowserResult ZemboBrowserCefRenderer::GetTable(SpanTable& table, const std::string& argument,
                                                const std::string& frameId, browser::PageChannel& page) {
  PageScope scope(page, frameId, helper_);
  TableSpec spec;
  if (!spec.Parse(argument, kWindowDialect)) return {-1, {}};
  if (spec.source() == 1) {
    if (table_.rows.empty() || table_.rows.front().empty()) return {-1, {}};
    table = SpanTable::FromMatrix(table_);
    if (spec.transpose() != 0) table = table.Transpose();
    return {0, {}};
  }
  if (spec.source() != 0) return {-1, {}};
  const json v = scope.Value("zbGetTable",
                             json::array({Generation(), spec.headerRows(), spec.minColumns(), spec.maxColumns(),
                                          spec.transpose() != 0, spec.cellKind(), TableLimits()}),
                             KindReadsText(spec.cellKind()));
  if (v.is_null()) return NoTableFits(scope);
  if (v.is_string()) {
    // The page function's own refusals; any other text is no reply of it.
    const std::string& refusal = ReplyString(v);
    if (refusal != "mtc" && refusal != "mtr" && refusal != "mtb") throw BadReply();
    return {-1, refusal};
  }
  BrowserResult r = ReadSpanTableReply(v, table);
  if (r.code != 0) return r;
  if (table.columns > kMaxColumns) return {-1, "mtc"};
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
  const PageObject walk = ReplyObject(scope.Object("zbWalkPeek", json::array({Generation(), tag})));
  // Candidates' markup in growing batches: a match is usually near the front.
  int from = 0;
  for (int batch = 4;; batch = std::min(batch * 2, 256)) {
    const json html = scope.ValueOn(walk, "zbCandidateHtml", json::array({from, batch}));
    if (ReplyStrings(html, static_cast<std::size_t>(batch)).empty()) break;
    for (std::size_t i = 0; i < html.size(); ++i) {
      const int j = from + static_cast<int>(i);
      try {
        if (!elementRe.Matches(ReplyString(html[i]))) continue;
        json rowIndexes = nullptr;
        if (rowAll) {
          const json rows = ReplyStrings(scope.ValueOn(walk, "zbRowsHtml", json::array({j, true})));
          rowIndexes = json::array();
          for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rowRe.Matches(ReplyString(rows[r]))) rowIndexes.push_back(r);
          }
          if (rowIndexes.empty()) continue;
        }
        json cellIndexes = nullptr;
        if (cellAll) {
          const json cells = scope.ValueOn(walk, "zbCellsHtml", json::array({j, rowAll, rowIndexes, true}));
          cellIndexes = json::array();
          for (const auto& rowCells : ReplyList(cells)) {
            json chosen = json::array();
            for (std::size_t k = 0; k < ReplyStrings(rowCells).size(); ++k) {
              if (cellRe.Matches(ReplyString(rowCells[k]))) chosen.push_back(k);
            }
            cellIndexes.push_back(std::move(chosen));
          }
        }
        const json t = scope.ValueOn(
            walk, "zbReadElementTable",
            json::array({j, rowAll, rowIndexes, cellAll, cellIndexes, columns, kind, TableLimits()}),
            KindReadsText(kind));
        if (t.is_null()) continue;  // no rows or no columns: the next candidate
        BrowserResult r{-1, t.is_string() ? ReplyString(t) : std::string()};
        if (r.text != "mtr" && r.text != "mtb") {
          const int width = ReplyInt(ReplyMember(t, "columns"));
          if (width <= 0 || (columns != 0 && width != columns)) throw BadReply();
          r = ReadTableReply(ReplyMember(t, "rows"), static_cast<std::size_t>(width), table_);
        }
        if (r.code != 0) {
          // Too large a table: the element is taken, and there is no element table.
          table_ = TableMatrix();
          CommitWalk(scope, walk, j);
        }
        return r;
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
