#pragma once
// The affiliate programs the test site plays, their fixed demo accounts, and the
// figures they report. Every figure is a pure function of (program, account,
// sub-account, day), so a test computes the rows it expects from the days the site
// was asked for (the hit log's notes). tests/site/README.md states the formulas.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsite {

struct Account {
  int index;             // 1, 2: part of the figures' seed
  std::string login;
  std::string password;
  std::string apiKey;    // the key shop's key; empty elsewhere
};

struct SubAccount {
  int index;             // 1, 2, ...: part of the figures' seed
  std::string id;        // as the site shows and takes it ("101", "alpha")
  std::string name;
};

struct Program {
  int id;                // 1..6: part of the figures' seed
  std::string key;       // path prefix without slashes: "table" serves /table/...
  std::string name;      // "Table shop"
  std::vector<Account> accounts;
  std::vector<SubAccount> subs;

  const Account* findLogin(std::string_view login, std::string_view password) const;
  const Account* findApiKey(std::string_view key) const;
  const SubAccount* findSub(std::string_view id) const;
};

// All programs, in id order.
const std::vector<Program>& Programs();
// By key ("table"); nullptr when unknown.
const Program* FindProgram(std::string_view key);

// One day's figures. Amounts are in cents.
struct StatsRow {
  int64_t impressions = 0, rawClicks = 0, uniqueClicks = 0, signups = 0, sales = 0, rebills = 0,
          refunds = 0, chargebacks = 0;
  int64_t salesAmountCents = 0, rebillAmountCents = 0, commissionCents = 0;

  StatsRow& operator+=(const StatsRow& o);
  bool operator==(const StatsRow&) const = default;
};

// The figures of one sub-account for one day (days since 1970-01-01).
StatsRow StatsFor(const Program& p, const Account& a, const SubAccount& s, int64_t day);
// The figures of all the account's sub-accounts added up.
StatsRow StatsForAll(const Program& p, const Account& a, int64_t day);

struct Payout {
  int64_t day;           // days since 1970-01-01
  int64_t amountCents;
  std::string method;
  std::string status;    // "Paid"
};

// The payouts the program lists for the account when today is `today`: one on the
// 5th of each of the last six months (the current month too once its 5th has come),
// oldest first.
std::vector<Payout> PayoutsFor(const Program& p, const Account& a, int64_t today);

// ---- days ----

// Days since 1970-01-01 of a civil (proleptic Gregorian) date, and back.
int64_t DaysFromCivil(int y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int& y, unsigned& m, unsigned& d);
// "2024-01-31" -> days; nullopt unless the text is exactly a valid YYYY-MM-DD.
std::optional<int64_t> ParseIsoDay(std::string_view text);
// days -> "2024-01-31".
std::string IsoDay(int64_t days);
// Today in UTC.
int64_t TodayUtc();

// The oldest day a report lists: reports cover at most this many days before today.
constexpr int64_t kReportHistoryDays = 730;

// ---- display ----

// 1234567 -> "1,234,567".
std::string GroupedCount(int64_t n);
// 123456 -> "1234.56"; with grouping and a sign: "$1,234.56".
std::string PlainAmount(int64_t cents);
std::string DollarAmount(int64_t cents);

}  // namespace testsite
