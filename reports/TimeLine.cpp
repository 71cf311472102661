#include "reports/TimeLine.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "db/QDatabase.h"
#include "db/SqlText.h"
#include "reports/TabHost.h"

namespace {

bool Overlap(const TimeLineItem& a, const TimeLineItem& b) { return a.start < b.end && b.start < a.end; }

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

void TimeLineModel::Clear() {
  items_.clear();
  hovered = -1;
  dirty_ = true;
}

void TimeLineModel::Add(const CEventItem& note, int start, int end) {
  items_.push_back({note, start, end, 0, 1});
  dirty_ = true;
}

void TimeLineModel::LayoutLanes() {
  if (!dirty_) return;
  highestLane_ = 0;
  for (TimeLineItem& item : items_) item.lane = 0;
  for (std::size_t j = 1; j < items_.size(); ++j) {
    std::set<int> taken;
    for (std::size_t i = 0; i < j; ++i)
      if (Overlap(items_[i], items_[j])) taken.insert(items_[i].lane);
    int lane = 0;
    while (taken.count(lane)) ++lane;
    items_[j].lane = lane;
    highestLane_ = std::max(highestLane_, lane);
  }
  for (TimeLineItem& item : items_) {
    int highest = item.lane;
    for (const TimeLineItem& other : items_)
      if (Overlap(item, other)) highest = std::max(highest, other.lane);
    item.clusterLanes = highest + 1;
  }
  for (TimeLineItem& item : items_)
    for (const TimeLineItem& other : items_)
      if (Overlap(item, other)) item.clusterLanes = std::max(item.clusterLanes, other.clusterLanes);
  dirty_ = false;
}

int TimeLineModel::LanesShown() const { return std::min(highestLane_ + 1, kMaxLanes); }

int TimeLineModel::VisibleLanes(int clientHeight) { return std::max(1, clientHeight / kLaneHeight); }

TimeLineModel::Shape TimeLineModel::ItemShape(int index, int clientWidth, int clientHeight) const {
  const TimeLineItem& item = items_[index];
  const int visible = VisibleLanes(clientHeight);
  const double w = periodWidth;
  Shape s;
  s.x1 = item.start * w + xOrigin;
  s.x2 = item.end * w + xOrigin;
  s.top = kLaneHeight * std::min(item.lane, visible - 1);
  const bool opaque = index == hovered || item.lane < visible;
  s.colour = NoteColourArgb(item.note.color, opaque ? 0xFF : 0x32);
  s.lighter = NoteLighterArgb(s.colour);
  s.whiteText = NoteTitleIsWhite(item.note.color);
  s.textLeft = std::max(s.x1 + w / 4, 0.0);
  s.textRight = std::min(s.x2 - w / 4, static_cast<double>(clientWidth));
  return s;
}

int TimeLineModel::HitTest(int x, int y, int clientHeight) const {
  const int visible = VisibleLanes(clientHeight);
  int hit = -1;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const TimeLineItem& item = items_[i];
    const double x1 = item.start * static_cast<double>(periodWidth) + xOrigin;
    const double x2 = item.end * static_cast<double>(periodWidth) + xOrigin;
    if (x < x1 || x > x2) continue;
    const int c = clientHeight / std::min(item.clusterLanes, visible) - 1;
    const int top = c * std::min(item.lane, visible - 1);
    if (y >= top && y <= top + c) hit = static_cast<int>(i);
  }
  return hit;
}

int TimeLineModel::PeriodAt(double x) const {
  return static_cast<int>(std::floor((x - xOrigin) / std::max(1, periodWidth)));
}

std::vector<int> TimeLineModel::ItemsInPeriod(int period) const {
  std::vector<int> out;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].start <= period && period < items_[i].end) out.push_back(static_cast<int>(i));
  return out;
}

std::vector<int> TimeLineModel::NotesAt(int x, int y) const {
  const int lane = y / kLaneHeight;
  std::vector<int> out;
  for (int i : ItemsInPeriod(PeriodAt(x)))
    if (items_[i].lane == lane) out.push_back(i);
  return out;
}

std::uint32_t NoteColourArgb(std::uint32_t colorref, std::uint8_t alpha) {
  const std::uint32_t r = colorref & 0xFF, g = (colorref >> 8) & 0xFF, b = (colorref >> 16) & 0xFF;
  return (static_cast<std::uint32_t>(alpha) << 24) | (r << 16) | (g << 8) | b;
}

std::uint32_t NoteLighterArgb(std::uint32_t argb) {
  std::uint32_t out = argb & 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const std::uint32_t c = (argb >> shift) & 0xFF;
    out |= (c + (255 - c) * 50 / 100) << shift;
  }
  return out;
}

bool NoteTitleIsWhite(std::uint32_t colorref) {
  return (colorref & 0xFF) + ((colorref >> 8) & 0xFF) + ((colorref >> 16) & 0xFF) <= 300;
}

bool LoadTimeLineNotes(QDatabase& db, const std::vector<TabSelectionGroup>& groups,
                       std::vector<CEventItem>& notes) {
  notes.clear();
  std::vector<std::int64_t> ids;
  for (const TabSelectionGroup& g : groups) ids.push_back(g.program.account.accitem_id);
  return LoadEventRows(db, notes, MakeAccItemIdInList(ids) + " ORDER BY dateFrom");
}

std::string TimeLineTooltipHtml(const std::vector<const CEventItem*>& notes) {
  std::string html = "<html>";
  if (notes.size() == 1) {
    html += "<b>" + Escaped(notes.front()->title) + "</b>";
    if (!notes.front()->desc.empty()) html += "<br>" + Escaped(notes.front()->desc);
  } else {
    for (const CEventItem* note : notes) html += Escaped(note->title) + "<br>";
  }
  return html + "</html>";
}

CEventItem NewTimeLineNote(int today) {
  CEventItem note;
  note.dateFrom = today;
  note.dateTo = today + 1;
  note.color = 50 | (120 << 8) | (180 << 16);
  return note;
}

std::vector<NoteAccountChoice> NoteAccountChoices(const std::vector<TabSelectionGroup>& groups,
                                                  const CEventItem& note) {
  std::vector<NoteAccountChoice> out;
  for (const TabSelectionGroup& g : groups) {
    const std::int64_t id = g.program.account.accitem_id;
    if (id == 0) continue;
    if (note.accitem_id != 0) {
      if (id == note.accitem_id) return {{g.name, id}};
      continue;
    }
    out.push_back({g.name, id});
  }
  return out;
}

int ApplyNoteFields(CEventItem& note, int first, int last, std::int64_t chosenAccount,
                    const std::string& title, const std::string& desc, std::uint32_t colorref) {
  CEventItem edited = note;
  edited.dateFrom = first;
  edited.dateTo = last + 1;
  if (edited.dateFrom >= edited.dateTo) return 235;
  if (edited.accitem_id == 0) edited.accitem_id = chosenAccount;
  if (title.empty()) return 236;
  edited.title = title;
  edited.desc = desc;
  edited.color = colorref;
  note = std::move(edited);
  return 0;
}
