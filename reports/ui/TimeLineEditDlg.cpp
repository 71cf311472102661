/*
 * Shows one note's fields in a dialog and writes them back into the dialog's own copy when OK is
 * accepted. The caller's note is never touched; the caller reads the result through note(). TryOk
 * commits the typed dates first, then lets ApplyNoteFields check and store everything, and closes
 * only when both succeed.
 */
#include "reports/ui/TimeLineEditDlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "db/ResString.h"
#include "reports/ui/DateField.h"

namespace {

constexpr int kTextCaption = 24303;
constexpr int kTextProgram = 24304;
constexpr int kTextPeriodStart = 24110;
constexpr int kTextPeriodEnd = 24111;
constexpr int kTextColour = 24305;
constexpr int kTextTitle = 24306;
constexpr int kTextDescription = 24307;
constexpr int kTextErrorCaption = 61207;

wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Red is in the lowest byte, then green, then blue: 0x0000FF is pure red. ToColorref is the
// inverse and drops any alpha.
wxColour FromColorref(std::uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
std::uint32_t ToColorref(const wxColour& c) {
  return static_cast<std::uint32_t>(c.Red()) | (static_cast<std::uint32_t>(c.Green()) << 8) |
         (static_cast<std::uint32_t>(c.Blue()) << 16);
}

}  // namespace

TimeLineEditDlg::TimeLineEditDlg(wxWindow* parent, const CEventItem& note,
                                 const std::vector<NoteAccountChoice>& choices, TabDialogs& dialogs)
    : wxDialog(parent, 23352, W(LoadResString(kTextCaption)), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      note_(note),
      choices_(choices),
      dialogs_(dialogs) {
  auto* grid = new wxFlexGridSizer(2, wxSize(8, 6));
  grid->AddGrowableCol(1);
  // Row 5 is the description, counted from 0, so it takes the extra height when the dialog grows.
  // Adding a row above it means changing this number.
  grid->AddGrowableRow(5);
  // The sizer fills its two columns in the order of the Add calls, so each label must be followed
  // directly by its control.
  const auto label = [&](int id, int text) {
    grid->Add(new wxStaticText(this, id, W(LoadResString(text))), 0, wxALIGN_CENTER_VERTICAL);
  };
  label(1003, kTextProgram);
  account_ = new wxChoice(this, 1074);
  for (const NoteAccountChoice& c : choices_) account_->Append(W(c.name));
  if (!choices_.empty()) account_->SetSelection(0);
  // A stored note keeps its account.
  account_->Enable(note_.accitem_id == 0);
  grid->Add(account_, 1, wxEXPAND);

  label(1035, kTextPeriodStart);
  first_ = new DateField(this, 1056, false);
  first_->SetDay(note_.dateFrom);
  grid->Add(first_, 0);
  label(1036, kTextPeriodEnd);
  last_ = new DateField(this, 1057, false);
  // dateTo is the day after the last one. A note from day 100 to 103 shows 100 and 102, and TryOk
  // passes on the last day as shown.
  last_->SetDay(note_.dateTo - 1);
  grid->Add(last_, 0);
  for (DateField* field : {first_, last_})
    field->onRefused = [this](const std::string& message) { ShowRefusal(dialogs_, message); };

  label(wxID_ANY, kTextColour);
  colour_ = new wxColourPickerCtrl(this, 3, FromColorref(note_.color));
  grid->Add(colour_, 0);

  label(1007, kTextTitle);
  title_ = new wxTextCtrl(this, 1075, W(note_.title));
  title_->SetMinSize(wxSize(320, -1));
  grid->Add(title_, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, 1008, W(LoadResString(kTextDescription))), 0, wxALIGN_TOP | wxTOP, 4);
  desc_ = new wxTextCtrl(this, 1058, W(note_.desc), wxDefaultPosition, wxSize(320, 110), wxTE_MULTILINE);
  grid->Add(desc_, 1, wxEXPAND);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid, 1, wxEXPAND | wxALL, 12);
  sizer->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizerAndFit(sizer);
  CentreOnParent();
  // The event is not skipped, so wxDialog's own OK handling does not run and TryOk alone decides
  // whether the dialog closes.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { TryOk(); }, wxID_OK);
}

bool TimeLineEditDlg::TryOk() {
  // A date that is refused has said why and has the focus.
  if (!first_->CommitText() || !last_->CommitText()) return false;
  // With no choice selected, as when the list is empty, account 0 is passed on.
  const int chosen = account_->GetSelection();
  const std::int64_t account =
      chosen >= 0 && chosen < static_cast<int>(choices_.size()) ? choices_[chosen].accitemId : 0;
  // Returns 0 on success, otherwise the string number of the message to show.
  const int error = ApplyNoteFields(note_, first_->day(), last_->day(), account, title_->GetValue().utf8_string(),
                                    desc_->GetValue().utf8_string(), ToColorref(colour_->GetColour()));
  if (error != 0) {
    dialogs_.ShowMessage(LoadResString(error), LoadResString(kTextErrorCaption), TabDialogs::Icon::Error);
    return false;
  }
  // EndModal is allowed only while the dialog runs modally. Otherwise just the return code is set,
  // and the window is not hidden here.
  if (IsModal()) EndModal(wxID_OK);
  else SetReturnCode(wxID_OK);
  return true;
}
