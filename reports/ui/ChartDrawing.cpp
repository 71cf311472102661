/*
 * Converts colour numbers, sizes and UTF-8 text into wxWidgets objects and measurements. The text
 * functions measure with the font currently set in the context, so callers set it first.
 */
#include "reports/ui/ChartDrawing.h"

#include <wx/dcscreen.h>
#include <wx/fontenum.h>

// wxColour takes alpha last: 0x1E646464 becomes 100, 100, 100 with alpha 30.
wxColour Argb(std::uint32_t argb) {
  return wxColour((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF);
}

wxGraphicsPen MakePen(wxGraphicsContext& gc, std::uint32_t argb, double width, wxPenStyle style) {
  return gc.CreatePen(wxGraphicsPenInfo(Argb(argb)).Width(width).Style(style));
}

wxGraphicsBrush LinearBrush(wxGraphicsContext& gc, double x1, double y1, double x2, double y2,
                            std::uint32_t from, std::uint32_t to) {
  return gc.CreateLinearGradientBrush(x1, y1, x2, y2, Argb(from), Argb(to));
}

namespace {

wxString SansFace() {
  // Looked up once; an empty face leaves the choice to the font family.
  static const wxString face = wxFontEnumerator::IsValidFacename("Arial") ? wxString("Arial") : wxString();
  return face;
}

}  // namespace

wxFont PixelFont(int pixels, bool bold) {
  wxFontInfo info(wxSize(0, std::max(6, pixels)));
  info.Family(wxFONTFAMILY_SWISS);
  if (!SansFace().empty()) info.FaceName(SansFace());
  if (bold) info.Bold();
  return wxFont(info);
}

wxFont PointFont(int points, bool bold) {
  wxFontInfo info(std::max(5, points));
  info.Family(wxFONTFAMILY_SWISS);
  if (!SansFace().empty()) info.FaceName(SansFace());
  if (bold) info.Bold();
  return wxFont(info);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '\r' is dropped only before '\n'; a lone one stays in the line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      continue;
    }
    line += text[i];
  }
  // Adds the rest even when empty: "a\r\nb\n" gives "a", "b" and "", and an empty text gives one
  // empty line.
  lines.push_back(std::move(line));
  return lines;
}

double TextWidth(wxGraphicsContext& gc, const std::string& text) {
  double w = 0, h = 0;
  gc.GetTextExtent(wxString::FromUTF8(text.c_str()), &w, &h);
  return w;
}

double TextHeight(wxGraphicsContext& gc) {
  double w = 0, h = 0;
  gc.GetTextExtent("Yg", &w, &h);
  return h;
}

std::string EllipsizeEnd(wxGraphicsContext& gc, const std::string& text, double width) {
  if (TextWidth(gc, text) <= width) return text;
  wxString s = wxString::FromUTF8(text.c_str());
  // Removes one character at a time and measures again with the dots; the last try is "..." alone,
  // and if that is too wide the result is empty.
  while (!s.empty()) {
    s.RemoveLast();
    const wxString candidate = s + "...";
    double w = 0, h = 0;
    gc.GetTextExtent(candidate, &w, &h);
    if (w <= width) return candidate.utf8_string();
  }
  return {};
}

void ScreenScale(double& x, double& y) {
  wxScreenDC dc;
  const wxSize ppi = dc.GetPPI();
  x = ppi.x > 0 ? ppi.x / 96.0 : 1.0;
  y = ppi.y > 0 ? ppi.y / 96.0 : 1.0;
  // Odd virtual screens report odd densities; the charts are never drawn below 1:1.
  if (x < 1.0) x = 1.0;
  if (y < 1.0) y = 1.0;
}
