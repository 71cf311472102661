#include "downloadwindow/Watchdog.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "downloadwindow/PipeLink.h"
#include "db/StatsData.h"

namespace dlwin {

Watchdog::Watchdog(ControllerProxy& proxy, const KeyProvider& keys, std::function<void()> abort,
                   WatchdogOptions options)
    : proxy_(proxy), keys_(keys), abort_(std::move(abort)), options_(std::move(options)) {
  if (options_.checkEvery < 1) options_.checkEvery = 1;
}

Watchdog::~Watchdog() { Stop(); }

void Watchdog::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void Watchdog::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::Run() {
  CStatsData db(DbErrorPolicy::Throw);
  for (long long cycle = 0;; ++cycle) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
    }
    if (cycle % options_.checkEvery == 0 && Check(db)) {
      cancelled_ = true;
      if (abort_) abort_();
      break;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, options_.cycle, [this] { return stop_; })) break;
  }
  db.Close();
}

bool Watchdog::Check(CStatsData& db) {
  try {
    if (!db.IsOpen()) {
      const std::string error = db.Open(options_.folder, keys_);  // throws on failure
      // An open whose error text is empty must not pass for a connection either.
      if (!db.IsOpen()) throw std::runtime_error(error.empty() ? "stats.db not opened" : error);
    }
    return proxy_.IsCancelled(db);
  } catch (const std::exception& e) {
    Log(std::string("#WD ") + e.what());
  } catch (...) {
    Log("#WD ?");
  }
  return false;
}

void Watchdog::Log(std::string_view line) {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

}  // namespace dlwin
