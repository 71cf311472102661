/*
 * Checks how placeholders in download programs become text: day numbers through a format, run
 * variables such as dates, cookies and loop values, and job placeholders filled from account and
 * program parameters. Most cases sit in tables with one expected result for each dialect. Job
 * placeholders are expanded first and report which byte ranges came from pages; the variable
 * expansion that follows takes these ranges and opens no placeholder inside them. The fixture sets
 * a clock and a currency table for the whole process and takes both back after each test.
 * Expansion works in place, so the tests hand over a copy of the case's text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <set>
#include <stdexcept>
#include <string>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "download/Expand.h"
#include "tests/download/DialectColumns.h"
#include "tests/support/TempDir.h"

namespace {

using downloadtest::Columns;

// Days are counted from 1970-01-01 as day 0. This one is a Friday in a leap year, so one day back
// is 29 February.
constexpr int kMarch1st2024 = 19783;

// Shifts at the front of a format are applied from left to right, then the rest is formatted; with
// nothing left, the date is written as year-month-day. "%-1m%+14d" goes from 1 March to 1 February
// and on to 15 February. A shift of one "h" adds 15 days here. Once other text has begun, a shift
// is an error, as in "%Y%-d".
TEST(FormatDayNumber, GoldenTable) {
  struct Result {
    int code;
    std::string text;
  };
  struct Case {
    // For the window, day 0 is no date: it gives -50, or an empty text for "%s". For the helper it
    // is 1970-01-01, and negative days give -50 instead.
    int day;
    std::string format;
    Result w;
    Result h;
  };
  // A 0 before "d" or "m" counts from zero: 5 March is "04" with "%0d", and March is "02" with
  // "%0m". A 1 or "#" drops the padding, so "%01d" on the first of a month is "0". "%s" is the day
  // times 86400, here 19783 * 86400 = 1709251200.
  const Case cases[] = {
      {19000, "", {0, "2022-01-08"}, {0, "2022-01-08"}},
      {19000, "%+1d%Y-%m-%d", {0, "2022-01-09"}, {0, "2022-01-09"}},
      {kMarch1st2024, "%-1d", {0, "2024-02-29"}, {0, "2024-02-29"}},
      {kMarch1st2024, "%+1m%Y%m", {0, "202404"}, {0, "202404"}},
      {kMarch1st2024, "%-1m%+14d", {0, "2024-02-15"}, {0, "2024-02-15"}},
      {kMarch1st2024, "%+1h", {0, "2024-03-16"}, {0, "2024-03-16"}},
      {kMarch1st2024, "%+1y%Y", {0, "2025"}, {0, "2025"}},
      {kMarch1st2024, "%s", {0, "1709251200"}, {0, "1709251200"}},
      {kMarch1st2024, "%d.%m.%Y", {0, "01.03.2024"}, {0, "01.03.2024"}},
      {kMarch1st2024, "%1d/%1m", {0, "1/3"}, {0, "1/3"}},
      {kMarch1st2024, "%01d", {0, "0"}, {0, "0"}},
      {kMarch1st2024, "%01m", {0, "2"}, {0, "2"}},
      {kMarch1st2024, "%0m", {0, "02"}, {0, "02"}},
      {kMarch1st2024 + 4, "%0d", {0, "04"}, {0, "04"}},
      {kMarch1st2024 + 4, "%1d", {0, "5"}, {0, "5"}},
      {kMarch1st2024 + 4, "%#d", {0, "5"}, {0, "5"}},
      {DateToDayNumber(2024, 12, 20), "%0m", {0, "11"}, {0, "11"}},
      {DateToDayNumber(2024, 12, 20), "%0d", {0, "19"}, {0, "19"}},
      {kMarch1st2024, "%c", {0, "03/01/24 00:00:00"}, {0, "03/01/24 00:00:00"}},
      {kMarch1st2024, "%x|%X|%Z|%z", {0, "03/01/24|00:00:00|UTC|+0000"}, {0, "03/01/24|00:00:00|UTC|+0000"}},
      {kMarch1st2024, "%a %A %b %B %h", {0, "Fri Friday Mar March Mar"}, {0, "Fri Friday Mar March Mar"}},
      {kMarch1st2024, "%j %U %W %V %G %u %w", {0, "061 08 09 09 2024 5 5"}, {0, "061 08 09 09 2024 5 5"}},
      {kMarch1st2024, "%Ed %Om %%", {0, "01 03 %"}, {0, "01 03 %"}},
      {kMarch1st2024, "%+123456d", {-1, ""}, {-1, ""}},  // five digits, then the unit "6"
      {kMarch1st2024, "%+1x", {-1, ""}, {-1, ""}},
      {kMarch1st2024, "%+1", {-1, ""}, {-1, ""}},
      {kMarch1st2024, "%Q", {-1, ""}, {-1, ""}},
      {kMarch1st2024, "%Y%-d", {-1, ""}, {-1, ""}},
      {kMarch1st2024, "%Y%", {-1, ""}, {-1, ""}},
      {0, "%s", {0, ""}, {0, "0"}},  // day 0: 1970-01-01 in the helper
      {0, "", {-50, ""}, {0, "1970-01-01"}},
      {0, "%Y", {-50, ""}, {0, "1970"}},
      {-1, "%Y", {0, "1969"}, {-50, ""}},  // only a negative day fails in the helper
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.day) + " '" + c.format + "'");
      // A failed format must also give back an empty text, not the part formatted before the
      // error.
      const BrowserResult r = FormatDayNumber(c.day, c.format, *column.dialect);
      const Result& want = c.*column.expected;
      EXPECT_EQ(r.code, want.code);
      EXPECT_EQ(r.text, want.text);
    }
  }
}

TEST(FormatDayNumber, NoHundredCharacterCap) {
  std::string format;
  // Each "%Y-" gives five characters, so forty of them make 200.
  for (int i = 0; i < 40; ++i) format += "%Y-";
  const BrowserResult r = FormatDayNumber(kMarch1st2024, format, kWindowDialect);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text.size(), 200u);
}

// A sign with no digits after it is not a number, and the window's strict rule raises an exception
// for it instead of returning a code.
TEST(FormatDayNumber, ShiftWithoutDigitsThrowsInTheWindow) {
  EXPECT_THROW(FormatDayNumber(kMarch1st2024, "%+d", kWindowDialect), std::invalid_argument);
  EXPECT_THROW(FormatDayNumber(kMarch1st2024, "%-m%Y", kWindowDialect), std::invalid_argument);
}

// The formatter must not follow LC_TIME: compile a German locale into a private folder
// (glibc reads LOCPATH), check that the C library does use it, and compare.
TEST(FormatDayNumber, SameOutputUnderAGermanLocale) {
  testsupport::TempDir dir;
  const std::string target = (dir / "de_DE.UTF-8").string();
  const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
  // Where the locale cannot be built, the test is skipped, because the comparison would prove
  // nothing without it.
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
  const std::string format = "%A %B %c %x %p";
  const BrowserResult before = FormatDayNumber(kMarch1st2024, format, kWindowDialect);

  const char* oldLocpath = std::getenv("LOCPATH");
  // The value is copied, since the setenv below may make the pointer from getenv invalid.
  const std::string savedLocpath = oldLocpath ? oldLocpath : "";
  // LOCPATH has to be set before setlocale, which looks for the locale's files at that moment.
  setenv("LOCPATH", dir.path().c_str(), 1);
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // The fields describe Friday, 1 March 2024: years count from 1900, months from 0, and weekday 5
  // is Friday. The "%A" below reads the weekday.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 1;
  tm.tm_wday = 5;
  char buffer[64] = {};
  std::strftime(buffer, sizeof buffer, "%A", &tm);
  const BrowserResult after = FormatDayNumber(kMarch1st2024, format, kWindowDialect);
  // The locale and the environment are put back before the first assertion. A failing ASSERT
  // leaves the function at once and would otherwise leave German settings to the tests that run
  // later.
  std::setlocale(LC_ALL, "C");
  if (oldLocpath) setenv("LOCPATH", savedLocpath.c_str(), 1);
  else unsetenv("LOCPATH");

  ASSERT_TRUE(german);
  EXPECT_STREQ(buffer, "Freitag");  // the locale is really in effect
  EXPECT_EQ(before.text, "Friday March 03/01/24 00:00:00 03/01/24 AM");
  EXPECT_EQ(after.text, before.text);
}

// The sign does not count towards the limit: "+123456d" with 5 gives the sign and five digits. A
// sign alone is returned as it is, so the caller has to deal with a text that holds no number.
TEST(TakeSignedDigits, SignAndAtMostNDigits) {
  EXPECT_EQ(TakeSignedDigits("+123456d", 5), "+12345");
  EXPECT_EQ(TakeSignedDigits("-1d", 5), "-1");
  EXPECT_EQ(TakeSignedDigits("d", 5), "");
  EXPECT_EQ(TakeSignedDigits("+d", 5), "+");
  EXPECT_EQ(TakeSignedDigits("12a", 1), "1");
}

TEST(FindVariable, ExactNamesAndFormats) {
  struct Case {
    std::string inner;
    int w;
    std::string format;
    int h;  // the helper: the first name the text begins, without case
  };
  // The result is an index into the dialect's variables, or -1, and the format is what follows the
  // first colon, so "cookie:a:b" gives "a:b". An empty text begins any name and finds the helper's
  // first one. "sessid2" is longer than the helper's "sessid" and so finds nothing.
  const Case cases[] = {
      {"dfrom", 0, "", 0},          {"dto:%d", 1, "%d", 1},      {"sessid2", 3, "", -1},
      {"cookie:a:b", 11, "a:b", 8}, {"version", 13, "", 10},     {"DFROM", -1, "", 0},
      {"df", -1, "", 0},            {"", -1, "", 0},             {"sessid4", -1, "", -1},
      {"D", -1, "", 0},             {"dFrOm", -1, "", 0},        {"s", -1, "", 2},
      {"c", -1, "", 3},             {"v", -1, "", 10},           {"x", -1, "", -1},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      std::string format;
      EXPECT_EQ(FindVariable(c.inner, format, *column.dialect), c.*column.expected) << c.inner;
      EXPECT_EQ(format, c.format) << c.inner;
    }
  }
}

// A run's variables: a fixed clock (2024-03-10 12:00 UTC) and a currency table.
class ExpandVariablesTest : public ::testing::Test {
 protected:
  static std::chrono::system_clock::time_point Now() {
    using namespace std::chrono;
    // At noon both dialects agree on the date: the helper's clock, twelve hours back, stands at
    // midnight of the same 10 March.
    return sys_days{year{2024} / 3 / 10} + hours{12};
  }
  void SetUp() override {
    // The clock and the currency table are not members of the fixture but hold for the whole
    // process, which is why TearDown must reset them.
    SetNowFunction(&Now);
    CurrencyTables tables;
    // The tests pass currency 1 to the source, which makes "{{$curr}}" read "EUR".
    tables.currencies = {{0, 0, "USD", "US Dollar", 0}, {1, 0, "EUR", "Euro", 0}};
    PublishCurrencyTables(tables);
    step_.dfrom = kMarch1st2024;
    step_.dto = kMarch1st2024 + 2;
  }
  void TearDown() override {
    SetNowFunction(nullptr);
    PublishCurrencyTables({});
  }
  // Expands in place with the window's dialect and counts how often the cookies are asked for.
  BrowserResult Expand(std::string& text) {
    VariableSource source{step_, sessid_, 1, [this](std::map<std::string, std::string>& out) {
                            ++cookieReads_;
                            out = cookies_;
                            return BrowserResult{};
                          }};
    return ExpandVariables(text, source, kWindowDialect);
  }
  StepData step_;
  // The second id is empty on purpose: "{{$sessid2}}" then expands to nothing, which is no error
  // in the window.
  std::array<std::string, 3> sessid_{"S1", "", "S3"};
  std::map<std::string, std::string> cookies_{{"SID", "abc"}};
  int cookieReads_ = 0;
};

TEST_F(ExpandVariablesTest, Table) {
  // The third loop value is empty. "{{$k}}" becomes an empty text in the window and fails in the
  // helper, which has no such variable.
  step_.loop = {"1", "2", ""};
  struct Result {
    int code;
    std::string text;  // the expanded argument on success, else the result's text
  };
  struct Case {
    std::string in;
    Result w;
    Result h;
  };
  // Inner placeholders go first, so "{{$cookie:{{$i}}}}" asks for a cookie named "1"; a missing
  // cookie is empty text in the window and -1 in the helper. "{{$S}}" matches "sessid" by prefix
  // in the helper and is unknown, -10, in the window. The last payout date is unset, so it is day
  // 0 and follows each dialect's rule for that day.
  const Case cases[] = {
      {"a{{$i}}b{{$j}}c", {0, "a1b2c"}, {0, "a1b2c"}},
      {"[{{$k}}]", {0, "[]"}, {-1, ""}},
      {"{{$dfrom}}..{{$dto:%d}}", {0, "2024-03-01..03"}, {0, "2024-03-01..03"}},
      {"{{$today:%Y%m%d}}", {0, "20240310"}, {0, "20240310"}},
      {"{{$sessid}}{{$sessid2}}{{$sessid3}}", {0, "S1S3"}, {-1, ""}},
      {"{{$sessid}}{{$S}}", {-10, ""}, {0, "S1S1"}},
      {"{{$curr}}", {0, "EUR"}, {0, "EUR"}},
      {"{{$version}}", {0, "2.2.4.5"}, {0, "1.1.5.6"}},
      {"{{$cookie:SID}}/{{$cookie:none}}", {0, "abc/"}, {-1, ""}},
      {"{{$cookie:SID}}", {0, "abc"}, {0, "abc"}},
      {"{{$cookie:{{$i}}}}", {0, ""}, {-1, ""}},  // cookie "1" does not exist
      {"{{$lpDate}}", {-50, ""}, {0, "1970-01-01"}},
      {"{{$lpDate:%s}}", {0, ""}, {0, "0"}},
      {"{{$pDate}}", {-1, ""}, {-1, ""}},
      {"{{$nope}}", {-10, ""}, {-1, ""}},
      {"{{$i", {-1, ""}, {-1, ""}},
      {"{{$dfrom:%Q}}", {-1, ""}, {-1, ""}},
      {"no variables", {0, "no variables"}, {0, "no variables"}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.in);
      std::string text = c.in;
      VariableSource source{step_, sessid_, 1, [this](std::map<std::string, std::string>& out) {
                              out = cookies_;
                              return BrowserResult{};
                            }};
      const BrowserResult r = ExpandVariables(text, source, *column.dialect);
      const Result& want = c.*column.expected;
      EXPECT_EQ(r.code, want.code);
      EXPECT_EQ(r.code == 0 ? text : r.text, want.text);
    }
  }
}

// The helper logs "!p" for a variable whose value could not be made, not for a text
// that is malformed or a payout date without payouts.
TEST_F(ExpandVariablesTest, HelperTellsValueFailuresApart) {
  struct Case {
    std::string in;
    bool valueFailed;
  };
  const Case cases[] = {{"{{$x}}", true},           {"{{$dfrom:%Q}}", true}, {"{{$cookie:none}}", true},
                        {"{{$pDate}}", false},      {"{{$i", false},         {"{{$i}}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The flag starts as false for each case, so that a failure in one case cannot count for the
    // next.
    bool failed = false;
    std::string text = c.in;
    VariableSource source{step_, sessid_, 1,
                          [this](std::map<std::string, std::string>& out) {
                            out = cookies_;
                            return BrowserResult{};
                          },
                          &failed};
    // The returned code is not looked at, since -1 stands for both kinds of failure; the flag is
    // what tells them apart.
    ExpandVariables(text, source, kHelperDialect);
    EXPECT_EQ(failed, c.valueFailed);
  }
}

TEST_F(ExpandVariablesTest, HelperStopsAfterAThousandReplacements) {
  std::string text;
  // One placeholder more than the helper's bound of 1,000 replacements.
  for (int i = 0; i < 1001; ++i) text += "{{$cookie:SID}}";
  VariableSource source{step_, sessid_, 1, [this](std::map<std::string, std::string>& out) {
                          ++cookieReads_;
                          out = cookies_;
                          return BrowserResult{};
                        }};
  EXPECT_EQ(ExpandVariables(text, source, kHelperDialect), (BrowserResult{-1, std::string(kExpansionBoundText)}));
  // A nesting that ends is expanded whole.
  step_.loop[0] = "SID";
  cookies_["SID"] = "v";
  text = "{{$cookie:{{$i}}}}";
  EXPECT_EQ(ExpandVariables(text, source, kHelperDialect), BrowserResult{});
  EXPECT_EQ(text, "v");
}

TEST_F(ExpandVariablesTest, VariablesNest) {
  // The inner "{{$i}}" becomes "SID" first, which completes the outer name to "{{$cookie:SID}}"
  // and so gives "abc".
  step_.loop[0] = "SID";
  std::string text = "{{$cookie:{{$i}}}}";
  EXPECT_EQ(Expand(text).code, 0);
  EXPECT_EQ(text, "abc");
}

TEST_F(ExpandVariablesTest, PayoutDateIsTheLastCollectedPayout) {
  step_.payouts.resize(2);
  // The two dates differ, so that "02" can come from the last entry alone; the first would give
  // "01".
  step_.payouts[0].pdate = kMarch1st2024;
  step_.payouts[1].pdate = kMarch1st2024 + 1;
  std::string text = "{{$pDate:%d}}";
  EXPECT_EQ(Expand(text).code, 0);
  EXPECT_EQ(text, "02");
}

TEST_F(ExpandVariablesTest, AValueHoldingItsOwnPlaceholderIsInsertedAsItStands) {
  // Both values contain their own placeholder. If inserted text were searched again, the expansion
  // would go on until it hit a bound; instead it continues behind the value.
  cookies_["SID"] = "{{$cookie:SID}}";
  step_.loop[0] = "{{$i}}";
  std::string text = "x={{$cookie:SID}}/{{$i}}";
  EXPECT_EQ(Expand(text), BrowserResult{});
  EXPECT_EQ(text, "x={{$cookie:SID}}/{{$i}}");
  EXPECT_EQ(cookieReads_, 1);  // the cookies are read once per expansion
}

TEST_F(ExpandVariablesTest, AGrowingValueStopsAtTheSizeBound) {
  // One such value fits within the bound, and two together are longer than it.
  step_.loop[0] = std::string(kMaxExpandedBytes / 2 + 1, 'x');
  std::string text = "{{$i}}{{$i}}";
  const BrowserResult r = Expand(text);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.text, kExpansionBoundText);
}

TEST_F(ExpandVariablesTest, CookieReaderFailureIsTheLinesResult) {
  std::string text = "{{$cookie:SID}}";
  // The reader's code and text must reach the caller unchanged, not turned into the general -1.
  VariableSource source{step_, sessid_, 1,
                        [](std::map<std::string, std::string>&) { return BrowserResult{-11, "t"}; }};
  EXPECT_EQ(ExpandVariables(text, source, kWindowDialect), (BrowserResult{-11, "t"}));
}

// ---- job placeholders ----

struct Params {
  std::map<std::string, std::string> account;  // by account_id
  std::map<std::string, std::string> own;      // by the row's accitem_id
  std::map<std::string, std::string> program;  // program, then parent
  std::set<std::string> fromPages;             // account parameters a program stores from pages
  // This also steers the fallback in the window: an empty account parameter is looked up in the
  // row's own ones only while this value is empty. The helper falls back in either case.
  std::string subVal;
  std::string subName = "SubName";
};

// The lookups refer to the maps inside p and copy nothing, so p has to outlive the returned
// source. An unknown name gives an empty text, the same as a parameter stored empty.
JobPlaceholderSource SourceOf(const Params& p) {
  auto lookup = [](const std::map<std::string, std::string>& m) {
    return [&m](std::string_view name) {
      auto it = m.find(std::string(name));
      // A missing name must not be inserted into the map or throw, so the lookup goes through
      // find.
      return it == m.end() ? std::string() : it->second;
    };
  };
  return {p.subVal, p.subName, lookup(p.account), lookup(p.own), lookup(p.program),
          [&p](std::string_view name) { return p.fromPages.count(std::string(name)) > 0; }};
}

// Parameter values are expanded again, page texts never; both dialects.
TEST(ExpandJobPlaceholders, Table) {
  Params p;
  // The values cover one special case each: characters to escape, a value naming itself, two
  // naming each other, one opening without an end, and one that refers to page text.
  p.account = {{"login", "a\\b\"c d"}, {"self", "{{=self}}"}, {"outer", "<{{=inner}}>"},
               {"inner", "in"}, {"empty", ""}, {"ping", "1{{=pong}}"}, {"pong", "2{{=ping}}"},
               {"withProgram", "{{-aurl}}x"}, {"quoted", "\"{{=inner}}"},
               {"broken", "x{{=inner"}, {"token", "{{=login}}{{-aurl}}"},
               {"viaToken", "<{{=token}}>"}};
  // Values that grow by doubling, and a chain deeper than the nesting bound.
  for (int i = 0; i < 16; ++i)
    p.account["g" + std::to_string(i)] = "{{=g" + std::to_string(i + 1) + "}}{{=g" + std::to_string(i + 1) + "}}";
  // "d0" leads to "d1" and so on for 150 levels. The text stays short, so the depth of the nesting
  // has to stop it.
  for (int i = 0; i < 150; ++i) p.account["d" + std::to_string(i)] = "{{=d" + std::to_string(i + 1) + "}}";
  // "empty" exists here and, without a value, among the account parameters, which makes the
  // fallback visible.
  p.own = {{"empty", "fromOwn"}, {"ownOnly", "O"}};
  p.program = {{"aurl", "https://x/"}, {"nested", "{{-aurl}}login"}, {"withAccount", "{{=inner}}"},
               {"loop", "[{{-loop}}]"}};
  p.fromPages = {"token"};
  struct Result {
    ExpandStatus status;
    std::string text;
  };
  struct Case {
    std::string in;
    std::string subVal;
    Result w;
    Result h;  // no modifiers; the fallback always; a stopped expansion leaves all
  };
  // The passes run in order: sub-account texts, account parameters, then program parameters. So
  // "{{={{$subval}}}}" can form a name, while an account placeholder inside a program value stays.
  // The modifier \" escapes for a script string and a second = percent-encodes; the helper takes
  // either as part of the name and finds nothing. "ping" gives "1", then "2" from "pong", and
  // stops at the "ping" still being expanded.
  const Case cases[] = {
      {"{{$subval}}/{{$subname}}", "SV", {ExpandStatus::Ok, "SV/SubName"}, {ExpandStatus::Ok, "SV/SubName"}},
      {"u={{=login}}", "", {ExpandStatus::Ok, "u=a\\b\"c d"}, {ExpandStatus::Ok, "u=a\\b\"c d"}},
      {"u=\"{{=\"login}}\"", "", {ExpandStatus::Ok, "u=\"a\\\\b\\\"c d\""}, {ExpandStatus::Ok, "u=\"\""}},
      {"u={{==login}}", "", {ExpandStatus::Ok, "u=a%5Cb%22c%20d"}, {ExpandStatus::Ok, "u="}},
      {"{{=empty}}", "", {ExpandStatus::Ok, "fromOwn"}, {ExpandStatus::Ok, "fromOwn"}},
      {"{{=empty}}", "SV", {ExpandStatus::Ok, ""}, {ExpandStatus::Ok, "fromOwn"}},
      // A parameter value's placeholders are expanded.
      {"{{=outer}}", "", {ExpandStatus::Ok, "<in>"}, {ExpandStatus::Ok, "<in>"}},
      {"{{-nested}}", "", {ExpandStatus::Ok, "https://x/login"}, {ExpandStatus::Ok, "https://x/login"}},
      {"{{=withProgram}}", "", {ExpandStatus::Ok, "https://x/x"}, {ExpandStatus::Ok, "https://x/x"}},
      // ... an account placeholder in a program value comes after the account pass.
      {"{{-withAccount}}", "", {ExpandStatus::Ok, "{{=inner}}"}, {ExpandStatus::Ok, "{{=inner}}"}},
      // ... with a modifier, before the value is escaped.
      {"{{=\"quoted}}", "", {ExpandStatus::Ok, "\\\"in"}, {ExpandStatus::Ok, ""}},
      // ... an opening without "}}" in a value stays as it stands.
      {"{{=broken}}+{{=inner}}", "", {ExpandStatus::Ok, "x{{=inner+in"}, {ExpandStatus::Ok, "x{{=inner+in"}},
      // A value holding its own placeholder, or one of a name being expanded, ends.
      {"{{=self}}{{-aurl}}", "", {ExpandStatus::Ok, "{{=self}}https://x/"},
       {ExpandStatus::Ok, "{{=self}}https://x/"}},
      {"{{=ping}}", "", {ExpandStatus::Ok, "12{{=ping}}"}, {ExpandStatus::Ok, "12{{=ping}}"}},
      {"{{-loop}}", "", {ExpandStatus::Ok, "[{{-loop}}]"}, {ExpandStatus::Ok, "[{{-loop}}]"}},
      {"{{=g0}}", "", {ExpandStatus::TooLong, ""}, {ExpandStatus::TooLong, "{{=g0}}"}},
      {"{{=d0}}", "", {ExpandStatus::TooLong, ""}, {ExpandStatus::TooLong, "{{=d0}}"}},
      // Page texts are inserted as they stand: the sub-account value, and an account
      // parameter a program stores from pages, even inside another value.
      {"{{$subval}}", "{{=inner}}{{-aurl}}", {ExpandStatus::Ok, "{{=inner}}{{-aurl}}"},
       {ExpandStatus::Ok, "{{=inner}}{{-aurl}}"}},
      {"{{=token}}", "", {ExpandStatus::Ok, "{{=login}}{{-aurl}}"}, {ExpandStatus::Ok, "{{=login}}{{-aurl}}"}},
      {"{{=viaToken}}", "", {ExpandStatus::Ok, "<{{=login}}{{-aurl}}>"},
       {ExpandStatus::Ok, "<{{=login}}{{-aurl}}>"}},
      {"{{==token}}", "", {ExpandStatus::Ok, "%7B%7B%3Dlogin%7D%7D%7B%7B-aurl%7D%7D"}, {ExpandStatus::Ok, ""}},
      // ... no opening may start in them, though they may end a name the program opened.
      {"{{$subval}}", "{{$subname}}", {ExpandStatus::Ok, "{{$subname}}"}, {ExpandStatus::Ok, "{{$subname}}"}},
      {"{{{{$subval}}", "=inner}}", {ExpandStatus::Ok, "{{=inner}}"}, {ExpandStatus::Ok, "{{=inner}}"}},
      {"{{={{$subval}}}}", "inner", {ExpandStatus::Ok, "in"}, {ExpandStatus::Ok, "in"}},
      {"{{-aurl}}{{=login", "", {ExpandStatus::Unclosed, "{{-aurl}}{{=login"},
       {ExpandStatus::Unclosed, "{{-aurl}}{{=login"}},
      {"{{=inner}}+{{=login", "", {ExpandStatus::Unclosed, "in+{{=login"},
       {ExpandStatus::Unclosed, "{{=inner}}+{{=login"}},
      {"{{=inner}}{{-aurl", "", {ExpandStatus::Unclosed, "in{{-aurl"},
       {ExpandStatus::Unclosed, "{{=inner}}{{-aurl"}},
  };
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(column.dialect->name) + ": " + c.in);
      // Set before SourceOf is called, so that each case runs with its own sub-account value.
      p.subVal = c.subVal;
      std::string text = c.in;
      const ExpandStatus status = ExpandJobPlaceholders(text, SourceOf(p), *column.dialect);
      const Result& want = c.*column.expected;
      EXPECT_EQ(status, want.status);
      // After TooLong the window's text is left open, while the helper must leave its input as it
      // was.
      if (want.status != ExpandStatus::TooLong || column.dialect == &kHelperDialect) {
        EXPECT_EQ(text, want.text);
      }
    }
  }
}

// Where the job placeholders put page text, the variables that follow open nothing;
// variables in parameter values expand.
TEST_F(ExpandVariablesTest, NoVariableStartsInPageText) {
  Params p;
  // Both values look like variables, but "dated" is a plain parameter and may expand to "03",
  // while "token" is listed as page text and must stay.
  p.account = {{"dated", "{{$dto:%d}}"}, {"token", "{{$cookie:SID}}"}};
  p.fromPages = {"token"};
  p.subVal = "{{$cookie:SID}}";
  p.subName = "SID";
  for (const Dialect* dialect : {&kWindowDialect, &kHelperDialect}) {
    SCOPED_TRACE(dialect->name);
    std::string text = "{{$subval}}|{{=dated}}|{{=token}}|{{$cookie:{{$subname}}}}|{{$i}}";
    PageSpans pageText;
    ASSERT_EQ(ExpandJobPlaceholders(text, SourceOf(p), *dialect, &pageText), ExpandStatus::Ok);
    EXPECT_EQ(text, "{{$cookie:SID}}|{{$dto:%d}}|{{$cookie:SID}}|{{$cookie:SID}}|{{$i}}");
    // Ranges are byte offsets into the expanded text, with the end excluded. The first value is 15
    // bytes long, the dated one takes 16 to 27 and is not listed, the token follows at 28, and
    // "SID" stands at 54 to 57.
    EXPECT_EQ(pageText, (PageSpans{{0, 15}, {28, 43}, {54, 57}}));
    step_.loop[0] = "L";
    VariableSource source{step_, sessid_, 1,
                          [this](std::map<std::string, std::string>& out) {
                            out = cookies_;
                            return BrowserResult{};
                          }};
    // The ranges fit the text exactly as the job expansion left it, so nothing may change the text
    // between the two calls.
    source.pageText = &pageText;
    EXPECT_EQ(ExpandVariables(text, source, *dialect), BrowserResult{});
    // The fourth part does expand: its opening braces belong to the program, and page text
    // supplied just the name.
    EXPECT_EQ(text, "{{$cookie:SID}}|03|{{$cookie:SID}}|abc|L");
  }
}

// The helper expands a whole program at load and then cuts it into lines: each part
// keeps its share of the page text, and no variable starts there.
TEST_F(ExpandVariablesTest, PageTextOfAPartCutFromTheText) {
  Params p;
  p.subVal = "{{$i}}";
  p.subName = "{{$cookie:SID}}";
  std::string text = "a{{$subval}}b|{{$subname}}{{$i}}";
  PageSpans pageText;
  ASSERT_EQ(ExpandJobPlaceholders(text, SourceOf(p), kHelperDialect, &pageText), ExpandStatus::Ok);
  ASSERT_EQ(text, "a{{$i}}b|{{$cookie:SID}}{{$i}}");
  // "{{$i}}" follows the "a" and takes 1 to 7; "b|" comes next, and the cookie text takes 9 to 24.
  // The last "{{$i}}", at 24 to 30, is the program's own.
  ASSERT_EQ(pageText, (PageSpans{{1, 7}, {9, 24}}));
  struct Case {
    std::size_t begin, end;
    PageSpans spans;
    std::string expanded;
  };
  // Ranges are clipped to the part and then counted from its start: for 3 to 12, the range 1 to 7
  // becomes 0 to 4 and 9 to 24 becomes 6 to 9. A range that merely touches the part is dropped, so
  // the "{{$i}}" at 24 expands although page text ends right before it.
  const Case cases[] = {
      {0, 9, {{1, 7}}, "a{{$i}}b|"},
      {3, 12, {{0, 4}, {6, 9}}, "$i}}b|{{$"},
      {8, 30, {{1, 16}}, "|{{$cookie:SID}}L"},
      {24, 30, {}, "L"},
      {7, 9, {}, "b|"},
  };
  step_.loop[0] = "L";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.begin) + "-" + std::to_string(c.end));
    const PageSpans spans = PageSpansWithin(pageText, c.begin, c.end);
    EXPECT_EQ(spans, c.spans);
    std::string part = text.substr(c.begin, c.end - c.begin);
    // No cookie reader is needed, as the one cookie placeholder lies in page text and is never
    // opened.
    VariableSource source{step_, sessid_, 1, {}};
    source.pageText = &spans;
    EXPECT_EQ(ExpandVariables(part, source, kHelperDialect), BrowserResult{});
    EXPECT_EQ(part, c.expanded);
  }
}

TEST(EscapeScriptString, BackslashesThenQuotes) {
  // Backslashes have to be doubled before quotes are escaped. The other way round, the backslash
  // put before the quote would be doubled too, and the quote would end the script string.
  EXPECT_EQ(EscapeScriptString("a\\\"b"), "a\\\\\\\"b");
}

}  // namespace
