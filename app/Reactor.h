#pragma once
// The main program's event sources on its UI thread: fd watches, timers and deferred
// calls, multiplexed on one epoll fd that the host event loop watches (the wx loop
// through WxReactorHost; the helper and the tests may call RunOnce themselves).
//
// Rules that the job code relies on:
// - Callbacks run only inside Dispatch, on the thread that calls it.
// - A watch is never re-entered: while its callback runs (a modal box's nested loop
//   may dispatch again), it is disarmed, and re-armed afterwards if it still exists.
// - Removing a watch (destroying or resetting its Handle) takes effect at once, also
//   for events already fetched in the same pass. Destroy a watch's Handle before
//   closing its fd.
// - CallAfter may be called from any thread; the calls run in order, in a later pass.
// - One watch per fd at a time (a second one on the same fd is refused with an exception).
// - The Reactor must outlive every Handle it gave out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Process.h"

class Reactor {
 public:
  using Callback = std::function<void()>;

  // Owns one watch or timer; removes it when destroyed or reset. Move-only.
  class Handle {
   public:
    Handle() = default;
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : reactor_(other.reactor_), id_(other.id_) {
      other.reactor_ = nullptr;
      other.id_ = 0;
    }
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void Reset();
    // True while the watch exists (a one-shot timer stops being active once it fired).
    bool active() const;

   private:
    friend class Reactor;
    Handle(Reactor* reactor, std::uint64_t id) : reactor_(reactor), id_(id) {}
    Reactor* reactor_ = nullptr;
    std::uint64_t id_ = 0;
  };

  Reactor();
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  // Calls cb whenever fd is readable (end of file and errors count as readable).
  Handle WatchReadable(int fd, Callback cb);
  // Calls cb whenever fd is writable (errors count as writable).
  Handle WatchWritable(int fd, Callback cb);
  // Calls cb once after delay, or every delay with repeat.
  Handle StartTimer(std::chrono::milliseconds delay, Callback cb, bool repeat = false);
  // Runs cb in a later pass. Thread-safe.
  void CallAfter(Callback cb);

  // Readable while something is due: the fd the host loop watches.
  int fd() const { return epoll_.get(); }
  // Runs everything that is due now; never blocks.
  void Dispatch();
  // Waits up to timeoutMs (-1: without limit) for something to be due, then dispatches.
  void RunOnce(int timeoutMs);

 private:
  struct Watch {
    int fd = -1;
    std::uint32_t events = 0;  // epoll events while armed
    bool timer = false;
    bool repeat = false;
    bool fired = false;        // a one-shot timer that has run
    bool running = false;
    platform::UniqueFd timerFd;
    std::shared_ptr<Callback> cb;
  };

  Handle Add(int fd, std::uint32_t events, Callback cb);
  void Remove(std::uint64_t id);
  bool IsActive(std::uint64_t id) const;
  void Arm(std::uint64_t id, const Watch& w, bool on);

  platform::UniqueFd epoll_;
  platform::UniqueFd wake_;  // eventfd: deferred calls waiting
  std::map<std::uint64_t, Watch> watches_;
  std::uint64_t nextId_ = 1;

  std::mutex mutex_;
  std::vector<Callback> pending_;
};
