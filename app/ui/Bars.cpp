#include "app/ui/Bars.h"

#include <wx/sizer.h>

#include "db/DayNumber.h"
#include "db/ResString.h"

namespace {

constexpr int kTextPeriod = 24020;
constexpr int kTextCompareTo = 24021;
constexpr int kTextAnalyze = 24022;
constexpr int kTextRefresh = 24023;

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

wxString RangeText(int first, int last) {
  return W(FormatShortDate(first)) + wxString::FromUTF8(" \u2013 ") + W(FormatShortDate(last));
}

wxSizer* Row() { return new wxBoxSizer(wxHORIZONTAL); }

}  // namespace

PeriodBar::PeriodBar(wxWindow* parent) : wxPanel(parent, 23342) {
  presets_ = new wxChoice(this, 1000);
  for (int code : PeriodPresetCodes())
    presets_->Append(W(PeriodPresetCaption(code)), reinterpret_cast<void*>(static_cast<intptr_t>(code)));
  range_ = new wxStaticText(this, 1004, wxString());
  auto* row = Row();
  row->Add(new wxStaticText(this, 1003, W(LoadResString(kTextPeriod))), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(presets_, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 3);
  row->Add(range_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
  SetSizerAndFit(row);
  presets_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    const int i = presets_->GetSelection();
    if (i >= 0 && onPreset)
      onPreset(static_cast<int>(reinterpret_cast<intptr_t>(presets_->GetClientData(i))));
  });
}

void PeriodBar::ShowChoice(const PeriodChoice& choice) {
  const auto& codes = PeriodPresetCodes();
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == choice.preset()) presets_->SetSelection(static_cast<int>(i));
  range_->SetLabel(choice.preset() == kPresetAllTime ? wxString() : RangeText(choice.first(), choice.last()));
  GetSizer()->SetSizeHints(this);
  Layout();
}

CompareBar::CompareBar(wxWindow* parent) : wxPanel(parent, 23348) {
  box_ = new wxCheckBox(this, kCompareBox, W(LoadResString(kTextCompareTo)));
  range_ = new wxStaticText(this, 1001, wxString());
  auto* row = Row();
  row->Add(box_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(range_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT | wxTOP | wxBOTTOM, 6);
  SetSizerAndFit(row);
  box_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    if (onCompare) onCompare(box_->GetValue());
  });
}

void CompareBar::ShowChoice(const PeriodChoice& choice) {
  box_->SetValue(choice.compare());
  range_->SetLabel(RangeText(choice.compareFirst(), choice.compareLast()));
  GetSizer()->SetSizeHints(this);
  Layout();
}

AnalyzeBar::AnalyzeBar(wxWindow* parent) : wxPanel(parent, 23353) {
  views_ = new wxChoice(this, kViewChoice);
  for (int text : {348, 349, 350, 352, 353}) views_->Append(W(LoadResString(text)));
  views_->SetSelection(0);
  refresh_ = new wxButton(this, kRefresh, W(LoadResString(kTextRefresh)), wxDefaultPosition,
                          wxDefaultSize, wxBU_EXACTFIT);
  auto* row = Row();
  row->Add(new wxStaticText(this, 1003, W(LoadResString(kTextAnalyze))), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  row->Add(views_, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 3);
  row->Add(refresh_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
  SetSizerAndFit(row);
  views_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    if (onView) onView(views_->GetSelection());
  });
  refresh_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (onRefresh) onRefresh();
  });
}

void AnalyzeBar::SetViewMode(int mode) { views_->SetSelection(mode); }

void AnalyzeBar::SetRefreshEmphasis(bool on) {
  wxFont font = GetFont();
  refresh_->SetFont(on ? font.Bold() : font);
}
