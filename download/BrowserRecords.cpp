#include "download/BrowserRecords.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "db/Base64.h"
#include "download/TextFields.h"

namespace {

// More header patterns than any table has rows; a request beyond it does not parse
// (it would only allocate empty patterns).
constexpr int kMaxHeaderPatterns = 10000;

constexpr std::string_view kPlainPrefix = "{{t}}";
constexpr std::string_view kHtmlPrefix = "{{h}}";

}  // namespace

BrowserResult BrowserResult::FromException(const std::exception& e) { return {-1, e.what()}; }

nlohmann::json BrowserResult::ToJson() const {
  nlohmann::json j = nlohmann::json::object();
  j["err"] = code;
  if (!text.empty()) j["msg"] = text;
  return j;
}

std::string DumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- TableMatrix ----

void TableMatrix::Assign(int rowCount, int columnCount) {
  rows.assign(static_cast<std::size_t>(std::max(rowCount, 0)),
              std::vector<TableCell>(static_cast<std::size_t>(std::max(columnCount, 0))));
}

TableMatrix TableMatrix::Transpose() const {
  TableMatrix out;
  const int columns = ColumnCount();
  out.Assign(columns, static_cast<int>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < static_cast<std::size_t>(columns) && c < rows[r].size(); ++c)
      out.rows[c][r] = rows[r][c];
  return out;
}

nlohmann::json TableMatrix::ToJson() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json cells = nlohmann::json::array();
    for (const TableCell& cell : row) cells.push_back(nlohmann::json::array({cell.text, cell.html}));
    out.push_back(std::move(cells));
  }
  return out;
}

TableMatrix TableMatrix::FromJson(const nlohmann::json& value) {
  if (!value.is_array()) throw std::runtime_error("table: not an array");
  TableMatrix out;
  out.rows.reserve(value.size());
  for (const auto& row : value) {
    if (!row.is_array()) throw std::runtime_error("table: row is not an array");
    std::vector<TableCell> cells;
    cells.reserve(row.size());
    for (const auto& cell : row) {
      if (!cell.is_array() || cell.size() != 2)
        throw std::runtime_error("table: cell is not a pair");
      cells.push_back({cell.at(0).get<std::string>(), cell.at(1).get<std::string>()});
    }
    out.rows.push_back(std::move(cells));
  }
  return out;
}

// ---- TableSpec ----

int TakeCellFormat(std::string& text, int defaultFormat) {
  if (text.starts_with(kPlainPrefix)) {
    text.erase(0, kPlainPrefix.size());
    return 0;
  }
  if (text.starts_with(kHtmlPrefix)) {
    text.erase(0, kHtmlPrefix.size());
    return 1;
  }
  return defaultFormat;
}

bool TableSpec::Parse(std::string_view argument, const Dialect& dialect) {
  *this = TableSpec();
  std::string rest(argument);
  std::string head = CutField(rest, kCh3);
  const int count = std::clamp(dialect.headerNumbers, 0, static_cast<int>(std::size(numbers)));
  for (int i = 0; i < count; ++i) numbers[i] = CutIntField(head, dialect.argumentInts);
  if (headerRows() > kMaxHeaderPatterns) return false;
  const int patternCount = std::max(headerRows(), 0);
  const int defaultFormat = cellKind() != 0 ? 1 : 0;
  while (!rest.empty()) {
    std::string group = CutField(rest, kCh3);
    TableColumnSpec spec;
    spec.column = CutIntField(group, dialect.argumentInts);
    spec.name = CutField(group, kCh4);
    spec.cellFormat = TakeCellFormat(spec.name, defaultFormat);
    spec.patterns.reserve(static_cast<std::size_t>(patternCount));
    for (int i = 0; i < patternCount; ++i)
      spec.patterns.emplace_back(dialect.headerPatternsTrimmed ? TrimBlanks(CutField(group, kCh4))
                                                               : CutField(group, kCh4));
    columns.push_back(std::move(spec));
  }
  return true;
}

// ---- list replies ----

BrowserResult AppendTextTriples(const nlohmann::json& list, std::vector<TextTriple>& out) {
  try {
    if (!list.is_array()) throw std::runtime_error("list: not an array");
    for (std::size_t i = 0; i < list.size(); i += 3)
      out.push_back({list.at(i).get<std::string>(), list.at(i + 1).get<std::string>(),
                     list.at(i + 2).get<std::string>()});
  } catch (const std::exception& e) {
    return BrowserResult::FromException(e);
  }
  return {};
}

// ---- page mirror ----

std::string ZbTabScript(const TableMatrix& table) {
  std::string text;
  for (const auto& row : table.rows) {
    for (const TableCell& cell : row) {
      text += cell.html;
      text += kCh4;
      text += cell.text;
      text += kCh4;
    }
    text += kCh3;
  }
  return "if (!window._ZB_tab) window._ZB_tab = []; window._ZB_tab[window._ZB_tab.length] = '" +
         Base64EncodeToString(text.data(), text.size()) + "';";
}
