/*
 * Holds a fixed table of demo programs and computes reproducible statistics and payouts for them,
 * so nothing is stored or random. A caller looks up a program, then an account by login or API
 * key, and passes both to the figure functions, which mix their ids and indexes with a day or
 * month number. Days travel as signed counts from 1970-01-01, and the civil-date pair converts
 * them for payouts and for ISO text. The remaining helpers turn counts and cents into display
 * strings.
 */
#include "tests/site/Programs.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace testsite {

const Account* Program::findLogin(std::string_view login, std::string_view password) const {
  for (const Account& a : accounts)
    if (a.login == login && a.password == password) return &a;
  return nullptr;
}

const Account* Program::findApiKey(std::string_view key) const {
  // Accounts without a key store an empty string, so without the emptiness test an empty key would
  // match the first of them.
  for (const Account& a : accounts)
    if (!a.apiKey.empty() && a.apiKey == key) return &a;
  return nullptr;
}

const SubAccount* Program::findSub(std::string_view id) const {
  for (const SubAccount& s : subs)
    if (s.id == id) return &s;
  return nullptr;
}

const std::vector<Program>& Programs() {
  // Built once, on the first call, and constant afterwards, so pointers returned by the lookups
  // stay valid while the program runs. The ids and indexes seed the figures: changing one changes
  // the reported numbers.
  static const std::vector<Program> kPrograms = {
      {1, "table", "Table shop",
       {{1, "tabledemo", "table-pass-1", ""}, {2, "tabledemo2", "table-pass-2", ""}},
       {{1, "101", "Main site"}, {2, "102", "Blog"}, {3, "103", "Coupons"}}},
      {2, "csvshop", "CSV shop",
       {{1, "csvdemo", "csv-pass-1", ""}, {2, "csvdemo2", "csv-pass-2", ""}},
       {{1, "c-201", "Red banner"}, {2, "c-202", "Green banner"}}},
      {3, "apishop", "API shop",
       {{1, "apidemo", "api-pass-1", ""}, {2, "apidemo2", "api-pass-2", ""}},
       {{1, "alpha", "Alpha"}, {2, "beta", "Beta"}, {3, "gamma", "Gamma"}}},
      {4, "keyapi", "Key shop",
       {{1, "keydemo", "key-pass-1", "kd1-7c3e9a41f05b"},
        {2, "keydemo2", "key-pass-2", "kd2-52b8d06e1a93"}},
       {{1, "web", "Web"}, {2, "app", "App"}}},
      {5, "formshop", "Form shop",
       {{1, "formdemo", "form-pass-1", ""}, {2, "formdemo2", "f&rm p@ss+2", ""}},
       {{1, "f1", "Europe"}, {2, "f2", "America"}}},
      {6, "frameshop", "Frame shop",
       {{1, "framedemo", "frame-pass-1", ""}, {2, "framedemo2", "frame-pass-2", ""}},
       {{1, "main", "Main"}}},
  };
  return kPrograms;
}

const Program* FindProgram(std::string_view key) {
  for (const Program& p : Programs())
    if (p.key == key) return &p;
  return nullptr;
}

// A field added to StatsRow must be added here too, or totals will silently leave it out; the
// defaulted equality picks it up by itself.
StatsRow& StatsRow::operator+=(const StatsRow& o) {
  impressions += o.impressions;
  rawClicks += o.rawClicks;
  uniqueClicks += o.uniqueClicks;
  signups += o.signups;
  sales += o.sales;
  rebills += o.rebills;
  refunds += o.refunds;
  chargebacks += o.chargebacks;
  salesAmountCents += o.salesAmountCents;
  rebillAmountCents += o.rebillAmountCents;
  commissionCents += o.commissionCents;
  return *this;
}

StatsRow StatsFor(const Program& p, const Account& a, const SubAccount& s, int64_t day) {
  // Seeds stay distinct as long as account and sub-account indexes are below 10.
  const int64_t seed = p.id * 100 + a.index * 10 + s.index;
  // ((x % 97) + 97) % 97 keeps k in 0..96 for days before 1970 too.
  const int64_t k = (((day * 31 + seed * 17) % 97) + 97) % 97;
  StatsRow r;
  r.impressions = 1000 + 10 * k;
  r.rawClicks = 100 + k;
  // Stays below rawClicks for every k, since both the base and the slope are smaller.
  r.uniqueClicks = 80 + (4 * k) / 5;
  r.signups = 1 + k % 11;
  r.sales = 1 + k % 7;
  r.rebills = 1 + k % 5;
  r.refunds = 1 + k % 3;
  r.chargebacks = 1 + k % 2;
  r.salesAmountCents = r.sales * 2995;
  r.rebillAmountCents = r.rebills * 1995;
  r.commissionCents = r.sales * 1198 + r.rebills * 798;
  return r;
}

StatsRow StatsForAll(const Program& p, const Account& a, int64_t day) {
  StatsRow sum;
  for (const SubAccount& s : p.subs) sum += StatsFor(p, a, s, day);
  return sum;
}

std::vector<Payout> PayoutsFor(const Program& p, const Account& a, int64_t today) {
  static const char* const kMethods[] = {"Wire", "PayPal", "Check"};
  int y;
  unsigned m, d;
  CivilFromDays(today, y, m, d);
  const int64_t seed = p.id * 100 + a.index * 10;
  std::vector<Payout> out;
  for (int back = 0; out.size() < 6; ++back) {
    // Counting months from year 0 lets the subtraction cross a year boundary: January 2024 is
    // 24288, and one less divides back into December 2023.
    int mi = y * 12 + static_cast<int>(m) - 1 - back;  // month index of the payout
    int64_t day = DaysFromCivil(mi / 12, static_cast<unsigned>(mi % 12) + 1, 5);
    // Skips the current month before its 5th; the loop then goes one month further back and still
    // collects six.
    if (day > today) continue;
    int64_t cents = 10000 + ((mi * 37 + seed * 11) % 500) * 100 + (mi * 13 + seed) % 100;
    out.push_back({day, cents, kMethods[p.id % 3], "Paid"});
  }
  // Collected newest first, returned oldest first.
  std::reverse(out.begin(), out.end());
  return out;
}

// Howard Hinnant's civil-date algorithms.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // Years start in March here, so January and February belong to the previous one and the leap day
  // falls at the end.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days from the day within the 400-year era before dividing by 365.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

std::optional<int64_t> ParseIsoDay(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  auto num = [&](size_t pos, size_t len, auto& out) {
    auto [p, ec] = std::from_chars(t.data() + pos, t.data() + pos + len, out);
    // The whole field must be consumed, so a month such as "1x" fails instead of reading as 1.
    return ec == std::errc() && p == t.data() + pos + len;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  // An impossible day rolls into the next month, so 2024-02-30 comes back as March 1 and fails the
  // comparison below.
  int64_t days = DaysFromCivil(y, m, d);
  int yy;
  unsigned mm, dd;
  CivilFromDays(days, yy, mm, dd);
  if (yy != y || mm != m || dd != d) return std::nullopt;  // 2024-02-30 and the like
  return days;
}

std::string IsoDay(int64_t days) {
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[16];
  char* p = buf;
  auto put = [&](int v, int width) {
    char tmp[12];
    auto [e, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    // Pads on the left with zeros, so month 3 becomes "03".
    for (int pad = width - static_cast<int>(e - tmp); pad > 0; --pad) *p++ = '0';
    for (char* c = tmp; c < e; ++c) *p++ = *c;
  };
  put(y, 4);
  *p++ = '-';
  put(static_cast<int>(m), 2);
  *p++ = '-';
  put(static_cast<int>(d), 2);
  return std::string(buf, p);
}

int64_t TodayUtc() {
  std::time_t now = std::time(nullptr);
  // Division truncates toward zero, so a negative time that is not a whole day needs one less: -1
  // second is day -1, not 0.
  return static_cast<int64_t>(now) / 86400 - (now < 0 && now % 86400 != 0 ? 1 : 0);
}

std::string GroupedCount(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left form whole groups of three; i > 0 prevents a leading
    // one in "123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string PlainAmount(int64_t cents) {
  // The sign is handled apart because the whole part of -5 cents is 0 and would lose it; the
  // result is "-0.05".
  int64_t a = cents < 0 ? -cents : cents;
  std::string frac = std::to_string(a % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return (cents < 0 ? "-" : "") + std::to_string(a / 100) + "." + frac;
}

std::string DollarAmount(int64_t cents) {
  int64_t a = cents < 0 ? -cents : cents;
  std::string frac = std::to_string(a % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  // The minus goes before the dollar sign, as in "-$1,234.56", so GroupedCount gets the absolute
  // value.
  return (cents < 0 ? "-$" : "$") + GroupedCount(a / 100) + "." + frac;
}

}  // namespace testsite
