/*
 * Turns a preset code into two day numbers and a comparison period. Apply leaves the results in
 * the members, and Selection copies them out for the account list. The comparison ends the day
 * before the period starts, except for All Time, which is compared with itself.
 */
#include "app/PeriodChoice.h"

#include <algorithm>

#include "db/DayNumber.h"
#include "db/ResString.h"

namespace {

constexpr int kSettingPeriod = 154;
constexpr int kTextAllTime = 292;

}  // namespace

const std::vector<int>& PeriodPresetCodes() {
  static const std::vector<int> codes = {-7, -1, -2, -3, -4, -5, -6, -107, -130, -114, kPresetAllTime};
  return codes;
}

std::string PeriodPresetCaption(int code) {
  return code == kPresetAllTime ? LoadResString(kTextAllTime) : GetPeriodPresetName(code);
}

int PeriodChoice::InitialPreset(const CStatInfoList& settings) {
  const int stored = GetSettingInt(settings, kSettingPeriod, 0);
  const auto& codes = PeriodPresetCodes();
  return std::find(codes.begin(), codes.end(), stored) != codes.end() ? stored : kPresetThisMonth;
}

void PeriodChoice::Apply(int preset, int today, int weekType) {
  preset_ = preset;
  if (preset == kPresetAllTime) {
    first_ = DateToDayNumber(2000, 1, 1);
    last_ = DateToDayNumber(2030, 12, 31);
    compareFirst_ = first_;
    compareLast_ = last_;
    return;
  }
  if (!GetPresetPeriod(preset, today, weekType, first_, last_)) preset_ = -1;
  // Days still to come do not lengthen the comparison. With first 101, last 131 and today 115, end
  // is 115 and the comparison runs from 86 to 100, 15 days like 101 to 115. A period that starts
  // after today gets a comparison of one day.
  const int end = std::min(last_, today);
  compareLast_ = first_ - 1;
  compareFirst_ = first_ - 1 - std::max(0, end - first_);
}

PeriodSelection PeriodChoice::Selection() const {
  PeriodSelection s;
  s.kind = preset_;
  s.first = first_;
  s.last = last_;
  s.compareFirst = compareFirst_;
  s.compareLast = compareLast_;
  return s;
}
