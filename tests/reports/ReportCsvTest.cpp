// CSV import into the report: the record reader (quotes, blanks, line ends, the last
// field), the table's field counts, dates, values straight to fixed point, and the
// parse errors with the record and column they name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/StatRow.h"
#include "reports/ReportCsv.h"
#include "reports/ReportGrid.h"

namespace {

int Day(int y, int m, int d) { return DateToDayNumber(y, m, d); }

std::vector<std::string> Record(std::string_view text, char delimiter = ',') {
  std::size_t pos = 0;
  return CsvTable::ReadRecord(text, pos, delimiter);
}

class report_csv : public ::testing::Test {
 protected:
  void SetUp() override {
    CurrencyTables t;
    t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "EUR ", 1.1}};
    PublishCurrencyTables(t);
  }
  void TearDown() override { PublishCurrencyTables({}); }

  // Parses and returns the error text ("" on success).
  std::string Parse(const std::string& text, int currency = 0) {
    rows.clear();
    std::string error;
    const bool ok = ParseReportCsv(rows, text, currency, error);
    EXPECT_EQ(ok, error.empty()) << text;
    return error;
  }
  std::vector<CStatRow> rows;
};

TEST_F(report_csv, RecordsQuotesAndBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,b,c\n", {"a", "b", "c"}},
      {" a , b\t,\tc \r\n", {"a", "b", "c"}},             // blanks and CR trimmed
      {"\"1,234\",5\n", {"1,234", "5"}},                 // a quoted delimiter
      {"\"say \"\"hi\"\"\",x\n", {"say \"hi\"", "x"}},   // doubled quotes
      {"\" padded \",y\n", {" padded ", "y"}},           // blanks inside quotes stay
      {"\"two\nlines\",z\n", {"two\nlines", "z"}},       // a quoted line feed
      {"a,,\n", {"a", "", ""}},                          // empty fields are kept
      {"\n", {""}},                                      // a blank line: one empty field
      {"a,b", {"a", "b"}},                               // the end of the text ends the record
      {"a,", {"a"}},                                     // ... and drops an empty last field
      {"a,\"\"", {"a", ""}},                             // ... unless it was quoted
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Record(c.text), c.fields) << c.text;
  EXPECT_EQ(Record("a\tb,c\n", '\t'), (std::vector<std::string>{"a", "b,c"}));
}

TEST_F(report_csv, TableNeedsOneFieldCount) {
  CsvTable t;
  EXPECT_TRUE(t.Read("Date,Total\r\n3/1/2024,5\r\n3/2/2024,6\r\n", ','));
  EXPECT_EQ(t.columnCount(), 2);
  EXPECT_EQ(t.recordCount(), 3u);
  EXPECT_EQ(t.Cell(2, 1), "6");
  EXPECT_EQ(t.Cell(2, 2), "");
  EXPECT_EQ(t.Cell(9, 0), "");
  EXPECT_FALSE(t.Read("Date,Total\n\n3/1/2024,5\n", ','));  // a blank line inside
  EXPECT_FALSE(t.Read("Date,Total\n3/1/2024,", ','));       // last field lost at the end
  EXPECT_FALSE(t.Read("", ','));
  EXPECT_TRUE(t.Read("Date\n\n3/1/2024\n", ','));            // one column: the blank line fits
  EXPECT_TRUE(t.Read("Date,x,date\n1,2,3\n", ','));
  EXPECT_EQ(t.DateCells(1), (std::vector<std::string>{"1", "3"}));
}

TEST_F(report_csv, Dates) {
  struct Case {
    const char* text;
    int day;  // 0: not a date
  } cases[] = {
      {"3/5/2024", Day(2024, 3, 5)},        {"03/05/2024", Day(2024, 3, 5)},
      {"3-5-2024", Day(2024, 3, 5)},        {"2024-03-05", Day(2024, 3, 5)},
      {"2024/3/5", Day(2024, 3, 5)},        {"3/5/24", Day(2024, 3, 5)},
      {"3/5/95", Day(1995, 3, 5)},          {"Mar 5, 2024", Day(2024, 3, 5)},
      {"March 5 2024", Day(2024, 3, 5)},    {"5 Mar 2024", Day(2024, 3, 5)},
      {"05-Mar-2024", Day(2024, 3, 5)},     {"Tue, Mar 5, 2024", Day(2024, 3, 5)},
      {"3/5/2024 10:30:00 PM", Day(2024, 3, 5)}, {"2024-03-05 23:59", Day(2024, 3, 5)},
      {"2/29/2024", Day(2024, 2, 29)},      {"2/29/2023", 0},
      {"13/1/2024", 0},                     {"3/5", 0},
      {"", 0},                              {"x", 0},
      {"3/5/2024 25:00", 0},                {"3/5-2024", 0},
      {"1/1/1970", 0},                      {"2024-03-05x", 0},
  };
  for (const Case& c : cases) {
    const std::optional<int> day = ParseDateText(c.text);
    if (c.day) {
      EXPECT_EQ(day, c.day) << c.text;
    } else {
      EXPECT_EQ(day, std::nullopt) << c.text;
    }
  }
}

TEST_F(report_csv, ValuesGoStraightToFixedPoint) {
  struct Case {
    const char* column;
    const char* text;
    int currency;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"Total", "1.5", 0, true, 15000},
      {"Total", "$1,234.5678", 0, true, 12345678},
      {"Total", "-$0.01", 0, true, -100},
      {"Total", "(2.50)", 0, true, -25000},
      {"Total", "EUR 3.00", 1, true, 30000},
      {"Total", "1.23456", 0, false, 0},      // more than four fraction digits
      {"Total", "", 0, false, 0},
      {"Total", "-", 0, false, 0},
      {"Total", " $ ", 0, false, 0},          // the symbol alone
      {"Total", "1,23", 0, false, 0},
      {"Points", "7", 0, true, 7 * 10000},    // points are money without currency
      {"Sales", "1.5", 0, false, 0},
      {"Sales", "1,234", 0, true, 1234},
      {"Sales", "12.0", 0, true, 12},
      {"Sales", "-3", 0, true, -3},
      {"Sales", "$3", 0, false, 0},           // no symbol on counts
      {"Raw", "99999999999999", 0, true, 99999999999999},
      {"Raw", "999999999999999", 0, false, 0},
  };
  for (const Case& c : cases) {
    int field = -1;
    for (int f = 0; f < kStatFieldCount; ++f)
      if (kStatFields[f].shortName && std::string(kStatFields[f].shortName) == c.column) field = f;
    ASSERT_GE(field, 0);
    CStatRow row(1);
    EXPECT_EQ(ParseCsvValue(row, field, c.text, c.currency), c.ok) << c.column << " " << c.text;
    EXPECT_EQ(row.Counter(kStatFields[field].first), c.value) << c.column << " " << c.text;
  }
}

TEST_F(report_csv, ErrorsNameRecordAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"Date;Total\n3/1/2024;5\n", "First column must be \"Date\""},
      {"Day,Total\n3/1/2024,5\n", "First column must be \"Date\""},
      {"Date,sales\n3/1/2024,5\n", "No known data column found"},
      {"Date,Sales:Raw\n3/1/2024,5\n", "No known data column found"},
      {"Date,Total\n3/1/2024,5\n3/1/2024,6\n", "Date 3/1/2024 found in file more than once"},
      {"Date,Total\n3/1/2024,5\nmonday,6\n", "Invalid date format in row 2"},
      {"Date,Total,date\n3/1/2024,5,3/2/2024\n", "Invalid date format in row 1"},
      {"Date,Total,Sales\n3/1/2024,5,1\n3/2/2024,6,1.5\n", "Invalid data format or currency in row 2 column 2"},
      {"Date,Total\n3/1/2024,5\n3/2/2024\n", "Invalid data format"},
      {"", "Invalid data format"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.error) << c.text;
}

TEST_F(report_csv, ParsesTheCopyTextOfTheReport) {
  EXPECT_EQ(Parse("DATE,Sales,Notes,Total\r\n3/1/2024,2,abc,\"1,250.50\"\r\n\"3/2/2024\",1,,$4\r\n"), "");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sDate, Day(2024, 3, 1));
  EXPECT_EQ(rows[0].salesNum, 2);
  EXPECT_EQ(rows[0].totalAmt, 12505000);
  EXPECT_EQ(rows[1].totalAmt, 40000);

  // Tab-separated, with every count and money column the grid copies.
  ReportGridModel grid;
  grid.currency = 0;
  CStatRow a(Day(2024, 3, 1)), b(Day(2024, 3, 2));
  a.totalAmt = -12345;
  a.turnover = 99990000;
  a.rawHits = 1234567;
  a.points = 50001;
  b.salesNum = 3;
  b.rebillAmt = 10000;
  grid.SetRows({a, b});
  grid.SetSelection({0, 1});
  for (bool quote : {false, true}) {
    const std::string copy = grid.BuildCopyText(quote, quote ? ',' : '\t');
    EXPECT_EQ(Parse(copy), "") << copy;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sDate, b.sDate);  // newest first
    EXPECT_EQ(rows[0].salesNum, 3);
    EXPECT_EQ(rows[0].rebillAmt, 10000);
    EXPECT_EQ(rows[1].totalAmt, -12300);  // shown with two digits: -$1.23
    EXPECT_EQ(rows[1].turnover, 99990000);
    EXPECT_EQ(rows[1].rawHits, 1234567);
    EXPECT_EQ(rows[1].points, 50000);
  }
}

}  // namespace
