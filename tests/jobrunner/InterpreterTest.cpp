// The interpreter (entry lines, steps, jumps, expansion), the page-matching and capture
// steps, the trace format and the program loading of the job runner, on the steps
// program of the fixture.
#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "db/AccParams.h"
#include "db/Base64.h"
#include "jobrunner/SaveRows.h"
#include "tests/jobrunner/Fakes.h"

namespace jrtest {
namespace {

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Account 42 of the steps program (241) with member item 43 (242).
class StepsJob : public JobFixture {
 protected:
  void SetUp() override {
    jdb.AddAccount(42, 42, 241);
    jdb.AddAccount(43, 42, 242);
    SetAccParam(jdb.db, "login", "al ice", false, 42);
    SetAccParam(jdb.db, "pass", "s3cret", false, 42);
    Make().SetBrowser(browser);
    item = &LoadItem();
    member = &item->children.front();
  }
  BrowserResult Run(int line) { return runner->RunProgram(line, item->account, *item, step); }
  BrowserResult RunMember(int line) { return runner->RunProgram(line, member->account, *member, step); }

  ProgramTreeItem* item = nullptr;
  ProgramTreeItem* member = nullptr;
  StepContext step;
};

class Interpreter : public StepsJob {};

TEST_F(Interpreter, EntryLinesGiveTheirResults) {
  struct Case {
    int line;
    BrowserResult result;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {100, {0, ""}, {}},
      {110, {-7, ""}, {}},                                         // whatever the steps say
      {120, {-2, ""}, {}},                                         // -2 on the entry line
      {130, {0, ""}, {"Navigate(https://site.test/a)"}},           // -2 elsewhere ends normally
      {150, {-10, ""}, {}},                                        // despite the failure step
      {160, {-1, ""}, {}},                                         // goto itself
      {170, {-5, ""}, {}},                                         // goto 180
      {190, {-1, "line 195 not found (jump from line 190)"}, {}},  // OpGoto to i = 195
      {999, {-2, ""}, {}},                                         // no such entry line
  };
  step.loop[0] = "195";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    browser.calls.clear();
    EXPECT_EQ(Run(c.line), c.result);
    EXPECT_EQ(browser.PageCalls(), c.calls);
  }
  // Every run starts at the top document; the header record carries the range.
  EXPECT_TRUE(Contains(browser.calls, "ResetSelection()"));
  EXPECT_EQ(runner->trace().front().line, -1);
  EXPECT_EQ(runner->trace().front().programId, 241);
}

// A fault of the browser or the page (a page command that timed out, a lost browser, a
// page that did not load or whose address never answered, a page led to about:blank,
// any failure on such a load's error page, also in the frame OpSelectFrame chose) is no
// answer of the site: the run ends with it and never takes the failure step, which a
// program may use for "nothing here". Other failures, an empty answer of an HTTP error
// status and a load still waiting for parts of a page that came among them, take it.
TEST_F(Interpreter, AFaultOfTheBrowserOrThePageEndsTheRunWithoutItsFailureStep) {
  const std::string refused = "net::ERR_CONNECTION_REFUSED https://site.test/next";
  struct Case {
    const char* what;
    BrowserResult click;       // what the step answers
    std::string topLoadError;  // the page is the error page of that load
    BrowserResult run;         // how the run ends
    std::string frameLoadError = {};  // the chosen frame is the error page of a load
  };
  const Case cases[] = {
      {"an address that never answered", {-8, "no answer: https://site.test/next"}, "",
       {-8, "no answer: https://site.test/next"}},
      {"a page that came and still loads a part", {-8, "still loading: https://site.test/a.css"}, "", {-9, ""}},
      {"a click that led to about:blank", {-1, "about:blank"}, "about:blank", {-1, "about:blank"}},
      {"nothing found in a frame whose load failed", {-1, ""}, "", {-1, ""}, refused},
      {"nothing found in a frame whose answer was an HTTP error", {-1, ""}, "", {-9, ""},
       "net::ERR_HTTP_RESPONSE_CODE_FAILURE https://site.test/frame"},
      {"a page command that timed out", {-11, "the page did not answer within 30 seconds"}, "",
       {-11, "the page did not answer within 30 seconds"}},
      {"a renderer that ended", {-49, "https://site.test/a"}, "", {-49, "https://site.test/a"}},
      {"a load that failed", {-1, refused}, refused, {-1, refused}},
      {"a certificate refused", {-1, "net::ERR_CERT_DATE_INVALID https://site.test/a"}, "",
       {-1, "net::ERR_CERT_DATE_INVALID https://site.test/a"}},
      {"nothing found on a load's error page", {-1, ""}, refused, {-1, ""}},
      {"nothing found", {-1, ""}, "", {-9, ""}},
      {"an empty answer of an HTTP error", {-1, ""}, "net::ERR_HTTP_RESPONSE_CODE_FAILURE https://site.test/a",
       {-9, ""}},
      {"another failure code", {-48, ""}, "", {-9, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    browser.topLoadError = c.topLoadError;
    browser.frameLoadError = c.frameLoadError;
    browser.onCall = [&](const std::string& op, const std::string&) -> std::optional<BrowserResult> {
      if (op == "ClickLink") return c.click;
      return std::nullopt;
    };
    EXPECT_EQ(Run(320), c.run);
    EXPECT_EQ(runner->trace().back().line, c.run.code == -9 ? 325 : 320);
  }
}

// A table cell that does not read is a broken answer, never the site's "nothing here":
// the read's failure step (line 335) is not taken, the run ends with the cell's failure
// and nothing of the table is kept. A page without the table takes the failure step.
TEST_F(Interpreter, ACellThatDoesNotReadEndsTheRunWithoutItsFailureStep) {
  StepEntry& entry = step.entries.emplace_back(MakeStepEntry(item->account, *item));
  step.current = &entry;
  const TableMatrix bad = MakeTable({{"Date", "Sales"}, {"2026-03-01", "5"}, {"2026-03-02", "n/a"}});
  struct Case {
    const char* what;
    std::vector<TableMatrix> tables;
    BrowserResult run;
  };
  const Case cases[] = {
      {"a cell that does not read", {bad}, {-53, "{} *P c=1,2"}},
      {"no table with the columns", {MakeTable({{"Name", "Sales"}, {"x", "1"}})}, {-9, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    browser.defaultPage.tables = c.tables;
    browser.Navigate("about:reset");  // the tables from the first again
    EXPECT_EQ(Run(330), c.run);
    EXPECT_TRUE(entry.collected.empty());
    if (c.run.code == -9) continue;
    EXPECT_EQ(runner->trace().back().line, 330);
  }
}

TEST_F(Interpreter, ReturnOfTextThatIsNoNumberThrows) {
  EXPECT_THROW(
      {
        try {
          Run(140);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "invalid stoi argument");
          throw;
        }
      },
      std::invalid_argument);
}

TEST_F(Interpreter, GotoRewriteStaysForTheItemOnly) {
  const CachedProgram& own = runner->GetProgram(item->account, *item);
  const CachedProgram& other = runner->GetProgram(member->account, *member);
  const int index = own.program.FindLine(170);
  EXPECT_EQ(Run(170).code, -5);
  EXPECT_EQ(own.program.lines[index].success, 10);
  EXPECT_EQ(other.program.lines[index].success, 0);
  EXPECT_EQ(Run(170).code, -5);  // a later run follows the rewritten line
  EXPECT_EQ(RunMember(170).code, -5);
}

TEST_F(Interpreter, StopMakesTheNextLineReturnWithoutTouchingTheBrowser) {
  browser.onCall = [this](const std::string& op, const std::string&) -> std::optional<BrowserResult> {
    if (op == "Navigate") runner->RequestStop();
    return std::nullopt;
  };
  EXPECT_EQ(Run(130).code, -4);
  EXPECT_EQ(browser.PageCalls(), (std::vector<std::string>{"Navigate(https://site.test/a)", "Abort()"}));
  EXPECT_EQ(runner->trace().back().line, 131);
  EXPECT_EQ(runner->trace().back().code, -4);
}

TEST_F(Interpreter, ValuesThatHoldTheirOwnPlaceholderAreInsertedAsTheyStand) {
  SetAccParam(jdb.db, "loop", "{{=loop}}", false, 42);
  browser.cookies = {{"SID", "{{$cookie:SID}}"}, {"SID2", "v"}};
  EXPECT_EQ(Run(200).code, 0);
  EXPECT_EQ(browser.PageCalls().back(), "Navigate(https://site.test/{{=loop}})");
  EXPECT_EQ(Run(210).code, 0);
  EXPECT_EQ(browser.PageCalls().back(), "Navigate(https://site.test/{{$cookie:SID}})");
  step.loop[0] = "SID2";  // the inner variable completes the outer one
  EXPECT_EQ(Run(220).code, 0);
  EXPECT_EQ(browser.PageCalls().back(), "Navigate(https://site.test/v)");
}

TEST_F(Interpreter, ParameterValuesExpandAgainButTextsFromPagesDoNot) {
  SetAccParam(jdb.db, "token", "{{=pass}}{{$cookie:SID}}", false, 42);
  SetAccParam(jdb.db, "nest", "{{=login}}:{{$cookie:SID}}", false, 42);
  browser.cookies = {{"SID", "v"}};
  EXPECT_EQ(Run(240).code, 0);
  EXPECT_EQ(browser.PageCalls().back(), "Navigate(https://site.test/{{=pass}}{{$cookie:SID}}/al ice:v)");
}

// The secret values of the address a line goes to are masked from then on, in the
// snapshot too, also when the page ends up at another address.
TEST_F(Interpreter, TheSecretValuesOfANavigationAreMaskedFromThenOn) {
  SetAccParam(jdb.db, "loop", "home?sid=NavSecret77&page=2#access_token=FragSecret3", false, 42);
  EXPECT_EQ(Run(200).code, 0);
  EXPECT_EQ(browser.PageCalls().back(), "Navigate(https://site.test/home?sid=NavSecret77&page=2#access_token=FragSecret3)");
  EXPECT_EQ(browser.snapshotSecrets, (std::vector<std::string>{"FragSecret3", "NavSecret77"}));
}

TEST_F(Interpreter, PlaceholdersOfTheMemberComeFromItsAccountAndParentProgram) {
  EXPECT_EQ(RunMember(230).code, 0);
  // "site" of the parent program, the login percent-encoded, the currency of the
  // account's main program.
  EXPECT_EQ(browser.PageCalls().back(), "Navigate(https://site.test/steps/al%20ice/EUR/)");
}

TEST_F(Interpreter, RowLoopRepeatsItsLineUntilTheRowsRunOut) {
  browser.defaultPage.tables = {MakeTable({{"Other"}}),
                                MakeTable({{"Date", "Sales"}, {"2024-03-01", "3"}, {"2024-03-02", "4"}})};
  StepEntry entry = MakeStepEntry(member->account, *member);
  step.current = &entry;
  EXPECT_EQ(RunMember(300).code, 0);
  ASSERT_EQ(entry.collected.size(), 2u);
  EXPECT_EQ(entry.collected[1].salesNum, 4);
  // Without a current entry the end test cannot count rows.
  step.current = nullptr;
  EXPECT_EQ(RunMember(303).code, -1);
}

// ---- page-matching and capture steps ----

class PageSteps : public StepsJob {};

TEST_F(PageSteps, PageTextMatchesWithoutCaseAndDumpsOnlyWhenAsked) {
  browser.defaultPage.text = "WELCOME, al ice";
  browser.defaultPage.html = "<B>welcome</B>";
  EXPECT_EQ(Run(402).code, 0);
  EXPECT_EQ(Run(410).code, 0);
  EXPECT_EQ(browser.PageCalls(), (std::vector<std::string>{"GetText(2)", "GetText(0)"}));
  browser.defaultPage.text = "ÄPFEL";  // caseless beyond ASCII
  EXPECT_EQ(Run(405).code, 0);
  browser.defaultPage.text = "Wrong password s3cret";
  EXPECT_EQ(Run(402), (BrowserResult{-51, ""}));

  JobRunnerOptions options;
  options.fullLog = true;
  Make(options).SetBrowser(browser);
  runner->AddSecret("s3cret");
  const BrowserResult r = runner->RunProgram(402, item->account, *item, step);
  EXPECT_EQ(r.code, -51);
  EXPECT_EQ(r.text, Base64EncodeToString("Wrong password ***", 18));
}

TEST_F(PageSteps, ExtractByRegexStoresRowsByMode) {
  browser.defaultPage.html = "<td>2024-03-01</td><td>3</td>\n<td>2024-03-02</td><td>4</td>";
  StepEntry entry = MakeStepEntry(member->account, *member);
  step.current = &entry;
  step.dfrom = 19700;
  EXPECT_EQ(Run(420).code, 0);  // every match
  EXPECT_EQ(entry.collected.size(), 2u);
  entry.collected.clear();
  EXPECT_EQ(Run(430).code, 0);  // the first match, dated dfrom
  ASSERT_EQ(entry.collected.size(), 1u);
  EXPECT_EQ(entry.collected[0].sDate, 19700);
  EXPECT_EQ(entry.collected[0].salesNum, 3);

  browser.defaultPage.text = "abc";
  EXPECT_EQ(Run(440).code, 0);  // empty matches move on and end
  EXPECT_EQ(Run(450), (BrowserResult{-1, "1:"}));
  browser.calls.clear();
  EXPECT_EQ(Run(460), (BrowserResult{-1, ""}));  // source 7: the page is not read
  EXPECT_TRUE(browser.PageCalls().empty());
  browser.defaultPage.html = "nothing here";
  EXPECT_EQ(Run(420), (BrowserResult{-1, "o=0"}));
  browser.defaultPage.html = "b=x;";
  EXPECT_EQ(Run(470).code, -1);
  EXPECT_EQ(Run(470).text.substr(0, 2), "2:") << "group 1 did not take part; group 2 failed";
}

TEST_F(PageSteps, CaptureVariableStoresWhereItsNameSays) {
  const std::string script = R"(document.querySelector("input[name='a\"b'").value)";
  browser.scriptValues[script] = "tok";
  EXPECT_EQ(Run(502).code, 0);
  EXPECT_EQ(browser.PageCalls().back(), "GetText(10\x04" + script + ")");
  EXPECT_EQ(runner->sessid()[1], "tok");

  browser.defaultPage.html = "<a ID=42;>";
  EXPECT_EQ(Run(510).code, 0);  // caseless, the template's \1
  EXPECT_EQ(runner->sessid()[0], "<42>");

  step.loop[0] = "pass";  // a name made from page text is refused
  EXPECT_EQ(Run(520), (BrowserResult{-1, ""}));
  EXPECT_EQ(jdb.db.GetAccParam("pass", 42), "s3cret");

  EXPECT_EQ(Run(530).code, 0);
  EXPECT_EQ(jdb.db.GetAccParam("token", 42), "42");
  EXPECT_FALSE(jdb.db.InTransaction());

  browser.defaultPage.html = "<b=7;>";
  EXPECT_EQ(Run(515).code, 0);  // the groups keep their numbers
  EXPECT_EQ(runner->sessid()[0], "[|7]");
}

TEST_F(PageSteps, CalcStoresExactResultsAndRefusesTextAsNumber) {
  EXPECT_EQ(Run(540).code, 0);
  EXPECT_EQ(step.loop[0], "2147483648");
  EXPECT_EQ(Run(550).code, 0);
  EXPECT_EQ(jdb.db.GetAccParam("token", 42), "ab");
  EXPECT_THROW(Run(560), std::invalid_argument);
}

TEST_F(PageSteps, FailedParameterStoreKeepsTheOldValue) {
  SetAccParam(jdb.db, "token", "old", false, 42);
  jdb.folder().RawExec(
      "CREATE TRIGGER no_param BEFORE INSERT ON accparam BEGIN SELECT RAISE(ABORT,'blocked'); END;");
  browser.defaultPage.html = "id=7;";
  EXPECT_THROW(Run(530), QDatabaseException);
  EXPECT_FALSE(jdb.db.InTransaction());
  EXPECT_EQ(jdb.db.GetAccParam("token", 42), "old");
}

// ---- trace, saves, program options ----

std::int64_t LocalTime(int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 10;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

TEST(Trace, RecordsFormatAsTheSnapshotShowsThem) {
  ProgramTraceRecord line{7, LocalTime(12, 34, 56), 10, {"S1", "", "S3"}, {"a", "", ""}, -1, "x"};
  EXPECT_EQ(FormatTraceRecord(line), "7 | 10 | 12:34:56 | i:a | sid:S1 |T sid3:S3 |T -1 |T x \r\n");
  ProgramTraceRecord header{7, LocalTime(12, 34, 56), -1, {}, {}, 0, "19000-19002"};
  EXPECT_EQ(FormatTraceRecord(header), "7 | -1 | 12:34:56 | 0 |T 19000-19002 \r\n");
}

TEST(Trace, SecretsAreMaskedInEveryForm) {
  SecretMask mask;
  mask.Add("p a\"ss");
  EXPECT_EQ(mask.Apply("x p a\"ss y p%20a%22ss z p a\\\"ss w p a&quot;ss"), "x *** y *** z *** w ***");
  EXPECT_EQ(SecretMask().Apply("as is"), "as is");

  // One secret in every form a page, an address, a script or a log holds it.
  const std::string secret = "f&rm p@ss+2 \"<\xC3\xA9>/'";
  const std::pair<const char*, std::string> forms[] = {
      {"as it stands", secret},
      {"percent-encoded", "f%26rm%20p%40ss%2B2%20%22%3C%C3%A9%3E%2F%27"},
      {"form-encoded", "f%26rm+p%40ss%2B2+%22%3C%C3%A9%3E%2F%27"},
      {"HTML text", "f&amp;rm p@ss+2 \"&lt;\xC3\xA9&gt;/'"},
      {"HTML attribute", "f&amp;rm p@ss+2 &quot;<\xC3\xA9>/'"},
      {"JSON", "f&rm p@ss+2 \\\"<\xC3\xA9>/'"},
      {"JSON, ASCII only", "f&rm p@ss+2 \\\"<\\u00e9>/'"},
      {"JSON with \\/", "f&rm p@ss+2 \\\"<\\u00e9>\\/'"},
      {"single-quoted script string", "f&rm p@ss+2 \"<\xC3\xA9>/\\'"},
  };
  const SecretMask one({secret});
  for (const auto& [what, form] : forms) EXPECT_EQ(one.Apply("<" + form + ">"), "<***>") << what;
}

TEST(SaveRows, ConditionsAndSummary) {
  const std::int64_t ids[] = {43, 44};
  EXPECT_EQ(RangeDeleteCondition(ids, 19000, 19002), " (accitem_id IN(43,44))  AND sdate>=19000 AND sdate<=19002");
  EXPECT_EQ(SaveSummary(2, 3, 1), "OK (jcnt=2,s=3,d=1)");
}

TEST_F(Interpreter, SnapshotKeepsTheLastTwoRecordsUnlessAskedForAll) {
  for (int line : {100, 110, 120}) Run(line);
  ASSERT_EQ(runner->trace().size(), 6u);
  runner->SaveJobSnapshot();
  EXPECT_EQ(runner->trace().size(), 2u);
  EXPECT_EQ(browser.shownText.find("241 | -1 | "), 0u);
  EXPECT_NE(browser.shownText.find("241 | 120 | "), std::string::npos);
  EXPECT_EQ(browser.mhtPath, "");  // no snapshot file without a path
}

class ProgramOptions : public JobFixture {};

TEST_F(ProgramOptions, FirstLineOfTheProgramSetsTheBrowserOptions) {
  jdb.AddAccount(42, 42, 251);
  BrowserOptions options;
  EXPECT_TRUE(Make().PrepareJob(options));
  EXPECT_EQ(options, (BrowserOptions{true, "Agent/1.0", false, true}));

  jdb.AddAccount(50, 50, 241);  // its first line is no opcode 33
  JobRunnerOptions other;
  other.accountItemId = 50;
  BrowserOptions none{true, "x", true, true};
  EXPECT_TRUE(Make(other).PrepareJob(none));
  EXPECT_EQ(none, BrowserOptions());
}

}  // namespace
}  // namespace jrtest
