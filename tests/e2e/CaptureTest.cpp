// Whole download-window jobs that capture a CSV report from the raw site, whole or
// broken (tests/e2e/CapturedReports.h, the fixture tests/fixtures/defs/captures): a
// whole report is read exactly, a broken one is refused in words that say why, and
// nothing of it is stored. One job per case: each takes a browser's start.
#include <gtest/gtest.h>

#include <map>

#include "app/JobOutcome.h"
#include "platform/JobFiles.h"
#include "tests/e2e/CapturedReports.h"
#include "tests/e2e/Expect.h"
#include "tests/e2e/Player.h"

namespace {

class e2e_capture : public ::testing::TestWithParam<e2e::CapturedReport> {};

TEST_P(e2e_capture, AReportIsReadOnlyWhenItCameWhole) {
  const e2e::CapturedReport& c = GetParam();
  e2e::PlayerOptions options;
  options.edf = ZEMBO_CAPTURES_EDF;
  e2e::Player p(options);
  testsite::RawSite raw;
  raw.start();
  const int today = static_cast<int>(testsite::TodayUtc());
  const std::int64_t a =
      p.AddAccount(c.noDataStep ? 5 : 1, c.name, "user", "password-4711", today - testsite::kReportDays - 5);
  const std::string page = std::string("/coded.csv?") + c.query;
  p.SetParam(a, "site", raw.url(""));
  p.SetParam(a, "page", page);
  const std::int64_t job = p.WriteJob(a);
  p.Start(a, job);
  const e2e::ChildRun run = p.Finish();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(p.NoProcessLeft());

  const std::map<int, CStatRow> stored = p.StoredStats(p.ItemsByProgram(a).at(c.noDataStep ? 6 : 2));
  int days = 0;
  std::int64_t rawHits = 0;
  for (const auto& [day, row] : stored) {
    days += row.rawHits != 0;
    rawHits += row.rawHits;
  }
  const std::string log = e2e::ReadFile(p.jobs() / platform::JobLogFileName(platform::kJobLog, a));
  e2e::ExpectReportRead(c, raw.url(page), p.Job(job).result == 0, JobLogReason(log), static_cast<int>(stored.size()),
                        days, rawHits, e2e::RequestsFor(raw, "/coded.csv"));
}

INSTANTIATE_TEST_SUITE_P(Reports, e2e_capture, ::testing::ValuesIn(e2e::kCapturedReports),
                         [](const ::testing::TestParamInfo<e2e::CapturedReport>& info) {
                           return std::to_string(info.index);
                         });

}  // namespace
