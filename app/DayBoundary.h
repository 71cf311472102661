#pragma once
// The statistics day's boundary for the main window: when timer 1 fires, and how a
// boundary missed while the machine slept is caught up.
//
// Timer 1 is armed for SecondsUntilDayBoundary; but the event loop's timers run on the
// monotonic clock, which stands still during a suspend, so a timer armed before the
// sleep fires late by the sleep's length. The watch therefore remembers the day of the
// last boundary work and reports it due whenever today (by the wall clock and setting
// 108) is another day; the frame asks on a regular check and whenever the wall clock
// jumped against the monotonic one, and then runs the (idempotent) boundary work at
// once and re-arms timer 1 from the wall clock.
#include <cstdint>

// The clock seam of the main window: wall time and a monotonic time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t WallSeconds() const = 0;
  // Milliseconds of a clock that never jumps (its origin is arbitrary).
  virtual std::int64_t MonotonicMs() const = 0;
};

// The program's wall clock (CurrentTime, which tests may replace) and steady_clock.
class SystemClock final : public Clock {
 public:
  std::int64_t WallSeconds() const override;
  std::int64_t MonotonicMs() const override;
};

// Seconds from `now` to the next change of the statistics day of hour offset
// `hourOffset` (setting 108): 86400 - ((now + offset x 3600) floor-mod 86400), so 1 to
// 86400 (86400 at the boundary itself), also for times before 1970.
int SecondsUntilDayBoundary(std::int64_t now, int hourOffset);

class DayBoundaryWatch {
 public:
  explicit DayBoundaryWatch(const Clock& clock);

  // Timer 1's delay from now, in milliseconds.
  int TimerMs(int hourOffset) const;
  // Today, by the wall clock.
  int Today(int hourOffset) const;
  // The boundary work ran (or start-up did the same work): remembers today.
  void MarkRun(int hourOffset);
  // Today is another day than the one of the last run.
  bool Due(int hourOffset) const;
  int lastRunDay() const { return lastRunDay_; }
  // True when wall time minus monotonic time moved by more than 2 s since the last
  // call (a suspend, or the clock was set); the first call only takes the reference.
  bool JumpSeen();

 private:
  const Clock& clock_;
  int lastRunDay_ = 0;
  bool haveOffset_ = false;
  std::int64_t lastOffsetMs_ = 0;
};
