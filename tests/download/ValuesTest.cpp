#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/TextUtil.h"
#include "download/Patterns.h"
#include "download/TextFields.h"
#include "download/Values.h"
#include "tests/download/DialectColumns.h"

namespace {

using downloadtest::Columns;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

TEST(ParseAmount, Table) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> w;
  };
  const Case cases[] = {
      {"(1,234.50)", -12345000},
      {"1,234.50", 12345000},
      {"+5", 50000},
      {" 12.5 ", 125000},
      {"1 234", 12340000},
      {"1\xC2\xA0" "234", 12340000},    // no-break space
      {"5 %", 50000},
      {"12.50 USD", 125000},
      {".5", 5000},
      {"12.", 120000},
      {"- 5", -50000},
      {"0.00005", 1},
      {"-0.00005", -1},
      {"(+5)", -50000},
      {"(0)", 0},
      {"920000000000000", 9200000000000000000},
      {"930000000000000", std::nullopt},  // beyond 64 bits of 1/10000
      {"12abc", std::nullopt},
      {"12.50USD", std::nullopt},
      {"0x10", std::nullopt},
      {"9.2e14", std::nullopt},
      {"1.2.3", std::nullopt},
      {"(-5)", std::nullopt},
      {"()", std::nullopt},
      {"$5.00", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e300", std::nullopt},
      {"1e400", std::nullopt},
      {"9.3e14", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"++5", std::nullopt},
      // A minus after the number, as reversals are written; one sign only.
      {"12-", -120000},
      {"12.50-", -125000},
      {"12.50 -", -125000},
      {"12.50- USD", -125000},
      {"-12-", std::nullopt},
      {"(5)-", std::nullopt},
      {"12-5", std::nullopt},
      {"12 -5", std::nullopt},
      // The minus sign U+2212 and the en dash as minus signs; a dash between blanks
      // before a text is the text's.
      {"\xE2\x88\x92" "12", -120000},
      {"12\xE2\x88\x92", -120000},
      {"12\xE2\x80\x93", -120000},
      {"3 - Germany", 30000},
      {"12\xE2\x88\x92" "5", std::nullopt},
      // Groups of three digits, or the text is no number.
      {"1,234,567.5", 12345675000},
      {"1,23", std::nullopt},
      {"12,5", std::nullopt},
      {"1234,567", std::nullopt},
      {"1 234,50", std::nullopt},
      {"1,234 567", std::nullopt},
      {"12 5", std::nullopt},
      {"0,500", std::nullopt},
      {"0.5", 5000},
  };
  for (const Case& c : cases) {
    std::int64_t amount = 42;
    const bool ok = ParseAmount(c.text, amount);
    EXPECT_EQ(ok, c.w.has_value()) << c.text;
    if (ok && c.w) { EXPECT_EQ(amount, *c.w) << c.text; }
  }
}

TEST(ParseNumberText, Table) {
  struct Case {
    bool autoSep;
    std::string text;
    std::string type;
    std::string decimal;
    std::string thousands;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {true, "1,234.56", "c", ".", ",", 12345600},
      {true, "1.234,56", "c", ".", ",", 12345600},
      {true, "1.234", "c", ".", ",", 12340000},
      {true, "1.5", "c", ".", ",", 15000},
      // A separator alone separates groups of three digits, or it is the decimal one.
      {true, "1,23", "c", ".", ",", 12300},
      {true, "1,2345", "c", ".", ",", 12345},
      {true, "1.234.567", "c", ".", ",", 12345670000},
      {true, "1.234,5", "c", ".", ",", 12345000},
      {true, "1,234", "c", ".", ",", 12340000},
      {true, "12", "c", ".", ",", 120000},
      {true, ".5", "c", ".", ",", 5000},       // the decimal separator only at the start
      // A first group of 0 has no groups after it: the separator is the decimal one.
      {true, "0,125", "c", ".", ",", 1250},
      {true, "0.125", "c", ".", ",", 1250},
      {true, "0,125.50", "c", ".", ",", std::nullopt},
      {false, "0,500", "c", ".", ",", std::nullopt},
      {false, "00,500", "c", ".", ",", std::nullopt},
      // No separators named: "." decimals, "," between groups.
      {false, "258.00", "c", "", "", 2580000},
      {false, "1,234.50", "c", "", "", 12345000},
      {false, "12,50", "c", "", "", std::nullopt},
      {true, ",50", "c", ",", ".", 5000},      // ... three characters: the default holds
      {true, "1,234", "c", ",", ".", 12340000},
      {false, "1.234,50", "c", ",", ".", 12345000},
      {false, "1,234.50", "c", ".", ",", 12345000},
      {false, "$1,000.00", "c", ".", ",", 10000000},
      {false, "(1,000)", "c", ".", ",", -10000000},
      {false, "10", "c*0.5", ".", ",", 50000},
      {false, "3", "c*0.3333", ".", ",", 9999},
      {false, "12.5", "c=", ".", ",", -125000},
      {false, "-3", "c=", ".", ",", -30000},
      {false, "10", "c-", ".", ",", -100000},
      {false, "10", "c-*2", ".", ",", -200000},
      {false, "1\xE2\x80\x99" "234.5", "c", ".", "\xE2\x80\x99", 12345000},
      {false, "1.23455", "c", ".", ",", 12346},  // the 5th decimal rounds half away from zero
      {false, "10", "c*x", ".", ",", std::nullopt},
      {false, "10", "c*", ".", ",", std::nullopt},
      {false, "10", "c*1e300", ".", ",", std::nullopt},
      {false, "1", "c", "..", ",", std::nullopt},
      {false, "abc", "c", ".", ",", std::nullopt},
      {false, "1e5", "c", ".", ",", std::nullopt},  // an exponent is no way to write an amount
      // A space-like thousands separator, as a space or one of the no-break spaces; a
      // space that no digit follows is no separator.
      {false, "1 234,50", "c", ",", " ", 12345000},
      {false, "1\xE2\x80\xAF" "234,50", "c", ",", " ", 12345000},
      {false, "1 234,50", "c", ",", "\xC2\xA0", 12345000},
      {false, "12,50 EUR", "c", ",", " ", 125000},
      {false, "", "c", ".", ",", std::nullopt},
      // A separator that does not separate groups of three; a number after a space that
      // is no group separator.
      {false, "12,50", "c", ".", ",", std::nullopt},
      {false, "1.234,50", "c", ".", ",", std::nullopt},
      {false, "1 234,50", "c", ".", ",", std::nullopt},
      {false, "1,234,56", "c", ".", ",", std::nullopt},
      {false, "1,234.567,8", "c", ".", ",", std::nullopt},
      // A minus after the number.
      {false, "12.50-", "c", ".", ",", -125000},
      {false, "1.249,20- EUR", "c", ",", ".", -12492000},
      {false, "12.50-", "c-", ".", ",", 125000},
      {false, "-12.50-", "c", ".", ",", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.type + " " + c.decimal + c.thousands);
    std::int64_t value = 0;
    const bool ok = ParseNumberText(AmountFormat{c.decimal, c.thousands, c.autoSep}, c.text, c.type, value);
    EXPECT_EQ(ok, c.want.has_value());
    if (ok && c.want) { EXPECT_EQ(value, *c.want); }
  }
}

// US currency texts (value type A), exact to 1/10000, alike in both engines.
TEST(UsCurrencyReader, Table) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> amount;
  };
  const Case cases[] = {
      {"$5.00", 50000},
      {" $1,234.56 ", 12345600},
      {"($5.00)", -50000},
      {"-$5", -50000},
      {"$-5", -50000},
      {"+5", 50000},
      {"0.00005", 1},
      {"-0.00005", -1},
      {"1.23454999", 12345},
      {"922,337,203,685,477.5807", INT64_MAX},
      {"-922337203685477.5808", INT64_MIN},
      {"922337203685477.5808", std::nullopt},
      {"(-5)", std::nullopt},
      {"--5", std::nullopt},
      {"$$5", std::nullopt},
      {"5-", -50000},
      {"$5.00-", -50000},
      {"$12,50", std::nullopt},
      {"1e5", std::nullopt},
      {"1.2.3", std::nullopt},
      {".", std::nullopt},
      {"$", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Dialect* dialect : {&kWindowDialect, &kHelperDialect})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dialect->name) + ": " + c.text);
    StepData step;
    CStatRow row;
    CPayoutItem payout;
    const BrowserResult r =
        AssignScrapedValue(step, row, payout, "{{!totalAmt:A:salesNum;refundNum}}", c.text, *dialect);
    if (!c.amount) {
      EXPECT_EQ(r.code, -1);
      EXPECT_EQ(row.totalAmt, 0);
      continue;
    }
    EXPECT_EQ(r, BrowserResult{});
    EXPECT_EQ(row.totalAmt, *c.amount);
    EXPECT_EQ(*c.amount > 0 ? row.salesNum : row.refundNum, 1);
  }
  // A zero amount is added, then the capture fails.
  StepData step;
  CStatRow row;
  CPayoutItem payout;
  EXPECT_EQ(AssignScrapedValue(step, row, payout, "{{!totalAmt:A:salesNum}}", "$0.00", kHelperDialect).code, -1);
  EXPECT_EQ(row, CStatRow());
}

TEST(ParseDateText, Table) {
  const int d2021 = DateToDayNumber(2021, 3, 3);
  struct Case {
    std::string format;
    std::string text;
    std::optional<int> day;
  };
  const Case cases[] = {
      {"%d %m %Y", "3rd march 2021", d2021},
      {"%d %m %Y", "03 mar 21", d2021},
      {"%d %m %Y", "3RD MARCH 2021", d2021},
      {"%d %m %Y", "3   March\t2021", d2021},
      {"%d %m %Y", "31 feb 2021", 0},
      {"%m/%d/%y", "12/31/99", DateToDayNumber(1999, 12, 31)},
      {"%m/%d/%y", "13/01/99", std::nullopt},
      {"%Y-%m-%d", "2024-02-29", DateToDayNumber(2024, 2, 29)},
      {"%d.%m.%Y", "5.1.2024", DateToDayNumber(2024, 1, 5)},
      {"%.%d", "x7", DateToDayNumber(2000, 1, 7)},     // defaults: month 1, year 0 -> 2000
      {"%d %q%m", "7 5", DateToDayNumber(2000, 5, 7)},  // an unknown conversion reads nothing
      {"%d-%m", "7/5", std::nullopt},
      {"%d %m", "7x5", std::nullopt},
      {"%d", "x", std::nullopt},
      {"%m", "foo", std::nullopt},
      {"%d", "32", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " | " + c.text);
    int day = -1;
    const bool ok = ParseDateText(c.format, c.text, 0, 0, 0, day);
    EXPECT_EQ(ok, c.day.has_value());
    if (ok && c.day) { EXPECT_EQ(day, *c.day); }
  }
}

TEST(BuildCaptureRegex, MarkersBecomeGroups) {
  std::string p = "a{{!x:i}}b{{!!(\\d+)!!y:c:.,}}";
  EXPECT_EQ(BuildCaptureRegex(p), "a(.+?)b(\\d+)");
  EXPECT_EQ(p, "a{{!x:i}}b{{!y:c:.,}}");

  std::string unclosed = "a{{!x:i";
  EXPECT_EQ(BuildCaptureRegex(unclosed), "ERR#PTR2");
  EXPECT_EQ(unclosed, "a{{!x:i");
  std::string inlineUnclosed = "{{!!abc}}";
  EXPECT_EQ(BuildCaptureRegex(inlineUnclosed), "ERR#PTR1");
  EXPECT_EQ(inlineUnclosed, "{{!!abc}}");
}

TEST(FindNextCaptureMarker, LengthsAndPositions) {
  const std::string m = "ab{{!x:i}}c{{!y:k:1}}";
  std::size_t pos = 0;
  EXPECT_EQ(FindNextCaptureMarker(m, pos), 8u);
  EXPECT_EQ(pos, 2u);
  pos += 8;
  EXPECT_EQ(FindNextCaptureMarker(m, pos), 10u);
  EXPECT_EQ(pos, 11u);
  pos += 10;
  EXPECT_EQ(FindNextCaptureMarker(m, pos), 0u);
}

// A run with one current entry in USD (index 0) and a currency table: EUR (1), GBP (2),
// XEU (3, pegged to EUR). Rates per unit in USD from day 19000, two weeks.
class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PublishCurrencyTables(Tables());
    StepEntry entry;
    entry.account.accitem_id = 40;
    entry.currency = 0;
    step_.entries.push_back(entry);
    step_.current = &step_.entries.front();
    step_.dfrom = DateToDayNumber(2023, 12, 10);
  }
  void TearDown() override { PublishCurrencyTables({}); }
  static CurrencyTables Tables() {
    CurrencyTables t;
    t.currencies = {{0, 0, "USD", "US Dollar", 0},
                    {1, 0, "EUR", "Euro", 0},
                    {2, 0, "GBP", "Pound", 0},
                    {3, 1, "XEU", "Pegged", 0.5}};
    t.rates.baseDay = 19000;
    t.rates.rows = {{1.1, 1.1}, {1.25, 1.25}, {0.55, 0.55}};
    return t;
  }
  BrowserResult Assign(const std::string& marker, const std::string& text) {
    return AssignScrapedValue(step_, row_, payout_, marker, text, kWindowDialect);
  }
  BrowserResult Cell(const std::string& pattern, const std::string& text) {
    return AssignCellValues(step_, row_, payout_, pattern, text, kWindowDialect);
  }
  StepData step_;
  CStatRow row_;
  CPayoutItem payout_;
};

TEST_F(ValueTest, AmountTypeAddsAndCounts) {
  EXPECT_EQ(Cell("{{!totalAmt:A:salesNum;refundNum}}", "1,234.50"), BrowserResult{});
  EXPECT_EQ(row_.totalAmt, 12345000);
  EXPECT_EQ(row_.salesNum, 1);
  EXPECT_EQ(Cell("{{!totalAmt:A:salesNum;refundNum}}", "(12.00)"), BrowserResult{});
  EXPECT_EQ(row_.totalAmt, 12345000 - 120000);
  EXPECT_EQ(row_.refundNum, 1);

  CStatRow fresh;
  row_ = fresh;
  // Without FORMAT the amount is added, then the empty count field fails.
  EXPECT_EQ(Assign("{{!totalAmt:A}}", "5"), (BrowserResult{-1, ""}));
  EXPECT_EQ(row_.totalAmt, 50000);
  row_ = fresh;
  // A zero amount fails before anything is added.
  EXPECT_EQ(Assign("{{!totalAmt:A:salesNum}}", "0.00"), (BrowserResult{-1, ""}));
  EXPECT_EQ(row_, fresh);
}

TEST_F(ValueTest, ReadersTable) {
  struct Case {
    std::string marker;
    std::string text;
    BrowserResult w;
  };
  const Case cases[] = {
      {"{{!salesAmt:c:.,}}", "1,234.50", {}},
      {"{{!pAmount:c:.,a}}", "1.234,50", {}},
      {"{{!salesNum:C:.,}}", "0.00", {}},
      {"{{!regNum:C:.,}}", "3", {}},
      {"{{!salesAmt:c:.,}}", "x", {-1, "c-1"}},
      {"{{!salesAmt:c:.,b}}", "1", {-1, ""}},
      {"{{!nothing:c:.,}}", "1", {-1, ""}},
      {"{{!rawHits:i}}", "1,234", {}},
      {"{{!unHits:i}}", "x", {-1, ""}},
      {"{{!points:i+}}", "-5", {-1, ""}},
      {"{{!impressions:i-}}", "7", {}},
      {"{{!memberNum:i}}", "7", {}},
      {"{{!pFee:i}}", "3", {}},
      {"{{!nothing:i}}", "3", {-1, ""}},
      {"{{!cbackNum:k:3}}", "ignored", {}},
      {"{{!cbackNum:k:0}}", "x", {-1, ""}},
      {"{{!cbackNum:k}}", "x", {-1, ""}},
      {"{{!cbackNum:k:abc}}", "x", {-1, ""}},
      {"{{!pCurr:y}}", "GBP", {}},
      {"{{!pCurr:y:EUR}}", "whatever", {}},
      {"{{!pCurr:y}}", "gbp", {-1, ""}},
      {"{{!other:y}}", "GBP", {-1, ""}},
      {"{{!noColon}}", "x", {-1, ""}},
      {"{{!rawHits:}}", "x", {-1, ""}},
      {"{{!rawHits:Z}}", "x", {-1, ""}},
      {"", "x", {-1, ""}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.marker + " <- " + c.text);
      EXPECT_EQ(AssignScrapedValue(step_, row_, payout_, c.marker, c.text, *column.dialect),
                c.*column.expected);
    }
  }
  EXPECT_EQ(row_.salesAmt, 12345000);
  EXPECT_EQ(row_.salesNum, 0);
  EXPECT_EQ(row_.regNum, 1);
  EXPECT_EQ(row_.rawHits, 1234);
  EXPECT_EQ(row_.unHits, 0);
  EXPECT_EQ(row_.impressions, -7);
  EXPECT_EQ(row_.cbackNum, 3);
  EXPECT_EQ(payout_.pamount, 12345000);
  EXPECT_EQ(payout_.pfee, 3);
  EXPECT_EQ(payout_.pcurr, 1);
}

// A cell reads the number it shows, or fails, in both engines. An integer reads from a
// number at the text's start: digits with ",", "." and spaces between them (the
// no-break, narrow no-break and thin spaces too), what follows being white space or a
// sign; a text that starts with no number ("n/a", a dash) does not read (it is no 0),
// nor a number written another way (an exponent, hex, letters joined to the digits, a
// sign between digits) or one beyond the 64-bit counters.
TEST_F(ValueTest, AnIntegerReadsTheNumberItShowsOrFails) {
  struct Case {
    const char* marker;
    const char* text;
    std::optional<std::int64_t> value;  // nullopt: does not read
  };
  const Case cases[] = {
      {"i", "1,234", 1234}, {"i", "1.234.567", 1234567}, {"i", " 7 ", 7}, {"i", "-5", -5}, {"i", "+5", 5},
      {"i", "12 clicks", 12}, {"i", "5%", 5}, {"i", "12 %", 12}, {"i", "0", 0}, {"i", "12 345", 12345},
      {"i", "12\xC2\xA0" "345", 12345}, {"i", "12\xE2\x80\xAF" "345", 12345}, {"i", "12\xE2\x80\x89" "345", 12345},
      {"i", "\xC2\xA0" "1\xC2\xA0" "234\xC2\xA0" "567\xC2\xA0", 1234567}, {"i", "12\xC2\xA0" "clicks", 12},
      {"i", "3000000000", 3000000000}, {"i", "-3000000000", -3000000000},
      {"i", "9223372036854775807", INT64_MAX}, {"i", "-9223372036854775808", INT64_MIN},
      {"i", "9223372036854775808", std::nullopt}, {"i", "99999999999999999999", std::nullopt},
      {"i-", "-9223372036854775808", std::nullopt}, {"i-", "-3000000000", 3000000000},
      {"i", "1e3", std::nullopt}, {"i", "1E3", std::nullopt}, {"i", "0x10", std::nullopt},
      {"i", "12abc", std::nullopt}, {"i", "12 345abc", std::nullopt}, {"i", "1.5k", std::nullopt},
      {"i", "12'345", std::nullopt}, {"i", "12/13", std::nullopt},
      {"i", "n/a", std::nullopt}, {"i", "-", std::nullopt}, {"i", "\xE2\x80\x94", std::nullopt},
      {"i", " ", std::nullopt}, {"i", "\xC2\xA0", std::nullopt}, {"i", "", std::nullopt}, {"i", "N/A 3", std::nullopt},
      // Groups of three digits only, and no decimals: "5.00" is no integer.
      {"i", "5.00 \xE2\x82\xAC", std::nullopt}, {"i", "1 234,50", std::nullopt}, {"i", "1.2.3", std::nullopt},
      {"i", "12,34", std::nullopt}, {"i", "1234,567", std::nullopt}, {"i", "1,234.567", std::nullopt},
      {"i", "12 34", std::nullopt}, {"i", "1 234 5", std::nullopt},
      // A minus after the number, a sign once.
      {"i", "12-", -12}, {"i", "1.234-", -1234}, {"i", "12 -", -12}, {"i", "(12)", -12}, {"i-", "12-", 12},
      {"i", "-12-", std::nullopt}, {"i", "12-3", std::nullopt}, {"i", "12 - 3", std::nullopt},
      {"i", "12 -3", std::nullopt}, {"i", "12 \xE2\x88\x92 3", std::nullopt},
      // The minus sign U+2212 and the en dash as minus signs; a dash between blanks before
      // a text is the text's, a dash at the text's end the number's.
      {"i", "12\xE2\x88\x92", -12}, {"i", "\xE2\x88\x92" "12", -12}, {"i", "12\xE2\x80\x93", -12},
      {"i", "\xE2\x80\x93" "12", -12}, {"i", "12 \xE2\x88\x92", -12}, {"i", "3 - Germany", 3},
      {"i", "3 \xE2\x80\x93 Germany", 3}, {"i", "3- Germany", -3},
      // A first group of 0 has no groups after it.
      {"i", "0,500", std::nullopt}, {"i", "0.125", std::nullopt}, {"i", "0", 0}, {"i", "007", 7},
      // Indian grouping where the FORMAT names it: three digits last, two before.
      {"i:2", "12,34,567", 1234567}, {"i:2", "1,45,250", 145250}, {"i:2", "12,345", 12345}, {"i:2", "999", 999},
      {"i:2", "123,456", std::nullopt}, {"i:2", "1,234,567", std::nullopt}, {"i:2", "12,34,56", std::nullopt},
      {"i", "12,34,567", std::nullopt},
  };
  for (const Dialect* dialect : {&kWindowDialect, &kHelperDialect}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialect->name) + ": " + c.marker + " \"" + c.text + "\"");
      CStatRow row;
      const BrowserResult r =
          AssignScrapedValue(step_, row, payout_, std::string("{{!rawHits:") + c.marker + "}}", c.text, *dialect);
      EXPECT_EQ(r.code, c.value ? 0 : -1);
      EXPECT_EQ(row.rawHits, c.value.value_or(0));
    }
  }
}

// An amount cell likewise, the same in both engines: a number in the program's
// separators, then white space or a sign such as "%" or "€" (units after a space too);
// a space of either kind is a thousands separator where the format names the space;
// a group separator stands between groups of three digits; a minus after the number
// makes it negative; a number written another way or beyond the 64 bits of 1/10000
// fails.
TEST_F(ValueTest, AnAmountReadsTheNumberItShowsOrFails) {
  struct Case {
    std::string marker;
    std::string text;
    std::optional<std::int64_t> want;  // totalAmt; nullopt: does not read
  };
  const std::string french = "{{!totalAmt:c:, }}";
  const std::string us = "{{!totalAmt:c:.,}}";
  const std::string usd = "{{!totalAmt:m:([A-Z]{3}) (.+):, }}";
  const Case cases[] = {
      {french, "1 234,50", 12345000},
      {french, "1\xC2\xA0" "234,50", 12345000},
      {french, "1\xE2\x80\xAF" "234,50", 12345000},
      {french, "1\xE2\x80\x89" "234,50", 12345000},
      {french, "1\xC2\xA0" "234\xC2\xA0" "567,50\xC2\xA0", 12345675000},
      {french, "3000000000", 30000000000000},
      {french, "1 234,50 \xE2\x82\xAC", 12345000},
      {french, "1\xE2\x80\xAF" "234,50\xC2\xA0" "EUR", 12345000},
      {french, "12,50EUR", std::nullopt},
      {french, "1,5e3", std::nullopt},
      {french, "12abc", std::nullopt},
      {french, "0x10", std::nullopt},
      {french, "1000000000000000", std::nullopt},
      {us, "$12.50 USD", 125000},
      {us, "5%", 50000},
      {us, "1.2.3", std::nullopt},
      {us, "1e3", std::nullopt},
      {"{{!totalAmt:c:.'}}", "12'345.50", 123455000},
      {"{{!totalAmt:A:salesNum;refundNum}}", "1\xC2\xA0" "234.50", 12345000},
      {"{{!totalAmt:A:salesNum;refundNum}}", "12abc", std::nullopt},
      {usd, "USD 1\xE2\x80\xAF" "234,50", 12345000},
      {usd, "USD 12abc", std::nullopt},
      {us, "12,50", std::nullopt},
      {us, "1.234,50", std::nullopt},
      {us, "1 234,50", std::nullopt},
      {us, "12.50-", -125000},
      {"{{!totalAmt:c:,.}}", "1.249,20- EUR", -12492000},
      {"{{!totalAmt:c:,.}}", "(1.249,20) EUR", -12492000},
      {"{{!totalAmt:c:,.}}", "1.249,20 EUR", 12492000},
      {"{{!totalAmt:c:,.}}", "1.2.3", std::nullopt},
      {"{{!totalAmt:m:([A-Z]{3}) (.+):,.}}", "USD 1.249,20-", -12492000},
      {us, "(12.50", std::nullopt},
      {us, "(12.50) (3)", -125000},
      // The minus sign U+2212 and the en dash before or after the number.
      {us, "12\xE2\x88\x92", -120000},
      {us, "\xE2\x88\x92" "12.50", -125000},
      {"{{!totalAmt:c:,.}}", "1.249,20\xE2\x88\x92 EUR", -12492000},
      {"{{!totalAmt:c:,.}}", "1.249,20\xE2\x80\x93 EUR", -12492000},
      // A first group of 0 has no groups after it: "0,125" is a decimal, or no number.
      {"{{!totalAmt:c:.,a}}", "0,125", 1250},
      {"{{!totalAmt:c:.,a}}", "0.125", 1250},
      {us, "0,500", std::nullopt},
      // Without FORMAT: "." decimals, "," between groups.
      {"{{!totalAmt:c}}", "258.00", 2580000},
      {"{{!totalAmt:c}}", "$1,234.50", 12345000},
      {"{{!totalAmt:c}}", "12,50", std::nullopt},
      {"{{!totalAmt:m:([A-Z]{3}) (.+)}}", "USD 258.00", 2580000},
      // Indian grouping ("2" after the separators): three digits last, two before.
      {"{{!totalAmt:c:.,2}}", "12,34,567.50", 12345675000},
      {"{{!totalAmt:c:.,2}}", "1,45,250.00", 1452500000},
      {"{{!totalAmt:c:.,2}}", "12,345.00", 123450000},
      {"{{!totalAmt:c:.,2}}", "5.00", 50000},
      {"{{!totalAmt:c:.,2}}", "123,456.00", std::nullopt},
      {"{{!totalAmt:c:.,2}}", "1,234,567.00", std::nullopt},
      {"{{!totalAmt:c:.,2}}", "12,34,56.00", std::nullopt},
      {us, "1,45,250.00", std::nullopt},
      {"{{!totalAmt:m:([A-Z]{3}) (.+):.,2}}", "USD 1,45,250.00", 1452500000},
  };
  for (const Dialect* dialect : {&kWindowDialect, &kHelperDialect}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialect->name) + ": " + c.marker + " <- \"" + c.text + "\"");
      CStatRow row;
      row.sDate = 19003;
      CPayoutItem payout;
      const BrowserResult r = AssignScrapedValue(step_, row, payout, c.marker, c.text, *dialect);
      EXPECT_EQ(r.code == 0, c.want.has_value()) << r.code << " " << r.text;
      if (c.want) { EXPECT_EQ(row.totalAmt, *c.want); }
    }
  }
}

TEST_F(ValueTest, DateTypes) {
  EXPECT_EQ(Assign("{{!date:d:%Y-%m-%d}}", "2024-01-05"), BrowserResult{});
  EXPECT_EQ(row_.sDate, DateToDayNumber(2024, 1, 5));
  EXPECT_EQ(Assign("{{!pStart:d:%Y-%m-%d}}", "2024-01-01"), BrowserResult{});
  EXPECT_EQ(payout_.pstart, DateToDayNumber(2024, 1, 1));
  EXPECT_EQ(Assign("{{!other:d:%Y}}", "2024"), (BrowserResult{-1, ""}));
  EXPECT_EQ(Assign("{{!date:d}}", "2024"), (BrowserResult{-1, ""}));
  // D: the day of month defaults to 1, month and year to dfrom's (December 2023).
  EXPECT_EQ(Assign("{{!date:D:%Y}}", "2022"), BrowserResult{});
  EXPECT_EQ(row_.sDate, DateToDayNumber(2022, 12, 1));
  // Y: a date before dfrom moves a year on; one after it stays.
  EXPECT_EQ(Assign("{{!date:Y:%d %m}}", "5 january"), BrowserResult{});
  EXPECT_EQ(row_.sDate, DateToDayNumber(2024, 1, 5));
  EXPECT_EQ(Assign("{{!date:Y:%d %m}}", "24 december"), BrowserResult{});
  EXPECT_EQ(row_.sDate, DateToDayNumber(2023, 12, 24));
  EXPECT_EQ(Assign("{{!date:Y:%d %m}}", "x"), (BrowserResult{-1, ""}));
}

TEST_F(ValueTest, CellPatternsAnchorAtTheLineEnd) {
  EXPECT_EQ(Cell("{{!rawHits:i}}", "1234"), BrowserResult{});
  EXPECT_EQ(row_.rawHits, 1234);
  EXPECT_EQ(Cell("Sales: {{!salesNum:i}}", "Sales: 12\nother"), BrowserResult{});
  EXPECT_EQ(row_.salesNum, 12);
  EXPECT_EQ(Cell("Sales: {{!salesNum:i}}", "Clicks: 12"), (BrowserResult{-1, ""}));
  // A currency sign before the number is the pattern's text.
  EXPECT_EQ(Cell("\xE2\x82\xB9{{!totalAmt:c:.,2}}", "\xE2\x82\xB9" "12,34,567.50"), BrowserResult{});
  EXPECT_EQ(row_.totalAmt, 12345675000);
  // An alternation of two groups: whichever matched takes the marker.
  EXPECT_EQ(Cell("{{!!(?:a(\\d)|b(\\d))!!refundNum:i}}", "b7"), BrowserResult{});
  EXPECT_EQ(row_.refundNum, 7);
  // Two markers on one field add up.
  EXPECT_EQ(Cell("{{!points:i}}/{{!points:i}}", "2/3"), BrowserResult{});
  EXPECT_EQ(row_.points, 5);
  // A malformed pattern finds only its error text.
  EXPECT_EQ(Cell("{{!points:i", "1"), (BrowserResult{-1, ""}));
}

TEST_F(ValueTest, PatternsThatDoNotCompileThrow) {
  EXPECT_THROW(Cell("(", "x"), std::runtime_error);
  EXPECT_THROW(Assign("{{!totalAmt:m:(:.,}}", "x"), std::runtime_error);
}

TEST_F(ValueTest, CurrencyMarkers) {
  const int day = 19003;
  struct Out {
    BrowserResult result;
    std::int64_t total;  // totalAmt afterwards (from 0)
  };
  struct Case {
    std::string marker;
    std::string text;
    int rowDay;
    int programCurrency;
    Out w;
    Out h;  // failures report -k (the step reports the group); any pair in the rate table converts
  };
  const std::string usd = "{{!totalAmt:m:([A-Z]{3}) ([\\d.]+):.,}}";
  const Case cases[] = {
      {usd, "EUR 10.00", day, 0, {{}, 110000}, {{}, 110000}},
      {usd, "EUR 10.00 GBP 2", day, 0, {{}, 110000 + 25000}, {{}, 110000 + 25000}},
      {usd, "USD 3", 0, 0, {{}, 30000}, {{}, 30000}},
      {usd, "EUR 10.00", 0, 0, {{-1, "m-5"}, 0}, {{}, 110000}},  // dateless, not pegged
      {usd, "XEU 10", 0, 1, {{}, 50000}, {{}, 50000}},           // dateless, pegged to EUR
      {usd, "EUR 10.00", day, 999, {{-1, "m-5"}, 0}, {{-5, ""}, 0}},  // a stale "##curr"
      {usd, "", day, 0, {{}, 0}, {{}, 0}},
      {usd, "nothing", day, 0, {{-1, "m-6"}, 0}, {{-6, ""}, 0}},
      {usd, "ABC 1", day, 0, {{-1, "m-7"}, 0}, {{-7, ""}, 0}},
      {usd, "EUR .", day, 0, {{-1, "m-4"}, 0}, {{-4, ""}, 0}},
      // Converted past 64 bits of 1/10000: no reading, not the largest amount.
      {usd, "EUR 900000000000000", day, 0, {{-1, "m-4"}, 0}, {{-4, ""}, 0}},
      {"{{!totalAmt:m:([A-Z]{3}):.,}}", "EUR", day, 0, {{-1, "m-2"}, 0}, {{-2, ""}, 0}},
      {"{{!totalAmt:m:([A-Z]{3}) ([\\d.]+):.,x}}", "EUR 1", day, 0, {{-1, "m-3"}, 0}, {{-3, ""}, 0}},
      {"{{!totalAmt:m:([A-Z]{3})=([\\d.]+):.,}}", "EUR=10", day, 0, {{}, 110000}, {{}, 110000}},
      // Currencies: the window by exact code or name, the helper without case.
      {"{{!totalAmt:m:([A-Za-z]+) ([\\d.]+):.,}}", "eur 10", day, 0, {{-1, "m-7"}, 0}, {{}, 110000}},
      {"{{!totalAmt:m:([A-Za-z]+) ([\\d.]+):.,}}", "euro 10", day, 0, {{-1, "m-7"}, 0}, {{}, 110000}},
      {"{{!totalAmt:m:([A-Za-z]+) ([\\d.]+):.,}}", "Euro 10", day, 0, {{}, 110000}, {{}, 110000}},
      {"{{!totalAmt:m:([\\d.]+) ([A-Z]{3}):.,}}", "10 EUR", day, 0, {{}, 110000}, {{}, 110000}},
      {"{{!pAmount:m:([A-Z]{3}) ([\\d.]+):.,}}", "USD 1", day, 0, {{}, 0}, {{}, 0}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(column.dialect->name) + ": " + c.marker + " <- " + c.text);
      CStatRow row;
      row.sDate = c.rowDay;
      CPayoutItem payout;
      step_.current->currency = c.programCurrency;
      const Out& want = c.*column.expected;
      EXPECT_EQ(AssignScrapedValue(step_, row, payout, c.marker, c.text, *column.dialect), want.result);
      EXPECT_EQ(row.totalAmt, want.total);
    }
  }
  // The window's pattern ends at the last ":", the helper's at the first, where "(?" is a
  // pattern that does not compile: the step fails naming it.
  const std::string cur = "{{!totalAmt:m:(?:cur=)([A-Z]{3}) ([\\d.]+):.,}}";
  CStatRow row;
  row.sDate = day;
  CPayoutItem payout;
  step_.current->currency = 0;
  EXPECT_EQ(AssignScrapedValue(step_, row, payout, cur, "cur=EUR 10", kWindowDialect), BrowserResult{});
  EXPECT_EQ(row.totalAmt, 110000);
  EXPECT_THROW(AssignScrapedValue(step_, row, payout, cur, "cur=EUR 10", kHelperDialect), PatternNotCompiled);
}

// Readers where the helper differs: failures carry no text, currencies by code or name
// without case, dates that do not exist fail, integers without digits read 0.
TEST_F(ValueTest, HelperReaders) {
  struct Case {
    std::string marker;
    std::string text;
    BrowserResult h;
  };
  const Case cases[] = {
      {"{{!salesAmt:c:.,}}", "x", {-1, ""}},
      {"{{!pCurr:y}}", "gbp", {}},
      {"{{!pCurr:y}}", " Pound ", {}},
      {"{{!pCurr:y}}", "Pfund", {-1, ""}},
      {"{{!cbackNum:k:abc}}", "x", {-1, ""}},
      {"{{!cbackNum:k: 2x}}", "x", {}},
      {"{{!date:d:%d.%m.%Y}}", "30.02.2024", {-1, ""}},
      {"{{!date:D:%d.%m.}}", "31.04.", {-1, ""}},
      {"{{!date:d:%d.%m.%Y}}", "29.02.2024", {}},
      {"{{!salesAmt:c:.,}}", "$1,234.50", {}},
      {"{{!salesAmt:c:.,}}", "", {-1, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker + " <- " + c.text);
    EXPECT_EQ(AssignScrapedValue(step_, row_, payout_, c.marker, c.text, kHelperDialect), c.h);
  }
  EXPECT_EQ(payout_.pcurr, 2);
  EXPECT_EQ(row_.cbackNum, 2);
  EXPECT_EQ(row_.salesAmt, 12345000);
  EXPECT_EQ(row_.sDate, DateToDayNumber(2024, 2, 29));
}

// An empty match of an m pattern moves on one character, so the reading ends.
TEST_F(ValueTest, EmptyMatchesOfAnAmountPatternEnd) {
  for (const Dialect* d : {&kWindowDialect, &kHelperDialect}) {
    CStatRow row;
    row.sDate = 19003;
    CPayoutItem payout;
    const BrowserResult r =
        AssignScrapedValue(step_, row, payout, "{{!totalAmt:m:(USD)?()(?=x):.,}}", "xxxx", *d);
    EXPECT_NE(r.code, 0) << d->name;  // matches without a currency: no reading, but an end
  }
}

TEST_F(ValueTest, CountMarkerAndUnusableRates) {
  EXPECT_EQ(Assign("{{!salesNum:M:([A-Z]{3}) ([\\d.]+):.,}}", "USD 0"), BrowserResult{});
  EXPECT_EQ(row_.salesNum, 0);
  EXPECT_EQ(Assign("{{!salesNum:M:([A-Z]{3}) ([\\d.]+):.,}}", "USD 2"), BrowserResult{});
  EXPECT_EQ(row_.salesNum, 1);

  row_.sDate = 19003;
  CurrencyTables zero = Tables();
  zero.rates.rows[1] = {0.0, 0.0};  // GBP
  PublishCurrencyTables(zero);
  EXPECT_EQ(Assign("{{!totalAmt:m:([A-Z]{3}) ([\\d.]+):.,}}", "GBP 1"), (BrowserResult{-1, "m-5"}));
  CurrencyTables empty = Tables();
  empty.rates.rows.clear();
  PublishCurrencyTables(empty);
  EXPECT_EQ(Assign("{{!totalAmt:m:([A-Z]{3}) ([\\d.]+):.,}}", "EUR 1"), (BrowserResult{-1, "m-5"}));
  EXPECT_EQ(row_.totalAmt, 0);

  step_.current = nullptr;  // no current entry: no program currency
  EXPECT_EQ(Assign("{{!totalAmt:m:([A-Z]{3}) ([\\d.]+):.,}}", "EUR 1"), (BrowserResult{-1, ""}));
}

TEST_F(ValueTest, SearchesGoOnAfterTheLastGroup) {
  // The whole match is empty (a look-ahead); the next search starts after group 2.
  EXPECT_EQ(Assign("{{!totalAmt:m:(?=(USD) (\\d)):.,}}", "USD 1 USD 2"), BrowserResult{});
  EXPECT_EQ(row_.totalAmt, 30000);
}

TEST_F(ValueTest, UsableExchangeFactor) {
  EXPECT_DOUBLE_EQ(*UsableExchangeFactor(1, 0, 19000), 1.1);
  EXPECT_DOUBLE_EQ(*UsableExchangeFactor(3, 1, 0), 0.5);
  EXPECT_DOUBLE_EQ(*UsableExchangeFactor(7, 7, 0), 1.0);
  EXPECT_FALSE(UsableExchangeFactor(1, 4, 0));
  EXPECT_FALSE(UsableExchangeFactor(-1, 0, 0));
}

TEST_F(ValueTest, SubAccounts) {
  StepEntry sub;
  sub.account.accitem_id = 41;
  sub.account.subVal = "abc";
  step_.entries.push_back(sub);
  const std::string format = "(.+)\\:^\\1$\\:\\a\\:\\1";

  EXPECT_EQ(AssignSubAccountValue(step_, "abc", format, false), 41);
  EXPECT_EQ(AssignSubAccountValue(step_, "a.c", format, false), 0);
  const std::int64_t created = AssignSubAccountValue(step_, "a.c&amp;", format, true);
  EXPECT_EQ(created, -1);
  ASSERT_EQ(step_.entries.size(), 3u);
  EXPECT_EQ(step_.entries.back().account.subVal, "a.c&amp;");
  EXPECT_EQ(step_.entries.back().account.aname, "a.c&");  // \a: the whole match, entities decoded
  EXPECT_EQ(step_.entries.back().account.subName, "a.c&amp;");  // missing part: "\0"
  EXPECT_EQ(step_.current, &step_.entries.front());  // appending keeps the current entry
  EXPECT_EQ(AssignSubAccountValue(step_, "a.c&amp;", format, true), -1);
  EXPECT_EQ(AssignSubAccountValue(step_, "xyz", format, true), -2);

  EXPECT_EQ(AssignSubAccountValue(step_, "abc", "no separator", true), 0);
  EXPECT_EQ(AssignSubAccountValue(step_, "abc", "\\:x", true), 0);
  EXPECT_EQ(AssignSubAccountValue(step_, "abc", "a\\:x", true), 0);  // no group
  EXPECT_EQ(AssignSubAccountValue(step_, "", "(\\*)\\:^\\1$", false), 0);

  EXPECT_EQ(Assign("{{!x:S:" + format + "}}", "abc"), BrowserResult{});
  EXPECT_EQ(row_.accitem_id, 41);
  EXPECT_EQ(Assign("{{!x:s:" + format + "}}", "new"), (BrowserResult{-1, ""}));

  StepData none;
  EXPECT_EQ(AssignSubAccountValue(none, "abc", format, true), 0);

  // Groups keep their numbers in the key and the templates when an optional one did not
  // take part.
  const std::string branches = "(?:a=(.+)|b=(.+))\\:^\\2$\\:[\\1|\\2]\\:\\2";
  EXPECT_EQ(AssignSubAccountValue(step_, "b=abc", branches, false), 41);
  EXPECT_EQ(AssignSubAccountValue(step_, "b=new", branches, true), -3);
  EXPECT_EQ(step_.entries.back().account.aname, "[|new]");
  EXPECT_EQ(step_.entries.back().account.subVal, "new");
}

TEST(TextHelpers, EscapeAndDecode) {
  EXPECT_EQ(EscapeRegexText("a.b*c]d}\\"), "a\\.b\\*c]d}\\\\");
  EXPECT_EQ(EscapeRegexText("^$()<>|{+?["), "\\^\\$\\(\\)\\<\\>\\|\\{\\+\\?\\[");
  EXPECT_EQ(DecodeHtmlEntities("a&amp;lt;b"), "a&lt;b");
  EXPECT_EQ(DecodeHtmlEntities("x\r\ny &quot;q&quot;&nbsp;&gt;"), "x y \"q\" >");
  EXPECT_EQ(DecodeHtmlEntities("no entities\r\n"), "no entities ");
}

// Names that are no statistics field: a constant (k) fails in the window and adds
// nothing in the helper; numbers reach the payout's amounts, in the helper its dates too.
TEST_F(ValueTest, NamesThatAreNoStatisticsField) {
  struct Out {
    BrowserResult result;
    std::int64_t pdate, pstart, pamount;
  };
  struct Case {
    std::string marker;
    std::string text;
    Out w;
    Out h;
  };
  const Case cases[] = {
      {"{{!nosuch:k:5}}", "x", {{-1, ""}, 0, 0, 0}, {{}, 0, 0, 0}},
      {"{{!pDate:k:5}}", "x", {{-1, ""}, 0, 0, 0}, {{}, 0, 0, 0}},
      {"{{!pDate:i}}", "19,000", {{-1, ""}, 0, 0, 0}, {{}, 19000, 0, 0}},
      {"{{!pStart:c:.,}}", "2", {{-1, ""}, 0, 0, 0}, {{}, 0, 20000, 0}},
      {"{{!pStart:m:([A-Z]{3}) ([\\d.]+):.,}}", "USD 1", {{-1, ""}, 0, 0, 0}, {{}, 0, 10000, 0}},
      {"{{!pAmount:i}}", "7", {{}, 0, 0, 7}, {{}, 0, 0, 7}},
      {"{{!nosuch:i}}", "7", {{-1, ""}, 0, 0, 0}, {{-1, ""}, 0, 0, 0}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(column.dialect->name) + ": " + c.marker + " <- " + c.text);
      CStatRow row;
      row.sDate = 19003;
      CPayoutItem payout;
      const Out& want = c.*column.expected;
      EXPECT_EQ(AssignScrapedValue(step_, row, payout, c.marker, c.text, *column.dialect), want.result);
      EXPECT_EQ(row, [] { CStatRow r; r.sDate = 19003; return r; }()) << "no statistics field changes";
      EXPECT_EQ(payout.pdate, want.pdate);
      EXPECT_EQ(payout.pstart, want.pstart);
      EXPECT_EQ(payout.pamount, want.pamount);
    }
  }
}

TEST(FieldNames, StatAndPayoutFields) {
  EXPECT_EQ(StatFieldOffset("rawHits"), kRawHits);
  EXPECT_EQ(StatFieldOffset("rebillAmt"), kRebillAmt);
  EXPECT_EQ(StatFieldOffset("RawHits"), -1);
  EXPECT_EQ(StatFieldOffset("memberNum"), -1);
  CStatRow row;
  EXPECT_TRUE(AddToStatField(row, "depAmt", 5));
  EXPECT_EQ(row, CStatRow());
  EXPECT_FALSE(AddToStatField(row, "pAmount", 5));
  CPayoutItem payout;
  EXPECT_TRUE(AddToPayoutAmount(payout, "pAmount", 5));
  EXPECT_FALSE(AddToPayoutAmount(payout, "pDate", 5));
  EXPECT_EQ(PayoutDateField(payout, "pEnd"), &payout.pend);
  EXPECT_EQ(PayoutDateField(payout, "date"), nullptr);
}

TEST(Patterns, LimitsAndCaseless) {
  CMyPCRE re;
  CompilePattern(re, "(a|aa)+$", false);
  EXPECT_THROW(MatchPattern(re, std::string(5000, 'a') + "b"), std::runtime_error);
  CompilePattern(re, "\xC3\x84", true);
  EXPECT_TRUE(MatchPattern(re, "x\xC3\xA4"));
  CompilePattern(re, "\\w", false);
  EXPECT_FALSE(MatchPattern(re, "\xC3\xA4"));  // \w stays ASCII
  EXPECT_EQ(NextSearchOffset("\xC3\xA4x", 0, 0), 2u);
  EXPECT_EQ(NextSearchOffset("ab", 0, 1), 1u);
}

// A search is bounded over all the places where it may start, in steps that grow with
// its text: lazy groups before a pair of characters the text lacks fail slowly at every
// start, each start below the library's own limit (which it counts afresh at every
// start), and the match is stopped in words instead of running for seconds. So are the
// fuzz inputs that took half a minute. A pattern whose work grows with its text is never
// stopped: a lazy group spans 1 MB, and a lazy prefix before the page's total finds it
// at the end of 3, 8 and 60 MiB (past PCRE2's fixed limit at one place). A 2,000-word
// alternation tried at every place of 16 MiB is stopped by its time bound.
TEST(Patterns, ASearchIsBoundedInStepsThatGrowWithItsText) {
  const auto stopped = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const PatternStopped& e) {
      return std::string(e.what());
    }
    return std::string("not stopped");
  };
  CMyPCRE re;
  CompilePattern(re, "(.+?)(.+?)(.+?)(.+?)XY", false);
  EXPECT_THAT(stopped([&] { MatchPattern(re, std::string(200, 'a') + "Y"); }),
              MatchesRegex("pattern stopped after [0-9]+ steps on a text of 201 bytes"));
  EXPECT_TRUE(MatchPattern(re, "abcdXY"));
  EXPECT_EQ(re.captures().size(), 5u);

  CompilePattern(re, "<b>(.+?)</b>", false);
  ASSERT_TRUE(MatchPattern(re, "<b>" + std::string(1'000'000, 'x') + "</b>"));
  EXPECT_EQ(re.captures()[1].size(), 1'000'000u);

  CompilePattern(re, "(.*?)Total: ([\\d.]+)", false);
  for (const std::size_t mb : {1u, 3u, 8u, 60u}) {
    std::string page;
    while (page.size() < mb << 20) page += "<tr><td>12/31/2024</td><td>Total visits: 1,234</td></tr>\n";
    page += "Total: 1234.56\n";
    ASSERT_TRUE(MatchPattern(re, page)) << mb << " MB";
    EXPECT_EQ(re.captures()[2], "1234.56");
  }

  std::string words = "(?:w1000";
  for (int i = 1001; i < 3000; ++i) words += "|w" + std::to_string(i);
  CompilePattern(re, words + ")", false);
  EXPECT_THAT(stopped([&] { MatchPattern(re, std::string(16 << 20, 'w')); }),
              MatchesRegex("pattern stopped after [0-9]+\\.[0-9] s on a text of 16777216 bytes"));

  for (const char* name : {"lazy-groups-failing-everywhere-1", "lazy-groups-failing-everywhere-2"}) {
    SCOPED_TRACE(name);
    std::string input;
    ASSERT_EQ(ReadFileToString(input, std::string(ZEMBO_FUZZ_CORPUS) + "/download_values/" + name), 0);
    input = SanitizeUtf8(input);
    const std::size_t split = input.find('\n');
    StepData step;
    step.entries.emplace_back();
    step.current = &step.entries.front();
    CStatRow row;
    CPayoutItem payout;
    EXPECT_THAT(stopped([&] {
                  AssignCellValues(step, row, payout, input.substr(0, split), input.substr(split + 1), kWindowDialect);
                }),
                StartsWith("pattern stopped after "));
  }
}

}  // namespace
