#pragma once
// A date-only field: the program's short date ("M/D/YYYY") in a text box with a
// calendar drop-down. Typed text is read with ParseDateText when the user presses
// Enter or leaves the field; a day picked in the calendar is taken at once. Only the
// user's changes call onChanged. A text that is no date the program keeps is refused:
// it stays in the field as typed, the day stays, and onRefused says why (leaving the
// field says it once per text; Enter and CommitText every time).
#include <wx/calctrl.h>
#include <wx/combo.h>

#include <functional>
#include <string>

// The calendar of the date fields: a click on a day of the shown month, or a double
// click, picks it (onPicked); turning the page picks nothing.
class DayCalendar : public wxCalendarCtrl {
 public:
  DayCalendar(wxWindow* parent, int day);
  // Shows the month of the day with the day selected (onPicked is not called).
  void ShowDay(int day);

  std::function<void(int day)> onPicked;

 private:
  int Month() const;
  void Pick();

  int shown_ = 0;  // the month on the page (year x 12 + month)
};

class DateField : public wxComboCtrl {
 public:
  // allowEmpty: an empty text is a valid value (day 0).
  DateField(wxWindow* parent, wxWindowID id, bool allowEmpty);

  // The shown day; 0 when empty.
  int day() const { return day_; }
  // Shows a day (0 clears); onChanged is not called.
  void SetDay(int day);
  // Takes the typed text as the user's change (as Enter does); false when it is
  // refused (the field then has the focus with its text selected).
  bool CommitText();

  std::function<void(int day)> onChanged;
  // Shows the words of a refusal (the owner's error box).
  std::function<void(const std::string& message)> onRefused;

 private:
  class Popup;
  void Take(int day);
  // Reads the text; a refusal is said when `say` and its box is not open already.
  bool Commit(bool say);

  bool allowEmpty_;
  int day_ = 0;
  std::string said_;     // the refused text whose words were shown last (leaving the field)
  bool saying_ = false;  // a refusal's box is open
  Popup* popup_ = nullptr;
};
