#include "app/ui/TrayIcon.h"

#include <wx/icon.h>
#include <wx/settings.h>

#include <chrono>

#include "app/CommandIds.h"
#include "app/ui/Menus.h"

TrayIcon::TrayIcon(wxEvtHandler* target)
    : target_(target), rule_(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC) > 0
                                 ? wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC)
                                 : 500) {
  Bind(wxEVT_TASKBAR_LEFT_DOWN, &TrayIcon::OnLeftDown, this);
  Bind(wxEVT_TASKBAR_LEFT_UP, &TrayIcon::OnLeftUp, this);
  Bind(wxEVT_TASKBAR_LEFT_DCLICK, &TrayIcon::OnDoubleClick, this);
  Bind(wxEVT_MENU, &TrayIcon::OnMenu, this, MenuIdOf(cmd::kTrayOpen));
  Bind(wxEVT_MENU, &TrayIcon::OnMenu, this, MenuIdOf(cmd::kTrayExit));
}

bool TrayIcon::Install(const wxIcon& icon, const wxString& tip, bool trayAvailable) {
  if (!trayAvailable || !icon.IsOk()) return added_ = false;
  added_ = SetIcon(icon, tip);
  return added_;
}

void TrayIcon::Remove() {
  if (added_) RemoveIcon();
  added_ = false;
}

wxMenu* TrayIcon::CreatePopupMenu() { return BuildTrayMenu(); }

void TrayIcon::OnLeftDown(wxTaskBarIconEvent&) {
  Act(rule_.OnLeftDown(nowMs ? nowMs()
                               : std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()));
}
void TrayIcon::OnLeftUp(wxTaskBarIconEvent&) { Act(rule_.OnLeftUp()); }
void TrayIcon::OnDoubleClick(wxTaskBarIconEvent&) { Act(rule_.OnDoubleClick()); }

void TrayIcon::Act(TrayClickRule::Action action) {
  if (action != TrayClickRule::Action::kNone && onAction) onAction(action);
}

void TrayIcon::OnMenu(wxCommandEvent& event) {
  wxCommandEvent forwarded(wxEVT_MENU, event.GetId());
  if (target_) wxPostEvent(target_, forwarded);
}
