/*
 * Measures nested spans of work and sums their own time by category. A Span links itself to the
 * innermost open span of its thread; End unlinks it, charges its full length to the outer span and
 * passes what remains to Add. The thread-local link needs no lock, while the totals and kept spans
 * are shared by threads and guarded by mutex_. Breakdown and FormatTimesTotal write the result as
 * text, and ParseTimesTotal reads the totals line back.
 */
#include "platform/JobTimes.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Indexed by TimeCategory and also the keys of the totals line, so the order must follow the enum.
// The assert below checks the number of names, not their order.
constexpr const char* kNames[] = {"process start", "browser start", "navigation", "page commands",
                                  "fixed waits",   "polled waits",  "database",   "program steps",
                                  "report",        "snapshot",      "shutdown"};
static_assert(std::size(kNames) == static_cast<std::size_t>(TimeCategory::kCount));

constexpr std::string_view kTotalPrefix = "times total: ";

// The innermost open span of this thread.
thread_local JobTimes::Span* tlsInnermost = nullptr;

// to_chars ignores the locale, so the decimal mark is a point, as from_chars in ParseTimesTotal
// expects.
std::string Millis(double ms) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, ms, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

}  // namespace

const char* TimeCategoryName(TimeCategory category) {
  const auto i = static_cast<std::size_t>(category);
  return i < std::size(kNames) ? kNames[i] : "";
}

JobTimes& JobTimes::Process() {
  static JobTimes times;
  return times;
}

JobTimes::Span::Span(TimeCategory category, std::string label, JobTimes& times)
    : times_(times), category_(category), label_(std::move(label)), start_(Clock::now()), outer_(tlsInnermost) {
  tlsInnermost = this;
}

// A span of 100 ms around one of 30 ms adds 70 ms to its own category, the inner one 30 ms to its.
// Spans of a thread must end innermost first, since outer_ is a plain pointer to a span that must
// still exist. A second call, such as the destructor's after an early End, does nothing.
void JobTimes::Span::End() {
  if (!open_) return;
  open_ = false;
  const auto total = Clock::now() - start_;
  if (tlsInnermost == this) tlsInnermost = outer_;
  if (outer_) outer_->inner_ += total;
  times_.Add(category_, label_, total - inner_);
}

void JobTimes::Add(TimeCategory category, std::string_view label, std::chrono::nanoseconds time) {
  const auto i = static_cast<std::size_t>(category);
  if (i >= totals_.size()) return;
  const double ms = std::chrono::duration<double, std::milli>(time).count();
  std::lock_guard lock(mutex_);
  totals_[i].ms += ms;
  ++totals_[i].count;
  // The cap bounds memory in a long job; later spans still count in the totals.
  if (kept_.size() < kKeptSpans) {
    kept_.push_back({category, ms, std::string(label)});
  } else {
    ++dropped_;
  }
}

void JobTimes::AddSinceProcessStart(TimeCategory category, std::string_view label) {
  // Field 22 of /proc/self/stat: the start in clock ticks after boot.
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name in field 2 may itself contain spaces and parentheses, so counting starts from
  // the last ')'.
  std::size_t pos = stat.rfind(')');
  if (pos == std::string::npos) return;
  // Each of the 20 rounds moves to the next space, ending on the one before field 22.
  for (int field = 2; field < 22 && pos != std::string::npos; ++field) pos = stat.find(' ', pos + 1);
  if (pos == std::string::npos) return;
  long long ticks = 0;
  const auto [end, ec] = std::from_chars(stat.data() + pos + 1, stat.data() + stat.size(), ticks);
  const long hz = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ec != std::errc() || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return;
  // The boot clock has the same zero as the ticks: at 1000.5 s, with 100000 ticks at 100 per
  // second, the process is 500 ms old.
  const double ms = (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - static_cast<double>(ticks) / hz) * 1000;
  if (ms >= 0) Add(category, label, std::chrono::nanoseconds(static_cast<long long>(ms * 1e6)));
}

TimeTotals JobTimes::Totals() const {
  std::lock_guard lock(mutex_);
  return totals_;
}

std::string JobTimes::Breakdown() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const Kept& k : kept_) {
    out += "times: ";
    out += TimeCategoryName(k.category);
    out += ' ' + Millis(k.ms) + " ms";
    if (!k.label.empty()) out += ' ' + k.label;
    out += '\n';
  }
  if (dropped_ > 0) out += "times: " + std::to_string(dropped_) + " more spans in the totals only\n";
  // Uses totals_ directly: Totals() would lock mutex_ again, and it is not recursive.
  out += FormatTimesTotal(totals_) + '\n';
  return out;
}

std::string FormatTimesTotal(const TimeTotals& totals) {
  std::string out(kTotalPrefix);
  for (std::size_t i = 0; i < totals.size(); ++i) {
    if (i > 0) out += "; ";
    out += kNames[i];
    out += '=' + Millis(totals[i].ms) + '/' + std::to_string(totals[i].count);
  }
  return out;
}

std::optional<TimeTotals> ParseTimesTotal(std::string_view text) {
  const std::size_t at = text.rfind(kTotalPrefix);
  // The prefix must start a line. If its last occurrence is inside one, the result is nullopt and
  // earlier lines are not tried.
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n')) return std::nullopt;
  std::string_view line = text.substr(at + kTotalPrefix.size());
  line = line.substr(0, line.find('\n'));
  TimeTotals totals{};
  while (!line.empty()) {
    const std::size_t semi = line.find("; ");
    const std::string_view item = line.substr(0, semi);
    line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 2);
    const std::size_t eq = item.find('=');
    const std::size_t slash = item.find('/', eq);
    if (eq == std::string_view::npos || slash == std::string_view::npos) return std::nullopt;
    const std::string_view name = item.substr(0, eq);
    CategoryTime value;
    // In "navigation=812.0/12" eq is 10 and slash is 16, so the two numbers are 812.0 and 12.
    const auto ms = std::from_chars(item.data() + eq + 1, item.data() + slash, value.ms);
    const auto count = std::from_chars(item.data() + slash + 1, item.data() + item.size(), value.count);
    if (ms.ec != std::errc() || count.ec != std::errc()) return std::nullopt;
    // An unknown name matches nothing and is skipped.
    for (std::size_t i = 0; i < totals.size(); ++i) {
      if (name == kNames[i]) totals[i] = value;
    }
  }
  return totals;
}

}  // namespace platform
