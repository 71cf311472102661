#pragma once
// Hosts a Reactor in the wx event loop: the reactor's fd is one wx event-loop source
// (watched by every loop, nested modal loops included), and each time it turns
// readable the reactor dispatches. Create it on the UI thread after wx has started
// (wxApp::OnInit, or wxInitializer in tests); destroy it before the reactor.
#include "app/Reactor.h"

class wxEventLoopSource;

class WxReactorHost {
 public:
  explicit WxReactorHost(Reactor& reactor);
  ~WxReactorHost();
  WxReactorHost(const WxReactorHost&) = delete;
  WxReactorHost& operator=(const WxReactorHost&) = delete;

  bool ok() const { return source_ != nullptr; }

 private:
  class Handler;
  Reactor& reactor_;
  Handler* handler_;
  wxEventLoopSource* source_ = nullptr;
};
