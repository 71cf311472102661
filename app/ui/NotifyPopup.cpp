/*
 * Shows notifications as desktop toasts or, when toasts are off or refused, one at a time in a
 * small HTML pop-up at the corner of the screen. NotifyWindowUi puts pop-up messages in a queue
 * and asks it for the next one after each addition and each time the pop-up has hidden.
 * NotifyPopup goes from hidden through appearing, shown and disappearing back to hidden, driven by
 * two one-shot timers. The queue is always asked with the pop-up's current state, so that state
 * must be up to date before a callback runs.
 */
#include "app/ui/NotifyPopup.h"

#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/html/htmlwin.h>
#include <wx/notifmsg.h>
#include <wx/popupwin.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {

constexpr int kWidth = 280;
// Nothing changes opacity: these are the waits before an appearing pop-up counts as shown and
// before a dismissed one is hidden.
constexpr int kFadeInMs = 10;
constexpr int kFadeOutMs = 100;
constexpr int kMouseOverRetryMs = 500;
constexpr std::size_t kToastsKept = 16;

wxColour Colour(const Rgb& c) { return wxColour(c.r, c.g, c.b); }

// Top to middle, then middle to bottom.
wxBitmap Gradient(const wxSize& size, const Rgb& begin, const Rgb& middle, const Rgb& end) {
  // At least one pixel each way, since a bitmap without area is invalid. With an odd height the
  // lower half takes the extra row: 61 splits into 30 and 31.
  wxBitmap bitmap(std::max(size.x, 1), std::max(size.y, 1));
  wxMemoryDC dc(bitmap);
  const int half = bitmap.GetHeight() / 2;
  dc.GradientFillLinear(wxRect(0, 0, bitmap.GetWidth(), half), Colour(begin), Colour(middle), wxSOUTH);
  dc.GradientFillLinear(wxRect(0, half, bitmap.GetWidth(), bitmap.GetHeight() - half), Colour(middle),
                        Colour(end), wxSOUTH);
  // The bitmap must leave the DC before it is used elsewhere.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace

// The pop-up's HTML view: nothing it shows may reach out (no images, frames or pages
// are loaded), and a click closes the pop-up unless it follows the update link.
class PopupHtml : public wxHtmlWindow {
 public:
  PopupHtml(wxWindow* parent, NotifyPopup& popup)
      : wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(kWidth, 60), wxHW_SCROLLBAR_NEVER | wxBORDER_NONE),
        popup_(popup) {}

  wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType, const wxString&, wxString*) const override {
    return wxHTML_BLOCK;
  }
  // The base class is not called, so no link loads a page; one other than the update link only
  // closes the pop-up.
  void OnLinkClicked(const wxHtmlLinkInfo& link) override {
    if (link.GetHref() == wxString::FromUTF8(std::string(kUpdateLinkHref))) popup_.RunUpdateLink();
    else popup_.Dismiss();
  }
  bool OnCellClicked(wxHtmlCell* cell, wxCoord x, wxCoord y, const wxMouseEvent& event) override {
    // A click on a link goes to the base class, which leads to OnLinkClicked; handling it here as
    // well would dismiss twice.
    if (cell && cell->GetLink(x, y)) return wxHtmlWindow::OnCellClicked(cell, x, y, event);
    popup_.Dismiss();
    return true;
  }

 private:
  NotifyPopup& popup_;
};

NotifyPopup::NotifyPopup(wxWindow* owner, std::function<void()> onHidden, std::function<void()> onRunUpdate)
    : owner_(owner), onHidden_(std::move(onHidden)), onRunUpdate_(std::move(onRunUpdate)) {
  window_ = new wxPopupWindow(owner_, wxBORDER_SIMPLE);
  htmlWindow_ = new PopupHtml(window_, *this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(htmlWindow_, 1, wxEXPAND);
  window_->SetSizer(sizer);
  // SetOwner gives each timer its own id, so it has to come before the Bind calls that use the id
  // to tell the two apart.
  fadeTimer_.SetOwner(this);
  hideTimer_.SetOwner(this);
  Bind(wxEVT_TIMER, &NotifyPopup::OnFade, this, fadeTimer_.GetId());
  Bind(wxEVT_TIMER, &NotifyPopup::OnHideTimer, this, hideTimer_.GetId());
}

NotifyPopup::~NotifyPopup() {
  fadeTimer_.Stop();
  hideTimer_.Stop();
  if (window_) window_->Destroy();
}

void NotifyPopup::Layout(const PopupShow& show) {
  // The page is set first because the height is read from its laid-out cells. A content height of
  // 100 gives 108, one of 500 is cut to 400, and without cells it is 60. There are no scroll bars,
  // so text beyond the limit is not reachable.
  htmlWindow_->SetPage(wxString::FromUTF8(MarkUpdateLinks(show.html)));
  wxHtmlContainerCell* cell = htmlWindow_->GetInternalRepresentation();
  const int height = std::clamp(cell ? cell->GetHeight() + 8 : 60, 24, 400);
  const wxSize size(kWidth, height);
  htmlWindow_->SetBackgroundColour(Colour(show.middle));
  htmlWindow_->SetBackgroundImage(Gradient(size, show.begin, show.middle, show.end));
  window_->SetClientSize(size);
  window_->Layout();
  // The lower right of the work area, 4 pixels in.
  const int index = wxDisplay::GetFromWindow(owner_);
  const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
  const wxSize outer = window_->GetSize();
  // The outer size counts the border too. In an area of 1920 by 1040 at the origin, a window of
  // 282 by 102 goes to 1634, 934.
  window_->Move(area.GetX() + area.GetWidth() - 4 - outer.x, area.GetY() + area.GetHeight() - 4 - outer.y);
}

// May be called while an earlier message is still up: its hide timer is stopped, so the old
// display time can't close the new message, and restarting the fade timer replaces a pending hide.
void NotifyPopup::Show(const PopupShow& show) {
  if (!window_) return;
  html_ = show.html;
  displayMs_ = show.displayMs;
  Layout(show);
  hideTimer_.Stop();
  state_ = PopupState::kAppearing;
  window_->Show();
  fadeTimer_.StartOnce(kFadeInMs);
}

// The time counts from this call, not from when the pop-up appeared. While it is still appearing
// the value is only stored, and OnFade starts the timer. Zero or less keeps the pop-up until it is
// dismissed.
void NotifyPopup::SetDisplayTime(int ms) {
  displayMs_ = ms;
  hideTimer_.Stop();
  if (ms > 0 && state_ == PopupState::kShown) hideTimer_.StartOnce(ms);
}

// A second click changes nothing, so the wait is not restarted. Dismissed while appearing, the
// pop-up reuses the fade timer, and the pending tick then hides it.
void NotifyPopup::Dismiss() {
  if (state_ == PopupState::kHidden || state_ == PopupState::kDisappearing) return;
  hideTimer_.Stop();
  state_ = PopupState::kDisappearing;
  fadeTimer_.StartOnce(kFadeOutMs);
}

void NotifyPopup::RunUpdateLink() {
  Dismiss();
  if (onRunUpdate_) onRunUpdate_();
}

// One timer serves both directions; the state tells which. The state is hidden before onHidden_
// runs, as the queue is asked with it next.
void NotifyPopup::OnFade(wxTimerEvent&) {
  if (state_ == PopupState::kAppearing) {
    state_ = PopupState::kShown;
    if (displayMs_ > 0) hideTimer_.StartOnce(displayMs_);
  } else if (state_ == PopupState::kDisappearing) {
    state_ = PopupState::kHidden;
    if (window_) window_->Hide();
    if (onHidden_) onHidden_();
  }
}

void NotifyPopup::OnHideTimer(wxTimerEvent&) {
  if (!window_) return;
  // It stays while the mouse is over it.
  if (window_->GetScreenRect().Contains(wxGetMousePosition())) {
    // Looks again every half second, so the pop-up starts to close at most about 500 ms after the
    // mouse has left.
    hideTimer_.StartOnce(kMouseOverRetryMs);
    return;
  }
  Dismiss();
}

// ---- the window's notifications ----

NotifyWindowUi::NotifyWindowUi(wxWindow* frame, const CStatInfoList& settings, std::function<void()> runUpdate)
    : frame_(frame), settings_(settings), runUpdate_(std::move(runUpdate)) {
  // The next message is shown from a later event, not inside the OnFade call that has just hidden
  // the last one.
  popup_ = std::make_unique<NotifyPopup>(
      frame_, [this] { CallAfter([this] { ShowNextNotification(); }); },
      [this] {
        if (runUpdate_) runUpdate_();
      });
}

NotifyWindowUi::~NotifyWindowUi() = default;

void NotifyWindowUi::PostPlaySound() {
  CallAfter([this] {
    ++soundsPlayed_;
    PlayNotifySound(settings_);
  });
}

// The first field is the title, the second the message, and a third, if there is one, a further
// line. False means that the toast was not shown, and the caller falls back to the pop-up.
bool NotifyWindowUi::ShowToast(const std::string& shortText, int kind) {
  const ToastLines lines = SplitShortText(shortText);
  wxString message = wxString::FromUTF8(lines.line2);
  if (lines.fields() == 3) message += "\n" + wxString::FromUTF8(lines.line3);
  auto toast = std::make_unique<wxNotificationMessage>(wxString::FromUTF8(lines.line1), message, frame_);
  if (kind == kNotifyUpdate) {
    toast->Bind(wxEVT_NOTIFICATION_MESSAGE_CLICK, [this](wxCommandEvent&) {
      if (runUpdate_) runUpdate_();
    });
  }
  if (!toast->Show(wxNotificationMessage::Timeout_Auto)) return false;
  ++toastsShown_;
  // The click handler is bound to the toast object, so it is kept after showing; the 17th pushes
  // out the oldest.
  toasts_list_.push_back(std::move(toast));
  if (toasts_list_.size() > kToastsKept) toasts_list_.erase(toasts_list_.begin());
  return true;
}

void NotifyWindowUi::ShowNotification(const std::string& html, const std::string& shortText, int kind) {
  if (toasts_ && ShowToast(shortText, kind)) return;
  // The queue may answer with a new display time for the message now up, so that it makes room
  // sooner or later for the one just added.
  if (const std::optional<int> giveWay = queue_.Add(kind, html, popup_->state())) popup_->SetDisplayTime(*giveWay);
  ShowNextNotification();
}

void NotifyWindowUi::ShowNextNotification() {
  if (std::optional<PopupShow> next = queue_.Next(popup_->state())) popup_->Show(*next);
}
