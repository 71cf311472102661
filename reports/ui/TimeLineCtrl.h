#pragma once
// The time line of notes under the chart (CTimeLineCtrl) and the horizontal scroll bar
// of the chart and time line (CTimeLineScrollBar), which marks where notes lie. Both
// draw what reports/TimeLine.h lays out; the chart tab owns the model.
#include <wx/bitmap.h>
#include <wx/window.h>

#include <functional>

#include "reports/TimeLine.h"

class TimeLineCtrl : public wxWindow {
 public:
  TimeLineCtrl(wxWindow* parent, wxWindowID id, TimeLineModel& model);

  TimeLineModel& model() { return model_; }
  // Lays the lanes out and draws into the off-screen bitmap.
  void Render();
  // Render, then show it at once.
  void RenderNow();
  const wxBitmap& bitmap() const { return bitmap_; }

  // The hovered note's index, -1 when the mouse left or is over no note.
  std::function<void(int index)> onHover;
  // While the user drags: the pixel delta (last x - x).
  std::function<void(int delta)> onDrag;

 private:
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnMotion(wxMouseEvent&);
  void OnLeave(wxMouseEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);

  TimeLineModel& model_;
  wxBitmap bitmap_;
  bool dragging_ = false;
  wxPoint last_;
};

class TimeLineScrollBar : public wxWindow {
 public:
  TimeLineScrollBar(wxWindow* parent, wxWindowID id);

  // Positions run 0 .. range - page.
  void SetRange(int range);
  void SetPage(int page);
  void SetThumbPosition(int position);
  int range() const { return range_; }
  int page() const { return page_; }
  int position() const { return position_; }
  int MaxPosition() const { return std::max(0, range_ - page_); }

  // The notes to mark: the model's items over periods first .. first + periods.
  void SetMarks(const TimeLineModel* model, int first, int periods);

  // The user moved the thumb (drag, click on the track, wheel).
  std::function<void(int position)> onScroll;

  bool Enable(bool enable = true) override;

 private:
  wxRect Track() const;
  wxRect Thumb() const;
  void Scroll(int position);
  void OnPaint(wxPaintEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnMotion(wxMouseEvent&);
  void OnWheel(wxMouseEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);

  int range_ = 0;
  int page_ = 0;
  int position_ = 0;
  const TimeLineModel* marks_ = nullptr;
  int markFirst_ = 0;
  int markPeriods_ = 0;
  bool dragging_ = false;
  int dragOffset_ = 0;
};
