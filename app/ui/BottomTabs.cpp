#include "app/ui/BottomTabs.h"

#include <wx/imaglist.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/ui/Bitmaps.h"
#include "db/ResString.h"

namespace {

struct PageDef {
  int dialog;
  int caption;
  int text;
};
constexpr PageDef kPages[] = {
    {180, 271, 24032}, {23343, 272, 24033}, {23346, 273, 24034}, {23349, 274, 24035}};

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

TabPage::TabPage(wxWindow* parent, int id, const wxString& text) : wxPanel(parent, id) {
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  auto* label = new wxStaticText(this, wxID_ANY, text);
  label->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->AddStretchSpacer();
  sizer->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 12);
  sizer->AddStretchSpacer();
  SetSizer(sizer);
}

void TabPage::RefreshPage() {
  refreshed = true;
  ++refreshCount;
}

CTabView::CTabView(wxWindow* parent) : wxNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_BOTTOM) {
  wxBitmap strip;
  std::vector<wxBitmap> icons;
  if (LoadBitmapForDpi(strip, bitmap::kBottomTabs)) icons = CutStrip(strip, strip.GetHeight());
  if (icons.size() >= 4) {
    auto* images = new wxImageList(icons[0].GetWidth(), icons[0].GetHeight(), true, 4);
    for (int i = 0; i < 4; ++i) images->Add(icons[i]);
    AssignImageList(images);
  }
  for (int i = 0; i < kPageCount; ++i) {
    auto* page = new TabPage(this, kPages[i].dialog, W(LoadResString(kPages[i].text)));
    AddPage(page, W(LoadResString(kPages[i].caption)), false, icons.size() >= 4 ? i : -1);
  }
  Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    e.Skip();
    if (e.GetEventObject() == this && onPageChanged) onPageChanged();
  });
}

TabPage* CTabView::page(int index) const {
  return index >= 0 && index < static_cast<int>(GetPageCount()) ? static_cast<TabPage*>(GetPage(index)) : nullptr;
}

void CTabView::MarkOutOfDate() {
  for (std::size_t i = 0; i < GetPageCount(); ++i) static_cast<TabPage*>(GetPage(i))->refreshed = false;
}
