/*
 * Keeps the dates of a report period and of the period it is compared with, and has the host
 * reload when the main one changes. Picking a list item, typing dates and spinning all write the
 * two date fields and then go through OnPeriodChanged, which takes the effective range from the
 * fields, recomputes the compare dates and reloads. An item is identified by one integer: negative
 * for a preset, a special value for custom or all time, and anything above the all-time value for
 * a packed pair of day numbers. The compare model reads the range and selection from the period
 * model, so both must be set before it is recomputed.
 */
#include "reports/PeriodBars.h"

#include <algorithm>
#include <chrono>

#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "reports/Formatting.h"

namespace {

constexpr int kSettingHourOffset = 108;
constexpr int kSettingWeekType = 134;
constexpr int kSettingPeriod = 154;

// Shown in this order. The codes must stay negative, because ApplyData tells presets by their
// sign, and -1 must stay in the list as Init's fallback.
const int kPresetCodes[] = {-7, -1, -2, -3, -4, -5, -6, -107, -130, -114};

int AllTimeFirst() { return DateToDayNumber(2000, 1, 1); }
int AllTimeLast() { return DateToDayNumber(2030, 12, 31); }

// Numbers months consecutively across years, so differences count months: December 2023 is 24287
// and January 2024 is 24288.
int MonthIndex(int day) { return GetDateYear(day) * 12 + GetDateMonth(day) - 1; }

// Why dates whose From comes after their To are not taken.
std::string BackwardsPeriodText(int first, int last) {
  return FormatTextArgs(LoadResString(61342), {FormatShortDate(first), FormatShortDate(last)});
}

}  // namespace

std::int64_t PackPeriodRange(int first, int last) {
  // The first day goes into the low 16 bits and the last day into the next 16, so both day numbers
  // must lie in 0 to 65535 to survive the round trip.
  return static_cast<std::int64_t>(first & 0xFFFF) | (static_cast<std::int64_t>(last & 0xFFFF) << 16);
}
int PackedFirstDay(std::int64_t data) { return static_cast<int>(data & 0xFFFF); }
int PackedLastDay(std::int64_t data) { return static_cast<int>((data >> 16) & 0xFFFF); }
bool IsPackedRange(std::int64_t data) { return data > kPeriodAllTime; }

int PeriodReferenceDay() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(CurrentTime().time_since_epoch()).count();
  // The day rolls over at noon of the zero-offset clock: at 11:00 on the 5th this gives the 5th,
  // at 13:00 the 6th.
  return TodayDayAt(now - 12 * 3600, 0) + 1;
}

std::vector<PeriodItem> BuildPeriodItems(int ref, int weekType) {
  std::vector<PeriodItem> items;
  for (int code : kPresetCodes) items.push_back({code, GetPeriodPresetName(code)});
  for (int i = 0; i < 3; ++i) {
    const int day = ref - i;
    items.push_back({PackPeriodRange(day, day), FormatDate(day, "%Y %b %d (%a)")});
  }
  for (int i = 0; i < 4; ++i) {
    // Stepping back 7 days at a time and snapping to the week start gives four consecutive weeks,
    // the first containing ref.
    const int start = GetWeekStartDay(ref - 7 * i, weekType);
    int year = 0;
    const int week = GetWeekNumber(start, weekType, year);
    items.push_back({PackPeriodRange(start, start + 6), FormatTextArgs(LoadResString(294), {FormatInt64(week)})});
  }
  int month = GetMonthStartDay(ref);
  for (int i = 0; i < 6; ++i) {
    items.push_back({PackPeriodRange(month, GetMonthEndDay(month)), FormatDate(month, "%Y %b")});
    // The day before a month's start lies in the previous month, whatever its length.
    month = GetMonthStartDay(month - 1);
  }
  int year = GetYearStartDay(ref);
  for (int i = 0; i < 4; ++i) {
    items.push_back({PackPeriodRange(year, GetYearEndDay(year)), FormatDate(year, "%Y")});
    year = GetYearStartDay(year - 1);
  }
  items.push_back({kPeriodAllTime, LoadResString(292)});
  items.push_back({kPeriodCustom, LoadResString(293)});
  return items;
}

// ---- the period bar ----

PeriodBarModel::PeriodBarModel(PeriodBarsHost& host) : host_(host) {}

int PeriodBarModel::Today() const { return GetTodayDay(GetSettingInt(host_.Settings(), kSettingHourOffset, -8)); }
int PeriodBarModel::WeekType() const { return GetSettingInt(host_.Settings(), kSettingWeekType, 0); }

std::int64_t PeriodBarModel::selectedData() const {
  return selection_ >= 0 && selection_ < static_cast<int>(items_.size()) ? items_[selection_].data
                                                                        : kPeriodCustom;
}

int PeriodBarModel::IndexOfData(std::int64_t data) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].data == data) return static_cast<int>(i);
  return -1;
}

void PeriodBarModel::Init() {
  items_ = BuildPeriodItems(PeriodReferenceDay(), WeekType());
  std::int64_t data = GetSettingInt(host_.Settings(), kSettingPeriod, 0);
  // Zero is what Select and DatesEdited store for ranges that are not kept, so such a choice comes
  // back as preset -1.
  if (data == 0) data = -1;
  selection_ = IndexOfData(data);
  if (selection_ < 0) selection_ = IndexOfData(-1);
  // The result is ignored: the dates are set here without a reload.
  ApplyData(selectedData());
}

void PeriodBarModel::SetFields(int first, int last) {
  fieldFrom_ = first;
  fieldTo_ = last;
}

bool PeriodBarModel::ApplyData(std::int64_t data) {
  int first = 0, last = 0;
  if (data < 0) {
    GetPresetPeriod(static_cast<int>(data), Today(), WeekType(), first, last);
    SetFields(first, last);
  } else if (data == kPeriodCustom) {
    return false;
  } else if (data == kPeriodAllTime) {
    // Empty fields stand for all time, while from_ and to_ get real bounds; OnPeriodChanged maps
    // zero fields to the same bounds.
    SetFields(0, 0);
    first = AllTimeFirst();
    last = AllTimeLast();
  } else {
    first = PackedFirstDay(data);
    last = PackedLastDay(data);
    SetFields(first, last);
  }
  const bool changed = first != from_ || last != to_;
  from_ = first;
  to_ = last;
  return changed;
}

void PeriodBarModel::Select(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  selection_ = index;
  const std::int64_t data = items_[index].data;
  if (ApplyData(data)) OnPeriodChanged();
  // Only presets and all time are remembered; a packed day, week, month or year is stored as 0.
  SetSettingInt64(host_.Settings(), kSettingPeriod, data < 0 || data == kPeriodAllTime ? data : 0);
}

void PeriodBarModel::DropDownOpening() {
  const std::int64_t data = selectedData();
  // Copied before the list is rebuilt, since the old item may no longer be in the new one.
  const std::string text = selection_ >= 0 && selection_ < static_cast<int>(items_.size())
                               ? items_[selection_].text
                               : std::string();
  items_ = BuildPeriodItems(PeriodReferenceDay(), WeekType());
  selection_ = IndexOfData(data);
  if (selection_ >= 0 || !IsPackedRange(data)) {
    if (selection_ < 0) selection_ = IndexOfData(kPeriodCustom);
    return;
  }
  // An item of an earlier reference day: back in before the first range item that
  // does not end later than it.
  std::size_t at = items_.size();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (IsPackedRange(items_[i].data) && PackedLastDay(items_[i].data) <= PackedLastDay(data)) {
      at = i;
      break;
    }
  }
  // No listed range ends early enough, so the old item goes after the ranges, just before all
  // time.
  if (at == items_.size()) at = static_cast<std::size_t>(IndexOfData(kPeriodAllTime));
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), {data, text});
  selection_ = static_cast<int>(at);
}

std::string PeriodBarModel::DatesEdited(int first, int last) {
  if (first <= 0 || last <= 0) return {};
  if (last < first) return BackwardsPeriodText(first, last);
  SetFields(first, last);
  // Must precede OnPeriodChanged: with all time still selected, the compare dates would be set
  // equal to the period.
  selection_ = IndexOfData(kPeriodCustom);
  SetSettingInt64(host_.Settings(), kSettingPeriod, 0);
  OnPeriodChanged();
  return {};
}

void PeriodBarModel::ApplySelectedPreset(bool reread) {
  const std::int64_t data = selectedData();
  if (data < 0) {
    // Presets depend on today, so their dates are worked out again and a reload follows only if
    // they moved; reread matters only for the other selections.
    if (ApplyData(data)) OnPeriodChanged();
  } else if (reread) {
    OnPeriodChanged();
  }
}

void PeriodBarModel::OnPeriodChanged() {
  const int first = fieldFrom_ ? fieldFrom_ : AllTimeFirst();
  const int last = fieldTo_ ? fieldTo_ : AllTimeLast();
  if (last < first) return;
  from_ = first;
  to_ = last;
  // Done before the reload, so the host finds compare dates that match the new period.
  if (compare_) compare_->RecomputeComparePeriod();
  host_.ReloadAll(false);
}

void PeriodBarModel::Spin(int direction) {
  if (direction == 0 || selectedData() == kPeriodAllTime) return;
  int first = from_, last = to_;
  // Whole months move by their own count: January 1 to March 31 goes back to October 1 to December
  // 31, or on to April 1 to June 30.
  if (first == GetMonthStartDay(first) && last == GetMonthEndDay(last)) {
    const int n = MonthIndex(last) - MonthIndex(first) + 1;
    if (direction < 0) {
      last = first - 1;
      first = AddPeriod(first, kPeriodMonth, -n);
    } else {
      first = last + 1;
      last = GetMonthEndDay(AddPeriod(GetMonthStartDay(last), kPeriodMonth, n));
    }
  } else if ((GetDateDay(first) == 1 || GetDateDay(first) == 16) &&
             (GetDateDay(last) == 15 || last == GetMonthEndDay(last))) {
    const int step = direction < 0 ? -1 : 1;
    first = AddPeriod(first, kPeriodHalfMonth, step);
    // The day after the end is a 1st or a 16th, so it can be stepped by half months like the
    // start.
    last = AddPeriod(last + 1, kPeriodHalfMonth, step) - 1;
  } else {
    // Other ranges move by their length in days: 10 to 14 becomes 5 to 9 or 15 to 19.
    const int length = last - first + 1;
    if (direction < 0) {
      first -= length;
      last = first + length - 1;
    } else {
      first = last + 1;
      last = first + length - 1;
    }
  }
  if (first <= 0 || last < first) return;
  SetFields(first, last);
  selection_ = IndexOfData(kPeriodCustom);
  SetSettingInt64(host_.Settings(), kSettingPeriod, 0);
  OnPeriodChanged();
}

// ---- the compare bar ----

CompareBarModel::CompareBarModel(PeriodBarsHost& host, const PeriodBarModel& period)
    : host_(host), period_(period) {
  // The custom entry must stay last, because DatesEdited selects the last item.
  const struct {
    int text, unit, count;
  } table[] = {{290, kUnitAuto, 0},     {279, kPeriodDay, -1},  {282, kPeriodDay, -2},
               {285, kPeriodDay, -30},  {286, kPeriodDay, -31}, {281, kPeriodWeek, -1},
               {284, kPeriodWeek, -2},  {288, kPeriodWeek, -4}, {280, kPeriodMonth, -1},
               {283, kPeriodMonth, -2}, {287, kPeriodMonth, -3}, {289, kPeriodMonth, -6},
               {278, kPeriodYear, -1},  {291, kUnitCustom, 0}};
  for (const auto& t : table) items_.push_back({t.unit, t.count, LoadResString(t.text)});
}

bool CompareBarModel::RecomputeComparePeriod() {
  const CompareItem& item = items_.at(static_cast<std::size_t>(selection_));
  if (item.unit == kUnitCustom) return false;
  const int from = period_.from(), to = period_.to();
  if (period_.selectedData() == kPeriodAllTime) {
    from_ = from;
    to_ = to;
  } else if (item.unit == kUnitAuto) {
    const int today = GetTodayDay(GetSettingInt(host_.Settings(), kSettingHourOffset, -8));
    // Only the elapsed part counts: for days 100 to 130 with today 110, the result is 89 to 99,
    // the 11 days before the start.
    const int end = std::min(to, today);
    to_ = from - 1;
    from_ = from - 1 - (end - from);
    // A period starting after today would give a reversed range; it becomes the single day before
    // the start.
    if (from_ > to_) from_ = to_;
  } else {
    from_ = AddPeriod(from, item.unit, item.count);
    to_ = AddPeriod(to, item.unit, item.count);
    // A full calendar month is compared with a full one: April 1 to 30 moved back a month ends on
    // March 31.
    if (item.unit == kPeriodMonth && from == GetMonthStartDay(to) && to == GetMonthEndDay(to))
      to_ = GetMonthEndDay(to_);
  }
  return true;
}

void CompareBarModel::SetCompareChecked(bool on) {
  compareOn_ = on;
  host_.SetCompareMode(on);
  if (!host_.HasCompareColumns()) host_.ShowInformation(LoadResString(231), LoadResString(128));
}

void CompareBarModel::Select(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  selection_ = index;
  // Picking the custom item leaves the compare dates and mode as they are.
  if (RecomputeComparePeriod()) {
    compareOn_ = true;
    host_.SetCompareMode(true);
  }
}

std::string CompareBarModel::DatesEdited(int first, int last) {
  if (first <= 0 || last <= 0) return {};
  if (last < first) return BackwardsPeriodText(first, last);
  selection_ = static_cast<int>(items_.size()) - 1;
  from_ = first;
  to_ = last;
  compareOn_ = true;
  host_.SetCompareMode(true);
  return {};
}
