#pragma once
// The period and compare bars' state until their dialogs exist: a preset (the codes of
// GetPresetPeriod, or 1 for "All Time"), its two days, the "Compare to" box and the
// compare period, chosen "Auto" (the same number of days just before the period, its
// end taken as at most today). The account list reads it as its PeriodSelection.
#include <vector>

#include "app/AccountList.h"

inline constexpr int kPresetAllTime = 1;
inline constexpr int kPresetThisMonth = -5;

// The presets offered, in the order of the period bar: Tomorrow ... Last 14 days, then
// "All Time".
const std::vector<int>& PeriodPresetCodes();
// The caption of a preset ("All Time" for 1).
std::string PeriodPresetCaption(int code);

class PeriodChoice {
 public:
  // Setting 154 when it names a preset or "All Time", else "This Month".
  static int InitialPreset(const CStatInfoList& settings);

  // Computes the days of the preset for `today`, and the compare period.
  void Apply(int preset, int today, int weekType);
  // The preset again for a new day (the day boundary).
  void Reapply(int today, int weekType) { Apply(preset_, today, weekType); }
  void SetCompare(bool on) { compare_ = on; }

  int preset() const { return preset_; }
  int first() const { return first_; }
  int last() const { return last_; }
  bool compare() const { return compare_; }
  int compareFirst() const { return compareFirst_; }
  int compareLast() const { return compareLast_; }
  PeriodSelection Selection() const;

 private:
  int preset_ = kPresetThisMonth;
  int first_ = 0, last_ = 0;
  bool compare_ = false;
  int compareFirst_ = 0, compareLast_ = 0;
};
