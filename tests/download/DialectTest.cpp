// Pins every member of the download window's dialect, so a change to one is a
// deliberate change of this test too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "download/Dialect.h"

namespace {

using namespace std::chrono;

// Nothing here lists the members by itself, so a member added to Dialect needs its own line in
// this test and in the helper's.
TEST(WindowDialect, EveryMemberIsPinned) {
  const Dialect& d = kWindowDialect;
  EXPECT_EQ(d.name, "window");
  EXPECT_EQ(d.programInts, IntRule::Strict);
  EXPECT_EQ(d.argumentInts, IntRule::Strict);
  EXPECT_FALSE(d.prefixNameMatch);
  EXPECT_EQ(d.unknownVariableCode, -10);
  EXPECT_EQ(d.versionText, "2.2.4.5");
  EXPECT_EQ(d.dayZeroRule, DayZeroRule::FailUnlessEpochFormat);
  EXPECT_EQ(d.shiftWithoutDigits, IntRule::Strict);
  EXPECT_TRUE(d.accParamVariables);
  EXPECT_TRUE(d.failedStoreFails);
  EXPECT_EQ(d.jobPlaceholders, JobPlaceholderRule::PerLine);
  EXPECT_TRUE(d.placeholderModifiers);
  EXPECT_EQ(d.accParamFallback, AccParamFallback::WhenNoSubVal);
  EXPECT_EQ(d.currencyLookup, CurrencyLookup::ExactCode);
  EXPECT_EQ(d.conversionGate, ConversionGate::CurrencyAndMain);
  EXPECT_EQ(d.failReport, FailReport::CodeAndText);
  EXPECT_TRUE(d.badPatternThrows);
  EXPECT_EQ(d.headerNumbers, 8);
  EXPECT_TRUE(d.stopWhenRowsBuilt);
  EXPECT_TRUE(d.filterDropsInAllModes);
  EXPECT_EQ(d.unknownAccount, UnknownAccount::MissingEntry);
  EXPECT_FALSE(d.findTableCaseless);
  EXPECT_TRUE(d.rowStepNormalises);
  EXPECT_FALSE(d.exactStoreNames);
  EXPECT_FALSE(d.missingCookieFails);
  EXPECT_EQ(d.maxExpansions, 10'000);
  EXPECT_FALSE(d.impossibleDateFails);
  EXPECT_FALSE(d.halfMonthOfAnyDay);
  EXPECT_FALSE(d.wideCalcOperands);
  // Only the addresses of the two functions are compared here; what they return is checked in the
  // tests below.
  EXPECT_EQ(d.today, &window_dialect::Today);
  EXPECT_EQ(d.failingCellText, &window_dialect::FailingCellText);

  struct Var {
    std::string name;
    VarKind kind;
    bool writable;
  };
  // The order is pinned as well as the content, because FindVariable answers with an index into
  // this table: "sessid2" is 3 and "cookie" is 11 for the window.
  const std::vector<Var> want = {
      {"dfrom", VarKind::DateFrom, false},       {"dto", VarKind::DateTo, false},
      {"sessid", VarKind::SessId, true},         {"sessid2", VarKind::SessId2, true},
      {"sessid3", VarKind::SessId3, true},       {"curr", VarKind::Currency, false},
      {"lpDate", VarKind::LastPayoutDate, false}, {"pDate", VarKind::PayoutDate, false},
      {"i", VarKind::LoopI, true},               {"j", VarKind::LoopJ, true},
      {"k", VarKind::LoopK, true},               {"cookie", VarKind::Cookie, false},
      {"today", VarKind::Today, false},          {"version", VarKind::Version, false},
  };
  // Stops the test when the counts differ, since the loop below indexes both lists with the same
  // number.
  ASSERT_EQ(d.variables.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(d.variables[i].name, want[i].name);
    EXPECT_EQ(d.variables[i].kind, want[i].kind);
    EXPECT_EQ(d.variables[i].writable, want[i].writable);
  }
}

TEST(WindowDialect, TodayIsTheUtcDateForEveryUse) {
  // 2024-03-01 is day 19783; the last second of the day before is 19782.
  const sys_seconds midnight = sys_days{year{2024} / 3 / 1};
  // Both uses must agree in the window. The day holds from midnight on and changes exactly there,
  // with no shift of hours.
  for (TodayUse use : {TodayUse::Variables, TodayUse::Payouts}) {
    EXPECT_EQ(kWindowDialect.today(midnight, use), 19783);
    EXPECT_EQ(kWindowDialect.today(midnight - seconds{1}, use), 19782);
    EXPECT_EQ(kWindowDialect.today(midnight + hours{23}, use), 19783);
  }
}

TEST(WindowDialect, FailingCellText) {
  FailingCell cell;
  cell.valueText = "c-1";
  cell.column = 2;
  cell.row = 5;
  cell.cellText = "abc";
  // The value's text stands in braces, then come the column and the row, in that order. The cell's
  // own text is left out as long as dump is off.
  EXPECT_EQ(kWindowDialect.failingCellText(cell), "{c-1} *P c=2,5");
  // With dump set, the cell's text is added in Base64 within double braces, followed by a blank:
  // "abc" becomes "YWJj".
  cell.dump = true;
  EXPECT_EQ(kWindowDialect.failingCellText(cell), "{c-1} *P c=2,5 {{YWJj}} ");
}

// Pins the helper engine's dialect in the same way. Many members differ from the window's: numbers
// are read leniently, names match by prefix, and an expansion may replace 1,000 placeholders where
// the window allows 10,000.
TEST(HelperDialect, EveryMemberIsPinned) {
  const Dialect& d = kHelperDialect;
  EXPECT_EQ(d.name, "helper");
  EXPECT_EQ(d.programInts, IntRule::Lenient);
  EXPECT_EQ(d.argumentInts, IntRule::Lenient);
  EXPECT_TRUE(d.prefixNameMatch);
  EXPECT_EQ(d.unknownVariableCode, -1);
  EXPECT_EQ(d.versionText, "1.1.5.6");
  EXPECT_EQ(d.dayZeroRule, DayZeroRule::NegativeFails);
  EXPECT_EQ(d.shiftWithoutDigits, IntRule::Lenient);
  EXPECT_FALSE(d.accParamVariables);
  EXPECT_FALSE(d.failedStoreFails);
  EXPECT_TRUE(d.exactStoreNames);
  EXPECT_TRUE(d.missingCookieFails);
  EXPECT_EQ(d.maxExpansions, 1'000);
  EXPECT_EQ(d.jobPlaceholders, JobPlaceholderRule::WholeTextAtLoad);
  EXPECT_FALSE(d.placeholderModifiers);
  EXPECT_EQ(d.accParamFallback, AccParamFallback::Always);
  EXPECT_EQ(d.currencyLookup, CurrencyLookup::CodeOrNameCaseless);
  EXPECT_EQ(d.conversionGate, ConversionGate::PairInRateTable);
  EXPECT_EQ(d.failReport, FailReport::GroupIndex);
  EXPECT_FALSE(d.badPatternThrows);
  EXPECT_TRUE(d.impossibleDateFails);
  EXPECT_EQ(d.headerNumbers, 9);
  EXPECT_FALSE(d.stopWhenRowsBuilt);
  EXPECT_FALSE(d.filterDropsInAllModes);
  EXPECT_EQ(d.unknownAccount, UnknownAccount::Code52);
  EXPECT_TRUE(d.findTableCaseless);
  EXPECT_FALSE(d.rowStepNormalises);
  EXPECT_TRUE(d.halfMonthOfAnyDay);
  EXPECT_TRUE(d.wideCalcOperands);
  EXPECT_EQ(d.today, &helper_dialect::Today);
  EXPECT_EQ(d.failingCellText, &helper_dialect::FailingCellText);

  // Order decides meaning here, because the helper takes the first name that the given text
  // begins: "c" finds "curr" at 3 before "cookie" at 8, and "s" finds "sessid" at 2. Moving an
  // entry could change what a short name refers to. The window's "sessid2", "sessid3" and "k" have
  // no entry.
  const std::vector<std::string> names = {"dfrom", "dto",   "sessid", "curr",   "lpDate", "pDate",
                                          "i",     "j",     "cookie", "today",  "version"};
  const std::vector<VarKind> kinds = {VarKind::DateFrom,       VarKind::DateTo,     VarKind::SessId,
                                      VarKind::Currency,       VarKind::LastPayoutDate,
                                      VarKind::PayoutDate,     VarKind::LoopI,      VarKind::LoopJ,
                                      VarKind::Cookie,         VarKind::Today,      VarKind::Version};
  ASSERT_EQ(d.variables.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(d.variables[i].name, names[i]);
    EXPECT_EQ(d.variables[i].kind, kinds[i]);
    // Three names may be written to, the two loop counters and the session id; for the others the
    // expected value is false.
    EXPECT_EQ(d.variables[i].writable, names[i] == "i" || names[i] == "j" || names[i] == "sessid");
  }
}

TEST(HelperDialect, TodayIsTwelveHoursBackForVariables) {
  // 2024-03-01 12:00 UTC begins the helper's day 19783; a second earlier is 19782.
  const sys_seconds noon = sys_days{year{2024} / 3 / 1} + hours{12};
  EXPECT_EQ(kHelperDialect.today(noon, TodayUse::Variables), 19783);
  EXPECT_EQ(kHelperDialect.today(noon - seconds{1}, TodayUse::Variables), 19782);
  EXPECT_EQ(kHelperDialect.today(noon + hours{23}, TodayUse::Variables), 19783);
}

// The step's text names the cell and its pattern; the cell's text comes in plain words
// (masked) in the failure line, never as an encrypted text.
TEST(HelperDialect, FailingCellTextNamesTheCellAndItsPattern) {
  // The value text and dump keep their defaults, as the helper's line is built from the position
  // and the pattern.
  FailingCell cell;
  cell.column = 2;
  cell.row = 5;
  cell.cellText = "secret cell";
  cell.valuePattern = "{{!salesNum:i}}";
  // The pattern has double braces of its own and is wrapped in another pair, hence the four on
  // each side.
  EXPECT_EQ(kHelperDialect.failingCellText(cell), "*P c=2,5 {{{{!salesNum:i}}}}");
}

}  // namespace
