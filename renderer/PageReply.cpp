#include "renderer/PageReply.h"

#include <algorithm>
#include <limits>

#include "renderer/Replies.h"

namespace renderer {

using nlohmann::json;

const json& ReplyList(const json& v, std::size_t maxItems) {
  if (!v.is_array() || v.size() > maxItems) throw BadReply();
  return v;
}

const json& ReplyStrings(const json& v, std::size_t maxItems) {
  for (const auto& s : ReplyList(v, maxItems)) ReplyString(s);
  return v;
}

const json& ReplyTuples(const json& v, std::size_t width) {
  for (const auto& t : ReplyList(v)) {
    if (ReplyStrings(t, width).size() != width) throw BadReply();
  }
  return v;
}

const json& ReplyMember(const json& v, std::string_view key) {
  if (!v.is_object()) throw BadReply();
  const auto it = v.find(key);
  if (it == v.end()) throw BadReply();
  return *it;
}

const std::string& ReplyString(const json& v) {
  if (!v.is_string()) throw BadReply();
  return v.get_ref<const std::string&>();
}

int ReplyInt(const json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) throw BadReply();
    return static_cast<int>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) throw BadReply();
  const auto n = v.get<std::int64_t>();
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) throw BadReply();
  return static_cast<int>(n);
}

const PageObject& ReplyObject(const PageObject& o) {
  if (!o.isObject()) throw BadReply();
  return o;
}

BrowserResult ReadTableReply(const json& rows, std::size_t columns, TableMatrix& table) {
  ReplyList(rows);
  if (rows.size() > kMaxTableRows) return {-1, "mtr"};
  if (columns == 0) {
    for (const auto& row : rows) columns = std::max(columns, ReplyList(row).size());
  }
  // The empty cells alone must fit (rows and columns are bounded, so no overflow).
  if (columns > kMaxTableBytes / sizeof(TableCell)) return {-1, "mtb"};
  std::size_t bytes = rows.size() * columns * sizeof(TableCell);
  if (bytes > kMaxTableBytes) return {-1, "mtb"};

  TableMatrix out;
  out.rows.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<TableCell> cells(columns);
    const std::size_t n = std::min(ReplyList(row).size(), columns);
    for (std::size_t k = 0; k < n; ++k) {
      const json& c = row[k];
      if (c.is_null()) continue;
      if (ReplyStrings(c, 2).size() != 2) throw BadReply();
      bytes += c[0].get_ref<const std::string&>().size() + c[1].get_ref<const std::string&>().size();
      if (bytes > kMaxTableBytes) return {-1, "mtb"};
      cells[k].text = NbspToSpace(LfToCrLf(c[0].get_ref<const std::string&>()));
      cells[k].html = LfToCrLf(c[1].get_ref<const std::string&>());
    }
    out.rows.push_back(std::move(cells));
  }
  table = std::move(out);
  return {0, {}};
}

BrowserResult ReadSpanTableReply(const json& reply, SpanTable& table) {
  SpanTable out;
  try {
    out = SpanTable::FromJson(reply);
  } catch (const std::exception&) {
    throw BadReply();
  }
  if (static_cast<std::size_t>(out.rows) > kMaxTableRows) return {-1, "mtr"};
  // With rows and columns bounded the positions cannot overflow, nor can the texts:
  // together they are within one DevTools message, each repeated at most rows x columns
  // times.
  if (static_cast<std::size_t>(out.columns) > kMaxTableBytes / sizeof(TableCell)) return {-1, "mtb"};
  if (out.ExpandedBytes() > kMaxTableBytes) return {-1, "mtb"};
  for (SpanTable::Cell& cell : out.cells) {
    cell.texts.text = NbspToSpace(LfToCrLf(cell.texts.text));
    cell.texts.html = LfToCrLf(cell.texts.html);
  }
  table = std::move(out);
  return {0, {}};
}

}  // namespace renderer
