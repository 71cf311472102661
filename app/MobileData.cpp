/*
 * Turns the account list and its figures into the JavaScript text of the mobile view.
 * BuildMobileDataText joins the sections in a fixed order, and EncodeMobileDataFile adds the
 * version line and, with a key, the encryption. The sections depend on each other: progs and stats
 * share the account_id for accounts, -1 and -2 for the groups and 0 for the total, and each figure
 * in a stats line belongs to the period at the same position in periods.
 */
#include "app/MobileData.h"

#include <charconv>
#include <cstdint>
#include <ctime>

#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Payouts.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"

namespace {

constexpr int kStringIncome = 170;
constexpr int kStringExpenses = 171;

// The buffer holds any 64-bit amount divided by 10000, which has at most 15 digits before the
// point. A value that did not fit would come out as "0.00".
std::string Fixed2(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string("0.00");
}

// Stored amounts count ten-thousandths: 123456 stands for 12.3456 and is written as 12.35.
std::string Amount(std::int64_t amount) { return Fixed2(static_cast<double>(amount) / 10000.0); }

// Counts are written as 32-bit numbers.
std::string Count(std::int64_t value) { return std::to_string(static_cast<std::int32_t>(value)); }

std::string Quoted(std::string_view text) { return "'" + EscapeMobileText(text) + "'"; }

int Setting(const MobileDataContext& c, int id, int def) {
  return c.settings ? GetSettingInt(*c.settings, id, def) : def;
}

// Only the value 1 turns the groups off; without settings they are written. The progs and stats
// sections both ask here, so -1 and -2 appear in both or in neither.
bool TwoGroups(const MobileDataContext& c) { return Setting(c, 133, 0) != 1; }

std::string AccountName(const CItemDesc& e) {
  return e.account.aname.empty() ? e.program.sname : e.account.aname;
}

// An item without a known state counts as 0, which becomes icon 0.
int StateOf(const MobileDataContext& c, std::int64_t accitemId) {
  if (!c.states) return 0;
  const auto it = c.states->find(accitemId);
  return it == c.states->end() ? 0 : it->second;
}

}  // namespace

int GetDownloadStateImage(int state) {
  // Integer division gives steps of 25: 24 becomes 0, 25 becomes 1, 99 becomes 3, and 4 is reached
  // at 100 alone.
  if (state >= 0 && state <= 100) return state * 4 / 100;
  switch (state) {
    case 101: return 8;
    case -1:
    case -2:
    case -6: return 5;
    case -3: return 6;
    case -4: return 7;
    case -5: return 9;
    default: return state;
  }
}

std::string FormatMobileDayTuple(const CStatRow& row, double factor) {
  // The lone comma leaves a hole in the JavaScript array, so the periods after it keep their
  // positions.
  if (row.IsEmpty()) return ",";
  const double amount = static_cast<double>(row.totalAmt) / 10000.0;
  return ",[" + Fixed2(amount * factor) + "," + Fixed2(amount) + "," + Count(row.salesNum) + "," +
         Count(row.rebillNum) + "," + Count(row.rawHits) + "," + Count(row.regNum) + "]";
}

std::string FormatMobileTotalsTuple(const CStatRow& row) {
  return "[" + Amount(row.totalAmt) + "," + Count(row.salesNum) + "," + Count(row.rebillNum) + "," +
         Count(row.rawHits) + "," + Count(row.regNum) + "]";
}

std::string EscapeMobileText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of multi-byte UTF-8 characters are 0x80 and above; as signed chars they would be
    // negative and pass the c < 0x20 test below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\'': out += "\\'"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    // For example, the byte 0x1B becomes \x1b: its high four bits give '1', its low four 'b'.
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line in older JavaScript.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string BuildMobilePeriods(const MobileDataContext& context) {
  const int weekType = Setting(context, 134, 0);
  std::string out = "periods=[";
  bool firstEntry = true;
  for (int code : kMobilePeriodCodes) {
    int first = 0, last = 0;
    GetPresetPeriod(code, context.today, weekType, first, last);
    if (!firstEntry) out += ",";
    firstEntry = false;
    out += "{id:'" + std::to_string(code) + "',df:'" + FormatDate(first, "%Y-%m-%d") + "',dt:'" +
           FormatDate(last, "%Y-%m-%d") + "',name:" + Quoted(GetPeriodPresetName(code)) +
           ",range:" + Quoted(FormatPeriodLabel(first, last, weekType)) + "}";
  }
  return out + "];\r\n";
}

std::string BuildMobileProgs(std::span<const CItemDesc> items, const MobileDataContext& context) {
  std::string out = "progs=[";
  for (const CItemDesc& e : items) {
    if (!e.IsTopLevelProgram()) continue;
    // Ids are 64-bit here as in the statistics section, so the two always join.
    out += "[" + std::to_string(e.account.account_id) + "," + Quoted(AccountName(e)) + "," +
           std::to_string(GetDownloadStateImage(StateOf(context, e.account.accitem_id))) + "," +
           Quoted(GetCurrencyName(e.program.currency)) + "," + std::to_string(2 + 2 * e.isMinus) + "],";
  }
  const std::string mainCurrency = Quoted(GetCurrencyName(Setting(context, 106, 0)));
  // The last number of an entry interleaves groups and accounts: income group 1, its accounts 2,
  // expenses group 3, its accounts 4, overall total 9.
  if (TwoGroups(context)) {
    for (int i = 0; i < 2; ++i)
      out += "[-" + std::to_string(i + 1) + "," + Quoted(LoadResString(i == 0 ? kStringIncome : kStringExpenses)) +
             ",," + mainCurrency + "," + std::to_string(1 + 2 * i) + "],";
  }
  // The total is always written, which is why each entry before it can end in a comma. Its third
  // place stays empty, as for the groups, because they have no download state.
  return out + "[0,'Total',," + mainCurrency + ",9]];\r\n";
}

std::string BuildMobileStats(CStatsData& db, std::span<const CItemDesc> items,
                             std::span<const int> periodCodes, const MobileDataContext& context) {
  const int weekType = Setting(context, 134, 0);
  const int hitPercent = Setting(context, 104, 85);
  const int mainCurrency = Setting(context, 106, 0);
  const bool zeroNegative = Setting(context, 152, 0) != 0;
  const bool twoGroups = TwoGroups(context);

  struct Period {
    int first = 0;
    int last = 0;
  };
  std::vector<Period> periods;
  for (int code : periodCodes) {
    Period p;
    GetPresetPeriod(code, context.today, weekType, p.first, p.last);
    periods.push_back(p);
  }
  // One zero row per period, so index k means the same period in periods, in overall and in both
  // groups.
  auto zeroRows = [&] {
    std::vector<CStatRow> rows;
    for (const Period& p : periods) rows.emplace_back(p.last);
    return rows;
  };
  std::vector<CStatRow> overall = zeroRows();
  std::vector<std::vector<CStatRow>> groups;
  if (twoGroups) groups = {zeroRows(), zeroRows()};

  std::string out = "stats=[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CItemDesc& e = items[i];
    if (!e.IsTopLevelProgram()) continue;
    // With setting 152 on, an income account at -50000 is written as -5.00 in its own line but
    // adds 0 to the group and the overall total. Expense accounts are added unchanged.
    const bool clampNegative = zeroNegative && e.isMinus == 0;
    out += "[" + std::to_string(e.account.account_id);
    for (std::size_t k = 0; k < periods.size(); ++k) {
      std::vector<CStatRow> rows{CStatRow(periods[k].last)};
      LoadSubAccountStats(db, rows, items, i, periods[k].first, periods[k].last, hitPercent, true);
      CStatRow& row = rows.front();
      out += FormatMobileDayTuple(row, 1.0);
      // The line itself keeps a negative income; only the totals leave it out.
      if (clampNegative && row.totalAmt < 0) row.totalAmt = 0;
      overall[k].Add(row, kAllCounters, false, mainCurrency, e.program.currency);
      // Index 0 becomes line -1 and index 1 line -2, the ids BuildMobileProgs gives to income and
      // expenses.
      if (twoGroups) groups[e.isMinus != 0 ? 1 : 0][k].Add(row, kAllCounters, false, mainCurrency, e.program.currency);
    }
    out += "],\r\n";
  }
  auto totalLine = [&](const char* id, const std::vector<CStatRow>& rows) {
    std::string line = std::string("[") + id;
    for (const CStatRow& row : rows) line += FormatMobileDayTuple(row, 1.0);
    return line + "]";
  };
  if (twoGroups) out += totalLine("-1", groups[0]) + ",\r\n" + totalLine("-2", groups[1]) + ",\r\n";
  out += totalLine("0", overall);
  return out + "];\r\n";
}

std::string BuildMobileTimeSeries(CStatsData& db, std::span<const CItemDesc> items, int first,
                                  int last, const MobileDataContext& context) {
  const int hitPercent = Setting(context, 104, 85);
  const int mainCurrency = Setting(context, 106, 0);
  std::vector<CStatRow> days;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CItemDesc& e = items[i];
    if (!e.IsTopLevelProgram()) continue;
    // Each account's days are in its own currency: they are added into the totals in
    // the main currency, as the statistics section adds them.
    std::vector<CStatRow> rows;
    LoadSubAccountStats(db, rows, items, i, first, last, hitPercent, false);
    if (rows.empty()) continue;
    // The days are made at the first account that has rows, so without any figures tsdata is an
    // empty array, not a run of zero days.
    if (days.empty()) MakeEmptyDayRows(days, first, last, 0);
    for (const CStatRow& row : rows) AddToDayRow(days, row, mainCurrency, e.program.currency);
  }
  // The day number becomes milliseconds: 20000 * 86400 is 1728000000, and the appended "000"
  // multiplies that by 1000. The cast matters because from day 24856 on the seconds no longer fit
  // in a signed 32-bit int.
  std::string out = "df=" + std::to_string(static_cast<std::int64_t>(first) * 86400) + "000;\r\ntsdata=[";
  for (std::size_t d = 0; d < days.size(); ++d) {
    if (d > 0) out += ",";
    out += FormatMobileTotalsTuple(days[d]);
  }
  return out + "];\r\n";
}

std::string BuildMobilePayments(CStatsData& db) {
  std::vector<CPayoutItem> rows;
  LoadPayoutRows(rows, db, "type=1 AND received=0 ORDER BY pdate DESC ");
  std::string out = "\r\npay=[";
  int written = 0;
  for (const CPayoutItem& payout : rows) {
    // This counts entries written, not rows read: a payout skipped below does not use up one of
    // the 10 places.
    if (written == 10) break;
    CAccountItem account;
    // A payout names just its account item, so the account is loaded first to get the account_id,
    // whose items are then searched for the name and currency.
    if (!account.LoadById(db, payout.accitem_id)) continue;
    std::vector<CItemDesc> list;
    LoadProgramItems(db, list, false, account.account_id);
    const CItemDesc* entry = nullptr;
    for (const CItemDesc& e : list)
      if (e.account.accitem_id == payout.accitem_id) entry = &e;
    if (!entry) continue;
    if (written > 0) out += ",";
    out += "[" + Quoted(FormatShortDate(static_cast<int>(payout.pdate))) + "," + Quoted(AccountName(*entry)) + "," +
           Quoted(GetCurrencyName(entry->program.currency)) + "," + Amount(payout.pamount) + "]";
    ++written;
  }
  return out + "];";
}

std::string BuildMobileGenTime(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Pads to two digits, so 7 gives "07". The additions below are needed because std::tm counts
  // years from 1900 and months from 0.
  auto two = [](int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); };
  return "gentime='" + std::to_string(tm.tm_year + 1900) + "-" + two(tm.tm_mon + 1) + "-" + two(tm.tm_mday) + " " +
         two(tm.tm_hour) + ":" + two(tm.tm_min) + "';\r\n";
}

std::string BuildMobileDataText(CStatsData& db, std::span<const CItemDesc> items,
                                const MobileDataContext& context) {
  return BuildMobilePeriods(context) + BuildMobileProgs(items, context) +
         BuildMobileStats(db, items, kMobilePeriodCodes, context) +
         BuildMobileTimeSeries(db, items, context.today - 31, context.today + 1, context) +
         BuildMobilePayments(db) + BuildMobileGenTime(context.now);
}

std::string EncodeMobileDataFile(std::string_view text, std::string_view key,
                                 const EncryptTextNonce* nonce) {
  std::string out = "dataver=1;\r\n";
  if (key.empty()) return out + std::string(text);
  const std::string sealed = nonce ? EncryptText(text, key, *nonce) : EncryptText(text, key);
  // Base64 has neither quote nor backslash, so the result can stand between the quotes without
  // EscapeMobileText.
  return out + "estats='" + sealed + "';";
}
