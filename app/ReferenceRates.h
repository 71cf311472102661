#pragma once
// The weekly exchange-rate table from a public source: the euro foreign-exchange
// reference rates of the European Central Bank (eurofxref-hist.zip: one CSV file
// "Date,USD,JPY,...," with one line per working day, newest first, each value the units
// of a currency per euro, "N/A" where there is none).
//
// The file becomes the rates text of a definitions update (db/Currency.h): for every
// currency of the table that is not pegged, the value of one unit in units of currency
// 0, one rate per week (the last rate of the week's working days), from the week of a
// start day through the week of today. Currencies the file lacks keep the rates the
// table has; one without any takes its value in the currency table (toMainRatio, as
// units of currency 0; 1 when that is not a positive number) for every week, so the
// others keep theirs. Pegged ones follow their main currency through ParseRates. The text
// replaces the rate table (ReplaceRatesText) and goes to setting 153, with setting 174
// the day of the newest reference rate. A file that is not usable changes nothing.
//
// Fetching runs on a worker thread with the HTTP client's rules (TLS verified, time
// limits); everything that touches the tables and settings runs on the UI thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/Currency.h"
#include "settings/SettingIds.h"

class CStatInfoList;
class CStatsData;

// Setting 173 (setting::kRatesUrl) is the address of the reference file, empty = never
// fetched, absent = setting::kDefaultRatesUrl; setting 174 (setting::kRatesDay) the day
// number of the newest reference rate in the stored table.

// The largest file taken (the real one is well under 1 MiB zipped).
inline constexpr std::int64_t kMaxRatesFileBytes = 32 << 20;

struct ReferenceRates {
  std::vector<std::string> codes;  // the header's currency codes, in column order
  struct Day {
    int day = 0;
    std::vector<double> values;  // per code; 0 = none ("N/A")
  };
  std::vector<Day> days;  // ascending
  int newestDay() const { return days.empty() ? 0 : days.back().day; }
};

// The CSV text; nullopt with the reason for a text that is not the reference file (no
// header, no usable line).
std::optional<ReferenceRates> ParseReferenceRatesCsv(std::string_view csv, std::string& why);
// The zip archive: its first ".csv" entry through ParseReferenceRatesCsv.
std::optional<ReferenceRates> ReadReferenceRatesZip(std::string_view zip, std::string& why);

struct ReferenceRatesText {
  std::string text;                // the rates text; empty when none can be made
  std::string why;                 // why there is no text
  std::vector<std::string> notes;  // currencies that keep their rates or have none
};
// The rates text for `tables`' currencies from the Monday of `start`'s week through the
// week of `today` (the newest rate fills the weeks after the file's last day, the
// oldest those before its first).
ReferenceRatesText BuildReferenceRatesText(const ReferenceRates& rates, const CurrencyTables& tables,
                                           int start, int today);

// The address to fetch from (setting 173, else the default); empty: never.
std::string ReferenceRatesUrl(const CStatInfoList& settings);
// True when the currency table has currencies to convert and the rates in use are
// missing, or the newest reference rate (setting 174) is absent or lies more than a
// week before today.
bool ReferenceRatesDue(const CStatInfoList& settings, int today);
// The first day the table must cover: the oldest statistics or payout day, else today.
int OldestMoneyDay(CStatsData& db, int today);

// Builds the text from the current tables, replaces the rates, stores settings 153 and
// 174 (in `settings` and in one transaction in the database), then recounts the paid
// totals the new rates convert (RecountPaidTotals). Returns "" on success, else why
// nothing changed. `log` receives one line per note.
std::string ApplyReferenceRates(CStatsData& db, CStatInfoList& settings, const ReferenceRates& rates,
                                int today, const std::function<void(const std::string&)>& log);

// After the exchange rates changed: "##paid" and its mark of every account holding a
// payout in another currency, recounted in that account's currency (the one its list
// line shows), so "Payout to date" follows the rates without its Payout page being
// opened. The number of totals that changed; -1 when the recount failed (nothing
// changed).
int RecountPaidTotals(CStatsData& db);

// One fetch on a thread of its own: downloads the file, reads it and hands the rates
// (or the reason of the failure) to `done` on the worker thread. Cancel (and the
// destructor) stop a transfer at once and wait for the thread.
class ReferenceRatesFetch {
 public:
  using Done = std::function<void(std::optional<ReferenceRates> rates, std::string why)>;
  ReferenceRatesFetch() = default;
  ~ReferenceRatesFetch() { Cancel(); }
  ReferenceRatesFetch(const ReferenceRatesFetch&) = delete;
  ReferenceRatesFetch& operator=(const ReferenceRatesFetch&) = delete;

  // False when one is still running.
  bool Start(std::string url, Done done);
  bool running() const { return running_.load(); }
  void Cancel();

 private:
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> running_{false};
};
