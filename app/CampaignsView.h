#pragma once
// The campaign views (view modes 1-4) without windows. Each regroups the sub-account
// lines that the account list has already loaded, across all accounts, by what they
// stand for: 1 the campaign name, 2 the domain of the name, 3 account and n-th sub-ID,
// 4 n-th sub-ID and its value. A group row sums its members' period and compare rows
// (all members share the key's currency); the footer shows the selection's total.
//
// The view reads only the shared line tree, the "##notes" parameters and setting 500.
// It keeps pointers to the account list's lines: MarkDirty lets go of them (and of the
// rows showing them), so it must run before lines are removed. UI thread only.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/AccountList.h"

// The campaign views' 25 columns in default order.
extern const ColumnDef kCampaignViewColumns[25];

// What a campaign view needs of the main frame.
class CampaignsViewHost {
 public:
  virtual ~CampaignsViewHost() = default;
  virtual CProgramTree& CampaignLines() = 0;  // the account list's lines
  virtual CStatsData& Database() = 0;
  virtual CStatInfoList& Settings() = 0;
  virtual bool CompareMode() = 0;  // the "Compare to" check box
  // The selection changed: the bottom tabs are out of date; refresh the active one.
  virtual void SelectionChanged() = 0;
  // The focused row changed: refresh the status pane.
  virtual void FocusChanged() = 0;
};

// A group's key: the same text in another currency is another group.
struct CampaignKey {
  std::string text;
  int currency = 0;
  friend bool operator==(const CampaignKey&, const CampaignKey&) = default;
};
struct CampaignKeyHash {
  std::size_t operator()(const CampaignKey& k) const noexcept;
};

struct CCampaignGroup {
  std::vector<CProgramItem*> members;  // sub-account lines, one per member row
  std::vector<TreeRow*> memberRows;
  TreeRow* groupRow = nullptr;
  CProgramItem groupItem;  // the key (account name, currency) and the summed rows
};

// The domain a mode-2 group is keyed by: the scheme ("...://") goes; a name without a
// scheme and without any "." stays as it is; then the path (from the first "/") goes,
// and of the host only the last two dot-separated labels are kept.
std::string CampaignDomainOf(std::string_view name);

// The statistic cells (20-40, shown or not) of a campaign view row from the item's
// periodRow and compareRow in the item's currency; the footer (row nullptr) and rows
// outside compare mode get one value per cell.
void UpdateRowStatCells(TreeGridModel& grid, TreeRow* row, const CProgramItem& item,
                        bool compareMode);

class CCampaignsView : public CZbTreeGrid {
 public:
  // mode 1-4. The columns are set up here (column 0 is "Domain" in mode 2).
  CCampaignsView(int mode, CampaignsViewHost& host);

  int mode() const { return mode_; }
  const std::unordered_map<CampaignKey, CCampaignGroup, CampaignKeyHash>& groups() const {
    return groups_;
  }

  // With rebuild: the rows are made again from the lines. Always: the group sums, the
  // footer, the header filter and the sort order; the reload-needed flag is cleared.
  void Reload(bool rebuild);
  // Marks the view for a rebuild and drops its groups and rows (they point at lines
  // that may be about to go).
  void MarkDirty();
  // Adds one member row (and the group row when the key is new).
  void AddCampaignEntry(const CampaignKey& key, const std::string& title, CProgramItem& sub,
                        const std::string& groupNotes, const std::string& memberNotes);

  // Not combined: one entry per selected row; a group row's entry has all its members.
  // Combined: one entry merging them, a member of a selected group counted once, rows
  // converted into the selection's common currency.
  void GetSelection(std::vector<CCampaignItem>& out, bool combined) const override;
  // The footer: "Total for selection" with the combined selection's figures.
  void ShowSelectionTotal();

  // Header filter pass: group rows whose column-0 text a filter rejects are hidden;
  // then the selection total.
  void ApplyFilters();

  void OnFocusChanged();
  void OnSelectionChanged();

 private:
  void ClearRows();
  void Rebuild();
  void HideRejectedGroups();
  void Recompute();
  // Entries of the selected rows; `memberRow` tells which stand for a member row.
  void SelectedEntries(std::vector<CCampaignItem>& out, std::vector<bool>* memberRow) const;
  const CCampaignGroup* GroupOfRow(const TreeRow* row) const;

  int mode_;
  CampaignsViewHost& host_;
  std::unordered_map<CampaignKey, CCampaignGroup, CampaignKeyHash> groups_;
};
