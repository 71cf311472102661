// The problem report: secrets masked in everything that leaves the program (the saved
// report and the posted form), the service's answers in both phases, and nothing sent
// without a service address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/CommandIds.h"
#include "app/LogFile.h"
#include "app/ProblemReport.h"
#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/ResString.h"
#include "db/TextUtil.h"
#include "download/SecretMask.h"
#include "platform/JobFiles.h"
#include "reports/ReportTab.h"
#include "tests/app/ServiceTestSupport.h"
#include "tests/db/OpenSupport.h"

namespace {

// Binary mode keeps the CR LF line ends that the checks below look for. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The @, the space and the & each change when URL-encoded or HTML-escaped, so masking the plain
// text alone would leave the password readable in its other forms.
constexpr char kPass[] = "p@ss word&1";
// A page's script with kPass named, escaped twice, numeric, and mixed.
constexpr char kPassInAScript[] =
    "<script>var a = \"p&commat;ss word&amp;1\", b = \"p&amp;commat;ss word&amp;amp;1\", "
    "c = \"p&#64;ss&#32;word&#x26;1\", d = \"p&amp;#64;ss word&#38;amp;1\";</script>\n";
constexpr char kToken[] = "tok-123456";

class ProblemReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied before setenv, which may invalidate the pointer from getenv, and
    // before the first ASSERT: a failed ASSERT leaves SetUp, yet TearDown still runs and restores
    // from this copy.
    oldRuntime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    std::filesystem::create_directories(dir_ / "run");
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    account_ = AddAccount(db_, false, 0, "", 301);
    ASSERT_NE(account_, 0);
    // The secrets come from two places, the account's parameters and setting 142, and the report
    // has to mask both.
    ASSERT_TRUE(SetAccParam(db_, "pass", kPass, true, account_));
    ASSERT_TRUE(SetAccParam(db_, "refresh_token", kToken, true, account_));
    settings_.Set(142, "ftp-secret-9");

    // A page snapshot and the log, both holding secrets as pages and logs might.
    const std::filesystem::path snapshot = platform::GetJobLogPath(platform::kJobSnapshot, account_, dataDir());
    ASSERT_FALSE(snapshot.empty());
    ASSERT_EQ(platform::WriteJobFile(snapshot, std::string("<input name=pass value=\"") + kPass +
                                                   "\">\nbody=pass%3D" + UrlEncode(kPass) + "&x=1\n" +
                                                   kPassInAScript),
              0);
    const std::string log = "10:00:00| login with " + std::string(kToken) + "\r\n10:00:01| ftp ftp-secret-9 ok\r\n";
    // The log is stored as UTF-16LE with a byte order mark, so a search for a secret's plain bytes
    // finds nothing in it. The report has to decode the text before it can mask it.
    ASSERT_TRUE(SaveBufferToFile((dataDir() / "log.txt").string(), "\xFF\xFE" + Utf8ToUtf16Le(log)));

    request_.programName = "Daily Network";
    request_.accountId = account_;
    request_.systemId = 301;
    request_.day = 20000;
    request_.downloadState = -1;
  }
  void TearDown() override {
    // An empty copy stands for a variable that was not set, so it is removed instead of being set
    // to an empty string.
    if (oldRuntime_.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
  }
  std::filesystem::path dataDir() const { return std::filesystem::path(data_.folder()); }
  // Looking for the asterisks as well keeps an empty text, or one that lost the parts with
  // secrets, from passing.
  static void ExpectMasked(const std::string& text) {
    for (const std::string& secret : {std::string(kPass), UrlEncode(kPass), std::string(kToken), std::string("ftp-secret-9")})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    EXPECT_NE(text.find("********"), std::string::npos);
  }

  testsupport::TempDir dir_;
  std::string oldRuntime_;
  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  // db_ takes the address of ui_, so ui_ has to be declared first. Members are destroyed in
  // reverse order, so db_ also goes before data_, whose folder it opened.
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  CStatInfoList settings_;
  std::int64_t account_ = 0;
  ProblemReportRequest request_;
};

TEST_F(ProblemReportTest, WithoutServiceTheMaskedReportIsSaved) {
  ProblemReport report(db_, settings_, dataDir(), request_);
  // Setting 170 holds no address here, so both start calls return false. Finish is still called
  // after each of them and delivers the outcome.
  EXPECT_FALSE(report.StartCheck({}));
  EXPECT_TRUE(report.Finish().enableSend);

  // An empty result means the report may go: status 2 needs a description, status 1 does not.
  EXPECT_EQ(report.CheckSend(2, ""), LoadResString(228));
  EXPECT_EQ(report.CheckSend(1, ""), "");

  EXPECT_FALSE(report.StartSend(1, "It fails at login", true, {}));
  const ReportOutcome o = report.Finish();
  EXPECT_TRUE(o.close);
  EXPECT_NE(o.text.find(report.savedFile().string()), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("whoever maintains your download programs"), std::string::npos) << o.text;
  const std::string saved = ReadFile(report.savedFile());
  EXPECT_NE(saved.find("It fails at login"), std::string::npos);
  // The day and the status as the user knows them, not as numbers.
  EXPECT_NE(saved.find("Latest statistics day: 10/4/2024\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Status: Red (Download is not working)\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<input name=pass value=\"********\">"), std::string::npos) << saved;
  // Each spelling has to collapse into a single mask with its quotes intact; the remains of a
  // half-decoded entity would break this match.
  EXPECT_NE(saved.find("var a = \"********\", b = \"********\", c = \"********\", d = \"********\";"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("login with ********"), std::string::npos) << saved;
  ExpectMasked(saved);
  // The & drops everything but the nine permission bits; what remains must be read and write for
  // the owner alone, 0600.
  EXPECT_EQ(std::filesystem::status(report.savedFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Without the tick nothing is attached.
  EXPECT_FALSE(report.StartSend(1, "again", false, {}));
  report.Finish();
  EXPECT_EQ(ReadFile(report.savedFile()).find("login with"), std::string::npos);
}

TEST_F(ProblemReportTest, ServiceCallsAndAnswers) {
  apptest::FakeService service(dir_.path());
  settings_.Set(170, service.BaseUrl());
  settings_.Set(171, "reporter");

  // Phase 0 runs StartCheck and phase 1 StartSend. An answer of {2} closes in either phase, while
  // an error leaves sending enabled. The first case must stay a check and the last a send, since
  // the checks after the loop read the first and the last request.
  const struct {
    apptest::ServiceReply reply;
    int phase;
    std::string text;
    bool close, enableSend;
  } cases[] = {
      {{200, "{1}"}, 0, "", false, true},
      {{200, "{2} newer"}, 0, LoadResString(222), true, false},
      {{200, "{3}"}, 0, "Invalid response", false, true},
      {{404, "{1}"}, 0, "Error 404", false, true},
      {{200, "{1}ok"}, 1, LoadResString(226), true, false},
      {{200, "{2}"}, 1, LoadResString(222), true, false},
      {{500, ""}, 1, "Error 500", false, true},
  };
  for (const auto& c : cases) {
    service.answer = [&](const httptest::RecordedRequest&) { return c.reply; };
    ProblemReport report(db_, settings_, dataDir(), request_);
    bool done = false;
    if (c.phase == 0) ASSERT_TRUE(report.StartCheck([&] { done = true; }));
    else ASSERT_TRUE(report.StartSend(1, "details", true, [&] { done = true; }));
    // The callback writes done, a local of this pass, so it must have run by the time Finish
    // returns.
    const ReportOutcome o = report.Finish();
    EXPECT_TRUE(done);
    EXPECT_EQ(o.text, c.text) << c.reply.body;
    EXPECT_EQ(o.close, c.close) << c.reply.body;
    EXPECT_EQ(o.enableSend, c.enableSend) << c.reply.body;
  }

  const std::vector<httptest::RecordedRequest> requests = service.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].path, "/zb/php/report.php");
  EXPECT_EQ(apptest::FormField(requests[0].body, "sysid"), "301");
  EXPECT_EQ(apptest::FormField(requests[0].body, "login"), "<absent>");
  const std::string& sent = requests.back().body;
  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
           {"sysid", "301"}, {"ddate", "20000"}, {"login", "reporter"}, {"description", "details"},
           {"status", "1"}, {"ie", "0"}, {"submit", "1"}})
    EXPECT_EQ(apptest::FormField(sent, field), value) << field;
  EXPECT_NE(sent.find("name=\"erf\"; filename=\"zblog_"), std::string::npos);
  EXPECT_NE(sent.find("login with ********"), std::string::npos);
  ExpectMasked(sent);
}

TEST(ProblemReportRules, StatusTipsAndMasking) {
  const std::pair<int, int> preselect[] = {{100, 2}, {101, 2}, {-1, 1}, {-4, 1}, {0, 0}, {-6, 0}, {50, 0}};
  for (const auto& [state, status] : preselect) EXPECT_EQ(PreselectedReportStatus(state), status) << state;
  EXPECT_EQ(ReportTipStringId(1), 223);
  EXPECT_EQ(ReportTipStringId(3), 225);
  EXPECT_EQ(ReportTipStringId(0), 0);
  // An empty secret would match at every position, so it has to be ignored. The second value shows
  // that a space is also matched as the + of form encoding.
  EXPECT_EQ(SecretMask({"x y", ""}, "********").Apply("a=x y&b=x+y"), "a=********&b=********");
  EXPECT_EQ(SecretMask({}, "********").Apply("keep"), "keep");
}

// A tip names each command in quotes as its menu calls it, so that the user finds it.
TEST(ProblemReportRules, TipsNameCommandsAsTheMenusCallThem) {
  std::set<std::string> commands;
  for (int id : {cmd::kOpenInBrowser, cmd::kResetStatistics, cmd::kDownloadNow, cmd::kProperties,
                 static_cast<int>(kCmdResetStatsSince)})
    commands.insert(LoadResString(id));
  for (int status : {1, 2, 3}) {
    const std::string tip = LoadResString(ReportTipStringId(status));
    ASSERT_FALSE(tip.empty()) << status;
    int named = 0;
    // Quotes are taken in pairs: open = close at the end makes the next search start after the
    // closing quote, which would otherwise count as an opening one.
    for (std::size_t open = tip.find('"'); open != std::string::npos; open = tip.find('"', open + 1)) {
      const std::size_t close = tip.find('"', open + 1);
      // Without this stop an unpaired quote would set open to npos, open + 1 would wrap to 0, and
      // the loop would start over without end.
      ASSERT_NE(close, std::string::npos) << tip;
      const std::string name = tip.substr(open + 1, close - open - 1);
      EXPECT_TRUE(commands.count(name)) << "tip " << status << " names \"" << name << "\"";
      ++named;
      open = close;
    }
    // Tip 3 may name no command; the other two must name at least one.
    if (status != 3) EXPECT_GT(named, 0) << tip;
  }
}

}  // namespace
