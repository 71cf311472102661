// The web-UI mode of the download window (switch zbpn): the port check, the script
// text, page commands that answer at once, and, with the real zembostats and
// Chromium, ZB.ApiUrl in the main frame and in same- and cross-origin frames before the
// pages' own scripts, with the page-helper script absent. Invalid ports leave the mode
// off.
#include <gtest/gtest.h>

#include "downloadwindow/CommandChannel.h"
#include "downloadwindow/WebUi.h"
#include "platform/JobFiles.h"
#include "tests/e2e/Expect.h"
#include "tests/e2e/PageServer.h"
#include "tests/e2e/Player.h"

namespace {

TEST(webui, OnlyPortsFromOneTo65535AreTaken) {
  struct Case {
    const char* value;
    std::optional<int> port;
  };
  const Case cases[] = {
      {"8080", 8080},   {"1", 1},          {"65535", 65535},  {"00080", 80},
      {"0", {}},        {"65536", {}},     {"", {}},          {"123456", {}},
      {"-1", {}},       {"+80", {}},       {" 80", {}},       {"8080 ", {}},
      {"8080';alert(1)//", {}},            {"80\n", {}},      {"0x50", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(dlwin::ParseWebUiPort(c.value), c.port) << "\"" << c.value << "\"";
}

TEST(webui, ScriptTextIsExact) {
  EXPECT_EQ(dlwin::WebUiScript(8080),
            "var ZB;if (!ZB)  ZB = {};(function() {  ZB.ApiUrl = 'http://localhost:8080/';})();");
}

TEST(webui, PageCommandsAnswerMinus11AtOnceAndOnlyTheScriptIsInjected) {
  dlwin::WebUiPageCommands commands(8080);
  EXPECT_EQ(commands.Scripts(), std::vector<std::string>{dlwin::WebUiScript(8080)});
  struct NoPage : browser::PageChannel {
    browser::FrameRegistry registry;
    const browser::FrameRegistry& frames() const override { return registry; }
    nlohmann::json Call(std::string_view, nlohmann::json, std::string_view) override {
      throw std::logic_error("a page command touched the page");
    }
  } page;
  for (int code : {-3, -2, -1, 1, 2, 3, 5, 9, 21, 31}) {
    const auto reply = dlwin::ReadCommandReply(commands.Run(code, "x", "frame", page));
    EXPECT_EQ(reply.result.code, -11) << code;
  }
}

// A page that reports what it sees of ZB, in itself and in two frames, and then runs
// the script text again on a ZB that has another member.
std::map<std::string, std::string> Pages() {
  const std::string report =
      "function report(where, extra) { var api = (typeof ZB === 'object' && ZB) ? String(ZB.ApiUrl) : 'none';"
      " fetch('/report?where=' + where + '&api=' + encodeURIComponent(api) + '&helper=' +"
      " (typeof _ZB_getPlainText) + (extra || '')); }\n";
  return {
      {"/table/login",
       "<!doctype html><html><head><title>Web UI</title><script>" + report +
           "report('main');</script></head><body><h1>Web UI</h1>\n"
           "<iframe id=\"same\" src=\"/frame?where=same\"></iframe>\n"
           "<iframe id=\"cross\" src=\"http://localhost:{port}/frame?where=cross\"></iframe>\n"
           "<script>if (typeof ZB === 'object') { ZB.other = 7; " + dlwin::WebUiScript(8080) +
           " report('again', '&other=' + ZB.other); }</script>\n</body></html>"},
      {"/frame",
       "<!doctype html><html><head><script>" + report +
           "report(new URLSearchParams(location.search).get('where'));</script></head>"
           "<body><p>frame</p></body></html>"},
  };
}

e2e::PlayerOptions NoSite() {
  e2e::PlayerOptions options;
  options.startSite = false;
  return options;
}

class WebUiJob {
 public:
  explicit WebUiJob(const std::string& zbpn) : player_(NoSite()), pages_(Pages()) {
    account_ = player_.AddAccount(111, "Web UI", "tabledemo", "table-pass-1", 0);
    player_.SetParam(account_, "site", pages_.baseUrl());
    job_ = player_.WriteJob(account_);
    player_.Start(account_, job_, {}, {"--zbpn=" + zbpn});
    run_ = player_.Finish();
  }
  e2e::Player& player() { return player_; }
  e2e::PageServer& pages() { return pages_; }
  const e2e::ChildRun& run() const { return run_; }
  std::int64_t account() const { return account_; }
  std::string JobLog() {
    return e2e::ReadFile(player_.jobs() / platform::JobLogFileName(platform::kJobLog, account_));
  }

 private:
  e2e::Player player_;
  e2e::PageServer pages_;
  std::int64_t account_ = 0, job_ = 0;
  e2e::ChildRun run_;
};

TEST(webui, EveryFrameSeesTheApiUrlAndPageCommandsAnswerAtOnce) {
  WebUiJob job("8080");
  const auto seen = job.pages().WaitForReports([](const auto&) { return true; }, 4, std::chrono::seconds(10));
  std::map<std::string, std::map<std::string, std::string>> byWhere;
  for (const auto& r : seen) byWhere[r.at("where")] = r;
  for (const char* where : {"main", "same", "cross", "again"}) {
    ASSERT_TRUE(byWhere.count(where)) << where;
    EXPECT_EQ(byWhere[where]["api"], "http://localhost:8080/") << where;
    EXPECT_EQ(byWhere[where]["helper"], "undefined") << where << ": the page-helper script was injected";
  }
  EXPECT_EQ(byWhere["again"]["other"], "7") << "the script replaced ZB instead of keeping its members";

  // The login's first page command answered -11 without waiting for a page.
  ASSERT_FALSE(job.run().messages.empty());
  EXPECT_EQ(job.run().messages.back(), e2e::End(-11, job.account()));
  EXPECT_EQ(job.run().exitCode, 0);
  EXPECT_TRUE(job.player().NoProcessLeft());
}

class webui_refused : public ::testing::TestWithParam<const char*> {};

TEST_P(webui_refused, NoScriptAndTheModeStaysOff) {
  const std::string value = GetParam();
  WebUiJob job(value);
  const auto seen = job.pages().WaitForReports([](const auto&) { return true; }, 3, std::chrono::seconds(10));
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) EXPECT_EQ(r.at("api"), "none") << r.at("where");
  ASSERT_FALSE(job.run().messages.empty());
  EXPECT_NE(job.run().messages.back(), e2e::End(-11, job.account())) << "page commands did not run";
  if (!value.empty()) {
    EXPECT_NE(job.JobLog().find("zbpn refused"), std::string::npos);
  }
  EXPECT_TRUE(job.player().NoProcessLeft());
}

INSTANTIATE_TEST_SUITE_P(Ports, webui_refused, ::testing::Values("8080';alert(1)//", "0", "65536", ""),
                         [](const auto& info) {
                           const std::string v = info.param;
                           if (v.empty()) return std::string("empty");
                           if (v == "0") return std::string("zero");
                           if (v == "65536") return std::string("too_big");
                           return std::string("script");
                         });

}  // namespace
