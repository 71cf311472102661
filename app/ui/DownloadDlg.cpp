/*
 * Runs an update download behind a modal progress dialog. ShowModal starts the worker, whose
 * progress and end come back through CallAfter, so the widgets are touched on the UI thread alone.
 * Either OnFinished or OnCancel ends the dialog, and ended_ lets just the first of them act.
 */
#include "app/ui/DownloadDlg.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>

#include "app/MessageBox.h"
#include "db/ResString.h"

namespace {

constexpr int kStringCaption = 24620;  // "Download"
constexpr int kCaptionZembo = 57344;

wxString Res(int id) { return wxString::FromUTF8(LoadResString(id)); }

}  // namespace

CDownloadDlg::CDownloadDlg(wxWindow* parent, UpdateDownload::Request request)
    : wxDialog(parent, wxID_ANY, Res(kStringCaption)), request_(std::move(request)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  gauge_ = new wxGauge(this, 1031, 100, wxDefaultPosition, FromDIP(wxSize(320, 20)));
  sizer->Add(gauge_, 0, wxEXPAND | wxALL, FromDIP(10));
  auto* cancel = new wxButton(this, wxID_CANCEL);
  sizer->Add(cancel, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(10));
  SetSizerAndFit(sizer);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
}

// The worker's callbacks hold this dialog, so the transfer is cancelled before the dialog goes.
CDownloadDlg::~CDownloadDlg() { worker_.Cancel(); }

int CDownloadDlg::ShowModal() {
  ended_ = false;
  worker_.Start(
      request_,
      [this](std::int64_t received, std::int64_t total) {
        CallAfter([this, received, total] { OnProgress(received, total); });
      },
      [this] { CallAfter([this] { OnFinished(); }); });
  return wxDialog::ShowModal();
}

void CDownloadDlg::OnProgress(std::int64_t received, std::int64_t total) {
  if (ended_) return;
  // Without a known total there is no share to show, so the gauge just moves.
  if (total <= 0) {
    gauge_->Pulse();
    return;
  }
  // The gauge counts in per mille, so files above 2 GB fit its int range.
  gauge_->SetRange(1000);
  // With 512 of 2048 bytes received the gauge stands at 250 of 1000.
  gauge_->SetValue(static_cast<int>(received * 1000 / total));
}

void CDownloadDlg::OnFinished() {
  if (ended_) return;
  // Set before the message box below, whose event loop could otherwise let a Cancel end the dialog
  // a second time.
  ended_ = true;
  worker_.Wait();
  answer_ = worker_.result();
  const UpdateBox box = UpdateResultBox(answer_);
  if (!box.text.empty()) ShowMessage(box.text, kCaptionZembo, box.style);
  EndModal(wxID_OK);
}

void CDownloadDlg::OnCancel() {
  if (ended_) return;
  ended_ = true;
  worker_.Cancel();
  EndModal(wxID_CANCEL);
}

bool RunUpdateDownload(wxWindow* parent, const UpdateDownload::Request& request, UpdateAnswer& answer) {
  CDownloadDlg dialog(parent, request);
  const int rc = dialog.ShowModal();
  answer = dialog.answer();
  return rc == wxID_OK;
}
