#pragma once
// The About box: the program icon (a click shows the number of statistics rows), the
// product name and version, the maker's line and web address (a constant https link),
// and a diagnostics line: "-", or with Shift held when it opened the database counts
// and the program's running time. The caller reads Shift and passes it in.
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <string>

class QDatabase;

class CAboutDlg : public wxDialog {
 public:
  enum { kIconId = 1041, kVersionId = 1003, kNoticeId = 1028, kLinkId = 1029, kDiagnosticsId = 1031 };

  CAboutDlg(wxWindow* parent, QDatabase& db, bool shiftHeld, const std::string& stopwatch);

  wxString DiagnosticsText() const { return diagnostics_->GetLabel(); }
  wxString VersionText() const { return version_->GetLabel(); }
  // The icon's click: a box with "StatsRows: n".
  void OnIconClicked();

 private:
  QDatabase& db_;
  wxStaticText* version_ = nullptr;
  wxStaticText* diagnostics_ = nullptr;
};
