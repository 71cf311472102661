// Value formatting: the English golden table (plain and HTML) for every kind and sign,
// the forcing of column formatters by "no previous value", INT64_MIN and INT64_MAX,
// HTML escaping of currency names, and the string-table argument filler.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "db/Currency.h"
#include "db/StatRow.h"
#include "reports/Formatting.h"

namespace {

// Checks the report formatters against exact strings and against the 64-bit value that the column
// formatters hand back beside the text. Amounts and percentages go in as integer ten-thousandths,
// so 10000 means 1.00, while counts go in unscaled. Money calls name their currency by an index
// into a process-wide table, which the fixture publishes before each of its tests and empties
// afterwards. The column tests pass one row for the text and one for the value, plus an optional
// previous value that decides whether anything is written. The last two tests use no currency and
// run without the fixture.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

class format : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrencyTables t;
    // The position in this list is the index the tests pass as currency. Entry 1 holds a space, an
    // ampersand and angle brackets so that HTML and plain output must differ.
    t.currencies = {{0, 0, "USD", "$", 1.0},
                    {1, 0, "EUR", "A&B <x>", 1.1},
                    {2, 0, "USX", "US $", 1.0}};
    PublishCurrencyTables(t);
  }
  // The published tables outlive the fixture object, so they are emptied here to keep these
  // currencies out of later tests.
  void TearDown() override { PublishCurrencyTables({}); }
};

struct Golden {
  const char* call;
  std::string got;
  std::string expected;
};

TEST_F(format, GoldenTable) {
  // The calls run while this array is built, inside the test body, so the currencies from SetUp
  // are already published. Halves round away from zero: 12350 is 1.2350 and gives 1.24, and -50
  // gives -$0.01. An amount that rounds to zero loses its minus sign, but the HTML colour follows
  // the raw sign, so -49 is a red $0.00. Index -1 means no currency and drops the decimals of
  // whole amounts (50000 gives 5, 50001 gives 5.00); other indexes outside the list print a
  // question mark.
  const Golden rows[] = {
      {"number 0,0", FormatNumberText(false, 0, 0), "0"},
      {"number 0,0 html", FormatNumberText(true, 0, 0), "<font color='#8c8c8c'>0</font>"},
      {"number 1234567", FormatNumberText(false, 1234567, 0), "1,234,567"},
      {"number -1234567", FormatNumberText(false, -1234567, 0), "-1,234,567"},
      {"number -1234567 html", FormatNumberText(true, -1234567, 0),
       "<font color='#8c0000'>-1,234,567</font>"},
      {"number 333333,2", FormatNumberText(false, 333333, 2), "33.33"},
      {"number -5000,2", FormatNumberText(false, -5000, 2), "-0.50"},
      {"number -40,2", FormatNumberText(false, -40, 2), "0.00"},
      {"number 12350,2", FormatNumberText(false, 12350, 2), "1.24"},
      {"number -12350,2", FormatNumberText(false, -12350, 2), "-1.24"},
      {"number INT64_MIN", FormatNumberText(false, kMin, 0), "-9,223,372,036,854,775,808"},
      {"number INT64_MAX", FormatNumberText(false, kMax, 0), "9,223,372,036,854,775,807"},
      {"number INT64_MIN,2", FormatNumberText(false, kMin, 2), "-922,337,203,685,477.58"},
      {"money 12345678", FormatCurrencyAmount(0, 12345678, -1, false), "$1,234.57"},
      {"money -12345", FormatCurrencyAmount(0, -12345, -1, false), "-$1.23"},
      {"money -12345 html", FormatCurrencyAmount(0, -12345, -1, true),
       "<font color='#8c0000'>-$1.23</font>"},
      {"money 0", FormatCurrencyAmount(0, 0, -1, false), "$0.00"},
      {"money 0 html", FormatCurrencyAmount(0, 0, -1, true), "<font color='#8c8c8c'>$0.00</font>"},
      {"money -49", FormatCurrencyAmount(0, -49, -1, false), "$0.00"},
      {"money -49 html", FormatCurrencyAmount(0, -49, -1, true),
       "<font color='#8c0000'>$0.00</font>"},
      {"money -50", FormatCurrencyAmount(0, -50, -1, false), "-$0.01"},
      {"money 50", FormatCurrencyAmount(0, 50, -1, false), "$0.01"},
      {"no currency 50000", FormatCurrencyAmount(-1, 50000, -1, false), "5"},
      {"no currency 50001", FormatCurrencyAmount(-1, 50001, -1, false), "5.00"},
      {"no currency -12345", FormatCurrencyAmount(-1, -12345, -1, false), "-1.23"},
      {"no currency -50000 html", FormatCurrencyAmount(-1, -50000, -1, true),
       "<font color='#8c0000'>-5</font>"},
      {"money 3333,4", FormatCurrencyAmount(0, 3333, 4, false), "$0.3333"},
      {"money INT64_MAX", FormatCurrencyAmount(0, kMax, -1, false), "$922,337,203,685,477.58"},
      {"money INT64_MIN", FormatCurrencyAmount(0, kMin, -1, false), "-$922,337,203,685,477.58"},
      {"US $ html", FormatCurrencyAmount(2, 12345678, -1, true), "US&nbsp;$1,234.57"},
      {"US $ plain", FormatCurrencyAmount(2, 12345678, -1, false), "US $1,234.57"},
      {"past the list", FormatCurrencyAmount(7, 10000, -1, false), "?1.00"},
      {"other negative index", FormatCurrencyAmount(-3, 10000, -1, false), "?1.00"},
      {"escaped name html", FormatCurrencyAmount(1, -10000, -1, true),
       "<font color='#8c0000'>-A&amp;B&nbsp;&lt;x&gt;1.00</font>"},
      {"escaped name plain", FormatCurrencyAmount(1, -10000, -1, false), "-A&B <x>1.00"},
      {"digits out of range", FormatCurrencyAmount(0, 1, 12, false), "#"},
      {"value html positive", MakeValueHtml("a b", 1), "a&nbsp;b"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every wrong
  // row by its label.
  for (const Golden& g : rows) EXPECT_EQ(g.got, g.expected) << g.call;
}

struct ColumnCase {
  const char* name;
  int column;
  CStatRow row;
  bool html;
  // Expected number behind the cell, which is what gets compared with a previous value.
  std::int64_t value;
  std::string text;
};

CStatRow Row(std::int64_t raw, std::int64_t sales, std::int64_t impressions, std::int64_t total) {
  CStatRow r;
  r.rawHits = raw;
  // Raw and unique hits get the same count, so one helper serves both the Raw and the Unq columns.
  r.unHits = raw;
  r.salesNum = sales;
  r.impressions = impressions;
  r.totalAmt = total;
  return r;
}

TEST_F(format, ColumnGoldenTable) {
  // For hits per sale the value is INT64_MAX minus hits/sales, so fewer hits per sale rank higher:
  // 100/3 is 33, giving 9223372036854775774. Without sales it is minus the hits, below every row
  // that has sales. The money ratios and CTR yield INT64_MIN and an empty cell when there is
  // nothing to divide, which HTML shows as a non-breaking space. CTR is scaled by 1000000, so 1/3
  // becomes 333333 and prints as 33.33%.
  const ColumnCase cases[] = {
      {"Sales:Raw 3/100", 28, Row(100, 3, 0, 0), false, 9223372036854775774, "1:33"},
      {"Sales:Raw 0/100", 28, Row(100, 0, 0, 0), false, -100, "0:100"},
      {"Sales:Raw 0/100 html", 28, Row(100, 0, 0, 0), true, -100,
       "<font color='#8c0000'>0:100</font>"},
      {"Sales:Raw 0/0 html", 28, Row(0, 0, 0, 0), true, 0, "<font color='#8c8c8c'>0:0</font>"},
      {"Sales:Raw 3/0", 28, Row(0, 3, 0, 0), false, kMax, "1:0"},
      {"Sales:Unq no grouping", 29, Row(12345678, 1, 0, 0), false, kMax - 12345678, "1:12345678"},
      {"$/Raw 10000/3", 30, Row(3, 0, 0, 10000), false, 3333, "$0.3333"},
      {"$/Raw no amount", 30, Row(3, 0, 0, 0), false, kMin, ""},
      {"$/Raw no amount html", 30, Row(3, 0, 0, 0), true, kMin, "&nbsp;"},
      {"$/Sale no sales", 32, Row(0, 0, 0, 500), false, kMin, ""},
      {"eCPM 12345/1000", 35, Row(0, 0, 1000, 12345), false, 12345, "$1.2345"},
      {"CTR 1/3", 34, Row(1, 0, 3, 0), false, 333333, "33.33%"},
      {"CTR 0 impressions", 34, Row(1, 0, 0, 0), false, kMin, ""},
      {"CTR 0 impressions html", 34, Row(1, 0, 0, 0), true, kMin, "&nbsp;"},
      {"Total Income", 20, Row(0, 0, 0, -12345), false, -12345, "-$1.23"},
      {"Sales count", 23, Row(0, 1234, 0, 0), false, 1234, "1,234"},
  };
  for (const ColumnCase& c : cases) {
    // Both outputs start with values no case expects, so a formatter that returns true without
    // writing them fails, even where the expected text is empty.
    std::string text = "untouched";
    std::int64_t value = 42;
    EXPECT_TRUE(FormatStatColumn(&text, value, c.column, c.row, 0, c.html, std::nullopt, c.row))
        << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

// The forcing sentinels of the old grids are ordinary values now: a real value equal to
// them is still formatted when no previous value is given.
TEST_F(format, NoPreviousValueAlwaysFormatsAndAnEqualValueWritesNothing) {
  // Column 20 prints the total as money: 4026531840 ten-thousandths are 402,653.184.
  CStatRow r = Row(100, 0, 0, 4026531840);
  std::string text;
  std::int64_t value = 0;
  EXPECT_TRUE(FormatStatColumn(&text, value, 20, r, 0, false, std::nullopt, r));
  EXPECT_EQ(text, "$402,653.18");

  // Sales:Raw with sales and no hits is exactly INT64_MAX.
  r = Row(0, 5, 0, 0);
  text.clear();
  EXPECT_TRUE(FormatStatColumn(&text, value, 28, r, 0, false, std::nullopt, r));
  EXPECT_EQ(value, kMax);
  EXPECT_EQ(text, "1:0");

  text = "kept";
  value = 7;
  // The previous value equals the one computed from this row, so the call returns false and leaves
  // both outputs alone.
  EXPECT_FALSE(FormatStatColumn(&text, value, 28, r, 0, false, kMax, r));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(value, 7);
  // A column number without a formatter returns false even when no previous value is given.
  EXPECT_FALSE(FormatStatColumn(&text, value, 19, r, 0, false, std::nullopt, r));  // no column
}

TEST_F(format, ValueComesFromTheValueRowAndTextFromTheTextRow) {
  CStatRow own = Row(0, 0, 0, 10000);    // 1.00 in the item's currency
  CStatRow main = Row(0, 0, 0, 11000);   // 1.10 in the main currency
  std::string text;
  std::int64_t value = 0;
  // The currency index belongs to the text row: 10000 prints with entry 1's symbol, while the
  // value 11000 is taken from the last argument.
  ASSERT_TRUE(FormatStatColumn(&text, value, 20, own, 1, false, std::nullopt, main));
  EXPECT_EQ(value, 11000);
  EXPECT_EQ(text, "A&B <x>1.00");
  // Credit Points never take a currency.
  CStatRow points;
  // Currency index 1 is passed but ignored, and 30000 is a whole 3, so it prints without decimals.
  points.points = 30000;
  ASSERT_TRUE(FormatStatColumn(&text, value, 27, points, 1, false, std::nullopt, points));
  EXPECT_EQ(text, "3");
}

// Each call would leave the 64-bit range in a different step, and the result must stick at
// INT64_MAX instead of wrapping to a negative number.
TEST_F(format, OverflowingOperandsSaturate) {
  std::int64_t value = 0;
  std::string text;
  EXPECT_TRUE(FormatSumColumn(&text, value, kMax, 5, 0, false, std::nullopt));
  EXPECT_EQ(value, kMax);
  // With no sales the value is the negated hits, and INT64_MIN has no positive counterpart in 64
  // bits.
  EXPECT_TRUE(FormatRatioColumn(&text, value, 0, kMin, 0, false, std::nullopt));
  EXPECT_EQ(value, kMax);
  // Subtracting -100 from INT64_MAX would go 100 past the top.
  EXPECT_TRUE(FormatRatioColumn(&text, value, 1, -100, 0, false, std::nullopt));
  EXPECT_EQ(value, kMax);
  // The multiplication by 1000000 overflows before the division by one impression.
  EXPECT_TRUE(FormatCtrColumn(&text, value, kMax, 1, 0, false, std::nullopt));
  EXPECT_EQ(value, kMax);
  // Column 35 multiplies the amount by 1000 before dividing by impressions, which overflows here.
  CStatRow r = Row(0, 0, 1, kMax);
  EXPECT_TRUE(FormatStatColumn(&text, value, 35, r, 0, false, std::nullopt, r));
  EXPECT_EQ(value, kMax);
}

TEST(format_text, ArgumentsFillConversionsInOrder) {
  EXPECT_EQ(FormatTextArgs("Zembo Stats\r\nTotal %s (%s sales, %s rebills)", {"$1.00", "3", "0"}),
            "Zembo Stats\r\nTotal $1.00 (3 sales, 0 rebills)");
  EXPECT_EQ(FormatTextArgs("%d programs selected", {"2"}), "2 programs selected");
  // Arguments are ready-made text whatever the conversion letter says, so the two-digit parts are
  // passed already padded.
  EXPECT_EQ(FormatTextArgs("last update %s (%02d:%02d)", {"x", "03", "07"}), "last update x (03:07)");
  // A doubled percent sign becomes one and uses up no argument; a conversion left without an
  // argument stays as written.
  EXPECT_EQ(FormatTextArgs("%I64d%% and %s", {"5"}), "5% and %s");
  EXPECT_EQ(PaddedNumber(7, 2), "07");
  // The width is a minimum, so longer numbers are not cut.
  EXPECT_EQ(PaddedNumber(123, 2), "123");
}

TEST(format_text, LocalDateTimeIsEnglishAndUsesTheTimeZone) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The zone is fixed to UTC first because the expected text would otherwise depend on the
  // machine; 1700000000 is 22:13:20 there.
  EXPECT_EQ(FormatLocalDateTime(1700000000), "11/14/2023 10:13:20 PM");
  // Going back 22 hours lands at 00:13:20, and the hour after midnight must print as 12 AM, not 0.
  EXPECT_EQ(FormatLocalTime(1700000000 - 22 * 3600), "12:13:20 AM");
  // Zero stands for no time and gives an empty string, not a date in 1970.
  EXPECT_EQ(FormatLocalDateTime(0), "");
}

}  // namespace
