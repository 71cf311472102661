#pragma once
// The tray icon's left button: a single click opens the window, a double click hides
// it. Desktops report clicks differently: some send down, up and a double-click event,
// some only "down" (an activation) per click. The rule therefore takes all three kinds:
// - a double-click event hides, and the "up" that follows it does nothing;
// - an "up" otherwise opens;
// - a "down" opens only on a desktop that has not sent any "up" yet, and a second
//   "down" within the double-click time on a desktop without double-click events
//   counts as a double click (hides).
// Opening twice does no harm: "Open" shows, restores and raises.
#include <cstdint>

class TrayClickRule {
 public:
  enum class Action { kNone, kOpen, kHide };

  explicit TrayClickRule(int doubleClickMs = 500) : doubleClickMs_(doubleClickMs) {}

  Action OnLeftDown(std::int64_t nowMs);
  Action OnLeftUp();
  Action OnDoubleClick();

 private:
  int doubleClickMs_;
  bool sawUp_ = false;
  bool sawDoubleClick_ = false;
  bool afterDoubleClick_ = false;
  bool haveDown_ = false;
  std::int64_t lastDownMs_ = 0;
};
