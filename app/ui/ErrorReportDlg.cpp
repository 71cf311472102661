/*
 * Lets the user report a problem with a program: a status, details and perhaps the error result
 * file. The constructor builds the controls and starts a check; Send stays grey until that check
 * has answered. PressSend then hands the input to ProblemReport, and both the check and the
 * sending end in OnCallFinished, which shows the outcome and may close the dialog. The three
 * status buttons drive the tip text and decide whether a file can be attached.
 */
#include "app/ui/ErrorReportDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/html/htmlwin.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/MessageBox.h"
#include "db/ResString.h"

namespace {

constexpr int kStringCaption = 24604;   // "Report "
constexpr int kStringStatus = 24605;
constexpr int kStringRed = 24606;
constexpr int kStringGreen = 24607;
constexpr int kStringNeverStops = 24608;
constexpr int kStringTips = 24609;
constexpr int kStringAttach = 24610;
constexpr int kStringCheckFile = 24611;
constexpr int kStringDetails = 24612;
constexpr int kStringChecking = 24613;
constexpr int kStringSend = 24614;
constexpr int kStringNoErrorFile = 227;

wxString Res(int id) { return wxString::FromUTF8(LoadResString(id)); }

}  // namespace

CErrorReportDlg::CErrorReportDlg(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                                 const std::filesystem::path& dataDir, const ProblemReportRequest& request)
    : wxDialog(parent, wxID_ANY, Res(kStringCaption) + wxString::FromUTF8(request.programName),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  report_ = std::make_unique<ProblemReport>(db, settings, dataDir, request);

  auto* grid = new wxFlexGridSizer(2, FromDIP(wxSize(8, 6)));
  grid->AddGrowableCol(1);
  grid->AddGrowableRow(3);

  grid->Add(new wxStaticText(this, 1008, Res(kStringStatus)), 0, wxALIGN_RIGHT | wxTOP, FromDIP(2));
  auto* choices = new wxBoxSizer(wxVERTICAL);
  // wxRB_GROUP opens the group with this button, and the three created next join it, so choosing
  // this one clears them.
  none_ = new wxRadioButton(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  none_->Hide();
  const int ids[3] = {1065, 1066, 1067};
  const int texts[3] = {kStringRed, kStringGreen, kStringNeverStops};
  for (int i = 0; i < 3; ++i) {
    radios_[i] = new wxRadioButton(this, ids[i], Res(texts[i]));
    choices->Add(radios_[i], 0, wxBOTTOM, FromDIP(2));
    radios_[i]->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { UpdateTips(); });
  }
  grid->Add(choices);

  grid->Add(new wxStaticText(this, 1009, Res(kStringTips)), 0, wxALIGN_RIGHT);
  tips_ = new wxHtmlWindow(this, 1013, wxDefaultPosition, FromDIP(wxSize(520, 100)), wxHW_SCROLLBAR_AUTO);
  grid->Add(tips_, 1, wxEXPAND);

  grid->AddSpacer(0);
  auto* files = new wxBoxSizer(wxHORIZONTAL);
  attach_ = new wxCheckBox(this, 1059, Res(kStringAttach));
  attach_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnAttachClicked(); });
  link_ = new wxHyperlinkCtrl(this, 1063, Res(kStringCheckFile), "file:");
  // The handler does not skip the event, so the control does not open its placeholder "file:"
  // address. The file is looked up at the click, not when the dialog is built.
  link_->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) {
    const std::filesystem::path file = report_->ErrorResultFile();
    if (!file.empty()) wxLaunchDefaultApplication(wxString::FromUTF8(file.string()));
  });
  files->Add(attach_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(16));
  files->Add(link_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(files);

  grid->Add(new wxStaticText(this, 1006, Res(kStringDetails)), 0, wxALIGN_RIGHT);
  details_ = new wxTextCtrl(this, 1064, wxString(), wxDefaultPosition, FromDIP(wxSize(520, 60)), wxTE_MULTILINE);
  grid->Add(details_, 1, wxEXPAND);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  checking_ = new wxStaticText(this, 1068, Res(kStringChecking));
  bottom->Add(checking_, 0, wxALIGN_CENTER_VERTICAL);
  bottom->AddStretchSpacer();
  send_ = new wxButton(this, wxID_OK, Res(kStringSend));
  bottom->Add(send_, 0, wxRIGHT, FromDIP(8));
  bottom->Add(new wxButton(this, wxID_CANCEL), 0);
  send_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressSend(); });

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(grid, 1, wxEXPAND | wxALL, FromDIP(10));
  outer->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(10));
  SetSizerAndFit(outer);

  SelectStatus(PreselectedReportStatus(request.downloadState));
  send_->Enable(false);
  // The callback may come from the worker, so it queues OnCallFinished for the UI thread. When
  // StartCheck returns false there is no check to wait for, and Send is offered at once.
  if (!report_->StartCheck([this] { CallAfter([this] { OnCallFinished(); }); })) {
    checking_->Hide();
    send_->Enable(true);
  }
}

// The report goes first, while the dialog that its callbacks name still exists.
CErrorReportDlg::~CErrorReportDlg() { report_.reset(); }

// The status is the button's index plus one, so the second button gives 2. The hidden button is
// not looked at, which leaves 0 for no choice.
int CErrorReportDlg::Status() const {
  for (int i = 0; i < 3; ++i)
    if (radios_[i]->GetValue()) return i + 1;
  return 0;
}

// A status outside 1 to 3 selects the hidden button. SetValue sends no event, so the tips are
// brought up to date by hand.
void CErrorReportDlg::SelectStatus(int status) {
  if (status >= 1 && status <= 3) radios_[status - 1]->SetValue(true);
  else none_->SetValue(true);
  UpdateTips();
}

void CErrorReportDlg::SetDetails(const std::string& text) { details_->SetValue(wxString::FromUTF8(text)); }

void CErrorReportDlg::SetAttach(bool attach) {
  attach_->SetValue(attach);
  // SetValue sends no event either; this call takes the tick away again when there is no result
  // file.
  if (attach) OnAttachClicked();
}

bool CErrorReportDlg::sendEnabled() const { return send_->IsEnabled(); }
bool CErrorReportDlg::attachEnabled() const { return attach_->IsEnabled(); }

void CErrorReportDlg::UpdateTips() {
  const int status = Status();
  // tipShown_ saves loading the same page twice. A status without a tip leaves the last page
  // standing.
  if (const int tip = ReportTipStringId(status); tip != 0 && tip != tipShown_) {
    tips_->SetPage(Res(tip));
    tipShown_ = tip;
  }
  const bool red = status == 1;
  // The file belongs to status 1 alone. The box keeps its tick while it is grey, so PressSend asks
  // for both the enabled state and the tick.
  attach_->Enable(red);
  link_->Enable(red && !report_->ErrorResultFile().empty());
}

void CErrorReportDlg::OnAttachClicked() {
  if (!attach_->GetValue() || !report_->ErrorResultFile().empty()) return;
  ShowMessageRes(kStringNoErrorFile, kCaptionError, MB_ICONERROR);
  attach_->SetValue(false);
}

void CErrorReportDlg::PressSend() {
  // The method is public and can be called without a click, so the button's state is tested here
  // too.
  if (!send_->IsEnabled()) return;
  const std::string details(details_->GetValue().utf8_str());
  const int status = Status();
  // A text from CheckSend is the reason for refusing; the dialog stays open with the input
  // unchanged.
  if (const std::string refused = report_->CheckSend(status, details); !refused.empty()) {
    ShowMessage(refused, kCaptionError, MB_OK);
    return;
  }
  // Grey while the report is under way, so it cannot be sent twice. OnCallFinished enables it
  // again if the outcome says so.
  send_->Enable(false);
  const bool attach = attach_->IsEnabled() && attach_->GetValue();
  // If no sending was started there is no callback to wait for, so the outcome is fetched and
  // shown directly.
  if (!report_->StartSend(status, details, attach, [this] { CallAfter([this] { OnCallFinished(); }); }))
    OnCallFinished();
}

void CErrorReportDlg::OnCallFinished() {
  checking_->Hide();
  Layout();
  const ReportOutcome outcome = report_->Finish();
  if (!outcome.text.empty()) ShowMessage(outcome.text, outcome.caption, outcome.style);
  if (outcome.enableSend) send_->Enable(true);
  // EndModal is valid only while ShowModal runs, and the check can finish on a dialog that is not
  // modal.
  if (outcome.close && IsModal()) EndModal(wxID_OK);
}

void ShowProblemReport(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                       const std::filesystem::path& dataDir, const ProblemReportRequest& request) {
  CErrorReportDlg dialog(parent, db, settings, dataDir, request);
  dialog.ShowModal();
}
