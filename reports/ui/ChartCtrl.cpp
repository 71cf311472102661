/*
 * Turns the model's geometry into a picture and user input into a scroll position and zoom level.
 * Render has the model compute its layout for the client size and position_, then draws legend,
 * grid, frame and series from that layout into bitmap_, which OnPaint copies to the window.
 * Dragging goes through ScrollTo and the wheel through SetZoom, which uses UpdateScrollBar to
 * return to the newest data. ApplyFont gives the model its text metrics, so it has to run again
 * whenever the scale changes. Code that reads the layout relies on a Render for the current size,
 * position and zoom.
 */
#include "reports/ui/ChartCtrl.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "reports/ui/ChartDrawing.h"
#include "reports/ui/TimeLineCtrl.h"

namespace {

// Colour scheme 0 (light).
constexpr std::uint32_t kPlotGradient = 0xFFDCDCDC;
constexpr std::uint32_t kBackground = 0xFFFFFFFF;
constexpr std::uint32_t kForeground = 0xFF000000;
constexpr std::uint32_t kGrid = 0xFF969696;
constexpr std::uint32_t kMajorGrid = 0xFFFA9696;

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// The measuring context of the chart font, shared by every text metric call.
struct Measurer {
  std::unique_ptr<wxGraphicsContext> gc;
  explicit Measurer(const wxFont& font) : gc(wxGraphicsRenderer::GetDefaultRenderer()->CreateMeasuringContext()) {
    if (gc) gc->SetFont(font, *wxBLACK);
  }
  // Without a context the width is estimated at 6 pixels per byte, so "12.50" gives 30; a UTF-8
  // character of several bytes counts several times.
  double Width(std::string_view line) const {
    if (!gc) return 6.0 * static_cast<double>(line.size());
    double w = 0, h = 0;
    gc->GetTextExtent(wxString::FromUTF8(line.data(), line.size()), &w, &h);
    return w;
  }
  // "Yg" reaches both above and below the usual letter heights; rounding up (12.2 gives 13) keeps
  // stacked lines from overlapping.
  int Height() const {
    if (!gc) return 13;
    double w = 0, h = 0;
    gc->GetTextExtent("Yg", &w, &h);
    return static_cast<int>(std::ceil(h));
  }
};

}  // namespace

ChartCtrl::ChartCtrl(wxWindow* parent, wxWindowID id, ChartModel& model)
    : wxWindow(parent, id, wxDefaultPosition, wxSize(200, 150), wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS),
      model_(model) {
  // OnPaint covers the client area from the bitmap, so erasing the background first would merely
  // flicker.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetCursor(wxCursor(wxCURSOR_ARROW));
  ApplyFont();
  model_.SetZoom(0);
  Bind(wxEVT_PAINT, &ChartCtrl::OnPaint, this);
  Bind(wxEVT_SIZE, &ChartCtrl::OnSize, this);
  Bind(wxEVT_LEFT_DOWN, &ChartCtrl::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &ChartCtrl::OnLeftUp, this);
  Bind(wxEVT_MOTION, &ChartCtrl::OnMotion, this);
  Bind(wxEVT_LEAVE_WINDOW, &ChartCtrl::OnLeave, this);
  Bind(wxEVT_MOUSEWHEEL, &ChartCtrl::OnWheel, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &ChartCtrl::OnCaptureLost, this);
}

// The pixel height is cut to a whole number: at a yScale of 1.25, 11 * 1.25 = 13.75 gives 13.
void ChartCtrl::ApplyFont() {
  font_ = PixelFont(static_cast<int>(11 * model_.yScale()));
  // Shared because std::function needs a copyable callable and Measurer holds a unique_ptr; the
  // lambda keeps the context alive as long as the metrics exist.
  auto measurer = std::make_shared<Measurer>(font_);
  ChartTextMetrics metrics;
  metrics.width = [measurer](std::string_view line) { return measurer->Width(line); };
  metrics.lineHeight = measurer->Height();
  model_.SetTextMetrics(std::move(metrics));
}

// Draws nothing itself; the new scale shows at the next Render. The model's scale is set first
// because ApplyFont reads it back.
void ChartCtrl::SetScale(double x, double y) {
  if (x == model_.xScale() && y == model_.yScale()) return;
  model_.SetScale(x, y);
  ApplyFont();
}

// ---- rendering ----

void ChartCtrl::Render() {
  const wxSize size = GetClientSize();
  // Runs even for an empty client area, so the layout still follows the size; the bitmap needs a
  // width and height above zero.
  model_.Compute(size.x, size.y, position_);
  if (size.x <= 0 || size.y <= 0) return;
  bitmap_.Create(size.x, size.y, 32);
  wxMemoryDC dc(bitmap_);
  // Declared after the DC and so destroyed before it, which lets the context finish its drawing
  // while the bitmap is still selected.
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  const ChartModel::Layout& l = model_.layout();
  gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
  gc->SetPen(wxNullGraphicsPen);
  gc->SetBrush(wxBrush(Argb(kBackground)));
  gc->DrawRectangle(0, 0, size.x, size.y);
  gc->SetFont(font_, Argb(kForeground));

  // Drawn before the test for an empty plot, so a window too small for a plot can still show its
  // legend.
  DrawLegend(*gc);
  const ChartModel::Rect& plot = l.plot;
  if (plot.w <= 0 || plot.h <= 0) return;
  if (model_.IsBar()) {
    gc->SetBrush(LinearBrush(*gc, plot.x, plot.y, plot.x + plot.w, plot.y + plot.h, kBackground, kPlotGradient));
    gc->DrawRectangle(plot.x, plot.y, plot.w, plot.h);
  }

  const int lineHeight = model_.metrics().lineHeight;
  if (model_.HasPeriods()) {
    for (const ChartModel::XLabel& label : model_.XLabels()) {
      if (label.grid) {
        gc->SetPen(MakePen(*gc, label.major ? kMajorGrid : kGrid, 1, wxPENSTYLE_SHORT_DASH));
        // The half pixel centres the one-pixel line on a pixel column: a label at x 40 is drawn at
        // 40.5 and fills column 40 instead of blurring over two.
        gc->StrokeLine(label.x + 0.5, plot.y, label.x + 0.5, plot.y + plot.h);
      }
      if (!label.text) continue;
      double y = plot.y + plot.h + 4;
      for (const std::string& line : SplitLines(label.label)) {
        const double w = TextWidth(*gc, line);
        gc->DrawText(W(line), label.x - w / 2, y);
        y += lineHeight;
      }
    }
  }
  // The frame goes over the vertical grid lines and under the series, which are drawn last.
  DrawFrame(*gc);
  if (!model_.HasPeriods()) return;
  for (const ChartModel::YLabel& label : model_.YLabels()) {
    const double w = TextWidth(*gc, label.text);
    // Right-aligned, ending 5 pixels left of the plot: with plot.x 50 and a text 20 wide it runs
    // from 25 to 45.
    gc->DrawText(W(label.text), plot.x - 3 - w - 2, label.y);
  }
  // DrawLines goes one period beyond the visible range, and the clip keeps that out of the labels
  // and legend. PopState lifts it again.
  gc->PushState();
  gc->Clip(plot.x, plot.y, plot.w, plot.h);
  if (model_.IsBar()) DrawBars(*gc);
  else DrawLines(*gc);
  gc->PopState();
}

void ChartCtrl::DrawFrame(wxGraphicsContext& gc) {
  const ChartModel::Layout& l = model_.layout();
  const ChartModel::Rect& plot = l.plot;
  const double right = plot.x + plot.w;
  const std::vector<ChartModel::YLabel> labels = model_.HasPeriods() ? model_.YLabels()
                                                                     : std::vector<ChartModel::YLabel>{};
  if (model_.IsBar()) {
    const double d = model_.depth();
    const double bottom = plot.y + plot.h;
    // The wall at the left and the floor on the baseline, with the corner between them.
    wxGraphicsPath wall = gc.CreatePath();
    // The wall is a parallelogram whose back edge lies d to the right and d higher than its front
    // edge; the floor and the bars use the same offset, which gives the picture one common depth.
    wall.MoveToPoint(plot.x, plot.y + d);
    wall.AddLineToPoint(plot.x + d, plot.y);
    wall.AddLineToPoint(plot.x + d, bottom - d);
    wall.AddLineToPoint(plot.x, bottom);
    wall.CloseSubpath();
    gc.SetPen(wxNullGraphicsPen);
    gc.SetBrush(LinearBrush(gc, plot.x, 0, plot.x + d, 0, 0xFFC8C8C8, 0xFF969696));
    gc.FillPath(wall);
    wxGraphicsPath floor = gc.CreatePath();
    floor.MoveToPoint(plot.x, l.baseline);
    floor.AddLineToPoint(plot.x + d, l.baseline - d);
    floor.AddLineToPoint(right, l.baseline - d);
    floor.AddLineToPoint(right, l.baseline);
    floor.CloseSubpath();
    gc.SetBrush(LinearBrush(gc, 0, l.baseline - d, 0, l.baseline, 0xFFC8C8C8, 0xFF969696));
    gc.FillPath(floor);
    for (const ChartModel::YLabel& label : labels) {
      // As y grows downward, a positive value lies above the baseline when scale is negative:
      // baseline 200, scale -2 and value 30 give y 140.
      const double y = l.baseline + label.value * l.scale;
      gc.SetPen(MakePen(gc, kForeground, 1));
      // The tick starts 2 pixels outside the plot and climbs across the wall to the back plane,
      // where the dashed line goes on d pixels higher. Zero gets no dashed line, as the floor's
      // back edge is already there.
      gc.StrokeLine(plot.x - 2, y + 0.5, plot.x + d, y - d + 0.5);
      if (label.value != 0) {
        gc.SetPen(MakePen(gc, kGrid, 1, wxPENSTYLE_SHORT_DASH));
        gc.StrokeLine(plot.x + d, y - d + 0.5, right, y - d + 0.5);
      }
    }
  } else {
    for (const ChartModel::YLabel& label : labels) {
      // The zero line is drawn solid at the end of this method, so it gets no dashed one.
      if (label.value == 0) continue;
      const double y = std::round(l.baseline + label.value * l.scale) + 0.5;
      gc.SetPen(MakePen(gc, kGrid, 1, wxPENSTYLE_SHORT_DASH));
      gc.StrokeLine(plot.x, y, right, y);
    }
  }
  // Without a brush the rectangle is an outline and leaves the wall, floor and grid visible. Its
  // size is one less than the plot's so that the line stays inside: x 50 and width 100 run from
  // 50.5 to 149.5.
  gc.SetBrush(wxNullGraphicsBrush);
  gc.SetPen(MakePen(gc, kForeground, 1));
  gc.DrawRectangle(plot.x + 0.5, plot.y + 0.5, plot.w - 1, plot.h - 1);
  gc.SetPen(MakePen(gc, kForeground, 2));
  gc.StrokeLine(plot.x, plot.y, plot.x, plot.y + plot.h);
  if (model_.HasPeriods() && l.baseline >= plot.y && l.baseline <= plot.y + plot.h)
    gc.StrokeLine(plot.x, l.baseline, right, l.baseline);
}

void ChartCtrl::DrawBars(wxGraphicsContext& gc) {
  const ChartModel::Layout& l = model_.layout();
  const double w = model_.barWidth(), d = model_.depth();
  // Draws a filled bar as front, top and right side; heights under half a pixel are left out. The
  // front gradient is turned round for negative values, so the light end is at the value and the
  // dark end at the baseline for both signs.
  const auto solid = [&](double x, double top, double bottom, bool positive, const BarColours& c) {
    if (bottom - top < 0.5) return;
    gc.SetPen(wxNullGraphicsPen);
    gc.SetBrush(positive ? LinearBrush(gc, 0, top, 0, bottom, c.light, c.dark)
                         : LinearBrush(gc, 0, top, 0, bottom, c.dark, c.light));
    gc.DrawRectangle(x, top, w, bottom - top);
    wxGraphicsPath face = gc.CreatePath();
    face.MoveToPoint(x, top);
    face.AddLineToPoint(x + d, top - d);
    face.AddLineToPoint(x + w + d, top - d);
    face.AddLineToPoint(x + w, top);
    face.CloseSubpath();
    gc.SetBrush(LinearBrush(gc, x, 0, x + w + d, 0, c.light, c.dark));
    gc.FillPath(face);
    wxGraphicsPath side = gc.CreatePath();
    side.MoveToPoint(x + w, top);
    side.AddLineToPoint(x + w + d, top - d);
    side.AddLineToPoint(x + w + d, bottom - d);
    side.AddLineToPoint(x + w, bottom);
    side.CloseSubpath();
    gc.SetBrush(LinearBrush(gc, 0, top, 0, bottom, c.dark, c.dark));
    gc.FillPath(side);
  };
  // The dotted outline of an estimate has the same front, top and side edges as a filled bar, but
  // no fill, so what lies behind stays visible.
  const auto wire = [&](double x, double top, double bottom) {
    gc.SetBrush(wxNullGraphicsBrush);
    gc.SetPen(MakePen(gc, 0xFF000000, 1, wxPENSTYLE_DOT));
    wxGraphicsPath path = gc.CreatePath();
    path.AddRectangle(x + 0.5, top + 0.5, w, bottom - top);
    path.MoveToPoint(x + 0.5, top + 0.5);
    path.AddLineToPoint(x + d + 0.5, top - d + 0.5);
    path.AddLineToPoint(x + w + d + 0.5, top - d + 0.5);
    path.AddLineToPoint(x + w + 0.5, top + 0.5);
    path.MoveToPoint(x + w + d + 0.5, top - d + 0.5);
    path.AddLineToPoint(x + w + d + 0.5, bottom - d + 0.5);
    path.AddLineToPoint(x + w + 0.5, bottom + 0.5);
    gc.StrokePath(path);
  };
  const std::vector<ChartValues>& series = model_.series();
  for (std::size_t s = 0; s < series.size(); ++s) {
    const ChartValues& v = series[s];
    const BarColours colours = ChartBarColours(static_cast<int>(s));
    const int count = static_cast<int>(v.values.size());
    for (int i = 0; i < count; ++i) {
      // A series may start later than others: its values count from period v.first, so with first
      // 3 the value at i 2 belongs to period 5.
      const int index = v.first + i;
      if (index < l.firstVisible || index > l.lastVisible) continue;
      const double value = v.values[i];
      const double x = model_.BarLeft(static_cast<int>(s), index);
      const double yBase = l.baseline, yValue = model_.ValueY(value);
      double solidFrom = yBase, solidTo = yValue;
      bool hasWire = false;
      double wireFrom = 0, wireTo = 0;
      // The last value alone can carry an estimate. Value 100 with estimate 60: dotted from 0 to
      // 60, solid from 60 to 100. Value 40 with estimate 100: solid from 0 to 40, dotted from 40
      // to 100. Value -20 with estimate 50: the solid and the dotted part both start at the
      // baseline and go opposite ways. Zero counts as positive.
      if (i == count - 1 && v.hasEstimate) {
        const double yEst = model_.ValueY(v.estimate);
        const bool sameSign = (value >= 0) == (v.estimate >= 0);
        hasWire = true;
        if (sameSign && std::fabs(value) > std::fabs(v.estimate)) {
          wireFrom = yBase;
          wireTo = yEst;
          solidFrom = yEst;
        } else if (sameSign) {
          wireFrom = yValue;
          wireTo = yEst;
        } else {
          wireFrom = yBase;
          wireTo = yEst;
        }
      }
      if (value != 0)
        solid(x, std::min(solidFrom, solidTo), std::max(solidFrom, solidTo), value > 0, colours);
      // An estimate equal to the value leaves no dotted part to draw.
      if (hasWire && wireFrom != wireTo) wire(x, std::min(wireFrom, wireTo), std::max(wireFrom, wireTo));
    }
  }
}

void ChartCtrl::DrawLines(wxGraphicsContext& gc) {
  const ChartModel::Layout& l = model_.layout();
  const double marker = model_.markerSize();
  const std::vector<ChartValues>& series = model_.series();
  for (std::size_t s = 0; s < series.size(); ++s) {
    const ChartValues& v = series[s];
    const LineColours colours = ChartLineColours(static_cast<int>(s));
    const int count = static_cast<int>(v.values.size());
    if (count == 0) continue;
    // Only the points near the plot (one period beyond each side keeps the lines whole).
    const int from = std::max(0, l.firstVisible - 1 - v.first);
    // from and to index the values, not the periods: visible periods 10 to 20 and v.first 4 give 5
    // to 17, cut to 11 if there are 12 values. A series wholly outside the range ends with from >
    // to.
    const int to = std::min(count - 1, l.lastVisible + 1 - v.first);
    if (from > to) continue;
    wxGraphicsPath line = gc.CreatePath();
    wxGraphicsPath area = gc.CreatePath();
    // The area starts and ends on the baseline under its outer points, so closing it runs along
    // the baseline.
    area.MoveToPoint(model_.PeriodX(v.first + from), l.baseline);
    for (int i = from; i <= to; ++i) {
      const double x = model_.PeriodX(v.first + i), y = model_.ValueY(v.values[i]);
      if (i == from) line.MoveToPoint(x, y);
      else line.AddLineToPoint(x, y);
      area.AddLineToPoint(x, y);
    }
    area.AddLineToPoint(model_.PeriodX(v.first + to), l.baseline);
    area.CloseSubpath();
    gc.SetPen(wxNullGraphicsPen);
    // The alpha of 0x1E (30 of 255) lets the grid and the series drawn earlier show through.
    gc.SetBrush(wxBrush(Argb(0x1E646464)));
    gc.FillPath(area);
    gc.SetPen(MakePen(gc, colours.line, model_.lineWidth()));
    gc.StrokePath(line);
    // The estimate shares the last value's period, so it is left out when that value is outside
    // the drawn range.
    const bool estimateShown = v.hasEstimate && to == count - 1;
    // The dotted line runs from the value before the last to the estimate, beside the solid line
    // to the last value; it needs two values. A series with one value still gets the hollow marker
    // below.
    if (estimateShown && count >= 2) {
      gc.SetPen(MakePen(gc, colours.line, model_.lineWidth(), wxPENSTYLE_DOT));
      gc.StrokeLine(model_.PeriodX(v.first + count - 2), model_.ValueY(v.values[count - 2]),
                    model_.PeriodX(v.first + count - 1), model_.ValueY(v.estimate));
    }
    gc.SetPen(MakePen(gc, colours.outline, 1));
    gc.SetBrush(wxBrush(Argb(colours.fill)));
    for (int i = from; i <= to; ++i) {
      const double x = model_.PeriodX(v.first + i), y = model_.ValueY(v.values[i]);
      gc.DrawEllipse(x - marker / 2, y - marker / 2, marker, marker);
    }
    if (estimateShown) {
      gc.SetPen(MakePen(gc, colours.outline, 1, wxPENSTYLE_DOT));
      gc.SetBrush(*wxWHITE_BRUSH);
      const double x = model_.PeriodX(v.first + count - 1), y = model_.ValueY(v.estimate);
      gc.DrawEllipse(x - marker / 2, y - marker / 2, marker, marker);
    }
  }
}

void ChartCtrl::DrawLegend(wxGraphicsContext& gc) {
  const ChartModel::Layout& l = model_.layout();
  if (!l.legendShown) return;
  const ChartModel::Rect& r = l.legend;
  gc.SetBrush(LinearBrush(gc, r.x, r.y, r.x + r.w, r.y + r.h, kBackground, kPlotGradient));
  gc.SetPen(MakePen(gc, kForeground, 1));
  gc.DrawRectangle(r.x + 0.5, r.y + 0.5, r.w, r.h);
  const int lineHeight = model_.metrics().lineHeight;
  const int symbol = model_.legendSymbolWidth();
  const std::vector<ChartValues>& series = model_.series();
  const double textLeft = r.x + 8 + symbol;
  // The text keeps 8 pixels free at the right: r.x 300, r.w 120 and a symbol width of 20 give a
  // left edge of 328 and a width of 84.
  const double textWidth = r.x + r.w - 8 - textLeft;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const double y = r.y + 8 + static_cast<double>(i) * lineHeight;
    // An entry that would not fit whole ends the list: with r.h 50 and lines of 13, the third
    // would reach 47, past the limit of 46.
    if (y + lineHeight > r.y + r.h - 4) break;
    gc.DrawText(W(EllipsizeEnd(gc, series[i].name, textWidth)), textLeft, y);
    if (model_.IsBar()) {
      const BarColours c = ChartBarColours(static_cast<int>(i));
      const double x = r.x + 8, top = y + lineHeight / 2.0 - 2;
      gc.SetPen(wxNullGraphicsPen);
      gc.SetBrush(LinearBrush(gc, 0, top, 0, top + 4, c.light, c.dark));
      gc.DrawRectangle(x, top, 14, 4);
      wxGraphicsPath face = gc.CreatePath();
      // One path covers the top and the right side of the small bar, 2 pixels deep.
      face.MoveToPoint(x, top);
      face.AddLineToPoint(x + 2, top - 2);
      face.AddLineToPoint(x + 16, top - 2);
      face.AddLineToPoint(x + 16, top + 2);
      face.AddLineToPoint(x + 14, top + 4);
      face.AddLineToPoint(x + 14, top);
      face.CloseSubpath();
      gc.SetBrush(wxBrush(Argb(c.dark)));
      gc.FillPath(face);
    } else {
      const LineColours c = ChartLineColours(static_cast<int>(i));
      gc.SetPen(MakePen(gc, c.outline, 1));
      gc.SetBrush(wxBrush(Argb(c.fill)));
      // The circle's centre is 4 pixels left of the middle of the symbol column.
      gc.DrawEllipse(r.x + 8 + symbol / 2.0 - 3 - 4, y + lineHeight / 2.0 - 3, 6, 6);
    }
  }
}

// ---- scrolling and zoom ----

void ChartCtrl::ScrollTo(int position, bool redraw, bool moveBar) {
  // Stored as given, without a range check; OnMotion clamps before it calls. Render has to come
  // before Refresh, since OnPaint redraws the bitmap only when it is missing or has the wrong
  // size.
  position_ = position;
  Render();
  if (moveBar && scrollBar) scrollBar->SetThumbPosition(position);
  if (redraw) {
    Refresh(false);
    Update();
  }
  // Called after Render, so a listener reads the layout of the new position.
  if (onScrolled) onScrolled();
}

void ChartCtrl::UpdateScrollBar(bool reset) {
  if (!scrollBar) return;
  // Lays the model out once, without repainting, so that the widths read below belong to the
  // current zoom.
  if (reset) ScrollTo(0, false, false);
  // The bar covers the whole content (series and notes), so every period can be reached.
  const int content = model_.ContentWidth(false);
  const int plot = model_.layout().plot.w;
  const bool needed = plot < content;
  // The range is set before ScrollTo moves the thumb, so the new position is measured against the
  // new content.
  if (needed) scrollBar->SetRange(content);
  // Content 900 in a plot of 600 gives position 300, the newest end. Content narrower than the
  // plot gives a negative position (400 - 600 = -200), which is passed on as it is.
  if (reset) ScrollTo(content - plot, true, needed);
  if (needed) scrollBar->SetPage(plot);
  scrollBar->Enable(needed);
  scrollBar->Refresh(false);
}

void ChartCtrl::SetZoom(int level, bool redraw) {
  model_.SetZoom(level);
  if (redraw) UpdateScrollBar(true);
  // Shows the level the model reports, which need not be the one asked for.
  if (zoomBar) zoomBar->SetValue(model_.zoom());
}

// ---- events ----

void ChartCtrl::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (!bitmap_.IsOk() || bitmap_.GetSize() != GetClientSize()) Render();
  if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0);
}

void ChartCtrl::OnSize(wxSizeEvent& e) {
  e.Skip();
  // A hidden window is not drawn; OnPaint notices the changed size once it is shown.
  if (!IsShown()) return;
  // UpdateScrollBar(false) does not scroll or render, so the layout must be fresh before it reads
  // the plot width, and onScrolled is called separately below.
  Render();
  UpdateScrollBar(false);
  Refresh(false);
  if (onScrolled) onScrolled();
}

void ChartCtrl::OnLeftDown(wxMouseEvent& e) {
  // A disabled bar means that the content fits, so there is nothing to drag; without a linked bar
  // dragging is allowed.
  if (scrollBar && !scrollBar->IsEnabled()) return;
  dragging_ = true;
  last_ = e.GetPosition();
  if (!HasCapture()) CaptureMouse();
}

void ChartCtrl::OnLeftUp(wxMouseEvent&) {
  if (!dragging_) return;
  dragging_ = false;
  if (HasCapture()) ReleaseMouse();
  SetFocus();
}

// The capture is already gone here, so it must not be released again; wxWidgets requires a window
// that captures the mouse to handle this event.
void ChartCtrl::OnCaptureLost(wxMouseCaptureLostEvent&) { dragging_ = false; }

void ChartCtrl::OnMotion(wxMouseEvent& e) {
  const wxPoint p = e.GetPosition();
  if (dragging_) {
    // The content follows the mouse: from position 300, moving from x 100 to 130 gives 270.
    const int position = std::clamp(position_ + (last_.x - p.x), 0, model_.MaxPosition());
    // Moves on even when the position was clamped, so turning back at an end scrolls at once.
    last_ = p;
    if (position != position_) ScrollTo(position, true, true);
    return;
  }
  // Motion events can arrive without movement; these skip the hit test.
  if (p == lastHover_) return;
  lastHover_ = p;
  Hover(p);
}

// Series 2 and period 5 give the key 0x00020005; the mask keeps a negative period from overwriting
// the series half.
void ChartCtrl::Hover(const wxPoint& p) {
  int series = 0, index = 0;
  const int hit = model_.HitTest(p.x, p.y, series, index);
  if (!onHover) return;
  if (hit == 1 || hit == 2)
    onHover((static_cast<std::uint32_t>(series) << 16) | (static_cast<std::uint32_t>(index) & 0xFFFFu), hit);
  else
    onHover(0, 0);
}

void ChartCtrl::OnLeave(wxMouseEvent&) {
  // Forgets the last point, so that coming back at the same place reports again.
  lastHover_ = wxPoint(-1, -1);
  if (!dragging_ && onHover) onHover(0, 0);
}

// One zoom step per event, whatever the amount: turning towards the user raises the level, turning
// away lowers it.
void ChartCtrl::OnWheel(wxMouseEvent& e) { SetZoom(model_.zoom() + (e.GetWheelRotation() < 0 ? 1 : -1), true); }
