/*
 * Edits a date as typed text or through a drop-down calendar, held as a day number with 0 for no
 * date. Enter and loss of focus go through Commit, a click in the calendar through Popup; an
 * accepted day ends in Take, which rewrites the text and calls onChanged if the day differs.
 */
#include "reports/ui/DateField.h"

#include <wx/textctrl.h>

#include "db/DayNumber.h"

namespace {

// wxDateTime counts months from 0. The hour is noon because a clock change can skip midnight.
wxDateTime ToDateTime(int day) {
  const CalendarDate d = DayNumberToDate(day);
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(d.day), static_cast<wxDateTime::Month>(d.month - 1),
                    d.year, 12);
}

int FromDateTime(const wxDateTime& t) {
  return t.IsValid() ? DateToDayNumber(t.GetYear(), static_cast<int>(t.GetMonth()) + 1, t.GetDay()) : 0;
}

}  // namespace

// ---- the calendar ----

DayCalendar::DayCalendar(wxWindow* parent, int day)
    : wxCalendarCtrl(parent, wxID_ANY, ToDateTime(day), wxDefaultPosition, wxDefaultSize,
                     wxCAL_SHOW_HOLIDAYS | wxCAL_SHOW_SURROUNDING_WEEKS) {
  shown_ = Month();
  Bind(wxEVT_CALENDAR_PAGE_CHANGED, [this](wxCalendarEvent&) { shown_ = Month(); });
  Bind(wxEVT_CALENDAR_SEL_CHANGED, [this](wxCalendarEvent&) {
    // Turning the page also moves the selection; only a click on a day of the shown
    // page picks it.
    if (Month() != shown_) {
      shown_ = Month();
      return;
    }
    Pick();
  });
  Bind(wxEVT_CALENDAR_DOUBLECLICKED, [this](wxCalendarEvent&) { Pick(); });
}

void DayCalendar::ShowDay(int day) {
  SetDate(ToDateTime(day));
  // Keeps the page in step, or the next click would pass for a page turn.
  shown_ = Month();
}

int DayCalendar::Month() const {
  const wxDateTime t = GetDate();
  // Numbers the months in sequence: March 2024 is 2024 * 12 + 2 = 24290.
  return t.IsValid() ? t.GetYear() * 12 + static_cast<int>(t.GetMonth()) : 0;
}

void DayCalendar::Pick() {
  const int day = FromDateTime(GetDate());
  if (day > 0 && onPicked) onPicked(day);
}

// ---- the field ----

// The calendar of the drop-down.
class DateField::Popup : public wxComboPopup {
 public:
  explicit Popup(DateField& field) : field_(field) {}
  bool Create(wxWindow* parent) override {
    calendar_ = new DayCalendar(parent, GetTodayDay(0));
    calendar_->onPicked = [this](int day) {
      // Closes the drop-down before onChanged can run.
      Dismiss();
      field_.Take(day);
    };
    return true;
  }
  wxWindow* GetControl() override { return calendar_; }
  void SetStringValue(const wxString&) override {}
  wxString GetStringValue() const override { return field_.GetValue(); }
  void OnPopup() override { calendar_->ShowDay(field_.day() ? field_.day() : GetTodayDay(0)); }
  wxSize GetAdjustedSize(int, int, int) override { return calendar_->GetBestSize(); }

 private:
  DateField& field_;
  DayCalendar* calendar_ = nullptr;
};

DateField::DateField(wxWindow* parent, wxWindowID id, bool allowEmpty)
    : wxComboCtrl(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER),
      allowEmpty_(allowEmpty) {
  popup_ = new Popup(*this);
  SetPopupControl(popup_);
  const int width = GetTextExtent("00/00/00000").x + GetButtonSize().x + 16;
  SetMinSize(wxSize(width, -1));
  Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { CommitText(); });
  if (GetTextCtrl())
    GetTextCtrl()->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
      e.Skip();
      // Once the focus has moved; a text whose refusal was said already is not said
      // again on the way out (OK says it).
      CallAfter([this] {
        // Not once its window has closed (Cancel).
        if (wxWindow* top = wxGetTopLevelParent(this); top && !top->IsShown()) return;
        Commit(GetValue().utf8_string() != said_);
      });
    });
}

void DateField::SetDay(int day) {
  day_ = day > 0 ? day : 0;
  // ChangeValue sends no text event, unlike SetValue.
  ChangeValue(wxString::FromUTF8(FormatShortDate(day_)));
}

void DateField::Take(int day) {
  // Compared before SetDay overwrites day_.
  const bool changed = day != day_;
  SetDay(day);
  if (changed && onChanged) onChanged(day_);
}

bool DateField::CommitText() {
  if (Commit(true)) return true;
  // While onRefused is still running, the focus is left where it is.
  if (!saying_) {
    SetFocus();
    SelectAll();
  }
  return false;
}

bool DateField::Commit(bool say) {
  const std::string text = GetValue().utf8_string();
  // Blank text clears the date if that is allowed; otherwise the last day is put back. Both count
  // as accepted.
  if (text.find_first_not_of(" \t") == std::string::npos) {
    if (allowEmpty_) Take(0);
    else SetDay(day_);
    return true;
  }
  if (const std::optional<int> day = ParseDateText(text)) {
    Take(*day);
    return true;
  }
  if (say && !saying_ && onRefused) {
    // Both are set before the call because a message shown by it can take the focus and lead back
    // here: saying_ stops a second message, and said_ lets the focus handler recognise the refused
    // text later.
    said_ = text;
    saying_ = true;
    onRefused(DateTextError(text));
    saying_ = false;
  }
  return false;
}
