/*
 * Checks an account of time per category in three ways: spans that measure themselves, durations
 * added by hand, and the text form that is logged and parsed back. Each test fills a JobTimes of
 * its own, so no counts carry over between tests. Measured spans are compared only with the sleeps
 * inside them and with a clock reading around them, so a slow machine does not fail the test.
 */
#include "platform/JobTimes.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using platform::JobTimes;
using platform::TimeCategory;
using namespace std::chrono_literals;

// The reference points into the totals passed in. If that is a temporary, it must be used within
// the same expression.
const platform::CategoryTime& Of(const platform::TimeTotals& totals, TimeCategory c) {
  return totals[static_cast<std::size_t>(c)];
}

TEST(JobTimes, NestedSpansCountTheirOwnTimeOnce) {
  JobTimes times;
  const auto before = std::chrono::steady_clock::now();
  {
    JobTimes::Span command(TimeCategory::kPageCommand, "click", times);
    std::this_thread::sleep_for(10ms);
    {
      JobTimes::Span load(TimeCategory::kNavigation, "load after the click", times);
      std::this_thread::sleep_for(20ms);
      // Another thread's span is not inside this one.
      std::thread([&] { JobTimes::Span other(TimeCategory::kDatabase, "rows", times); }).join();
    }
    JobTimes::Span pause(TimeCategory::kFixedWait, "pause", times);
    // The span is booked under the category it has when it ends: kPolledWait gets count 1 and
    // kFixedWait stays at 0.
    pause.SetCategory(TimeCategory::kPolledWait, "no navigation came");
    pause.End();
    pause.End();  // once only
  }
  // Read after the block has closed its spans, so it bounds their sum. Were the load counted in
  // the click as well, about 30 + 20 ms would exceed the roughly 30 ms covered.
  const double covered = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  const auto totals = times.Totals();
  const auto& command = Of(totals, TimeCategory::kPageCommand);
  const auto& load = Of(totals, TimeCategory::kNavigation);
  EXPECT_EQ(command.count, 1);
  EXPECT_EQ(load.count, 1);
  EXPECT_EQ(Of(totals, TimeCategory::kDatabase).count, 1);
  EXPECT_EQ(Of(totals, TimeCategory::kPolledWait).count, 1);
  EXPECT_EQ(Of(totals, TimeCategory::kFixedWait).count, 0);
  EXPECT_GE(command.ms, 10.0);
  EXPECT_GE(load.ms, 20.0);
  // The click's own time leaves out the load inside it: the spans of this thread add
  // up to no more than the time they covered.
  EXPECT_LE(command.ms + load.ms + Of(totals, TimeCategory::kPolledWait).ms, covered);
}

TEST(JobTimes, BreakdownListsSpansAndTotalsThatReadBack) {
  JobTimes times;
  // 72400us prints as 72.4 ms, and with 27600us the category sums to 100.0 over two entries, shown
  // as 100.0/2.
  times.Add(TimeCategory::kNavigation, "http://127.0.0.1/a", 72400us);
  times.Add(TimeCategory::kNavigation, "http://127.0.0.1/b", 27600us);
  times.Add(TimeCategory::kBrowserStart, "launch to ready", 230ms);
  const std::string text = times.Breakdown();
  EXPECT_NE(text.find("times: navigation 72.4 ms http://127.0.0.1/a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("times total: process start=0.0/0; browser start=230.0/1; navigation=100.0/2;"),
            std::string::npos)
      << text;

  // A job log holds other lines, and the last totals line counts.
  const auto totals = platform::ParseTimesTotal("job started\n" + text + "more\n" +
                                                platform::FormatTimesTotal(times.Totals()) + "\n");
  ASSERT_TRUE(totals);
  EXPECT_DOUBLE_EQ(Of(*totals, TimeCategory::kNavigation).ms, 100.0);
  EXPECT_EQ(Of(*totals, TimeCategory::kNavigation).count, 2);
  EXPECT_EQ(Of(*totals, TimeCategory::kBrowserStart).count, 1);

  EXPECT_FALSE(platform::ParseTimesTotal("no totals here\n"));
  // A value that is not a number makes the parse fail instead of counting as zero.
  EXPECT_FALSE(platform::ParseTimesTotal("times total: navigation=x/1\n"));
}

TEST(JobTimes, KeepsTheFirstSpansAndCountsTheRest) {
  JobTimes times;
  // Three spans past the limit lose their own line in the breakdown but still count in the totals.
  for (std::size_t i = 0; i < JobTimes::kKeptSpans + 3; ++i) times.Add(TimeCategory::kPageCommand, "read", 1ms);
  const std::string text = times.Breakdown();
  EXPECT_NE(text.find("times: 3 more spans in the totals only"), std::string::npos);
  EXPECT_EQ(Of(times.Totals(), TimeCategory::kPageCommand).count, static_cast<int>(JobTimes::kKeptSpans + 3));
}

}  // namespace
