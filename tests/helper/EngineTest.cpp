// The helper's interpreter and page engine against a scripted page: program runs,
// trace and line log, the opcodes of the interpreter, and each page operation's
// reading of its argument and of the page.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "db/DayNumber.h"
#include "db/EngineCode.h"
#include "download/Failures.h"
#include "download/TextFields.h"
#include "helper/CrashTrace.h"
#include "helper/HelperEngine.h"
#include "tests/helper/FakePage.h"
#include "tests/helper/ProgramText.h"

namespace {

using namespace helper;
using helpertest::FakeDocument;
using helpertest::FakeForm;
using helpertest::FakePage;
using helpertest::TestStop;

const std::string A(1, kCh4);
const std::string G(1, kCh3);

using helpertest::Line;
using helpertest::ProgramText;

int Day(int y, int m, int d) { return DateToDayNumber(y, m, d); }

// The clock: 2024-03-10 18:00 UTC (the helper's today is 10 March).
std::chrono::system_clock::time_point FixedNow() {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 10} + hours{18};
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNowFunction(&FixedNow);
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    engine_->SetStopSource(&stop_);
  }
  void TearDown() override { SetNowFunction(nullptr); }

  // Loads the program of item 0 (account 40) and, optionally, more accounts.
  void Load(const std::vector<Line>& lines, int subacc = 0) {
    engine_->LoadProgram(ProgramText(lines));
    CAccountItem account;
    account.accitem_id = 40;
    account.account_id = 40;
    engine_->AddAccount(account, 0, subacc);
    engine_->ResetRows();
  }
  int Run(int entry, int subacc = 0) {
    CSystemItem program;
    program.system_id = 7;
    program.subacc = subacc;
    return engine_->RunProgram(entry, program, 0);
  }
  // One line (line 10) with the opcode and argument; line 11 ends the run.
  int RunOne(int opcode, const std::string& argument) {
    Load({{10, opcode, argument, 1, 0}, {11, 11, ""}});
    return Run(10);
  }
  std::vector<CStatRow>& Rows(int account = 0) { return engine_->accounts()[static_cast<std::size_t>(account)].collected; }
  // The result of one operation in a fresh engine on the same page.
  int Result(int opcode, const std::string& argument) {
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    engine_->SetStopSource(&stop_);
    return RunOne(opcode, argument);
  }
  bool Did(const std::string& action) const {
    return std::find(page_.actions.begin(), page_.actions.end(), action) != page_.actions.end();
  }

  std::string session_;
  FakePage page_;
  NetworkSettings network_;
  TestStop stop_;
  std::unique_ptr<CEngineIE> engine_;
};

// ---- runs, trace and log ----

// The address of a navigation goes to the job's mask before the page loads, fragment
// and all (the page's own address has none).
TEST_F(EngineTest, ANavigationTellsItsAddressFirst) {
  std::vector<std::string> told;
  engine_->SetAddressSink([&](std::string_view address) {
    told.emplace_back(address);
    EXPECT_TRUE(page_.actions.empty());
  });
  RunOne(0, "http://site.test/home?sid=NavSecret77#t=FragSecret3");
  EXPECT_EQ(told, std::vector<std::string>{"http://site.test/home?sid=NavSecret77#t=FragSecret3"});
}

TEST_F(EngineTest, MissingEntryGivesMinusTwoWithTwoRecords) {
  Load({{10, 19, ""}});
  EXPECT_EQ(Run(100), -2);
  ASSERT_EQ(engine_->trace().size(), 2u);
  EXPECT_EQ(engine_->trace()[0].line, -1);
  EXPECT_EQ(engine_->trace()[0].text, "0-0");
  EXPECT_EQ(engine_->trace()[1].line, 100);
  EXPECT_EQ(engine_->trace()[1].result, -2);
  EXPECT_EQ(engine_->lineLog(), ">0/100 +\r\n");
}

TEST_F(EngineTest, AStepToAMissingLineFailsNamingTheLine) {
  Load({{10, 19, "", 1, 0}});
  EXPECT_EQ(Run(10), -1);
  ASSERT_EQ(engine_->trace().size(), 3u);
  EXPECT_EQ(engine_->trace().back().line, 11);
  EXPECT_EQ(engine_->trace().back().result, -1);
  EXPECT_EQ(engine_->trace().back().text, "line 11 not found (jump from line 10)");
}

TEST_F(EngineTest, MinusTwoFromAStepOfAnotherLineEndsNormally) {
  Load({{10, 19, "", 1, 0}, {11, 11, "-2"}});
  EXPECT_EQ(Run(10), 0);
  EXPECT_EQ(engine_->trace().back().line, 10);
}

TEST_F(EngineTest, ReturnValues) {
  struct Case {
    std::string argument;
    int result;
  };
  const Case cases[] = {{"-9", -9}, {"0", 0}, {"", 0}, {"x", 0}, {" 5", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    EXPECT_EQ(RunOne(11, c.argument), c.result);
  }
}

TEST_F(EngineTest, GotoRewritesItsLineForTheWholeJob) {
  Load({{150, 16, "200"}, {200, 11, "4"}});
  EXPECT_EQ(Run(150), 4);
  EXPECT_EQ(engine_->programs()[0].lines[0].success, 50);
  EXPECT_EQ(Run(150), 4);  // still jumps to 200
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  Load({{150, 16, "150"}});
  EXPECT_EQ(Run(150), -1);  // a jump to itself
}

TEST_F(EngineTest, UnsupportedOpcodesTakeTheFailureStep) {
  Load({{10, 17, "", 5, 2}, {12, 42, "", 5, 2}, {14, 11, "3"}, {15, 11, "-3"}});
  EXPECT_EQ(Run(10), 3);
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  EXPECT_EQ(RunOne(42, ""), -10);
}

TEST_F(EngineTest, ExpansionFailuresEndTheRunWithoutTheFailureStep) {
  struct Case {
    std::string argument;
    int result;
    bool logged;
  };
  const Case cases[] = {
      {"{{$x}}", -1, true},           // unknown name
      {"{{$dfrom:%+1x}}", -1, true},  // bad shift
      {"{{$pDate}}", -1, false},      // no payout: not logged
      {"{{$cookie:none}}", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    Load({{10, 19, c.argument, 5, 5}, {15, 11, "7"}});
    EXPECT_EQ(Run(10), c.result);
    EXPECT_EQ(engine_->lineLog().find("!p\r\n") != std::string::npos, c.logged) << engine_->lineLog();
  }
}

TEST_F(EngineTest, VariablesInTheHelperDialect) {
  page_.doc().cookies = {{"sid", "c1"}};
  Load({{10, 37, "i" + A + ":=" + A + "a" + G + "1"},
        {11, 37, "j" + A + ":=" + A + "{{$I}}" + G + "{{$cookie:sid}}"},
        {12, 37, "sessid" + A + ":=" + A + "{{$s}}" + G + "x"},
        {13, 37, "{{$version}}" + A + ":=" + A + "{{$today}}" + G + ""},
        {14, 11, "0"}});
  EXPECT_EQ(Run(10), 0);
  EXPECT_EQ(engine_->step().loop[0], "a1");
  EXPECT_EQ(engine_->step().loop[1], "a1c1");
  EXPECT_EQ(session_, "x");  // the session text belongs to the helper
  EXPECT_EQ(engine_->trace()[2].variables, (std::vector<std::string>{"a1", ""}));
}

TEST_F(EngineTest, ACookieHoldingItsOwnPlaceholderIsInsertedAsItStands) {
  page_.doc().cookies = {{"c", "{{$cookie:c}}"}};
  EXPECT_EQ(RunOne(19, "{{$cookie:c}}"), 0);
}

TEST_F(EngineTest, StopAtALineStart) {
  stop_.stop = true;
  EXPECT_EQ(RunOne(19, ""), -4);
  ClearCrashTrace();
  stop_.stop = false;
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  engine_->SetStopSource(&stop_);
  // A stop during a wait ends the line with "S".
  stop_.onCheck = [&] { stop_.stop = stop_.checks > 3; };
  Load({{10, 27, "100000" + A + "0"}});
  EXPECT_EQ(Run(10), -4);
  EXPECT_NE(engine_->lineLog().find("S\r\n"), std::string::npos);
  EXPECT_EQ(CrashTraceText(), "\r\nP7,10");
}

TEST_F(EngineTest, MissingBodyIsLoggedAsAMissingObject) {
  page_.doc().hasBody = false;
  EXPECT_EQ(RunOne(13, "x"), -1);
  EXPECT_NE(engine_->lineLog().find("!ce 80004003\r\n"), std::string::npos) << engine_->lineLog();
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  EXPECT_EQ(RunOne(41, "throw 1"), -1);
  EXPECT_NE(engine_->lineLog().find("!ce 80004005\r\n"), std::string::npos);
}

// ---- interpreter opcodes ----

TEST_F(EngineTest, KeepRowsInRangeAndEndIfRows) {
  Load({{10, 32, "1"}});
  engine_->SetRange(Day(2024, 5, 1), Day(2024, 5, 31));
  Rows().push_back(CStatRow(Day(2024, 4, 30)));
  Rows().push_back(CStatRow(Day(2024, 6, 1)));
  EXPECT_EQ(Run(10), -7);
  EXPECT_TRUE(Rows().empty());
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  Load({{10, 15, "2"}});
  Rows().push_back(CStatRow(Day(2024, 4, 30)));
  EXPECT_EQ(Run(10), -1);
  Rows().push_back(CStatRow(Day(2024, 5, 30)));
  EXPECT_EQ(Run(10), 0);
}

TEST_F(EngineTest, AddStatRowOnceAndUnknownAccounts) {
  Load({{10, 19, ""}});
  Run(10);
  CStatRow row(Day(2024, 3, 1));
  row.accitem_id = 40;
  row.salesNum = 1;
  EXPECT_EQ(engine_->AddStatRow(row, true), 0);
  EXPECT_EQ(engine_->AddStatRow(row, true), 0);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].salesNum, 1);
  EXPECT_EQ(engine_->AddStatRow(row, false), 0);
  EXPECT_EQ(Rows()[0].salesNum, 2);
  row.accitem_id = 999;
  EXPECT_EQ(engine_->AddStatRow(row, false), -52);
}

TEST_F(EngineTest, PeriodToDailyNeedsTheDatabase) {
  Load({{10, 28, "1" + A + "salesNum"}});
  Rows().push_back(CStatRow(Day(2024, 3, 1)));
  EXPECT_EQ(Run(10), -1);
}

TEST_F(EngineTest, SetPeriodHalfMonth) {
  Load({{10, 26, "2"}, {11, 11, ""}});
  engine_->SetRange(Day(2024, 3, 15), 0);
  EXPECT_EQ(Run(10), 0);
  EXPECT_EQ(engine_->rangeStart(), Day(2024, 3, 1));
  EXPECT_EQ(engine_->rangeEnd(), Day(2024, 3, 15));
}

// ---- navigation ----

TEST_F(EngineTest, NavigatePostsAndGetsForms) {
  struct Case {
    std::string argument;
    std::string action;
  };
  const std::string data = "user" + A + "a b" + A + "pass" + A + "x&y~";
  const Case cases[] = {
      {"login.php" + G + "1" + G + data,
       "navigate POST http://site.test/dir/login.php user=a+b&pass=x%26y%7E [Content-Type: "
       "application/x-www-form-urlencoded]"},
      {"login.php" + G + "0" + G + data, "navigate GET http://site.test/dir/login.php?user=a+b&pass=x%26y%7E"},
      {"https://other.test/x?q=1" + G + "0" + G + "a" + A + "1", "navigate GET https://other.test/x?q=1?a=1"},
      {"/api" + G + "1" + G + "{\"a\":1}" + G + "Content-Type: application/json",
       "navigate POST http://site.test/api {\"a\":1} [Content-Type: application/json]"},
      {"/x" + G + "1", "navigate GET http://site.test/x"},  // no body, no post data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    page_.actions.clear();
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    EXPECT_EQ(RunOne(0, c.argument), 0);
    ASSERT_EQ(page_.actions.size(), 1u);
    EXPECT_EQ(page_.actions[0], c.action);
  }
}

TEST_F(EngineTest, NavigateWaitsForTheInteractiveStateWithModeEleven) {
  page_.onNavigate = [](FakePage& p, const NavigateRequest&) { p.doc().readyState = "interactive"; };
  Load({{10, 0, "/a" + G + "11"}, {11, 19, ""}, {12, 11, ""}});
  EXPECT_EQ(Run(10), 0);
}

TEST_F(EngineTest, WaitReadyLooksBeforeItWaitsForTheNextEvent) {
  // Each wait of the pump ends early at the browser's next event; a page that is ready
  // must not cost one.
  struct Case {
    const char* what;
    std::string state;
    int busyLooks;  // looks that find the page busy
    std::vector<long long> waits;
  } cases[] = {
      {"ready at once", "complete", 0, {0}},
      {"interactive is enough", "interactive", 0, {0}},
      {"busy at the first look", "complete", 1, {0, 200}},
      {"busy twice", "complete", 2, {0, 200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page_.doc().readyState = c.state;
    page_.busy = c.busyLooks > 0;
    int looks = 0;
    stop_.waits.clear();
    stop_.onCheck = [&] {
      if (looks++ == c.busyLooks) page_.busy = false;
    };
    EXPECT_EQ(engine_->Attach(), 0);
    EXPECT_EQ(stop_.waits, c.waits);
  }
}

TEST_F(EngineTest, ClickElementWaitTimesOut) {
  page_.doc().elements["a"] = {"<a id=x>"};
  page_.busy = true;
  page_.pendingUrls = "http://silent.test/login\r\nhttp://silent.test/a.css";
  // One second of waiting, then -8 with "Timeout:"; the failure names what was loading.
  EXPECT_EQ(RunOne(21, "a" + A + "id=x" + A + "0" + A + "0" + A + "0" + A + "1"), -8);
  EXPECT_NE(engine_->lineLog().find("Timeout:\r\n"), std::string::npos);
  EXPECT_EQ(engine_->trace().back().text, "still loading: http://silent.test/login, http://silent.test/a.css");
}

// A wait ends on what will not change: a document whose load broke off (a connection
// reset mid-page, its ready state "loading" for ever) fails the navigation with its
// error, and a document that has not answered for 120 seconds (its own script keeps the
// renderer busy) fails the line with the page call's words and -11, busy or not.
TEST_F(EngineTest, AWaitEndsOnABrokenLoadAndOnADocumentThatDoesNotAnswer) {
  page_.doc().readyState = "loading";
  page_.topLoadError = "net::ERR_CONNECTION_RESET http://site.test/dir/page.html";
  EXPECT_EQ(RunOne(0, "/next"), -1);
  EXPECT_EQ(engine_->trace().back().text, page_.topLoadError);

  // Still loading: the document is asked only whether it answers.
  page_ = FakePage();
  page_.busy = true;
  page_.unanswered = true;
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  engine_->SetStopSource(&stop_);
  EXPECT_EQ(RunOne(0, "/next"), kPageTimeoutCode);
  EXPECT_EQ(engine_->trace().back().text, "the page did not answer within 120 seconds");
}

// A fault of the page (a page call it did not answer in time, a page that did not load,
// an address that never answered, a page led to about:blank, any failure on the error
// page of such a load, also in the frame OpSelectFrame chose) is no answer of the site:
// the run ends with it, never through its failure step, which a program may use for
// "nothing here" (line 15). Any other failure, on an empty answer of an HTTP error status
// too, and a load still waiting for parts of a page that came, takes it.
TEST_F(EngineTest, AFaultOfThePageEndsTheRunWithoutItsFailureStep) {
  const std::string read = "1" + A + "1" + G + "1" + A + "{{!rawHits:i}}" + A + "H";
  const std::string refused = "net::ERR_CONNECTION_REFUSED http://site.test/next";
  const std::string click = "a" + A + "id=x" + A + "0" + A + "0" + A + "0" + A + "1";  // waits 1 s
  struct Case {
    const char* what;
    std::function<void(FakePage&)> arrange;
    int opcode;
    std::string argument;
    int result;
    std::string text;  // of the failing line
  };
  const Case cases[] = {
      {"a table read the page does not answer", [](FakePage& p) { p.unanswered = true; }, 14, read,
       kPageTimeoutCode, "the page did not answer within 30 seconds"},
      {"a click whose page did not load",
       [&](FakePage& p) {
         p.doc().anchors = {{"http://site.test/next", "Next", "Next"}};
         p.topLoadError = refused;
       },
       6, "next", -1, refused},
      {"nothing found on the error page of a load", [&](FakePage& p) { p.topLoadError = refused; }, 13, "Welcome",
       -1, ""},
      {"nothing found", [](FakePage&) {}, 13, "Welcome", -9, ""},
      {"nothing found on an empty answer of an HTTP error",
       [](FakePage& p) { p.topLoadError = "net::ERR_HTTP_RESPONSE_CODE_FAILURE http://site.test/x"; }, 13, "Welcome",
       -9, ""},
      {"a click whose address never answered",
       [](FakePage& p) {
         p.doc().elements["a"] = {"<a id=x>"};
         p.busy = true;
         p.pendingUrls = "http://site.test/report";
         p.unansweredDocument = "http://site.test/report";
       },
       21, click, -8, "no answer: http://site.test/report"},
      {"a click whose page came and still loads a part",
       [](FakePage& p) {
         p.doc().elements["a"] = {"<a id=x>"};
         p.busy = true;
         p.pendingUrls = "http://site.test/a.css";
       },
       21, click, -9, ""},
      {"a click that led to about:blank",
       [](FakePage& p) {
         p.doc().anchors = {{"about:blank", "Next", "Next"}};
         p.topLoadError = "about:blank";
       },
       6, "blank", -1, "about:blank"},
      {"nothing found in a frame whose load failed",
       [&](FakePage& p) {
         p.documents.emplace_back();
         p.current = 1;
         p.frameLoadError = refused;
       },
       13, "Welcome", -1, ""},
      {"nothing found in a frame that loaded", [](FakePage& p) {
         p.documents.emplace_back();
         p.current = 1;
       },
       13, "Welcome", -9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_ = FakePage();
    c.arrange(page_);
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    engine_->SetStopSource(&stop_);
    Load({{10, c.opcode, c.argument, 1, 5}, {11, 11, "0"}, {15, 11, "-9"}});
    EXPECT_EQ(Run(10), c.result);
    if (c.result == -9) continue;
    EXPECT_EQ(engine_->trace().back().line, 10);
    EXPECT_EQ(engine_->trace().back().text, c.text);
  }
}

TEST_F(EngineTest, AGonePageEndsEveryWaitAndTheRun) {
  // The page goes while the line waits (the line start's check still finds it); each
  // line would wait ten minutes on a live page; its failure step leads to another line,
  // which is not run either.
  const std::string tenMinutes = "600000" + A + "0";
  struct Case {
    const char* what;
    int opcode;
    std::string argument;
  } cases[] = {
      {"wait", 27, tenMinutes},
      {"navigate (ready state first)", 0, "/a"},
      {"click and wait", 21, "a" + A + "id=x" + A + "0" + A + "0" + A + "0" + A + "600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page_ = FakePage();
    page_.doc().elements["a"] = {"<a id=x>"};
    page_.busy = true;
    page_.crashAtCheck = 2;
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    engine_->SetStopSource(&stop_);
    Load({{10, c.opcode, c.argument, 1, 1}, {11, 27, tenMinutes}});
    EXPECT_EQ(Run(10), kPageCrashed);
    EXPECT_NE(engine_->lineLog().find("Crashed:\r\n"), std::string::npos);
  }
}

TEST_F(EngineTest, WaitModes) {
  page_.pending = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunOne(27, "3000" + A + "1"), -1);  // nothing pending: at once
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  engine_->SetStopSource(&stop_);
  EXPECT_EQ(RunOne(27, "20" + A + "0"), 0);
  page_.pending = 1;
  page_.pendingUrls = "http://slow.test/x";
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  engine_->SetStopSource(&stop_);
  Load({{10, 27, "30" + A + "2" + A + "10"}});
  EXPECT_EQ(Run(10), -1);
  EXPECT_EQ(engine_->trace().back().text, "http://slow.test/x");
  EXPECT_NE(engine_->lineLog().find("Timeout:\r\nhttp://slow.test/x"), std::string::npos);
}

TEST_F(EngineTest, SettingsOperations) {
  Load({{10, 33, "1" + A + "Agent/1" + A + "1"}, {11, 34, "0"}, {12, 35, " text/csv " + A + "csv" + A + "\\t"},
        {13, 36, "ADD" + A + "ads\\."}, {14, 36, "bogus" + A + "x"}});
  EXPECT_EQ(Run(10), -1);  // line 14: an unknown command
  EXPECT_TRUE(Did("agent Agent/1"));
  EXPECT_TRUE(Did("no scripts"));
  EXPECT_TRUE(Did("images"));
  EXPECT_EQ(engine_->downloadControlFlags(), kDlStartFlags | kDlImages | kDlNoScripts | kDlSilent);
  EXPECT_EQ(network_.Capture().contentType, "text/csv");
  EXPECT_EQ(network_.Capture().separator, "\t");
  EXPECT_TRUE(network_.IsBlocked("http://ads.test/x"));
  EXPECT_EQ(engine_->trace().back().line, 14);
}

// ---- forms ----

FakeForm Form(std::string action) {
  FakeForm form;
  form.action = std::move(action);
  return form;
}

FormButton Item(std::string tag, std::string type = {}, std::string name = {}, std::string value = {},
                std::string src = {}, std::string alt = {}) {
  return FormButton{std::move(tag), std::move(type), std::move(name), {}, std::move(value), std::move(src), std::move(alt), {}};
}

FieldInfo Field(FieldInfo::Kind kind, std::string name, std::string type = "text", std::string value = "") {
  FieldInfo f;
  f.kind = kind;
  f.tag = kind == FieldInfo::Kind::Select ? "select" : "input";
  f.name = std::move(name);
  f.type = std::move(type);
  f.value = std::move(value);
  f.outer = "<" + f.tag + " name=\"" + f.name + "\">";
  return f;
}

// The page gives each form's address as the browser resolves its action.
TEST_F(EngineTest, SelectFormWalksTheForms) {
  page_.doc().forms = {Form("http://site.test/dir/search.php"), Form("http://site.test/dir/login.php"),
                       Form("http://site.test/other/login.php")};
  Load({{10, 2, "dir/login"}, {11, 2, "dir/login"}});
  EXPECT_EQ(Run(10), -1);  // the second search goes on after the found form and finds none
  EXPECT_EQ(engine_->trace().back().line, 11);
}

TEST_F(EngineTest, FillFormFields) {
  FakeForm form = Form("login.php");
  form.fields = {Field(FieldInfo::Kind::Input, ""),  // nameless: never a problem
                 Field(FieldInfo::Kind::Input, "user"), Field(FieldInfo::Kind::Input, "user"),
                 Field(FieldInfo::Kind::OptionButton, "remember", "checkbox", "on"),
                 Field(FieldInfo::Kind::Select, "site")};
  form.fields[4].options = {{"1", "One"}, {"2", "Two"}};
  page_.doc().forms = {form};
  auto spec = [](std::vector<std::string> fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? A : "") + fields[i];
    return out;
  };
  Load({{10, 2, "login"},
        {11, 3, spec({"user", "me"})},
        {12, 3, spec({"user", "you", "", "", "", "", "", "", "", "1"})},
        {13, 3, spec({"", "on", "0", "", "checkbox"})},
        {14, 3, spec({"site", "9", "Nine", "", "", "", "", "", "1"}) + G + "onchange"},
        {15, 3, spec({"user", "typed"}) + G + "#sendkeys"},
        {16, 3, spec({"nope", "x"})}});
  EXPECT_EQ(Run(10), -1);  // line 16: no such field
  EXPECT_TRUE(Did("set 0/1 me"));
  EXPECT_TRUE(Did("set 0/2 you"));  // element index 1: the second "user"
  EXPECT_TRUE(Did("check 0/3 off"));
  EXPECT_TRUE(Did("add option 0/4 9=Nine on"));
  EXPECT_TRUE(Did("fire change 0/4"));
  EXPECT_TRUE(Did("type 0/1 typed"));
  EXPECT_EQ(engine_->trace().back().line, 16);

  // A value the page changes fails the step.
  page_.readBackSuffix = "!";
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  EXPECT_EQ(RunOne(3, spec({"user", "me"})), -1);
}

TEST_F(EngineTest, SubmitAndHiddenInputs) {
  FakeForm form = Form("/a");
  form.items = {Item("p"), Item("input", "submit", "submit", "Log in"), Item("input", "image", "go", "", "/go.png", "Go")};
  page_.doc().forms = {form};
  Load({{10, 2, ""},
        {11, 4, "token" + A + "a\"&<b"},
        {12, 5, "" + A + "" + A + "" + G + ":"},
        {13, 2, ""},
        {14, 5, "^submit$" + A + "Log"},
        {15, 2, ""},
        {16, 5, "go" + A + "png$" + A + "^Go$"},
        {17, 11, "0"}});
  EXPECT_EQ(Run(10), 0);
  EXPECT_TRUE(Did("hidden 0 token=a\"&<b"));  // the page inserts it safely
  EXPECT_TRUE(Did("action 0 (removed)"));
  EXPECT_TRUE(Did("submit 0"));
  EXPECT_TRUE(Did("click item 0/1"));
  EXPECT_TRUE(Did("click item 0/2"));
}

TEST_F(EngineTest, SelectOptionCollectsSubAccounts) {
  SelectInfo select{"site", {{"101", "Site A"}, {"102", "Site B"}, {"x", "Other"}}};
  page_.doc().looseSelects = {select};
  EXPECT_EQ(RunOne(9, "site" + A + "([0-9]+)" + A + "Site (.+)" + A + "Site \\1" + A + "\\1"), 0);
  EXPECT_EQ(engine_->subValues(), (std::vector<std::string>{"101", "102"}));
  EXPECT_EQ(engine_->subDisplayNames(), (std::vector<std::string>{"Site A", "Site B"}));
  EXPECT_TRUE(engine_->subNames().empty());  // no name template: names stay unreported
}

TEST_F(EngineTest, ReadSelectOptionsTakesThePeriodOfTheRangeStart) {
  FakeForm form = Form("/r");
  form.selects = {SelectInfo{"period", {{"2024-01-01|2024-01-31", "January"}, {"2024-03-01|2024-03-31", "March"}}}};
  page_.doc().forms = {form};
  const std::string from = "3" + A + "%Y-%m-%d" + A + "^(.+)\\|" + A + "\\1";
  const std::string to = "3" + A + "%Y-%m-%d" + A + "\\|(.+)$" + A + "\\1";
  Load({{10, 2, ""}, {11, 22, "0" + G + "^period$" + G + from + G + to}, {12, 11, "0"}});
  engine_->SetRange(Day(2024, 3, 15), 0);
  EXPECT_EQ(Run(10), 0);
  EXPECT_TRUE(Did("choose 0/0/1"));
  EXPECT_EQ(engine_->rangeStart(), Day(2024, 3, 1));
  EXPECT_EQ(engine_->rangeEnd(), Day(2024, 3, 31));
}

// ---- elements, frames, links ----

TEST_F(EngineTest, ClickElementOccurrencesAndTheCurrentElement) {
  page_.doc().elements["div"] = {"<div class=a>1</div>", "<div class=b>", "<div class=a>2</div>", "<div class=a>3</div>"};
  Load({{10, 21, "div" + A + "class=a" + A + "2"},
        {11, 21, "div" + A + "class=a" + A + "1" + G + "null"},
        {12, 29, ">(\\d)<" + A + "v\\1" + A + "i" + A + "1"},
        {13, 21, "div" + A + "" + A + "0" + G + "onclick"},
        {14, 11, "0"}});
  EXPECT_EQ(Run(10), 0);
  EXPECT_TRUE(Did("click div 3"));  // the third match
  EXPECT_EQ(engine_->step().loop[0], "v2");  // from the kept element, after resets
  EXPECT_TRUE(Did("fire click div 0"));
  EXPECT_EQ(Result(21, "div" + A + "class=a" + A + "3"), -1);  // only three matches
  EXPECT_EQ(Result(21, "div" + A + "" + A + "0" + G + "click"), -1);  // an event name without "on"
  EXPECT_EQ(Result(21, "div" + A + "" + A + "0" + A + "1"), -1);  // no current element in this engine
}

TEST_F(EngineTest, CaptureVariableFromInputs) {
  auto input = [](std::string name, std::string value) {
    FieldInfo f = Field(FieldInfo::Kind::Input, std::move(name), "hidden", std::move(value));
    return f;
  };
  struct Case {
    std::vector<FieldInfo> fields;
    int result;
  };
  const Case cases[] = {
      {{input("t", "v"), input("t", "v")}, 0},
      {{input("t", "v"), input("t", "w")}, -51},
      {{input("t", "")}, -50},
      {{input("u", "v")}, -1},
  };
  for (const Case& c : cases) {
    page_.doc().fields = c.fields;
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    EXPECT_EQ(RunOne(29, "t" + A + "" + A + "j" + A + "2"), c.result);
  }
  EXPECT_EQ(engine_->step().loop[1], "");
  page_.doc().fields = {input("t", "tok")};
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  EXPECT_EQ(RunOne(29, "t" + A + "" + A + "" + A + "2"), 0);  // no name: sessid
  EXPECT_EQ(session_, "tok");
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  EXPECT_EQ(RunOne(29, "t" + A + "" + A + "k" + A + "2"), -1);  // no such variable here
}

TEST_F(EngineTest, SelectFrameByNameSourceAndMarkup) {
  page_.documents.resize(3);
  page_.documents[0].frames = {{"menu", "menu.html", "<iframe name=menu>"}, {"main", "main.html", "<frame name=main>"}};
  page_.documents[0].frameDocuments = {1, 2};
  page_.documents[2].frames = {{"", "menu.html", "<iframe src=menu.html>"}};
  page_.documents[2].frameDocuments = {1};
  page_.documents[1].bodyText = "inner menu";
  Load({{10, 1, "main" + A + "~menu.html"}, {11, 13, "inner"}, {12, 1, "!name=mai" + A + "nothing", 1, 1},
        {13, 13, "inner", 1, 1}, {14, 11, "0"}});
  EXPECT_EQ(Run(10), 0);  // line 11 found the frame's text
  EXPECT_EQ(page_.current, 0);  // a selector that finds nothing leaves the top document
}

TEST_F(EngineTest, MatchPageIsCaseSensitive) {
  page_.doc().bodyText = "Welcome back";
  page_.doc().bodyInner = "<b>Welcome</b>";
  EXPECT_EQ(Result(13, "welcome"), -1);
  EXPECT_EQ(Result(13, "Welcome" + A + "x"), 0);
  EXPECT_EQ(Result(18, "<b>"), 0);
  EXPECT_EQ(Result(13, "<b>"), -1);  // the text has no markup
}

TEST_F(EngineTest, ClickLinkByHrefAndMarkup) {
  page_.doc().anchors = {{"http://site.test/a", "", "<b>Stats</b>"}, {"http://site.test/report", "", "Stats"}};
  EXPECT_EQ(RunOne(6, "report" + A + "Stats"), 0);
  EXPECT_TRUE(Did("click anchor 1"));
}

TEST_F(EngineTest, CollectLinksModes) {
  page_.doc().links = {{"http://x/s?id=101", "Main site", ""}, {"http://x/s?id=102", "Blog", ""}, {"http://x/other", "No", ""}};
  page_.doc().bodyInner =
      "<ul id=v><li>a%20b</li><li>c</li></ul><ul id=n><li>A</li><li>C</li></ul><i>1</i><i>2</i>";
  Load({{10, 23, "1" + A + "0" + G + "id=(\\d+)" + A + "(.+)" + A + "\\1" + A + "\\a" + A + "n\\1"},
        {11, 23, "2" + A + "1" + G + "<i>(\\d)</i>" + A + "i\\1" + A + "I\\1" + A + ""},
        {12, 23, "3" + A + "0" + G + "<ul id=v>(.*?)</ul>" + A + "<li>(.*?)</li>" + A + "<ul id=n>(.*?)</ul>" + A +
                     "<li>(.*?)</li>"},
        {13, 11, "0"}});
  EXPECT_EQ(Run(10), 0);
  EXPECT_EQ(engine_->subValues(), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(engine_->subNames(), (std::vector<std::string>{"A", "C"}));
  // An empty-matching pattern ends: one code point on after each empty match.
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  page_.doc().bodyInner = "ab\xC3\xA9";
  EXPECT_EQ(RunOne(23, "2" + A + "0" + G + "x*" + A + "e" + A + "" + A + ""), 0);
  EXPECT_EQ(engine_->subValues().size(), 4u);  // before a, b, the two-byte letter, and at the end
}

TEST_F(EngineTest, CollectLinksKeepsOrEmptiesItsLists) {
  page_.doc().links = {{"http://x/s?id=101", "Main site", ""}};
  Load({{10, 23, "1" + A + "0" + G + "id=(\\d+)" + A + "" + A + "\\1" + A + "\\a" + A + "\\1"},
        {11, 23, "1" + A + "1" + G + "id=(\\d+)" + A + "" + A + "\\1" + A + "\\a" + A + "\\1"},
        {12, 11, "0"}});
  EXPECT_EQ(Run(10), 0);
  EXPECT_EQ(engine_->subValues().size(), 2u);
  // "\a" is the first group of the text pattern; here the text pattern has none.
  EXPECT_EQ(engine_->subDisplayNames()[0], "\\a");
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  EXPECT_EQ(RunOne(23, "1" + A + "0" + G + "nothing"), -1);
  EXPECT_TRUE(engine_->subValues().empty());
}

TEST_F(EngineTest, SelectElementWalksCandidates) {
  page_.doc().elements["div"] = {"<div class=list>1</div>", "<div class=x>", "<div class=list>2</div>"};
  auto node = [](int parent, int end, std::string text) {
    return SubtreeNode{parent, end, "<p>" + text + "</p>", text, text};
  };
  // Candidate 0: two rows of two and one cells; candidate 2: one row.
  page_.doc().subtrees["div"] = {
      {node(-1, 3, "r1"), node(0, 2, "a"), node(0, 3, "b"), node(-1, 5, "r2"), node(3, 5, "c")},
      {},
      {node(-1, 2, "r"), node(0, 2, "z")}};
  const std::string arg = "0" + A + "0" + G + "div" + A + "class=list" + A + "" + A + "" + A + "3";
  // Twice the same line: the first and then the second candidate; a third finds none.
  Load({{11, 31, arg}, {12, 31, arg}, {13, 31, arg}});
  EXPECT_EQ(Run(11), -1);
  EXPECT_EQ(engine_->trace().back().line, 13);
  EXPECT_TRUE(engine_->elementGrid().rows.empty());
  EXPECT_EQ(Result(31, "1" + A + "0" + G + "div"), -1);  // kind 1
  // After a reset the walk starts again.
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  Load({{10, 31, arg}, {11, 19, ""}, {12, 31, arg}, {13, 11, "0"}});
  EXPECT_EQ(Run(10), 0);
  ASSERT_EQ(engine_->elementGrid().rows.size(), 2u);
  EXPECT_EQ(engine_->elementGrid().rows[1][0].text, "c");
}

TEST_F(EngineTest, SelectElementFillsTheGridThatStatisticsRead) {
  page_.doc().elements["div"] = {"<div class=list>"};
  auto node = [](int parent, int end, std::string text) { return SubtreeNode{parent, end, "<p>", "<i>" + text + "</i>", text}; };
  page_.doc().subtrees["div"] = {{node(-1, 3, ""), node(0, 2, "Day"), node(0, 3, "Sales"), node(-1, 6, ""),
                                  node(3, 5, "2024-03-02"), node(3, 6, "7")}};
  const std::string spec = "1" + A + "0" + A + A + A + A + "1" + G + "1" + A + "{{!date:d:%Y-%m-%d}}" + A + "Day" + G +
                           "0" + A + "{{!salesNum:i}}" + A + "Sales";
  Load({{10, 31, "0" + A + "0" + G + "div" + A + "" + A + "" + A + "" + A + "3"}, {11, 14, spec}, {12, 11, "0"}});
  EXPECT_EQ(Run(10), 0);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].salesNum, 7);
  EXPECT_EQ(Rows()[0].sDate, Day(2024, 3, 2));
}

// ---- tables and text ----

PageCell Cell(std::string text, int colSpan = 1, int rowSpan = 1) {
  return PageCell{text, "<b>" + text + "</b>", "<td>" + text + "</td>", colSpan, rowSpan};
}

TEST_F(EngineTest, FindTableAndRows) {
  page_.doc().tables = {{{Cell("Date"), Cell("Sales"), Cell("More")}},
                        {{Cell("DATE"), Cell("sales")}, {Cell("2024-03-01"), Cell("2")}, {Cell("2024-03-02"), Cell("-1")},
                         {Cell("Total")}}};
  const std::string row = "{{!date:d:%Y-%m-%d}}" + G + "{{!salesNum:i+}}";
  Load({{10, 7, "Date" + G + "Sales"}, {11, 10, row}, {12, 10, row}, {13, 11, "0"}});
  EXPECT_EQ(Run(10), 2);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].salesNum, 2);
  EXPECT_EQ(engine_->trace().back().line, 12);  // the run ended there with cell 2
}

TEST_F(EngineTest, ReadStatisticsOverMergedCellsWithTheRowLog) {
  // A header with a rowspan date and a colspan group; a totals row; the grid repeats
  // merged cells.
  page_.doc().tables = {
      {{Cell("Other")}},
      {{Cell("Date", 1, 2), Cell("Traffic", 2)},
       {Cell("Raw"), Cell("Unique")},
       {Cell("2024-03-02"), Cell("1,000"), Cell("800")},
       {Cell("2024-03-01"), Cell("5"), Cell("4")},
       {Cell("Total"), Cell("1,005"), Cell("804")}}};
  const std::string spec = "2" + A + "0" + G + "1" + A + "{{!date:d:%Y-%m-%d}}" + A + "Date" + A + "Date" + G + "0" +
                           A + "{{!rawHits:i}}" + A + "Traffic" + A + "Raw" + G + "0" + A + "{{!unHits:i}}" + A +
                           "Traffic" + A + "Unique";
  Load({{10, 14, spec}, {11, 11, ""}});
  EXPECT_EQ(Run(10), 0);
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(Rows()[0].sDate, Day(2024, 3, 2));  // stored as the table listed them
  EXPECT_EQ(Rows()[0].rawHits, 1000);
  EXPECT_EQ(Rows()[1].unHits, 4);
  // Line 10's record, before line 11's.
  EXPECT_EQ(engine_->trace().rbegin()[1].text, "3/2/2024 [] r=1000 u=800 s#=0 t=0\r\n3/1/2024 [] r=5 u=4 s#=0 t=0\r\n");
}

// A table cell that does not read is a broken answer, never the site's "nothing here":
// the read's failure step (line 15) is not taken, the run ends with the cell's failure and
// nothing of the table is stored, also when another table of the page was tried after it.
// A page without the table takes the failure step.
TEST_F(EngineTest, ACellThatDoesNotReadEndsTheRunWithoutItsFailureStep) {
  const std::string read = "1" + A + "0" + A + "2" + G + "1" + A + "{{!date:d:%Y-%m-%d}}" + A + "Date" + G + "1" + A +
                           "{{!rawHits:i}}" + A + "Raw";
  const PageTable bad = {{Cell("Date"), Cell("Raw")}, {Cell("2024-03-01"), Cell("5")}, {Cell("2024-03-02"), Cell("n/a")}};
  const PageTable other = {{Cell("Name"), Cell("Raw")}, {Cell("x"), Cell("1")}};
  struct Case {
    const char* what;
    std::vector<PageTable> tables;
    int result;
  };
  const Case cases[] = {
      {"a cell that does not read", {bad}, -1},
      {"a cell that does not read, then a table without the columns", {bad, other}, -1},
      {"no table with the columns", {other}, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_ = FakePage();
    page_.doc().tables = c.tables;
    engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
    engine_->SetStopSource(&stop_);
    Load({{10, 14, read, 1, 5}, {11, 11, "0"}, {15, 11, "-9"}});
    EXPECT_EQ(Run(10), c.result);
    EXPECT_TRUE(Rows().empty());
    if (c.result == -9) continue;
    EXPECT_EQ(engine_->trace().back().line, 10);
    EXPECT_EQ(engine_->lastFailure().cell, "the cell of 2024-03-02 under \"Raw\" (column entry 1, {{!rawHits:i}})");
    EXPECT_EQ(engine_->lastFailure().involved, "n/a");
  }
}

// The page's table list that the page failed to make: -50 with the page's own words.
TEST_F(EngineTest, ATableListThePageFailedKeepsThePagesWords) {
  page_.tableListError = "Cannot find context with specified id";
  EXPECT_EQ(RunOne(14, "1" + A + "0" + G + "1" + A + "{{!rawHits:i}}" + A + "Sales"), -50);
  EXPECT_EQ(engine_->trace().back().text, "tables not listed: Cannot find context with specified id");
}

TEST_F(EngineTest, ReadStatisticsFailsWithTheLastTablesText) {
  page_.doc().tables = {{{Cell("Clicks")}, {Cell("1")}}};
  EXPECT_EQ(RunOne(14, "1" + A + "0" + G + "1" + A + "{{!rawHits:i}}" + A + "Sales"), -1);
  EXPECT_EQ(engine_->trace().back().text, "*F c=0");
  // An empty table with no header rows resolves no column.
  page_.doc().tables = {{}};
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  EXPECT_EQ(RunOne(14, "0" + A + "0" + G + "0" + A + "{{!rawHits:i}}"), -1);
}

// A step that did not find what it looked for says what it saw, in its line's text
// (the frames, the tables, a table over the caps) or as the text involved (the header
// cells a required column's patterns were matched against).
TEST_F(EngineTest, AFailingStepSaysWhatItSaw) {
  const std::string read = "1" + A + "0" + G + "1" + A + "{{!rawHits:i}}" + A + "Sales";
  struct Case {
    const char* what;
    std::function<void(FakePage&)> arrange;
    int opcode;
    std::string argument;
    std::string text;
    std::string involved;
  };
  const Case cases[] = {
      {"a frame that is not there",
       [](FakePage& p) { p.doc().frames = {{"menu", "menu.html", ""}, {"", "/b?x=1", ""}}; }, 1, "main",
       "frames seen: \"menu\", \"~/b?x=1\"", ""},
      {"no frame at all", [](FakePage&) {}, 1, "main", "frames seen: none", ""},
      {"no table with those header rows",
       [](FakePage& p) { p.doc().tables = {{{Cell("Date"), Cell("Clicks")}}}; }, 7, "Date" + G + "Sales",
       "tables seen: 1", ""},
      {"no table with enough rows", [](FakePage& p) { p.doc().tables = {{{Cell("Sales")}}, {}}; }, 14,
       "3" + A + "0" + G + "1" + A + "{{!rawHits:i}}" + A + "Sales", "tables seen: 2", ""},
      {"a required column that is not there",
       [](FakePage& p) { p.doc().tables = {{{Cell("Date"), Cell("Clicks")}, {Cell("1"), Cell("2")}}}; }, 14, read,
       "*F c=0", "Date | Clicks"},
      {"a table over the row cap",
       [](FakePage& p) {
         p.doc().tables = {{{Cell("Sales")}, {Cell("1")}}};
         p.tooLarge = "mtr";
       },
       14, read, "mtr", ""},
      {"a form that is not there",
       [](FakePage& p) {
         p.doc().forms = {Form("http://site.test/dir/search.php"), Form("http://site.test/login")};
         p.doc().forms[0].name = "find";
         p.doc().forms[1].id = "signin";
       },
       2, "/auth$",
       "forms seen: name \"find\" action \"http://site.test/dir/search.php\"; id \"signin\" action "
       "\"http://site.test/login\"",
       ""},
      {"a form on an error page", [](FakePage& p) { p.doc().status = 404; }, 2, "/auth$",
       "page status 404; forms seen: none", ""},
      // The page's own text is short; the frame's says why the sign-in failed.
      {"a page whose sign-in is in a frame",
       [](FakePage& p) {
         p.doc().bodyText = "Frame shop";
         p.doc().frameDocuments = {1};
         p.documents.emplace_back();
         p.documents[1].url = "http://other.test/loginbox";
         p.documents[1].bodyText = "Invalid username or password.\r\nSign in";
       },
       13, "signed in as", "",
       "Frame shop\r\n[frame http://other.test/loginbox]\r\nInvalid username or password.\r\nSign in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_ = FakePage();
    c.arrange(page_);
    EXPECT_NE(Result(c.opcode, c.argument), 0);
    EXPECT_EQ(engine_->trace().back().text, c.text);
    EXPECT_EQ(engine_->lastFailure().text, c.text);
    EXPECT_EQ(engine_->lastFailure().involved, c.involved);
  }
}

TEST_F(EngineTest, MoveTextCursorThenReadStatistics) {
  page_.doc().cursorText = "intro heading third";
  page_.doc().tablesAfter = {{6, 2}};
  page_.doc().tables = {{{Cell("H")}, {Cell("1")}}, {{Cell("H")}, {Cell("2")}}, {{Cell("H")}, {Cell("3")}}};
  const std::string spec = "1" + A + "1" + G + "0" + A + "{{!rawHits:i}}" + A + "H";
  Load({{11, 24, "HEADING"}, {12, 25, "1"}, {13, 14, spec}, {14, 11, "0"}});
  engine_->SetRange(Day(2024, 3, 1), Day(2024, 3, 1));
  EXPECT_EQ(Run(11), 0);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Rows()[0].rawHits, 3);  // the third table
  EXPECT_EQ(Result(25, "1"), -1);  // no cursor yet
}

TEST_F(EngineTest, ExtractByRegexModes) {
  page_.doc().bodyInner = "<i>2024-03-01:5</i><i>2024-03-02:7</i>";
  const std::string tmpl = "<i>{{!date:d:%Y-%m-%d}}:{{!salesNum:i}}</i>";
  Load({{10, 8, tmpl + A + "0" + A + "0"}, {11, 8, "{{!salesNum:i}}" + A + "1" + A + "1"},
        {12, 8, "<i>{{!pDate:d:%Y-%m-%d}}:{{!pAmount:c:.,}}</i>" + A + "" + A + "2"},
        {13, 8, ":{{!pFee:i}}</i>" + A + "0" + A + "4"}, {14, 11, "0"}});
  page_.doc().bodyText = "9";
  engine_->SetRange(Day(2024, 3, 3), Day(2024, 3, 3));
  EXPECT_EQ(Run(10), 0);
  ASSERT_EQ(Rows().size(), 3u);
  EXPECT_EQ(Rows()[0].salesNum, 5);
  EXPECT_EQ(Rows()[2].sDate, Day(2024, 3, 3));  // mode 1: dated the range start
  ASSERT_EQ(engine_->payouts().size(), 2u);
  EXPECT_EQ(engine_->payouts()[1].pamount, 70000);
  EXPECT_EQ(engine_->payouts()[1].pfee, 5);  // mode 4 changed the last payout
  EXPECT_EQ(Result(8, "x" + A + "7"), -1);  // unknown source
  EXPECT_EQ(Result(8, "{{!!(-\\d+)!!rawHits:i+}}" + A + "0"), 1);  // capture 1 failed
}

// A pattern that its limits stop fails its line and says why.
TEST_F(EngineTest, AStoppedPatternFailsItsLineInWords) {
  page_.doc().bodyInner = std::string(300, 'a') + "Y";
  EXPECT_EQ(RunOne(8, "(?:.+?)(?:.+?)(?:.+?){{!rawHits:i}}XY" + A + "0" + A + "0"), -1);
  EXPECT_EQ(engine_->trace().back().text.rfind("pattern stopped after ", 0), 0u) << engine_->trace().back().text;
  EXPECT_NE(DescribeFailure(engine_->lastFailure(), kHelperDialect).find("tried too many ways to match"),
            std::string::npos);
}

TEST_F(EngineTest, ExtractByRegexEmptyMatchesEnd) {
  page_.doc().bodyInner = "abc";
  EXPECT_EQ(RunOne(8, "x*{{!!()!!salesNum:k:1}}" + A + "0" + A + "0"), 0);
  EXPECT_EQ(Rows().size(), 1u);  // every match adds into the row of day 0
  EXPECT_EQ(Rows()[0].salesNum, 4);  // at 0, 1, 2 and the end
}

// ---- cookies and downloads ----

TEST_F(EngineTest, ClearSiteCookies) {
  Load({{10, 39, "0" + A + "example.com"}, {11, 39, "1" + A + "https://www.example.com/x"}, {12, 11, "0"},
        {13, 11, "0"}});
  EXPECT_EQ(Run(10), 0);
  EXPECT_TRUE(Did("delete cookies example.com"));
  EXPECT_TRUE(Did("delete cookies www.example.com"));
  EXPECT_EQ(Result(39, "2"), -1);
}

// DownloadToPage is the browser's POST, its answer captured as CSV of any type for that
// load only; a load that failed becomes a page with the browser's error and its code, and
// the run goes on.
TEST_F(EngineTest, DownloadToPageLoadsThroughTheBrowserAndShowsAFailedLoad) {
  network_.SetCapture({"text/csv", "json", "", ""});
  CaptureConfig during;
  page_.onNavigate = [&](FakePage&, const NavigateRequest&) { during = network_.Capture(); };
  page_.topLoadError = "net::ERR_CONNECTION_REFUSED http://127.0.0.1:1/data.csv";
  EXPECT_EQ(RunOne(30, "http://127.0.0.1:1/data.csv" + A + ","), 0);
  EXPECT_TRUE(Did("navigate POST http://127.0.0.1:1/data.csv"));
  EXPECT_EQ(during.contentType, "*");
  EXPECT_EQ(during.format, "csv");
  EXPECT_EQ(during.separator, ",");
  EXPECT_EQ(network_.Capture().format, "json") << "the program's capture holds again";
  EXPECT_EQ(page_.doc().bodyInner, "net::ERR_CONNECTION_REFUSED http://127.0.0.1:1/data.csv\r\n(-102)");
  engine_ = std::make_unique<CEngineIE>(session_, page_, network_);
  EXPECT_EQ(RunOne(30, "no url"), -1);
}

}  // namespace
