// Draws the program's own artwork into PNG files named by resource id (see
// app/ui/Bitmaps.h): the program icon in several sizes, the bottom tabs' strip, the
// mobile and exporter buttons, and the account list's state icons at 10, 15 and 20
// pixels. The PNGs are committed; run this again only to change them:
//   cmake --build <build> --target zembo_make_icons
//   xvfb-run -a <build>/bin/zembo_make_icons resources/icons
#include <wx/app.h>
#include <wx/brush.h>
#include <wx/pen.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace {

using Draw = std::function<void(wxGraphicsContext&)>;

// One image of width x height, drawn in a coordinate space of unit x unit per cell.
bool Save(const std::string& folder, const std::string& name, int cellSize, int cells, const std::vector<Draw>& draws) {
  // The cells lie side by side in one row: 4 cells of 16 pixels make a 64 x 16 image.
  wxImage image(cellSize * cells, cellSize);
  image.InitAlpha();
  unsigned char* alpha = image.GetAlpha();
  // InitAlpha leaves the image opaque, so the alpha is cleared to keep every pixel that no Draw
  // touches transparent.
  std::fill(alpha, alpha + image.GetWidth() * image.GetHeight(), 0);
  {
    // The context lives in its own block because the drawing is only sure to be in the image once
    // the context is destroyed, and that has to happen before SaveFile.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    if (!gc) return false;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    for (int i = 0; i < cells; ++i) {
      // Saving and restoring the state keeps one cell's shift and scale from adding up with the
      // next one's.
      gc->PushState();
      // The shift comes before the scale so that it counts in pixels: cell 3 of a 20 pixel strip
      // starts at 60. Scaled first by 20 / 16 = 1.25, it would land at 75.
      gc->Translate(i * cellSize, 0);
      gc->Scale(cellSize / 16.0, cellSize / 16.0);
      // draws must hold at least `cells` entries, in the order the cells have in the strip.
      draws[static_cast<std::size_t>(i)](*gc);
      gc->PopState();
    }
  }
  const std::string path = folder + "/" + name + ".png";
  // Needs the PNG handler that main registers, and an output folder that already exists, since
  // saving does not create one.
  if (!image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) return false;
  std::cout << path << "\n";
  return true;
}

wxColour Rgb(int r, int g, int b, int a = 255) { return wxColour(r, g, b, a); }

// Sets up a shape without an outline. A caller that wants an outline has to set its pen after this
// call, because the pen is replaced here.
void Fill(wxGraphicsContext& gc, const wxColour& c) {
  gc.SetBrush(wxBrush(c));
  gc.SetPen(*wxTRANSPARENT_PEN);
}
void Stroke(wxGraphicsContext& gc, const wxColour& c, double width) {
  gc.SetBrush(*wxTRANSPARENT_BRUSH);
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(c).Width(width).Cap(wxCAP_ROUND).Join(wxJOIN_ROUND)));
}

// ---- the program icon (16 units) ----

void ProgramIcon(wxGraphicsContext& gc) {
  // A rounded tile in teal with a rising bar chart and a gold coin.
  wxGraphicsPath tile = gc.CreatePath();
  tile.AddRoundedRectangle(0.5, 0.5, 15, 15, 3.2);
  gc.SetBrush(gc.CreateLinearGradientBrush(0, 0, 0, 16, Rgb(38, 150, 160), Rgb(16, 82, 112)));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(10, 60, 85)).Width(0.6)));
  gc.DrawPath(tile);
  Fill(gc, Rgb(255, 255, 255, 235));
  // The three bars stand on one baseline at y = 13 (9.0 + 4.0, 6.6 + 6.4, 4.4 + 8.6). Since y
  // grows downwards, a taller bar needs a smaller y and a height that makes up for it.
  gc.DrawRoundedRectangle(3.0, 9.0, 2.4, 4.0, 0.5);
  gc.DrawRoundedRectangle(6.4, 6.6, 2.4, 6.4, 0.5);
  gc.DrawRoundedRectangle(9.8, 4.4, 2.4, 8.6, 0.5);
  Fill(gc, Rgb(255, 255, 255, 150));
  gc.DrawRectangle(2.5, 13.2, 11, 0.7);
  // The light colour starts at (12.4, 3.0), a little above the coin's centre at (12.5, 3.6), which
  // gives the coin its highlight.
  gc.SetBrush(gc.CreateRadialGradientBrush(12.4, 3.0, 12.9, 3.6, 3.0, Rgb(255, 232, 120), Rgb(230, 160, 20)));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(170, 110, 10)).Width(0.4)));
  gc.DrawEllipse(10.4, 1.5, 4.2, 4.2);
}

// ---- bottom tabs (16 units each) ----

void ChartTab(wxGraphicsContext& gc) {
  Stroke(gc, Rgb(90, 90, 90), 1.0);
  wxGraphicsPath axes = gc.CreatePath();
  axes.MoveToPoint(2, 2);
  axes.AddLineToPoint(2, 14);
  axes.AddLineToPoint(14.5, 14);
  gc.StrokePath(axes);
  Stroke(gc, Rgb(30, 110, 200), 1.6);
  wxGraphicsPath line = gc.CreatePath();
  line.MoveToPoint(3.5, 11.5);
  line.AddLineToPoint(6.5, 8);
  line.AddLineToPoint(9, 9.8);
  line.AddLineToPoint(13.5, 4);
  gc.StrokePath(line);
  // The dot is centred on the line's last point: 12.3 + 1.2 = 13.5 and 2.8 + 1.2 = 4. Move both
  // together.
  Fill(gc, Rgb(230, 120, 20));
  gc.DrawEllipse(12.3, 2.8, 2.4, 2.4);
}

void ReportTab(wxGraphicsContext& gc) {
  Fill(gc, Rgb(255, 255, 255));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(100, 110, 125)).Width(0.9)));
  gc.DrawRoundedRectangle(1.5, 2, 13, 12, 1.2);
  Fill(gc, Rgb(70, 130, 190));
  gc.DrawRectangle(1.9, 2.4, 12.2, 2.8);
  Stroke(gc, Rgb(150, 160, 175), 0.7);
  for (double y : {7.6, 10.2}) gc.StrokeLine(2, y, 14, y);
  // The column lines start at 5.4, just below the header band that ends at 2.4 + 2.8 = 5.2, so
  // they do not cut into it.
  gc.StrokeLine(6, 5.4, 6, 13.6);
  gc.StrokeLine(10, 5.4, 10, 13.6);
}

// Draws one note with its top left corner at (x, y). The gradient is given relative to that corner
// too, so notes at different heights are shaded alike.
void Banknote(wxGraphicsContext& gc, double x, double y) {
  gc.SetBrush(gc.CreateLinearGradientBrush(x, y, x, y + 8, Rgb(120, 200, 120), Rgb(60, 150, 70)));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(35, 100, 45)).Width(0.8)));
  gc.DrawRoundedRectangle(x, y, 12.5, 7.5, 1.0);
  Fill(gc, Rgb(235, 250, 235));
  gc.DrawEllipse(x + 4.5, y + 1.5, 3.6, 4.5);
}

void PayoutTab(wxGraphicsContext& gc) {
  // The rear note goes first: it spans y 2.5 to 10 and the front one 6.5 to 14, so the second call
  // covers the overlap.
  Banknote(gc, 2.5, 2.5);
  Banknote(gc, 1.0, 6.5);
}

void NewPayoutsTab(wxGraphicsContext& gc) {
  Banknote(gc, 1.0, 6.0);
  // A star: new.
  gc.SetBrush(gc.CreateLinearGradientBrush(10, 0, 16, 6, Rgb(255, 200, 40), Rgb(235, 120, 10)));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(170, 80, 0)).Width(0.5)));
  wxGraphicsPath star = gc.CreatePath();
  // The centre and the outer radius keep the star inside the cell: its top is at 4.0 - 3.6 = 0.4
  // and its right tip at about 15.6.
  const double cx = 12.2, cy = 4.0;
  for (int i = 0; i < 10; ++i) {
    // Ten corners, 36 degrees apart, alternate between the outer radius (even i) and the inner one
    // (odd i), which gives five tips. The first corner is at -90 degrees, straight up, because y
    // grows downwards.
    const double r = i % 2 ? 1.6 : 3.6;
    const double a = -M_PI / 2 + i * M_PI / 5;
    if (i == 0) star.MoveToPoint(cx + r * std::cos(a), cy + r * std::sin(a));
    else star.AddLineToPoint(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  // Closing adds the edge from the tenth corner back to the first, so the outline has no gap.
  star.CloseSubpath();
  gc.DrawPath(star);
}

// ---- status bar buttons ----

// The phone: grey when the mobile statistics are off; on, its screen is blue until a
// run has uploaded (green then). Only a badge says how the last run ended.
void Phone(wxGraphicsContext& gc, bool on, bool uploaded = false) {
  const wxColour body = on ? Rgb(45, 55, 70) : Rgb(140, 140, 140);
  Fill(gc, body);
  gc.DrawRoundedRectangle(4, 1, 8, 14, 1.6);
  // `on` is tested first, so uploaded has no effect on a phone that is off.
  Fill(gc, !on ? Rgb(215, 215, 215) : uploaded ? Rgb(110, 210, 130) : Rgb(150, 185, 225));
  gc.DrawRectangle(5.2, 2.8, 5.6, 9);
  Fill(gc, on ? Rgb(200, 200, 200) : Rgb(235, 235, 235));
  gc.DrawEllipse(7.2, 12.5, 1.6, 1.6);
}

// The phone with a badge at its lower right: the last synchronisation's outcome (a
// failed one greys the phone).
void PhoneSynced(wxGraphicsContext& gc, bool ok) {
  // Success draws the phone as on and uploaded, with a green screen; failure draws it just like
  // one that is off, so the red badge is what tells those two apart.
  Phone(gc, ok, ok);
  Fill(gc, ok ? Rgb(40, 160, 60) : Rgb(205, 40, 40));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(255, 255, 255)).Width(0.6)));
  // The badge spans 8.8 to 15.8 and its white outline sets it off from the phone beneath, so it
  // has to be drawn after the phone.
  gc.DrawEllipse(8.8, 8.8, 7, 7);
  Stroke(gc, Rgb(255, 255, 255), 1.2);
  if (ok) {
    wxGraphicsPath tick = gc.CreatePath();
    tick.MoveToPoint(10.4, 12.4);
    tick.AddLineToPoint(11.8, 13.8);
    tick.AddLineToPoint(14.2, 10.8);
    gc.StrokePath(tick);
  } else {
    gc.StrokeLine(10.7, 10.7, 13.9, 13.9);
    gc.StrokeLine(13.9, 10.7, 10.7, 13.9);
  }
}

// The drum takes x 2 to 12 and so leaves room at the right for the marks that ExporterBusy and
// ExporterError draw over it.
void Database(wxGraphicsContext& gc) {
  const wxColour edge = Rgb(60, 80, 110);
  gc.SetBrush(gc.CreateLinearGradientBrush(2, 0, 12, 0, Rgb(120, 150, 190), Rgb(80, 110, 160)));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(edge).Width(0.8)));
  wxGraphicsPath body = gc.CreatePath();
  body.MoveToPoint(2, 3.5);
  body.AddLineToPoint(2, 12.5);
  body.AddArc(7, 12.5, 5, M_PI, 0, false);
  body.AddLineToPoint(12, 3.5);
  body.CloseSubpath();
  gc.DrawPath(body);
  Fill(gc, Rgb(170, 195, 225));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(edge).Width(0.8)));
  // The lid is drawn after the body to hide the body's straight top edge: that edge lies at y =
  // 3.5, the middle of the ellipse (1.5 + 2).
  gc.DrawEllipse(2, 1.5, 10, 4);
  Stroke(gc, Rgb(200, 215, 235), 0.6);
  gc.StrokeLine(2.5, 7.8, 11.5, 7.8);
}

void ExporterIdle(wxGraphicsContext& gc) { Database(gc); }

void ExporterBusy(wxGraphicsContext& gc) {
  Database(gc);
  Fill(gc, Rgb(40, 160, 60));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(255, 255, 255)).Width(0.6)));
  // The arrow is symmetrical about y = 11: the shaft runs from 9 to 13, the head from 7 to 15 with
  // its tip at x = 15.8.
  wxGraphicsPath arrow = gc.CreatePath();
  arrow.MoveToPoint(9, 9);
  arrow.AddLineToPoint(12.5, 9);
  arrow.AddLineToPoint(12.5, 7);
  arrow.AddLineToPoint(15.8, 11);
  arrow.AddLineToPoint(12.5, 15);
  arrow.AddLineToPoint(12.5, 13);
  arrow.AddLineToPoint(9, 13);
  arrow.CloseSubpath();
  gc.DrawPath(arrow);
}

void ExporterError(wxGraphicsContext& gc) {
  Database(gc);
  Fill(gc, Rgb(205, 40, 40));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(255, 255, 255)).Width(0.6)));
  // The badge and cross repeat the numbers of the failed badge in PhoneSynced; change both to keep
  // them alike.
  gc.DrawEllipse(8.8, 8.8, 7, 7);
  Stroke(gc, Rgb(255, 255, 255), 1.2);
  gc.StrokeLine(10.7, 10.7, 13.9, 13.9);
  gc.StrokeLine(13.9, 10.7, 10.7, 13.9);
}

// ---- state icons: 0-4 progress, 5 failed, 6 inactive, 7 deleted, 8 new data,
// 9 manual, 10-12 compare down/equal/up, 13 ended without a report ----

void Disc(wxGraphicsContext& gc, const wxColour& top, const wxColour& bottom, const wxColour& edge) {
  // The gradient runs over the disc's height. The brush and pen stay set afterwards, so callers
  // choose their own before drawing a sign on the disc.
  gc.SetBrush(gc.CreateLinearGradientBrush(0, 1, 0, 15, top, bottom));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(edge).Width(1.0)));
  gc.DrawEllipse(1.2, 1.2, 13.6, 13.6);
}

Draw Progress(int quarter) {
  // quarter is captured by value because the returned function runs after Progress has ended.
  return [quarter](wxGraphicsContext& gc) {
    Fill(gc, Rgb(250, 250, 250));
    gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(90, 120, 90)).Width(1.1)));
    gc.DrawEllipse(1.2, 1.2, 13.6, 13.6);
    if (quarter == 0) return;
    Fill(gc, Rgb(70, 170, 80));
    // A full turn gets its own ellipse, as an arc from -90 to 270 degrees starts and ends at the
    // same point and may come out empty. Its radius, 11.2 / 2 = 5.6, is that of the pie.
    if (quarter >= 4) {
      gc.DrawEllipse(2.4, 2.4, 11.2, 11.2);
      return;
    }
    wxGraphicsPath pie = gc.CreatePath();
    pie.MoveToPoint(8, 8);
    // The slice runs clockwise from the top: quarter 1 goes from -90 to 0 degrees, twelve to three
    // o'clock, and quarter 2 on to 90 degrees.
    pie.AddArc(8, 8, 5.6, -M_PI / 2, -M_PI / 2 + quarter * M_PI / 2, true);
    pie.CloseSubpath();
    gc.FillPath(pie);
  };
}

void Failed(wxGraphicsContext& gc) {
  Disc(gc, Rgb(240, 90, 80), Rgb(190, 30, 30), Rgb(140, 20, 20));
  Stroke(gc, Rgb(255, 255, 255), 2.0);
  gc.StrokeLine(5.3, 5.3, 10.7, 10.7);
  gc.StrokeLine(10.7, 5.3, 5.3, 10.7);
}

void Inactive(wxGraphicsContext& gc) {
  Fill(gc, Rgb(235, 235, 235));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(150, 150, 150)).Width(1.2)));
  gc.DrawEllipse(1.5, 1.5, 13, 13);
  Stroke(gc, Rgb(150, 150, 150), 1.8);
  gc.StrokeLine(6.2, 5, 6.2, 11);
  gc.StrokeLine(9.8, 5, 9.8, 11);
}

void Deleted(wxGraphicsContext& gc) {
  Disc(gc, Rgb(130, 130, 130), Rgb(70, 70, 70), Rgb(50, 50, 50));
  Stroke(gc, Rgb(255, 255, 255), 2.0);
  gc.StrokeLine(4.5, 8, 11.5, 8);
}

void NewData(wxGraphicsContext& gc) {
  Disc(gc, Rgb(110, 210, 100), Rgb(30, 140, 40), Rgb(20, 100, 30));
  Stroke(gc, Rgb(255, 255, 255), 2.0);
  wxGraphicsPath tick = gc.CreatePath();
  tick.MoveToPoint(4.4, 8.2);
  tick.AddLineToPoint(7, 10.8);
  tick.AddLineToPoint(11.8, 5.2);
  gc.StrokePath(tick);
}

void Manual(wxGraphicsContext& gc) {
  gc.SetBrush(gc.CreateLinearGradientBrush(0, 1, 0, 15, Rgb(110, 160, 230), Rgb(40, 90, 180)));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(30, 60, 130)).Width(1.0)));
  gc.DrawRoundedRectangle(1.5, 1.5, 13, 13, 2.5);
  // A pencil: entered by hand.
  Stroke(gc, Rgb(255, 255, 255), 2.0);
  gc.StrokeLine(5, 11, 10.8, 5.2);
  Fill(gc, Rgb(255, 255, 255));
  wxGraphicsPath tip = gc.CreatePath();
  // The base of the tip, from (4.2, 10.2) to (5.8, 11.8), has its middle at (5, 11), where the
  // shaft starts, so the two white shapes join up.
  tip.MoveToPoint(3.6, 12.4);
  tip.AddLineToPoint(4.2, 10.2);
  tip.AddLineToPoint(5.8, 11.8);
  tip.CloseSubpath();
  gc.FillPath(tip);
}

// Only the sign of direction counts: above zero is a green arrow up, below zero a red one down,
// zero two grey bars.
void Arrow(wxGraphicsContext& gc, int direction) {
  if (direction == 0) {
    Fill(gc, Rgb(140, 140, 140));
    gc.DrawRoundedRectangle(2.5, 5.3, 11, 2.2, 1);
    gc.DrawRoundedRectangle(2.5, 8.7, 11, 2.2, 1);
    return;
  }
  Fill(gc, direction > 0 ? Rgb(30, 150, 50) : Rgb(190, 40, 40));
  wxGraphicsPath p = gc.CreatePath();
  if (direction > 0) {
    p.MoveToPoint(8, 2);
    p.AddLineToPoint(14, 10);
    p.AddLineToPoint(2, 10);
  } else {
    // The same triangle mirrored at the middle of the cell (y becomes 16 - y): the tip goes from 2
    // to 14, the base from 10 to 6.
    p.MoveToPoint(8, 14);
    p.AddLineToPoint(14, 6);
    p.AddLineToPoint(2, 6);
  }
  p.CloseSubpath();
  gc.FillPath(p);
}

void NoReport(wxGraphicsContext& gc) {
  gc.SetBrush(gc.CreateLinearGradientBrush(0, 1, 0, 15, Rgb(255, 200, 70), Rgb(235, 130, 20)));
  gc.SetPen(gc.CreatePen(wxGraphicsPenInfo(Rgb(160, 80, 0)).Width(1.0).Join(wxJOIN_ROUND)));
  wxGraphicsPath t = gc.CreatePath();
  t.MoveToPoint(8, 1.5);
  t.AddLineToPoint(15, 14.5);
  t.AddLineToPoint(1, 14.5);
  t.CloseSubpath();
  gc.DrawPath(t);
  Stroke(gc, Rgb(80, 40, 0), 1.8);
  // The mark and its dot share the axis x = 8 (7.1 + 0.9), the same as the triangle's tip.
  gc.StrokeLine(8, 6, 8, 10);
  Fill(gc, Rgb(80, 40, 0));
  gc.DrawEllipse(7.1, 11.4, 1.8, 1.8);
}

// An icon's place in the list is its state number and its cell in the strip, so the order must
// stay as it is. The list has 14 entries; main passes that count to Save, and the two have to
// change together.
std::vector<Draw> StateIcons() {
  std::vector<Draw> d;
  for (int q = 0; q <= 4; ++q) d.push_back(Progress(q));
  d.push_back(Failed);
  d.push_back(Inactive);
  d.push_back(Deleted);
  d.push_back(NewData);
  d.push_back(Manual);
  // Down, equal and up land at 10, 11 and 12, after the five progress icons (0-4) and the five
  // signs (5-9).
  d.push_back([](wxGraphicsContext& gc) { Arrow(gc, -1); });
  d.push_back([](wxGraphicsContext& gc) { Arrow(gc, 0); });
  d.push_back([](wxGraphicsContext& gc) { Arrow(gc, 1); });
  d.push_back(NoReport);
  return d;
}

}  // namespace

// Exits with 2 for wrong arguments, 1 when at least one image could not be written and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zembo_make_icons <output folder>\n";
    return 2;
  }
  // The application object has to be set before wxEntryStart, which would otherwise set up one of
  // its own; wxEntryCleanup deletes it.
  wxApp::SetInstance(new wxApp);
  wxEntryStart(argc, argv);
  wxInitAllImageHandlers();
  const std::string out = argv[1];
  bool ok = true;
  // &= does not short-circuit, so one failed image does not stop the others; it only turns the
  // exit code to 1.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) ok &= Save(out, "128-" + std::to_string(size), size, 1, {ProgramIcon});
  ok &= Save(out, "207", 16, 4, {ChartTab, ReportTab, PayoutTab, NewPayoutsTab});
  ok &= Save(out, "211", 16, 1, {[](wxGraphicsContext& gc) { Phone(gc, true); }});
  ok &= Save(out, "216", 16, 1, {[](wxGraphicsContext& gc) { Phone(gc, false); }});
  ok &= Save(out, "213", 16, 1, {[](wxGraphicsContext& gc) { PhoneSynced(gc, false); }});
  ok &= Save(out, "214", 16, 1, {[](wxGraphicsContext& gc) { PhoneSynced(gc, true); }});
  ok &= Save(out, "242", 16, 1, {ExporterIdle});
  ok &= Save(out, "248", 16, 1, {ExporterBusy});
  ok &= Save(out, "246", 16, 1, {ExporterError});
  // The same 14 icons are drawn anew at each size rather than resampled, giving strips of 140 x
  // 10, 210 x 15 and 280 x 20 pixels.
  ok &= Save(out, "186", 10, 14, StateIcons());
  ok &= Save(out, "250", 15, 14, StateIcons());
  ok &= Save(out, "251", 20, 14, StateIcons());
  wxEntryCleanup();
  return ok ? 0 : 1;
}
