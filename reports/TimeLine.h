#pragma once
// The time line of notes under the chart (CTimeLineCtrl without a window): one item per
// note with its period range on the chart's x axis, stacked in lanes where notes
// overlap; the shapes, colours and hit tests of a rendering; the notes under a point;
// and the note editor's rules (CTimeLineEditDlg). Notes are [event] rows (db/Events.h):
// dateTo is the day after the note's last day.
#include <cstdint>
#include <string>
#include <vector>

#include "db/Events.h"

class QDatabase;
struct TabSelectionGroup;

struct TimeLineItem {
  CEventItem note;
  int start = 0;  // period index of the first day
  int end = 0;    // the period after the one holding the last day
  int lane = 0;
  int clusterLanes = 1;  // lanes of the notes it overlaps, itself included
};

class TimeLineModel {
 public:
  static constexpr int kLaneHeight = 20;
  static constexpr int kMaxLanes = 4;

  const std::vector<TimeLineItem>& items() const { return items_; }
  void Clear();
  // Appends a note spanning the periods start .. end - 1.
  void Add(const CEventItem& note, int start, int end);
  // Lanes: the smallest lane not taken by an earlier overlapping item; cluster counts.
  // Only when the items changed since the last layout.
  void LayoutLanes();
  int highestLane() const { return highestLane_; }
  // min(highest lane + 1, 4).
  int LanesShown() const;
  // client height / 20, at least 1 (a short window still shows one lane).
  static int VisibleLanes(int clientHeight);

  // The chart's x of period index 0 and its period width.
  double xOrigin = 0;
  int periodWidth = 1;
  int hovered = -1;

  struct Shape {
    double x1 = 0, x2 = 0;  // the note's first and after-last period edges
    int top = 0, height = kLaneHeight;
    std::uint32_t colour = 0;   // ARGB: opaque, or alpha 0x32 beyond the shown lanes
    std::uint32_t lighter = 0;  // the gradient's end
    bool whiteText = false;
    double textLeft = 0, textRight = 0;  // the title's box (may be empty)
  };
  Shape ItemShape(int index, int clientWidth, int clientHeight) const;
  // The item at a point (the last in list order wins), -1 when none.
  int HitTest(int x, int y, int clientHeight) const;
  // The items covering the period under x in the lane under y.
  std::vector<int> NotesAt(int x, int y) const;
  // The items covering a period (the context menu's edit and delete entries).
  std::vector<int> ItemsInPeriod(int period) const;
  // The period under an x.
  int PeriodAt(double x) const;

 private:
  std::vector<TimeLineItem> items_;
  bool dirty_ = true;
  int highestLane_ = 0;
};

// COLORREF (0x00BBGGRR) as ARGB with the given alpha.
std::uint32_t NoteColourArgb(std::uint32_t colorref, std::uint8_t alpha);
// Each channel c + (255 - c) x 50 / 100, alpha kept.
std::uint32_t NoteLighterArgb(std::uint32_t argb);
// R + G + B <= 300: the title is written in white.
bool NoteTitleIsWhite(std::uint32_t colorref);

// The notes of the groups' accounts (a whole-selection group contributes 0), ordered
// by their first day. False when the query failed.
bool LoadTimeLineNotes(QDatabase& db, const std::vector<TabSelectionGroup>& groups,
                       std::vector<CEventItem>& notes);

// "<html>" + one note: "<b>title</b>" (+ "<br>" + description); several: each title and
// "<br>" + "</html>". Titles and descriptions are escaped (& < > as entities).
std::string TimeLineTooltipHtml(const std::vector<const CEventItem*>& notes);

// ---- the note editor ----

struct NoteAccountChoice {
  std::string name;
  std::int64_t accitemId = 0;
};
// A new note: today .. today (dateTo = today + 1), colour RGB(50, 120, 180).
CEventItem NewTimeLineNote(int today);
// The editor's account list: for a stored note the one group whose account it belongs
// to; for a new note every group that has a program.
std::vector<NoteAccountChoice> NoteAccountChoices(const std::vector<TabSelectionGroup>& groups,
                                                  const CEventItem& note);
// The editor's OK: dateFrom = first, dateTo = last + 1; a new note (no accitem_id)
// takes the chosen account. 0 when taken, else the message's string id (235 "Invalid
// date range", 236 "No Title specified"), the note unchanged.
int ApplyNoteFields(CEventItem& note, int first, int last, std::int64_t chosenAccount,
                    const std::string& title, const std::string& desc, std::uint32_t colorref);
