/*
 * Runs the reading of statistics tables against small tables held in memory: columns are found by
 * header patterns, rows become stored statistics, and a table can be walked row by row. A request
 * string made by Request and Column goes to ReadStatistics, which asks the FakePage reader for one
 * table after another until one reads or a failure stops it; some tests call TableSpec::Parse and
 * BuildStatRows directly instead. Results land in the fixture's step_: in the collected rows of
 * its entries, in payouts, or in the table and row cursor that FindTable sets and NextTableRow
 * reads. Several cases run under both kWindowDialect and kHelperDialect, because the two stop,
 * filter and store differently.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/DayNumber.h"
#include "download/StatTable.h"
#include "download/TextFields.h"
#include "tests/download/DialectColumns.h"

namespace {

using downloadtest::Columns;

// A parts the header numbers of a request and the fields within one column group.
const std::string A(1, kCh4);
// G starts each column group in a request. It also parts the captions given to FindTable and the
// patterns given to NextTableRow.
const std::string G(1, kCh3);

// Cells whose HTML is the text in <b>.
TableMatrix Table(std::initializer_list<std::initializer_list<std::string>> rows) {
  TableMatrix m;
  for (const auto& row : rows) {
    m.rows.emplace_back();
    // The HTML differs from the text in every cell, so an expected value shows which of the two
    // was read.
    for (const std::string& text : row) m.rows.back().push_back({text, "<b>" + text + "</b>"});
  }
  return m;
}

// The page's tables, handed out one per call; then -1 with `end` ("no further table").
struct FakePage {
  std::deque<TableMatrix> tables;
  std::vector<std::string> requests;
  std::string end = "tables seen: 2";
  TableReader Reader() {
    // The reader holds a pointer to this page, so the page must outlive it.
    return [this](const std::string& request, TableMatrix& out) {
      // Noted before the check for an empty queue, so a call that finds no further table is
      // counted as well.
      requests.push_back(request);
      if (tables.empty()) return BrowserResult{-1, end};
      out = tables.front();
      tables.pop_front();
      return BrowserResult{};
    };
  }
};

// "H␄mode␄...␄tail" then one group per column: kind␄name␄patterns...
std::string Request(int header, int mode, const std::vector<std::string>& columns, int source = 0,
                    int tail = 0, int cellKind = 0) {
  // Eight header numbers, the third to the fifth left empty: header 1 and mode 0 with the defaults
  // give "1␄0␄␄␄␄0␄0␄0". A test that adds a ninth number relies on this count.
  std::string arg = std::to_string(header) + A + std::to_string(mode) + A + A + A + A +
                    std::to_string(source) + A + std::to_string(cellKind) + A + std::to_string(tail);
  for (const std::string& c : columns) arg += G + c;
  return arg;
}

// The header may hold several patterns joined by A, one for each header row, as in "Traffic" + A +
// "Date" for a table with two header rows.
std::string Column(int kind, const std::string& value, const std::string& header) {
  return std::to_string(kind) + A + value + A + header;
}

const std::string kDate = "{{!date:d:%Y-%m-%d}}";

// Gives each test a fresh step with two account entries and a page without tables. Tests set
// page_.tables themselves and may refill it midway, since reading takes the tables out of the
// queue.
class StatTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StepEntry main;
    main.account.accitem_id = 40;
    StepEntry sub;
    sub.account.accitem_id = 41;
    sub.account.subVal = "s1";
    step_.entries = {main, sub};
    // Set after the entries are assigned, because it must point at the stored element and not at
    // the local copy. Rows that name no account item go to this entry.
    step_.current = &step_.entries.front();
    // The first day matters beyond the period: statistics rows read in a mode other than 0 are
    // dated with it.
    step_.dfrom = DateToDayNumber(2024, 3, 1);
    step_.dto = DateToDayNumber(2024, 3, 3);
  }
  // Reads under the window's dialect; tests of the helper's reading call ReadStatistics or
  // BuildStatRows themselves.
  BrowserResult Read(const std::string& arg, const TableReadOptions& options = {}) {
    return ReadStatistics(arg, page_.Reader(), step_, kWindowDialect, options);
  }
  // Looks the first entry up on each call instead of keeping a reference, so it still holds after
  // a read has added entries.
  std::vector<CStatRow>& Rows() { return step_.entries.front().collected; }
  static int Day(int d) { return DateToDayNumber(2024, 3, d); }
  StepData step_;
  FakePage page_;
};

// The request names its columns in another order than the table has them, so each must be found by
// its header. "Total" does not read as a date in the first column, which drops that row without
// failing the table.
TEST_F(StatTableTest, RowsByHeaderWithTotalsDropped) {
  page_.tables = {Table({{"Clicks", "Date", "Sales"},
                         {"10", "2024-03-02", "1"},
                         {"5", "2024-03-01", "2"},
                         {"15", "Total", "3"}})};
  // Header patterns need not cover the whole caption: "Click" finds "Clicks", while "^Sales$" asks
  // for the exact text.
  const std::string arg = Request(1, 0, {Column(1, kDate, "Date"), Column(0, "{{!rawHits:i}}", "Click"),
                                         Column(0, "{{!salesNum:i}}", "^Sales$")});
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[0].sDate, Day(1));  // stored in date order
  EXPECT_EQ(Rows()[0].rawHits, 5);
  EXPECT_EQ(Rows()[0].salesNum, 2);
  EXPECT_EQ(Rows()[1].sDate, Day(2));
  EXPECT_EQ(Rows()[1].rawHits, 10);
  // One request means the reader was not asked again once a table had been read.
  EXPECT_EQ(page_.requests, std::vector<std::string>{arg});
}

TEST_F(StatTableTest, RequiredColumnMissingTriesTheNextTable) {
  page_.tables = {Table({{"Date", "Clicks"}, {"2024-03-01", "1"}}),
                  Table({{"Date", "Sales"}, {"2024-03-01", "4"}})};
  const std::string arg = Request(1, 0, {Column(0, kDate, "Date"), Column(1, "{{!salesNum:i}}", "Sales")});
  // The first table built a row before column 1 was missing: -53 stops at once.
  EXPECT_EQ(Read(arg), (BrowserResult{-53, "*F c=1"}));
  EXPECT_TRUE(Rows().empty());
  // The second table is still in the queue: -53 ended the step before the reader was asked again.
  EXPECT_EQ(page_.tables.size(), 1u);
}

// With the first column missing no row has been built yet, so the failure belongs to this table
// alone and the next one is tried.
TEST_F(StatTableTest, FirstColumnMissingTriesTheNextTable) {
  page_.tables = {Table({{"Clicks"}, {"1"}}), Table({{"Date", "Sales"}, {"2024-03-01", "4"}})};
  const std::string arg = Request(1, 0, {Column(0, kDate, "Date"), Column(0, "{{!salesNum:i}}", "Sales")});
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].salesNum, 4);
}

// The text of the reader's failure (what it saw: the tables, a table over the caps)
// follows the messages of the tables before; alone, it is the step's text. A missing
// column leaves the header cells its patterns were matched against.
TEST_F(StatTableTest, ReaderFailureCarriesTheGatheredMessagesAndItsOwnText) {
  page_.tables = {Table({{"Clicks", "Sales"}, {"1", "2"}}), Table({{"Other"}, {"1"}})};
  // Neither table has a "Date" column, so each adds "*F c=0", where 0 is the index of the column
  // entry. The third call of the reader fails and its text comes last, joined by semicolons.
  EXPECT_EQ(Read(Request(1, 0, {Column(0, kDate, "Date")})), (BrowserResult{-1, "*F c=0;*F c=0;tables seen: 2"}));
  // Only the headers of the last table tried are kept, not those of the one before.
  EXPECT_EQ(step_.involvedText, "Other");
  page_.tables = {Table({{"Traffic", "Sales"}, {"Clicks", "Count"}, {"1", "2"}})};
  EXPECT_EQ(Read(Request(2, 0, {Column(0, kDate, "Traffic" + A + "Date")})),
            (BrowserResult{-1, "*F c=0;tables seen: 2"}));
  // Cells of one header row are joined by " | " and the rows by " / ". The second caption is
  // "Clicks" and not "Date", so the pair of patterns finds no column.
  EXPECT_EQ(step_.involvedText, "Traffic | Sales / Clicks | Count");
  // The queue is empty by now, so the first call of the reader fails. Its text stands alone, with
  // no semicolon before it, also when it is empty.
  for (const char* end : {"mtr", "tables seen: 0", ""}) {
    page_.end = end;
    EXPECT_EQ(Read(Request(1, 0, {Column(0, kDate, "Date")})), (BrowserResult{-1, end})) << end;
  }
}

TEST_F(StatTableTest, SingleTableSourceDoesNotTryAnother) {
  page_.tables = {Table({{"Clicks"}, {"1"}}), Table({{"Date"}, {"2024-03-01"}})};
  // Source 1 takes one table only. The reader is not asked a second time, so its closing text does
  // not follow "*F c=0", although the next table would have matched.
  EXPECT_EQ(Read(Request(1, 0, {Column(0, kDate, "Date")}, 1)), (BrowserResult{-1, "*F c=0"}));
}

// A positive mode here reads all data rows, and as they share one date they add up: 1 + 2 + 3 = 6.
// A negative mode picks a single row counted from the end of the table, so -1 gives the last row
// (3) and -3 the third from the end (1).
TEST_F(StatTableTest, RowModes) {
  struct Case {
    int mode;
    std::vector<int> w;  // rawHits of the stored rows, in order
    std::vector<int> h;
  };
  const Case cases[] = {{1, {6}, {6}}, {2, {6}, {6}}, {5, {6}, {6}}, {-1, {3}, {3}}, {-3, {1}, {1}}};
  for (const auto& column : Columns<Case>()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.mode);
      // Rows of the same day add up, so what one case stored would spoil the sum of the next.
      Rows().clear();
      TableSpec spec;
      ASSERT_TRUE(spec.Parse(Request(1, c.mode, {Column(0, "{{!rawHits:i}}", "Clicks")}), *column.dialect));
      const TableMatrix table = Table({{"Clicks"}, {"1"}, {"2"}, {"3"}});
      EXPECT_EQ(BuildStatRows(spec, table, step_, *column.dialect), BrowserResult{});
      std::vector<int> hits;
      for (const CStatRow& r : Rows()) {
        hits.push_back(static_cast<int>(r.rawHits));
        EXPECT_EQ(r.sDate, step_.dfrom);  // modes other than 0 date their rows dfrom
      }
      // The expected list is reached through a pointer to member that comes paired with the
      // dialect, so one loop serves both.
      EXPECT_EQ(hits, c.*column.expected);
    }
  }
}

// The table has two rows with its header, so three back from the end lies before its start. Source
// 1 keeps the result to this table's own message.
TEST_F(StatTableTest, NegativeRowModeBeforeTheFirstRow) {
  page_.tables = {Table({{"Clicks"}, {"1"}})};
  EXPECT_EQ(Read(Request(1, -3, {Column(0, "{{!rawHits:i}}", "Clicks")}, 1)), (BrowserResult{-1, "r<0"}));
}

TEST_F(StatTableTest, TailRowsMoveIntoTheHeader) {
  // Captions in the last row: T = 1 moves it to row 0.
  page_.tables = {Table({{"2024-03-01", "7"}, {"2024-03-02", "8"}, {"Date", "Clicks"}})};
  // The last two arguments are source 0 and tail 1. After the move the rows stand as captions, 1
  // March, 2 March, and are read like any table with one header row.
  const std::string arg =
      Request(1, 0, {Column(0, kDate, "Date"), Column(0, "{{!rawHits:i}}", "Clicks")}, 0, 1);
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[1].rawHits, 8);
}

TEST_F(StatTableTest, TailRowsBeyondTheHeaderFailThatTable) {
  page_.tables = {Table({{"x"}, {"Date"}}), Table({{"Date"}, {"2024-03-01"}})};
  // H = 1, T = 2: the first table fails with -1, the second (same request) as well, and
  // the step ends with the reader's code and text.
  EXPECT_EQ(Read(Request(1, 0, {Column(0, kDate, "Date")}, 0, 2)), (BrowserResult{-1, "*T;*T;tables seen: 2"}));
  EXPECT_TRUE(Rows().empty());
}

// In "c=1,2" the 1 is the index of the column entry and the 2 the table row, with the header as
// row 0. The row of 1 March had already read well when the cell "x" failed.
TEST_F(StatTableTest, FailingCellStopsWithItsPosition) {
  page_.tables = {Table({{"Date", "Clicks"}, {"2024-03-01", "1"}, {"2024-03-02", "x"}})};
  const std::string arg =
      Request(1, 0, {Column(0, kDate, "Date"), Column(0, "{{!rawHits:c:.,}}", "Clicks")});
  EXPECT_EQ(Read(arg), (BrowserResult{-53, "{c-1} *P c=1,2"}));
  EXPECT_TRUE(Rows().empty());  // nothing of a failed table is stored

  TableReadOptions dump;
  // With dump set, the failure text gains a further part in braces after the position; the cell's
  // own "x" does not show in it. The row is 1 this time, because the new table has a single data
  // row.
  dump.dump = true;
  dump.mask = [](std::string_view text) { return text == "x" ? std::string("***") : std::string(text); };
  page_.tables = {Table({{"Date", "Clicks"}, {"2024-03-02", "x"}})};
  EXPECT_EQ(Read(arg, dump), (BrowserResult{-53, "{c-1} *P c=1,1 {{Kioq}} "}));
}

// A cell that holds no number under an integer ("n/a", a dash, nothing) does not read:
// the table fails in both engines (-53 in the download window, -1 in the helper), and the
// failure names the cell's text, its day and its column. A totals row, whose first cell
// is no date, is left out as before.
TEST_F(StatTableTest, ACellWithoutANumberFailsTheTableNamingItsDayAndColumn) {
  // Both columns are of kind 1, yet they fail differently: a first column that does not read drops
  // its row, as "Total" does, while a later one fails the table.
  const std::string arg =
      Request(2, 0, {Column(1, kDate, "Date" + A + "Date"), Column(1, "{{!rawHits:i}}", "Traffic" + A + "Raw clicks")});
  const auto table = [](const std::string& cell) {
    return Table({{"Date", "Traffic"}, {"Date", "Raw clicks"}, {"2024-03-01", "10"}, {"2024-03-02", cell},
                  {"Total", "10"}});
  };
  // Each dialect is paired with the code it gives when rows were already built: the window stops
  // at once, the helper goes on to the next table and ends with the reader's -1.
  for (const auto& [dialect, code] : {std::pair{&kWindowDialect, -53}, std::pair{&kHelperDialect, -1}}) {
    for (const char* cell : {"n/a", "-", ""}) {
      SCOPED_TRACE(std::string(dialect->name) + ": \"" + cell + "\"");
      page_.tables = {table(cell)};
      // Emptied before each read, so that text left by the case before cannot satisfy the checks
      // below.
      step_.involvedText.clear();
      step_.involvedCell.clear();
      EXPECT_EQ(ReadStatistics(arg, page_.Reader(), step_, *dialect).code, code);
      EXPECT_TRUE(Rows().empty());
      EXPECT_EQ(step_.involvedText, cell);
      // The column is named by its captions from both header rows joined by " / ", and the day is
      // the one the first column of the same row gave.
      EXPECT_EQ(step_.involvedCell, "the cell of 2024-03-02 under \"Traffic / Raw clicks\" (column entry 1, "
                                    "{{!rawHits:i}})");
    }
    // A comma between groups of digits does not stop an integer from reading: "1,234" becomes
    // 1234.
    page_.tables = {table("1,234")};
    EXPECT_EQ(ReadStatistics(arg, page_.Reader(), step_, *dialect), BrowserResult{});
    ASSERT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Rows()[1].rawHits, 1234);
    // The second dialect starts without rows; otherwise its values would be added to those of the
    // same days.
    Rows().clear();
  }
}

// Kind 3 filters rows by its pattern, so the "app" row of 2 March is dropped. Kind 2 is optional:
// a cell that fails leaves its field at 0 and the row stays. That leaves 1 March with 0 points and
// 3 March with 6.
TEST_F(StatTableTest, OptionalColumnsIgnoreFailuresAndFiltersDropRows) {
  page_.tables = {Table({{"Date", "Kind", "Clicks", "Bonus"},
                         {"2024-03-01", "web", "1", "x"},
                         {"2024-03-02", "app", "2", "5"},
                         {"2024-03-03", "web", "3", "6"}})};
  const std::string arg = Request(1, 0,
                                  {Column(0, kDate, "Date"), Column(3, "web", "Kind"),
                                   Column(0, "{{!rawHits:i}}", "Clicks"),
                                   Column(2, "{{!points:i+}}", "Bonus")});
  // Replaces the "x" in the first data row before anything is read; the HTML of the cell stays as
  // it was.
  page_.tables.front().rows[1][3].text = "-1";  // fails "i+": an optional column
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[0].sDate, Day(1));
  EXPECT_EQ(Rows()[0].points, 0);
  EXPECT_EQ(Rows()[1].sDate, Day(3));
  EXPECT_EQ(Rows()[1].rawHits, 3);
  EXPECT_EQ(Rows()[1].points, 6);
}

// A kind above 10 passes over that many matches less ten: 12 skips two "Sales" columns and takes
// the third. Both entries write to salesNum, and the values are summed instead of overwritten: 1 +
// 100 = 101.
TEST_F(StatTableTest, ColumnsOfOneFieldAddUpAndKindAbove10SkipsMatches) {
  page_.tables = {Table({{"Date", "Sales", "Sales", "Sales"}, {"2024-03-01", "1", "10", "100"}})};
  const std::string arg = Request(1, 0,
                                  {Column(0, kDate, "Date"), Column(0, "{{!salesNum:i}}", "Sales"),
                                   Column(12, "{{!salesNum:i}}", "Sales")});
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].salesNum, 101);  // the first and the third "Sales" column
}

// Both columns read as dates, but the first one to set the row's date wins, so 9 March is ignored.
TEST_F(StatTableTest, LaterColumnsKeepTheRowsDate) {
  page_.tables = {Table({{"Date", "Other"}, {"2024-03-01", "2024-03-09"}})};
  const std::string arg = Request(1, 0, {Column(0, kDate, "Date"), Column(0, kDate, "Other")});
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].sDate, Day(1));
}

TEST_F(StatTableTest, AccountItemsFromColumns) {
  // The first part captures the cell's text and the second is a pattern built from it: "s1" gives
  // "^s1$", which picks the entry whose subVal is "s1". The row is then stored there and not in
  // the current entry.
  const std::string sub = "{{!x:s:(.+)\\:^\\1$}}";
  page_.tables = {Table({{"Date", "Site", "Clicks"}, {"2024-03-01", "s1", "4"}})};
  const std::string arg = Request(1, 0, {Column(0, kDate, "Date"), Column(0, sub, "Site"),
                                         Column(0, "{{!rawHits:i}}", "Clicks")});
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(step_.entries[1].collected.size(), 1u);
  EXPECT_EQ(step_.entries[1].collected[0].rawHits, 4);
  EXPECT_TRUE(Rows().empty());

  // A second column naming an account item: -52.
  page_.tables = {Table({{"Date", "Site", "Site2"}, {"2024-03-01", "s1", "s1"}})};
  // A row may name its account item once only. The second naming fails even though both cells hold
  // the same "s1".
  EXPECT_EQ(Read(Request(1, 0, {Column(0, kDate, "Date"), Column(0, sub, "^Site$"), Column(0, sub, "Site2")}, 1)),
            (BrowserResult{-52, ""}));
}

// With a capital S in the marker, a cell that fits no entry adds one to the step, with accitem_id
// -1 and the captured text as its subVal. Both rows are of the same day but belong to different
// entries, so their clicks do not add up.
TEST_F(StatTableTest, NewSubAccountsGetEntries) {
  const std::string sub = "{{!x:S:(.+)\\:^\\1$\\:\\1\\:\\1}}";
  page_.tables = {Table({{"Date", "Site", "Clicks"}, {"2024-03-01", "s1", "1"}, {"2024-03-01", "new", "2"}})};
  const std::string arg = Request(1, 0, {Column(0, kDate, "Date"), Column(0, sub, "Site"),
                                         Column(0, "{{!rawHits:i}}", "Clicks")});
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(step_.entries.size(), 3u);
  EXPECT_EQ(step_.entries[2].account.accitem_id, -1);
  EXPECT_EQ(step_.entries[2].account.subVal, "new");
  ASSERT_EQ(step_.entries[2].collected.size(), 1u);
  EXPECT_EQ(step_.entries[2].collected[0].rawHits, 2);
  EXPECT_EQ(step_.entries[1].collected.size(), 1u);
}

TEST_F(StatTableTest, AddStatRowTargets) {
  CStatRow stray(Day(2));
  stray.accitem_id = 12345;
  // A row with an accitem_id that no entry has is refused; it does not fall back to the current
  // entry.
  EXPECT_EQ(AddStatRow(step_, stray, kWindowDialect), (BrowserResult{-1, "*MS1"}));
  CStatRow own(Day(2));
  own.rawHits = 1;
  EXPECT_EQ(AddStatRow(step_, own, kWindowDialect), BrowserResult{});
  // Adding the same day twice leaves one row with the clicks summed to 2.
  EXPECT_EQ(AddStatRow(step_, own, kWindowDialect), BrowserResult{});
  CStatRow earlier(Day(1));
  EXPECT_EQ(AddStatRow(step_, earlier, kWindowDialect), BrowserResult{});
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[0].sDate, Day(1));  // newest-first input still ends ascending
  EXPECT_EQ(Rows()[1].rawHits, 2);
  // A row that names no account item needs a current entry; without one it fails with an empty
  // text.
  step_.current = nullptr;
  EXPECT_EQ(AddStatRow(step_, own, kWindowDialect), (BrowserResult{-1, ""}));
}

// Mode 3 fills step_.payouts and leaves the statistics rows alone. The payouts keep the table's
// order, February before January, and the dates read from the cells, although both lie outside the
// step's period. The fee "x" of the second row is passed over because its column is optional.
TEST_F(StatTableTest, PayoutModeKeepsTheMarkersDates) {
  page_.tables = {Table({{"Paid", "Amount", "Fee"}, {"2024-02-15", "100.00", "1"}, {"2024-01-15", "50", "x"}})};
  const std::string arg = Request(1, 3,
                                  {Column(0, "{{!pDate:d:%Y-%m-%d}}", "Paid"),
                                   Column(0, "{{!pAmount:c:.,}}", "Amount"), Column(2, "{{!pFee:c:.,}}", "Fee")});
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(step_.payouts.size(), 2u);
  EXPECT_EQ(step_.payouts[0].pdate, DateToDayNumber(2024, 2, 15));
  // Amounts are held in ten-thousandths: 100.00 becomes 1000000, and the fee of 1 becomes 10000.
  EXPECT_EQ(step_.payouts[0].pamount, 1000000);
  EXPECT_EQ(step_.payouts[0].pfee, 10000);
  // The value of a payout for which no column of the request gave a currency.
  EXPECT_EQ(step_.payouts[0].pcurr, -2);
  EXPECT_EQ(step_.payouts[1].pdate, DateToDayNumber(2024, 1, 15));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(StatTableTest, ComputedColumns) {
  // Template: column 1's text, a space, column 2's HTML of the next row.
  TableMatrix t = Table({{"Date", "Name"}, {"2024-03-01", "a"}, {"2024-03-02", "b"}});
  TableSpec spec;
  ASSERT_TRUE(spec.Parse(Request(1, 0, {Column(0, kDate, "Date"), Column(0, "x", "Name"),
                                        Column(0, "v", "{{:1}} {{:2:h:1}}")}),
                         kWindowDialect));
  // A template names columns by their place in the request, counted from 1, so {{:2:h:1}} is the
  // HTML of "Name" one row further down. The new column is appended to the table itself, and its
  // index, counted from 0, is returned.
  EXPECT_EQ(AddComputedColumn(t, spec, spec.columns[2], kWindowDialect), 2);
  EXPECT_EQ(t.rows[0][2].text, "##2");
  // Three parts in a row: the text of the date cell, the literal space, and the HTML of "Name"
  // taken from row 2.
  EXPECT_EQ(t.rows[1][2].text, "2024-03-01 <b>b</b>");
  EXPECT_EQ(t.rows[2][2].text, "2024-03-02 ");  // the next row lies outside
  EXPECT_EQ(t.rows[2][2].html, t.rows[2][2].text);

  // A token naming a specification the request does not have: not in the table.
  TableSpec nine;
  ASSERT_TRUE(nine.Parse(Request(1, 0, {Column(0, kDate, "Date"), Column(0, "v", "{{:9}}")}), kWindowDialect));
  // The request has two columns, so a ninth cannot be resolved. That counts as a column not found,
  // and Read below turns it into "*F c=0".
  EXPECT_EQ(AddComputedColumn(t, nine, nine.columns[1], kWindowDialect), -1);
  page_.tables = {t};
  EXPECT_EQ(Read(Request(1, 0, {Column(0, "v", "{{:9}}"), Column(0, kDate, "Date")})),
            (BrowserResult{-1, "*F c=0;tables seen: 2"}));

  TableMatrix empty;
  EXPECT_EQ(AddComputedColumn(empty, spec, spec.columns[2], kWindowDialect), -1);
  // A token that cannot be parsed is an error in the request and throws, unlike one that merely
  // names a missing column, which returns -1.
  EXPECT_THROW(AddComputedColumn(t, spec, TableColumnSpec{0, "v", 0, {"{{:x}}"}}, kWindowDialect),
               std::invalid_argument);
}

// The template may name entries that come later in the request: {{:3}} {{:2}} gives "2024-03 5",
// which the format "%Y-%m %d" reads as 5 March. "Day" and "Month" are listed only so that the
// template can name them; as optional columns they may fail their pattern "x". The row is stored
// although 5 March lies after the step's last day.
TEST_F(StatTableTest, ComputedColumnFeedsValues) {
  page_.tables = {Table({{"Day", "Month"}, {"5", "2024-03"}})};
  const std::string arg = Request(
      1, 0, {Column(0, "{{!date:d:%Y-%m %d}}", "{{:3}} {{:2}}"), Column(2, "x", "Day"), Column(2, "x", "Month")});
  EXPECT_EQ(Read(arg), BrowserResult{});
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].sDate, Day(5));
}

// ---- the helper's reading of tables ----

TEST_F(StatTableTest, HelperTriesTheNextTableAfterAFailure) {
  page_.tables = {Table({{"Date", "Clicks"}, {"2024-03-01", "1"}}),
                  Table({{"Date", "Sales"}, {"2024-03-01", "4"}})};
  const std::string arg = Request(1, 0, {Column(0, kDate, "Date"), Column(1, "{{!salesNum:i}}", "Sales")});
  // The window stops with -53 on these tables and this request. The helper discards the row built
  // from the first table, and only the one with 4 sales is stored.
  EXPECT_EQ(ReadStatistics(arg, page_.Reader(), step_, kHelperDialect), BrowserResult{});
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].salesNum, 4);
}

// The step's text names the cell and its pattern, not the cell's text (which the failure
// line gives in plain words, masked).
TEST_F(StatTableTest, HelperFailingCellNamesTheCell) {
  TableSpec spec;
  ASSERT_TRUE(spec.Parse(Request(1, 0, {Column(0, kDate, "Date"), Column(0, "{{!rawHits:c:.,}}", "Clicks")}),
                         kHelperDialect));
  const BrowserResult r =
      BuildStatRows(spec, Table({{"Date", "Clicks"}, {"2024-03-01", "1"}, {"2024-03-02", "x9"}}), step_, kHelperDialect);
  EXPECT_EQ(r.code, -1);
  // The outer pair of braces wraps the pattern, which brings its own, hence four on each side.
  EXPECT_EQ(r.text, "*P c=1,2 {{{{!rawHits:c:.,}}}}");
  EXPECT_TRUE(Rows().empty());
}

// Columns are read in the order of the request, and the filter stands between clicks and sales. In
// the "app" row the helper has already taken the 2 clicks when the filter stops it, so it ends
// with 1 + 2 = 3. The 20 sales come after the filter and are not read in either dialect.
TEST_F(StatTableTest, HelperFilterKeepsTheBuiltRowInRowModeOne) {
  const std::string arg =
      Request(1, 1, {Column(0, "{{!rawHits:i}}", "Clicks"), Column(3, "web", "Kind"), Column(0, "{{!salesNum:i}}", "Sales")});
  const TableMatrix table = Table({{"Clicks", "Kind", "Sales"}, {"1", "web", "10"}, {"2", "app", "20"}});
  for (const Dialect* d : {&kWindowDialect, &kHelperDialect}) {
    SCOPED_TRACE(d->name);
    Rows().clear();
    TableSpec spec;
    ASSERT_TRUE(spec.Parse(arg, *d));
    EXPECT_EQ(BuildStatRows(spec, table, step_, *d), BrowserResult{});
    ASSERT_EQ(Rows().size(), 1u);  // both rows are dated dfrom and add up
    // The window drops the filtered row; the helper keeps what it built (its clicks).
    EXPECT_EQ(Rows()[0].rawHits, d == &kHelperDialect ? 3 : 1);
    EXPECT_EQ(Rows()[0].salesNum, 10);
  }
}

TEST_F(StatTableTest, HelperHandsRowsToTheStoreInTableOrderWithOnce) {
  std::vector<CStatRow> seen;
  bool onceSeen = false;
  TableReadOptions options;
  // With this callback set, the finished rows are handed over in one call and are not added to the
  // step's entries.
  options.storeRows = [&](const std::vector<CStatRow>& rows, bool once) {
    seen = rows;
    onceSeen = once;
    return BrowserResult{};
  };
  std::string arg = Request(1, 0, {Column(0, kDate, "Date"), Column(0, "{{!rawHits:i}}", "Clicks")});
  // The first G stands right after the eighth header number, so the text inserted there becomes
  // the ninth.
  arg.insert(arg.find(G), A + "1");  // the 9th header number: once
  TableSpec spec;
  ASSERT_TRUE(spec.Parse(arg, kHelperDialect));
  EXPECT_EQ(BuildStatRows(spec, Table({{"Date", "Clicks"}, {"2024-03-02", "2"}, {"2024-03-01", "1"}}), step_,
                          kHelperDialect, options),
            BrowserResult{});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rawHits, 2);  // newest first, as the table had them
  EXPECT_TRUE(onceSeen);
  EXPECT_TRUE(Rows().empty());  // the store decides
}

TEST_F(StatTableTest, HelperFindTableComparesTextsWithoutCaseAsTheyStand) {
  page_.tables = {Table({{"date", "  SALES "}, {"x", "y"}}), Table({{"DATE", "SALES"}, {"x", "y"}})};
  // The first table is passed over because the blanks around "SALES" count here, while the
  // difference in case does not.
  EXPECT_EQ(FindTable("Date" + G + "Sales", page_.Reader(), step_, kHelperDialect), BrowserResult{});
  EXPECT_EQ(step_.table.rows[0][0].text, "DATE");
  // The cursor stands on the first row below the one header row that was compared.
  EXPECT_EQ(step_.rowCursor, 1);
}

// A table that keeps no row because its first column's dates do not read with the
// format says so in one line for the job's log, in both engines; a table whose first
// column holds no digit (a totals row alone), one that keeps a row, one without a date
// marker and one that fails say nothing.
TEST_F(StatTableTest, TableThatKeptNoRowForItsDatesLeavesOneNote) {
  const std::string dates = "line 601 (OpReadStatistics): every row of the table was left out: no cell of its "
                            "first column reads as a date with the format ";
  struct Case {
    const char* name;
    TableMatrix table;
    std::string firstColumn;
    std::string note;  // empty: none
  };
  // Makes a cell far longer than the note will quote. The expected text is cut to 100 characters
  // after masking: "1 *** " takes 6 and the long cell the other 94.
  const std::string longCell = "1" + std::string(300, 'x');
  // In the first case "Total" holds no digit, so the note passes over it and quotes "03/01/2024"
  // as the first cell that looks like a date. The last case keeps no row either, but its first
  // column has no date marker and so no format to name.
  const Case cases[] = {
      {"another date format", Table({{"Date", "Clicks"}, {"Total", "3"}, {"03/01/2024", "1"}, {"03/02/2024", "2"}}),
       Column(0, kDate, "Date"), dates + "\"%Y-%m-%d\" (the first: \"03/01/2024\")"},
      {"a secret and a long cell", Table({{"Date", "Clicks"}, {"1 pw-7 " + longCell, "1"}}),
       Column(1, "day {{!date:D:%d}}", "Date"),
       dates + "\"%d\" (the first: \"1 *** " + longCell.substr(0, 94) + "\")"},
      {"a totals row alone", Table({{"Date", "Clicks"}, {"Total", "3"}}), Column(0, kDate, "Date"), ""},
      {"one row kept", Table({{"Date", "Clicks"}, {"03/01/2024", "1"}, {"2024-03-02", "2"}}), Column(0, kDate, "Date"),
       ""},
      {"no date marker", Table({{"Date", "Clicks"}, {"1y", "1"}}), Column(0, "{{!rawHits:i}}x", "Date"), ""},
  };
  for (const Dialect* d : {&kWindowDialect, &kHelperDialect}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(d->name) + ": " + c.name);
      std::vector<std::string> notes;
      TableReadOptions options;
      options.line = 601;
      options.mask = [](std::string_view text) {
        std::string out(text);
        if (const std::size_t at = out.find("pw-7"); at != std::string::npos) out.replace(at, 4, "***");
        return out;
      };
      // Copies the line, since the view need not outlive the call.
      options.note = [&](std::string_view line) { notes.emplace_back(line); };
      TableSpec spec;
      ASSERT_TRUE(spec.Parse(Request(1, 0, {c.firstColumn, Column(0, "{{!rawHits:i}}", "Clicks")}), *d));
      // Keeping no row is not a failure: the table still counts as read, with or without a note.
      EXPECT_EQ(BuildStatRows(spec, c.table, step_, *d, options).code, 0);
      EXPECT_EQ(notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
  }
  // A table that fails (a required column is missing) says why as its failure instead.
  std::vector<std::string> notes;
  TableReadOptions options;
  options.note = [&](std::string_view line) { notes.emplace_back(line); };
  page_.tables = {Table({{"Date", "Clicks"}, {"03/01/2024", "1"}})};
  // The code is -1 and not -53, because no date in this table reads and so no row had been built
  // when the required column was found missing.
  EXPECT_EQ(Read(Request(1, 0, {Column(0, kDate, "Date"), Column(1, "{{!salesNum:i}}", "Sales")}), options).code, -1);
  EXPECT_TRUE(notes.empty());
}

// Each call cuts one token from the front of the string, either a run of plain text or one
// {{:...}}, so successive calls walk the template. The same token object is reused, and the parts
// a later token leaves out go back to their defaults.
TEST(ParseCellTemplateToken, Tokens) {
  std::string t = "a{{:2:h:-1}}b{{:3}}{{:0}}";
  CellTemplateToken token;
  ASSERT_TRUE(ParseCellTemplateToken(token, t, kWindowDialect));
  EXPECT_TRUE(token.isText);
  EXPECT_EQ(token.text, "a");
  ASSERT_TRUE(ParseCellTemplateToken(token, t, kWindowDialect));
  EXPECT_FALSE(token.isText);
  EXPECT_EQ(token.column, 2);
  EXPECT_TRUE(token.useHtml);
  EXPECT_EQ(token.rowOffset, -1);
  ASSERT_TRUE(ParseCellTemplateToken(token, t, kWindowDialect));
  EXPECT_EQ(token.text, "b");
  ASSERT_TRUE(ParseCellTemplateToken(token, t, kWindowDialect));
  EXPECT_EQ(token.column, 3);
  EXPECT_FALSE(token.useHtml);
  EXPECT_FALSE(ParseCellTemplateToken(token, t, kWindowDialect));  // N < 1
  std::string open = "{{:1";
  // A token that is opened but not closed is refused, not taken as plain text.
  EXPECT_FALSE(ParseCellTemplateToken(token, open, kWindowDialect));
}

// Each pattern is matched against its own header row, and a column must satisfy all of them.
// "Sales" alone fits columns 1 and 2, and "USD" in the second row decides for 2.
TEST(FindTableColumn, PatternsPerHeaderRow) {
  TableMatrix t = Table({{"Date", "Sales", "Sales"}, {"", "EUR", "USD"}, {"x", "1", "2"}});
  TableColumnSpec usd{0, "v", 0, {"Sales", "USD"}};
  EXPECT_EQ(FindTableColumn(t, usd, false, kWindowDialect), 2);
  // With HTML matching on, "{{t}}" turns a single pattern back to the cell's text. "^EUR$" could
  // not match the HTML "<b>EUR</b>".
  TableColumnSpec html{0, "v", 0, {"<b>Sales", "{{t}}^EUR$"}};
  EXPECT_EQ(FindTableColumn(t, html, true, kWindowDialect), 1);
  TableColumnSpec caseSensitive{0, "v", 0, {"sales"}};
  EXPECT_EQ(FindTableColumn(t, caseSensitive, false, kWindowDialect), -1);
  TableColumnSpec tooDeep{0, "v", 0, {"", "", "", "x"}};  // more header rows than the table
  EXPECT_EQ(FindTableColumn(t, tooDeep, false, kWindowDialect), -1);
  TableColumnSpec bad{0, "v", 0, {"("}};
  // A malformed pattern throws, so it cannot be mistaken for a column that is not there.
  EXPECT_THROW(FindTableColumn(t, bad, false, kWindowDialect), std::runtime_error);
}

// A space is dropped at the start of the text or after another blank, and a carriage return before
// a line break goes too. A single trailing space survives, so "  Sales " becomes "Sales "; in "a
// \n b" the space before the break stays and the one after it goes.
TEST(NormalizeCellText, Table) {
  struct Case {
    std::string in;
    std::string w;
  };
  const Case cases[] = {{"  Sales ", "Sales "}, {"a  b", "a b"}, {"a\r\nb", "a\nb"},
                        {"\t x", "\tx"},        {"a \n b", "a \nb"}, {"", ""}};
  for (const auto& column : Columns<Case>())
    for (const Case& c : cases) EXPECT_EQ(NormalizeCellText(c.in), c.*column.expected) << c.in;
}

TEST_F(StatTableTest, FindTableByHeaderRows) {
  page_.tables = {Table({{"Date", "Clicks", "Sales", "Extra"}, {"2024-03-01", "1", "2", "3"}}),
                  Table({{"Date", "Clicks", "  Sales "}, {"2024-03-01", "4", "5"}})};
  // The trailing space in "Sales " is needed: captions are compared whole, and "  Sales " in the
  // second table normalises to exactly that.
  const std::string arg = "Date" + G + "Clicks" + G + "Sales ";
  EXPECT_EQ(FindTable(arg, page_.Reader(), step_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(step_.rowCursor, 1);
  EXPECT_EQ(step_.table.rows[1][1].text, "4");
  EXPECT_EQ(page_.requests, (std::vector<std::string>{std::string(kFindTableRequest),
                                                      std::string(kFindTableRequest)}));
  EXPECT_EQ(std::string(kFindTableRequest), "0" + A + "0" + A + "1" + A + "40");

  // "Sales" without its trailing space is not the same caption.
  page_.tables = {Table({{"Date", "Clicks", "  Sales "}, {"x", "y", "z"}})};
  EXPECT_EQ(FindTable("Date" + G + "Clicks" + G + "Sales", page_.Reader(), step_, kWindowDialect).code, -1);

  // An empty argument matches the first table with a row.
  page_.tables = {TableMatrix{}, Table({{"a"}})};
  // A table without rows is passed over even when nothing is asked of its header. No header row is
  // compared, so the cursor stays at 0 and the walk begins with the first row.
  EXPECT_EQ(FindTable("", page_.Reader(), step_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(step_.rowCursor, 0);
  EXPECT_EQ(step_.table.rows.size(), 1u);
}

TEST_F(StatTableTest, NextTableRowWalksAndStores) {
  step_.table = Table({{"Date", "Clicks"}, {"2024-03-01", " 1"}, {"Total", "1"}});
  // Starts below the captions, where FindTable would leave the cursor after comparing one header
  // row.
  step_.rowCursor = 1;
  const std::string arg = kDate + G + "{{!rawHits:i}}";
  EXPECT_EQ(NextTableRow(arg, true, step_, kWindowDialect), BrowserResult{});
  // Moves on only after the row has read. Cells are normalised first, which is why " 1" reads as a
  // number.
  EXPECT_EQ(step_.rowCursor, 2);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].rawHits, 1);
  // The totals row does not read its date: the failure is returned, the cursor stays.
  EXPECT_EQ(NextTableRow(arg, true, step_, kWindowDialect).code, -1);
  // Since the cursor has not moved, the same row can be tried again with other patterns, as the
  // next call does.
  EXPECT_EQ(step_.rowCursor, 2);
  // Without storing, a row that reads just moves on.
  EXPECT_EQ(NextTableRow(".*" + G + ".*", false, step_, kWindowDialect), BrowserResult{});
  EXPECT_EQ(step_.rowCursor, 3);
  EXPECT_EQ(Rows().size(), 1u);
  // Past the last row.
  EXPECT_EQ(NextTableRow(arg, false, step_, kWindowDialect), (BrowserResult{-1, ""}));
}

TEST_F(StatTableTest, NextTableRowNeedsAPatternPerCell) {
  step_.table = Table({{"a", "b"}});
  // Fewer patterns than cells fail the row and leave the cursor in place; a surplus pattern, like
  // "c" below, is ignored.
  EXPECT_EQ(NextTableRow("a", false, step_, kWindowDialect), (BrowserResult{-1, ""}));
  EXPECT_EQ(step_.rowCursor, 0);
  EXPECT_EQ(NextTableRow("a" + G + "b" + G + "c", false, step_, kWindowDialect), BrowserResult{});
  // Patterns are normalised like the cells: "a  b" matches the cell "a b".
  step_.table = Table({{"a b"}});
  // The match above moved the cursor past the only row, so it is put back for the new table.
  step_.rowCursor = 0;
  EXPECT_EQ(NextTableRow("a  b", false, step_, kWindowDialect), BrowserResult{});
  StepData none;
  // A step that holds no table fails like one whose rows are used up, with -1 and an empty text.
  EXPECT_EQ(NextTableRow("x", false, none, kWindowDialect), (BrowserResult{-1, ""}));
}

TEST_F(StatTableTest, NextTableRowStoreNeedsAnEntry) {
  step_.table = Table({{"2024-03-01"}});
  step_.current = nullptr;
  EXPECT_EQ(NextTableRow(kDate, true, step_, kWindowDialect), (BrowserResult{-1, ""}));
  // The row itself read well, so the cursor has already moved on when storing fails. After -1 the
  // cursor may therefore stand on the same row or on the next.
  EXPECT_EQ(step_.rowCursor, 1);
}

}  // namespace
