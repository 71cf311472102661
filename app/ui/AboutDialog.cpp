#include "app/ui/AboutDialog.h"

#include <wx/button.h>
#include <wx/generic/statbmpg.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "app/AboutInfo.h"
#include "app/MessageBox.h"
#include "app/ui/Bitmaps.h"
#include "db/ResString.h"

namespace {

constexpr int kTextCaption = 24030;

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent, QDatabase& db, bool shiftHeld, const std::string& stopwatch)
    : wxDialog(parent, wxID_ANY, W(LoadResString(kTextCaption))), db_(db) {
  wxBitmap icon;
  CGdiPlusBitmap png;
  if (png.LoadFromResource(std::to_string(bitmap::kProgram) + "-48")) icon = wxBitmap(png.image());
  if (!icon.IsOk()) icon = wxBitmap(48, 48);
  // A generic bitmap control has a window of its own, so it gets the mouse clicks.
  auto* picture = new wxGenericStaticBitmap(this, kIconId, icon);
  picture->SetCursor(wxCursor(wxCURSOR_HAND));
  picture->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { OnIconClicked(); });

  version_ = new wxStaticText(this, kVersionId, W(AboutProductLine()));
  version_->SetFont(version_->GetFont().Bold().Larger());
  auto* empty = new wxStaticText(this, 1036, wxString());
  auto* notice = new wxStaticText(this, kNoticeId, W(kMakerNotice));
  auto* link = new wxHyperlinkCtrl(this, kLinkId, W(kMakerUrl), W(kMakerUrl));
  // The link opens only its own constant address, and only as http(s).
  link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& e) {
    const wxString url = e.GetURL();
    if (url.StartsWith("https://") || url.StartsWith("http://")) wxLaunchDefaultBrowser(url);
  });
  diagnostics_ = new wxStaticText(
      this, kDiagnosticsId, shiftHeld ? W(AboutDiagnosticsLine(db_, stopwatch)) : wxString("-"),
      wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);

  auto* head = new wxBoxSizer(wxHORIZONTAL);
  head->Add(picture, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  auto* names = new wxBoxSizer(wxVERTICAL);
  names->Add(version_, 0, wxBOTTOM, 4);
  names->Add(empty);
  head->Add(names, 1, wxALIGN_CENTER_VERTICAL);

  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(head, 0, wxEXPAND | wxALL, 12);
  body->Add(notice, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 12);
  body->Add(link, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 6);
  body->Add(diagnostics_, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
  body->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 12);
  SetSizerAndFit(body);
  const wxSize size = GetSize();
  SetMinSize(wxSize(std::max(size.x, 360), size.y));
  Fit();
  CentreOnParent();
}

void CAboutDlg::OnIconClicked() { ShowMessageBox({}, StatsRowsText(db_), MB_ICONINFORMATION); }
