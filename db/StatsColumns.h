#pragma once
// The [stats] columns in the order statistics rows read and bind them: accitem_id,
// sDate, the 13 counters, mtime. Every SELECT and INSERT of [stats] names its columns
// through this list (the table's physical order differs after schema upgrades).
#include <string>
#include <string_view>

// "[stats].[accitem_id],[stats].[sDate],...,[stats].[mtime]" with prefix "[stats]",
// or "[accitem_id],[sDate],..." with an empty prefix.
inline std::string MakeStatsColumnList(std::string_view prefix) {
  static constexpr std::string_view kColumns[] = {
      "accitem_id", "sDate",       "rawHits", "unHits",   "salesNum", "rebillNum",
      "refundNum",  "cbackNum",    "points",  "totalAmt", "impressions", "regNum",
      "turnover",   "salesAmt",    "rebillAmt", "mtime"};
  std::string out;
  for (std::string_view c : kColumns) {
    if (!out.empty()) out += ',';
    if (!prefix.empty()) out.append(prefix).append(".");
    out.append("[").append(c).append("]");
  }
  return out;
}
