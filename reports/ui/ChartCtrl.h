#pragma once
// The bar and line chart window (CRChartBar / CRChartLine): draws a ChartModel with a
// wxGraphicsContext into an off-screen bitmap of the client size, scrolls by dragging
// or through its scroll bar, zooms with the mouse wheel and its zoom bar, and reports
// the value under the mouse. The chart tab owns the model.
#include <wx/bitmap.h>
#include <wx/graphics.h>
#include <wx/slider.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>

#include "reports/ChartModel.h"

class TimeLineScrollBar;

class ChartCtrl : public wxWindow {
 public:
  ChartCtrl(wxWindow* parent, wxWindowID id, ChartModel& model);

  ChartModel& model() { return model_; }
  // Scale factors (dots per inch / 96): the font and the zoom widths follow.
  void SetScale(double x, double y);

  // Linked bars (either may be absent).
  TimeLineScrollBar* scrollBar = nullptr;
  wxSlider* zoomBar = nullptr;
  // The value under the mouse: hover key (series << 16 | period & 0xFFFF) and 1 (a
  // value) or 2 (an estimate); 0, 0 when nothing is under it.
  std::function<void(std::uint32_t key, int what)> onHover;
  // After every scroll (and after a size change): the time line follows.
  std::function<void()> onScrolled;

  // Lays the model out at the scroll position and draws into the bitmap.
  void Render();
  const wxBitmap& bitmap() const { return bitmap_; }
  int position() const { return position_; }
  void ScrollTo(int position, bool redraw, bool moveBar);
  // reset: back to the newest data with the bar's range set again; the bar is enabled
  // exactly when the content is wider than the plot.
  void UpdateScrollBar(bool reset);
  void SetZoom(int level, bool redraw);

 private:
  void ApplyFont();
  void DrawFrame(wxGraphicsContext& gc);
  void DrawBars(wxGraphicsContext& gc);
  void DrawLines(wxGraphicsContext& gc);
  void DrawLegend(wxGraphicsContext& gc);
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnMotion(wxMouseEvent&);
  void OnLeave(wxMouseEvent&);
  void OnWheel(wxMouseEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);
  void Hover(const wxPoint& p);

  ChartModel& model_;
  wxFont font_;
  wxBitmap bitmap_;
  int position_ = 0;
  bool dragging_ = false;
  wxPoint last_;
  wxPoint lastHover_{-1, -1};
};
