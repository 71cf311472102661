#include "app/TrayClicks.h"

TrayClickRule::Action TrayClickRule::OnLeftDown(std::int64_t nowMs) {
  const bool quickSecond = haveDown_ && nowMs - lastDownMs_ >= 0 && nowMs - lastDownMs_ <= doubleClickMs_;
  if (quickSecond && !sawDoubleClick_) {
    // This desktop sends no double-click event: two quick clicks are one.
    haveDown_ = false;
    afterDoubleClick_ = sawUp_;  // an "up" follows only where ups are sent
    return Action::kHide;
  }
  haveDown_ = true;
  lastDownMs_ = nowMs;
  return sawUp_ ? Action::kNone : Action::kOpen;
}

TrayClickRule::Action TrayClickRule::OnLeftUp() {
  sawUp_ = true;
  if (afterDoubleClick_) {
    afterDoubleClick_ = false;
    return Action::kNone;
  }
  return Action::kOpen;
}

TrayClickRule::Action TrayClickRule::OnDoubleClick() {
  sawDoubleClick_ = true;
  afterDoubleClick_ = true;
  haveDown_ = false;
  return Action::kHide;
}
