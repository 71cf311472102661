#pragma once
// The period bar (CPeriodDlg, dialog 23342) and the compare bar (CPeriodCompareDlg,
// dialog 23348) as panels for the main window's docking panes: "Period:" with the
// period list, "From:" and "To:" date fields and spin buttons; "Compare to" with the
// compare list and its two dates. What they decide lives in PeriodBarModel and
// CompareBarModel; the panels show it.
//
// The frame reads period().from()/to()/selectedData() and compare().compareOn()/
// from()/to(), calls ApplySelectedPreset at the day boundary and after the options,
// and SetCompareChecked when its compare mode changes elsewhere. A typed date that is
// refused, and dates whose From comes after To (the bar keeps its period), say why in
// an error box of `dialogs` (none given: the bar's own).
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/spinbutt.h>

#include <memory>

#include "reports/PeriodBars.h"
#include "reports/TabHost.h"

class DateField;

class PeriodBarPanel : public wxPanel {
 public:
  PeriodBarPanel(wxWindow* parent, PeriodBarsHost& host, TabDialogs* dialogs = nullptr);

  PeriodBarModel& period() { return model_; }
  // CPeriodDlg::ApplySelectedPreset: the day changed (or the options were applied).
  void ApplySelectedPreset(bool reread);
  // Shows the model's list, choice and dates.
  void ShowModel();

  wxComboBox* list() { return list_; }
  DateField* fromField() { return from_; }
  DateField* toField() { return to_; }
  wxSpinButton* spin() { return spin_; }
  // The compare bar follows the period.
  std::function<void()> onPeriodShown;

 private:
  void FillList();

  std::unique_ptr<TabDialogs> ownDialogs_;
  PeriodBarModel model_;
  wxComboBox* list_ = nullptr;
  DateField* from_ = nullptr;
  DateField* to_ = nullptr;
  wxSpinButton* spin_ = nullptr;
};

class CompareBarPanel : public wxPanel {
 public:
  CompareBarPanel(wxWindow* parent, PeriodBarsHost& host, PeriodBarPanel& period, TabDialogs* dialogs = nullptr);

  CompareBarModel& compare() { return model_; }
  // The main window switched compare mode: the box follows (no message).
  void SetCompareChecked(bool on);
  void ShowModel();

  wxCheckBox* box() { return box_; }
  wxComboBox* list() { return list_; }
  DateField* fromField() { return from_; }
  DateField* toField() { return to_; }

 private:
  std::unique_ptr<TabDialogs> ownDialogs_;
  CompareBarModel model_;
  PeriodBarPanel& period_;
  wxCheckBox* box_ = nullptr;
  wxComboBox* list_ = nullptr;
  DateField* from_ = nullptr;
  DateField* to_ = nullptr;
};
