// The save scenarios of the statistics and payout runs: the [stats], [payout] and
// [account] rows they leave and what they report.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/AccParams.h"
#include "db/Payouts.h"
#include "jobrunner/SaveRows.h"
#include "tests/jobrunner/Fakes.h"

namespace jrtest {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The header goes in even when rows is empty, so a day without sales still shows a table with the
// expected columns and not a page that lacks the table.
TableMatrix StatsTable(const Rows& rows) {
  Rows all{{"Date", "Sales", "Amount"}};
  all.insert(all.end(), rows.begin(), rows.end());
  return MakeTable(all);
}

// Matches whole strings only, so a message or browser call must be written out in full, with its
// closing bracket.
bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Builds the text that jdb.Stats gives for a stored row. Amounts are whole ten-thousandths: a cell
// of "1.50" is expected here as 15000.
std::string Line(int day, std::int64_t sales, std::int64_t amount) {
  return std::to_string(day) + ":" + std::to_string(sales) + ":" + std::to_string(amount);
}

// ---- date ranges ----

class Ranges : public JobFixture {
 protected:
  // The basic program (one-day ranges) for member 43, activated yesterday.
  void SetUpBasic() {
    jdb.AddAccount(42, 42, 201);
    // Nothing is stored for member 43 yet, so its activation day is the first day downloaded: the
    // ranges are yesterday, today and tomorrow.
    jdb.AddAccount(43, 42, 202, kToday - 1);
    AddLogin();
    SetAccParam(jdb.db, "##paydown", "0", false, 42);
    browser.pages["https://site.test/login"].text = "welcome";
    // A day without a page of its own answers with a table that has no rows, so it counts as an
    // empty day and does not fail the run.
    browser.defaultPage.tables = {StatsTable({})};
  }
  void BasicPage(int day, const Rows& rows) {
    // Both dates are the same day because this program asks for one-day ranges. The key has to
    // equal the address the program builds, or the default empty table is served instead.
    browser.pages["https://site.test/stats/" + DayText(day) + "/" + DayText(day)].tables = {StatsTable(rows)};
  }
};

TEST_F(Ranges, TwoMembersInThreeDayRangesSaveDeleteAndReportDifferences) {
  // Day 19000 is 2022-01-08, so with today at 19002 the first three-day range is 2022-01-08 to
  // 2022-01-10, as in the addresses below.
  SetToday(19002);
  jdb.AddAccount(42, 42, 211);
  jdb.AddAccount(43, 42, 212);
  jdb.AddAccount(44, 42, 213);
  AddLogin();
  jdb.AddStats(43, 18998, 5);
  jdb.AddStats(43, 18999, 0);  // an empty newest day before the range: deleted
  jdb.AddStats(43, 19000, 1, 10000);
  jdb.AddStats(44, 18995, 4);
  jdb.AddStats(44, 19001, 7);  // downloaded again as nothing: gone
  browser.defaultPage.tables = {StatsTable({})};
  // The page repeats what is already stored for member 43 on day 19000, 1 sale and 1.00 (10000),
  // so its difference must come out as zero.
  browser.pages["https://site.test/a/2022-01-08/2022-01-10"].tables = {StatsTable({{"2022-01-08", "1", "1.00"}})};
  JobRunnerOptions options;
  options.fullLog = true;
  RunJob(options);

  // In "0 3 4 0 2 43 44" three days are done of 19002 - 19000 + 2 = 4, for two members. The
  // differences are new minus stored: 43 has 1 - 1 = 0, and 44 has 0 - 7 = -7 with day 0, as no
  // row came for it.
  EXPECT_EQ(controller->messages,
            (std::vector<std::string>{"0 50 100 0 1 42", "0 0 100 0 2 43 44", "0 3 4 0 2 43 44",
                                      StatsMessage({{43, 19000, 0, 0}, {44, 0, -7, 0}}), "1 0 1 42 0"}));
  // Days before 19000 keep their sales. Both members end with a zero row on 19003, the day after
  // today.
  EXPECT_EQ(jdb.Stats(43), (std::vector<std::string>{Line(18998, 5, 0), Line(19000, 1, 10000), Line(19003, 0, 0)}));
  EXPECT_EQ(jdb.Stats(44), (std::vector<std::string>{Line(18995, 4, 0), Line(19003, 0, 0)}));
  EXPECT_NE(browser.shownText.find(" |T OK (jcnt=2,s=3,d=1) \r\n"), std::string::npos) << browser.shownText;
  EXPECT_NE(browser.shownText.find(" |T OK (jcnt=2,s=2,d=2) \r\n"), std::string::npos);
  EXPECT_NE(browser.shownText.find("211 | -1 | "), std::string::npos);
  EXPECT_TRUE(Contains(browser.calls, "Navigate(https://site.test/b/2022-01-08/2022-01-10)"));
}

// Tomorrow's page answers with a row of today. In the last range this only ends the download with
// result 0; the test after this one shows the same mismatch in an earlier range failing the run.
TEST_F(Ranges, RowOutsideTheLastRangeEndsWithTheTotalsSoFar) {
  SetUpBasic();
  BasicPage(kToday - 1, {{DayText(kToday - 1), "2", "1.50"}});
  BasicPage(kToday, {{DayText(kToday), "3", "2.00"}});
  BasicPage(kToday + 1, {{DayText(kToday), "9", "9.00"}});  // the site ignores the date
  RunJob();
  // The totals add up the two good ranges: 2 + 3 = 5 sales and 15000 + 20000 = 35000. The 9 sales
  // of the stray row are not counted.
  EXPECT_EQ(controller->messages.end()[-2], StatsMessage({{43, kToday, 5, 35000}}));
  EXPECT_EQ(controller->messages.back(), "1 0 1 42 0");
  // Today keeps its 3 sales, and there is no zero row for tomorrow because the last range saved
  // nothing.
  EXPECT_EQ(jdb.Stats(43), (std::vector<std::string>{Line(kToday - 1, 2, 15000), Line(kToday, 3, 20000)}));
}

TEST_F(Ranges, RowOutsideAnEarlierRangeFailsTheStatistics) {
  SetUpBasic();
  BasicPage(kToday - 1, {{DayText(kToday), "2", "1.50"}});
  RunJob();
  // The second number of the end message is the result code of the run, here -7.
  EXPECT_EQ(controller->messages.back(), "1 -7 1 42 0");
  EXPECT_TRUE(jdb.Stats(43).empty());
  EXPECT_NE(browser.shownText.find(" *SS(sd:" + std::to_string(kToday) + ") "), std::string::npos);
}

TEST_F(Ranges, DaysBackAndAnEmptyNewestDayMoveTheFirstDay) {
  SetUpBasic();
  jdb.db.WriteSetting(163, "2");
  jdb.AddStats(43, kToday - 1, 0);  // empty newest day: one day earlier, then 2 back
  RunJob();
  // The newest stored day, kToday - 1, is empty, which gives kToday - 2; setting 163 takes off 2
  // more, so the first range is kToday - 4. The check after it makes sure that nothing earlier is
  // asked for.
  EXPECT_TRUE(Contains(browser.calls, "Navigate(https://site.test/stats/" + DayText(kToday - 4) + "/" +
                                          DayText(kToday - 4) + ")"));
  EXPECT_FALSE(Contains(browser.calls, "Navigate(https://site.test/stats/" + DayText(kToday - 5) + "/" +
                                           DayText(kToday - 5) + ")"));
  EXPECT_EQ(controller->messages[1], "0 0 100 0 1 43");
  EXPECT_EQ(controller->messages[2], "0 1 6 0 1 43");  // D = today - F + 2
}

TEST_F(Ranges, DifferencesSwitchDownloadsOnlyTheFirstRange) {
  SetUpBasic();
  BasicPage(kToday - 1, {{DayText(kToday - 1), "2", "1.50"}});
  JobRunnerOptions options;
  options.reportDifferences = true;
  RunJob(options);
  // The whole list is compared, so this also shows that no progress message is sent between the
  // start of the member and its differences.
  EXPECT_EQ(controller->messages,
            (std::vector<std::string>{"0 50 100 0 1 42", "0 0 100 0 1 43",
                                      StatsMessage({{43, kToday - 1, 2, 15000}}), "1 0 1 42 0"}));
}

TEST_F(Ranges, MainItemWithoutMembersHasNothingToDownload) {
  jdb.AddAccount(42, 42, 201);
  AddLogin();
  browser.pages["https://site.test/login"].text = "welcome";
  RunJob();
  // The login is still reported, but no "0 0 100" message follows, since there is no member whose
  // statistics could start.
  EXPECT_EQ(controller->messages, (std::vector<std::string>{"0 50 100 0 1 42", "1 -12 1 42 0"}));
}

TEST_F(Ranges, ProgramWithoutLevelLinesFailsItsStatistics) {
  jdb.AddAccount(42, 42, 241);  // the steps program has no line 500
  jdb.AddAccount(43, 42, 242, kToday - 1);
  AddLogin();
  RunJob();
  // The start of member 43 is reported before the missing line is noticed, so the controller gets
  // that message first and then the end with -1.
  EXPECT_EQ(controller->messages, (std::vector<std::string>{"0 50 100 0 1 42", "0 0 100 0 1 43", "1 -1 1 42 0"}));
}

// ---- payouts ----

class Payouts : public JobFixture {
 protected:
  void SetUp() override {
    jdb.AddAccount(42, 42, 201);
    Make().SetBrowser(browser);
  }
  BrowserResult Run(const Rows& rows) {
    Rows all{{"Date", "Start", "End", "Amount"}};
    all.insert(all.end(), rows.begin(), rows.end());
    browser.pages["https://site.test/payouts"].tables = {MakeTable(all)};
    // The item is loaded again for each run, after the page with the rows has been set.
    return runner->RunPayouts(LoadItem());
  }
  // "pdate pstart pend pamount type received" in id order.
  std::vector<std::string> Stored() {
    // In SQL, joining with a NULL gives NULL, so a column left unset would spoil the whole line
    // and not just its own part.
    return jdb.folder().RawQuery(
        "SELECT pdate||' '||pstart||' '||pend||' '||pamount||' '||type||' '||received FROM payout "
        "WHERE accitem_id=42 ORDER BY payout_id");
  }
  static std::string D(int day) { return DayText(day); }
};

// An open end is filled with the next row's start minus one. The second row has no start, and 0 -
// 1 would store -1 as the first row's end, so that end must stay 0. All three share one date and
// their periods give no clear order, so they stay as listed.
TEST_F(Payouts, NoStrictOrderAndEmptyNeighboursGiveAStableOrderWithoutMinusOne) {
  const int p = 19790;
  ASSERT_EQ(Run({{D(p), D(19700), "", "10"}, {D(p), "", D(19705), "20"}, {D(p), D(19703), "", "30"}}).code, 0);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"19790 19700 0 100000 1 0", "19790 0 19705 200000 1 0",
                                                "19790 19703 0 300000 1 0"}));
}

TEST_F(Payouts, RowsUpToTheLastStoredPayoutAreNotStoredAgain) {
  CPayoutItem old;
  old.accitem_id = 42;
  old.pdate = 19700;
  // Only payouts of type 1 count for the last stored day, so without this the old row would not
  // hold back the first two downloaded ones.
  old.type = 1;
  ASSERT_TRUE(old.Insert(jdb.db, false));
  // The rows of 19690 and 19700 are dropped, the latter because the last stored day itself counts
  // as done. The row of 19710 gets the end 19700 - 1 = 19699 from the start of the next row.
  ASSERT_EQ(Run({{D(19690), D(19600), "", "1"}, {D(19700), D(19650), "", "2"},
                 {D(19710), D(19680), "", "3"}, {D(19720), D(19700), "", "4"}}).code, 0);
  // The first kept row ends before the next one starts; the last keeps no end.
  EXPECT_EQ(Stored(), (std::vector<std::string>{"19700 0 0 0 1 1", "19710 19680 19699 30000 1 0",
                                                "19720 19700 0 40000 1 0"}));
  EXPECT_EQ(runner->trace().front().text, "19700-0");  // dfrom is the last payout day
}

TEST_F(Payouts, ConditionOfTheLastDownloadedPayout) {
  EXPECT_EQ(PayoutMaxDateSql(43), "SELECT  MAX(pdate) FROM [payout] WHERE  (accitem_id=43) AND type=1");
}

TEST_F(Payouts, PeriodOrderThenDateOrderFillsOnlyFromSetDates) {
  // A(start 1), B(end 5), C(start 3): A~B and B~C, yet A<C.
  CPayoutItem a, b, c, d;
  a.pdate = b.pdate = c.pdate = 50;
  a.pstart = 1;
  b.pend = 5;
  c.pstart = 3;
  d.pdate = 40;  // an earlier payout date goes first whatever its period
  d.pstart = 9;
  // Shows each row as start-end, where 0 stands for a date that is not set.
  auto periods = [](const std::vector<CPayoutItem>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(std::to_string(r.pstart) + "-" + std::to_string(r.pend));
    return out;
  };
  // No neighbours among A, B and C are in the wrong order, so they stay as given. A's end stays 0
  // because B has no start, and B keeps its own end 5 although C starts at 3.
  EXPECT_EQ(periods(PreparePayoutRows({a, b, c, d}, 0, 42)),
            (std::vector<std::string>{"9-0", "1-0", "0-5", "3-0"}));
  // Here C stands directly before A and the two do compare, so A moves ahead. A then takes its end
  // from C's start, 3 - 1 = 2, while C is followed by B, which has no start, and stays open.
  EXPECT_EQ(periods(PreparePayoutRows({c, a, b, d}, 0, 42)),
            (std::vector<std::string>{"9-0", "1-2", "3-0", "0-5"}));
  // With 45 as the last stored day, D (40) is dropped and A (50) stays. The kept row gets its
  // account item from the third argument.
  const auto kept = PreparePayoutRows({a, d}, 45, 42);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].accitem_id, 42);
  EXPECT_EQ(kept[0].type, 1);
  EXPECT_EQ(kept[0].received, 0);
}

// ---- sub-accounts ----

class SubAccounts : public JobFixture {
 protected:
  std::vector<std::string> AccountRows(const std::string& where) {
    // The where text is pasted into the statement as it stands. Sorting by accitem_id puts added
    // accounts after the existing ones.
    return jdb.folder().RawQuery(
        "SELECT accitem_id||' '||account_id||' '||system_id||' '||aname||' '||active||' '||uactivedate||' '||"
        "subVal||' '||subName||' '||deleted FROM account WHERE " + where + " ORDER BY accitem_id");
  }
};

TEST_F(SubAccounts, ListedSubAccountsAreMatchedAddedAndDownloadedEachOnItsOwn) {
  jdb.AddAccount(42, 42, 221);
  jdb.AddAccount(43, 42, 222, kToday - 1);
  jdb.AddAccount(44, 42, 222, 0, "a");
  jdb.AddAccount(45, 42, 222, 0, "b");
  AddLogin();
  jdb.AddStats(44, kToday - 2, 1);
  // The list offers a and c but not b, so one run covers a sub-account that is matched, one that
  // is added and one that is gone.
  browser.pages["https://site.test/sites"].options = {{"a", "a", "Alpha"}, {"c", "C", "Gamma"}};
  browser.defaultPage.tables = {StatsTable({})};
  browser.pages["https://site.test/site/a/" + DayText(kToday - 1)].tables = {
      StatsTable({{DayText(kToday - 1), "4", "1.00"}})};
  RunJob();

  const auto& m = controller->messages;
  EXPECT_EQ(m[0], "0 50 100 0 1 42");
  EXPECT_EQ(m[1], "0 0 100 0 1 43");
  EXPECT_EQ(m[2], "0 50 100 1 1 43");  // the list changed
  EXPECT_EQ(m[3], "0 0 100 0 1 44");   // login screen 0: one sub-account per range run
  EXPECT_TRUE(Contains(m, "1 1 1 43 0"));  // the sub-program's end: data changed
  EXPECT_EQ(m.back(), "1 0 1 42 0");
  // b is no longer offered; c is new, active, and starts at the newest stored day.
  EXPECT_EQ(AccountRows("accitem_id>=44"),
            (std::vector<std::string>{"44 42 222 item 44 1 0 a a 0", "45 42 222 item 45 1 0 b b 1",
                                      "46 42 222 Gamma 1 " + std::to_string(kToday - 2) + " c C 0"}));
  EXPECT_TRUE(Contains(browser.calls, "Navigate(https://site.test/site/c/" + DayText(kToday - 2) + ")"));
  EXPECT_FALSE(Contains(browser.calls, "Navigate(https://site.test/site/b/" + DayText(kToday - 1) + ")"));
  // Each day was a range of its own; today's empty day went when tomorrow was saved.
  EXPECT_EQ(jdb.Stats(44), (std::vector<std::string>{Line(kToday - 2, 0, 0), Line(kToday - 1, 4, 10000),
                                                     Line(kToday + 1, 0, 0)}));
}

TEST_F(SubAccounts, FailedListSaveChangesNoAccountRow) {
  jdb.AddAccount(42, 42, 221);
  jdb.AddAccount(43, 42, 222, kToday - 1);
  jdb.AddAccount(45, 42, 222, 0, "b");
  AddLogin();
  browser.pages["https://site.test/sites"].options = {{"c", "C", "Gamma"}};
  // The trigger blocks only inserts, so adding c fails while an update of b's row would still be
  // possible.
  jdb.folder().RawExec(
      "CREATE TRIGGER no_account BEFORE INSERT ON account BEGIN SELECT RAISE(ABORT,'blocked'); END;");
  RunJob();
  EXPECT_EQ(controller->messages.back(), "1 -6 1 42 0");
  // b is missing from the list and would be marked as deleted, yet its last field is still 0: a
  // failed save leaves neither half of the change behind.
  EXPECT_EQ(AccountRows("accitem_id>=44"), (std::vector<std::string>{"45 42 222 item 45 1 0 b b 0"}));
  EXPECT_FALSE(jdb.db.InTransaction());
}

TEST_F(SubAccounts, UserDefinedSubAccountsAreMadeAndTheirRangeReportsTheChange) {
  jdb.AddAccount(42, 42, 231, kToday - 1);
  jdb.AddAccount(43, 42, 232);
  AddLogin();
  // These rows name a campaign where the other tables have a date, so the day of a sale can only
  // come from the range that was asked for.
  const auto campaigns = [](const Rows& rows) {
    Rows all{{"Campaign", "Sales", "Amount"}};
    all.insert(all.end(), rows.begin(), rows.end());
    return MakeTable(all);
  };
  browser.defaultPage.tables = {campaigns({})};
  browser.pages["https://site.test/campaigns/" + DayText(kToday - 1)].tables = {
      campaigns({{"x1", "2", "1.00"}, {"x2", "3", "0.50"}})};
  browser.pages["https://site.test/campaigns/" + DayText(kToday)].tables = {campaigns({{"x1", "1", "0.10"}})};
  RunJob();

  const auto& m = controller->messages;
  // The progress of the program after each range: changed only after the range that
  // found the new sub-accounts.
  EXPECT_TRUE(Contains(m, "0 1 3 1 1 43")) << testing::PrintToString(m);
  EXPECT_TRUE(Contains(m, "0 2 3 0 1 43"));
  EXPECT_TRUE(Contains(m, "0 3 3 0 1 43"));
  // Both new accounts are active from kToday - 1, the day of the range in which they were found,
  // and use the campaign as name and value.
  EXPECT_EQ(AccountRows("accitem_id>43"),
            (std::vector<std::string>{"44 42 232 x1 1 " + std::to_string(kToday - 1) + " x1 x1 0",
                                      "45 42 232 x2 1 " + std::to_string(kToday - 1) + " x2 x2 0"}));
  EXPECT_EQ(jdb.Stats(44), (std::vector<std::string>{Line(kToday - 1, 2, 10000), Line(kToday, 1, 1000),
                                                     Line(kToday + 1, 0, 0)}));
  // x2 is not in today's table and has no row for that day, while the day after today gets its
  // zero row for both accounts.
  EXPECT_EQ(jdb.Stats(45), (std::vector<std::string>{Line(kToday - 1, 3, 5000), Line(kToday + 1, 0, 0)}));
  EXPECT_TRUE(jdb.Stats(43).empty());  // the program's own line stores nothing
  EXPECT_EQ(m.back(), "1 0 1 42 0");
}

}  // namespace
}  // namespace jrtest
