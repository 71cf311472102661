// Statistics rows: arithmetic with currency conversion, the 128-byte image, day
// vectors, the download window's sorted inserts, the column table and the [stats] SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/Archive.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/QDatabase.h"
#include "db/StatRow.h"
#include "tests/db/DbTestSupport.h"
#include "tests/support/TempDir.h"

using testsupport::RecordingDatabase;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

CStatRow Counting(int day, std::int64_t base) {
  CStatRow r(day);
  for (int c = 0; c < kStatCounterCount; ++c) r.Counter(c) = base + c;
  return r;
}

// Currency 1 is worth 2.5 units of currency 0, currency 2 worth 0.5, in every week.
class WithRates : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrencyTables t;
    t.currencies.resize(3);
    for (int i = 0; i < 3; ++i) t.currencies[static_cast<std::size_t>(i)].currency_id = i;
    t.rates.baseDay = 16000;
    t.rates.rows = {{2.5}, {0.5}};
    PublishCurrencyTables(std::move(t));
    SetCurrencyLogSink([](std::string_view) {});
  }
  void TearDown() override {
    PublishCurrencyTables({});
    SetCurrencyLogSink(nullptr);
  }
};

// ---- CStatRow::Add ----

struct AddCase {
  const char* name;
  std::int64_t this_total;
  std::int64_t other_total;
  int selector;
  bool skip;
  int source;  // into currency 0
  std::int64_t want_total;
};

TEST_F(WithRates, AddConvertsTheTotal) {
  const AddCase cases[] = {
      {"factor 2.5", 10, 7, kAllCounters, false, 1, 27},
      {"factor 0.5 truncates toward zero", 0, -3, kAllCounters, false, 2, -1},
      {"same currency", 10, 7, kAllCounters, false, 0, 17},
      {"skip zero total", 10, 0, kAllCounters, true, 1, 10},
      {"skip negative total", 10, -5, kAllCounters, true, 1, 10},
      {"skip keeps a positive total", 10, 4, kAllCounters, true, 1, 20},
      {"selected total skipped", 10, -5, kTotalAmt, true, 1, 10},
      {"selected total converted", 10, 4, kTotalAmt, false, 1, 20},
      {"another counter selected", 10, 4, kRawHits, false, 1, 10},
      {"saturates instead of overflowing", 0, kMax / 2, kAllCounters, false, 1, kMax},
      {"sums wrap like two's complement", kMax, 1, kAllCounters, false, 0, kMin},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.name);
    CStatRow me(100);
    me.totalAmt = c.this_total;
    CStatRow other(16000);
    other.totalAmt = c.other_total;
    me.Add(other, c.selector, c.skip, 0, c.source);
    EXPECT_EQ(me.totalAmt, c.want_total);
    EXPECT_EQ(me.sDate, 100);
  }
}

TEST_F(WithRates, AddConvertsOnlyTheFourAmounts) {
  CStatRow me(1);
  me.accitem_id = 9;
  me.mtime = 1234;
  const CStatRow other = Counting(16000, 10);  // counters 10..22, mtime 0
  me.Add(other, kAllCounters, false, 0, 1);
  for (int c = 0; c < kStatCounterCount; ++c) {
    SCOPED_TRACE(c);
    const std::int64_t v = other.Counter(c);
    EXPECT_EQ(me.Counter(c), IsAmountCounter(c) ? static_cast<std::int64_t>(v * 2.5) : v);
  }
  EXPECT_EQ(me.points, 16);  // money-like but never converted
  EXPECT_EQ(me.mtime, 0);    // taken over, also when 0
  EXPECT_EQ(me.accitem_id, 9);
  EXPECT_EQ(me.sDate, 1);
}

TEST_F(WithRates, SelectingOneAmountConvertsItLikeTheWholeRow) {
  const CStatRow other = Counting(16000, 10);
  for (int c : {kSalesAmt, kTurnover, kRebillAmt, kPoints, kImpressions}) {
    CStatRow me(1);
    me.Add(other, c, false, 0, 1);
    CStatRow whole(1);
    whole.Add(other, kAllCounters, false, 0, 1);
    for (int k = 0; k < kStatCounterCount; ++k)
      EXPECT_EQ(me.Counter(k), k == c ? whole.Counter(k) : 0) << c << " " << k;
  }
}

// ---- simple operations ----

TEST(StatRow, NegateAndIsEmpty) {
  CStatRow r = Counting(5, -6);  // counters -6..6, one of them 0
  r.accitem_id = 3;
  r.mtime = 99;
  r.totalAmt = kMin;
  EXPECT_FALSE(r.IsEmpty());
  r.Negate();
  EXPECT_EQ(r.rawHits, 6);
  EXPECT_EQ(r.rebillAmt, -6);
  EXPECT_EQ(r.totalAmt, kMin);  // two's complement
  EXPECT_EQ(r.accitem_id, 3);
  EXPECT_EQ(r.mtime, 99);
  EXPECT_EQ(r.sDate, 5);

  CStatRow empty(7);
  empty.accitem_id = 1;
  empty.mtime = 5;
  EXPECT_TRUE(empty.IsEmpty());
}

struct EstimateCase {
  int percent;
  std::int64_t raw, unq;
  std::int64_t want_raw, want_unq;
};

TEST(StatRow, EstimateHits) {
  const EstimateCase cases[] = {
      {85, 200, 0, 200, 170}, {85, 0, 170, 200, 170}, {85, 0, 0, 0, 0},
      {85, 50, 60, 50, 60},   {0, 200, 0, 200, 0},    {-5, 0, 170, 0, 170},
      {100, 7, 0, 7, 7},      {33, 0, 1, 3, 1},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.percent) + " " + std::to_string(c.raw) + "/" +
                 std::to_string(c.unq));
    CStatRow r(1);
    r.rawHits = c.raw;
    r.unHits = c.unq;
    r.EstimateHits(c.percent);
    EXPECT_EQ(r.rawHits, c.want_raw);
    EXPECT_EQ(r.unHits, c.want_unq);
  }
}

// ---- raw image ----

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(StatRowImage, GoldenBytes) {
  CStatRow r = Counting(19787, 1);
  r.accitem_id = 5;
  r.mtime = 1709640000;
  r.totalAmt = -25000;
  ArchiveWriter w;
  r.WriteImage(w);
  EXPECT_EQ(Hex(w.bytes()),
            "05 00 00 00 00 00 00 00 4b 4d 00 00 00 00 00 00 "
            "40 09 e7 65 00 00 00 00 01 00 00 00 00 00 00 00 "
            "02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 "
            "04 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 "
            "06 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 "
            "58 9e ff ff ff ff ff ff 09 00 00 00 00 00 00 00 "
            "0a 00 00 00 00 00 00 00 0b 00 00 00 00 00 00 00 "
            "0c 00 00 00 00 00 00 00 0d 00 00 00 00 00 00 00");

  std::string bytes = w.bytes();
  for (int i = 12; i < 16; ++i) bytes[static_cast<std::size_t>(i)] = '\xAA';  // reserved
  ArchiveReader in(bytes);
  CStatRow back;
  ASSERT_TRUE(back.ReadImage(in));
  EXPECT_EQ(back, r);
  EXPECT_TRUE(in.AtEnd());
}

TEST(StatRowImage, VectorRoundTripAndCountPrefix) {
  const std::pair<std::size_t, std::string> cases[] = {
      {0, "00 00"}, {1, "01 00"}, {65534, "fe ff"}, {65535, "ff ff ff ff 00 00"}};
  for (const auto& [count, prefix] : cases) {
    SCOPED_TRACE(count);
    std::vector<CStatRow> rows(count, CStatRow(3));
    if (count > 0) rows.back() = Counting(-2, kMax - 20);
    ArchiveWriter w;
    SerializeStatRows(rows, w);
    const std::size_t prefix_size = count < 0xFFFF ? 2 : 6;
    EXPECT_EQ(Hex(w.bytes().substr(0, prefix_size)), prefix);
    EXPECT_EQ(w.bytes().size(), prefix_size + count * kStatRowImageSize);

    ArchiveReader in(w.bytes());
    std::vector<CStatRow> back{CStatRow(1), CStatRow(2)};
    ASSERT_TRUE(DeserializeStatRows(in, back));
    EXPECT_EQ(back, rows);
    EXPECT_TRUE(in.AtEnd());
  }
}

TEST(StatRowImage, CountBeyondTheBlockIsRefusedWithoutAllocating) {
  ArchiveWriter w;
  w.WriteCount(1000);
  for (int i = 0; i < 2; ++i) Counting(i, 0).WriteImage(w);  // 256 bytes of rows
  const std::vector<CStatRow> before{CStatRow(42)};
  std::vector<CStatRow> rows = before;
  ArchiveReader in(w.bytes());
  EXPECT_FALSE(DeserializeStatRows(in, rows));
  EXPECT_EQ(rows, before);

  ArchiveWriter huge;
  huge.WriteCount(0xFFFFFFFFu);
  ArchiveReader in2(huge.bytes());
  EXPECT_FALSE(DeserializeStatRows(in2, rows));
  EXPECT_EQ(rows, before);
}

// ---- row vectors ----

TEST_F(WithRates, AddOrMergeStatRowConvertsWhatItAppends) {
  std::vector<CStatRow> rows;
  CStatRow a = Counting(16000, 10);
  a.accitem_id = 4;
  EXPECT_EQ(AddOrMergeStatRow(rows, a, kAllCounters, 0, 1), 0);
  EXPECT_EQ(rows[0].totalAmt, 42);  // 17 x 2.5
  EXPECT_EQ(rows[0].rawHits, 10);
  EXPECT_EQ(AddOrMergeStatRow(rows, a, kAllCounters, 0, 1), 0);
  EXPECT_EQ(rows[0].totalAmt, 84);
  EXPECT_EQ(AddOrMergeStatRow(rows, Counting(16001, 1), kAllCounters, 0, 0), 1);
  EXPECT_EQ(rows[1], Counting(16001, 1));  // same currency: the row itself
  EXPECT_EQ(AddStatRows(rows, {Counting(16001, 1), Counting(5, 1)}, kRawHits, 0, 0), 2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].rawHits, 2);
  EXPECT_EQ(rows[1].unHits, 2);
  EXPECT_EQ(FindStatRowByDate(rows, 5), 2);
  EXPECT_EQ(FindStatRowByDate(rows, 6), -1);
}

TEST_F(WithRates, DayVectors) {
  std::vector<CStatRow> days{Counting(1, 1), Counting(2, 1), Counting(3, 1), Counting(4, 1)};
  MakeEmptyDayRows(days, 100, 102, 8);
  ASSERT_EQ(days.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(days[static_cast<std::size_t>(i)].IsEmpty());
    EXPECT_EQ(days[static_cast<std::size_t>(i)].sDate, 100 + i);
    EXPECT_EQ(days[static_cast<std::size_t>(i)].accitem_id, 8);
  }
  MakeEmptyDayRows(days, 100, 100, 8);
  ASSERT_EQ(days.size(), 1u);
  MakeEmptyDayRows(days, 16000, 16002, 8);

  CStatRow row(16001);
  row.totalAmt = 10;
  EXPECT_EQ(AddToDayRow(days, row, 0, 1), 1);
  EXPECT_EQ(days[1].totalAmt, 25);

  const std::vector<CStatRow> before = days;
  EXPECT_THROW(AddToDayRow(days, CStatRow(15999), 0, 0), std::out_of_range);
  EXPECT_THROW(AddToDayRow(days, CStatRow(16003), 0, 0), std::out_of_range);
  EXPECT_EQ(days, before);
  std::vector<CStatRow> none;
  EXPECT_THROW(AddToDayRow(none, row, 0, 0), std::out_of_range);
  EXPECT_THROW(MakeEmptyDayRows(days, 5, 4, 8), std::out_of_range);
  EXPECT_EQ(days, before);

  SetStatRowsAccItem(days, 11);
  for (const CStatRow& r : days) EXPECT_EQ(r.accitem_id, 11);
}

// ---- the download window's pieces ----

TEST_F(WithRates, InsertStatRowSortedMergesAndKeepsOrder) {
  std::vector<CStatRow> rows;
  for (int day : {3, 5, 5}) InsertStatRowSorted(rows, Counting(day, 1), -2, -2, kAllCounters);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].sDate, 5);
  EXPECT_EQ(rows[1].rawHits, 2);

  // Newest day first, then a repeated day: still one row per day, ascending.
  std::vector<CStatRow> desc;
  for (int day : {9, 8, 7, 8}) InsertStatRowSorted(desc, Counting(day, 1), -2, -2, kAllCounters);
  ASSERT_EQ(desc.size(), 3u);
  EXPECT_EQ(desc[0].sDate, 7);
  EXPECT_EQ(desc[1].rawHits, 2);
  EXPECT_EQ(desc[2].sDate, 9);

  // A converted insert starts from a zero row of accitem 0.
  std::vector<CStatRow> conv;
  CStatRow r = Counting(16000, 10);
  r.accitem_id = 77;
  InsertStatRowsSorted(conv, {r}, 1, 0, kAllCounters);
  ASSERT_EQ(conv.size(), 1u);
  EXPECT_EQ(conv[0].accitem_id, 0);
  EXPECT_EQ(conv[0].totalAmt, 42);
}

TEST_F(WithRates, AddConvertedFollowsItsOwnRules) {
  CStatRow t(16000);
  CStatRow s = Counting(16000, 10);
  s.mtime = 555;
  CStatRow::AddConverted(t, s, 1, 0, kAllCounters);  // 1 -> 0, factor 2.5
  EXPECT_EQ(t.totalAmt, 42);
  EXPECT_EQ(t.salesAmt, 52);
  EXPECT_EQ(t.points, 16);
  EXPECT_EQ(t.mtime, 555);

  // One field: only totalAmt and turnover are converted.
  for (const auto& [field, want] :
       {std::pair{kTotalAmt, 42}, std::pair{kTurnover, 50}, std::pair{kSalesAmt, 21},
        std::pair{kRebillAmt, 22}}) {
    CStatRow one(16000);
    CStatRow::AddConverted(one, s, 1, 0, field);
    EXPECT_EQ(one.Counter(field), want) << field;
  }

  CStatRow other_day(16001);
  EXPECT_THROW(CStatRow::AddConverted(other_day, s, 1, 0, kAllCounters), std::runtime_error);
  CStatRow zero_a(0), zero_b(0);
  try {
    CStatRow::AddConverted(zero_a, zero_b, 1, 0, kAllCounters);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "MSC");
  }
  CStatRow::AddConverted(zero_a, zero_b, -2, -2, kAllCounters);  // no conversion: fine

  std::vector<CStatRow> days;
  MakeEmptyDayRows(days, 16000, 16001, 3);
  MergeStatRowByDate(days, s, 1, 0);
  EXPECT_EQ(days[0].totalAmt, 42);
  EXPECT_THROW(MergeStatRowByDate(days, CStatRow(16002), 0, 0), std::out_of_range);
  EXPECT_EQ(ExchangeFactor(1, 0, 16000), GetExchangeFactor(16000, 0, 1));
}

// ---- the column table ----

TEST(StatFields, FixedOrderAndLookup) {
  const int order[] = {20, 38, 33, 21, 22, 37, 23, 24, 39, 40, 25,
                       26, 27, 28, 29, 30, 31, 32, 34, 35, 36};
  ASSERT_EQ(kStatFieldCount, 21);
  for (int i = 0; i < kStatFieldCount; ++i) {
    EXPECT_EQ(kStatFields[i].id, order[i]);
    EXPECT_EQ(FindStatField(order[i]), i);
    const bool ratio = kStatFields[i].kind == kStatRatio;
    EXPECT_EQ(kStatFields[i].shortName == nullptr, ratio) << order[i];
    EXPECT_EQ(kStatFields[i].second == kNoCounter, !ratio) << order[i];
  }
  EXPECT_EQ(FindStatField(19), -1);
  EXPECT_EQ(FindStatField(41), -1);
  EXPECT_EQ(GetStatFieldCaption(20, 0), "Total Income");
  EXPECT_EQ(GetStatFieldCaption(20, 319), "Total");
  EXPECT_EQ(GetStatFieldCaption(34, 0), "CTR");
  EXPECT_EQ(GetStatFieldCaption(40, 0), "Rebills amount");
}

// ---- [stats] SQL ----

class StatsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.OpenEncrypted((dir_ / "stats.db").string()));
    // Physical order differs from the row order, as after schema upgrades.
    ASSERT_TRUE(db_.Execute(
        "CREATE TABLE [stats](mtime INTEGER, accitem_id INTEGER, sDate INTEGER, rawHits INTEGER,"
        " unHits INTEGER, salesNum INTEGER, rebillNum INTEGER, refundNum INTEGER,"
        " cbackNum INTEGER, points INTEGER, totalAmt INTEGER, turnover INTEGER,"
        " rebillAmt INTEGER, impressions INTEGER, regNum INTEGER, salesAmt INTEGER)"));
  }
  int Count() { return db_.QueryInt("SELECT COUNT(*) FROM [stats]"); }

  testsupport::TempDir dir_;
  RecordingDatabase db_;
};

TEST_F(StatsTable, InsertAndLoadByNamedColumns) {
  CStatRow a = Counting(19787, 100);
  a.accitem_id = 5;
  a.mtime = 1709640000;
  CStatRow b = Counting(19788, kMin);
  ASSERT_TRUE(InsertStatsRows(db_, {a, b}, true));
  EXPECT_EQ(db_.QueryInt("SELECT COUNT(*) FROM [stats] WHERE accitem_id IS NULL"), 1);
  EXPECT_EQ(db_.QueryInt("SELECT salesAmt FROM [stats] WHERE accitem_id=5"), 111);

  std::vector<CStatRow> rows;
  ASSERT_TRUE(LoadStatRowsWhere(rows, db_, "1 ORDER BY sDate"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], a);
  EXPECT_EQ(rows[1], b);

  std::vector<CStatRow> by_id{CStatRow(1)};  // appended to
  ASSERT_TRUE(LoadStatRowsWhereId(by_id, db_, "accitem_id=?", 5));
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id[1], a);

  CStatRow one(7);
  EXPECT_TRUE(one.LoadWhere(db_, "sDate=19788"));
  EXPECT_EQ(one, b);
  CStatRow untouched = Counting(3, 3);
  EXPECT_FALSE(untouched.LoadWhere(db_, "sDate=1"));
  EXPECT_EQ(untouched, Counting(3, 3));
  EXPECT_TRUE(db_.reports.empty());
}

TEST_F(StatsTable, NullCountersOfOldRowsReadAsZero) {
  ASSERT_TRUE(db_.Execute(
      "INSERT INTO [stats](accitem_id, sDate, rawHits, totalAmt) VALUES(3, 19000, 4, 5)"));
  CStatRow r;
  ASSERT_TRUE(r.LoadWhere(db_, {}));
  CStatRow want(19000);
  want.accitem_id = 3;
  want.rawHits = 4;
  want.totalAmt = 5;
  EXPECT_EQ(r, want);
}

TEST_F(StatsTable, FailedBatchStoresNothing) {
  ASSERT_TRUE(db_.Execute("CREATE TRIGGER t BEFORE INSERT ON [stats] WHEN NEW.sDate = 3"
                          " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  std::vector<CStatRow> rows;
  for (int day = 1; day <= 5; ++day) rows.push_back(Counting(day, 1));
  EXPECT_FALSE(InsertStatsRows(db_, rows, true));
  EXPECT_EQ(Count(), 0);
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_FALSE(db_.reports.empty());

  // Replace: the old rows stay when the new ones cannot all be stored.
  db_.reports.clear();
  ASSERT_TRUE(InsertStatsRows(db_, {Counting(10, 1), Counting(11, 1)}, true));
  EXPECT_FALSE(ReplaceStatsRows(db_, rows, "sDate>=10", true));
  EXPECT_EQ(Count(), 2);
  EXPECT_FALSE(db_.InTransaction());

  ASSERT_TRUE(ReplaceStatsRows(db_, {Counting(20, 1)}, "sDate>=10", true));
  EXPECT_EQ(Count(), 1);
  ASSERT_TRUE(DeleteStatsWhere(db_, "sDate=20"));
  EXPECT_EQ(Count(), 0);
}

TEST_F(StatsTable, EmptyInsertOpensNoTransaction) {
  ASSERT_TRUE(db_.Execute("BEGIN IMMEDIATE"));
  // A nested BEGIN would fail: an empty vector must not try one.
  EXPECT_TRUE(InsertStatsRows(db_, {}, true));
  EXPECT_TRUE(db_.reports.empty());
  ASSERT_TRUE(db_.Execute("COMMIT"));
}

}  // namespace
