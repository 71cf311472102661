#pragma once
// The period, compare and analyze bars of the main window as panels for its docking
// panes. Until their dialogs exist they offer the period presets (and "All Time"), the
// "Compare to" box with the automatic compare period, and the choice of the main view
// with "Refresh". They show a PeriodChoice and report the user's choices.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <functional>

#include "app/PeriodChoice.h"

class PeriodBar : public wxPanel {
 public:
  explicit PeriodBar(wxWindow* parent);
  void ShowChoice(const PeriodChoice& choice);
  std::function<void(int preset)> onPreset;
  wxChoice* presets() { return presets_; }

 private:
  wxChoice* presets_;
  wxStaticText* range_;
};

class CompareBar : public wxPanel {
 public:
  enum { kCompareBox = 1059 };
  explicit CompareBar(wxWindow* parent);
  void ShowChoice(const PeriodChoice& choice);
  std::function<void(bool on)> onCompare;
  wxCheckBox* box() { return box_; }

 private:
  wxCheckBox* box_;
  wxStaticText* range_;
};

class AnalyzeBar : public wxPanel {
 public:
  enum { kViewChoice = 1078, kRefresh = 1079 };
  explicit AnalyzeBar(wxWindow* parent);
  void SetViewMode(int mode);
  // The emphasised font after a download whose figures were not reloaded.
  void SetRefreshEmphasis(bool on);
  std::function<void(int mode)> onView;
  std::function<void()> onRefresh;

 private:
  wxChoice* views_;
  wxButton* refresh_;
};
