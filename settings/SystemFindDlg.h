#pragma once
// The program finder ("Find Program"): the user searches the programs of the
// definitions and picks the one to add. The frame calls FindProgram; true gives the
// chosen program's id.
#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/ProgramSearch.h"

class CStatInfoList;
class CStatsData;
class SettingsPrompts;
class wxCheckBox;
class wxChoice;
class wxGrid;
class wxGridEvent;
class wxTextCtrl;

struct ProgramFinderOptions {
  std::string searchText;        // the caller's search text
  std::int64_t addedAfter = -1;  // > 0: only programs added after that day
  std::string makerUrl;          // the maker's site; empty hides "Suggest missing program"
  // "Report Broken Program" for a program listed as broken (the problem report).
  std::function<void(std::int64_t systemId)> reportBroken;
};

class CSystemFindDlg : public wxDialog {
 public:
  CSystemFindDlg(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                 ProgramFinderOptions options = {}, SettingsPrompts* prompts = nullptr);
  ~CSystemFindDlg() override;

  // 0 until "Add Selected" accepted a program.
  std::int64_t chosenProgram() const { return chosen_; }
  const std::vector<ProgramSearchRow>& rows() const { return rows_; }

  wxTextCtrl* searchBox() const { return search_; }
  wxChoice* groupChoice() const { return group_; }
  wxCheckBox* orderByDateBox() const { return byDate_; }
  wxCheckBox* hideAddedBox() const { return hideAdded_; }
  wxGrid* results() const { return grid_; }

  // Runs the search with the controls' values and fills the list.
  void Requery();
  // "Add Selected" with the row that has the focus.
  void AddSelected();

 private:
  ProgramSearchQuery QueryFromControls() const;
  void Fill();
  void OnCellClick(wxGridEvent& event);

  CStatsData& db_;
  ProgramFinderOptions options_;
  std::unique_ptr<SettingsPrompts> ownPrompts_;
  SettingsPrompts* prompts_;
  bool showAdult_ = false;
  std::vector<std::int64_t> groupIds_;
  std::vector<ProgramSearchRow> rows_;
  std::int64_t chosen_ = 0;
  wxTextCtrl* search_ = nullptr;
  wxChoice* group_ = nullptr;
  wxCheckBox* byDate_ = nullptr;
  wxCheckBox* hideAdded_ = nullptr;
  wxGrid* grid_ = nullptr;
};

// Shows the finder modally; true with the chosen program's id.
bool FindProgram(wxWindow* parent, CStatsData& db, const CStatInfoList& settings,
                 const ProgramFinderOptions& options, std::int64_t& systemId);
