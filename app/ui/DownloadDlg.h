#pragma once
// CDownloadDlg ("Download"): the progress of the update download, a gauge and Cancel.
// The download runs on UpdateDownload's worker; when it has finished the dialog shows
// its box (the service's message, "Error", ...) and ends with wxID_OK; Cancel stops the
// transfer, waits for the worker and ends with wxID_CANCEL.
#include <wx/dialog.h>

#include "app/UpdateDownload.h"

class wxGauge;

class CDownloadDlg : public wxDialog {
 public:
  CDownloadDlg(wxWindow* parent, UpdateDownload::Request request);
  ~CDownloadDlg() override;

  int ShowModal() override;
  const UpdateAnswer& answer() const { return answer_; }

 private:
  void OnProgress(std::int64_t received, std::int64_t total);
  void OnFinished();
  void OnCancel();

  UpdateDownload::Request request_;
  UpdateDownload worker_;
  UpdateAnswer answer_;
  wxGauge* gauge_ = nullptr;
  bool ended_ = false;
};

// Runs the dialog modally; false when the user cancelled. `answer` holds the result.
bool RunUpdateDownload(wxWindow* parent, const UpdateDownload::Request& request, UpdateAnswer& answer);
