/*
 * Keeps the currency list and weekly rates as one shared snapshot and converts amounts with it.
 * Each change works on a private copy of the tables: the text is parsed, series are written into
 * rows, pegged currencies are derived, and PublishCurrencyTables then swaps the result in under a
 * mutex. Conversions fetch the current snapshot, pick a week and divide two rates; a missing rate
 * is logged and leaves the amount unconverted. The currencies have to be loaded before saved
 * rates, because their number decides how many rows are accepted. The mutex covers the pointer
 * only, not a writer's whole copy, edit and publish, so writers have to follow one another.
 */
#include "db/Currency.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

#include "db/QDatabase.h"
#include "db/TextUtil.h"

namespace {

// Causes that are logged once per published table.
enum LogCause : unsigned {
  // Each cause is one bit of g_logged, so a new cause needs a bit of its own.
  kLogNoRows = 1u << 0,
  kLogNoWeeks = 1u << 1,
  kLogBadIndex = 1u << 2,
  kLogMissingWeek = 1u << 3,
  kLogBadRate = 1u << 4,
  kLogNaN = 1u << 5,
};

std::atomic<CurrencyLogSink> g_sink{nullptr};
std::atomic<unsigned> g_logged{0};

void Log(std::string_view line) {
  // The load pairs with the release store in SetCurrencyLogSink, so a thread that sees the new
  // sink also sees what was set up before it.
  if (CurrencyLogSink sink = g_sink.load(std::memory_order_acquire)) {
    sink(line);
    return;
  }
  // A string_view need not end in a zero byte, hence the explicit length.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void LogOnce(LogCause cause, std::string_view line) {
  // fetch_or returns the bits as they were before, so of several threads that meet the same cause
  // at once only one finds its bit clear and logs.
  if ((g_logged.fetch_or(cause, std::memory_order_relaxed) & cause) == 0) Log(line);
}

struct Published {
  std::mutex mutex;
  // Starts as an empty table rather than null, so readers can use the pointer before anything is
  // loaded.
  std::shared_ptr<const CurrencyTables> tables = std::make_shared<const CurrencyTables>();
};

Published& GetPublished() {
  // Built at the first call, which the language makes thread-safe and independent of the order in
  // which globals are initialised.
  static Published published;
  return published;
}

// Zero has to fail as well as NaN and infinity, since FindFactor divides by a rate.
bool IsUsableRate(double r) { return std::isfinite(r) && r > 0; }

// A whole item as a decimal integer / number; false when anything is left over.
bool ParseIntItem(std::string_view item, int& out) {
  const char* last = item.data() + item.size();
  auto [ptr, ec] = std::from_chars(item.data(), last, out);
  return !item.empty() && ec == std::errc() && ptr == last;
}

bool ParseRateItem(std::string_view item, double& out) {
  const char* last = item.data() + item.size();
  auto [ptr, ec] = std::from_chars(item.data(), last, out, std::chars_format::general);
  // from_chars also accepts "inf" and "nan" as whole items; IsUsableRate turns them away here.
  return !item.empty() && ec == std::errc() && ptr == last && IsUsableRate(out);
}

void AppendInt(std::string& out, std::int64_t v) {
  // The longest int64 takes 20 characters, so to_chars cannot run out of room.
  char buffer[24];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, ptr);
}

void AppendRate(std::string& out, double v) {
  char buffer[64];
  // to_chars ignores the locale and writes a point, which ParseRateItem needs to read it back. Six
  // digits round the value: 1.2345678 is stored as 1.23457.
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
  out.append(buffer, ptr);
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, whatever the locale; other bytes, such as those of UTF-8 letters,
    // must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// StoreRateSeries, refusing a series that would reach past kMaxRateWeek: false, and
// nothing changed, then.
bool StoreSeriesChecked(CExchangeRates& rates, int start, int currency,
                        const std::vector<double>& series) {
  const auto r = static_cast<std::int64_t>(rates.rows.size());
  // An ignored series counts as success, so ParseRates goes on with the next one.
  if (currency < 1 || currency > r || series.empty()) return true;
  const std::int64_t base = rates.baseDay == 0 ? start : rates.baseDay;
  // Thrown before anything is written, so the rates stay as they were.
  if (start < base) throw RateSeriesError();
  // With base day 100, a series of 3 rates from day 114 starts at week 14 / 7 = 2 and ends at week
  // 4. An empty row grows to 5 weeks: weeks 0 and 1 take the first rate, weeks 2 to 4 the series.
  // A start within a week, such as 117, counts for that same week 2.
  const std::int64_t first_week = (static_cast<std::int64_t>(start) - base) / 7;
  const auto n = static_cast<std::int64_t>(series.size());
  if (first_week + n - 1 > kMaxRateWeek) return false;
  rates.baseDay = static_cast<int>(base);
  std::vector<double>& row = rates.rows[static_cast<std::size_t>(currency - 1)];
  // Rows only grow here; weeks after the end of the series keep their old rates.
  if (static_cast<std::int64_t>(row.size()) < first_week + n)
    row.resize(static_cast<std::size_t>(first_week + n), series.front());
  for (std::int64_t i = 0; i < n; ++i)
    row[static_cast<std::size_t>(first_week + i)] = series[static_cast<std::size_t>(i)];
  return true;
}

struct Series {
  int currency = 0;
  int start = 0;
  std::vector<double> rates;
};

// Reads "k,start,r0,r1,...|..." strictly; false for any malformed item.
bool ReadSeriesList(std::string_view text, std::vector<Series>& out) {
  std::string rest(text);
  for (;;) {
    std::string item = CutToken(rest, '|');
    if (item.empty()) break;
    Series s;
    if (!ParseIntItem(CutToken(item, ','), s.currency)) return false;
    if (!ParseIntItem(CutToken(item, ','), s.start)) return false;
    while (!item.empty()) {
      const std::string value = CutToken(item, ',');
      if (value.empty()) break;
      double rate = 0;
      if (!ParseRateItem(value, rate)) return false;
      s.rates.push_back(rate);
    }
    out.push_back(std::move(s));
  }
  return true;
}

}  // namespace

// ---- CCurrencyItem ----

int CCurrencyItem::Read(const QStatement& st, int col) {
  // Each getter returns the next column to read, so the order here must match the SELECT list in
  // LoadCurrencyRows.
  col = st.GetInt64(col, currency_id);
  col = st.GetInt64(col, main_id);
  col = st.GetText(col, code);
  col = st.GetText(col, displayName);
  return st.GetDouble(col, toMainRatio);
}

// ---- CExchangeRates ----

bool CExchangeRates::IsValid() const {
  if (rows.empty()) return false;
  // Rows that all have zero weeks pass too, as after ResetExchangeRates; a valid table therefore
  // need not hold a rate, and FindFactor tests for weeks itself.
  for (const auto& row : rows)
    if (row.size() != rows.front().size()) return false;
  return true;
}

double CExchangeRates::GetFactor(int day, int target, int source) const {
  double factor = 1.0;
  return FindFactor(day, target, source, factor) ? factor : 1.0;
}

bool CExchangeRates::FindFactor(int day, int target, int source, double& factor) const {
  factor = 1.0;
  if (target == source) return true;
  if (rows.empty()) {
    LogOnce(kLogNoRows, "currency: no exchange rates loaded; amounts are not converted");
    return false;
  }
  const auto weeks = static_cast<std::int64_t>(rows.front().size());
  if (weeks == 0) {
    LogOnce(kLogNoWeeks, "currency: the exchange-rate table has no weeks yet; amounts are not converted");
    return false;
  }
  // With base day 100 and 5 weeks, day 115 gives 15 / 7 = week 2, day 140 gives 5 and is held at
  // week 4, and day 90 gives -1 and is raised to week 0.
  std::int64_t week = (static_cast<std::int64_t>(day) - baseDay) / 7;
  // Day 0 needs its own test: it usually lies before the base day and would otherwise end up in
  // week 0 instead of the last one.
  if (day == 0 || week >= weeks) week = weeks - 1;
  if (week < 0) week = 0;

  const auto r = static_cast<std::int64_t>(rows.size());
  auto rate = [&](int index, double& out) {
    if (index == 0) {
      out = 1.0;
      return true;
    }
    if (index < 0 || index > r) {
      LogOnce(kLogBadIndex, "currency: conversion with a currency index outside the table");
      return false;
    }
    const std::vector<double>& row = rows[static_cast<std::size_t>(index - 1)];
    // The week was limited by the first row's length, but rows can differ after an incomplete
    // merge was published, so each row is checked again.
    if (week >= static_cast<std::int64_t>(row.size())) {
      LogOnce(kLogMissingWeek, "currency: a currency has no rate for the week; not converted");
      return false;
    }
    out = row[static_cast<std::size_t>(week)];
    if (!IsUsableRate(out)) {
      LogOnce(kLogBadRate, "currency: an exchange rate is not a positive number; not converted");
      return false;
    }
    return true;
  };
  double from = 1.0;
  double to = 1.0;
  if (!rate(source, from) || !rate(target, to)) return false;
  // Both rates are in units of currency 0: a source worth 2.0 and a target worth 0.5 give 4, so
  // 100 of the source become 400 of the target.
  factor = from / to;
  return true;
}

int CExchangeRates::EndDay() const {
  if (rows.empty()) return 0;
  // Base day 100 with 5 weeks gives 135; the last week covers days 128 to 134.
  return static_cast<int>(baseDay + 7 * static_cast<std::int64_t>(rows.front().size()));
}

std::string CExchangeRates::Serialize() const {
  // Base day 100 with the rows {1.5, 2} and {0.25} gives "1 100 2 2 1.5 2 1 0.25 ", with the blank
  // at the end.
  std::string out = "1 ";
  AppendInt(out, baseDay);
  out += ' ';
  AppendInt(out, static_cast<std::int64_t>(rows.size()));
  out += ' ';
  for (const auto& row : rows) {
    AppendInt(out, static_cast<std::int64_t>(row.size()));
    out += ' ';
    for (double v : row) {
      AppendRate(out, v);
      out += ' ';
    }
  }
  return out;
}

void CExchangeRates::AppendSummary(std::string& out) const {
  // Rows of 2 weeks and 1 week give "#2:2;1;#", which shows unequal lengths at a glance.
  out += '#';
  AppendInt(out, static_cast<std::int64_t>(rows.size()));
  out += ':';
  for (const auto& row : rows) {
    AppendInt(out, static_cast<std::int64_t>(row.size()));
    out += ';';
  }
  out += '#';
}

// ---- operations on a table value ----

void ResetExchangeRates(CurrencyTables& tables) {
  tables.rates.baseDay = 0;
  // Cleared first because resize alone would keep the weeks already in the remaining rows.
  tables.rates.rows.clear();
  // R is the id of the last currency; ids equal positions (checked at loading).
  const std::size_t r = tables.currencies.empty() ? 0 : tables.currencies.size() - 1;
  tables.rates.rows.resize(r);
}

bool DeserializeExchangeRates(CExchangeRates& rates, std::string_view text, int expectedRows) {
  std::vector<std::string_view> tokens;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    // Runs of blanks and the blank that ends Serialize's text yield no empty tokens. The tokens
    // are views into `text` and are used only within this call.
    if (end > pos) tokens.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  auto refuse = [&] {
    rates.baseDay = 0;
    rates.rows.clear();
    return false;
  };
  std::size_t next = 0;
  auto read_int = [&](int& out) { return next < tokens.size() && ParseIntItem(tokens[next++], out); };

  int version = 0;
  int base = 0;
  int count = 0;
  if (!read_int(version) || !read_int(base) || !read_int(count)) return refuse();
  rates.baseDay = base;
  // Rows belong to currencies by position, so a table for another number of currencies is dropped
  // whole. The base day just read stays, whereas refuse() sets it back to 0.
  if (count != expectedRows) {
    rates.rows.clear();
    return false;
  }
  // Filled aside and moved in at the end, so `rates` never holds half a table.
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(count));
  for (auto& row : rows) {
    int weeks = 0;
    if (!read_int(weeks) || weeks < 0 || weeks > kMaxRateWeek + 1) return refuse();
    // Checked before the resize, so a week count is not allocated for unless the text has that
    // many tokens left.
    if (tokens.size() - next < static_cast<std::size_t>(weeks)) return refuse();
    row.resize(static_cast<std::size_t>(weeks));
    for (double& v : row)
      if (!ParseRateItem(tokens[next++], v)) return refuse();
  }
  rates.rows = std::move(rows);
  return true;
}

void StoreRateSeries(CExchangeRates& rates, int start, int currency,
                     const std::vector<double>& series) {
  StoreSeriesChecked(rates, start, currency, series);
}

std::string ParseRates(CurrencyTables& tables, std::string_view text) {
  if (text.empty()) return std::string(kRatesEmpty);
  // Merging goes into a copy, so neither a refusal nor a RateSeriesError thrown halfway touches
  // `tables`.
  CExchangeRates rates = tables.rates;
  if (text != "0") {
    std::vector<Series> list;
    if (!ReadSeriesList(text, list)) return std::string(kRatesRefused);
    const std::vector<CCurrencyItem>& cur = tables.currencies;
    // Series are applied in text order and later ones overwrite the same weeks. A pegged
    // currency's own series therefore replaces the derived one only when it comes after its main
    // currency's series. On a table without a base day the first stored series sets it, so no
    // later one may start earlier.
    for (const Series& s : list) {
      if (!StoreSeriesChecked(rates, s.start, s.currency, s.rates))
        return std::string(kRatesRefused);
      // Currencies pegged to the series' currency (or to the one it is pegged to)
      // follow it at their fixed ratio. A series for currency 0 changes nothing.
      if (s.currency <= 0 || s.currency >= static_cast<int>(cur.size()) || s.rates.empty())
        continue;
      const CCurrencyItem& c = cur[static_cast<std::size_t>(s.currency)];
      // t is the main currency of the peg group and q the series currency's ratio to it. If that
      // currency has ratio 0.5 and rate 0.4, the main currency gets 0.4 / 0.5 = 0.8, and another
      // one pegged to it at 0.25 gets 0.4 x 0.25 / 0.5 = 0.2.
      const std::int64_t t = c.main_id != 0 ? c.main_id : s.currency;
      const double q = c.main_id != 0 ? c.toMainRatio : 1.0;
      for (std::size_t m = 0; m < cur.size(); ++m) {
        if (static_cast<int>(m) == s.currency) continue;
        double multiplier = 0;
        if (static_cast<std::int64_t>(m) == t)
          multiplier = 1.0 / q;
        else if (cur[m].main_id != 0 && cur[m].main_id == t)
          multiplier = cur[m].toMainRatio / q;
        else
          continue;
        std::vector<double> copy = s.rates;
        bool usable = true;
        for (double& v : copy) {
          v *= multiplier;
          // A ratio of 0 makes the multiplier infinite or zero, and this test catches both. One
          // unusable week drops the whole derived series, while the other currencies of the group
          // still get theirs.
          usable = usable && IsUsableRate(v);
        }
        if (!usable) {
          Log("currency: a pegged currency's ratio gives no usable rate; its series is skipped");
          continue;
        }
        if (!StoreSeriesChecked(rates, s.start, static_cast<int>(m), copy))
          return std::string(kRatesRefused);
      }
    }
  }
  tables.rates = std::move(rates);
  return tables.rates.IsValid() ? std::string() : std::string(kRatesIncomplete);
}

// ---- the process's tables ----

std::shared_ptr<const CurrencyTables> GetCurrencyTables() {
  Published& p = GetPublished();
  // The lock lasts only as long as copying the pointer; the caller then reads its snapshot without
  // one.
  std::lock_guard lock(p.mutex);
  return p.tables;
}

void PublishCurrencyTables(CurrencyTables tables) {
  // Moved and allocated before the lock is taken, so readers wait only for the exchange.
  auto next = std::make_shared<const CurrencyTables>(std::move(tables));
  Published& p = GetPublished();
  std::shared_ptr<const CurrencyTables> previous;
  {
    std::lock_guard lock(p.mutex);
    previous = std::exchange(p.tables, std::move(next));
    // Clears the bits so that problems in the new table are logged again.
    g_logged.store(0, std::memory_order_relaxed);
  }
  // `previous` is released outside the lock.
}

bool LoadCurrencyRows(QDatabase& db, std::vector<CCurrencyItem>& out, std::string_view condition) {
  std::string sql =
      "SELECT [currency].[currency_id],[currency].[main_id],[currency].[code],"
      "[currency].[displayName],[currency].[toMainRatio] FROM [currency]";
  if (!condition.empty()) sql.append(" WHERE ").append(condition);
  QStatement st(&db, sql);
  if (!st.IsPrepared()) return false;
  for (;;) {
    // 0 ends the rows, a negative value is an error and anything else is a row. After an error the
    // rows already read stay in `out`.
    const int rc = st.Step();
    if (rc == 0) return true;
    if (rc < 0) return false;
    CCurrencyItem item;
    item.Read(st);
    out.push_back(std::move(item));
  }
}

bool LoadCurrencies(QDatabase& db) {
  CurrencyTables tables;
  // The "1" is a condition that is true for each row; it lets the ORDER BY follow the WHERE that
  // LoadCurrencyRows puts in front.
  if (!LoadCurrencyRows(db, tables.currencies, "1 ORDER BY [currency_id]")) return false;
  for (std::size_t i = 0; i < tables.currencies.size(); ++i) {
    // Position and id have to agree because ParseRates looks for a main currency by taking main_id
    // as a position.
    if (tables.currencies[i].currency_id != static_cast<std::int64_t>(i)) {
      Log("currency: the currency ids are not 0, 1, 2, ... without gaps; indexes follow positions");
      break;
    }
  }
  ResetExchangeRates(tables);
  PublishCurrencyTables(std::move(tables));
  return true;
}

void LoadSavedExchangeRates(std::string_view setting153) {
  CurrencyTables tables = *GetCurrencyTables();
  // The result is not needed: refused text leaves no rows, and that table is published too.
  // Conversions then find no rate, and the next ApplyRatesText reloads the currencies.
  DeserializeExchangeRates(tables.rates, setting153,
                           static_cast<int>(tables.currencies.size()) - 1);
  PublishCurrencyTables(std::move(tables));
}

std::string ApplyRatesText(QDatabase& db, std::string_view text, std::string& serialized) {
  // Reloading also empties the rates, so the merge starts from rows of equal length. The snapshot
  // must be taken after this, or it would be the old one.
  if (!GetCurrencyTables()->rates.IsValid()) LoadCurrencies(db);
  CurrencyTables tables = *GetCurrencyTables();
  std::string result = ParseRates(tables, text);
  if (result == kRatesRefused || result == kRatesEmpty) return result;
  // An incomplete result is published below but not serialized, so the caller's `serialized` stays
  // as it was.
  if (result.empty()) serialized = tables.rates.Serialize();
  PublishCurrencyTables(std::move(tables));
  return result;
}

std::string ReplaceRatesText(std::string_view text, std::string& serialized) {
  CurrencyTables tables = *GetCurrencyTables();
  // This also clears the base day, which lets the new series start before the old one.
  ResetExchangeRates(tables);
  std::string result = ParseRates(tables, text);
  // The new table exists only in this function until here, so on any other result conversions go
  // on with the current rates.
  if (!result.empty()) return result;
  serialized = tables.rates.Serialize();
  PublishCurrencyTables(std::move(tables));
  return result;
}

// ---- lookups ----

std::optional<CCurrencyItem> GetCurrencyItem(int index) {
  // Holding the pointer keeps the snapshot alive if another thread publishes meanwhile; the item
  // is returned as a copy and outlives it.
  auto tables = GetCurrencyTables();
  if (index < 0 || index >= static_cast<int>(tables->currencies.size())) return std::nullopt;
  return tables->currencies[static_cast<std::size_t>(index)];
}

std::string CurrencyCodeAt(int index) {
  auto item = GetCurrencyItem(index);
  return item ? item->code : "?";
}

std::string GetCurrencyName(int index) {
  if (index == -1) return {};
  auto item = GetCurrencyItem(index);
  return item ? item->displayName : "?";
}

int FindCurrencyIndex(std::string_view code) {
  auto tables = GetCurrencyTables();
  for (std::size_t i = 0; i < tables->currencies.size(); ++i)
    if (EqualsAsciiNoCase(tables->currencies[i].code, code)) return static_cast<int>(i);
  return -1;
}

bool AreCurrenciesLinked(int a, int b) {
  auto tables = GetCurrencyTables();
  const auto n = static_cast<int>(tables->currencies.size());
  if (a < 0 || b < 0 || a >= n || b >= n) return false;
  const CCurrencyItem& ca = tables->currencies[static_cast<std::size_t>(a)];
  const CCurrencyItem& cb = tables->currencies[static_cast<std::size_t>(b)];
  // Only a direct peg counts: two currencies pegged to the same third one are not linked, although
  // ParseRates derives each one's rates from the other's series.
  return (cb.main_id != 0 && cb.main_id == ca.currency_id) ||
         (ca.main_id != 0 && ca.main_id == cb.currency_id);
}

// ---- conversion ----

double GetExchangeFactor(int day, int target, int source) {
  // Answered without the lock or a table, so equal indexes give 1.0 even when they lie outside the
  // table.
  if (target == source) return 1.0;
  return GetCurrencyTables()->rates.GetFactor(day, target, source);
}

std::optional<double> FindExchangeFactor(int day, int target, int source) {
  if (target == source) return 1.0;
  double factor = 1.0;
  if (!GetCurrencyTables()->rates.FindFactor(day, target, source, factor)) return std::nullopt;
  return factor;
}

double ExchangeFactor(int from, int to, int day) { return GetExchangeFactor(day, to, from); }

std::int64_t ConvertAmount(std::int64_t value, double factor) {
  const double product = static_cast<double>(value) * factor;
  // Tested first because NaN fails both limit comparisons below and would reach the cast, which is
  // undefined for it. Zero times an infinite factor gives NaN.
  if (std::isnan(product)) {
    LogOnce(kLogNaN, "currency: an amount times its factor is not a number; 0 is used");
    return 0;
  }
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The largest int64, 2^63 - 1, has no exact double, so 2^63 itself must already saturate; -2^63
  // is exact and may still be cast. The cast drops the fraction: 199 x 0.5 gives 99, and -199 x
  // 0.5 gives -99.
  if (product >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (product < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(product);
}

void AddConvertedAmount(std::int64_t& sum, bool& marked, std::int64_t value, bool valueMarked, int day,
                        int target, int source) {
  const std::optional<double> rate = FindExchangeFactor(day, target, source);
  // At a factor of exactly 1.0 the integer is added directly, since a double cannot hold every
  // integer above 2^53.
  sum += !rate || *rate == 1.0 ? value : ConvertAmount(value, *rate);
  // A zero without a rate leaves the sum correct, so it does not mark it. The mark is only ever
  // set here, so one flag can run through a whole series of additions.
  marked = marked || valueMarked || (!rate && value != 0);
}

// The sink is called on whichever thread logs, so it must cope with calls from several at once.
void SetCurrencyLogSink(CurrencyLogSink sink) { g_sink.store(sink, std::memory_order_release); }
