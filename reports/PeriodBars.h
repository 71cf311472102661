#pragma once
// The period bar (CPeriodDlg) and the compare bar (CPeriodCompareDlg) without windows:
// the period list with its presets and recent days, weeks, months and years, the two
// dates and how they follow a choice, a date edit and the spin buttons, setting 154,
// and the compare period ("Auto" or a step back) with the compare mode.
//
// Item data: a preset code (negative), 1 "All Time", 0 "Custom", or a range packed as
// first day + last day x 65536 (a single day in both halves). Dates are day numbers;
// an empty date field is 0. "Today" is GetTodayDay(setting 108); weeks follow setting
// 134.
#include <cstdint>
#include <string>
#include <vector>

class CStatInfoList;

inline constexpr int kPeriodCustom = 0;
inline constexpr int kPeriodAllTime = 1;

std::int64_t PackPeriodRange(int first, int last);
int PackedFirstDay(std::int64_t data);
int PackedLastDay(std::int64_t data);
bool IsPackedRange(std::int64_t data);

// The day of the period list's date items: the day of (now - 12 hours), plus one.
int PeriodReferenceDay();

struct PeriodItem {
  std::int64_t data;
  std::string text;
};
// The period list for a reference day: the ten presets, three days, four weeks, six
// months, four years, "All Time", "Custom".
std::vector<PeriodItem> BuildPeriodItems(int referenceDay, int weekType);

// What the bars need of the main window.
class PeriodBarsHost {
 public:
  virtual ~PeriodBarsHost() = default;
  virtual CStatInfoList& Settings() = 0;
  // CMainFrame::ReloadAll: the account rows, the pie chart, the shown bottom tab.
  virtual void ReloadAll(bool force) = 0;
  virtual void SetCompareMode(bool on) = 0;
  // Some statistic column 20-40 is chosen for comparison.
  virtual bool HasCompareColumns() = 0;
  // An information box.
  virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
};

class CompareBarModel;

class PeriodBarModel {
 public:
  explicit PeriodBarModel(PeriodBarsHost& host);
  void SetCompareBar(CompareBarModel* compare) { compare_ = compare; }

  // Fills the list, selects the item of setting 154 ("Today" for 0 or an unknown
  // value) and applies it (no reload: the main window reads the dates at start).
  void Init();

  const std::vector<PeriodItem>& items() const { return items_; }
  int selection() const { return selection_; }
  std::int64_t selectedData() const;
  int from() const { return from_; }
  int to() const { return to_; }
  // The date fields (0 = empty).
  int fieldFrom() const { return fieldFrom_; }
  int fieldTo() const { return fieldTo_; }

  // The user chose an item.
  void Select(int index);
  // The list is about to open: filled again for the current reference day, the chosen
  // item kept (inserted again when its day, week, month or year is no longer listed).
  void DropDownOpening();
  // The user edited the dates (both valid): "Custom", then OnPeriodChanged. A From
  // after To changes nothing (the fields show the period shown again); the words
  // that say so are returned, empty when the dates were taken.
  std::string DatesEdited(int first, int last);
  // The day changed (the day-boundary timer): a preset is applied again; otherwise,
  // when `reread`, the dates are taken again.
  void ApplySelectedPreset(bool reread);
  // The spin buttons: one period length back (-1) or forward (+1).
  void Spin(int direction);
  // Takes the date fields as the period; when valid the compare period follows and
  // the main window reloads.
  void OnPeriodChanged();

 private:
  int Today() const;
  int WeekType() const;
  // Applies an item's data to the fields; true when the period changed.
  bool ApplyData(std::int64_t data);
  void SetFields(int first, int last);
  int IndexOfData(std::int64_t data) const;

  PeriodBarsHost& host_;
  CompareBarModel* compare_ = nullptr;
  std::vector<PeriodItem> items_;
  int selection_ = -1;
  int from_ = 0, to_ = 0;
  int fieldFrom_ = 0, fieldTo_ = 0;
};

class CompareBarModel {
 public:
  CompareBarModel(PeriodBarsHost& host, const PeriodBarModel& period);

  struct CompareItem {
    int unit;   // 0 day, 1 week, 2 month, 3 year; 11 "Auto", 10 "Custom"
    int count;  // steps (negative: back)
    std::string text;
  };
  static constexpr int kUnitAuto = 11;
  static constexpr int kUnitCustom = 10;
  const std::vector<CompareItem>& items() const { return items_; }
  int selection() const { return selection_; }
  bool compareOn() const { return compareOn_; }
  int from() const { return from_; }
  int to() const { return to_; }

  // From the period: "Custom" keeps the dates (false); "All Time" copies the period;
  // "Auto" takes the same number of days just before it (its end at most today); a
  // step moves both ends (a whole month stays a whole month). True when set.
  bool RecomputeComparePeriod();
  // The "Compare to" box was clicked.
  void SetCompareChecked(bool on);
  // The main window's compare mode changed elsewhere: only the box follows.
  void ShowCompareMode(bool on) { compareOn_ = on; }
  // The user chose an item: recomputed; compare mode on when the dates were set.
  void Select(int index);
  // The user edited the compare dates: "Custom", compare mode on. A From after To
  // changes nothing, as in the period bar: the words are returned.
  std::string DatesEdited(int first, int last);

 private:
  PeriodBarsHost& host_;
  const PeriodBarModel& period_;
  std::vector<CompareItem> items_;
  int selection_ = 0;
  bool compareOn_ = false;
  int from_ = 0, to_ = 0;
};
