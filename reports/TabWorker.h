#pragma once
// The background read of a chart or report tab: one worker thread at a time, the stop
// flag the read looks at, and a generation, so that a result arriving after a stop or a
// newer start is dropped. The result reaches the tab on the UI thread through the
// view's post; by then the thread has ended and running() is false. A result posted
// after the worker is gone is dropped as well. Everything but the read itself is called
// on the UI thread.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

template <typename Result>
class TabWorker {
 public:
  using Deliver = std::function<void(Result)>;
  using PostFn = std::function<void(std::function<void()>)>;

  TabWorker() = default;
  TabWorker(const TabWorker&) = delete;
  TabWorker& operator=(const TabWorker&) = delete;
  ~TabWorker() { Stop(); }

  bool running() const { return state_->running; }
  // The flag a read looks at to end early (it still delivers what it has).
  std::atomic<bool>& stop() { return stop_; }

  // Runs proc(request, stop(), deliver) on the worker thread, a data worker's thread body.
  template <typename Proc, typename Request>
  void Start(PostFn post, Proc proc, Request request, std::function<void(Result)> onResult) {
    Start(std::move(post),
          [this, proc, request = std::move(request)](const Deliver& deliver) { proc(request, stop_, deliver); },
          std::move(onResult));
  }
  // Runs read(deliver) on the worker thread; what it delivers goes to onResult on the UI
  // thread while this is still the current read.
  void Start(PostFn post, std::function<void(const Deliver&)> read, std::function<void(Result)> onResult) {
    state_->running = true;
    const int generation = ++state_->generation;
    std::weak_ptr<State> state = state_;
    thread_ = std::thread([this, state, post = std::move(post), read = std::move(read),
                           onResult = std::move(onResult), generation] {
      read([&](Result result) {
        post([this, state, onResult, generation, result = std::move(result)]() mutable {
          const std::shared_ptr<State> s = state.lock();
          if (!s || !s->running || generation != s->generation) return;  // stopped meanwhile
          s->running = false;
          Join();
          onResult(std::move(result));
        });
      });
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Ends a running read and forgets its result.
  void Stop() {
    stop_.store(true);
    Join();
    state_->running = false;
  }

 private:
  struct State {
    bool running = false;
    int generation = 0;
  };
  std::thread thread_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::atomic<bool> stop_{false};
};
