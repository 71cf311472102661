#pragma once
// Where one job's time goes, for its job log and for benchmarks. Code that takes time
// opens a JobTimes::Span on the stack with a category and a label (what it does, and
// for a wait why). When the span ends, its own time, without the spans that ended
// inside it on the same thread, goes to its category, so the categories add up to the
// time the spans cover. The first kKeptSpans spans are kept with their labels.
//
// One instance per job process (JobTimes::Process()); every member is thread-safe.
//
// Breakdown() gives the job log's text: a line per kept span,
//   "times: navigation 72.4 ms http://127.0.0.1:8321/table/login"
// then the totals line that benchmarks read back with ParseTimesTotal:
//   "times total: process start=41.2/1; browser start=230.0/3; navigation=812.0/12; ..."
// (milliseconds / number of spans, every category in enum order).
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class TimeCategory : int {
  kProcessStart,  // the job process before its browser starts (exec, database, pipes)
  kBrowserStart,  // profile folder, version probe, start to ready, browser object
  kNavigation,    // a page load: request to load end, loads after clicks and submits
  kPageCommand,   // a command run in the page (reads, form actions, scripts, cookies)
  kFixedWait,     // a pause of fixed length (a program's wait, a rule's settle time)
  kPolledWait,    // a wait for a condition that is not a page load
  kDatabase,      // reads and writes of stats.db
  kProgram,       // the interpreter's own work between page commands
  kReport,        // messages to the main program
  kSnapshot,      // the page snapshot after the report
  kShutdown,      // ending the job thread, the browser and its profile
  kCount
};

// "process start", "browser start", "navigation", ...
const char* TimeCategoryName(TimeCategory category);

struct CategoryTime {
  double ms = 0;
  int count = 0;
};
using TimeTotals = std::array<CategoryTime, static_cast<std::size_t>(TimeCategory::kCount)>;

class JobTimes {
 public:
  static constexpr std::size_t kKeptSpans = 400;

  static JobTimes& Process();

  class Span {
   public:
    Span(TimeCategory category, std::string label, JobTimes& times = Process());
    ~Span() { End(); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    // Counts the span under another category and label (a wait that turned out to be
    // another kind of wait).
    void SetCategory(TimeCategory category, std::string label) {
      category_ = category;
      label_ = std::move(label);
    }
    // Ends the span before its scope does (the innermost open span of its thread).
    void End();

   private:
    JobTimes& times_;
    TimeCategory category_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::nanoseconds inner_{0};
    Span* outer_ = nullptr;
    bool open_ = true;
  };

  void Add(TimeCategory category, std::string_view label, std::chrono::nanoseconds time);
  // The time from the kernel's start of this process to now (exec, loading, static
  // set-up), under `category`; nothing when /proc cannot tell.
  void AddSinceProcessStart(TimeCategory category, std::string_view label);

  TimeTotals Totals() const;
  std::string Breakdown() const;

 private:
  struct Kept {
    TimeCategory category;
    double ms;
    std::string label;
  };
  mutable std::mutex mutex_;
  TimeTotals totals_{};
  std::vector<Kept> kept_;
  std::size_t dropped_ = 0;
};

std::string FormatTimesTotal(const TimeTotals& totals);
// The totals of the last "times total: " line of a text (a whole job log); nullopt
// when it has none. Categories the line does not name stay 0.
std::optional<TimeTotals> ParseTimesTotal(std::string_view text);

}  // namespace platform
