#include "reports/ui/DateField.h"

#include <wx/calctrl.h>
#include <wx/textctrl.h>

#include "db/DayNumber.h"
#include "reports/ReportCsv.h"

namespace {

wxDateTime ToDateTime(int day) {
  const CalendarDate d = DayNumberToDate(day);
  return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(d.day), static_cast<wxDateTime::Month>(d.month - 1),
                    d.year, 12);
}

int FromDateTime(const wxDateTime& t) {
  return t.IsValid() ? DateToDayNumber(t.GetYear(), static_cast<int>(t.GetMonth()) + 1, t.GetDay()) : 0;
}

}  // namespace

// The calendar of the drop-down.
class DateField::Popup : public wxComboPopup {
 public:
  explicit Popup(DateField& field) : field_(field) {}
  bool Create(wxWindow* parent) override {
    calendar_ = new wxCalendarCtrl(parent, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                   wxCAL_SHOW_HOLIDAYS | wxCAL_SHOW_SURROUNDING_WEEKS);
    calendar_->Bind(wxEVT_CALENDAR_PAGE_CHANGED, [this](wxCalendarEvent&) { shown_ = Month(); });
    calendar_->Bind(wxEVT_CALENDAR_SEL_CHANGED, [this](wxCalendarEvent&) {
      // Turning the page also moves the selection; only a click on a day of the shown
      // page picks it.
      if (Month() != shown_) {
        shown_ = Month();
        return;
      }
      Pick();
    });
    calendar_->Bind(wxEVT_CALENDAR_DOUBLECLICKED, [this](wxCalendarEvent&) { Pick(); });
    return true;
  }
  wxWindow* GetControl() override { return calendar_; }
  void SetStringValue(const wxString&) override {}
  wxString GetStringValue() const override { return field_.GetValue(); }
  void OnPopup() override {
    const int day = field_.day() ? field_.day() : GetTodayDay(0);
    calendar_->SetDate(ToDateTime(day));
    shown_ = Month();
  }
  wxSize GetAdjustedSize(int, int, int) override { return calendar_->GetBestSize(); }

 private:
  int Month() const {
    const wxDateTime t = calendar_->GetDate();
    return t.IsValid() ? t.GetYear() * 12 + static_cast<int>(t.GetMonth()) : 0;
  }
  void Pick() {
    const int day = FromDateTime(calendar_->GetDate());
    Dismiss();
    if (day > 0) field_.Take(day);
  }

  DateField& field_;
  wxCalendarCtrl* calendar_ = nullptr;
  int shown_ = 0;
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
      CallAfter([this] { CommitText(); });
    });
}

void DateField::SetDay(int day) {
  day_ = day > 0 ? day : 0;
  ChangeValue(wxString::FromUTF8(FormatShortDate(day_)));
}

void DateField::Take(int day) {
  const bool changed = day != day_;
  SetDay(day);
  if (changed && onChanged) onChanged(day_);
}

void DateField::CommitText() {
  const std::string text = GetValue().utf8_string();
  if (text.find_first_not_of(" \t") == std::string::npos) {
    if (allowEmpty_) Take(0);
    else SetDay(day_);
    return;
  }
  const std::optional<int> day = ParseDateText(text);
  if (day) Take(*day);
  else SetDay(day_);  // unreadable: the last good date comes back
}
