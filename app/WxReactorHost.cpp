#include "app/WxReactorHost.h"

#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

class WxReactorHost::Handler : public wxEventLoopSourceHandler {
 public:
  explicit Handler(Reactor& reactor) : reactor_(reactor) {}
  void OnReadWaiting() override { reactor_.Dispatch(); }
  void OnWriteWaiting() override {}
  // Some loops report a hang-up as an exception; the reactor sorts it out.
  void OnExceptionWaiting() override { reactor_.Dispatch(); }

 private:
  Reactor& reactor_;
};

WxReactorHost::WxReactorHost(Reactor& reactor) : reactor_(reactor), handler_(new Handler(reactor)) {
  source_ = wxEventLoopBase::AddSourceForFD(reactor_.fd(), handler_, wxEVENT_SOURCE_INPUT);
}

WxReactorHost::~WxReactorHost() {
  delete source_;
  delete handler_;
}
