/*
 * Ties fds, timers and deferred calls to ids that epoll hands back as event data, so Dispatch
 * looks a watch up by id and never through a stored pointer. Timers are timerfds that go through
 * the same Add as other watches; CallAfter fills a queue and signals an eventfd. Dispatch collects
 * the due ids, runs their callbacks, then empties the queue. The mutex guards only that queue, so
 * the watch table belongs to the loop's thread.
 */
#include "app/Reactor.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace {

// nextId_ starts at 1, so no watch can share this id.
constexpr std::uint64_t kWakeId = 0;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed (errno " + std::to_string(errno) + ")");
}

}  // namespace

Reactor::Handle& Reactor::Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // Drops the watch held so far; overwriting the id first would leave it registered without an
    // owner.
    Reset();
    reactor_ = other.reactor_;
    id_ = other.id_;
    other.reactor_ = nullptr;
    other.id_ = 0;
  }
  return *this;
}

void Reactor::Handle::Reset() {
  if (reactor_) reactor_->Remove(id_);
  reactor_ = nullptr;
  id_ = 0;
}

bool Reactor::Handle::active() const { return reactor_ && reactor_->IsActive(id_); }

Reactor::Reactor() {
  epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  Check(epoll_.valid(), "epoll_create1");
  // Non-blocking, because a nested Dispatch may already have emptied the counter when the outer
  // one reads it.
  wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Check(wake_.valid(), "eventfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  Check(::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) == 0, "epoll_ctl");
}

Reactor::~Reactor() = default;

Reactor::Handle Reactor::Add(int fd, std::uint32_t events, Callback cb) {
  const std::uint64_t id = nextId_++;
  Watch w;
  w.fd = fd;
  w.events = events;
  w.cb = std::make_shared<Callback>(std::move(cb));
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = id;
  Check(::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0, "epoll_ctl");
  watches_.emplace(id, std::move(w));
  return Handle(this, id);
}

Reactor::Handle Reactor::WatchReadable(int fd, Callback cb) {
  return Add(fd, EPOLLIN, std::move(cb));
}

Reactor::Handle Reactor::WatchWritable(int fd, Callback cb) {
  return Add(fd, EPOLLOUT, std::move(cb));
}

Reactor::Handle Reactor::StartTimer(std::chrono::milliseconds delay, Callback cb, bool repeat) {
  platform::UniqueFd tfd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  Check(tfd.valid(), "timerfd_create");
  const long long ms = delay.count() > 0 ? delay.count() : 1;  // 0 would disarm the timer
  itimerspec spec{};
  // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
  spec.it_value.tv_sec = ms / 1000;
  spec.it_value.tv_nsec = (ms % 1000) * 1000000;
  if (repeat) spec.it_interval = spec.it_value;
  Check(::timerfd_settime(tfd.get(), 0, &spec, nullptr) == 0, "timerfd_settime");
  Handle h = Add(tfd.get(), EPOLLIN, std::move(cb));
  Watch& w = watches_.at(h.id_);
  w.timer = true;
  w.repeat = repeat;
  // Moving keeps the fd number that Add registered; had Add thrown, tfd would have closed the
  // timer.
  w.timerFd = std::move(tfd);
  return h;
}

void Reactor::CallAfter(Callback cb) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(cb));
  }
  // Written after the push, so the loop that wakes finds the call. Several writes add up to one
  // wake.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void Reactor::Remove(std::uint64_t id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
  watches_.erase(it);  // a running callback is kept alive by Dispatch's copy
}

bool Reactor::IsActive(std::uint64_t id) const {
  auto it = watches_.find(id);
  return it != watches_.end() && !it->second.fired;
}

void Reactor::Arm(std::uint64_t id, const Watch& w, bool on) {
  epoll_event ev{};
  // Even with an empty mask epoll reports errors and hang-ups; Dispatch skips those through the
  // running flag.
  ev.events = on ? w.events : 0;
  ev.data.u64 = id;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, w.fd, &ev);
}

void Reactor::Dispatch() {
  epoll_event events[64];
  const int n = ::epoll_wait(epoll_.get(), events, 64, 0);
  bool wake = false;
  std::vector<std::uint64_t> due;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeId) {
      wake = true;
    } else {
      due.push_back(events[i].data.u64);
    }
  }
  for (std::uint64_t id : due) {
    auto it = watches_.find(id);
    // Looked up afresh for each id, since an earlier callback in this pass may have removed the
    // watch.
    if (it == watches_.end() || it->second.running || it->second.fired) continue;
    Watch& w = it->second;
    if (w.timer) {
      std::uint64_t expirations = 0;
      // Clears the expiry; several missed ones give one call. The read fails when a nested pass
      // already took it.
      if (::read(w.timerFd.get(), &expirations, sizeof expirations) != sizeof expirations) continue;
      if (!w.repeat) w.fired = true;
    }
    w.running = true;
    Arm(id, w, false);
    std::shared_ptr<Callback> cb = w.cb;
    (*cb)();
    // The callback may have removed its own watch, which leaves w and it dangling.
    it = watches_.find(id);
    if (it != watches_.end()) {
      it->second.running = false;
      if (!it->second.fired) Arm(id, it->second, true);
    }
  }
  if (wake) {
    std::uint64_t count = 0;
    // Read before the swap: a call queued in between is taken now, and a later one signals again.
    [[maybe_unused]] ssize_t r = ::read(wake_.get(), &count, sizeof count);
    std::vector<Callback> calls;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls.swap(pending_);
    }
    for (Callback& call : calls) call();
  }
}

void Reactor::RunOnce(int timeoutMs) {
  pollfd p{epoll_.get(), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) > 0) Dispatch();
}
