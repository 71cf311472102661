#pragma once
// "Event notes" (CTimeLineEditDlg): the editor of one time-line note: its account, first
// and last day, colour, title and description. OK checks the note with
// ApplyNoteFields and stays open with an error box ("Invalid date range", "No Title
// specified", or why a typed date is refused) when it is not valid.
#include <wx/clrpicker.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <vector>

#include "reports/TabHost.h"
#include "reports/TimeLine.h"

class DateField;
class wxChoice;

class TimeLineEditDlg : public wxDialog {
 public:
  TimeLineEditDlg(wxWindow* parent, const CEventItem& note, const std::vector<NoteAccountChoice>& choices,
                  TabDialogs& dialogs);

  // The edited note (valid after OK).
  const CEventItem& note() const { return note_; }

  // The controls, for the tests.
  wxChoice* account() { return account_; }
  DateField* firstDay() { return first_; }
  DateField* lastDay() { return last_; }
  wxColourPickerCtrl* colour() { return colour_; }
  wxTextCtrl* title() { return title_; }
  wxTextCtrl* description() { return desc_; }
  // What the OK button does; true when the dialog ended.
  bool TryOk();

 private:
  CEventItem note_;
  std::vector<NoteAccountChoice> choices_;
  TabDialogs& dialogs_;
  wxChoice* account_ = nullptr;
  DateField* first_ = nullptr;
  DateField* last_ = nullptr;
  wxColourPickerCtrl* colour_ = nullptr;
  wxTextCtrl* title_ = nullptr;
  wxTextCtrl* desc_ = nullptr;
};
