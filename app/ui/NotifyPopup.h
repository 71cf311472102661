#pragma once
// The program's own notification pop-up (where no toast can be shown) and the window's
// side of the notifications: toasts through wxNotificationMessage (the desktop's
// notification service), else the pop-up queue; the sound posted to a later pass.
//
// NotifyPopup: a borderless pop-up at the lower right of the screen's work area with
// the entry's HTML on a three-colour gradient. It appears, stays for its display time
// (0: until clicked; while the mouse is over it, it waits) or until a click anywhere on
// it, disappears and then calls onHidden. A link whose tag has msg=u runs the update; no other link and no image or
// page address is ever opened or loaded.
#include <wx/event.h>
#include <wx/popupwin.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Notifications.h"
#include "app/PopupQueue.h"

class CStatInfoList;
class wxNotificationMessage;
class wxWindow;
class PopupHtml;

class NotifyPopup : public wxEvtHandler {
 public:
  NotifyPopup(wxWindow* owner, std::function<void()> onHidden, std::function<void()> onRunUpdate);
  ~NotifyPopup() override;

  void Show(const PopupShow& show);
  // A new display time counted from now (0: none); the hide timer restarts.
  void SetDisplayTime(int ms);
  // Starts disappearing (a click does the same).
  void Dismiss();
  PopupState state() const { return state_; }

  // What is shown, for tests.
  wxPopupWindow* window() const { return window_.get(); }
  const std::string& html() const { return html_; }
  int displayMs() const { return displayMs_; }
  // The link of msg=u was followed (tests call it as a click would).
  void RunUpdateLink();

 private:
  void OnFade(wxTimerEvent&);
  void OnHideTimer(wxTimerEvent&);
  void Layout(const PopupShow& show);

  wxWindow* owner_;
  std::function<void()> onHidden_, onRunUpdate_;
  wxWeakRef<wxPopupWindow> window_;  // a child of the owner; gone with it
  PopupHtml* htmlWindow_ = nullptr;
  wxTimer fadeTimer_, hideTimer_;
  PopupState state_ = PopupState::kHidden;
  std::string html_;
  int displayMs_ = 0;
};

// NotificationUi of the main frame. Create it in the frame's creation (after the
// frame window exists) and keep it as long as the frame.
class NotifyWindowUi : public wxEvtHandler, public NotificationUi {
 public:
  NotifyWindowUi(wxWindow* frame, const CStatInfoList& settings, std::function<void()> runUpdate);
  ~NotifyWindowUi() override;

  void PostPlaySound() override;
  void ShowNotification(const std::string& html, const std::string& shortText, int kind) override;
  // Shows the queue's head when the pop-up is hidden.
  void ShowNextNotification();

  // Off: every notification goes to the pop-up (tests; on by default).
  void EnableToasts(bool on) { toasts_ = on; }
  NotifyPopup& popup() { return *popup_; }
  const PopupQueue& queue() const { return queue_; }
  int toastsShown() const { return toastsShown_; }
  int soundsPlayed() const { return soundsPlayed_; }

 private:
  bool ShowToast(const std::string& shortText, int kind);

  wxWindow* frame_;
  const CStatInfoList& settings_;
  std::function<void()> runUpdate_;
  std::unique_ptr<NotifyPopup> popup_;
  PopupQueue queue_;
  std::vector<std::unique_ptr<wxNotificationMessage>> toasts_list_;
  bool toasts_ = true;
  int toastsShown_ = 0;
  int soundsPlayed_ = 0;
};
