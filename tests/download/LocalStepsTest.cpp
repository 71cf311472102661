/*
 * Checks the steps that work on collected statistics, variables and payouts without a browser. A
 * test fills a StepData by hand, calls one step, then compares both the returned BrowserResult and
 * what the step left behind, because a failing step may or may not have changed its data. Most
 * tables carry an outcome w for the window dialect and h for the helper dialect, and Columns runs
 * the same cases through each. Steps that depend on today read a replaced clock, so the date must
 * be set before the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/DayNumber.h"
#include "download/LocalSteps.h"
#include "download/TextFields.h"
#include "tests/download/DialectColumns.h"

namespace {

using downloadtest::Columns;

// Strings rather than characters, so that + can join them to text. A separates the fields of a
// step argument and G the items inside the last field, as in 1 A salesNum G memberNum.
const std::string A(1, kCh4);
const std::string G(1, kCh3);

int Mar(int d) { return DateToDayNumber(2024, 3, d); }

// The clock stands at `g_today` 12:00 UTC.
int g_today = 0;
// Reads g_today on each call, so a test can move the date after SetUp without installing the
// function again.
std::chrono::system_clock::time_point FakeNow() {
  using namespace std::chrono;
  // Day numbers count from 1970-01-01 like sys_days, so no offset is needed. Noon is the earliest
  // hour at which a clock read twelve hours back still shows the same date.
  return sys_days{days{g_today}} + hours{12};
}

// The date and the clock function live outside the fixture and outlast a test. SetUp therefore
// sets both anew, whatever date an earlier test left in g_today.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this date all of March 2024 is past and can be spread in full, while 1 May is still in
    // the future.
    g_today = DateToDayNumber(2024, 4, 15);
    SetNowFunction(&FakeNow);
  }
  void TearDown() override { SetNowFunction(nullptr); }
};

// Stored statistics of one account item, day -> salesNum.
class FakeStored : public StoredStats {
 public:
  std::map<int, std::int64_t> sales;
  // The map is ordered by day, so its two ends are the first and last stored day. The id is
  // ignored: every account item sees the same stored days.
  std::pair<int, int> DayRange(std::int64_t) override {
    // An empty map has no first element to read; {0, 0} stands for nothing stored.
    if (sales.empty()) return {0, 0};
    return {sales.begin()->first, sales.rbegin()->first};
  }
  // Builds the rows for the asked range first and then fills in the known days, so a day missing
  // from the map keeps its empty row instead of being left out.
  std::vector<CStatRow> LoadDays(std::int64_t id, int first, int last) override {
    std::vector<CStatRow> rows;
    MakeEmptyDayRows(rows, first, last, id);
    for (CStatRow& r : rows)
      if (auto it = sales.find(r.sDate); it != sales.end()) r.salesNum = it->second;
    return rows;
  }
};

class PeriodTest : public ClockTest {
 protected:
  void SetUp() override {
    ClockTest::SetUp();
    StepEntry entry;
    entry.account.accitem_id = 40;
    step_.entries = {entry};
    // Taken after the assignment, because current has to point at the copy inside step_ and not at
    // the local entry.
    step_.current = &step_.entries.front();
  }
  std::vector<CStatRow>& Rows() { return step_.current->collected; }
  // The row carries no account item id, so a test that later finds 40 in it knows that the step
  // filled it in.
  void Collect(int day, std::int64_t sales) {
    CStatRow row(day);
    row.accitem_id = 0;
    row.salesNum = sales;
    Rows().push_back(row);
  }
  StepData step_;
  FakeStored stored_;
};

// Mode 0 widens dfrom to its calendar month and mode 2 to its half month: the 15th gives 1 to 15,
// the 16th gives 16 to 31, and 20 February 2024 gives 16 to 29. Mode 1 ignores dfrom and takes the
// month of today, here April. Mode 3 fails.
TEST_F(PeriodTest, SetPeriod) {
  struct Case {
    int dfrom;
    std::string mode;
    std::pair<int, int> w;  // dfrom, dto afterwards (code 0), or (-1, -1) for -1
    std::pair<int, int> h;
  };
  const std::pair<int, int> april{DateToDayNumber(2024, 4, 1), DateToDayNumber(2024, 4, 30)};
  const Case cases[] = {
      {Mar(10), "0", {Mar(1), Mar(31)}, {Mar(1), Mar(31)}},
      {Mar(15), "2", {Mar(1), Mar(15)}, {Mar(1), Mar(15)}},
      {Mar(16), "2", {Mar(16), Mar(31)}, {Mar(16), Mar(31)}},
      {DateToDayNumber(2024, 2, 20), "2", {DateToDayNumber(2024, 2, 16), DateToDayNumber(2024, 2, 29)},
       {DateToDayNumber(2024, 2, 16), DateToDayNumber(2024, 2, 29)}},
      {Mar(10), "1", april, april},
      {Mar(10), "3", {-1, -1}, {-1, -1}},
  };
  // A column pairs a dialect with a pointer to the Case member that holds its expected outcome;
  // c.*column.expected reads w or h through it.
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.mode + " " + std::to_string(c.dfrom));
      step_.dfrom = c.dfrom;
      // Cleared so that the end date of the preceding case can't pass for this one's.
      step_.dto = 0;
      const BrowserResult r = SetPeriod(c.mode, step_, *column.dialect);
      const auto& want = c.*column.expected;
      if (want.first < 0) {
        EXPECT_EQ(r, (BrowserResult{-1, ""}));
        // A refused mode must leave the start date as it was.
        EXPECT_EQ(step_.dfrom, c.dfrom);
        continue;
      }
      EXPECT_EQ(r, BrowserResult{});
      EXPECT_EQ(step_.dfrom, want.first);
      EXPECT_EQ(step_.dto, want.second);
    }
  }
  EXPECT_THROW(SetPeriod("x", step_, kWindowDialect), std::invalid_argument);
  // The helper reads a field without digits as 0: mode 0.
  step_.dfrom = Mar(10);
  EXPECT_EQ(SetPeriod("x", step_, kHelperDialect), BrowserResult{});
  EXPECT_EQ(step_.dfrom, Mar(1));
  // Its "today" is the UTC date twelve hours back: at 06:00 on 1 April it is still March.
  g_today = DateToDayNumber(2024, 4, 1);
  // Noon less six hours is 06:00 on 1 April, and twelve hours before that is 18:00 on 31 March.
  // The helper therefore picks March, while the window dialect picks April at the same instant.
  SetNowFunction([] { return FakeNow() - std::chrono::hours(6); });
  EXPECT_EQ(SetPeriod("1", step_, kHelperDialect), BrowserResult{});
  EXPECT_EQ(step_.dfrom, Mar(1));
  EXPECT_EQ(SetPeriod("1", step_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(step_.dfrom, DateToDayNumber(2024, 4, 1));
}

// Nothing is stored, so the whole 310 is divided over the 31 days, 10 each, and every new row gets
// the id of the current entry.
TEST_F(PeriodTest, MonthOverAnUnstoredMonth) {
  Collect(Mar(1), 310);
  EXPECT_EQ(PeriodToDaily("1" + A + "salesNum", step_, stored_, kWindowDialect), BrowserResult{});
  ASSERT_EQ(Rows().size(), 31u);
  for (int d = 1; d <= 31; ++d) {
    EXPECT_EQ(Rows()[d - 1].sDate, Mar(d));
    EXPECT_EQ(Rows()[d - 1].salesNum, 10);
    EXPECT_EQ(Rows()[d - 1].accitem_id, 40);
  }
}

// Ten stored days of 10 make 100, so 210 of the 310 is left to spread. It goes to the 22 days from
// the last stored day, the 10th, to the 31st, and the 10th gets its share on top of its stored
// value.
TEST_F(PeriodTest, MonthWithStoredDays) {
  for (int d = 1; d <= 10; ++d) stored_.sales[Mar(d)] = 10;
  Collect(Mar(1), 310);
  EXPECT_EQ(PeriodToDaily("1" + A + "salesNum" + G + "memberNum", step_, stored_, kWindowDialect),
            BrowserResult{});
  ASSERT_EQ(Rows().size(), 31u);
  std::int64_t spread = 0;
  for (int d = 1; d <= 31; ++d) {
    SCOPED_TRACE(d);
    std::int64_t want = d < 10 ? 10 : 9;
    if (d == 10) want = 10 + 9;  // the stored value plus its share
    // The shares follow a running total cut to whole numbers, 210 * k / 22 after k days. The 10th
    // reaches 9, the 11th 19 and the 12th 28, so their shares are 9, 10 and 9. These are the days
    // with a share of 10.
    for (int ten : {11, 13, 15, 17, 19, 20, 22, 24, 26, 28, 30, 31})
      if (d == ten) want = 10;
    EXPECT_EQ(Rows()[d - 1].salesNum, want);
    // Leaves out the stored 10 of the 10th, so that the sum holds shares only and must come to
    // exactly 210.
    if (d >= 10) spread += Rows()[d - 1].salesNum - (d == 10 ? 10 : 0);
  }
  EXPECT_EQ(spread, 210);
}

TEST_F(PeriodTest, SpreadsOnlyUpToTomorrow) {
  // Tomorrow is the 15th, so 150 is divided over 15 days and not over 31.
  g_today = Mar(14);
  Collect(Mar(1), 150);
  EXPECT_EQ(PeriodToDaily("1" + A + "salesNum", step_, stored_, kWindowDialect), BrowserResult{});
  ASSERT_EQ(Rows().size(), 15u);  // the 1st to the 15th
  EXPECT_EQ(Rows().back().sDate, Mar(15));
  EXPECT_EQ(Rows().back().salesNum, 10);
}

// Mode 2 spreads from the row's day to dto. The running totals of -7 over three days are -2.33,
// -4.67 and -7; cut toward zero they are -2, -4 and -7, which gives shares of -2, -2 and -3.
TEST_F(PeriodTest, SharesOfANegativeDifferenceAddUp) {
  step_.dto = Mar(3);
  Collect(Mar(1), -7);
  EXPECT_EQ(PeriodToDaily("2" + A + "salesNum", step_, stored_, kWindowDialect), BrowserResult{});
  ASSERT_EQ(Rows().size(), 3u);
  EXPECT_EQ(Rows()[0].salesNum, -2);
  EXPECT_EQ(Rows()[1].salesNum, -2);
  EXPECT_EQ(Rows()[2].salesNum, -3);
}

TEST_F(PeriodTest, ModesAndFailures) {
  struct Out {
    BrowserResult result;
    std::size_t rows;  // rows afterwards
  };
  struct Case {
    std::string arg;
    int day;
    Out w;
    Out h;  // mode 5: the half month that contains the day
  };
  // Modes 3 and 4 both yield seven rows. In mode 5 the window dialect accepts a row dated the 1st
  // or 16th and refuses the 3rd and 20th with *HMC1, where the helper takes the half month around
  // the day. An unknown mode or field fails and keeps the one collected row.
  const Case cases[] = {
      {"3" + A + "salesNum", Mar(1), {{}, 7}, {{}, 7}},
      {"4" + A + "salesNum", Mar(10), {{}, 7}, {{}, 7}},
      {"5" + A + "salesNum", Mar(1), {{}, 15}, {{}, 15}},
      {"5" + A + "salesNum", Mar(16), {{}, 16}, {{}, 16}},
      {"5" + A + "salesNum", Mar(3), {{-1, "*HMC1"}, 1}, {{}, 15}},
      {"5" + A + "salesNum", Mar(20), {{-1, "*HMC1"}, 1}, {{}, 16}},
      {"6" + A + "salesNum", Mar(1), {{-1, ""}, 1}, {{-1, ""}, 1}},
      {"1" + A + "nope", Mar(1), {{-1, ""}, 1}, {{-1, ""}, 1}},
      {"1" + A + "depAmt", Mar(1), {{}, 31}, {{}, 31}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(column.dialect->name) + " " + c.arg);
      // A successful run replaces the single row by daily ones, so each case needs a fresh start.
      Rows().clear();
      Collect(c.day, 70);
      const Out& want = c.*column.expected;
      EXPECT_EQ(PeriodToDaily(c.arg, step_, stored_, *column.dialect), want.result);
      EXPECT_EQ(Rows().size(), want.rows);
    }
  }
}

// With two rows the step can't tell which total to spread; it returns -50 and keeps both.
TEST_F(PeriodTest, ModeTwoNeedsExactlyOneRow) {
  step_.dto = Mar(3);
  Collect(Mar(1), 1);
  Collect(Mar(2), 1);
  EXPECT_EQ(PeriodToDaily("2" + A + "salesNum", step_, stored_, kWindowDialect), (BrowserResult{-50, ""}));
  EXPECT_EQ(Rows().size(), 2u);
}

// The row starts on 1 May, after the last day that may be filled, 16 April. That counts as
// success, but the row is removed and no day replaces it.
TEST_F(PeriodTest, FutureRowsContributeNothing) {
  Collect(DateToDayNumber(2024, 5, 1), 31);
  EXPECT_EQ(PeriodToDaily("1" + A + "salesNum", step_, stored_, kWindowDialect), BrowserResult{});
  EXPECT_TRUE(Rows().empty());
}

TEST_F(PeriodTest, UserDefinedSubAccountsSpreadEveryEntry) {
  step_.current->subaccType = 2;
  StepEntry sub;
  sub.account.accitem_id = 41;
  sub.account.subVal = "s";
  sub.subaccType = 2;
  sub.collected = {CStatRow(Mar(1))};
  sub.collected[0].salesNum = 31;
  step_.entries.push_back(sub);
  Collect(Mar(1), 62);
  EXPECT_EQ(PeriodToDaily("1" + A + "salesNum", step_, stored_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(step_.entries[0].collected.size(), 31u);
  EXPECT_EQ(step_.entries[0].collected[0].salesNum, 2);
  EXPECT_EQ(step_.entries[1].collected.size(), 31u);
  EXPECT_EQ(step_.entries[1].collected[0].accitem_id, 41);

  step_.current = &step_.entries[1];  // a sub-account of such a program
  EXPECT_EQ(PeriodToDaily("1" + A + "salesNum", step_, stored_, kWindowDialect), (BrowserResult{-1, ""}));
  step_.current = nullptr;
  EXPECT_EQ(PeriodToDaily("1" + A + "salesNum", step_, stored_, kWindowDialect), (BrowserResult{-1, ""}));
}

// Both ends of the range belong to it, so 2 and 3 March stay. Mode 1 returns -7 if there were rows
// and none is left, but accepts a list that was empty from the start. Unknown mode 7 fails
// although the rows have been trimmed by then: of 1 and 2 March one remains.
TEST_F(PeriodTest, KeepRowsInRange) {
  step_.dfrom = Mar(2);
  step_.dto = Mar(3);
  struct Case {
    std::vector<int> days;
    std::string mode;
    BrowserResult w;
    std::size_t left;
    BrowserResult h;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, "0", {}, 2, {}},
      {{1, 4}, "0", {}, 0, {}},
      {{1, 4}, "1", {-7, ""}, 0, {-7, ""}},
      {{}, "1", {}, 0, {}},
      {{2}, "1", {}, 1, {}},
      {{1, 2}, "7", {-1, ""}, 1, {-1, ""}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.mode);
      Rows().clear();
      for (int d : c.days) Collect(Mar(d), 1);
      EXPECT_EQ(KeepRowsInRange(c.mode, step_, *column.dialect), c.*column.expected);
      EXPECT_EQ(Rows().size(), c.left);
    }
  }
  step_.current = nullptr;
  EXPECT_EQ(KeepRowsInRange("0", step_, kWindowDialect), (BrowserResult{-1, ""}));
}

// ---- Calc and variables ----

class CalcTest : public ::testing::Test {
 protected:
  BrowserResult Run(const std::string& target, const std::string& op, const std::string& a,
                    const std::string& b, const std::string& unexpandedTarget = "") {
    const std::string arg = target + A + op + A + a + G + b;
    // Calc gets the argument after and before expansion. A different unexpandedTarget imitates a
    // target name that was produced by an expansion.
    const std::string raw = (unexpandedTarget.empty() ? target : unexpandedTarget) + A + op + A + a + G + b;
    return Calc(arg, store_, kWindowDialect, raw);
  }
  StepData step_;
  std::array<std::string, 3> sessid_;
  std::map<std::string, std::string> params_;
  // Declared last, so that step_, sessid_ and params_ are built before the store and destroyed
  // after it. The callback receives parameters set through a target such as =token.
  VariableStore store_{step_, sessid_,
                       [this](std::string_view name, const std::string& value) {
                         params_[std::string(name)] = value;
                       }};
};

TEST_F(CalcTest, Table) {
  struct Case {
    std::string op;
    std::string a;
    std::string b;
    BrowserResult code;
    std::string w;  // the text stored in i
    std::string h;
  };
  // A result of zero or a false comparison returns -1 but is still stored as 0. Plain comparisons
  // work on text, those with a leading i on numbers, so 007 equals 7 only under i=. Sums and
  // products run past 32 bits without wrapping. The unknown operator stores an empty text over the
  // abcd of the case before it.
  const Case cases[] = {
      {"+", "2", "3", {}, "5", "5"},
      {"+", "2147483647", "1", {}, "2147483648", "2147483648"},
      {"-", "-2147483648", "1", {}, "-2147483649", "-2147483649"},
      {"*", "65536", "65536", {}, "4294967296", "4294967296"},
      {"-", "3", "3", {-1, ""}, "0", "0"},
      {"+", "", "", {-1, ""}, "0", "0"},
      {"=", "abc", "abc", {}, "1", "1"},
      {"=", "abc", "abd", {-1, ""}, "0", "0"},
      {">", "b", "a", {}, "1", "1"},
      {">", "a", "ab", {-1, ""}, "0", "0"},
      {">", "\xEF\xBD\x9E", "\xF0\x9F\x98\x80", {}, "1", "1"},  // U+FF5E after U+1F600 in UTF-16
      {">=", "a", "a", {}, "1", "1"},
      {"i=", "007", "7", {}, "1", "1"},
      {"i>", "10", "9", {}, "1", "1"},
      {"i>=", "9", "10", {-1, ""}, "0", "0"},
      {":=", "ab", "cd", {}, "abcd", "abcd"},
      {"?", "1", "2", {-1, ""}, "", ""},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.op + " " + c.a + " " + c.b);
      const std::string arg = "i" + A + c.op + A + c.a + G + c.b;
      EXPECT_EQ(Calc(arg, store_, *column.dialect, arg), c.code);
      EXPECT_EQ(step_.loop[0], c.*column.expected);
    }
  }
}

// The helper reads its operands as 64-bit numbers (no digits: 0) and fails an
// overflow; it stores only into i, j and sessid (exact names), and an unknown target
// changes nothing without failing.
TEST_F(CalcTest, HelperOperandsAndTargets) {
  // Run is tied to the window dialect, so the helper needs its own call.
  auto run = [&](const std::string& target, const std::string& op, const std::string& a, const std::string& b) {
    const std::string arg = target + A + op + A + a + G + b;
    return Calc(arg, store_, kHelperDialect, arg);
  };
  EXPECT_EQ(run("i", "+", "1234567890123", "1234567890123"), BrowserResult{});
  EXPECT_EQ(step_.loop[0], "2469135780246");
  EXPECT_EQ(run("i", "+", "9223372036854775807", "1"), (BrowserResult{-1, ""}));
  EXPECT_EQ(step_.loop[0], "2469135780246");  // nothing stored
  // The product is 2 to the power of 64, too large for a signed 64-bit number.
  EXPECT_EQ(run("i", "*", "4294967296", "4294967296"), (BrowserResult{-1, ""}));
  EXPECT_EQ(run("i", "i>", "abc", "-1"), BrowserResult{});
  EXPECT_EQ(step_.loop[0], "1");
  EXPECT_EQ(run("n", ":=", "ab", "cd"), BrowserResult{});
  EXPECT_EQ(run("I", ":=", "x", ""), BrowserResult{});
  EXPECT_EQ(step_.loop[0], "1");
  EXPECT_EQ(run("sessid", ":=", "S", "1"), BrowserResult{});
  EXPECT_EQ(sessid_[0], "S1");
  EXPECT_EQ(run("=token", ":=", "v", ""), BrowserResult{});
  EXPECT_TRUE(params_.empty());
  // Unlike an overflow, a zero result is stored even though the step returns -1.
  EXPECT_EQ(run("j", "-", "5", "5"), (BrowserResult{-1, ""}));
  EXPECT_EQ(step_.loop[1], "0");
}

// An operand of 99999999999 is out of range here, although results may grow beyond 2147483647. The
// helper accepts larger operands and reads abc as 0.
TEST_F(CalcTest, IntegerOperandsThatAreNoNumbersThrow) {
  EXPECT_THROW(Run("i", "i>", "abc", "1"), std::invalid_argument);
  EXPECT_THROW(Run("i", "+", "1", "99999999999"), std::out_of_range);
  EXPECT_EQ(Run("i", "=", "abc", "1"), (BrowserResult{-1, ""}));  // text operators read no numbers
}

TEST_F(CalcTest, Targets) {
  EXPECT_EQ(Run("k", ":=", "x", ""), BrowserResult{});
  EXPECT_EQ(step_.loop[2], "x");
  EXPECT_EQ(Run("sessid3", ":=", "S", "3"), BrowserResult{});
  EXPECT_EQ(sessid_[2], "S3");
  EXPECT_EQ(Run("=token", ":=", "v", "1"), BrowserResult{});
  EXPECT_EQ(params_["token"], "v1");
  // Read-only and unknown targets fail; nothing is stored.
  EXPECT_EQ(Run("dfrom", ":=", "v", ""), (BrowserResult{-1, ""}));
  EXPECT_EQ(Run("nope", ":=", "v", ""), (BrowserResult{-1, ""}));
  // A parameter name that came out of an expansion is refused.
  EXPECT_EQ(Run("=x", ":=", "v", "", "={{$i}}"), (BrowserResult{-1, ""}));
  EXPECT_EQ(params_.count("x"), 0u);
}

// An empty name succeeds, text after a colon is dropped, and a lone = sets the parameter whose
// name is empty.
TEST_F(CalcTest, SetVariable) {
  EXPECT_EQ(SetVariable("", "v", store_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(SetVariable("j:ignored", "v", store_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(step_.loop[1], "v");
  EXPECT_EQ(SetVariable("sessid2", "s", store_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(sessid_[1], "s");
  EXPECT_EQ(SetVariable("=", "empty", store_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(params_[""], "empty");
  EXPECT_EQ(SetVariable("version", "v", store_, kWindowDialect), (BrowserResult{-1, ""}));
}

// In UTF-16 U+1F600 begins with the surrogate D83D, which lies below FF5E but above D7FF. Byte
// order in UTF-8 would put U+FF5E first.
TEST(CompareUtf16, CodeUnitOrder) {
  EXPECT_LT(CompareUtf16("a", "b"), 0);
  EXPECT_LT(CompareUtf16("a", "ab"), 0);
  EXPECT_EQ(CompareUtf16("x", "x"), 0);
  EXPECT_GT(CompareUtf16("\xEF\xBD\x9E", "\xF0\x9F\x98\x80"), 0);  // bytes would say less
  EXPECT_LT(CompareUtf16("\xED\x9F\xBF", "\xF0\x9F\x98\x80"), 0);  // U+D7FF first
}

// ---- payouts ----

class PayoutTest : public ClockTest {
 protected:
  // The currency 3 differs from the -2 that MergePayouts writes, so a changed item can be told
  // from an untouched one.
  static CPayoutItem Payout(int pdate, std::int64_t amount, int start = 0, int end = 0) {
    CPayoutItem p;
    p.pdate = pdate;
    p.pamount = amount;
    p.pfee = 1;
    p.pstart = start;
    p.pend = end;
    p.pcurr = 3;
    return p;
  }
  std::vector<int> Dates() const {
    std::vector<int> out;
    for (const CPayoutItem& p : step_.payouts) out.push_back(static_cast<int>(p.pdate));
    return out;
  }
  StepData step_;
};

TEST_F(PayoutTest, TrimPayouts) {
  g_today = 100;  // yesterday is 99
  struct Case {
    std::vector<int> in;
    BrowserResult code;
    std::vector<int> w;
    std::vector<int> h;  // yesterday by the local date: at noon UTC the same day here
  };
  // Payouts dated yesterday or later are dropped: 90, 99, 100 leaves 90. The failing case keeps
  // all three dates, 99 included. Falling or equal dates before yesterday pass unchanged.
  const Case cases[] = {
      {{99, 99, 100}, {}, {}, {}},
      {{90, 99, 100}, {}, {90}, {90}},
      {{90, 95, 99}, {-1, ""}, {90, 95, 99}, {90, 95, 99}},
      {{95, 90, 85}, {}, {95, 90, 85}, {95, 90, 85}},
      {{90, 90}, {}, {90, 90}, {90, 90}},
      {{}, {}, {}, {}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      step_.payouts.clear();
      for (int d : c.in) step_.payouts.push_back(Payout(d, 1));
      EXPECT_EQ(TrimPayouts(step_, *column.dialect), c.code);
      EXPECT_EQ(Dates(), c.*column.expected);
    }
  }
}

TEST_F(PayoutTest, MergePayouts) {
  struct Row {
    std::int64_t amount;
    int start;
    int end;
  };
  struct Case {
    std::vector<Row> in;
    BrowserResult code;
    std::vector<Row> w;  // merged amount, start, end
  };
  // A negative amount is carried into the payouts after it until the sum is positive: -50000 +
  // 30000 + 70000 = 50000, with the earliest start and latest end. A start of 0 doesn't count, so
  // the merged period begins at 16. A negative payout at the end vanishes without reducing the
  // 100000 before it. Overlapping periods are refused only where a merge would be needed.
  const Case cases[] = {
      {{{-50000, 1, 2}, {30000, 3, 4}, {70000, 5, 6}}, {}, {{50000, 1, 6}}},
      {{{100000, 0, 0}, {-30000, 0, 0}}, {}, {{100000, 0, 0}}},
      {{{-5, 1, 15}, {3, 10, 20}}, {-1, ""}, {{-5, 1, 15}, {3, 10, 20}}},
      {{{5, 1, 15}, {3, 10, 20}}, {}, {{5, 1, 15}, {3, 10, 20}}},
      {{{-5, 0, 15}, {8, 16, 20}}, {}, {{3, 16, 20}}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    step_.payouts.clear();
    int day = 1000;
    for (const Row& r : c.in) step_.payouts.push_back(Payout(day++, r.amount, r.start, r.end));
    // Kept to show that a refused merge changes nothing.
    const std::vector<CPayoutItem> before = step_.payouts;
    EXPECT_EQ(MergePayouts(step_), c.code);
    if (c.code.code != 0) {
      EXPECT_EQ(step_.payouts, before);
      continue;
    }
    // Stops the test on a wrong size, because the loop below indexes the payouts by the expected
    // count.
    ASSERT_EQ(step_.payouts.size(), c.w.size());
    for (std::size_t i = 0; i < c.w.size(); ++i) {
      EXPECT_EQ(step_.payouts[i].pamount, c.w[i].amount);
      EXPECT_EQ(step_.payouts[i].pstart, c.w[i].start);
      EXPECT_EQ(step_.payouts[i].pend, c.w[i].end);
      // Success sets -2 on every remaining payout, even on two positive ones that were not merged.
      EXPECT_EQ(step_.payouts[i].pcurr, -2);
    }
  }
}

}  // namespace
