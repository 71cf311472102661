// Grid cells: money colours and sorting across currencies, compare cells, header
// filters (literal, caseless by Unicode rules), the time cell, the statistics font
// codec bytes and damaged settings, and typed money without a double.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/Currency.h"
#include "reports/Cells.h"

namespace {

// As a cell's amount this value means "empty", not a very large debt, so the lowest real amount is
// kMin + 1.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The currency tables are published for the whole process, so each test gets them fresh and they
// are replaced by empty ones afterwards. The plain TEST suites below do not use this fixture and
// must not rely on symbols or rates from the tables.
class cells : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrencyTables t;
    // Both the EUR entry and the single rate row say 1.1, so a converted amount does not depend on
    // which of the two is read.
    t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "EUR ", 1.1}};
    t.rates.baseDay = 1000;
    t.rates.rows = {{1.1}};
    PublishCurrencyTables(t);
  }
  void TearDown() override { PublishCurrencyTables({}); }
};

// Amounts are in ten-thousandths, so 1000000 is 100.00. A negative amount is dark red and zero is
// grey. Green starts exactly at the threshold: 99.99 against 100.00 stays default. A threshold of
// 0 means there is none, otherwise the amount 5 would be green.
TEST_F(cells, MoneyColours) {
  struct Case {
    std::int64_t amount;
    std::int64_t threshold;
    TextColour colour;
  } cases[] = {
      {-100, 0, TextColour::DarkRed},
      {0, 0, TextColour::Grey},
      {1000000, 1000000, TextColour::Green},
      {999900, 1000000, TextColour::Default},
      {5, 0, TextColour::Default},
  };
  for (const Case& c : cases) {
    CCellStatCurr cell;
    cell.threshold = c.threshold;
    SetStatCurrCellValue(cell, 1, c.amount);
    EXPECT_EQ(cell.Colour(), c.colour) << c.amount;
  }
}

TEST_F(cells, MoneySortsByConvertedValueAndEmptyBelowAll) {
  // Each emplace makes the variant hold a money cell and returns a reference to it, so the values
  // are written into the column itself.
  std::vector<GridCell> column(3);
  SetStatCurrCellValue(column[0].emplace<CCellStatCurr>(), 1, 1000000);   // 100 EUR = 110 USD
  SetStatCurrCellValue(column[1].emplace<CCellStatCurr>(), 0, 1050000);   // 105 USD
  SetStatCurrCellValue(column[2].emplace<CCellStatCurr>(), 0, kMin);      // empty
  // The stored numbers order the other way round, 1050000 above 1000000. Only conversion to one
  // currency puts 105 USD below 110 USD.
  EXPECT_LT(CompareCells(column[1], column[0]), 0);
  EXPECT_LT(CompareCells(column[2], column[1]), 0);
  CCellStatCurr lowest;
  // As doubles, kMin and kMin + 1 round to the same value, so comparing converted amounts alone
  // would call them equal. Emptiness has to be decided separately.
  SetStatCurrCellValue(lowest, 0, kMin + 1);
  EXPECT_LT(CompareCells(column[2], GridCell(lowest)), 0);
  EXPECT_EQ(std::get<CCellStatCurr>(column[2]).Text(), "");
  // A missing cell is below a present one; cells of different kinds compare equal.
  EXPECT_LT(CompareCells(GridCell{}, column[2]), 0);
  EXPECT_EQ(CompareCells(column[0], GridCell(TextCell{"x"})), 0);
}

TEST_F(cells, MoneyTextAndChangeReport) {
  CCellStatCurr cell;
  // The result tells whether the cell changed, so repeating the same currency and amount gives
  // false. Currency -1 has no symbol and shows a whole amount without decimals.
  EXPECT_TRUE(SetStatCurrCellValue(cell, -1, 50000));
  EXPECT_EQ(cell.Text(), "5");
  EXPECT_FALSE(SetStatCurrCellValue(cell, -1, 50000));
  // 50001 is 5.0001. The fraction is too small to show in two decimals, but its presence switches
  // the text from "5" to "5.00".
  EXPECT_TRUE(SetStatCurrCellValue(cell, -1, 50001));
  EXPECT_EQ(cell.Text(), "5.00");
  EXPECT_TRUE(SetStatCurrCellValue(cell, 0, 0));  // first value 0 still differs from unset
  EXPECT_EQ(cell.Text(), "$0.00");
}

TEST_F(cells, CompareCellArrowsAndMarkup) {
  CCellCompare c;
  // The first text and number are the current value, the second pair is what it is compared with.
  // The numbers choose the icon: 11 for equal, 12 for higher, 10 for lower.
  c.SetCompareValues("5", 5, "5", 5);
  EXPECT_EQ(c.icon, 11);
  c.SetCompareValues("6", 6, "5", 5, TextColour::Default, TextColour::Default);
  EXPECT_EQ(c.icon, 12);
  c.SetCompareValues("-$1.00", -10000, "$0.00", 0, TextColour::DarkRed, TextColour::Grey);
  EXPECT_EQ(c.icon, 10);
  EXPECT_EQ(c.kind, CCellCompare::kCompare);
  EXPECT_EQ(c.Markup(),
            "<html><body style='text-align: right;'><b><font color='#8c0000'>-$1.00</font></b>"
            "<br><font color='#8c8c8c'>$0.00</font></body></html>");
  // The same cell is reused on purpose: the second line, the colours and the arrow of the
  // comparison must all be gone, with -1 standing for no icon.
  c.SetSingleValue("1:33", 7);
  EXPECT_EQ(c.Markup(), "<html><body style='text-align: right;'>1:33</body></html>");
  EXPECT_EQ(c.icon, -1);
}

TEST(cells_state, DownloadStateIcons) {
  // From 0 to 100 the icon is the state divided by 25 without remainder, so 62 gives 2 and 99
  // still gives 3. 101 and the negative states have icons of their own.
  const std::pair<int, int> table[] = {{0, 0},  {24, 0},  {25, 1},  {50, 2},  {62, 2},
                                       {75, 3}, {99, 3},  {100, 4}, {101, 8}, {-1, 5},
                                       {-2, 5}, {-3, 6},  {-4, 7},  {-5, 9},  {-6, 13}};
  for (auto [state, icon] : table) EXPECT_EQ(DownloadStateIcon(state, 77), icon) << state;
  // 77 is not an icon in the table, so getting it back proves that the caller's fallback was used.
  for (int other : {102, -7, 1000}) EXPECT_EQ(DownloadStateIcon(other, 77), 77) << other;
}

TEST(cells_progress, HighlightCountsCodePoints) {
  CCellProgress p;
  p.text = "äbc";
  // In UTF-8 "ä" takes two bytes, so counting bytes would stop after it and lose the "b".
  p.highlight = 2;
  EXPECT_EQ(p.HighlightedPrefix(), "äb");
  // A count beyond the three characters is limited to the whole text.
  p.highlight = 9;
  EXPECT_EQ(p.HighlightedPrefix(), "äbc");
}

TEST(cells_filter, ConditionsInOrderAsLiterals) {
  struct Case {
    FilterConditions f;
    const char* text;
    bool passes;
  };
  // Takes a pointer to member, so each row sets exactly one condition and leaves the others unset.
  auto with = [](auto member, const char* v) {
    FilterConditions f;
    f.*member = v;
    return f;
  };
  // In the first two rows the text is shorter than the suffix, which must count as no match. The
  // "\\E" row would end a quoted section if the value were pasted into a regular expression, and
  // the "c\nd" rows would match if line breaks counted as text ends.
  const Case cases[] = {
      {with(&FilterConditions::endsWith, "xyz"), "yz", false},
      {with(&FilterConditions::notEndsWith, "xyz"), "yz", true},
      {with(&FilterConditions::contains, "Ä"), "bär", true},
      {with(&FilterConditions::equal, "ABC"), "abc", true},
      {with(&FilterConditions::equal, "ab"), "abc", false},
      {with(&FilterConditions::notEqual, "abc"), "ABC", false},
      {with(&FilterConditions::beginsWith, "b"), "abc", false},
      {with(&FilterConditions::notBeginsWith, "b"), "abc", true},
      {with(&FilterConditions::notContains, "B"), "abc", false},
      {with(&FilterConditions::contains, "a.c"), "abc", false},  // not a pattern
      {with(&FilterConditions::contains, "a.c"), "xa.cx", true},
      {with(&FilterConditions::contains, "(["), "x([", true},
      {with(&FilterConditions::contains, "\\E.*"), "a\\E.*b", true},
      {with(&FilterConditions::endsWith, "c"), "c\nd", false},   // the end of the text only
      {with(&FilterConditions::beginsWith, "d"), "c\nd", false},
  };
  for (const Case& c : cases) {
    CCellFilter filter;
    filter.SetConditions(c.f);
    EXPECT_TRUE(filter.IsActive());
    EXPECT_EQ(filter.Passes(c.text), c.passes) << c.text;
  }
  CCellFilter values;
  FilterConditions f;
  // Both conditions must hold: "abd" contains "a" but is not in the value set, so it is rejected.
  f.contains = "a";
  f.values = std::set<std::string>{"abc"};
  values.SetConditions(f);
  EXPECT_TRUE(values.Passes("abc"));
  EXPECT_FALSE(values.Passes("abd"));
  values.Reset();
  EXPECT_FALSE(values.IsActive());
  EXPECT_TRUE(values.Passes("zzz"));
}

TEST(cells_time, SpinsStayWithinTheDay) {
  CCellTime t;
  ASSERT_TRUE(t.Set(23 * 3600 + 59 * 60));
  // 23:59 is 86340 seconds and one more minute makes 86400, which is already outside the day. A
  // refused spin leaves the time as it was, without wrapping to midnight.
  EXPECT_FALSE(t.SpinMinutes(1));
  EXPECT_EQ(t.seconds, 86340);
  EXPECT_FALSE(t.SpinHours(1));
  ASSERT_TRUE(t.Set(0));
  EXPECT_FALSE(t.SpinMinutes(-1));
  EXPECT_EQ(t.seconds, 0);
  EXPECT_TRUE(t.SpinMinutes(1));
  EXPECT_EQ(t.seconds, 60);
  EXPECT_EQ(ParseTimeOfDay("07:30:00"), 27000);
  EXPECT_EQ(ParseTimeOfDay("7:30"), 27000);
  EXPECT_EQ(ParseTimeOfDay("24:00"), std::nullopt);
  EXPECT_EQ(ParseTimeOfDay("7:3x"), std::nullopt);
  // Validity is judged on the rounded seconds, and a half below zero does not round up to 0.
  EXPECT_FALSE(CCellTime::IsValid(-0.5));
  EXPECT_TRUE(CCellTime::IsValid(-0.2));  // rounds to 0
  EXPECT_FALSE(CCellTime::IsValid(86400));
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned because a negative char would give a negative index into the
  // digits. 0xBC becomes digits 11 and 12, "BC".
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(cells_font, GoldenBytesAndRoundTrip) {
  FontDescription f;
  f.height = -13;
  f.weight = 700;
  f.italic = 1;
  f.faceName = "Tahoma";
  const std::string bytes = EncodeCellFont(f);
  // A round trip alone would still pass if encoder and decoder changed together. The literal bytes
  // pin the stored form itself.
  EXPECT_EQ(Hex(bytes),
            "01 F3 FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 BC 02 00 00 01 00 00 00 00 00 "
            "00 00 FF FE FF 06 54 00 61 00 68 00 6F 00 6D 00 61 00");
  EXPECT_EQ(DecodeCellFont(bytes), f);

  // Style bytes and a 31-character face survive; a longer face is cut to 31.
  f.underline = 2;
  // Every style byte gets a different value, so two fields swapped in the codec would break the
  // equality.
  f.strikeOut = 3;
  f.charSet = 4;
  f.outPrecision = 5;
  f.clipPrecision = 6;
  f.quality = 7;
  f.pitchAndFamily = 8;
  f.faceName = std::string(31, 'F');
  EXPECT_EQ(DecodeCellFont(EncodeCellFont(f)), f);
  FontDescription longer = f;
  // This makes 33 characters. The added letters differ from "F", so one kept by mistake would
  // show.
  longer.faceName += "GH";
  EXPECT_EQ(DecodeCellFont(EncodeCellFont(longer))->faceName, f.faceName);
}

TEST(cells_font, UntaggedFaceAndDamagedSettings) {
  FontDescription f;
  f.height = -13;
  f.faceName = "Tahoma";
  std::string bytes = EncodeCellFont(f);
  // The first 29 bytes hold everything except the face name, so other forms of the name can be
  // appended to them.
  const std::string fixed = bytes.substr(0, 29);
  // Here the name is a length byte followed by one byte per character, without the tag the encoder
  // writes. 0xC4 and 0xE4 must come back as UTF-8.
  EXPECT_EQ(DecodeCellFont(fixed + "\x06Tahoma")->faceName, "Tahoma");
  EXPECT_EQ(DecodeCellFont(fixed + "\x02\xC4\xE4")->faceName, "Ää");
  // The cuts fall inside the fixed part, exactly at its end, and inside the face name. Each must
  // give no font at all, not a partly filled one.
  for (std::size_t n : {0u, 1u, 28u, 29u, 32u, 40u}) {
    EXPECT_EQ(DecodeCellFont(bytes.substr(0, n)), std::nullopt) << n;
  }
  // The length byte promises nine characters but only five follow.
  EXPECT_EQ(DecodeCellFont(fixed + "\x09short"), std::nullopt);
}

TEST(cells_money, ParsedStraightToFixedPoint) {
  // Values are in ten-thousandths: "$1,234.56" is 12345600. A minus in front or behind, or
  // parentheses, makes the amount negative. Commas must separate groups of three, a third decimal
  // is refused, and nine digits before the point pass while ten do not. 0.29 has no exact double,
  // yet must give exactly 2900.
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"$1,234.56", 12345600}, {" -0.29 ", -2900},      {"(1.50)", -15000},
      {"", 0},                 {"1.234", std::nullopt},
      {"1234567890", std::nullopt}, {"999,999,999.99", 9999999999900}, {"0.29", 2900},
      {"1,23", std::nullopt},  {"12,345,678", 123456780000}, {"abc", std::nullopt},
      {"1-", -10000},          {"--1", std::nullopt},   {" \t", 0},
      // The symbol, a sign or a point without digits is not an amount (it was stored as 0).
      {"$", std::nullopt},     {" $ ", std::nullopt},   {"$$", std::nullopt},
      {"-", std::nullopt},     {"$-", std::nullopt},    {"- $", std::nullopt},
      {"()", std::nullopt},    {"( )", std::nullopt},   {"+", std::nullopt},
      {".", std::nullopt},     {"-.", std::nullopt},    {"(.)", std::nullopt},
      {",", std::nullopt},     {"-,", std::nullopt},    {"+5", std::nullopt},
      {".5", 5000},            {"-.5", -5000},          {"5.", 50000},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCurrencyInput(c.text, "$"), c.value) << c.text;
  // Where a field is not an amount field, nothing typed is no amount either; a symbol of
  // several characters alone is none.
  EXPECT_EQ(ParseMoneyText("", "$", 14, 4), std::nullopt);
  EXPECT_EQ(ParseMoneyText("EUR ", "EUR ", 14, 4), std::nullopt);
  // The space before the symbol is skipped, and the symbol's own trailing space is part of the
  // match.
  EXPECT_EQ(ParseMoneyText(" EUR 5", "EUR ", 14, 4), 50000);
}

}  // namespace
