// Currencies and exchange rates: the factor table, the stored text of setting 153,
// merging rates texts (with pegged currencies and the refused forms), loading from
// [currency], and conversions running while the tables are replaced.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "db/Currency.h"
#include "db/QDatabase.h"
#include "db/StatRow.h"
#include "tests/db/DbTestSupport.h"
#include "tests/support/TempDir.h"

using testsupport::RecordingDatabase;

namespace {

// Filled by Capture and cleared by the tests. It has no lock of its own, so a test whose threads
// may log must install another sink.
std::vector<std::string> g_log;
// The view is copied into a string, so the log does not depend on how long the caller's text
// lives.
void Capture(std::string_view line) { g_log.emplace_back(line); }

// The defaults mean a currency of its own: main 0 stands for no main currency, and the ratio then
// plays no part.
CCurrencyItem Item(std::int64_t id, const char* code, std::int64_t main = 0, double ratio = 0) {
  CCurrencyItem c;
  c.currency_id = id;
  c.main_id = main;
  c.code = code;
  c.displayName = std::string(code) + " name";
  c.toMainRatio = ratio;
  return c;
}

// Currencies 0..2; B = 16000; currency 1: 0.9, 0.91, 0.92; currency 2: 110.5, 110.2, 111.
CurrencyTables Golden() {
  // rows[i] belongs to currency i + 1. Currency 0 is the reference and has no row, so three
  // currencies need two rows. Each element covers seven days from baseDay.
  CurrencyTables t;
  t.currencies = {Item(0, "USD"), Item(1, "EUR"), Item(2, "JPY")};
  t.rates.baseDay = 16000;
  t.rates.rows = {{0.9, 0.91, 0.92}, {110.5, 110.2, 111}};
  return t;
}

class Rates : public ::testing::Test {
 protected:
  // The sink and the tables are global to the process, so each test starts from the same tables
  // and an empty log.
  void SetUp() override {
    g_log.clear();
    SetCurrencyLogSink(&Capture);
    PublishCurrencyTables(Golden());
  }
  // Resets the global state, so that a test without this fixture does not inherit the tables or
  // the sink.
  void TearDown() override {
    PublishCurrencyTables({});
    SetCurrencyLogSink(nullptr);
  }
};

// ---- factors ----

TEST_F(Rates, WeekSelection) {
  // The week is (day - 16000) / 7: 16006 is still week 0, 16007 is week 1, 16020 is week 2. A day
  // past the end takes the last rate and one before the base the first, but day 0 takes the last
  // rate.
  const std::pair<int, double> cases[] = {
      {16000, 0.9}, {16006, 0.9}, {16007, 0.91}, {16020, 0.92},
      {16021, 0.92}, {99999, 0.92}, {15990, 0.9}, {0, 0.92}};
  for (const auto& [day, rate] : cases) EXPECT_EQ(GetExchangeFactor(day, 0, 1), rate) << day;
}

TEST_F(Rates, GoldenConversions) {
  // The arguments are day, target, source, and the factor is rate(source) / rate(target), with 1
  // for currency 0. Here it is 0.91; the reverse on the next line is 1 / 0.91, which gives 10989.
  EXPECT_EQ(ConvertAmount(10000, GetExchangeFactor(16007, 0, 1)), 9100);
  EXPECT_EQ(ConvertAmount(10000, GetExchangeFactor(16007, 1, 0)), 10989);
  // 0.91 / 110.2 makes 82.57 of 10000. The fraction is cut towards zero, so the negative amount
  // gives -82 and not -83.
  EXPECT_EQ(ConvertAmount(10000, GetExchangeFactor(16007, 2, 1)), 82);
  EXPECT_EQ(ConvertAmount(-10000, GetExchangeFactor(16007, 2, 1)), -82);
  EXPECT_EQ(GetExchangeFactor(16007, 2, 2), 1.0);
  // The download window's routine takes (from, to) and converts the same way.
  EXPECT_EQ(ExchangeFactor(1, 0, 16007), 0.91);
  EXPECT_TRUE(g_log.empty());
}

struct NoRateCase {
  const char* name;
  CExchangeRates rates;
  int target;
  int source;
};

TEST_F(Rates, NoUsableRateMeansNoConversionAndOneLogLine) {
  // Day 16010 lies in week 1 for the tables that start at 16000. In the last case row 0 has that
  // week but row 1 has only week 0, so currency 2 has no rate.
  const NoRateCase cases[] = {
      {"index below 0", Golden().rates, 0, -1},
      {"index above R", Golden().rates, 3, 0},
      {"no rows", {}, 1, 2},
      {"fresh table: rows without weeks", {0, {{}, {}}}, 0, 2},
      {"zero rate", {16000, {{0.0}, {2.0}}}, 2, 1},
      {"negative rate", {16000, {{1.0}, {-2.0}}}, 2, 1},
      {"not a number", {16000, {{1.0}, {NAN}}}, 0, 2},
      {"row shorter than row 0", {16000, {{1.0, 1.0}, {2.0}}}, 0, 2},
  };
  for (const NoRateCase& c : cases) {
    SCOPED_TRACE(c.name);
    CurrencyTables t = Golden();
    t.rates = c.rates;
    // Publishing anew in every round also restarts the once-only logging; otherwise a cause seen
    // before could stay silent.
    PublishCurrencyTables(t);
    g_log.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetExchangeFactor(16010, c.target, c.source), 1.0);
    EXPECT_EQ(g_log.size(), 1u);  // once per cause and table
    // GetExchangeFactor falls back to 1.0, which looks like a real rate. FindExchangeFactor
    // returns no value instead, so a caller can tell the two apart.
    EXPECT_FALSE(FindExchangeFactor(16010, c.target, c.source));

    // A sum that adds such an amount is marked; one without money, or in its own
    // currency, is not.
    CStatRow money(16010), hits(16010), sum(16010);
    // One row has money and one only hits: the mark must depend on an amount really being added
    // without a rate.
    money.totalAmt = 10000;
    hits.rawHits = 5;
    sum.Add(hits, kAllCounters, false, c.target, c.source);
    EXPECT_FALSE(sum.noRate);
    sum.Add(money, kAllCounters, false, c.target, c.target);
    EXPECT_FALSE(sum.noRate);
    sum.Add(money, kAllCounters, false, c.target, c.source);
    EXPECT_TRUE(sum.noRate);
    // The money went in twice, once in its own currency and once with the fallback factor 1.0,
    // hence 2 * 10000.
    EXPECT_EQ(sum.totalAmt, 20000);  // added 1:1
    CStatRow total;
    // Target and source are equal here, so this addition converts nothing; the mark can only come
    // from the row being added.
    total.Add(sum, kAllCounters, false, -2, -2);
    EXPECT_TRUE(total.noRate);  // and so is every sum it goes into
  }
  // The table of the last case is still published and has no rate for currency 2 on this day.
  // Equal currencies need none.
  EXPECT_EQ(FindExchangeFactor(16010, 2, 2), 1.0);
}

TEST_F(Rates, AReplacingTextStartsAFreshTable) {
  // A series before the stored base day is no error here; the old rows are gone.
  std::string stored;
  EXPECT_EQ(ReplaceRatesText("1,15993,0.8,0.85|2,15993,100,101", stored), "");
  EXPECT_EQ(stored, "1 15993 2 2 0.8 0.85 2 100 101 ");
  EXPECT_EQ(GetCurrencyTables()->rates.baseDay, 15993);
  // Two weeks of seven days from the base day; the end is the first day no longer covered.
  EXPECT_EQ(GetCurrencyTables()->rates.EndDay(), 15993 + 14);
  // Not complete, or refused: the table in use stays.
  stored.clear();
  // Replacing starts from empty rows, so one series leaves currency 2 without rates and the text
  // is incomplete, although the old table had some.
  EXPECT_EQ(ReplaceRatesText("1,16000,0.9", stored), kRatesIncomplete);
  EXPECT_EQ(ReplaceRatesText("1,x", stored), kRatesRefused);
  EXPECT_EQ(ReplaceRatesText("", stored), kRatesEmpty);
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(GetCurrencyTables()->rates.Serialize(), "1 15993 2 2 0.8 0.85 2 100 101 ");
}

TEST(ConvertAmount, TruncatesAndSaturates) {
  // This test does not use the fixture, so it sets up the sink itself and takes it away at the
  // end.
  PublishCurrencyTables({});  // a new table logs each cause again
  SetCurrencyLogSink(&Capture);
  g_log.clear();
  // -1.5 becomes -1 and, on the next line, 17.5 becomes 17: the cut is towards zero, not down.
  EXPECT_EQ(ConvertAmount(-3, 0.5), -1);
  EXPECT_EQ(ConvertAmount(7, 2.5), 17);
  EXPECT_EQ(ConvertAmount(INT64_MAX, 2.0), INT64_MAX);
  EXPECT_EQ(ConvertAmount(INT64_MIN, 2.0), INT64_MIN);
  // -2^63 is exactly representable as a double, so the smallest amount must survive a factor of 1
  // unchanged.
  EXPECT_EQ(ConvertAmount(INT64_MIN, 1.0), INT64_MIN);
  EXPECT_EQ(ConvertAmount(1, INFINITY), INT64_MAX);
  EXPECT_EQ(ConvertAmount(5, NAN), 0);
  // The saturated results and the NaN share a single line: the cause is logged once per table, not
  // once per amount.
  EXPECT_EQ(g_log.size(), 1u);
  SetCurrencyLogSink(nullptr);
}

// ---- stored text ----

TEST_F(Rates, SettingTextAndSummary) {
  // r refers into the published tables without holding them, so nothing may be published before
  // its last use.
  const CExchangeRates& r = GetCurrencyTables()->rates;
  EXPECT_TRUE(r.IsValid());
  // After the leading 1 come the base day, the number of rows and then, for each row, its week
  // count and its rates. Every item is followed by a space, the last one too.
  EXPECT_EQ(r.Serialize(), "1 16000 2 3 0.9 0.91 0.92 3 110.5 110.2 111 ");
  std::string summary = "x";
  r.AppendSummary(summary);
  // Two rows of three weeks each. The summary is appended, so the x already there stays.
  EXPECT_EQ(summary, "x#2:3;3;#");
  EXPECT_EQ(CExchangeRates{}.Serialize(), "1 0 0 ");
}

TEST_F(Rates, SerializeRoundTripKeepsSixDigits) {
  CExchangeRates r{16000, {{0.1234567, 1e-7}, {123456789.0, 2.5}}};
  const std::string text = r.Serialize();
  // Six significant digits, not six decimals: 123456789 becomes 1.23457e+08. Reading it back gives
  // the rounded value, so the checks below compare with that and not with the input.
  EXPECT_EQ(text, "1 16000 2 2 0.123457 1e-07 2 1.23457e+08 2.5 ");
  CExchangeRates back;
  // The last argument is the number of rows the caller expects; a text with another count is
  // refused, as the next test shows.
  ASSERT_TRUE(DeserializeExchangeRates(back, text, 2));
  EXPECT_EQ(back.baseDay, 16000);
  ASSERT_EQ(back.rows.size(), 2u);
  EXPECT_EQ(back.rows[0], (std::vector<double>{0.123457, 1e-7}));
  EXPECT_EQ(back.rows[1], (std::vector<double>{1.23457e8, 2.5}));
}

TEST_F(Rates, StoredTextThatDoesNotFitLeavesTheTableInvalid) {
  const std::pair<const char*, const char*> cases[] = {
      {"other row count", "1 16000 1 1 0.9 "},
      {"week count beyond the bound", "1 16000 2 99999999 0.9 1 2 "},
      {"too few rates", "1 16000 2 3 0.9 0.91 "},
      {"not a number", "1 16000 2 1 abc 1 2 "},
      {"zero rate", "1 16000 2 1 0 1 2 "},
      {"infinite rate", "1 16000 2 1 inf 1 2 "},
      {"negative week count", "1 16000 2 -1 1 2 "},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Starts from a filled table, so the checks show that a refused text also clears the old rates
    // instead of leaving them in use.
    CExchangeRates r = Golden().rates;
    EXPECT_FALSE(DeserializeExchangeRates(r, text, 2));
    EXPECT_TRUE(r.rows.empty());
    EXPECT_FALSE(r.IsValid());
  }
}

TEST_F(Rates, LoadSavedExchangeRatesPublishes) {
  CurrencyTables t = Golden();
  // The rows are sized from the currencies: three of them give two empty rows, one for each
  // currency but 0.
  ResetExchangeRates(t);
  EXPECT_EQ(t.rates.rows.size(), 2u);
  PublishCurrencyTables(t);
  LoadSavedExchangeRates("1 16000 2 1 0.5 1 4 ");
  // 0.5 / 4 = 0.125, taken from the last week because the day is 0.
  EXPECT_EQ(GetExchangeFactor(0, 2, 1), 0.125);
  // Three currencies need two rows. The unsuitable text replaces the good table with an invalid
  // one, so conversion falls back to 1.0 and does not go on with the previous rates.
  LoadSavedExchangeRates("1 16000 1 1 0.5 ");  // one row for three currencies
  EXPECT_FALSE(GetCurrencyTables()->rates.IsValid());
  EXPECT_EQ(GetExchangeFactor(0, 2, 1), 1.0);
}

// ---- rates texts ----

TEST_F(Rates, MergeResults) {
  CurrencyTables fresh = Golden();
  ResetExchangeRates(fresh);  // R rows of 0 weeks: valid, B = 0

  CurrencyTables t = fresh;
  EXPECT_EQ(ParseRates(t, "1,16000"), "");  // a series without rates changes nothing
  EXPECT_EQ(t.rates.baseDay, 0);
  EXPECT_EQ(t.rates.rows, fresh.rates.rows);

  t = fresh;
  // The rows end up with one and two weeks, and unequal lengths make the result incomplete. The
  // merged rates stay in t all the same, and the base day 0 is replaced by that of the series.
  EXPECT_EQ(ParseRates(t, "1,16000,0.9|2,16000,110.5,110.2"), kRatesIncomplete);
  EXPECT_EQ(t.rates.baseDay, 16000);
  EXPECT_EQ(t.rates.rows[0].size(), 1u);
  EXPECT_EQ(t.rates.rows[1].size(), 2u);

  t = Golden();
  // The text "0" is accepted and changes nothing, whereas an empty text is an error of its own.
  EXPECT_EQ(ParseRates(t, "0"), "");
  EXPECT_EQ(ParseRates(t, ""), kRatesEmpty);
  EXPECT_EQ(t.rates.rows, Golden().rates.rows);

  t = Golden();
  // Day 16007 is week 1: 0.91 and 0.92 are overwritten, 0.97 is added as week 3, and week 0 and
  // the base day stay.
  EXPECT_EQ(ParseRates(t, "1,16007,0.95,0.96,0.97|2,16007,112,113,114"), "");
  EXPECT_EQ(t.rates.rows[0], (std::vector<double>{0.9, 0.95, 0.96, 0.97}));
  EXPECT_EQ(t.rates.Serialize(), "1 16000 2 4 0.9 0.95 0.96 0.97 4 110.5 112 113 114 ");
}

TEST_F(Rates, SeriesAfterTheBaseFillsEarlierWeeksWithItsFirstRate) {
  CurrencyTables t = Golden();
  ResetExchangeRates(t);
  t.rates.baseDay = 16000;
  // (16010 - 16000) / 7 is 1, so 0.8 belongs to week 1 and 0.7 to week 2. Week 0 had no rate and
  // takes 0.8 too.
  ParseRates(t, "1,16010,0.8,0.7");
  EXPECT_EQ(t.rates.rows[0], (std::vector<double>{0.8, 0.8, 0.7}));
}

TEST_F(Rates, SeriesBeforeTheBaseThrowsAndChangesNothing) {
  CurrencyTables t = Golden();
  try {
    // The first series is acceptable and only the second starts before the base day. The rows must
    // still be the old ones, so a text is applied as a whole or not at all.
    ParseRates(t, "2,16000,100|1,15000,0.8");
    FAIL();
  } catch (const RateSeriesError& e) {
    EXPECT_STREQ(e.what(), "scsd");
  }
  EXPECT_EQ(t.rates.rows, Golden().rates.rows);
}

TEST_F(Rates, RefusedTextsStoreNothing) {
  // A single bad field refuses the whole text, even after a good rate. Rates must be finite and
  // above zero, and spaces are not skipped. 86007 is 16000 + 7 * 10001, one week past the limit.
  const char* cases[] = {
      "1,1000000000,0.9",      // start far after B: billions of weeks
      "1,86007,0.9",           // more than 10 000 weeks after B
      "1,16000,0.9,abc",       "1,16000,0.9,0",    "1,16000,-1",
      "1,16000,inf",           "1,16000,nan",      "x,16000,0.9",
      "1,,0.9",                "1, 16000,0.9",     "1,16000,0.9 ",
      "1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    CurrencyTables t = Golden();
    EXPECT_EQ(ParseRates(t, text), kRatesRefused);
    EXPECT_EQ(t.rates.rows, Golden().rates.rows);
    EXPECT_EQ(t.rates.baseDay, 16000);
  }
  CurrencyTables t = Golden();
  // (86000 - 16000) / 7 = 10000, so the row holds weeks 0 to 10000, which is 10001 entries. The
  // other row still has three, hence incomplete.
  EXPECT_EQ(ParseRates(t, "1,86000,0.9"), kRatesIncomplete);  // week 10 000 is allowed
  EXPECT_EQ(t.rates.rows[0].size(), 10001u);
}

TEST_F(Rates, PeggedCurrenciesFollowTheirMain) {
  CurrencyTables base = Golden();
  base.currencies.push_back(Item(3, "XPG", 2, 100));  // 3 is pegged to 2
  ResetExchangeRates(base);
  base.rates.baseDay = 16000;

  CurrencyTables t = base;
  ParseRates(t, "2,16000,4.0");
  // The row of currency 3 is rows[2]. It is filled without a series of its own: 4.0 * 100 = 400.
  EXPECT_EQ(t.rates.rows[2], (std::vector<double>{400.0}));

  // A series for the pegged currency gives its main the rate / ratio, whatever the
  // main's own ratio is.
  t = base;
  // The ratio that counts is that of the pegged currency: 400 / 100 = 4 for currency 2, even with
  // this one at 0.
  t.currencies[2].toMainRatio = 0;
  ParseRates(t, "3,16000,400");
  EXPECT_EQ(t.rates.rows[1], (std::vector<double>{4.0}));
  EXPECT_EQ(t.rates.rows[2], (std::vector<double>{400.0}));

  // A series for currency 0 links nothing to it (main_id 0 means none).
  t = base;
  // Other currencies carry main_id 0, so taking it for a link would give them rates from this
  // series.
  EXPECT_EQ(ParseRates(t, "0,16000,5"), "");
  EXPECT_EQ(t.rates.rows, base.rates.rows);

  // A pegged currency with ratio 0 cannot give its main a rate.
  t = base;
  // Dividing by this ratio would give no usable rate, so the row of the main currency stays empty
  // and one line is logged.
  t.currencies[3].toMainRatio = 0;
  g_log.clear();
  ParseRates(t, "3,16000,400");
  EXPECT_TRUE(t.rates.rows[1].empty());
  EXPECT_EQ(g_log.size(), 1u);
}

// ---- the currency table from the database ----

class CurrencyDb : public Rates {
 protected:
  void SetUp() override {
    // The base fixture comes first, so the sink is in place before the database is used.
    Rates::SetUp();
    ASSERT_TRUE(db_.OpenEncrypted((dir_ / "defs.db").string()));
    ASSERT_TRUE(db_.Execute(
        "CREATE TABLE [currency](currency_id INTEGER PRIMARY KEY, main_id INTEGER,"
        " code TEXT, displayName TEXT, toMainRatio REAL)"));
  }
  void Add(const CCurrencyItem& c) {
    // The Bind calls count places from 0 and return the next one, so each result feeds the
    // following call. SQLite counts from 1, hence i + 1 in the direct call for the fifth value.
    QStatement st(&db_, "INSERT INTO [currency] VALUES(?,?,?,?,?)");
    int i = st.BindInt64(0, c.currency_id);
    i = st.BindInt64(i, c.main_id);
    i = st.BindText(i, c.code);
    i = st.BindText(i, c.displayName);
    sqlite3_bind_double(st.handle(), i + 1, c.toMainRatio);
    // ASSERT leaves only this function, not the test that called it; the failure is recorded and
    // the test goes on.
    ASSERT_EQ(st.Step(), 0);
  }

  // Members are destroyed in reverse order, so db_ goes before the directory that holds its file.
  testsupport::TempDir dir_;
  RecordingDatabase db_;
};

TEST_F(CurrencyDb, LoadCurrenciesAndLookups) {
  // Inserted out of order on purpose: after loading, the index in the vector must equal
  // currency_id, because the lookups work by index.
  Add(Item(2, "JPY"));
  Add(Item(0, "USD"));
  Add(Item(1, "EUR"));
  Add(Item(3, "XPG", 2, 100.5));
  ASSERT_TRUE(LoadCurrencies(db_));
  auto t = GetCurrencyTables();
  ASSERT_EQ(t->currencies.size(), 4u);
  EXPECT_EQ(t->currencies[2].code, "JPY");
  EXPECT_EQ(t->currencies[3].toMainRatio, 100.5);
  EXPECT_EQ(t->rates.baseDay, 0);
  EXPECT_EQ(t->rates.rows.size(), 3u);
  EXPECT_TRUE(t->rates.IsValid());  // R rows of no weeks: a fresh table
  EXPECT_EQ(GetExchangeFactor(16000, 1, 2), 1.0);  // no weeks: no conversion
  EXPECT_TRUE(g_log.size() == 1);

  // Codes match without regard to case, but only as a whole: JPYX is not found although it begins
  // with a known code.
  EXPECT_EQ(FindCurrencyIndex("usd"), 0);
  EXPECT_EQ(FindCurrencyIndex("Jpy"), 2);
  EXPECT_EQ(FindCurrencyIndex("JPYX"), -1);
  EXPECT_EQ(CurrencyCodeAt(1), "EUR");
  EXPECT_EQ(CurrencyCodeAt(-1), "?");
  EXPECT_EQ(CurrencyCodeAt(4), "?");
  EXPECT_EQ(GetCurrencyName(1), "EUR name");
  // For names, -1 gives an empty text and other unknown indexes give "?". CurrencyCodeAt makes no
  // such difference.
  EXPECT_EQ(GetCurrencyName(-1), "");
  EXPECT_EQ(GetCurrencyName(-2), "?");
  EXPECT_EQ(GetCurrencyName(9), "?");
  EXPECT_FALSE(GetCurrencyItem(4).has_value());
  // One of the two must have the other as its main; the order of the arguments does not matter.
  EXPECT_TRUE(AreCurrenciesLinked(2, 3));
  EXPECT_TRUE(AreCurrenciesLinked(3, 2));
  EXPECT_FALSE(AreCurrenciesLinked(0, 1));  // main_id 0 is "none", not currency 0
  EXPECT_FALSE(AreCurrenciesLinked(1, 0));
  EXPECT_FALSE(AreCurrenciesLinked(-1, 3));
}

TEST_F(CurrencyDb, IdsWithGapsAreLogged) {
  Add(Item(0, "USD"));
  Add(Item(2, "JPY"));
  g_log.clear();
  // Id 1 is missing. Loading still succeeds, and the gap is reported in exactly one line.
  ASSERT_TRUE(LoadCurrencies(db_));
  EXPECT_EQ(g_log.size(), 1u);
}

TEST_F(CurrencyDb, ApplyRatesTextReloadsAnInvalidTableFirst) {
  Add(Item(0, "USD"));
  Add(Item(1, "EUR"));
  Add(Item(2, "JPY"));
  // Without currencies there are no rows to merge into, so the call below can only succeed if it
  // first loads them from db_.
  PublishCurrencyTables({});  // no rows: not valid
  std::string stored;
  EXPECT_EQ(ApplyRatesText(db_, "1,16000,0.9,0.91|2,16000,110.5,110.2", stored), "");
  EXPECT_EQ(stored, "1 16000 2 2 0.9 0.91 2 110.5 110.2 ");
  EXPECT_EQ(GetExchangeFactor(16007, 0, 1), 0.91);

  stored.clear();
  EXPECT_EQ(ApplyRatesText(db_, "1,99999999,1", stored), kRatesRefused);
  // Day 100 lies before the base day 16000, which is thrown as an exception, while the start far
  // after it on the line above comes back as a result text.
  EXPECT_THROW(ApplyRatesText(db_, "1,100,1", stored), RateSeriesError);
  EXPECT_EQ(GetCurrencyTables()->rates.Serialize(), "1 16000 2 2 0.9 0.91 2 110.5 110.2 ");

  // Day 16014 is week 2, given for currency 1 only, so the rows have three and two weeks. No text
  // is handed back for storing, yet the published tables do change, unlike with ReplaceRatesText.
  EXPECT_EQ(ApplyRatesText(db_, "1,16014,0.95", stored), kRatesIncomplete);
  EXPECT_EQ(stored, "");
  EXPECT_EQ(GetCurrencyTables()->rates.rows[0].size(), 3u);  // the merged state is kept
  EXPECT_EQ(GetCurrencyTables()->rates.rows[1].size(), 2u);
}

// ---- concurrency ----

TEST_F(Rates, ConversionsRunWhileTheTablesAreReplaced) {
  // Replaces Capture, which would append to g_log from several threads at once.
  SetCurrencyLogSink([](std::string_view) {});
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // The threads use stop and bad by reference, so they must be joined before this function ends.
    // An ASSERT that returned earlier would destroy joinable threads and end the process.
    workers.emplace_back([&] {
      while (!stop.load()) {
        for (int day : {0, 16000, 16007, 16020, 15000}) {
          const double f = GetExchangeFactor(day, 2, 1);
          // Written as !(f > 0) so that NaN counts as bad too. The fallback 1.0 passes, since a
          // table without rates is a normal state here.
          if (!(f > 0) || !std::isfinite(f)) bad.fetch_add(1);
          ConvertAmount(10000, f);
          CurrencyCodeAt(2);
        }
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    CurrencyTables t = Golden();
    if (i % 3 == 0) ResetExchangeRates(t);
    PublishCurrencyTables(t);
    // Odd rounds load a usable text and even ones a text with too few rows. With the reset in
    // every third round, the workers meet full, empty and invalid tables.
    LoadSavedExchangeRates(i % 2 ? "1 16000 2 1 0.5 1 4 " : "1 16000 1 1 0.5 ");
  }
  // Must come before the joins, as the workers loop until they see it.
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
