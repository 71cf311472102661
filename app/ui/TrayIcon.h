#pragma once
// The tray icon of the main window (id 1 of the original): icon 128 with the tray tip,
// menu 191 ("Open", "Exit") on a right click, and the left button's rule of
// TrayClickRule. The icon counts as added only when the desktop has a tray
// (wxTaskBarIcon::IsAvailable) and setting the icon succeeded: without a tray wx may
// still report success, so neither result alone decides whether hiding is safe.
#include <wx/taskbar.h>

#include <functional>

#include "app/TrayClicks.h"

class TrayIcon : public wxTaskBarIcon {
 public:
  // Menu commands (32783, 32784) are delivered here and forwarded to `target`.
  explicit TrayIcon(wxEvtHandler* target);

  // Adds or updates the icon; returns whether it is added (see above).
  bool Install(const wxIcon& icon, const wxString& tip, bool trayAvailable);
  bool added() const { return added_; }
  void Remove();

  // What a left-button event means; the frame acts on it.
  std::function<void(TrayClickRule::Action)> onAction;
  // The monotonic time for the double-click rule (tests pass their own).
  std::function<std::int64_t()> nowMs;

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  void OnLeftDown(wxTaskBarIconEvent&);
  void OnLeftUp(wxTaskBarIconEvent&);
  void OnDoubleClick(wxTaskBarIconEvent&);
  void OnMenu(wxCommandEvent& event);
  void Act(TrayClickRule::Action action);

  wxEvtHandler* target_;
  TrayClickRule rule_;
  bool added_ = false;
};
