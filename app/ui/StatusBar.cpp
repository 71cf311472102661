#include "app/ui/StatusBar.h"

#include <wx/dcclient.h>
#include <wx/menu.h>

#include <memory>

#include "app/CommandIds.h"
#include "app/ui/Menus.h"

namespace {
constexpr int kProgressId = 103;
constexpr int kAnimationId = 102;
constexpr int kRunningWidth = 100;
}  // namespace

CIconMenuButton::CIconMenuButton(wxWindow* parent, int id, const wxBitmap& bitmap,
                                 std::function<wxMenu*()> menu)
    : wxBitmapButton(parent, id, bitmap, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      menu_(std::move(menu)) {
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DropDown(); });
  // The right button does what the left one does.
  Bind(wxEVT_RIGHT_DOWN, [](wxMouseEvent&) {});
  Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) { DropDown(); });
}

void CIconMenuButton::DropDown() {
  ++dropDowns_;
  if (countOnly || !menu_) return;
  std::unique_ptr<wxMenu> menu(menu_());
  // The commands go up from the status bar to the frame.
  GetParent()->PopupMenu(menu.get(), GetPosition().x, GetPosition().y + GetSize().y);
}

MainStatusBar::MainStatusBar(wxWindow* parent) : wxStatusBar(parent, wxID_ANY) {
  SetFieldsCount(6);
  mobile_ = new CIconMenuButton(this, MenuIdOf(cmd::kMobileOptions), wxBitmap(16, 16), [] { return BuildMobileMenu(); });
  exporter_ = new CIconMenuButton(this, MenuIdOf(cmd::kExporterButton), wxBitmap(16, 16), [] { return BuildExporterMenu(); });
  gauge_ = new wxGauge(this, kProgressId, 1, wxDefaultPosition, wxSize(kRunningWidth, 12), wxGA_HORIZONTAL | wxGA_SMOOTH);
  gauge_->Hide();
  ApplyWidths();
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    Place();
  });
}

void MainStatusBar::ApplyWidths() {
  SetStatusWidths(6, widths_);
  Place();
}

void MainStatusBar::Place() {
  auto fit = [this](wxWindow* w, int field) {
    if (!w) return;
    wxRect r;
    if (!GetFieldRect(field, r)) return;
    const wxSize best = w->GetBestSize();
    const int width = std::min(r.width, std::max(best.x, 16));
    const int height = std::min(r.height, std::max(best.y, 16));
    w->SetSize(r.x + (r.width - width) / 2, r.y + (r.height - height) / 2, width, height);
  };
  fit(exporter_, kExporter);
  fit(mobile_, kMobile);
  fit(animation_, kAnimation);
  if (gauge_->IsShown()) {
    wxRect r;
    if (GetFieldRect(kProgress, r)) gauge_->SetSize(r.x + 2, r.y + 2, std::max(1, r.width - 4), std::max(1, r.height - 4));
  }
}

void MainStatusBar::SetStatusPaneText(const wxString& text) {
  int width = 0;
  if (!text.empty()) {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    width = dc.GetTextExtent(text).x;
  }
  widths_[kPane] = StatusPaneWidth(!text.empty(), width);
  // The text goes first when the pane collapses: a field may not be drawn with text at
  // width 0.
  if (text.empty()) SetStatusText(text, kPane);
  ApplyWidths();
  if (!text.empty()) SetStatusText(text, kPane);
}

void MainStatusBar::SetMobileBitmap(const wxBitmap& bitmap) {
  if (bitmap.IsOk()) mobile_->SetBitmap(bitmap);
  Place();
}

void MainStatusBar::SetExporterBitmap(const wxBitmap& bitmap, const wxString& tip) {
  if (bitmap.IsOk()) exporter_->SetBitmap(bitmap);
  if (!tip.empty()) exporter_->SetToolTip(tip);
  Place();
}

void MainStatusBar::ShowJobs(const JobStatusDisplay& display) {
  gauge_->SetRange(std::max(1, display.gaugeRange));
  gauge_->SetValue(std::min(display.gaugePosition, std::max(1, display.gaugeRange)));
  if (display.showRunning) {
    if (!animation_) {
      animation_ = new wxActivityIndicator(this, kAnimationId);
      animation_->Start();
    }
    widths_[kProgress] = kRunningWidth;
    gauge_->Show();
    const wxString tip = wxString::FromUTF8(display.tip);
    gauge_->SetToolTip(tip);
    animation_->SetToolTip(tip);
  } else if (animation_) {
    animation_->Destroy();
    animation_ = nullptr;
    widths_[kProgress] = 0;
    gauge_->Hide();
  }
  ApplyWidths();
}
