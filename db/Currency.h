#pragma once
// Currencies and weekly exchange rates.
//
// The currency table (the [currency] rows, ordered by currency_id; an id is also the
// currency's index) and the rate table form one immutable snapshot. Readers take the
// current snapshot (GetCurrencyTables) and use it for a whole conversion; writers
// (start-up, definitions update) build a new value and publish it, so an update never
// races a conversion on another thread.
//
// Rate table: base day B and one row per currency 1..R (row k-1 for currency k); entry
// w of a row is the value of one unit of that currency in units of currency 0 during
// days B+7w .. B+7w+6. Currency 0 has no row; its rate is 1.0.
//
// A conversion that has no usable rate (no rows, rows without weeks, an index outside
// 0..R, a missing week, a rate that is not a positive number) finds no factor
// (FindFactor); GetFactor then uses 1.0 and logs its cause once per published table, and
// the sums that added such an amount say so (CStatRow::noRate), so the totals shown can
// be marked.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QDatabase;
class QStatement;

struct CCurrencyItem {
  std::int64_t currency_id = 0;
  std::int64_t main_id = 0;  // the currency it is pegged to; 0 = none
  std::string code;
  std::string displayName;
  double toMainRatio = 0;  // units of the main currency per unit (when main_id is set)

  // Columns col.. as currency_id, main_id, code, displayName, toMainRatio; returns the
  // next column.
  int Read(const QStatement& st, int col = 0);
};

class CExchangeRates {
 public:
  int baseDay = 0;  // B; 0 = not set yet
  std::vector<std::vector<double>> rows;

  // True when there are rows and all have the same number of weeks.
  bool IsValid() const;
  // The factor that turns an amount of `source` on `day` into `target` (target first):
  // rate(source) / rate(target) of the day's week. Day 0 and days after the last week
  // use the last week, days before B week 0.
  double GetFactor(int day, int target, int source) const;
  // The same factor; false (and the cause logged) when there is no usable rate.
  bool FindFactor(int day, int target, int source, double& factor) const;
  // The first day after the table's last week (B + 7 x weeks of row 0); 0 without rows.
  int EndDay() const;
  // Setting 153's text: "1", B, the row count, then per row its week count and rates,
  // each followed by one blank; rates with 6 significant digits ("%g").
  std::string Serialize() const;
  // "#<rows>:" + "<weeks>;" per row + "#".
  void AppendSummary(std::string& out) const;
};

struct CurrencyTables {
  std::vector<CCurrencyItem> currencies;
  CExchangeRates rates;
};

// "scsd": a rate series starts before the table's base day.
class RateSeriesError : public std::runtime_error {
 public:
  RateSeriesError() : std::runtime_error("scsd") {}
};

// Result texts of a rates text merge (shown to the user unchanged).
inline constexpr std::string_view kRatesEmpty = "no exr";       // empty rates text
inline constexpr std::string_view kRatesIncomplete = "exr ni";  // rows of unequal length
inline constexpr std::string_view kRatesRefused = "exr bad";    // malformed or out of bounds

// The latest week index a series or stored row may reach (weeks after B).
inline constexpr int kMaxRateWeek = 10000;

// ---- operations on a table value ----

// B = 0 and R empty rows, R being the currency_id of the last currency.
void ResetExchangeRates(CurrencyTables& tables);
// Setting 153's text into the rates. A row count other than expectedRows, or a text
// that is malformed, has a rate that is not a positive number or a row longer than
// kMaxRateWeek + 1 weeks, removes all rows (the table is then not valid). True when
// the rows were read.
bool DeserializeExchangeRates(CExchangeRates& rates, std::string_view text, int expectedRows);
// Writes one series into the row of `currency` (1..R; others are ignored, as is a
// series without rates): sets B when it is 0, grows the row to start week + rate count
// (new weeks take the first rate) and overwrites those weeks. Throws RateSeriesError
// when start < B.
void StoreRateSeries(CExchangeRates& rates, int start, int currency, const std::vector<double>& series);
// Merges a rates text ("k,start,r0,r1,...|..."; "0" = no rates) with the derived series
// of pegged currencies. Returns "" when the table is valid afterwards, kRatesIncomplete
// when it is not, kRatesEmpty for an empty text; kRatesRefused leaves `tables`
// unchanged. Throws RateSeriesError (tables unchanged).
std::string ParseRates(CurrencyTables& tables, std::string_view text);

// ---- the process's tables ----

std::shared_ptr<const CurrencyTables> GetCurrencyTables();
void PublishCurrencyTables(CurrencyTables tables);

// "SELECT <5 columns> FROM [currency]" [+ " WHERE " + condition]; appends the rows.
// True when stepping ended without error.
bool LoadCurrencyRows(QDatabase& db, std::vector<CCurrencyItem>& out, std::string_view condition);
// Loads the currency table ordered by currency_id and publishes it with an empty rate
// table (ResetExchangeRates). Ids that are not 0, 1, 2, ... are logged. False when the
// query failed (nothing published then).
bool LoadCurrencies(QDatabase& db);
// Publishes the rates of setting 153's text (the caller reads the setting and calls
// this only when the row exists); expects one row per currency after currency 0.
void LoadSavedExchangeRates(std::string_view setting153);
// A definitions update's rates text: reloads the currencies first when the current
// rate table is not valid, merges the text (ParseRates) and publishes the result
// (except after kRatesRefused or RateSeriesError, which is passed on). Returns
// ParseRates' text; on "" `serialized` receives the text to store as setting 153.
std::string ApplyRatesText(QDatabase& db, std::string_view text, std::string& serialized);
// A complete rates text in place of the current rates (the reference-rates source, whose
// series may start before the stored base day): the text goes into an empty rate table
// of the current currencies (ParseRates), which is published only when it is valid.
// Returns ParseRates' text; on "" `serialized` receives the text to store as setting 153.
std::string ReplaceRatesText(std::string_view text, std::string& serialized);

// ---- lookups in the current table ----

std::optional<CCurrencyItem> GetCurrencyItem(int index);
// The code; "?" for an index outside the table.
std::string CurrencyCodeAt(int index);
// The display name; "" for -1, "?" for other indexes outside the table.
std::string GetCurrencyName(int index);
// Index of the first currency whose code equals `code`, ASCII case-insensitively; -1.
int FindCurrencyIndex(std::string_view code);
// True when b is pegged to a or a to b (main_id 0 never links).
bool AreCurrenciesLinked(int a, int b);

// ---- conversion ----

// GetFactor of the current rate table; 1.0 when target equals source.
double GetExchangeFactor(int day, int target, int source);
// FindFactor of the current rate table: nullopt when a conversion between different
// currencies has no usable rate (GetExchangeFactor then gives 1.0).
std::optional<double> FindExchangeFactor(int day, int target, int source);
// The download window's form: the factor from `from` into `to`, in the same direction
// as GetExchangeFactor(day, to, from).
double ExchangeFactor(int from, int to, int day);
// value x factor truncated toward zero, saturated at the int64 limits; NaN gives 0
// (logged).
std::int64_t ConvertAmount(std::int64_t value, double factor);
// Adds `value` (currency source) to `sum` (currency target) at day's rate. Without a
// rate it is added 1:1 and `marked` is set when it is not zero; a marked value marks
// the sum too, so every total that holds an unconverted amount can say so.
void AddConvertedAmount(std::int64_t& sum, bool& marked, std::int64_t value, bool valueMarked, int day,
                        int target, int source);

// Where the conversion and loading diagnostics go (one line each, no line end);
// nullptr restores the default (standard error).
using CurrencyLogSink = void (*)(std::string_view line);
void SetCurrencyLogSink(CurrencyLogSink sink);
