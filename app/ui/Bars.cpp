/*
 * Builds a panel with a choice of views and a refresh button, labelled from the string resources,
 * and passes the user's actions to onView and onRefresh, either of which may stay unset.
 */
#include "app/ui/Bars.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "db/ResString.h"

namespace {

constexpr int kTextAnalyze = 24022;
constexpr int kTextRefresh = 24023;

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

AnalyzeBar::AnalyzeBar(wxWindow* parent) : wxPanel(parent, 23353) {
  views_ = new wxChoice(this, kViewChoice);
  // The position here is the mode given to onView and taken by SetViewMode, so the order matters:
  // 350 is mode 2 and 352 is mode 3.
  for (int text : {348, 349, 350, 352, 353}) views_->Append(W(LoadResString(text)));
  views_->SetSelection(0);
  refresh_ = new wxButton(this, kRefresh, W(LoadResString(kTextRefresh)), wxDefaultPosition,
                          wxDefaultSize, wxBU_EXACTFIT);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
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

// Setting the selection in code sends no choice event, so onView is not called.
void AnalyzeBar::SetViewMode(int mode) { views_->SetSelection(mode); }

void AnalyzeBar::SetRefreshEmphasis(bool on) {
  wxFont font = GetFont();
  refresh_->SetFont(on ? font.Bold() : font);
}
