#pragma once
// The pages' message boxes and file dialog as wx dialogs, owned by a window.
#include <wx/window.h>

#include "reports/TabHost.h"

class WxTabDialogs : public TabDialogs {
 public:
  explicit WxTabDialogs(wxWindow* owner) : owner_(owner) {}
  void ShowMessage(const std::string& text, const std::string& caption, Icon icon) override;
  bool AskYesNo(const std::string& text) override;
  std::optional<std::string> ChooseOpenFile(const std::string& filter) override;

 private:
  wxWindow* owner_;
};

// A string-table filter ("Name|*.ext|...||") as a wx wildcard ("Name|*.ext|...").
wxString FileFilterToWildcard(const std::string& filter);
