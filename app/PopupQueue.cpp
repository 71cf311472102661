/*
 * Prepares notification text and decides which pop-up comes next, in what colours and for how
 * long. The queue starts no timer itself: the caller passes the window's state to Add and Next and
 * applies the times they return. Entries leave in the order they arrived, and Next hands one out
 * only while the window is hidden.
 */
#include "app/PopupQueue.h"
#include "db/TextUtil.h"

namespace {

constexpr int kQueueDelayMs = 2000;
constexpr int kShowMs = 6000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the attributes of a tag (the text after its name, up to '>') hold msg=u.
bool HasUpdateAttribute(std::string_view attrs) {
  std::size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && IsBlank(attrs[i])) ++i;
    std::string name;
    while (i < attrs.size() && !IsBlank(attrs[i]) && attrs[i] != '=') name += AsciiLower(attrs[i++]);
    while (i < attrs.size() && IsBlank(attrs[i])) ++i;
    std::string value;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && IsBlank(attrs[i])) ++i;
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        const char quote = attrs[i++];
        while (i < attrs.size() && attrs[i] != quote) value += attrs[i++];
        // Steps over the closing quote. When it is absent, i ends one past the size, which the
        // "less than" tests here accept as the end.
        ++i;
      } else {
        while (i < attrs.size() && !IsBlank(attrs[i])) value += attrs[i++];
      }
    }
    // The name was lowered while it was read but the value was not, so MSG="u" matches and msg=U
    // does not.
    if (name == "msg" && value == "u") return true;
    if (name.empty() && value.empty()) ++i;
  }
  return false;
}

}  // namespace

std::string MarkUpdateLinks(std::string_view html) {
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t open = html.find('<', i);
    // With fewer than two characters after '<' no link tag can follow, and the test below could
    // not read html[open + 2].
    if (open == std::string_view::npos || open + 2 >= html.size()) {
      out.append(html.substr(i));
      break;
    }
    const std::size_t close = html.find('>', open);
    if (AsciiLower(html[open + 1]) != 'a' || !IsBlank(html[open + 2]) || close == std::string_view::npos) {
      // Not a link tag: copy up to and including the '<' and search on right after it, so that a
      // later '<' is still found.
      out.append(html.substr(i, open + 1 - i));
      i = open + 1;
      continue;
    }
    out.append(html.substr(i, open - i));
    // The new tag replaces the old one whole, so its own href and other attributes are dropped.
    // Closing tags are not matched and stay as they are.
    if (HasUpdateAttribute(html.substr(open + 2, close - open - 2)))
      out += "<a href=\"" + std::string(kUpdateLinkHref) + "\">";
    else
      out.append(html.substr(open, close + 1 - open));
    i = close + 1;
  }
  return out;
}

ToastLines SplitShortText(std::string_view shortText) {
  ToastLines lines;
  const std::size_t first = shortText.find('|');
  lines.line1 = std::string(shortText.substr(0, first));
  if (first == std::string_view::npos) return lines;
  const std::string_view rest = shortText.substr(first + 1);
  const std::size_t second = rest.find('|');
  lines.line2 = std::string(rest.substr(0, second));
  // Further bars stay in the third line: "A|B|C|D" gives "A", "B" and "C|D".
  if (second != std::string_view::npos) lines.line3 = std::string(rest.substr(second + 1));
  return lines;
}

std::optional<int> PopupQueue::Add(int kind, std::string html, PopupState state) {
  std::optional<int> giveWay;
  // queueDelay_ is 0 until Next has handed out a first entry; from then on this is 2000 + 6000 =
  // 8000 ms.
  if (state == PopupState::kAppearing || state == PopupState::kShown) giveWay = queueDelay_ + kShowMs;
  queue_.push_back({kind, std::move(html)});
  return giveWay;
}

std::optional<PopupShow> PopupQueue::Next(PopupState state) {
  if (queue_.empty() || state != PopupState::kHidden) return std::nullopt;
  queueDelay_ = kQueueDelayMs;
  PopupShow show;
  show.kind = queue_.front().kind;
  show.html = std::move(queue_.front().html);
  show.begin = {255, 255, 255};
  switch (show.kind) {
    case 1:
      show.middle = {242, 246, 251};
      show.end = {202, 218, 239};
      break;
    case 2:
      show.middle = {252, 246, 251};
      show.end = {232, 218, 239};
      break;
    default:  // 0, the update notice, and 3, a payment
      show.middle = {252, 251, 241};
      show.end = {239, 238, 202};
      break;
  }
  // Alone (and the update notice always) it stays a few seconds; others waiting give
  // it the queue delay on top.
  show.displayMs = show.kind != 0 && queue_.size() > 1 ? queueDelay_ + kShowMs : kShowMs;
  // Removed only after the size test above, which counts this entry too: a size of 2 there means
  // one other is waiting.
  queue_.pop_front();
  return show;
}
