/*
 * Runs queued tasks on threads that start with one and grow on demand in Post. Loop takes tasks
 * under the mutex and runs them outside it. Stop raises the flags, wakes idle threads and signals
 * running tasks, then joins the threads and discards what is left in the queue.
 */
#include "browser/TaskWorker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace browser {

namespace {
// Set by Loop on its own thread, so the static queries find their worker without being handed one.
thread_local int tStopFd = -1;
thread_local const std::atomic<bool>* tStopped = nullptr;
}  // namespace

TaskWorker::TaskWorker(std::function<void(const std::exception&)> onError, std::size_t threads)
    : onError_(std::move(onError)),
      maxThreads_(std::max<std::size_t>(threads, 1)),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!stopFd_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  threads_.emplace_back([this] { Loop(); });
}

TaskWorker::~TaskWorker() { Stop(); }

int TaskWorker::StopFdOfThisThread() { return tStopFd; }

bool TaskWorker::StoppingOnThisThread() { return tStopped && tStopped->load(std::memory_order_relaxed); }

void TaskWorker::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // With one thread idle and two tasks queued, 2 > 1 starts another thread, if the limit allows.
    tasks_.push_back(std::move(task));
    // Every thread busy (the tasks queued are more than those idle): one more.
    if (tasks_.size() > idle_ && threads_.size() < maxThreads_) threads_.emplace_back([this] { Loop(); });
  }
  changed_.notify_one();
}

void TaskWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_ = true;
  changed_.notify_all();
  const std::uint64_t one = 1;
  // Nothing here reads the eventfd, so it stays readable for each later wait.
  [[maybe_unused]] const ssize_t n = ::write(stopFd_.get(), &one, sizeof one);
  std::vector<std::thread> threads;
  {
    // The threads are joined outside the lock, since Loop needs it to wake and return. A second
    // Stop finds the list empty.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  // Declared outside the locked block, so the tasks are destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
}

void TaskWorker::Loop() {
  tStopFd = stopFd_.get();
  tStopped = &stopped_;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      --idle_;
      // Checked before a task is taken, so queued ones are left for Stop to drop.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      if (onError_) onError_(e);
    }
  }
}

}  // namespace browser
