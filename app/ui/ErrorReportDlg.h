#pragma once
// CErrorReportDlg ("Report " + the program's name): what is wrong (three choices with
// their tips), the details, whether the error result file goes along, and Send. The
// logic is ProblemReport (app/ProblemReport.h); its calls run on a worker and come back
// here as queued calls. Boxes go through the program's message-box service.
#include <wx/dialog.h>

#include <filesystem>
#include <memory>

#include "app/ProblemReport.h"

class wxButton;
class wxCheckBox;
class wxHtmlWindow;
class wxHyperlinkCtrl;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

class CErrorReportDlg : public wxDialog {
 public:
  CErrorReportDlg(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                  const std::filesystem::path& dataDir, const ProblemReportRequest& request);
  ~CErrorReportDlg() override;

  // The chosen status (1-3), 0 for none.
  int Status() const;
  void SelectStatus(int status);
  void SetDetails(const std::string& text);
  void SetAttach(bool attach);
  void PressSend();
  bool sendEnabled() const;
  bool attachEnabled() const;
  ProblemReport& report() { return *report_; }

 private:
  void UpdateTips();
  void OnAttachClicked();
  void OnCallFinished();

  std::unique_ptr<ProblemReport> report_;
  wxRadioButton* none_ = nullptr;  // hidden: GTK groups always have one chosen
  wxRadioButton* radios_[3] = {};
  wxHtmlWindow* tips_ = nullptr;
  wxCheckBox* attach_ = nullptr;
  wxHyperlinkCtrl* link_ = nullptr;
  wxTextCtrl* details_ = nullptr;
  wxStaticText* checking_ = nullptr;
  wxButton* send_ = nullptr;
  int tipShown_ = 0;
};

// Opens the dialog for a line of the account list (command 32790).
void ShowProblemReport(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                       const std::filesystem::path& dataDir, const ProblemReportRequest& request);
