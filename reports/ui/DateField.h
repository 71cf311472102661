#pragma once
// A date-only field: the program's short date ("M/D/YYYY") in a text box with a
// calendar drop-down. Typed text is read with ParseDateText when the user presses
// Enter or leaves the field; a day picked in the calendar is taken at once. Only the
// user's changes call onChanged.
#include <wx/combo.h>

#include <functional>

class DateField : public wxComboCtrl {
 public:
  // allowEmpty: an empty text is a valid value (day 0).
  DateField(wxWindow* parent, wxWindowID id, bool allowEmpty);

  // The shown day; 0 when empty.
  int day() const { return day_; }
  // Shows a day (0 clears); onChanged is not called.
  void SetDay(int day);
  // Takes the typed text as the user's change (as Enter does).
  void CommitText();

  std::function<void(int day)> onChanged;

 private:
  class Popup;
  void Take(int day);

  bool allowEmpty_;
  int day_ = 0;
  Popup* popup_ = nullptr;
};
