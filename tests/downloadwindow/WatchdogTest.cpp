// The watchdog: a stop request stored in the [job] row (before the start or later) is
// seen and aborts once; Stop ends a waiting thread; a failed check or a database that
// cannot be opened yet is logged and watching goes on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloadwindow/PipeLink.h"
#include "downloadwindow/Watchdog.h"
#include "tests/downloadwindow/JobFixture.h"

namespace {

using namespace std::chrono_literals;

dlwin::WatchdogOptions Cycles(std::chrono::milliseconds cycle, int checkEvery) {
  dlwin::WatchdogOptions options;
  options.cycle = cycle;
  options.checkEvery = checkEvery;
  return options;
}

// Reports nothing; IsCancelled counts its calls and asks `check`.
class CountingProxy : public ControllerProxy {
 public:
  explicit CountingProxy(std::function<bool(QDatabase&)> check) : check_(std::move(check)) {}
  void ReportProgress(std::int64_t, int, int, bool) override {}
  void ReportProgressList(const std::vector<std::int64_t>&, int, int) override {}
  void ReportFinished(std::int64_t, int) override {}
  void ReportStats(const std::vector<StatsReportItem>&, int) override {}
  bool IsCancelled(QDatabase& db) override {
    const int n = ++calls;
    const bool result = check_(db);
    events.Note([&] { checks = n; });
    return result;
  }

  // What the watchdog did, for waiting on it from the test thread.
  struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    template <class F>
    void Note(F&& f) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        f();
      }
      changed.notify_all();
    }
    // False when pred is still false after a minute (a guard against a hang).
    template <class P>
    bool WaitUntil(P pred) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, 60s, pred);
    }
  } events;
  std::atomic<int> calls{0};
  int checks = 0;  // calls finished; guarded by events.mutex
  int aborts = 0;  // guarded by events.mutex
  std::vector<std::string> logs;  // guarded by events.mutex

 private:
  std::function<bool(QDatabase&)> check_;
};

class Watchdog : public testsupport::JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(link_db_.Open(data_.folder(), data_.keys()), "");
    SendIds(job_.job_id);
    ASSERT_TRUE(link_.Init(Fd(pipe1_.read), Fd(pipe2_.write)));
  }

  // A watchdog on `proxy` that records its aborts and log lines there.
  std::unique_ptr<dlwin::Watchdog> Make(CountingProxy& proxy, dlwin::WatchdogOptions options,
                                        const std::string& folder = {}) {
    options.folder = folder.empty() ? data_.folder() : folder;
    options.log = [&proxy](std::string_view line) {
      proxy.events.Note([&] { proxy.logs.emplace_back(line); });
    };
    return std::make_unique<dlwin::Watchdog>(
        proxy, data_.keys(), [&proxy] { proxy.events.Note([&] { ++proxy.aborts; }); }, options);
  }

  CountingProxy RealRow() {
    return CountingProxy([this](QDatabase& db) { return link_.IsCancelled(db); });
  }

  CStatsData link_db_{DbErrorPolicy::Throw};
  dlwin::ControllerProxyWinZB link_{link_db_};
};

TEST_F(Watchdog, AStopStoredBeforeTheStartAbortsOnceAtTheFirstCheck) {
  Cancel();
  CountingProxy proxy = RealRow();
  auto watchdog = Make(proxy, Cycles(1ms, 1));
  watchdog->Start();
  ASSERT_TRUE(proxy.events.WaitUntil([&] { return proxy.aborts > 0; }));
  watchdog->Stop();
  EXPECT_TRUE(watchdog->cancelled());
  EXPECT_EQ(proxy.aborts, 1);
  EXPECT_EQ(proxy.calls, 1);  // a job is stopped once; the thread does not look again
}

TEST_F(Watchdog, ALaterStopIsSeenByAFollowingCheck) {
  CountingProxy proxy = RealRow();
  auto watchdog = Make(proxy, dlwin::WatchdogOptions());  // 500 ms cycles, a check every 8th
  watchdog->Start();
  ASSERT_TRUE(proxy.events.WaitUntil([&] { return proxy.checks >= 1; }));
  EXPECT_FALSE(watchdog->cancelled());
  Cancel();
  ASSERT_TRUE(proxy.events.WaitUntil([&] { return proxy.aborts > 0; }));
  EXPECT_GE(proxy.calls, 2);
  watchdog->Stop();
  EXPECT_EQ(proxy.aborts, 1);
}

TEST_F(Watchdog, StopEndsAWaitingThread) {
  CountingProxy proxy = RealRow();
  auto watchdog = Make(proxy, Cycles(1h, 8));  // only the first check would ever come
  watchdog->Start();
  ASSERT_TRUE(proxy.events.WaitUntil([&] { return proxy.checks >= 1; }));
  watchdog->Stop();  // returns only once the thread has ended
  EXPECT_FALSE(watchdog->cancelled());
  EXPECT_EQ(proxy.aborts, 0);
  EXPECT_EQ(proxy.calls, 1);
  watchdog->Stop();  // a second Stop is harmless
}

TEST_F(Watchdog, AFailedCheckIsLoggedAndWatchingGoesOn) {
  CountingProxy proxy([&](QDatabase&) -> bool {
    switch (proxy.calls) {
      case 1:
        throw QDatabaseException("E: database is locked", 5);
      case 2:
        return false;
      default:
        return true;
    }
  });
  auto watchdog = Make(proxy, Cycles(1ms, 1));
  watchdog->Start();
  ASSERT_TRUE(proxy.events.WaitUntil([&] { return proxy.aborts > 0; }));
  watchdog->Stop();
  EXPECT_EQ(proxy.calls, 3);
  EXPECT_EQ(proxy.logs, std::vector<std::string>{"#WD E: database is locked"});
}

TEST_F(Watchdog, ADatabaseThatCannotBeOpenedYetIsTriedAgain) {
  testsupport::DataFolder later;  // no stats.db yet
  CountingProxy proxy([&](QDatabase& db) { return link_.IsCancelled(db); });
  auto watchdog = Make(proxy, Cycles(1ms, 1), later.folder());
  watchdog->Start();
  ASSERT_TRUE(proxy.events.WaitUntil([&] { return !proxy.logs.empty(); }));
  EXPECT_EQ(proxy.calls, 0);  // nothing is asked without a connection
  {
    std::lock_guard<std::mutex> lock(proxy.events.mutex);
    EXPECT_EQ(proxy.logs[0].rfind("#WD ", 0), 0u) << proxy.logs[0];
  }

  later.Make();  // an empty [job] table: the job's row is gone
  ASSERT_TRUE(proxy.events.WaitUntil([&] { return proxy.aborts > 0; }));
  watchdog->Stop();
  EXPECT_EQ(proxy.calls, 1);
}

}  // namespace
