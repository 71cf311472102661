// The weekly rate table from the euro reference rates file: the file read from its zip,
// the rates text and setting 153 built from a small fixture and checked against hand
// computed figures; with dollar and euro accounts the account list's totals in both
// main currencies, the report worker's days, a euro payment and the mobile data's
// totals; the file fetched over HTTPS from a local server with the test CA; bad files
// that change nothing and say why; and the marked totals without any rates.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/AccountListTotals.h"
#include "app/MobileData.h"
#include "app/ReferenceRates.h"
#include "db/Payouts.h"
#include "db/ReportData.h"
#include "db/StatInfo.h"
#include "reports/Formatting.h"
#include "tests/app/AccountListSupport.h"
#include "tests/app/ServiceTestSupport.h"

namespace {

using testsupport::ListFixture;
using apptest::Zip;
using testsupport::SetClock;

int Day(int y, int m, int d) { return DateToDayNumber(y, m, d); }

// Units of USD and GBP per euro, newest first, as the real file has them.
constexpr const char* kFixtureCsv =
    "Date,USD,JPY,GBP,\r\n"
    "2026-04-09,1.0800,160.50,0.8600,\r\n"
    "2026-04-08,1.0900,161.00,N/A,\r\n"
    "2026-04-03,1.1000,N/A,0.8500,\r\n"
    "2026-04-02,1.0500,159.00,0.8400,\r\n"
    "2026-03-27,1.0000,158.00,0.8000,\r\n";

ReferenceRates Parsed(const std::string& csv) {
  std::string why;
  std::optional<ReferenceRates> rates = ParseReferenceRatesCsv(csv, why);
  EXPECT_TRUE(rates) << why;
  return rates.value_or(ReferenceRates{});
}

TEST(reference_rates, ReadsTheZippedFile) {
  std::string why;
  const std::optional<ReferenceRates> rates = ReadReferenceRatesZip(Zip("eurofxref-hist.csv", kFixtureCsv), why);
  ASSERT_TRUE(rates) << why;
  EXPECT_EQ(rates->codes, (std::vector<std::string>{"USD", "JPY", "GBP"}));
  ASSERT_EQ(rates->days.size(), 5u);
  EXPECT_EQ(rates->days.front().day, Day(2026, 3, 27));  // ascending
  EXPECT_EQ(rates->newestDay(), Day(2026, 4, 9));
  EXPECT_EQ(rates->days[3].values, (std::vector<double>{1.09, 161.0, 0.0}));  // N/A is none
}

struct BadFile {
  const char* name;
  std::string body;  // what the server sends
  const char* why;
};

TEST(reference_rates, RefusesFilesThatAreNotTheReferenceFile) {
  const BadFile cases[] = {
      {"not a zip", "<html>maintenance</html>", "not a zip archive"},
      {"no CSV inside", Zip("readme.txt", "Date,USD,\n"), "holds no CSV file"},
      {"no header", Zip("r.csv", "2026-04-09,1.08,\n"), "no header line"},
      {"empty", Zip("r.csv", ""), "empty"},
      {"N/A everywhere", Zip("r.csv", "Date,USD,GBP,\n2026-04-09,N/A,N/A,\n2026-04-08,N/A,N/A,\n"), "holds no rate"},
      {"a bad date", Zip("r.csv", "Date,USD,\n9.4.2026,1.08,\n"), "line 2 does not start with a date"},
      {"a bad value", Zip("r.csv", "Date,USD,\n2026-04-09,1,08,\n"), "more values"},
      {"a negative value", Zip("r.csv", "Date,USD,\n2026-04-09,-1.08,\n"), "not a rate"},
      {"a day twice", Zip("r.csv", "Date,USD,\n2026-04-09,1.08,\n2026-04-09,1.09,\n"), "appears twice"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(ReadReferenceRatesZip(c.body, why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

CurrencyTables UsdEurGbp() {
  CurrencyTables t;
  t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "EUR ", 1.1}, {2, 0, "GBP", "GBP ", 1.25},
                  {3, 1, "XEP", "XEP ", 0.5}};  // pegged: half a euro
  ResetExchangeRates(t);
  return t;
}

TEST(reference_rates, OneRatePerWeekFromTheMondayOfTheStart) {
  // Start Wednesday 1 April: weeks from Monday 30 March; today Friday 10 April: 2 weeks.
  const int monday = Day(2026, 3, 30);
  const ReferenceRatesText built = BuildReferenceRatesText(Parsed(kFixtureCsv), UsdEurGbp(), Day(2026, 4, 1),
                                                           Day(2026, 4, 10));
  // Week 0 takes Friday 3 April, week 1 Thursday 9 April. EUR: USD per euro; GBP: USD
  // per euro over GBP per euro. The pegged currency has no series of its own.
  EXPECT_EQ(built.text, "1," + std::to_string(monday) + ",1.1,1.08|2," + std::to_string(monday) +
                            ",1.2941176470588236,1.255813953488372");
  EXPECT_TRUE(built.notes.empty());

  // Weeks before the file's first day take its first rate; weeks after its last day
  // its last one.
  const ReferenceRatesText wide =
      BuildReferenceRatesText(Parsed(kFixtureCsv), UsdEurGbp(), Day(2026, 3, 10), Day(2026, 4, 21));
  EXPECT_EQ(wide.text.substr(0, wide.text.find('|')),
            "1," + std::to_string(Day(2026, 3, 9)) + ",1,1,1,1.1,1.08,1.08,1.08");
}

TEST(reference_rates, CurrenciesTheFileLacks) {
  const std::string noGbp = "Date,USD,\n2026-04-09,1.08,\n2026-04-03,1.10,\n";
  const std::string monday = std::to_string(Day(2026, 3, 30));
  // Without stored rates: its value in the currency table, every week (1 when that is
  // not a rate), so the table is complete and the other currencies keep theirs.
  struct Case {
    double ratio;
    const char* rate;
  };
  for (const Case& c : {Case{1.25, "1.25"}, Case{0.0, "1"}, Case{-2.0, "1"}, Case{std::nan(""), "1"}}) {
    SCOPED_TRACE(c.rate);
    CurrencyTables t = UsdEurGbp();
    t.currencies[2].toMainRatio = c.ratio;
    const ReferenceRatesText built = BuildReferenceRatesText(Parsed(noGbp), t, Day(2026, 4, 1), Day(2026, 4, 10));
    EXPECT_EQ(built.text, "1," + monday + ",1.1,1.08|2," + monday + "," + c.rate + "," + c.rate);
    EXPECT_EQ(built.notes, (std::vector<std::string>{"GBP has no reference rate and no stored rate: it takes the "
                                                     "currency table's value, " + std::string(c.rate) + " USD"}));
  }
  // With stored rates: they stay, week by week.
  CurrencyTables t = UsdEurGbp();
  t.rates.baseDay = Day(2026, 1, 5);
  t.rates.rows = {{1.0}, {1.3}, {0.5}};
  const ReferenceRatesText built = BuildReferenceRatesText(Parsed(noGbp), t, Day(2026, 4, 1), Day(2026, 4, 10));
  EXPECT_NE(built.text.find("|2," + monday + ",1.3,1.3"), std::string::npos) << built.text;
  EXPECT_EQ(built.notes, (std::vector<std::string>{"GBP has no reference rate: it keeps its stored rates"}));

  // The table's currency 0 must be in the file.
  const ReferenceRatesText none = BuildReferenceRatesText(Parsed("Date,GBP,\n2026-04-09,0.86,\n"), t, Day(2026, 4, 1),
                                                          Day(2026, 4, 10));
  EXPECT_TRUE(none.text.empty());
  EXPECT_EQ(none.why, "the file has no rates of USD, the table's currency 0");
}

// ---- the table, setting 153 and the account list ----

class reference_rates_db : public ListFixture {
 protected:
  void SetUp() override {
    ListFixture::SetUp();
    SetClock(2026, 4, 10, 12);
    ASSERT_TRUE(LoadCurrencies(db_));  // USD, EUR, GBP of the fixture, no rates
    Account(150, 150, 301, "Dollar network");
    Account(151, 150, 302, "Dollar member");
    Account(200, 200, 371, "Mixed network");
    Account(201, 200, 372, "Euro member");
    Stats(151, Day(2026, 3, 30), 9990000);  // before the period: only the oldest day
    Stats(151, Day(2026, 4, 6), 1000000);   // $100.00
    Stats(201, Day(2026, 4, 7), 500000);    // 50.00 euros
    Stats(201, Day(2026, 4, 8), 200000);    // 20.00 euros
    host_.period = {0, Day(2026, 4, 1), Day(2026, 4, 10), 0, 0};
  }
  std::string Apply(const ReferenceRates& rates) {
    return ApplyReferenceRates(db_, settings_, rates, Day(2026, 4, 10),
                               [this](const std::string& line) { log_.push_back(line); });
  }
  std::string StoredSetting(int id) {
    CStatInfoItem item;
    return item.LoadWhere(db_, "statinfo_id=" + std::to_string(id)) ? item.sivalue : "<none>";
  }
  CCellCompare Total() {
    const GridCell* c = list_->grid().FindCell(nullptr, 20);
    return c ? std::get<CCellCompare>(*c) : CCellCompare{};
  }
  CCellCompare TotalIn(int mainCurrency) {
    settings_.Set(106, std::to_string(mainCurrency));
    list_ = nullptr;
    AccountList& list = MakeList();
    list.SetGroupCurrency(mainCurrency);
    list.Reload(0, true, true, false);
    return Total();
  }
  std::vector<std::string> log_;
};

TEST_F(reference_rates_db, TableSettingAndTotalsFollowTheFile) {
  ASSERT_EQ(Apply(Parsed(kFixtureCsv)), "");
  // From the Monday of the oldest statistics day (30 March) through this week.
  const int b = Day(2026, 3, 30);
  const auto tables = GetCurrencyTables();
  EXPECT_EQ(tables->rates.baseDay, b);
  EXPECT_EQ(tables->rates.rows, (std::vector<std::vector<double>>{{1.1, 1.08}, {1.1 / 0.85, 1.08 / 0.86}}));
  const std::string text = "1 " + std::to_string(b) + " 2 2 1.1 1.08 2 1.29412 1.25581 ";
  EXPECT_EQ(StoredSetting(153), text);
  EXPECT_EQ(GetSettingText(settings_, 153), text);
  EXPECT_EQ(StoredSetting(174), std::to_string(Day(2026, 4, 9)));
  EXPECT_FALSE(ReferenceRatesDue(settings_, Day(2026, 4, 16)));
  EXPECT_TRUE(ReferenceRatesDue(settings_, Day(2026, 4, 17)));  // more than a week old

  // In dollars: 100.00 + (50.00 + 20.00) x 1.08 = 175.60.
  CCellCompare usd = TotalIn(0);
  EXPECT_EQ(usd.value, 1756000);
  EXPECT_EQ(usd.text.find(kNoRateMark), std::string::npos) << usd.text;
  // In euros: 100.00 / 1.08 = 92.5925 (truncated) + 70.00 = 162.5925.
  CCellCompare eur = TotalIn(1);
  EXPECT_EQ(eur.value, 1625925);
  EXPECT_EQ(eur.text.find(kNoRateMark), std::string::npos) << eur.text;

  // The report's data worker covers every stored day, each at its week's rate: in
  // dollars 999.00 + 175.60; in euros 999.00 / 1.10 = 908.1818 (truncated) + 162.5925.
  for (const auto& [currency, total] : {std::pair{0, 11746000}, std::pair{1, 10707743}}) {
    ReportRequest request;
    request.folder = data_.folder();
    request.keys = std::make_shared<FixedKeyProvider>(testsupport::TestKeys());
    request.items = {{151, 0, 0, kFullShare}, {201, 0, 1, kFullShare}};
    request.currency = currency;
    std::atomic<bool> cancel{false};
    std::int64_t sum = -1;
    ReportDataThreadProc(request, cancel, [&](ReportResult r) {
      sum = 0;
      for (const CStatRow& row : r.rows) sum += row.totalAmt;
    });
    EXPECT_EQ(sum, total) << currency;
  }
  // A payment of 100.00 euros on 7 April, summed in dollars: 108.00.
  CPayoutItem euros;
  euros.accitem_id = 200;
  euros.pdate = Day(2026, 4, 7);
  euros.pamount = 1000000;
  euros.pcurr = 1;
  ASSERT_TRUE(euros.Save(db_, false));
  CPayoutItem paid;
  int count = 0;
  bool noRate = true;
  ASSERT_TRUE(SumReceivedPayouts(db_, paid, 0, count, 200, &noRate));
  EXPECT_EQ(paid.pamount, 1080000);
  EXPECT_FALSE(noRate);
  // The mobile data's totals of this month, in dollars.
  settings_.Set(106, "0");
  std::vector<CItemDesc> items;
  LoadProgramItems(db_, items, false);
  MobileDataContext context;
  context.settings = &settings_;
  context.today = Day(2026, 4, 10);
  const int month[] = {-5};
  const std::string mobile = BuildMobileStats(db_, items, month, context);
  EXPECT_NE(mobile.find("[0,[175.60,175.60,0,0,30,0]]"), std::string::npos) << mobile;

  CurrencyTables none = *GetCurrencyTables();
  ResetExchangeRates(none);
  PublishCurrencyTables(none);
  EXPECT_TRUE(ReferenceRatesDue(settings_, Day(2026, 4, 10)));  // no rates in use
}

TEST_F(reference_rates_db, WithoutRatesTheMixedTotalsAreMarked) {
  // No table at all: the sums are added 1:1, so they say so, and the log says why.
  std::vector<std::string> lines;
  static std::vector<std::string>* sink = &lines;
  SetCurrencyLogSink([](std::string_view line) { sink->emplace_back(line); });
  const CCellCompare usd = TotalIn(0);
  SetCurrencyLogSink(nullptr);
  EXPECT_EQ(usd.value, 1700000);
  EXPECT_NE(usd.text.find(kNoRateMark), std::string::npos) << usd.text;
  EXPECT_EQ(lines, (std::vector<std::string>{"currency: the exchange-rate table has no weeks yet; amounts are not converted"}));
  // The period's total income (column 5) of the footer and of the mixed group says so too.
  auto totalIncomeMarked = [&](const TreeRow* row) {
    if (!list_->grid().IsShown(5)) {
      list_->grid().ToggleColumn(5);
      list_->Reload(0, true, true, false);
    }
    const GridCell* c = list_->grid().FindCell(row, 5);
    EXPECT_TRUE(c && std::holds_alternative<CCellStatCurr>(*c));
    return c && std::get<CCellStatCurr>(*c).noRate;
  };
  EXPECT_TRUE(totalIncomeMarked(nullptr));
  EXPECT_TRUE(totalIncomeMarked(CZbTreeGrid::RowOf(*list_->tree().groups.at(0))));
  EXPECT_FALSE(totalIncomeMarked(RowOfLine(150)));  // dollars only
  // A total of dollars only needs no rate.
  ASSERT_TRUE(db_.Execute("DELETE FROM stats WHERE accitem_id=201"));
  EXPECT_EQ(TotalIn(0).text.find(kNoRateMark), std::string::npos);
  EXPECT_FALSE(totalIncomeMarked(nullptr));
}

TEST_F(reference_rates_db, ACurrencyWithoutAnyRateLeavesTheOthersTheirs) {
  // GBP is neither in the file nor stored: it takes its value in the fixture's currency
  // table (1.25) and the euro keeps the file's rates; nothing is refused.
  ASSERT_EQ(Apply(Parsed("Date,USD,\n2026-04-09,1.08,\n2026-04-03,1.10,\n")), "");
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "GBP has no reference rate and no stored rate: it takes the currency table's value, 1.25 USD"}));
  const int b = Day(2026, 3, 30);
  EXPECT_EQ(GetCurrencyTables()->rates.rows, (std::vector<std::vector<double>>{{1.1, 1.08}, {1.25, 1.25}}));
  EXPECT_EQ(StoredSetting(153), "1 " + std::to_string(b) + " 2 2 1.1 1.08 2 1.25 1.25 ");
  // In dollars: 100.00 + (50.00 + 20.00) x 1.08 = 175.60, converted, not marked.
  const CCellCompare usd = TotalIn(0);
  EXPECT_EQ(usd.value, 1756000);
  EXPECT_EQ(usd.text.find(kNoRateMark), std::string::npos) << usd.text;
}

// A money cell of the account list: its amount and whether it is marked.
struct Cell {
  std::int64_t amount;
  bool marked;
  friend bool operator==(const Cell&, const Cell&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Cell& c) {
    return out << c.amount << (c.marked ? "?" : "");
  }
};

TEST_F(reference_rates_db, PayoutColumnsConvertAndMarkAPaymentWithoutARate) {
  // "Payments Received" (10) and "Unpaid (period end)" (11) of the dollar accounts.
  Param(150, "##spay", "1");
  Param(200, "##spay", "1");
  auto pay = [&](std::int64_t item, int day, std::int64_t amount, std::int64_t fee, int currency) {
    CPayoutItem p{.accitem_id = item, .pdate = day, .pamount = amount, .pfee = fee, .pnotes = {}, .pcurr = currency};
    ASSERT_TRUE(p.Save(db_, false));
  };
  pay(150, Day(2026, 4, 7), 1000000, 10000, 1);  // 100.00 + 1.00 euros
  pay(150, Day(2026, 3, 2), 500000, 0, -2);      // $50.00 before the period
  pay(200, Day(2026, 4, 8), 200000, 0, -2);      // $20.00
  struct Shown {
    Cell received150, unpaid150, received200, group, footer;
  };
  auto show = [&](int mainCurrency) {
    settings_.Set(106, std::to_string(mainCurrency));
    list_ = nullptr;
    AccountList& list = MakeList();
    list.SetGroupCurrency(mainCurrency);
    list.grid().ToggleColumn(10);
    list.grid().ToggleColumn(11);
    list.Reload(0, true, true, false);
    auto cell = [&](const TreeRow* row, int column) {
      const GridCell* c = list.grid().FindCell(row, column);
      if (!c || !std::holds_alternative<CCellStatCurr>(*c)) return Cell{-1, false};
      const CCellStatCurr& m = std::get<CCellStatCurr>(*c);
      EXPECT_EQ(CellText(*c).find(kNoRateMark) != std::string::npos, m.noRate);
      return Cell{m.amount, m.noRate};
    };
    const TreeRow* income = CZbTreeGrid::RowOf(*list.tree().groups.at(0));
    return Shown{cell(RowOfLine(150), 10), cell(RowOfLine(150), 11), cell(RowOfLine(200), 10), cell(income, 10),
                 cell(nullptr, 10)};
  };

  // No rates: the euros are added 1:1 and said so, in the account's line, its group and
  // the footer; dollars alone need no rate. Earned up to the period end: 1099.00.
  Shown s = show(0);
  EXPECT_EQ(s.received150, (Cell{1000000, true}));
  EXPECT_EQ(s.unpaid150, (Cell{10990000 - 1010000 - 500000, true}));
  EXPECT_EQ(s.received200, (Cell{200000, false}));
  EXPECT_EQ(s.group, (Cell{1200000, true}));
  EXPECT_EQ(s.footer, (Cell{1200000, true}));
  // In euros the dollar payment has no rate either: the group says so.
  s = show(1);
  EXPECT_EQ(s.received200, (Cell{200000, false}));  // the account's own currency
  EXPECT_TRUE(s.group.marked);
  EXPECT_TRUE(s.footer.marked);

  // With the file's rates the euros are converted at their week's rate (1.08).
  ASSERT_EQ(Apply(Parsed(kFixtureCsv)), "");
  s = show(0);
  EXPECT_EQ(s.received150, (Cell{1080000, false}));
  EXPECT_EQ(s.unpaid150, (Cell{10990000 - 1090800 - 500000, false}));
  EXPECT_EQ(s.group, (Cell{1280000, false}));
  EXPECT_EQ(s.footer, (Cell{1280000, false}));
}

// "Payout to date" (2) subtracts the paid total "##paid": a euro payment of the dollar
// account added without a rate marks it in the account's line, its group and the
// footer, as the payments tab stored it; once summed with a rate the mark goes.
TEST_F(reference_rates_db, PayoutToDateMarksAPaidTotalWithoutARate) {
  Param(150, "##spay", "1");  // the mixed account shows no payout: its own marks stay out
  auto show = [&] {
    settings_.Set(106, "0");
    list_ = nullptr;
    AccountList& list = MakeList();
    list.SetGroupCurrency(0);
    if (!list.grid().IsShown(2)) list.grid().ToggleColumn(2);
    list.Reload(0, true, true, false);
    auto cell = [&](const TreeRow* row) {
      const GridCell* c = list.grid().FindCell(row, 2);
      if (!c || !std::holds_alternative<CCellStatCurr>(*c)) return Cell{-1, false};
      const CCellStatCurr& m = std::get<CCellStatCurr>(*c);
      EXPECT_EQ(CellText(*c).find(kNoRateMark) != std::string::npos, m.noRate) << CellText(*c);
      return Cell{m.amount, m.noRate};
    };
    return std::vector<Cell>{cell(RowOfLine(150)), cell(CZbTreeGrid::RowOf(*list.tree().groups.at(0))),
                             cell(nullptr)};
  };
  const std::int64_t earned = 10990000;  // $999.00 + $100.00, all days
  EXPECT_EQ(show(), std::vector<Cell>(3, Cell{earned, false}));

  // 100.00 + 1.00 euros received, summed in dollars as the payments tab does: no rate.
  CPayoutItem euros{.accitem_id = 150, .pdate = Day(2026, 4, 7), .pamount = 1000000, .pfee = 10000, .pnotes = {},
                    .pcurr = 1};
  ASSERT_TRUE(ChangePayoutsWithPaidTotal(db_, 150, 0, [&] { return euros.Save(db_, false); }));
  EXPECT_EQ(show(), std::vector<Cell>(3, Cell{earned - 1010000, true}));

  // The file's rates (1.08 that week) arriving recount the paid total: converted and
  // no longer marked, without the account's Payout page being opened.
  ASSERT_EQ(Apply(Parsed(kFixtureCsv)), "");
  EXPECT_EQ(show(), std::vector<Cell>(3, Cell{earned - 1090800, false}));
  EXPECT_EQ(db_.GetAccParamInt64("##paid", 0, 150), 1090800);
  EXPECT_EQ(RecountPaidTotals(db_), 0) << "counted already";
  // A payment in the account's own currency named as such needs no rate: its total is
  // not touched by a recount.
  CPayoutItem dollars{.accitem_id = 200, .pdate = Day(2026, 4, 7), .pamount = 10000, .pnotes = {}, .pcurr = 0};
  ASSERT_TRUE(dollars.Save(db_, false));
  EXPECT_EQ(RecountPaidTotals(db_), 0);
  EXPECT_EQ(db_.GetAccParamInt64("##paid", -1, 200), -1);
}

TEST_F(reference_rates_db, EveryMoneyColumnMarksASumWithoutARate) {
  // Payout to date (2), the month's estimate (3), the positive and negative totals (7, 8)
  // and unpaid at the period end (11): a line that adds its euro member without a rate
  // says so, and so do its group and the footer; a line of dollars alone needs no rate.
  Param(150, "##spay", "1");
  Param(200, "##spay", "1");
  Stats(201, Day(2026, 4, 9), -1000000);  // -100.00 euros: the mixed account's period is negative
  const int columns[] = {2, 3, 7, 8, 11};
  // Per row, the columns whose cell is marked.
  auto marks = [&](int mainCurrency) {
    settings_.Set(106, std::to_string(mainCurrency));
    list_ = nullptr;
    AccountList& list = MakeList();
    list.SetGroupCurrency(mainCurrency);
    for (int c : columns)
      if (!list.grid().IsShown(c)) list.grid().ToggleColumn(c);
    list.Reload(0, true, true, false);
    auto marked = [&](const TreeRow* row) {
      std::string out;
      for (int c : columns) {
        const GridCell* cell = list.grid().FindCell(row, c);
        if (!cell || !std::holds_alternative<CCellStatCurr>(*cell)) {
          out += " " + std::to_string(c) + "(none)";
          continue;
        }
        const bool noRate = std::get<CCellStatCurr>(*cell).noRate;
        EXPECT_EQ(CellText(*cell).find(kNoRateMark) != std::string::npos, noRate) << c;
        if (noRate) out += " " + std::to_string(c);
      }
      return out;
    };
    return std::vector<std::string>{marked(RowOfLine(150)), marked(RowOfLine(200)),
                                    marked(CZbTreeGrid::RowOf(*list.tree().groups.at(0))), marked(nullptr)};
  };
  const std::string all = " 2 3 7 8 11";
  // Rows: dollars, mixed, the income group, the footer. A group's positive total holds
  // the accounts whose period is positive: here the dollars alone.
  EXPECT_EQ(marks(0), (std::vector<std::string>{"", all, " 2 3 8 11", " 2 3 8 11"}));
  // In euros the dollar line is in its own currency; the group and footer add dollars,
  // while their negative total is the euro member's own, exact in euros.
  EXPECT_EQ(marks(1), (std::vector<std::string>{"", all, " 2 3 7 11", " 2 3 7 11"}));
  ASSERT_EQ(Apply(Parsed(kFixtureCsv)), "");
  EXPECT_EQ(marks(0), (std::vector<std::string>{"", "", "", ""}));
}

TEST_F(reference_rates_db, ABadFileChangesNothingAndSaysWhy) {
  ASSERT_EQ(Apply(Parsed(kFixtureCsv)), "");
  const std::string before = StoredSetting(153);
  const CExchangeRates rates = GetCurrencyTables()->rates;

  PublishCurrencyTables({});
  ASSERT_TRUE(LoadCurrencies(db_));
  LoadSavedExchangeRates(before);
  EXPECT_EQ(Apply(Parsed("Date,GBP,\n2026-04-09,0.86,\n")), "the file has no rates of USD, the table's currency 0");
  EXPECT_EQ(GetCurrencyTables()->rates.Serialize(), rates.Serialize());
  EXPECT_EQ(StoredSetting(153), before);
}

// ---- over HTTPS ----

class reference_rates_fetch : public reference_rates_db {
 protected:
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<ReferenceRates> rates;
    std::string why;
  };
  // Fetches from the local service and waits (up to 60 s) for the result.
  bool Fetch(const std::string& url, Outcome& out) {
    ReferenceRatesFetch fetch;
    EXPECT_TRUE(fetch.Start(url, [&out](std::optional<ReferenceRates> rates, std::string why) {
      std::lock_guard lock(out.mutex);
      out.rates = std::move(rates);
      out.why = std::move(why);
      out.done = true;
      out.changed.notify_all();
    }));
    std::unique_lock lock(out.mutex);
    return out.changed.wait_for(lock, std::chrono::seconds(60), [&] { return out.done; });
  }
  testsupport::TempDir work_;
};

TEST_F(reference_rates_fetch, TheFileComesOverHttpsWithTheTestCa) {
  apptest::FakeService service(work_.path());
  const std::string zip = Zip("eurofxref-hist.csv", kFixtureCsv);
  service.answer = [&](const httptest::RecordedRequest& r) {
    if (r.path == "/zb/eurofxref-hist.zip") return apptest::ServiceReply{200, zip};
    if (r.path == "/zb/broken.zip") return apptest::ServiceReply{200, "<html>oops</html>"};
    return apptest::ServiceReply{404, "not here"};
  };
  Outcome good;
  ASSERT_TRUE(Fetch(service.BaseUrl() + "eurofxref-hist.zip", good));
  ASSERT_TRUE(good.rates) << good.why;
  EXPECT_EQ(Apply(*good.rates), "");
  EXPECT_EQ(TotalIn(0).value, 1756000);

  const std::string before = StoredSetting(153);
  for (const auto& [path, why] : {std::pair<std::string, std::string>{"broken.zip", "not a zip archive"},
                                  {"gone.zip", "the server answered 404"}}) {
    Outcome bad;
    ASSERT_TRUE(Fetch(service.BaseUrl() + path, bad));
    EXPECT_FALSE(bad.rates);
    EXPECT_NE(bad.why.find(why), std::string::npos) << bad.why;
  }
  EXPECT_EQ(StoredSetting(153), before);
}

TEST_F(reference_rates_fetch, AServerWithoutTheTestCaIsRefused) {
  apptest::FakeService service(work_.path());
  platform::SetCaBundleOverride({});  // the system's store does not know the test CA
  Outcome out;
  ASSERT_TRUE(Fetch(service.BaseUrl() + "eurofxref-hist.zip", out));
  EXPECT_FALSE(out.rates);
  EXPECT_TRUE(service.Requests().empty());
}

TEST(reference_rates, TheAddressSetting) {
  CStatInfoList settings;
  EXPECT_EQ(ReferenceRatesUrl(settings), "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-hist.zip");
  settings.Set(173, "");
  EXPECT_EQ(ReferenceRatesUrl(settings), "");  // never fetched
}

}  // namespace
