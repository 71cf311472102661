/*
 * Turns a zipped table of per-euro currency values into weekly rates against the table's currency
 * 0 and puts them to use. A fetch downloads and parses on its worker thread and hands over either
 * rates or a reason. ApplyReferenceRates then builds the text, replaces the rates in use, stores
 * them and recounts the paid totals, in that order, because the recount has to see the new rates.
 * Failures travel as reason strings, and a day's value of 0 means "none" from the parser through
 * to the weekly series.
 */
#include "app/ReferenceRates.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <unordered_map>

#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "db/ProgramItems.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "platform/HttpClient.h"

namespace {

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

// The fields are views into the line, so the text must outlive them. Empty fields in the middle
// stay, which keeps values aligned with the header: "2024-01-05,1.09,,7.4," gives four fields, the
// third one empty.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    // Without a further comma, comma is npos and substr takes the whole rest.
    fields.push_back(TrimLine(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  // Every line ends with a comma: no empty last field.
  if (!fields.empty() && fields.back().empty()) fields.pop_back();
  return fields;
}

bool IsCurrencyCode(std::string_view code) {
  return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// "YYYY-MM-DD" -> day number; 0 when it is not a date.
int ParseIsoDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return 0;
  // The number must fill all n characters. from_chars accepts a minus sign, so a month of "-1"
  // gets through here and is refused by the range test below.
  auto number = [&](std::size_t at, std::size_t n, int& out) {
    const char* first = text.data() + at;
    auto [ptr, ec] = std::from_chars(first, first + n, out);
    return ec == std::errc() && ptr == first + n;
  };
  int y = 0, m = 0, d = 0;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return 0;
  if (y < 1971 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
  const int day = DateToDayNumber(y, m, d);
  return GetDateDay(day) == d ? day : 0;  // 31 April is not a day
}

// A value: a positive decimal number, or none ("N/A", empty). False when malformed.
bool ParseValue(std::string_view text, double& out) {
  out = 0;
  if (text.empty() || text == "N/A") return true;
  // from_chars ignores the locale. The fixed format leaves the "e3" of "1e3" unread, so the end
  // test refuses it; "inf" and "nan" do parse and need isfinite. A written 0 is refused too,
  // because 0 stands for no value.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::fixed);
  return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(out) && out > 0;
}

// The shortest text that reads back as the same double, always with a point: a locale's decimal
// comma would split the rate into two fields of the rates text. 64 characters hold any double in
// this form.
std::string RateText(double v) {
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, ptr);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Discarding closes the archive without writing and also releases the source it took over.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The per-euro values of a code by day, ascending; EUR is 1 every day.
struct Column {
  int index = -1;  // -1: not in the file
  bool euro = false;
  // Gives 0 for a missing column as well as for a day without a value, so callers need only test
  // for more than 0.
  double At(const ReferenceRates::Day& d) const {
    if (euro) return 1.0;
    return index >= 0 && index < static_cast<int>(d.values.size()) ? d.values[static_cast<std::size_t>(index)] : 0;
  }
};

// Only the searched code is put in upper case; the parser has already limited the header's codes
// to capitals. A result with neither euro nor an index means the file lacks the currency.
Column FindColumn(const ReferenceRates& rates, std::string_view code) {
  Column c;
  const std::string upper = Upper(code);
  if (upper == "EUR") {
    c.euro = true;
    return c;
  }
  for (std::size_t i = 0; i < rates.codes.size(); ++i)
    if (rates.codes[i] == upper) c.index = static_cast<int>(i);
  return c;
}

}  // namespace

std::optional<ReferenceRates> ParseReferenceRatesCsv(std::string_view csv, std::string& why) {
  // Skips a UTF-8 byte order mark, which would otherwise stick to "Date" and make the header test
  // fail.
  if (csv.size() >= 3 && csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);
  ReferenceRates rates;
  bool header = false;
  int lineNumber = 0;
  while (!csv.empty()) {
    const std::size_t end = csv.find('\n');
    const std::string_view line = TrimLine(csv.substr(0, end));
    csv.remove_prefix(end == std::string_view::npos ? csv.size() : end + 1);
    // Counted before blank lines are skipped, so the number in a message matches the line in the
    // file.
    ++lineNumber;
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = SplitFields(line);
    if (!header) {
      if (fields.size() < 2 || Lower(fields[0]) != "date") {
        why = "the file has no header line \"Date,<currency codes>\"";
        return std::nullopt;
      }
      // Field 0 is the date, so field i belongs to codes[i - 1], here and in the value lines
      // below.
      for (std::size_t i = 1; i < fields.size(); ++i) {
        if (!IsCurrencyCode(fields[i])) {
          why = "the header names \"" + std::string(fields[i]) + "\", which is not a currency code";
          return std::nullopt;
        }
        rates.codes.emplace_back(fields[i]);
      }
      header = true;
      continue;
    }
    ReferenceRates::Day d;
    d.day = ParseIsoDay(fields[0]);
    if (d.day == 0) {
      why = "line " + std::to_string(lineNumber) + " does not start with a date";
      return std::nullopt;
    }
    if (fields.size() > rates.codes.size() + 1) {
      why = "line " + std::to_string(lineNumber) + " has more values than the header has codes";
      return std::nullopt;
    }
    // Sized by the header and not by the line: a line with fewer values than codes leaves the last
    // currencies at 0, meaning none.
    d.values.assign(rates.codes.size(), 0.0);
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (!ParseValue(fields[i], d.values[i - 1])) {
        why = "line " + std::to_string(lineNumber) + " has the value \"" + std::string(fields[i]) +
              "\", which is not a rate";
        return std::nullopt;
      }
    }
    rates.days.push_back(std::move(d));
  }
  if (!header) {
    why = "the file is empty";
    return std::nullopt;
  }
  // newestDay and the single forward pass in BuildReferenceRatesText rely on ascending days.
  // Sorting also brings equal days together, so comparing neighbours finds every duplicate.
  std::sort(rates.days.begin(), rates.days.end(),
            [](const ReferenceRates::Day& a, const ReferenceRates::Day& b) { return a.day < b.day; });
  for (std::size_t i = 1; i < rates.days.size(); ++i) {
    if (rates.days[i].day == rates.days[i - 1].day) {
      why = "the day " + FormatShortDate(rates.days[i].day) + " appears twice";
      return std::nullopt;
    }
  }
  // Also refuses a header without any day line, so a returned table has at least one day and one
  // positive value.
  const bool anyValue = std::any_of(rates.days.begin(), rates.days.end(), [](const ReferenceRates::Day& d) {
    return std::any_of(d.values.begin(), d.values.end(), [](double v) { return v > 0; });
  });
  if (!anyValue) {
    why = "the file holds no rate";
    return std::nullopt;
  }
  return rates;
}

std::optional<ReferenceRates> ReadReferenceRatesZip(std::string_view archive, std::string& why) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from the archive's memory, which
  // must stay valid until zip is closed.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  std::unique_ptr<zip_t, ZipCloser> zip(source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr);
  if (!zip) {
    why = std::string("the file is not a zip archive (") + zip_error_strerror(&error) + ")";
    // Only a successful open takes the source over; after a failed one it is still ours to free.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    const std::string lower = name ? Lower(name) : std::string();
    if (lower.size() < 4 || lower.substr(lower.size() - 4) != ".csv") continue;
    // Declared after zip and so destroyed before it: the entry is closed while its archive is
    // still open.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) {
      why = std::string("the archive's CSV file cannot be read (") + zip_strerror(zip.get()) + ")";
      return std::nullopt;
    }
    std::string csv;
    char buffer[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        why = std::string("the archive's CSV file cannot be read (") + zip_file_strerror(file.get()) + ")";
        return std::nullopt;
      }
      if (n == 0) break;
      csv.append(buffer, static_cast<std::size_t>(n));
      // Limits the unpacked size, which a small archive does not reveal: 4 times 32 MiB is 128
      // MiB. Tested after each block, so at most 64 KiB more is ever held.
      if (static_cast<std::int64_t>(csv.size()) > 4 * kMaxRatesFileBytes) {
        why = "the archive's CSV file is too large";
        return std::nullopt;
      }
    }
    // The first CSV entry decides; if it does not parse, later entries are not tried.
    return ParseReferenceRatesCsv(csv, why);
  }
  why = "the archive holds no CSV file";
  return std::nullopt;
}

ReferenceRatesText BuildReferenceRatesText(const ReferenceRates& rates, const CurrencyTables& tables,
                                           int start, int today) {
  ReferenceRatesText out;
  if (tables.currencies.size() < 2) {
    out.why = "the currency table has no currency to convert";
    return out;
  }
  const std::string& baseCode = tables.currencies.front().code;
  const Column base = FindColumn(rates, baseCode);
  if (!base.euro && base.index < 0) {
    out.why = "the file has no rates of " + baseCode + ", the table's currency 0";
    return out;
  }
  // A start of 0 or less, or one after today, counts as today, so first is never later than today
  // and at least one week results.
  const int first = GetWeekStartDay(std::min(start > 0 ? start : today, today), 0);
  // Counts the week of today as well: with today 16 days after first, 16 / 7 + 1 gives 3 weeks.
  const int weeks = (today - first) / 7 + 1;
  if (weeks > kMaxRateWeek) {
    out.why = "the statistics start too long ago for weekly rates";
    return out;
  }
  for (std::size_t k = 1; k < tables.currencies.size(); ++k) {
    const CCurrencyItem& c = tables.currencies[k];
    if (c.main_id != 0) continue;  // follows its main currency
    // The file's rates of one unit of c in units of currency 0, by day.
    std::vector<std::pair<int, double>> known;
    const Column column = FindColumn(rates, c.code);
    if (column.euro || column.index >= 0) {
      for (const ReferenceRates::Day& d : rates.days) {
        const double perEuroBase = base.At(d);
        const double perEuroC = column.At(d);
        // Both values are per euro, so the euro cancels out: with 1.10 of currency 0 and 0.88 of c
        // per euro, one c is worth 1.25 of currency 0. Days lacking either value are left out.
        if (perEuroBase > 0 && perEuroC > 0) known.emplace_back(d.day, perEuroBase / perEuroC);
      }
    }
    std::vector<double> series;
    series.reserve(static_cast<std::size_t>(weeks));
    if (!known.empty()) {
      std::size_t next = 0;
      double rate = known.front().second;  // weeks before the file's first day
      for (int w = 0; w < weeks; ++w) {
        // The week's last day. next only moves forward, and a week without a rate repeats the one
        // before. With first 100 and rates on days 103, 105 and 114, week 0 (to 106) takes that of
        // 105, week 1 (to 113) keeps it and week 2 takes that of 114.
        const int last = first + 7 * w + 6;
        while (next < known.size() && known[next].first <= last) rate = known[next++].second;
        series.push_back(rate);
      }
    } else {
      // Not in the file: the rates the table has, week by week.
      bool kept = !tables.rates.rows.empty() && k <= tables.rates.rows.size() &&
                  !tables.rates.rows[k - 1].empty();
      // Stops at the first week without a stored factor. The series is then only partly filled,
      // and the assign below replaces it whole.
      for (int w = 0; kept && w < weeks; ++w) {
        double factor = 1.0;
        kept = tables.rates.FindFactor(first + 7 * w + 6, 0, static_cast<int>(k), factor);
        series.push_back(factor);
      }
      if (kept) {
        out.notes.push_back(c.code + " has no reference rate: it keeps its stored rates");
      } else {
        // Neither: its value in the currency table, every week, so that one currency
        // cannot leave the others without rates (the table needs every row).
        const double value = std::isfinite(c.toMainRatio) && c.toMainRatio > 0 ? c.toMainRatio : 1.0;
        series.assign(static_cast<std::size_t>(weeks), value);
        out.notes.push_back(c.code + " has no reference rate and no stored rate: it takes the currency table's value, " +
                            RateText(value) + " " + baseCode);
      }
    }
    // Rows are joined by '|', each holding the currency's index, the first day and one rate per
    // week, such as "1,100,1.25,1.3|2,100,0.5,0.5".
    if (!out.text.empty()) out.text += '|';
    out.text += std::to_string(k) + "," + std::to_string(first);
    for (double r : series) out.text += "," + RateText(r);
  }
  // Reached without text when every currency after the first follows a main currency.
  if (out.text.empty()) out.why = "no currency of the table has a rate";
  return out;
}

std::string ReferenceRatesUrl(const CStatInfoList& settings) {
  // Presence decides, not the text: an address stored as empty is returned empty and does not fall
  // back to the default.
  return settings.Find(setting::kRatesUrl) >= 0 ? GetSettingText(settings, setting::kRatesUrl)
                                                : std::string(setting::kDefaultRatesUrl);
}

bool ReferenceRatesDue(const CStatInfoList& settings, int today) {
  const auto tables = GetCurrencyTables();
  if (tables->currencies.size() < 2) return false;  // nothing to convert
  const CExchangeRates& rates = tables->rates;
  if (!rates.IsValid() || rates.rows.front().empty()) return true;
  const int newest = GetSettingInt(settings, setting::kRatesDay, 0);
  // With today 1000, a newest rate of day 993 is still recent enough, while 992 is due.
  return newest <= 0 || newest < today - 7;
}

int OldestMoneyDay(CStatsData& db, int today) {
  int oldest = today;
  for (const char* sql : {"SELECT MIN(sdate) FROM [stats] WHERE sdate>0", "SELECT MIN(pdate) FROM [payout] WHERE pdate>0"}) {
    const int day = db.QueryInt(sql);
    // Only an earlier day replaces today, so entries dated in the future do not move the start,
    // and a result of 0 is ignored.
    if (day > 0 && day < oldest) oldest = day;
  }
  return oldest;
}

std::string ApplyReferenceRates(CStatsData& db, CStatInfoList& settings, const ReferenceRates& rates,
                                int today, const std::function<void(const std::string&)>& log) {
  const ReferenceRatesText built =
      BuildReferenceRatesText(rates, *GetCurrencyTables(), OldestMoneyDay(db, today), today);
  for (const std::string& note : built.notes) log(note);
  // Up to here nothing but the log has been touched.
  if (built.text.empty()) return built.why;
  std::string serialized;
  std::string result;
  try {
    result = ReplaceRatesText(built.text, serialized);
  } catch (const std::exception& e) {
    // An exception becomes a reason like a returned one, and both leave before the settings are
    // changed.
    result = e.what();
  }
  if (!result.empty()) return "the rates were not taken (" + result + ")";
  // Holds just the two settings that the condition below names, so the caller's other settings
  // stay out of this save.
  CStatInfoList stored;
  stored.Set(setting::kRates, serialized);
  stored.Set(setting::kRatesDay, FormatInt64(rates.newestDay()));
  SetSettingText(settings, setting::kRates, serialized);
  SetSettingInt64(settings, setting::kRatesDay, rates.newestDay());
  const bool saved = SaveStatInfoList(stored, db, "statinfo_id IN(153,174)", true);
  // Runs even when saving failed, because the rates in use have already been replaced. A failed
  // recount is only logged and does not make the result an error.
  if (RecountPaidTotals(db) < 0) log("the paid totals could not be recounted with the new rates");
  if (!saved) return "the rates are in use but could not be stored";
  return {};
}

int RecountPaidTotals(CStatsData& db) {
  std::vector<CItemDesc> lines;
  if (!LoadProgramItems(db, lines, true)) return -1;
  std::unordered_map<std::int64_t, int> currencies;
  // emplace keeps the first currency seen when an account item appears on several lines.
  for (const CItemDesc& line : lines) currencies.emplace(line.account.accitem_id, line.program.currency);
  const auto changed = RecountForeignPaidTotals(db, [&](std::int64_t accitemId) {
    const auto it = currencies.find(accitemId);
    // Looked up with find, since operator[] would enter a missing account as currency 0.
    return it == currencies.end() ? -2 : it->second;
  });
  // 0 means the recount worked and no total differed; only an empty result counts as failure.
  return changed ? static_cast<int>(changed->size()) : -1;
}

// ---- the fetch ----

bool ReferenceRatesFetch::Start(std::string url, Done done) {
  if (running_.load()) return false;
  // A finished fetch still has a joinable thread, and assigning over one would end the program.
  // Start and Cancel join without a lock, so they belong on one thread.
  if (thread_.joinable()) thread_.join();
  cancel_.store(false);
  // Set before the thread exists; set afterwards, it could overwrite the false of a fetch that
  // ended quickly.
  running_.store(true);
  thread_ = std::thread([this, url = std::move(url), done = std::move(done)] {
    platform::HttpRequest request;
    request.url = url;
    // The worker uses this object's members, so the object must outlive it; Cancel in the
    // destructor waits for that.
    request.net.cancel = &cancel_;
    // Returning false stops the transfer once more than the limit has arrived.
    request.net.progress = [](const platform::TransferProgress& p) { return p.downloaded <= kMaxRatesFileBytes; };
    const platform::HttpResponse response = platform::SendHttpRequest(request);
    std::optional<ReferenceRates> rates;
    std::string why;
    if (!response.ok()) {
      // Stopping for size is also reported as kCancelled; cancel_ still being false tells it from
      // a real Cancel.
      why = response.error == platform::NetError::kCancelled && !cancel_.load()
                ? "the file is larger than " + std::to_string(kMaxRatesFileBytes) + " bytes"
                : response.errorText.empty() ? "the transfer failed" : response.errorText;
    } else if (response.status != 200) {
      why = "the server answered " + std::to_string(response.status);
    } else {
      rates = ReadReferenceRatesZip(response.body, why);
    }
    // Cleared before done runs, so running() may be false while done is still busy; a Start at
    // that moment waits in its join. done runs on this thread and must not call Start or Cancel,
    // which would join the thread from itself.
    running_.store(false);
    if (!cancel_.load() && done) done(std::move(rates), std::move(why));
  });
  return true;
}

void ReferenceRatesFetch::Cancel() {
  // The flag goes first, or the join would wait for the whole transfer. Once Cancel returns, done
  // is no longer called, but one already begun is waited for, so done must not wait for the
  // cancelling thread.
  cancel_.store(true);
  if (thread_.joinable()) thread_.join();
  running_.store(false);
}
