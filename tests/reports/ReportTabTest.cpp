// The report tab over a fixture stats.db with its real data worker: the buckets of
// every subdivision across month and year ends and both week types, a refresh while
// the worker runs, the editable report of a custom sub-program, the commands (reset
// since a day, delete days, copy, CSV import) and their enabled states, and the
// status pane's "Last update".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "reports/ReportTab.h"
#include "tests/reports/TabSupport.h"

namespace {

using testsupport::TabFixture;

class report_tab : public TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    testsupport::SetTabClock(2024, 3, 20, 12);
    Account(40, 40, 301, "Daily");
    Account(41, 40, 302, "Daily member");
    Account(50, 50, 321, "Manual");
    Account(51, 50, 322, "Entries");
    Account(70, 70, 371, "Mixed");
    Account(71, 70, 372, "Mixed euro");
    tab = std::make_unique<ReportTab>(*this, *this, *this);
  }
  void TearDown() override {
    tab.reset();
    TabFixture::TearDown();
  }

  // One $1 day on every day first..last of the item.
  void Days(std::int64_t item, int first, int last) {
    for (int d = first; d <= last; ++d) Stats(item, d, 10000, 1);
  }
  // Refreshes and waits for the worker.
  void Load(int subdivision = 0) {
    if (subdivision != tab->subdivision()) tab->SetSubdivision(subdivision);
    tab->MarkStale();
    tab->Refresh();
    Drain(*tab);
  }
  // "date total" per grid row, and the total row.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    const ReportGridModel& g = tab->grid();
    for (int r = 0; r < g.rowCount(); ++r) out.push_back(g.DateText(r) + " " + CellText(g.Cell(r, 1)));
    out.push_back(g.DateText(-1) + " " + CellText(g.Cell(-1, 1)));
    return out;
  }
  void Select(std::vector<std::int64_t> ids) { selected = std::move(ids); }

  std::unique_ptr<ReportTab> tab;
};

TEST_F(report_tab, BucketsAcrossMonthAndYearEnds) {
  Days(41, Day(2023, 12, 27), Day(2024, 1, 16));  // Wednesday .. Tuesday
  Select({41});
  struct Case {
    int subdivision;
    int weekType;
    std::vector<std::string> rows;
  } cases[] = {
      {1, 0, {"1/15/2024 $2.00", "1/8/2024 $7.00", "1/1/2024 $7.00", "12/25/2023 $5.00", "Total $21.00"}},
      {1, 1, {"1/14/2024 $3.00", "1/7/2024 $7.00", "12/31/2023 $7.00", "12/24/2023 $4.00", "Total $21.00"}},
      {2, 0, {"1/16/2024 $1.00", "1/1/2024 $15.00", "12/16/2023 $5.00", "Total $21.00"}},
      {3, 0, {"1/1/2024 $16.00", "12/1/2023 $5.00", "Total $21.00"}},
      {4, 0, {"1/1/2024 $16.00", "10/1/2023 $5.00", "Total $21.00"}},
      {5, 0, {"1/1/2024 $16.00", "1/1/2023 $5.00", "Total $21.00"}},
  };
  for (const Case& c : cases) {
    settings_.Set(134, std::to_string(c.weekType));
    Load(c.subdivision);
    EXPECT_EQ(Rows(), c.rows) << c.subdivision << "/" << c.weekType;
  }
  Load(0);
  const std::vector<std::string> days = Rows();
  ASSERT_EQ(days.size(), 22u);
  EXPECT_EQ(days.front(), "1/16/2024 $1.00");
  EXPECT_EQ(days[20], "12/27/2023 $1.00");
  EXPECT_EQ(selectionText, "Daily member");
  EXPECT_FALSE(loadingShown);
}

TEST_F(report_tab, HalfMonthStartingOnThe15th) {
  Days(41, Day(2024, 2, 15), Day(2024, 2, 17));
  Select({41});
  Load(2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2/16/2024 $2.00", "2/1/2024 $1.00", "Total $3.00"}));
}

TEST_F(report_tab, SeveralItemsShareTheCurrencyOrTakeTheMainOne) {
  Stats(41, Day(2024, 3, 1), 10000);
  Stats(71, Day(2024, 3, 1), 20000);  // EUR, converted at 1.1
  Select({41, 71});
  settings_.Set(106, "0");
  Load(0);
  EXPECT_EQ(tab->currency(), 0);
  EXPECT_EQ(Rows().back(), "Total $3.20");
  EXPECT_EQ(selectionText, "Daily member + Mixed euro");
  Select({71});
  Load(0);
  EXPECT_EQ(tab->currency(), 1);
  EXPECT_EQ(Rows().back(), "Total EUR 2.00");

  std::vector<TabSelectionItem> none;
  EXPECT_EQ(GetCommonCurrency(none, 0), -1);
}

TEST_F(report_tab, ARefreshWhileLoadingShowsOneReport) {
  Days(41, Day(2023, 1, 1), Day(2024, 3, 1));
  Select({41});
  int shown = 0;
  onGridChanged = [&] {
    if (tab->loaded()) ++shown;
  };
  tab->Refresh();
  EXPECT_TRUE(tab->loading());
  EXPECT_TRUE(loadingShown);
  tab->SetSubdivision(3);  // while the worker runs: it stops, and one new load follows
  tab->SetSubdivision(5);
  Drain(*tab);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1/1/2024 $61.00", "1/1/2023 $365.00", "Total $426.00"}));
  EXPECT_FALSE(loadingShown);
  EXPECT_TRUE(tab->loaded());
  tab->Refresh();  // loaded: nothing happens
  EXPECT_FALSE(tab->loading());
}

TEST_F(report_tab, ADatabaseThatDoesNotOpenIsReported) {
  Stats(41, Day(2024, 3, 1), 10000);
  testsupport::TempDir empty;
  folder = empty.path().string() + "/";
  Select({41});
  Load(0);
  EXPECT_FALSE(tab->loaded());  // the next refresh tries again
  EXPECT_EQ(tab->grid().rowCount(), 0);
  EXPECT_FALSE(status.empty());
  EXPECT_EQ(ui_.errors, std::vector<std::string>{status});  // the box, on this thread
  EXPECT_FALSE(loadingShown);
}

TEST_F(report_tab, AFailedReadOnTheWorkerReachesTheWindow) {
  Days(41, Day(2024, 3, 1), Day(2024, 3, 3));
  Select({41});
  // The worker's statistics read fails while it steps: its error box is shown here,
  // once (the second failed statement of the same read is logged), with the error code
  // to copy, and no partial report is shown as the report.
  ASSERT_TRUE(db_.Execute("ALTER TABLE stats RENAME TO stats_away"));
  ASSERT_TRUE(db_.Execute("CREATE VIEW stats AS SELECT * FROM stats_away WHERE json(CASE WHEN rawHits >= 0 "
                          "THEN 'not json' END) IS NOT NULL"));
  ui_.answer = true;
  Load(0);
  EXPECT_FALSE(tab->loaded());
  EXPECT_EQ(tab->grid().rowCount(), 0);
  ASSERT_EQ(ui_.questions.size(), 1u);
  EXPECT_EQ(ui_.questions[0].rfind("The database reported an error: malformed JSON.\r\nDB Error:\r\n", 0), 0u)
      << ui_.questions[0];
  ASSERT_EQ(ui_.clipboard.size(), 1u);
  std::string shown = ui_.questions[0];  // the code in lines, copied as one
  std::erase(shown, '\r');
  std::erase(shown, '\n');
  EXPECT_NE(shown.find(ui_.clipboard[0]), std::string::npos);
  EXPECT_NE(UnscrambleErrorDetail(ui_.clipboard[0]).find("malformed JSON"), std::string::npos);
  EXPECT_FALSE(loadingShown);

  ASSERT_TRUE(db_.Execute("DROP VIEW stats"));
  ASSERT_TRUE(db_.Execute("ALTER TABLE stats_away RENAME TO stats"));
  Load(0);
  EXPECT_TRUE(tab->loaded());
  EXPECT_EQ(Rows().back(), "Total $3.00");
  EXPECT_EQ(ui_.questions.size(), 1u);
}

// With setting 104 at its default the report shows estimated hits (85 unique per 100
// raw); an edit stores the stored row with only the typed field changed.
TEST_F(report_tab, AnEditStoresOnlyWhatWasTyped) {
  settings_.Set(104, "85");
  auto stored = [&](int day) {
    CStatRow r;
    if (!r.LoadWhere(db_, "accitem_id=51 AND sdate=" + FormatInt64(day))) return std::string("none");
    return FormatInt64(r.rawHits) + "/" + FormatInt64(r.unHits) + "/" + FormatInt64(r.salesNum) + "/" +
           FormatInt64(r.totalAmt);
  };
  auto rowOf = [&](int day) {
    for (int r = 0; r < tab->grid().rowCount(); ++r)
      if (tab->grid().HasDate(r) && tab->grid().DayOf(r) == day) return r;
    return -1;
  };
  const int d4 = Day(2024, 3, 4), d5 = Day(2024, 3, 5), d6 = Day(2024, 3, 6);
  struct Case {
    const char* name;
    std::function<void()> edit;
    int day;
    std::string expected;  // raw/unique/sales/total of the stored row
  } cases[] = {
      {"sales of a day with estimated unique hits", [&] { tab->EditValue(rowOf(d4), 4, "3"); }, d4, "100/0/3/10000"},
      {"unique hits typed", [&] { tab->EditValue(rowOf(d4), 3, "90"); }, d4, "100/90/0/10000"},
      {"total of a day with estimated raw hits", [&] { tab->EditValue(rowOf(d6), 1, "$2.50"); }, d6, "0/40/0/25000"},
      {"a day without a stored row", [&] { tab->EditValue(rowOf(d5), 4, "1"); }, d5, "0/0/1/0"},
      {"a moved day", [&] { tab->EditDate(rowOf(d6), "3/7/2024"); }, Day(2024, 3, 7), "0/40/0/10000"},
      {"the entry row",
       [&] {
         tab->EditValue(0, 4, "2");
         tab->EditDate(0, "3/9/2024");
       },
       Day(2024, 3, 9), "0/0/2/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.Execute("DELETE FROM stats"));
    Stats(51, d4, 10000, 0, 100);  // 100 raw, no unique hits
    CStatRow uniqueOnly(d6);
    uniqueOnly.accitem_id = 51;
    uniqueOnly.unHits = 40;
    uniqueOnly.totalAmt = 10000;
    ASSERT_TRUE(uniqueOnly.Insert(db_));
    Select({51});
    Load(0);
    ASSERT_TRUE(tab->grid().editable);
    ASSERT_EQ(tab->grid().Row(rowOf(d4)).stats.unHits, 85);  // shown estimated
    ASSERT_EQ(tab->grid().Row(rowOf(d6)).stats.rawHits, 47);
    c.edit();
    EXPECT_EQ(stored(c.day), c.expected);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(report_tab, EmptySelectionStaysStale) {
  Select({});
  tab->Refresh();
  EXPECT_FALSE(tab->loading());
  EXPECT_FALSE(tab->loaded());
  EXPECT_EQ(tab->grid().rowCount(), 0);
  EXPECT_EQ(selectionText, "");
  EXPECT_EQ(PostedCount(), 0u);
}

TEST_F(report_tab, OnlyACustomSubProgramByDayIsEditable) {
  Stats(51, Day(2024, 3, 4), 10000);
  Stats(41, Day(2024, 3, 4), 10000);
  Select({51});
  Load(0);
  EXPECT_TRUE(tab->grid().editable);
  EXPECT_EQ(tab->grid().DateText(0), "Add");
  EXPECT_EQ(tab->grid().accitemId, 51);
  EXPECT_EQ(tab->grid().accountId, 50);
  Load(1);
  EXPECT_FALSE(tab->grid().editable);
  EXPECT_EQ(tab->grid().DateText(0), "3/4/2024");
  Select({41});
  Load(0);
  EXPECT_FALSE(tab->grid().editable);
  Select({51, 41});
  Load(0);
  EXPECT_FALSE(tab->grid().editable);
  EXPECT_EQ(tab->grid().accitemId, 0);

  // An edit is stored and the account's rows are reloaded.
  Select({51});
  Load(0);
  tab->EditDate(0, "3/9/2024");
  EXPECT_EQ(StoredTotals(51).back(), "3/9/2024:0");
  ASSERT_FALSE(reloads.empty());
  EXPECT_EQ(reloads.back().accountId, 50);
  tab->EditDate(0, "3/4/2024");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Date 3/4/2024 already exists");
  EXPECT_EQ(messages[0].caption, "Error");
  // A typed day that is no date the program keeps is refused with words; nothing moves.
  tab->EditDate(0, "13/45/2024");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "\"13/45/2024\" is not a date. Type a date as M/D/YYYY, for example 11/20/2026.");
  EXPECT_EQ(messages[1].caption, "Error");
  EXPECT_EQ(StoredTotals(51).back(), "3/9/2024:0");
}

TEST_F(report_tab, ResetSinceDeletesTheDayAndLaterOfEverySelectedAccount) {
  for (std::int64_t item : {41, 51})
    for (int d : {Day(2024, 3, 4), Day(2024, 3, 5), Day(2024, 3, 6)}) Stats(item, d, 10000);
  Select({41});
  Load(0);
  tab->grid().focus = 1;  // 3/5/2024
  Select({41, 51});  // the account list's selection now
  EXPECT_EQ(tab->ResetStatsMenuText(), "Reset Statistics Since 3/5/2024");
  ASSERT_TRUE(tab->IsCommandEnabled(kCmdResetStatsSince));
  tab->ResetStatsSince();
  EXPECT_TRUE(questions.empty());  // no question asked
  EXPECT_EQ(StoredTotals(41), (std::vector<std::string>{"3/4/2024:10000"}));
  EXPECT_EQ(StoredTotals(51), (std::vector<std::string>{"3/4/2024:10000"}));
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_TRUE(reloads[0].rebuild && reloads[0].resort && reloads[0].force);
  EXPECT_EQ(reloads[0].accountId, 0);
  Drain(*tab);
  EXPECT_EQ(tab->grid().rowCount(), 1);  // refreshed
}

TEST_F(report_tab, DeleteSelectedDays) {
  for (int d : {Day(2024, 3, 4), Day(2024, 3, 5), Day(2024, 3, 6)}) {
    Stats(51, d, 10000);
    Stats(41, d, 10000);
  }
  Select({51});
  Load(0);  // rows: Add, 3/6, 3/5, 3/4
  // Only the entry row: nothing is asked or deleted.
  tab->grid().SetSelection({0});
  tab->DeleteSelectedStats();
  EXPECT_TRUE(questions.empty());

  tab->grid().SetSelection({1, 3});
  yes = false;
  tab->DeleteSelectedStats();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], "Are you sure you wish to delete selected statistics?");
  EXPECT_EQ(StoredTotals(51).size(), 3u);

  yes = true;
  Select({51, 41});
  tab->DeleteSelectedStats();
  EXPECT_EQ(StoredTotals(51), (std::vector<std::string>{"3/5/2024:10000"}));
  EXPECT_EQ(StoredTotals(41), (std::vector<std::string>{"3/5/2024:10000"}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Add ", "3/5/2024 $1.00", "Total $1.00"}));
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_FALSE(reloads[0].rebuild);
}

TEST_F(report_tab, CommandStates) {
  Stats(41, Day(2024, 3, 4), 10000);
  Select({41});
  Load(0);
  auto states = [&] {
    std::string s;
    for (int c : {kCmdResetStatsSince, kCmdDeleteSelectedStats, kCmdCopySelectedStats, kCmdImportCsvStats})
      s += tab->IsCommandEnabled(c) ? '1' : '0';
    return s;
  };
  EXPECT_EQ(states(), "0001");
  tab->grid().SetSelection({0});
  tab->grid().focus = 0;
  EXPECT_EQ(states(), "1111");
  viewMode = 2;
  EXPECT_EQ(states(), "0010");
  viewMode = 0;
  Load(1);
  tab->grid().SetSelection({0});
  tab->grid().focus = 0;
  EXPECT_EQ(states(), "1011");

  // Copy with and without Shift.
  Load(0);
  tab->grid().SetSelection({0});
  tab->CopySelectedStats(false);
  EXPECT_NE(clipboard.find("\r\n3/4/2024\t$1.00\t"), std::string::npos) << clipboard;
  tab->CopySelectedStats(true);
  EXPECT_NE(clipboard.find("\r\n\"3/4/2024\",\"$1.00\","), std::string::npos) << clipboard;
}

TEST_F(report_tab, StatusPaneShowsTheLastUpdateOfOneDay) {
  Stats(41, Day(2024, 3, 4), 10000, 0, 10, 1710000000);
  Stats(41, Day(2024, 3, 5), 10000, 0, 10, 0);
  Select({41});
  Load(0);
  status = "old";
  tab->grid().SetSelection({1});
  tab->OnGridSelectionChanged();
  EXPECT_EQ(status.rfind("Last update 3/", 0), 0u) << status;
  tab->grid().SetSelection({0});
  tab->OnGridSelectionChanged();
  EXPECT_EQ(status, "");  // no modification time
  tab->grid().SetSelection({0, 1});
  tab->OnGridSelectionChanged();
  EXPECT_EQ(status, "");
}

TEST_F(report_tab, CsvImport) {
  testsupport::TempDir dir;
  const std::string path = (dir / "stats.csv").string();
  std::ofstream(path) << "Date,Total,Sales\r\n3/2/2024,1.5,2\r\n3/4/2024,\"1,000\",1\r\n";
  Stats(51, Day(2024, 3, 3), 70000);
  Stats(51, Day(2024, 3, 4), 10000);
  Select({51});
  Load(0);

  // Not exactly one custom item: message 334, no file dialog.
  Select({41});
  tab->ImportCsvStats();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Single destination custom subprogarm must be selected");
  EXPECT_EQ(messages[0].icon, Icon::Error);
  EXPECT_TRUE(filters.empty());

  // Cancelled or unreadable: nothing.
  Select({51});
  chosenFile.reset();
  tab->ImportCsvStats();
  chosenFile = (dir / "missing.csv").string();
  tab->ImportCsvStats();
  EXPECT_EQ(messages.size(), 1u);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].rfind("Comma separated values|*.csv|", 0), 0u);

  // Twice: the values of those days double; the day between keeps its value.
  chosenFile = path;
  for (int i = 0; i < 2; ++i) {
    tab->ImportCsvStats();
    Drain(*tab);
  }
  EXPECT_EQ(StoredTotals(51), (std::vector<std::string>{"3/2/2024:30000", "3/3/2024:70000",
                                                        "3/4/2024:20010000"}));
  EXPECT_EQ(db_.QueryInt("SELECT salesNum FROM stats WHERE sdate=" + FormatInt64(Day(2024, 3, 2))), 4);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM stats WHERE accitem_id=51 AND mtime<>" +
                         FormatInt64(static_cast<std::int64_t>(Day(2024, 3, 20)) * 86400 + 12 * 3600)),
            0);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2].text, "Data imported successfully");
  EXPECT_EQ(messages[2].caption, "Zembo Stats");
  EXPECT_EQ(messages[2].icon, Icon::Information);
  EXPECT_TRUE(tab->loaded());
  EXPECT_EQ(Rows().back(), "Total $2,011.00");

  // A parse failure stores nothing.
  std::ofstream(path, std::ios::trunc) << "Date,Sales\n3/2/2024,1.5\n";
  tab->ImportCsvStats();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[3].text, "Invalid data format or currency in row 1 column 1");
  EXPECT_EQ(messages[3].caption, "Zembo Stats");
  EXPECT_EQ(StoredTotals(51).size(), 3u);
}

}  // namespace
