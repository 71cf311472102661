#pragma once
// The 3-D pie chart window (CPieChartWnd): a title, the tilted pie with its front
// wall, percentage labels and a legend, drawn from a PieModel into an off-screen
// bitmap. Reports the slice under the mouse and highlights a clicked slice. The chart
// tab owns the model.
#include <wx/bitmap.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string>

#include "reports/PieModel.h"

class PieChartWnd : public wxWindow {
 public:
  PieChartWnd(wxWindow* parent, wxWindowID id, const std::string& title, PieModel& model);

  PieModel& model() { return model_; }
  const std::string& title() const { return title_; }
  // Repaints after the slices changed.
  void Render();
  void RenderNow();
  const wxBitmap& bitmap() const { return bitmap_; }

  // The slice under the mouse: (key << 16) + 1, or 0 over no slice.
  std::function<void(std::uint32_t)> onHover;

 private:
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);
  void OnMotion(wxMouseEvent&);
  void OnLeftDown(wxMouseEvent&);

  std::string title_;
  PieModel& model_;
  wxBitmap bitmap_;
  wxPoint last_{-1, -1};
};
