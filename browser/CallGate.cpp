#include "browser/CallGate.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

namespace browser {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct CallGate::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
};

namespace {

struct Slot {
  bool done = false;
  CdpReply reply;
};

}  // namespace

CallGate::CallGate() : state_(std::make_shared<State>()) {}

void CallGate::Close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
}

bool CallGate::IsClosed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

json CallGate::Call(CdpClient& client, std::string_view method, json params,
                    std::string_view session, Clock::time_point deadline) {
  if (client.OnDispatchThread()) throw std::logic_error("UI");
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) throw CdpError(CdpError::Kind::Closed, "the page is gone");
  }
  // The callback holds the shared state only: a reply after this call has given up
  // lands in a slot nobody reads.
  client.Post(method, std::move(params), session, [state = state_, slot](const CdpReply& r) {
    {
      std::lock_guard lock(state->mutex);
      slot->done = true;
      slot->reply = r;
    }
    state->changed.notify_all();
  });
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_until(lock, deadline, [&] { return slot->done || state_->closed; });
  if (slot->done) {
    if (slot->reply.error) throw *slot->reply.error;
    return std::move(slot->reply.result);
  }
  if (state_->closed) throw CdpError(CdpError::Kind::Closed, "the page is gone");
  throw CdpError(CdpError::Kind::Timeout, "DevTools call timed out: " + std::string(method));
}

}  // namespace browser
