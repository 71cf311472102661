#pragma once
// CZbTreeGrid: the tree grid of the main views over CProgramItem lines, without
// windows. Each line is bound to one TreeRow (line.row = the row, row->item = the
// line; the single group of a one-group list is bound to the grid's root). It collects
// the leaves of rows and of the selection for the bottom tabs, finds rows, applies
// group memberships and download states, and holds the account list's column table.
//
// Line pointers handed out (CCampaignItem::items) are valid on the UI thread until the
// next model change; a worker thread gets value copies.
#include <cstdint>
#include <string>
#include <vector>

#include "db/Groups.h"
#include "db/ProgramItems.h"
#include "reports/TreeGrid.h"

// The account list's 37 columns in default order.
extern const ColumnDef kAccountListColumns[37];
// Logical ids of the text columns read while lines are loaded.
bool IsAccountTextColumn(int id);  // 1, 9, 13, 14, 15
// The header kind of an account list column: 0 the tree filter, text columns filters.
HeaderKind AccountListHeaderKind(int id);
// The money columns (CCellStatCurr) of the main views.
bool IsMoneyColumn(int id);  // 2, 3, 5, 7, 8, 10, 11

// One entry of a selection handed to the bottom tabs.
struct CCampaignItem {
  std::vector<CProgramItem*> items;  // leaves
  std::vector<int> weights;          // per leaf, share in 1/10000
  CStatRow row;
  std::string name;
  CItemDesc info;
};

// A saved row of a selection: an item by its accitem id, or a group row by index.
struct RowReference {
  std::int64_t accitemId = 0;
  int groupIndex = -1;  // >= 0: the group row
  friend bool operator==(const RowReference&, const RowReference&) = default;
};

class CZbTreeGrid {
 public:
  virtual ~CZbTreeGrid() = default;

  TreeGridModel& grid() { return grid_; }
  const TreeGridModel& grid() const { return grid_; }

  // React to focus and selection changes (cleared while group and header filters run).
  bool ready = true;
  // Campaign views: rows must be rebuilt before the view is shown.
  bool reloadNeeded = true;

  static CProgramItem* ItemOf(const TreeRow* row);
  static TreeRow* RowOf(const CProgramItem& item);
  // A new row under parentRow (nullptr: top level) bound to the line.
  TreeRow* BindRow(CProgramItem& line, TreeRow* parentRow);
  // Removes the line's row and the rows below it, unbinding their lines.
  void RemoveLineRow(CProgramItem& line);

  // The line of a row; a sub-row yields its main account's line.
  CProgramItem* GetRowItem(const TreeRow* row) const;
  // The account names from the top line down, joined by "/".
  std::string GetDisplayPath(const TreeRow* row) const;

  // The leaves of a line with their weights (weight x share / 10000 on the way down).
  // A main account whose row is hidden adds nothing; with visibleOnly neither does a
  // line that is not visible; with countedOnly only counted sub-lines are descended
  // into; with subProgramsToo a sub-account program is added before its sub-accounts.
  void CollectItems(std::vector<CProgramItem*>& items, bool countedOnly, bool visibleOnly,
                    CProgramItem& line, std::vector<int>* weights, int weight,
                    bool subProgramsToo) const;
  // The leaves of the selected rows (normalised ranges; a row below a taken row is
  // skipped) and their display paths joined by " + ".
  void CollectSelectedItems(std::vector<CProgramItem*>& items, std::string* names,
                            bool countedOnly, std::vector<int>* weights,
                            bool subProgramsToo) const;
  // Combined: exactly one entry with all leaves of the selection. Otherwise one entry
  // per selected row with its own line's leaves, name, head and period row.
  virtual void GetSelection(std::vector<CCampaignItem>& out, bool combined) const;

  // Sets a line's download state and its row's icon. A line whose account is not
  // active only takes -3 and -4.
  void SetItemProgress(CProgramItem& line, int state, bool repaint);
  // A child row (walking up from `row`, skipping the row just left) whose line is
  // active, not deleted and (unless anyState) idle; nullptr when none.
  TreeRow* FindDownloadableChild(TreeRow* row, bool anyState, TreeRow* skipped) const;

  // A money cell of a shown column, marked (kNoRateMark) with noRate; returns whether
  // its value or mark changed (and then, with repaint, reports the cell to the view).
  // Nothing for a hidden column.
  bool SetCurrencyCellValue(TreeRow* row, int id, std::int64_t amount, int currency,
                            bool repaint, bool noRate = false);

  // "Expand selected" (32885): every selected row is expanded.
  void ExpandSelected();

  // The focused row first, then every selected row, as references.
  std::vector<RowReference> CollectGroupRows() const;

 protected:
  TreeGridModel grid_;
};

// Among the visible sub-lines of each visible account with a display group, the one
// with the lowest position (the later on a tie) is counted, the others are not.
void MarkDuplicateSubItems(std::list<CProgramItem>& accounts);
