/*
 * Draws the time line of notes and its scroll bar, and turns mouse input into callbacks for the
 * owner. The time line renders into an off-screen bitmap that painting only copies, so after a
 * change to the model the owner has to call Render or RenderNow. The scroll bar paints directly
 * and keeps its position between 0 and range minus page. Neither control moves the other: onDrag,
 * onHover and onScroll tell the owner, who passes new state back in.
 */
#include "reports/ui/TimeLineCtrl.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <algorithm>
#include <memory>

#include "db/ResString.h"
#include "reports/ui/ChartDrawing.h"

namespace {

constexpr int kTextNoNotes = 324;

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

}  // namespace

// ---- the time line ----

TimeLineCtrl::TimeLineCtrl(wxWindow* parent, wxWindowID id, TimeLineModel& model)
    : wxWindow(parent, id, wxDefaultPosition, wxSize(100, TimeLineModel::kLaneHeight), wxFULL_REPAINT_ON_RESIZE),
      model_(model) {
  // With this style the background is not erased before painting, which avoids flicker; the bitmap
  // covers the whole client area.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_ARROW));
  Bind(wxEVT_PAINT, &TimeLineCtrl::OnPaint, this);
  Bind(wxEVT_SIZE, &TimeLineCtrl::OnSize, this);
  Bind(wxEVT_LEFT_DOWN, &TimeLineCtrl::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &TimeLineCtrl::OnLeftUp, this);
  Bind(wxEVT_MOTION, &TimeLineCtrl::OnMotion, this);
  Bind(wxEVT_LEAVE_WINDOW, &TimeLineCtrl::OnLeave, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &TimeLineCtrl::OnCaptureLost, this);
}

void TimeLineCtrl::Render() {
  const wxSize size = GetClientSize();
  // A bitmap needs a positive size. For an empty window the previous bitmap stays as it is.
  if (size.x <= 0 || size.y <= 0) return;
  // Done on each render, before drawItem asks the model for shapes.
  model_.LayoutLanes();
  bitmap_.Create(size.x, size.y, 32);
  wxMemoryDC dc(bitmap_);
  // Declared after the DC, so it is destroyed first and its drawing reaches the bitmap while the
  // DC still has it selected.
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
  const double w = size.x, h = size.y;
  gc->SetBrush(LinearBrush(*gc, 0, 0, w, 0, 0xFFF0F0F0, 0xFFC8C8C8));
  gc->SetPen(wxNullGraphicsPen);
  gc->DrawRectangle(0, 0, w, h);
  // Horizontal-line hatch.
  gc->SetPen(MakePen(*gc, 0xFFDCDCDC, 1));
  // Lines at 2, 6, 10 and so on. The added half pixel centres the one-pixel pen on a pixel row, so
  // it stays sharp.
  for (int y = 2; y < size.y; y += 4) gc->StrokeLine(0, y + 0.5, w, y + 0.5);

  gc->SetFont(PointFont(9), Argb(0xFF646464));
  const std::vector<TimeLineItem>& items = model_.items();
  if (items.empty()) {
    const std::string text = LoadResString(kTextNoNotes);
    const double tw = TextWidth(*gc, text);
    // Right-aligned with a 6 pixel margin and centred vertically.
    gc->DrawText(W(text), w - tw - 6, (h - TextHeight(*gc)) / 2);
    return;
  }
  const double pw = model_.periodWidth;
  // Each note is a hexagon with its tips at x1 and x2 at half height and slopes a quarter period
  // wide. With a period width of 20, a note from 100 to 160 has its top edge from 105 to 155.
  const auto drawItem = [&](int i, bool hovered) {
    const TimeLineModel::Shape s = model_.ItemShape(i, size.x, size.y);
    const double top = s.top, lh = s.height;
    wxGraphicsPath path = gc->CreatePath();
    path.MoveToPoint(s.x1, top + lh / 2);
    path.AddLineToPoint(s.x1 + pw / 4, top);
    path.AddLineToPoint(s.x2 - pw / 4, top);
    path.AddLineToPoint(s.x2, top + lh / 2);
    path.AddLineToPoint(s.x2 - pw / 4, top + lh);
    path.AddLineToPoint(s.x1 + pw / 4, top + lh);
    path.CloseSubpath();
    gc->SetBrush(LinearBrush(*gc, s.x1, top, s.x2, top + lh, s.colour, s.lighter));
    gc->SetPen(hovered ? MakePen(*gc, 0xFF14508C, 2) : MakePen(*gc, 0xFF000000, 1));
    gc->DrawPath(path);
    if (s.textRight > s.textLeft) {
      gc->SetFont(PointFont(9), s.whiteText ? *wxWHITE : *wxBLACK);
      const std::string title = EllipsizeEnd(*gc, items[i].note.title, s.textRight - s.textLeft);
      const double tw = TextWidth(*gc, title);
      gc->PushState();
      // Clipped to the text area and centred in it: from 100 to 160, a title 40 wide starts at
      // 110. PopState lifts the clip again for the items that follow.
      gc->Clip(s.textLeft, top, s.textRight - s.textLeft, lh);
      gc->DrawText(W(title), s.textLeft + (s.textRight - s.textLeft - tw) / 2, top + (lh - TextHeight(*gc)) / 2);
      gc->PopState();
    }
  };
  for (std::size_t i = 0; i < items.size(); ++i) drawItem(static_cast<int>(i), false);
  // The hovered note is drawn a second time, last, so that no neighbour covers its thicker
  // outline. An index beyond the current items is ignored.
  if (model_.hovered >= 0 && model_.hovered < static_cast<int>(items.size())) drawItem(model_.hovered, true);
}

void TimeLineCtrl::RenderNow() {
  Render();
  Refresh(false);
  // Update paints now instead of waiting for the next paint event.
  Update();
}

void TimeLineCtrl::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  // Renders only when the bitmap is missing or has the wrong size. A changed model alone does not
  // trigger it.
  if (!bitmap_.IsOk() || bitmap_.GetSize() != GetClientSize()) Render();
  if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0);
}

void TimeLineCtrl::OnSize(wxSizeEvent& e) {
  Render();
  Refresh(false);
  e.Skip();
}

void TimeLineCtrl::OnLeftDown(wxMouseEvent& e) {
  dragging_ = true;
  last_ = e.GetPosition();
  // With the mouse captured, motion events keep coming when the pointer leaves the window during a
  // drag.
  if (!HasCapture()) CaptureMouse();
}

void TimeLineCtrl::OnLeftUp(wxMouseEvent&) {
  if (!dragging_) return;
  dragging_ = false;
  if (HasCapture()) ReleaseMouse();
  SetFocus();
}

// The capture is already gone here, so it must not be released again.
void TimeLineCtrl::OnCaptureLost(wxMouseCaptureLostEvent&) { dragging_ = false; }

void TimeLineCtrl::OnMotion(wxMouseEvent& e) {
  const wxPoint p = e.GetPosition();
  if (dragging_) {
    // Dragging left is positive: from x 200 to 190 gives 10. last_ moves along with each event, so
    // each delta counts from the previous event, not from the start of the drag.
    const int delta = last_.x - p.x;
    last_ = p;
    if (delta != 0 && onDrag) onDrag(delta);
    return;
  }
  const int hit = model_.HitTest(p.x, p.y, GetClientSize().y);
  // Redraws only when the hovered note changes, while onHover is called on each move.
  if (hit != model_.hovered) {
    model_.hovered = hit;
    RenderNow();
  }
  if (onHover) onHover(hit);
}

void TimeLineCtrl::OnLeave(wxMouseEvent&) {
  // During a drag the pointer may leave the window without ending the hover.
  if (dragging_) return;
  if (model_.hovered != -1) {
    model_.hovered = -1;
    RenderNow();
  }
  if (onHover) onHover(-1);
}

// ---- the scroll bar ----

TimeLineScrollBar::TimeLineScrollBar(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxSize(100, 16), wxFULL_REPAINT_ON_RESIZE) {
  // wxAutoBufferedPaintDC in OnPaint requires this style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &TimeLineScrollBar::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &TimeLineScrollBar::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &TimeLineScrollBar::OnLeftUp, this);
  Bind(wxEVT_MOTION, &TimeLineScrollBar::OnMotion, this);
  Bind(wxEVT_MOUSEWHEEL, &TimeLineScrollBar::OnWheel, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &TimeLineScrollBar::OnCaptureLost, this);
}

// Pulls the position back into range without a repaint or onScroll. With page 20 and position 80,
// a range cut from 100 to 60 leaves position 40.
void TimeLineScrollBar::SetRange(int range) {
  range_ = std::max(0, range);
  position_ = std::clamp(position_, 0, MaxPosition());
}

void TimeLineScrollBar::SetPage(int page) {
  page_ = std::max(0, page);
  position_ = std::clamp(position_, 0, MaxPosition());
}

// Clamps against the current range and page, so set those first. It does not call onScroll, so the
// owner can follow its own scrolling without a loop.
void TimeLineScrollBar::SetThumbPosition(int position) {
  position_ = std::clamp(position, 0, MaxPosition());
  Refresh(false);
}

// Keeps the pointer and reads the items at each paint, so the model must live as long as it is set
// here. Null, or a period count of 0, draws no marks.
void TimeLineScrollBar::SetMarks(const TimeLineModel* model, int first, int periods) {
  marks_ = model;
  markFirst_ = first;
  markPeriods_ = periods;
  Refresh(false);
}

bool TimeLineScrollBar::Enable(bool enable) {
  const bool changed = wxWindow::Enable(enable);
  // Thumb is empty while the bar is disabled, so the look changes.
  Refresh(false);
  return changed;
}

wxRect TimeLineScrollBar::Track() const {
  const wxSize size = GetClientSize();
  return wxRect(2, 2, std::max(0, size.x - 4), std::max(0, size.y - 4));
}

wxRect TimeLineScrollBar::Thumb() const {
  const wxRect track = Track();
  // An empty rectangle means there is nothing to scroll; OnPaint and OnLeftDown test for it.
  if (!IsEnabled() || range_ <= 0 || page_ >= range_) return wxRect();
  // The width is the page's share of the track, at least 16 pixels so it can still be grabbed.
  // Track 400, range 200 and page 50 give 100. The remaining 300 pixels stand for positions 0 to
  // 150, so position 75 lies 150 pixels in. The 64-bit products avoid overflow.
  const int w = std::max(16, static_cast<int>(static_cast<long long>(track.width) * page_ / range_));
  const int span = track.width - w;
  const int maxPos = MaxPosition();
  const int x = track.x + (maxPos > 0 ? static_cast<int>(static_cast<long long>(span) * position_ / maxPos) : 0);
  return wxRect(x, track.y, w, track.height);
}

// Drag, track click and wheel all end here, so callers may pass positions out of range. An
// unchanged position stops early without a callback, and the thumb is repainted before the owner
// hears of it.
void TimeLineScrollBar::Scroll(int position) {
  position = std::clamp(position, 0, MaxPosition());
  if (position == position_) return;
  position_ = position;
  Refresh(false);
  Update();
  if (onScroll) onScroll(position_);
}

void TimeLineScrollBar::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  gc->SetPen(wxNullGraphicsPen);
  gc->SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
  gc->DrawRectangle(0, 0, size.x, size.y);
  const wxRect track = Track();
  gc->SetBrush(LinearBrush(*gc, 0, track.y, 0, track.GetBottom(), 0xFFE2E2E2, 0xFFF2F2F2));
  gc->SetPen(MakePen(*gc, 0xFFB4B4B4, 1));
  gc->DrawRoundedRectangle(track.x + 0.5, track.y + 0.5, track.width - 1, track.height - 1, 3);
  // The notes: a translucent red stroke per note along the middle of the track.
  if (marks_ && markPeriods_ > 0) {
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    // The low alpha adds up, so overlapping notes look stronger.
    gc->SetPen(MakePen(*gc, 0x14FF0000, 6));
    const double mid = track.y + track.height / 2.0;
    for (const TimeLineItem& item : marks_->items()) {
      // Maps periods to pixels: with the track at x 2 and 400 wide, and 100 periods from 50 on, a
      // note from 60 to 70 runs from 42 to 82.
      const double x1 = track.x + static_cast<double>(item.start - markFirst_) * track.width / markPeriods_;
      const double x2 = track.x + static_cast<double>(item.end - markFirst_) * track.width / markPeriods_;
      // A note wholly outside the marked periods has both ends clamped to the same edge and is not
      // drawn.
      const double a = std::clamp(x1, static_cast<double>(track.x), static_cast<double>(track.GetRight()));
      const double b = std::clamp(x2, static_cast<double>(track.x), static_cast<double>(track.GetRight()));
      if (b > a) gc->StrokeLine(a, mid, b, mid);
    }
  }
  const wxRect thumb = Thumb();
  if (!thumb.IsEmpty()) {
    gc->SetBrush(LinearBrush(*gc, 0, thumb.y, 0, thumb.GetBottom(), 0xFFA9B4C2, 0xFF8593A6));
    gc->SetPen(MakePen(*gc, 0xFF6B7A8F, 1));
    gc->DrawRoundedRectangle(thumb.x + 0.5, thumb.y + 0.5, thumb.width - 1, thumb.height - 1, 3);
  }
}

void TimeLineScrollBar::OnLeftDown(wxMouseEvent& e) {
  const wxRect thumb = Thumb();
  if (thumb.IsEmpty()) return;
  const int x = e.GetPosition().x;
  if (thumb.Contains(e.GetPosition())) {
    dragging_ = true;
    // Remembers where the thumb was grabbed, so it does not jump to the pointer.
    dragOffset_ = x - thumb.x;
    if (!HasCapture()) CaptureMouse();
    return;
  }
  // A click beside the thumb moves one page towards the click.
  Scroll(position_ + (x < thumb.x ? -page_ : page_));
}

void TimeLineScrollBar::OnLeftUp(wxMouseEvent&) {
  dragging_ = false;
  if (HasCapture()) ReleaseMouse();
}

void TimeLineScrollBar::OnCaptureLost(wxMouseCaptureLostEvent&) { dragging_ = false; }

void TimeLineScrollBar::OnMotion(wxMouseEvent& e) {
  if (!dragging_) return;
  const wxRect track = Track();
  const wxRect thumb = Thumb();
  const int span = track.width - thumb.width;
  if (span <= 0) return;
  const int x = e.GetPosition().x - dragOffset_ - track.x;
  // The inverse of Thumb: with 300 free pixels and a last position of 150, a thumb 150 pixels in
  // means position 75. The check above prevents a division by zero.
  Scroll(static_cast<int>(static_cast<long long>(x) * MaxPosition() / span));
}

void TimeLineScrollBar::OnWheel(wxMouseEvent& e) {
  if (!IsEnabled()) return;
  // One step per event, whatever the size of the rotation: a tenth of the page, at least 1. Page
  // 50 moves by 5, page 5 by 1. A negative rotation scrolls to higher positions.
  Scroll(position_ + (e.GetWheelRotation() < 0 ? 1 : -1) * std::max(1, page_ / 10));
}
