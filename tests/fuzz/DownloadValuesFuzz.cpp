// Fuzz target: value patterns and the value readers. Input: a value pattern, a line
// feed, then the text it is applied to. Bad expressions and exceeded match limits
// throw std::runtime_error by design; nothing else may escape, and the readers never
// crash on any text.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "db/Currency.h"
#include "download/Expand.h"
#include "download/StatTable.h"
#include "download/TextFields.h"
#include "download/Values.h"

namespace {

bool PublishOnce() {
  CurrencyTables t;
  t.currencies = {{0, 0, "USD", "US Dollar", 0}, {1, 0, "EUR", "Euro", 0}, {2, 1, "XEU", "Pegged", 0.5}};
  t.rates.baseDay = 19000;
  t.rates.rows = {{1.1, 0.0}, {0.55, 0.55}};
  PublishCurrencyTables(t);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool published = PublishOnce();
  (void)published;
  const std::string input = SanitizeUtf8(std::string(reinterpret_cast<const char*>(data), size));
  const std::size_t split = input.find('\n');
  const std::string pattern = input.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);
  const Dialect& dialect = kWindowDialect;

  StepData step;
  StepEntry entry;
  entry.account.accitem_id = 40;
  entry.account.subVal = "abc";
  step.entries.push_back(entry);
  step.current = &step.entries.front();
  step.dfrom = 19000;
  step.dto = 19030;
  CStatRow row;
  CPayoutItem payout;
  try {
    AssignCellValues(step, row, payout, pattern, text, dialect);
  } catch (const std::runtime_error&) {
  }
  row = CStatRow(19001);
  try {
    AssignScrapedValue(step, row, payout, pattern, text, dialect);
  } catch (const std::runtime_error&) {
  }

  std::int64_t value = 0;
  int day = 0;
  ParseAmount(text, value);
  ParseNumberText(AmountFormat{".", ",", true}, text, pattern.substr(0, 6), value);
  ParseDateText(pattern, text, 1, 0, 2024, day);
  DecodeHtmlEntities(text);
  NormalizeCellText(text);
  try {
    FormatDayNumber(19000 + static_cast<int>(size % 4000), pattern, dialect);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
