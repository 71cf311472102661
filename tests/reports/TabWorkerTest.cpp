// The tabs' background read: a result reaches the tab once, on the posting thread, only
// while its read is the current one and the worker exists; stopping waits for the thread.
#include "reports/TabWorker.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Stands in for the view's post: closures wait here until the test runs them, as they
// would wait for the UI thread's event loop.
class PostQueue {
 public:
  TabWorker<int>::PostFn Fn() {
    return [this](std::function<void()> f) {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(f));
    };
  }
  // Waits until `n` closures were posted, then runs them.
  void RunWhenPosted(std::size_t n) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::deque<std::function<void()>> run;
    {
      std::lock_guard lock(mutex_);
      run.swap(queue_);
    }
    for (auto& f : run) f();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

TEST(TabWorker, TheCurrentReadsResultArrivesOnceWithTheThreadEnded) {
  PostQueue posts;
  TabWorker<int> worker;
  std::vector<int> got;
  worker.Start(posts.Fn(), [](const TabWorker<int>::Deliver& deliver) { deliver(7); },
               [&](int r) {
                 EXPECT_FALSE(worker.running());
                 got.push_back(r);
               });
  EXPECT_TRUE(worker.running());
  posts.RunWhenPosted(1);
  EXPECT_EQ(got, std::vector<int>{7});
  EXPECT_FALSE(worker.running());
}

TEST(TabWorker, AResultAfterAStopOrANewerStartIsDropped) {
  PostQueue posts;
  TabWorker<int> worker;
  std::vector<int> got;
  const auto onResult = [&](int r) { got.push_back(r); };
  worker.Start(posts.Fn(), [](const TabWorker<int>::Deliver& deliver) { deliver(1); }, onResult);
  worker.Stop();  // the read had delivered, its closure waits: it must not count
  worker.stop().store(false);
  worker.Start(posts.Fn(), [](const TabWorker<int>::Deliver& deliver) { deliver(2); }, onResult);
  posts.RunWhenPosted(2);
  EXPECT_EQ(got, std::vector<int>{2});
}

TEST(TabWorker, StoppingEndsALongReadAndWaitsForIt) {
  PostQueue posts;
  std::atomic<bool> ended{false};
  {
    TabWorker<int> worker;
    worker.Start(
        posts.Fn(),
        [&](const TabWorker<int>::Deliver& deliver) {
          while (!worker.stop().load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ended = true;
          deliver(0);
        },
        [](int) { ADD_FAILURE() << "a stopped read's result reached the tab"; });
  }  // the destructor stops and joins
  EXPECT_TRUE(ended.load());
  posts.RunWhenPosted(1);  // the gone worker's result is dropped
}

}  // namespace
