/*
 * Draws the tilted pie into an off-screen bitmap and answers the mouse. Render does the work: it
 * sizes the model to the window, then paints background, title, legend, slices and labels in that
 * order, later parts covering earlier ones. OnPaint copies the bitmap and renders only when there
 * is none or its size no longer fits, so a change in the model shows after RenderNow, or after
 * Render and a refresh. The mouse handlers count on the model's HitTest to mark the slice it hits
 * as highlighted, and then read, clear or draw that mark.
 */
#include "reports/ui/PieChartWnd.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "reports/ui/ChartDrawing.h"

namespace {

constexpr std::uint32_t kTextColour = 0xFF000000;
constexpr std::uint32_t kHighlight = 0xFF6BE6FF;
constexpr double kPi = 3.14159265358979323846;

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Replaces the alpha byte and keeps the colour: 0xFF6BE6FF with alpha 0x64 gives 0x646BE6FF.
std::uint32_t WithAlpha(std::uint32_t argb, std::uint8_t alpha) {
  return (argb & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha) << 24);
}

// Points of the ellipse arc from parameter angle a to b (degrees) around (cx, cy).
void AddArc(wxGraphicsPath& path, double cx, double cy, double rx, double ry, double a, double b,
            bool moveFirst) {
  // One straight piece per two degrees, but at least two: 90 degrees take 45 pieces. The sign of b
  // - a is dropped for the count alone, so an arc with b below a runs backwards.
  const int steps = std::max(2, static_cast<int>(std::ceil(std::fabs(b - a) / 2.0)));
  for (int i = 0; i <= steps; ++i) {
    const double t = (a + (b - a) * i / steps) * kPi / 180.0;
    const double x = cx + rx * std::cos(t), y = cy + ry * std::sin(t);
    if (i == 0 && moveFirst) path.MoveToPoint(x, y);
    else path.AddLineToPoint(x, y);
  }
}

}  // namespace

PieChartWnd::PieChartWnd(wxWindow* parent, wxWindowID id, const std::string& title, PieModel& model)
    : wxWindow(parent, id, wxDefaultPosition, wxSize(200, 150), wxFULL_REPAINT_ON_RESIZE | wxCLIP_CHILDREN),
      title_(title),
      model_(model) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &PieChartWnd::OnPaint, this);
  Bind(wxEVT_SIZE, &PieChartWnd::OnSize, this);
  Bind(wxEVT_MOTION, &PieChartWnd::OnMotion, this);
  Bind(wxEVT_LEFT_DOWN, &PieChartWnd::OnLeftDown, this);
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) {
    // Forgotten so that a mouse coming back at the same point is reported again.
    last_ = wxPoint(-1, -1);
    if (onHover) onHover(0);
  });
  const wxSize size = GetClientSize();
  model_.Resize(size.x, size.y);
}

void PieChartWnd::Render() {
  const wxSize size = GetClientSize();
  model_.Resize(size.x, size.y);
  if (size.x <= 0 || size.y <= 0) return;
  bitmap_.Create(size.x, size.y, 32);
  wxMemoryDC dc(bitmap_);
  // Declared after dc, so it is destroyed first and its drawing reaches the bitmap while dc still
  // holds it.
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
  gc->SetInterpolationQuality(wxINTERPOLATION_BEST);
  const double xs = model_.xScale(), ys = model_.yScale();
  const double w = size.x, h = size.y;
  gc->SetPen(wxNullGraphicsPen);
  gc->SetBrush(LinearBrush(*gc, 0, 0, w, 0, 0xFFFFFFFF, 0xFFDCDCDC));
  gc->DrawRectangle(0, 0, w, h);
  gc->SetFont(PointFont(12), Argb(kTextColour));
  gc->DrawText(W(title_), 6 * xs, 4 * ys);

  const std::map<int, PieSlice>& slices = model_.slices();
  // Legend.
  if (model_.LegendShown()) {
    gc->SetFont(PixelFont(static_cast<int>(11 * ys)), Argb(kTextColour));
    const double lineHeight = TextHeight(*gc);
    double textW = 0;
    for (const auto& [id, s] : slices) textW = std::max(textW, TextWidth(*gc, s.name));
    const double textH = lineHeight * static_cast<double>(slices.size());
    // The legend takes at most a third of the window: at scale 1 and width 600, a widest name of
    // 150 gives min(200, 174) = 174.
    const double lw = std::min(w / 3, textW + 3 * (8 * xs));
    const double lx = w - lw - static_cast<int>(10 * xs), ly = 8 * ys;
    const double lh = std::min(textH + 2 * 8 * xs, h - 2 * 8 * ys);
    gc->SetBrush(LinearBrush(*gc, lx, ly, lx + lw, ly + lh, 0xFFFFFFFF, 0xFFDCDCDC));
    gc->SetPen(MakePen(*gc, 0xFF000000, 1));
    gc->DrawRectangle(std::floor(lx) + 0.5, std::floor(ly) + 0.5, lw, lh);
    double y = ly + 8 * xs;
    for (const auto& [id, s] : slices) {
      // Names that no longer fit as a whole line are left out.
      if (y + lineHeight > ly + lh) break;
      const double d = 6 * xs;
      gc->SetBrush(wxBrush(Argb(s.colour)));
      gc->SetPen(MakePen(*gc, 0xFF000000, 1));
      gc->DrawEllipse(lx + 5 * xs, y + (lineHeight - d) / 2, d, d);
      gc->DrawText(W(EllipsizeEnd(*gc, s.name, lw - 16 * xs - 6)), lx + 16 * xs, y);
      y += lineHeight;
    }
  }
  if (slices.empty()) return;

  const PieModel::Shape shape = model_.PieShape();
  const auto facePen = [&](const PieSlice& s) { return MakePen(*gc, s.colour, 0.7); };
  const auto highlight = [&](const wxGraphicsPath& path) {
    gc->SetBrush(wxBrush(Argb(WithAlpha(kHighlight, 0x64))));
    gc->SetPen(MakePen(*gc, kHighlight, 1));
    gc->DrawPath(path);
  };
  for (int id : model_.PaintOrder()) {
    const PieSlice& s = slices.at(id);
    const double a = s.start, b = s.start + s.sweep;
    // The wall facing the viewer: the parts of the slice within 0..180 degrees.
    for (double base : {0.0, 360.0}) {
      // Angles grow clockwise from the right because y points down, so 0..180 is the front half. A
      // slice may run past 360, hence the second range: start 100 and sweep 300 give walls for
      // 100..180 and 360..400.
      const double lo = std::max(a, base), hi = std::min(b, base + 180);
      if (hi <= lo || shape.wall <= 0) continue;
      wxGraphicsPath wall = gc->CreatePath();
      AddArc(wall, shape.cx, shape.topY(), shape.rx, shape.ry, lo, hi, true);
      // The lower edge runs back from hi to lo, so the outline closes without crossing itself.
      AddArc(wall, shape.cx, shape.bottomY(), shape.rx, shape.ry, hi, lo, false);
      wall.CloseSubpath();
      gc->SetBrush(LinearBrush(*gc, shape.cx - shape.rx, 0, shape.cx + shape.rx, 0, WithAlpha(s.darker, s.alpha),
                               WithAlpha(s.colour, s.alpha)));
      gc->SetPen(facePen(s));
      gc->DrawPath(wall);
      if (s.highlighted) highlight(wall);
    }
    wxGraphicsPath top = gc->CreatePath();
    // A whole pie is drawn as an ellipse; as a wedge it would show a line from the centre to the
    // rim.
    if (s.sweep >= 359.99f) {
      top.AddEllipse(shape.cx - shape.rx, shape.topY() - shape.ry, 2 * shape.rx, 2 * shape.ry);
    } else {
      top.MoveToPoint(shape.cx, shape.topY());
      AddArc(top, shape.cx, shape.topY(), shape.rx, shape.ry, a, b, false);
      top.CloseSubpath();
    }
    gc->SetBrush(LinearBrush(*gc, 0, shape.topY() - shape.ry, 0, shape.topY() + shape.ry,
                             WithAlpha(s.lighter, s.alpha), WithAlpha(s.darker, s.alpha)));
    gc->SetPen(facePen(s));
    gc->DrawPath(top);
    if (s.highlighted) highlight(top);
  }

  gc->SetFont(PointFont(model_.LabelFontSize()), Argb(kTextColour));
  for (const PieModel::Label& label : model_.Labels([&](const std::string& text) {
         return PieModel::Size{TextWidth(*gc, text) + 6, TextHeight(*gc) + 2};
       })) {
    // The same padding as in the size given to Labels. The two must change together, or the boxes
    // no longer match the sizes the model placed.
    const double tw = TextWidth(*gc, label.text) + 6, th = TextHeight(*gc) + 2;
    gc->SetPen(wxNullGraphicsPen);
    gc->SetBrush(wxBrush(Argb(0x80FFFFFF)));
    gc->DrawRoundedRectangle(label.x - tw / 2, label.y - th / 2, tw, th, 2);
    gc->DrawText(W(label.text), label.x - tw / 2 + 3, label.y - th / 2 + 1);
  }
}

void PieChartWnd::RenderNow() {
  Render();
  Refresh(false);
  Update();
}

void PieChartWnd::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (!bitmap_.IsOk() || bitmap_.GetSize() != GetClientSize()) Render();
  if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0);
}

void PieChartWnd::OnSize(wxSizeEvent& e) {
  Render();
  Refresh(false);
  e.Skip();
}

void PieChartWnd::OnMotion(wxMouseEvent& e) {
  const wxPoint p = e.GetPosition();
  if (p == last_) return;
  last_ = p;
  if (model_.HitTest(p.x, p.y) < 0) {
    if (onHover) onHover(0);
    return;
  }
  std::uint32_t key = 0;
  for (const auto& [id, s] : model_.slices()) {
    if (!s.highlighted) continue;
    // The added 1 keeps a slice with key 0 apart from the 0 that means no slice: key 12 gives 12 x
    // 65536 + 1 = 786433.
    key = (static_cast<std::uint32_t>(std::atoi(s.key.c_str())) << 16) + 1;
    break;
  }
  // Hovering needs the mark just to find the slice. It is cleared without a Render, so the bitmap
  // does not change.
  model_.ClearHighlight();
  if (onHover) onHover(key);
}

void PieChartWnd::OnLeftDown(wxMouseEvent& e) {
  // The old mark goes before HitTest sets a new one, so a click beside the pie leaves none.
  model_.ClearHighlight();
  model_.HitTest(e.GetPosition().x, e.GetPosition().y);
  RenderNow();
}
