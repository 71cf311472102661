#pragma once
// The main window's status bar: six fields {text, status pane, exporter button, mobile
// button, download animation, download progress} with widths {-1, 0, 16, 16, 16, 0}.
// The two buttons open their menus (215 mobile, 242 exporter) with either mouse button;
// the progress field widens to 100 and the animation runs while jobs run.
#include <wx/activityindicator.h>
#include <wx/bmpbuttn.h>
#include <wx/gauge.h>
#include <wx/statusbr.h>

#include <functional>

#include "app/FrameRules.h"

// A status-bar button that drops its menu down under itself, for the left and the
// right button alike.
class CIconMenuButton : public wxBitmapButton {
 public:
  CIconMenuButton(wxWindow* parent, int id, const wxBitmap& bitmap, std::function<wxMenu*()> menu);
  // Opens the menu under the button (what a click does); the menu's commands go to the
  // window that owns the button's parent.
  void DropDown();
  int dropDowns() const { return dropDowns_; }
  // Tests: do not open the menu, only count.
  bool countOnly = false;

 private:
  std::function<wxMenu*()> menu_;
  int dropDowns_ = 0;
};

class MainStatusBar : public wxStatusBar {
 public:
  enum Field { kText = 0, kPane = 1, kExporter = 2, kMobile = 3, kAnimation = 4, kProgress = 5 };
  explicit MainStatusBar(wxWindow* parent);

  // Status pane 1 ("Last update ..."): fitted to the text; collapsed without one.
  void SetStatusPaneText(const wxString& text);
  int PaneWidth(int field) const { return widths_[field]; }
  void SetMobileBitmap(const wxBitmap& bitmap);
  void SetExporterBitmap(const wxBitmap& bitmap, const wxString& tip);
  // The download display of JobStatusPresenter.
  void ShowJobs(const JobStatusDisplay& display);
  bool runningShown() const { return animation_ != nullptr; }

  CIconMenuButton* mobileButton() { return mobile_; }
  CIconMenuButton* exporterButton() { return exporter_; }
  wxGauge* gauge() { return gauge_; }

 private:
  void Place();
  void ApplyWidths();

  int widths_[6] = {-1, 0, 16, 16, 16, 0};
  CIconMenuButton* mobile_ = nullptr;
  CIconMenuButton* exporter_ = nullptr;
  wxGauge* gauge_ = nullptr;
  wxActivityIndicator* animation_ = nullptr;
};
