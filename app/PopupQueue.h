#pragma once
// The notification pop-up's rules without a window: the short text's three lines for
// a toast, and the queue of pop-ups shown one after the other where toasts are not
// available. A pop-up shown alone stays 6 s (a click closes it sooner); one that
// others wait for stays 8 s (the queue delay 2000 ms + 6000 ms), and a visible pop-up
// gives way the same 8 s after a new one arrives.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

// The short text split at '|': the text before the first, between the first and the
// second, and the rest (each empty when absent).
struct ToastLines {
  std::string line1, line2, line3;
  // The toast layout's text fields: 3 with a third line, else 2 with a second, else 1.
  int fields() const { return !line3.empty() ? 3 : !line2.empty() ? 2 : 1; }
};
ToastLines SplitShortText(std::string_view shortText);

// The address the pop-up gives a link whose tag carries msg=u (the update link).
inline constexpr std::string_view kUpdateLinkHref = "zembo-update:";
// The HTML with every <a> tag that carries msg=u rewritten to <a href=kUpdateLinkHref>.
std::string MarkUpdateLinks(std::string_view html);

enum class PopupState { kHidden = 0, kAppearing = 1, kShown = 2, kDisappearing = 3 };

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One pop-up to show: its HTML, the gradient's colours (top, middle, bottom) and its
// display time (0: none).
struct PopupShow {
  int kind = 0;
  std::string html;
  Rgb begin, middle, end;
  int displayMs = 0;
};

class PopupQueue {
 public:
  // A notification for the pop-up (its toast failed). When the pop-up is appearing or
  // shown, returns the display time it must take now, counted from now.
  std::optional<int> Add(int kind, std::string html, PopupState state);
  // The entry to show when the pop-up is hidden (taken from the queue); none otherwise.
  std::optional<PopupShow> Next(PopupState state);

  std::size_t size() const { return queue_.size(); }
  int queueDelay() const { return queueDelay_; }

 private:
  struct Entry {
    int kind;
    std::string html;
  };
  std::deque<Entry> queue_;
  int queueDelay_ = 0;
};
