#pragma once
// The statistics table two benchmarks read: a header row, `rows` days from `firstDay`
// (oldest first, or newest first) with clicks, sales and an amount written "1,234.50",
// and a total row the date pattern skips; and the table request that reads it (a date,
// three counters by header).
#include <string>

#include "db/DayNumber.h"
#include "download/StatTable.h"
#include "download/TextFields.h"

namespace benchdata {

inline TableMatrix MakeStatsTable(int firstDay, int rows, bool newestFirst = false) {
  TableMatrix t;
  t.rows.push_back({{"Date", "Date"}, {"Clicks", "Clicks"}, {"Sales", "Sales"}, {"Amount", "Amount"}});
  for (int i = 0; i < rows; ++i) {
    const std::string date = FormatDate(firstDay + (newestFirst ? rows - 1 - i : i), "%Y-%m-%d");
    const std::string amount = std::to_string(1000 + i) + "," + std::to_string(100 + i % 900) + ".50";
    t.rows.push_back({{date, date}, {std::to_string(i * 3), ""}, {std::to_string(i % 7), ""}, {amount, ""}});
  }
  t.rows.push_back({{"Total", ""}, {"x", ""}, {"y", ""}, {"z", ""}});
  return t;
}

inline TableSpec MakeStatsTableSpec() {
  const std::string A(1, kCh4);
  const std::string G(1, kCh3);
  const std::string arg = "1" + A + "0" + G + "1" + A + "{{!date:d:%Y-%m-%d}}" + A + "^Date$" + G + "0" + A +
                          "{{!rawHits:i}}" + A + "Clicks" + G + "0" + A + "{{!salesNum:i}}" + A + "Sales" +
                          G + "0" + A + "{{!totalAmt:c:.,a}}" + A + "Amount";
  TableSpec spec;
  spec.Parse(arg, kWindowDialect);
  return spec;
}

}  // namespace benchdata
