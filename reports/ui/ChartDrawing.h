#pragma once
// Small drawing helpers shared by the chart windows: ARGB colours, pens and gradient
// brushes of a wxGraphicsContext, the charts' fonts, and text measured or drawn line by
// line ("\r\n" breaks) with end-ellipsis trimming.
#include <wx/font.h>
#include <wx/graphics.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

wxColour Argb(std::uint32_t argb);
wxGraphicsPen MakePen(wxGraphicsContext& gc, std::uint32_t argb, double width,
                      wxPenStyle style = wxPENSTYLE_SOLID);
wxGraphicsBrush LinearBrush(wxGraphicsContext& gc, double x1, double y1, double x2, double y2,
                            std::uint32_t from, std::uint32_t to);

// A sans-serif font (Arial where installed) of a pixel height, or of a point size.
wxFont PixelFont(int pixels, bool bold = false);
wxFont PointFont(int points, bool bold = false);

// The lines of a text broken at "\r\n" (or "\n").
std::vector<std::string> SplitLines(std::string_view text);
// The text cut to fit `width` with "..." at its end.
std::string EllipsizeEnd(wxGraphicsContext& gc, const std::string& text, double width);
double TextWidth(wxGraphicsContext& gc, const std::string& text);
double TextHeight(wxGraphicsContext& gc);

// Dots per inch of the screen / 96, horizontally and vertically.
void ScreenScale(double& x, double& y);
