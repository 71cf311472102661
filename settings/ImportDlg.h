#pragma once
// The account import dialog ("Import Programs"): the user opens a comma-separated file
// (or a statistics file, which goes into the selected account at once), picks programs
// for the lines that matched none ("Select"), chooses a group and the first download
// day, and "Import" creates (or, in update mode, updates) the accounts. The frame calls
// RunImportDialog.
#include <wx/dialog.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/AccountImport.h"

class CStatInfoList;
class CStatsData;
class DateField;
class SettingsPrompts;
class wxChoice;
class wxGrid;
class wxGridEvent;

struct ImportDialogOptions {
  std::int64_t focusedAccItemId = 0;  // the selected account-list line (statistics files go there)
  std::int64_t groupId = -1;          // the active group tab; -1 = all
  bool updateMode = false;            // Shift was held: matching accounts are updated
  int today = 0;                      // today's day number (setting 108)
};

// Grid columns, in this order.
enum ImportColumn : int {
  kColProgram = 0,
  kColSite,
  kColLogin,
  kColPassword,
  kColDisplayName,
  kColNotes,
  kColCurrency,
  kColGroup,
  kColOperation,
  kImportColumnCount
};

class CImportDlg : public wxDialog {
 public:
  // Null prompts take the program's message boxes.
  CImportDlg(wxWindow* parent, CStatsData& db, const CStatInfoList& settings, ImportDialogOptions options,
             SettingsPrompts* prompts = nullptr);
  ~CImportDlg() override;

  // Appends the rows of an import text and shows them.
  void AddRows(const std::string& text);
  // What "Open File" does with the chosen file: a statistics file is imported into the
  // selected line at once (with a box telling the outcome); any other file is read as
  // UTF-8 text and its rows added.
  void OpenFile(const std::string& path);
  // The "Select" button of an unresolved row: the program finder with the row's Site.
  void SelectProgram(int row);
  // "Import": true (and the dialog ends with wxID_OK) when the accounts were written.
  bool PressImport();

  AccountImport& logic() { return logic_; }
  wxGrid* grid() const { return grid_; }
  DateField* sinceField() const { return since_; }
  wxChoice* groupChoice() const { return group_; }
  // The group chosen in the list; -1 for "All".
  std::int64_t chosenGroup() const;

 private:
  void Fill();
  void MarkNotApplied(int row);
  void OnCellClick(wxGridEvent& event);
  void OnCellChanged(wxGridEvent& event);

  CStatsData& db_;
  const CStatInfoList& settings_;
  ImportDialogOptions options_;
  std::unique_ptr<SettingsPrompts> ownPrompts_;
  SettingsPrompts* prompts_;
  AccountImport logic_;
  std::vector<std::int64_t> groupIds_;
  wxGrid* grid_ = nullptr;
  DateField* since_ = nullptr;
  wxChoice* group_ = nullptr;
};

// Shows the dialog modally (update mode when Shift is held); true when accounts were
// imported.
bool RunImportDialog(wxWindow* parent, CStatsData& db, const CStatInfoList& settings, std::int64_t focusedAccItemId,
                     std::int64_t groupId);
