#pragma once
// The download window's watchdog: a thread that notices a stop request of the main
// program (a cancelTime written into the job's [job] row, or the row deleted) and
// makes the job end by itself through an abort callback.
//
// The thread opens a CStatsData of its own (Throw policy) and asks
// ControllerProxy::IsCancelled over it in the first cycle and then every 8th cycle
// of 500 ms (so within about 4 s). A cancel calls `abort` once and ends the thread;
// it never looks again. A failed check (the open or the query) is logged as one line
// and the next check is made as usual, so a busy database never disables
// cancellation. Stop (and the destructor) ends the thread at once: the cycle waits on
// a condition variable.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class CStatsData;
class ControllerProxy;
class KeyProvider;

namespace dlwin {

struct WatchdogOptions {
  std::string folder;  // the data folder as CStatsData::Open takes it; "" = current directory
  std::chrono::milliseconds cycle{500};
  int checkEvery = 8;  // cycles per check
  // One line per failed check; null writes to stderr.
  std::function<void(std::string_view)> log;
};

class Watchdog {
 public:
  // proxy and keys must outlive the watchdog. abort runs on the watchdog's thread.
  Watchdog(ControllerProxy& proxy, const KeyProvider& keys, std::function<void()> abort,
           WatchdogOptions options = {});
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Start();
  // Ends the thread and joins it; safe to call more than once.
  void Stop();
  // A cancel was seen (abort has been called).
  bool cancelled() const { return cancelled_; }

 private:
  void Run();
  bool Check(CStatsData& db);
  void Log(std::string_view line);

  ControllerProxy& proxy_;
  const KeyProvider& keys_;
  std::function<void()> abort_;
  WatchdogOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace dlwin
