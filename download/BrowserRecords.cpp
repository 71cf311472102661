/*
 * Converts tables between a plain grid and a list of cells with spans, parses table requests, and
 * reads list replies. A grid turned into spans can cross as JSON and be expanded again, each
 * merged cell's texts then being copied to every position it covers. Expand and ExpandedBytes rely
 * on non-negative positions and sizes, which FromJson enforces on what it reads. Malformed JSON
 * leaves the table reader as an exception, but the list reader turns it into a result code.
 */
#include "download/BrowserRecords.h"

#include <algorithm>
#include <cstdint>
#include <limits>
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
  // A negative count is raised to 0 first; cast directly to size_t it would become an enormous
  // size.
  rows.assign(static_cast<std::size_t>(std::max(rowCount, 0)),
              std::vector<TableCell>(static_cast<std::size_t>(std::max(columnCount, 0))));
}

TableMatrix TableMatrix::Transpose() const {
  TableMatrix out;
  const int columns = ColumnCount();
  out.Assign(columns, static_cast<int>(rows.size()));
  // The first row sets the width, so cells of a longer later row are dropped: rows of 2 and 3
  // cells give 2 rows of 2.
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < static_cast<std::size_t>(columns) && c < rows[r].size(); ++c)
      out.rows[c][r] = rows[r][c];
  return out;
}

// ---- SpanTable ----

SpanTable SpanTable::FromMatrix(const TableMatrix& matrix) {
  SpanTable out;
  out.rows = static_cast<int>(matrix.rows.size());
  out.columns = matrix.ColumnCount();
  for (std::size_t r = 0; r < matrix.rows.size(); ++r) {
    const auto& row = matrix.rows[r];
    // A row shorter than the first adds fewer cells, and Expand later leaves those positions
    // empty.
    for (std::size_t c = 0; c < row.size() && c < static_cast<std::size_t>(out.columns); ++c)
      out.cells.push_back({static_cast<int>(r), static_cast<int>(c), 1, 1, row[c]});
  }
  return out;
}

TableMatrix SpanTable::Expand() const {
  TableMatrix out;
  out.Assign(rows, columns);
  // Spans are clipped at the table's edge, and where two cells overlap the later one in the list
  // wins. A cell at row 1, column 0 with 2 rows and 1 column fills (1,0) and (2,0).
  for (const Cell& cell : cells)
    for (int y = cell.row; y < cell.row + cell.rows && y < rows; ++y)
      for (int x = cell.column; x < cell.column + cell.columns && x < columns; ++x)
        out.rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = cell.texts;
  return out;
}

SpanTable SpanTable::Transpose() const {
  SpanTable out;
  out.rows = columns;
  out.columns = rows;
  out.cells.reserve(cells.size());
  // Position and span are both swapped, so row 0, column 2, size 1 x 3 becomes row 2, column 0,
  // size 3 x 1.
  for (const Cell& cell : cells) out.cells.push_back({cell.column, cell.row, cell.columns, cell.rows, cell.texts});
  return out;
}

std::size_t SpanTable::ExpandedBytes() const {
  // Computed from the spans alone, so the size is known before Expand allocates anything. A 2 x 3
  // cell with 10 bytes of text and 20 of HTML adds 180 bytes to the fixed part.
  std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * sizeof(TableCell);
  for (const Cell& cell : cells)
    bytes += (cell.texts.text.size() + cell.texts.html.size()) * static_cast<std::size_t>(cell.rows) *
             static_cast<std::size_t>(cell.columns);
  return bytes;
}

nlohmann::json SpanTable::ToJson() const {
  nlohmann::json list = nlohmann::json::array();
  for (const Cell& cell : cells)
    list.push_back(nlohmann::json::array({cell.row, cell.column, cell.rows, cell.columns, cell.texts.text, cell.texts.html}));
  return {{"rows", rows}, {"columns", columns}, {"cells", std::move(list)}};
}

SpanTable SpanTable::FromJson(const nlohmann::json& value) {
  // Reads through 64 bits so that a number too large for int is refused instead of being cut down;
  // a fraction or a float such as 2.0 is refused too.
  const auto number = [](const nlohmann::json& v) {
    if (!v.is_number_integer() || v.get<std::int64_t>() < std::numeric_limits<int>::min() ||
        v.get<std::int64_t>() > std::numeric_limits<int>::max())
      throw std::runtime_error("table: a size is not an int");
    return static_cast<int>(v.get<std::int64_t>());
  };
  if (!value.is_object()) throw std::runtime_error("table: not an object");
  SpanTable out;
  out.rows = number(value.at("rows"));
  out.columns = number(value.at("columns"));
  if (out.rows < 0 || out.columns < 0) throw std::runtime_error("table: a negative size");
  const nlohmann::json& list = value.at("cells");
  if (!list.is_array()) throw std::runtime_error("table: cells are not an array");
  out.cells.reserve(list.size());
  for (const auto& c : list) {
    if (!c.is_array() || c.size() != 6) throw std::runtime_error("table: a cell is not six values");
    Cell cell{number(c[0]), number(c[1]), number(c[2]), number(c[3]), {c[4].get<std::string>(), c[5].get<std::string>()}};
    // The order matters: once row and column are known to be non-negative, the subtraction cannot
    // overflow, whereas row + rows could. In a table of 5 rows, a cell at row 3 may span at most
    // 2.
    if (cell.row < 0 || cell.column < 0 || cell.rows < 1 || cell.columns < 1 || cell.rows > out.rows - cell.row ||
        cell.columns > out.columns - cell.column)
      throw std::runtime_error("table: a cell outside the table");
    out.cells.push_back(std::move(cell));
  }
  return out;
}

// ---- TableSpec ----

int TakeCellFormat(std::string& text, int defaultFormat) {
  // Only one prefix is taken, so "{{t}}{{h}}x" gives 0 and leaves "{{h}}x".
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
  // The clamp keeps the loop inside the array. A dialect with 8 numbers leaves the ninth at 0.
  const int count = std::clamp(dialect.headerNumbers, 0, static_cast<int>(std::size(numbers)));
  for (int i = 0; i < count; ++i) numbers[i] = CutIntField(head, dialect.argumentInts);
  if (headerRows() > kMaxHeaderPatterns) return false;
  const int patternCount = std::max(headerRows(), 0);
  const int defaultFormat = cellKind() != 0 ? 1 : 0;
  // With 2 header rows, a group of the fields 3, "{{h}}Name", "Date" and "Sum" gives column 3,
  // name "Name", format 1 and the patterns "Date" and "Sum".
  while (!rest.empty()) {
    std::string group = CutField(rest, kCh3);
    TableColumnSpec spec;
    spec.column = CutIntField(group, dialect.argumentInts);
    spec.name = CutField(group, kCh4);
    spec.cellFormat = TakeCellFormat(spec.name, defaultFormat);
    spec.patterns.reserve(static_cast<std::size_t>(patternCount));
    // Runs the full count even when the group has fewer fields, so every specification has one
    // pattern per header row; surplus fields are ignored.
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
    // The at() calls below throw past the end, before push_back runs, so no partial triple is
    // stored: five strings append one triple and then fail.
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

std::optional<std::string> ZbTabText(const TableMatrix& table) {
  // The text is encoded as it is walked, a piece at a time: a table whose merged cells
  // stand in many positions never has its text in memory beside its Base64.
  std::size_t bytes = 0;
  // Counts exactly what the second walk will add, two separators per cell and one per row, so the
  // limit is tested before any output is allocated.
  for (const auto& row : table.rows) {
    for (const TableCell& cell : row) bytes += cell.html.size() + cell.text.size() + 2;
    ++bytes;
  }
  if (bytes > kMaxZbTabBytes) return std::nullopt;
  std::string out;
  // Base64 writes 4 characters for every 3 bytes begun: 10 bytes reserve 16.
  out.reserve((bytes + 2) / 3 * 4);
  // Must stay a multiple of 3: full pieces then encode without padding, and their joined output
  // equals the Base64 of the whole text.
  constexpr std::size_t kPiece = 3 * 16384;
  std::string piece;
  const auto add = [&](std::string_view text) {
    while (!text.empty()) {
      const std::size_t n = std::min(text.size(), kPiece - piece.size());
      piece.append(text.substr(0, n));
      text.remove_prefix(n);
      // Emptying a full piece at once leaves room for at least one byte on the next pass, so the
      // loop always advances.
      if (piece.size() == kPiece) {
        out += Base64EncodeToString(piece.data(), piece.size());
        piece.clear();
      }
    }
  };
  const std::string_view ch3(&kCh3, 1), ch4(&kCh4, 1);
  for (const auto& row : table.rows) {
    for (const TableCell& cell : row) {
      add(cell.html);
      add(ch4);
      add(cell.text);
      add(ch4);
    }
    add(ch3);
  }
  // The remainder is the one piece whose length may not divide by 3, so padding can appear only at
  // the very end.
  out += Base64EncodeToString(piece.data(), piece.size());
  return out;
}
