/*
 * Builds small pieces of SQL text: quoted strings and names, conditions on ids, placeholder lists
 * and dotted names. The results are plain strings for the caller to join into a statement.
 */
#include "db/SqlText.h"

std::string SqlQuoteName(std::string_view name) {
  std::string text = "\"";
  for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

// For example, it's becomes it''s, which SQL reads as one quote inside a string.
std::string SqlEscapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string SqlQuote(std::string_view text) { return "'" + SqlEscapeQuotes(text) + "'"; }

std::string MakeIdCondition(std::string_view column, std::int64_t id) {
  std::string out = " (";
  out += column;
  // Id 0 stands for no id, and "= NULL" would match no row in SQL.
  if (id == 0)
    out += " IS NULL ";
  else
    out += "=" + std::to_string(id);
  out += ")";
  return out;
}

std::string MakeAccItemIdInList(std::span<const std::int64_t> ids) {
  std::string out = " (accitem_id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ")) ";
  return out;
}

// 3 gives "(?,?,?)"; 1 or less gives "(?)".
std::string MakePlaceholders(int n) {
  std::string out = "(?";
  for (int i = 1; i < n; ++i) out += ",?";
  out += ")";
  return out;
}

std::string JoinDottedName(std::string_view a, std::string_view b, std::string_view c,
                           std::string_view d) {
  std::string out;
  out.append(a).append(".").append(b);
  if (!c.empty()) {
    out.append(".").append(c);
    if (!d.empty()) out.append(".").append(d);
  }
  return out;
}
