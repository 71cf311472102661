#pragma once
// One thread that runs posted tasks in order, away from the DevTools dispatch thread:
// the slow answers to paused requests (a response body to fetch and convert, a target
// to look up) that must not hold the events behind them. A task that throws is handed
// to `onError` and the next one runs. Stop (and the destructor) ends the thread after
// the running task; tasks still queued are dropped, so the paused requests they hold
// answer by default. A running task's write to the DevTools pipe gives up at Stop
// (StopFdOfThisThread), so a stop never waits for a browser that stopped reading.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Process.h"

namespace browser {

class TaskWorker {
 public:
  explicit TaskWorker(std::function<void(const std::exception&)> onError);
  ~TaskWorker();
  TaskWorker(const TaskWorker&) = delete;
  TaskWorker& operator=(const TaskWorker&) = delete;

  void Post(std::function<void()> task);
  void Stop();

  // On a worker's thread: an fd that turns readable once that worker is stopped, for
  // waits that must end with it; -1 on any other thread.
  static int StopFdOfThisThread();
  // On a worker's thread: true once that worker is being stopped, for long work that
  // must end with it; false on any other thread.
  static bool StoppingOnThisThread();

 private:
  void Loop();

  std::function<void(const std::exception&)> onError_;
  platform::UniqueFd stopFd_;  // an eventfd, written by Stop
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::atomic<bool> stopped_{false};  // stopping_, read without the lock by the running task
  std::thread thread_;
};

}  // namespace browser
