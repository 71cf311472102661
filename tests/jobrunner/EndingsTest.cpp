// The endings of a job as the main program sees them (messages, [job] row, browser),
// and database failures rolled back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "db/AccParams.h"
#include "download/Patterns.h"
#include "download/TextFields.h"
#include "tests/jobrunner/Fakes.h"
#include "tests/support/FullDiskSeam.h"

namespace jrtest {
namespace {

// Account 42 of the basic program with member item 43 (activated yesterday): pages for
// the login, yesterday's and today's statistics and the payouts.
struct BasicScene : JobScene {
  void SetUpBasic() {
    jdb.AddAccount(42, 42, 201);
    jdb.AddAccount(43, 42, 202, kToday - 1);
    AddLogin();
    browser.pages["https://site.test/login"].text = "Welcome back, al ice";
    browser.defaultPage.tables = {MakeTable({{"Date", "Sales", "Amount"}})};
    StatsPage(kToday - 1, {{DayText(kToday - 1), "2", "1.50"}});
    StatsPage(kToday, {{DayText(kToday), "3", "2.00"}});
    browser.pages[kPayouts].tables = {MakeTable({{"Date", "Start", "End", "Amount"}})};
  }
  static std::string StatsUrl(int day) {
    return "https://site.test/stats/" + DayText(day) + "/" + DayText(day);
  }
  void StatsPage(int day, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> all{{"Date", "Sales", "Amount"}};
    all.insert(all.end(), rows.begin(), rows.end());
    browser.pages[StatsUrl(day)].tables = {MakeTable(all)};
  }
  static constexpr const char* kPayouts = "https://site.test/payouts";
};

std::string End(int code) { return "1 " + std::to_string(code) + " 1 42 0"; }

class Endings : public ::testing::Test, public BasicScene {};

TEST_F(Endings, EveryEndingGivesItsMessagesJobRowAndClose) {
  const std::string start = "0 50 100 0 1 42";
  const std::string list0 = "0 0 100 0 1 43";
  const std::string list1 = "0 1 3 0 1 43";
  const std::string list2 = "0 2 3 0 1 43";
  const std::string stats = StatsMessage({{43, kToday, 5, 35000}});
  const std::string payouts = "0 75 100 0 1 42";

  struct Case {
    const char* name;
    std::function<void(BasicScene&)> arrange;
    bool visible;
    std::vector<std::string> messages;
    std::string jobRow;  // "result endTimeSet"
    bool closed;
    bool snapshot;
  };
  const Case cases[] = {
      {"success", {}, false, {start, list0, list1, list2, stats, payouts, End(0)}, "0 1", true, true},
      {"payouts off",
       [](BasicScene& t) { SetAccParam(t.jdb.db, "##paydown", "0", false, 42); },
       false, {start, list0, list1, list2, stats, End(0)}, "0 1", true, true},
      {"login fails",
       [](BasicScene& t) { t.browser.pages["https://site.test/login"].text = "Wrong password"; },
       false, {End(-51)}, "1 1", true, true},
      {"statistics fail",
       [](BasicScene& t) { t.browser.pages[StatsUrl(kToday - 1)].navigate = {-8, "slow"}; },
       false, {start, list0, End(-8)}, "1 1", true, true},
      {"payouts fail",
       [](BasicScene& t) { t.browser.pages[kPayouts].navigate = {-1, "gone"}; },
       false, {start, list0, list1, list2, stats, payouts, End(-1)}, "1 1", true, true},
      {"stopped",
       [](BasicScene& t) {
         t.browser.onCall = [&t](const std::string& op, const std::string& arg) -> std::optional<BrowserResult> {
           if (op == "Navigate" && arg == StatsUrl(kToday)) {
             t.runner->RequestStop();
             return BrowserResult{-4, {}};
           }
           return std::nullopt;
         };
       },
       false, {start, list0, list1, End(-4)}, "1 1", true, true},
      {"database exception",
       [](BasicScene& t) {
         t.jdb.folder().RawExec(
             "CREATE TRIGGER no_stats BEFORE INSERT ON stats BEGIN SELECT RAISE(ABORT,'blocked'); END;");
       },
       false, {start, list0, End(-6)}, "1 1", true, true},
      {"other exception",
       [](BasicScene& t) {
         t.browser.onCall = [](const std::string& op, const std::string&) -> std::optional<BrowserResult> {
           if (op == "SetAuthCredentials") return BrowserResult{-1, "boom"};
           return std::nullopt;
         };
       },
       false, {End(-1)}, "1 1", true, true},
      {"visible", {}, true, {}, "2 0", false, false},
      {"outside the guard",
       [](BasicScene& t) { t.jdb.folder().RawExec("UPDATE account SET active=0 WHERE accitem_id=42"); },
       false, {}, "2 0", true, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasicScene t;
    t.SetUpBasic();
    if (c.arrange) c.arrange(t);
    JobRunnerOptions options;
    options.visible = c.visible;
    options.snapshotPath = "/private/jobs/zblog_42.mht";
    t.RunJob(options);

    EXPECT_EQ(t.controller->messages, c.messages);
    EXPECT_EQ(t.JobRow(), c.jobRow);
    EXPECT_EQ(t.browser.mhtPath, c.snapshot ? options.snapshotPath.string() : "");
    // The end of the job, in order: the trace into the page, the snapshot, the close.
    std::vector<std::string> ending, expected;
    for (const std::string& call : t.browser.calls)
      if (call == "ShowTextInPage" || call == "SavePageAsMht" || call == "CloseBrowser()") ending.push_back(call);
    if (c.snapshot) expected = {"ShowTextInPage", "SavePageAsMht"};
    if (c.closed) expected.push_back("CloseBrowser()");
    EXPECT_EQ(ending, expected);
    EXPECT_EQ(t.browser.calls.back(), ending.empty() ? t.browser.calls.back() : ending.back());
    EXPECT_FALSE(t.jdb.db.InTransaction());
  }
}

TEST_F(Endings, ExceptionBeforeAnyLineIsTracedWithProgramZero) {
  SetUpBasic();
  browser.onCall = [](const std::string& op, const std::string&) -> std::optional<BrowserResult> {
    if (op == "SetAuthCredentials") return BrowserResult{-1, "boom"};
    return std::nullopt;
  };
  RunJob();
  ASSERT_EQ(runner->trace().size(), 1u);
  EXPECT_EQ(runner->trace()[0].programId, 0);
  EXPECT_EQ(browser.shownText.substr(0, 8), "0 | 0 | ");
  EXPECT_NE(browser.shownText.find(" | -1 |T boom \r\n"), std::string::npos);
}

TEST_F(Endings, SuccessHandsTheCredentialsOverAndKeepsTheLastTwoRecords) {
  SetUpBasic();
  RunJob();
  EXPECT_EQ(browser.user, "al ice");
  EXPECT_EQ(browser.password, "s3cret");
  // Two trace records: the payout run's last line and its result.
  int lines = 0;
  for (std::size_t p = browser.shownText.find("\r\n"); p != std::string::npos;
       p = browser.shownText.find("\r\n", p + 2))
    ++lines;
  EXPECT_EQ(lines, 2);
  EXPECT_NE(browser.shownText.find("201 | 1002 | "), std::string::npos) << browser.shownText;
}

TEST_F(Endings, ShowWorkLogsEveryLineKeepsTheWholeTraceAndTheBrowser) {
  SetUpBasic();
  JobRunnerOptions options;
  options.showWork = true;
  RunJob(options);
  EXPECT_FALSE(browser.closed);
  EXPECT_EQ(controller->messages.back(), End(0));
  ASSERT_FALSE(logLines.empty());
  const auto lines = std::count_if(runner->trace().begin(), runner->trace().end(),
                                   [](const ProgramTraceRecord& r) { return r.line != -1; });
  EXPECT_EQ(static_cast<long>(logLines.size()), lines);  // every executed line
  EXPECT_NE(browser.shownText.find("201 | 10 | "), std::string::npos);
}

// A step's text longer than the failure line quotes: its secrets are masked before the
// cut (the account's password and an address's), so that the cut leaves no part of one.
TEST_F(Endings, AFailureTextIsMaskedBeforeItIsCut) {
  const std::string prefix = "net::ERR_CONNECTION_REFUSED, " + std::string(166, 'x') + " ";
  for (const std::string& text : {prefix + "s3cret", "http://" + std::string(185, 'u') + ":CutPassword77@h/p"}) {
    SCOPED_TRACE(text);
    BasicScene t;
    t.SetUpBasic();
    t.browser.pages[t.StatsUrl(kToday - 1)].navigate = {-1, text};
    t.RunJob();
    ASSERT_FALSE(t.logLines.empty());
    EXPECT_EQ(t.logLines.back().find("s3cr"), std::string::npos) << t.logLines.back();
    EXPECT_EQ(t.logLines.back().find("CutPass"), std::string::npos) << t.logLines.back();
  }
}

// The page the job landed on has a session in its address and says it: the failure
// line, the trace and the snapshot mask it. With the log switch the page's text, masked,
// goes into the trace in Base64, and the failure line quotes it in words only.
TEST_F(Endings, ThePagesAddressSecretsAreMaskedAndItsBase64StaysInTheTrace) {
  for (const bool log : {false, true}) {
    SCOPED_TRACE(log ? "with the log switch" : "without");
    BasicScene t;
    t.SetUpBasic();
    t.browser.pageAddress = "https://site.test/home?sid=SessSecret2&page=2";
    t.browser.pages["https://site.test/login"].text = "Wrong password; session SessSecret2, page 2";
    JobRunnerOptions options;
    options.fullLog = log;
    t.RunJob(options);
    ASSERT_FALSE(t.logLines.empty());
    EXPECT_EQ(t.logLines.back(),
              "Failed: line 13 (OpMatchPageText), code -51: the page did not match the pattern of OpMatchPageText or "
              "OpMatchPageHtml. Text involved: \"Wrong password; session ***, page 2\"");
    EXPECT_EQ(t.browser.snapshotSecrets, std::vector<std::string>{"SessSecret2"});
    EXPECT_EQ(t.browser.shownText.find("SessSecret2"), std::string::npos) << t.browser.shownText;
    EXPECT_EQ(t.browser.shownText.find(Base64Dump("Wrong password; session ***, page 2")) != std::string::npos, log)
        << t.browser.shownText;
  }
}

TEST_F(Endings, AFailedJobSaysInWordsWhatFailedAndKeepsTheLinesThatLedThere) {
  struct Case {
    const char* name;
    std::function<void(BasicScene&)> arrange;
    std::string description;  // the log's last line and the snapshot's
  };
  const Case cases[] = {
      {"page text that does not match, with a secret on it",
       [](BasicScene& t) { t.browser.pages["https://site.test/login"].text = "Wrong password s3cret"; },
       "Failed: line 13 (OpMatchPageText), code -51: the page did not match the pattern of OpMatchPageText or "
       "OpMatchPageHtml. Text involved: \"Wrong password ***\""},
      {"a sign-in in a frame whose page text says little",
       [](BasicScene& t) {
         t.browser.pages["https://site.test/login"].text = "Frame shop";
         t.browser.pages["https://site.test/login"].frames =
             "\r\n[frame https://other.test/box]\r\nInvalid password s3cret.";
       },
       "Failed: line 13 (OpMatchPageText), code -51: the page did not match the pattern of OpMatchPageText or "
       "OpMatchPageHtml. Text involved: \"Frame shop [frame https://other.test/box] Invalid password ***.\""},
      {"a cell that does not read",
       [](BasicScene& t) { t.StatsPage(kToday - 1, {{DayText(kToday - 1), "2", "n/a"}}); },
       "Failed: line 601 (OpReadStatistics), code -53 \"{c-1} *P c=2,1\": a cell did not read by its column's "
       "value pattern (\"*P c=column,row\"): the cell of " + DayText(kToday - 1) +
           " under \"Amount\" (column entry 2, {{!totalAmt:c:.,}}). Text involved: \"n/a\""},
      // An exception out of a line's operation names the line and its opcode.
      {"a pattern its bounds stopped",
       [](BasicScene& t) {
         t.browser.onCall = [](const std::string& op, const std::string&) -> std::optional<BrowserResult> {
           if (op == "GetTable") throw PatternStopped("pattern stopped after 0.1 s on a text of 16777216 bytes");
           return std::nullopt;
         };
       },
       "Failed: line 601 (OpReadStatistics), code -1 \"pattern stopped after 0.1 s on a text of 16777216 bytes\": "
       "the step's pattern tried too many ways to match its text and was stopped (the text gives its steps or "
       "seconds and the text's length): lazy groups before text that is not there, or repeats of groups that can "
       "match the same text, take time that grows faster than the text, and many alternatives tried at every "
       "place of a long text take long too; anchor the pattern, narrow its groups or let it start with text that "
       "is rare in the page."},
      {"a browser the memory ceiling ended",
       [](BasicScene& t) {
         t.browser.endReason = "the browser used 1700 MB, more than the job's limit of 1536 MB: it was ended";
         t.browser.pages[t.StatsUrl(kToday - 1)].navigate = {-49, t.StatsUrl(kToday - 1)};
       },
       "Failed: line 600 (OpNavigate), code -49 \"" + StatsUrl(kToday - 1) +
           "\": the page's renderer process or the whole browser ended: the browser used 1700 MB, more than "
           "the job's limit of 1536 MB: it was ended."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasicScene t;
    t.SetUpBasic();
    c.arrange(t);
    t.RunJob();
    ASSERT_FALSE(t.logLines.empty());
    EXPECT_EQ(t.logLines.back(), c.description);
    EXPECT_EQ(t.runner->failureText(), c.description);
    EXPECT_NE(t.browser.shownText.find(c.description + "\r\n"), std::string::npos) << t.browser.shownText;
    // More than the last two trace lines: the run's lines from its header on.
    EXPECT_GT(t.runner->trace().size(), 3u);
    EXPECT_NE(t.browser.shownText.find("201 | -1 | "), std::string::npos) << t.browser.shownText;
  }
}

// The pass for tomorrow may fail (a site that refuses a day that has not begun): the job
// ends with what it saved. A fault of the browser or the page there fails the job.
TEST_F(Endings, OnlyAFaultInThePassForTomorrowFailsTheJob) {
  struct Case {
    const char* what;
    BrowserResult navigate;  // tomorrow's page
    int end;
  };
  const Case cases[] = {
      {"a refused day", {-1, ""}, 0},
      {"a page command that timed out", {-11, "the page did not answer within 30 seconds"}, -11},
      {"a load that failed", {-1, "net::ERR_CONNECTION_RESET https://site.test/x"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BasicScene t;
    t.SetUpBasic();
    t.browser.pages[t.StatsUrl(kToday + 1)].navigate = c.navigate;
    t.RunJob();
    EXPECT_EQ(t.controller->messages.back(), End(c.end));
    EXPECT_EQ(t.jdb.Stats(43).size(), 2u) << "the days before tomorrow were saved";
  }
}

TEST_F(Endings, AccountWithoutItemEndsWithoutReport) {
  RunJob();  // no account rows at all
  EXPECT_TRUE(controller->messages.empty());
  EXPECT_TRUE(browser.closed);
  ASSERT_FALSE(logLines.empty());
  EXPECT_NE(logLines.back().find("#pcc"), std::string::npos);
}

// ---- database failures ----

class Rollback : public ::testing::Test, public BasicScene {};

TEST_F(Rollback, FailedStatisticsSaveEndsMinusSixAndLeavesTheDatabaseFree) {
  SetUpBasic();
  jdb.AddStats(43, kToday - 5, 7);
  jdb.folder().RawExec(
      "CREATE TRIGGER no_stats BEFORE INSERT ON stats BEGIN SELECT RAISE(ABORT,'blocked'); END;");
  RunJob();

  EXPECT_EQ(controller->messages.back(), End(-6));
  EXPECT_EQ(JobRow(), "1 1");  // written by the controller in a transaction of its own
  EXPECT_FALSE(jdb.db.InTransaction());
  EXPECT_NE(browser.shownText.find(" | -6 |T E:"), std::string::npos) << browser.shownText;
  // The range's delete went back with the failed insert.
  EXPECT_EQ(jdb.Stats(43), (std::vector<std::string>{std::to_string(kToday - 5) + ":7:0"}));
  // Another connection takes the write lock at once (no busy handler).
  jdb.folder().RawExec("BEGIN IMMEDIATE; DELETE FROM stats; COMMIT;");
}

// A disk that fills up during the statistics' save: the job ends -6, its failure line
// says the disk is full and where, and the end still comes.
TEST_F(Rollback, AFullDiskSaysSoAndWhere) {
  SetUpBasic();
  testsupport::FullDiskSeam seam;
  jdb.db.SetSeam(&seam);
  RunJob();
  jdb.db.SetSeam(nullptr);
  EXPECT_EQ(controller->messages.back(), End(-6));
  const std::string folder = std::filesystem::path(jdb.folder().db_path()).parent_path().string();
  ASSERT_FALSE(logLines.empty());
  EXPECT_EQ(logLines.back().rfind("Failed: ", 0), 0u) << logLines.back();
  EXPECT_NE(logLines.back().find("code -6 \"disk full: no space left in " + folder +
                                 "\": the disk of the data folder is full (the text names the folder)"),
            std::string::npos)
      << logLines.back();
  EXPECT_FALSE(jdb.db.InTransaction());
}

TEST_F(Rollback, FailedPayoutSaveStoresNoPayout) {
  SetUpBasic();
  browser.pages[kPayouts].tables = {MakeTable({{"Date", "Start", "End", "Amount"},
                                               {"2024-03-01", "", "", "5"},
                                               {"2024-03-02", "", "", "6"}})};
  jdb.folder().RawExec(
      "CREATE TRIGGER second_payout BEFORE INSERT ON payout WHEN (SELECT count(*) FROM payout)>0 "
      "BEGIN SELECT RAISE(ABORT,'blocked'); END;");
  RunJob();
  EXPECT_EQ(controller->messages.back(), End(-6));
  EXPECT_EQ(jdb.folder().RawQuery("SELECT count(*) FROM payout"), (std::vector<std::string>{"0"}));
  jdb.folder().RawExec("BEGIN IMMEDIATE; DELETE FROM payout; COMMIT;");
}

}  // namespace
}  // namespace jrtest
