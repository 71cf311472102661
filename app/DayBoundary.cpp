/*
 * Derives the delay to the next statistics day and today's day number from a clock, and compares
 * that day with the one last marked. The watch keeps only a reference to its clock, which must
 * outlive it.
 */
#include "app/DayBoundary.h"

#include <chrono>
#include <cstdlib>

#include "db/DayNumber.h"

std::int64_t SystemClock::WallSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
}

std::int64_t SystemClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int SecondsUntilDayBoundary(std::int64_t now, int hourOffset) {
  constexpr std::int64_t kDay = 86400;
  // The remainder takes the sign of the dividend: now 3600 with offset -2 gives -3600, raised to
  // 82800 below, so 3600 seconds remain.
  std::int64_t r = (now + static_cast<std::int64_t>(hourOffset) * 3600) % kDay;
  if (r < 0) r += kDay;  // floored: times before the epoch's boundary stay within a day
  return static_cast<int>(kDay - r);
}

DayBoundaryWatch::DayBoundaryWatch(const Clock& clock) : clock_(clock) {}

int DayBoundaryWatch::TimerMs(int hourOffset) const {
  return SecondsUntilDayBoundary(clock_.WallSeconds(), hourOffset) * 1000;
}

int DayBoundaryWatch::Today(int hourOffset) const {
  return TodayDayAt(clock_.WallSeconds(), hourOffset);
}

void DayBoundaryWatch::MarkRun(int hourOffset) { lastRunDay_ = Today(hourOffset); }

bool DayBoundaryWatch::Due(int hourOffset) const { return Today(hourOffset) != lastRunDay_; }

bool DayBoundaryWatch::JumpSeen() {
  // Whole wall seconds make this difference waver by up to a second, which the 2000 ms threshold
  // tolerates. Each call replaces the reference, so one jump is reported once.
  const std::int64_t offset = clock_.WallSeconds() * 1000 - clock_.MonotonicMs();
  const bool first = !haveOffset_;
  const std::int64_t moved = offset - lastOffsetMs_;
  haveOffset_ = true;
  lastOffsetMs_ = offset;
  return !first && std::llabs(moved) > 2000;
}
