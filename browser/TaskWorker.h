#pragma once
// Threads that run posted tasks away from the DevTools dispatch thread: the slow
// answers to paused requests (a response body to fetch and convert, a target to look
// up) that must not hold the events behind them. With one thread the tasks run in
// order; with more, a task that finds no thread idle gets a new one (up to `threads`),
// so one slow task never holds another. A task that throws is handed to `onError` and
// the next one runs. Stop (and the destructor) ends the threads after their running
// tasks; tasks still queued are dropped, so the paused requests they hold answer by
// default. A running task's write to the DevTools pipe gives up at Stop
// (StopFdOfThisThread), so a stop never waits for a browser that stopped reading.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Process.h"

namespace browser {

class TaskWorker {
 public:
  explicit TaskWorker(std::function<void(const std::exception&)> onError, std::size_t threads = 1);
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
  const std::size_t maxThreads_;
  platform::UniqueFd stopFd_;  // an eventfd, written by Stop
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::size_t idle_ = 0;  // threads waiting for a task
  std::atomic<bool> stopped_{false};  // stopping_, read without the lock by the running task
  std::vector<std::thread> threads_;
};

}  // namespace browser
