#pragma once
// The account list (the main pane's tree of accounts) without windows: the shared
// line tree (CProgramTree), reconciling it with the database, the group filter of the
// group tabs, header filters and "Hide inactive programs", type-ahead search, command
// states, the "Add Program" and "Import Accounts" flows, the status-pane text, and the
// period statistics, group sums, footer totals and tray tip (AccountListTotals.cpp).
//
// The main frame is reached through AccountListHost and the dialogs of other parts of
// the program through AccountListDialogs, so both can be scripted in tests. Everything
// runs on the UI thread with the process's database connection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AccountListGrid.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"

// Holds a plain read transaction ("BEGIN" ... "COMMIT") for the scope, unless one is
// open already; one left open on the shared connection would block every child's commit.
class ListReadTransaction {
 public:
  explicit ListReadTransaction(CStatsData& db);
  ~ListReadTransaction();
  ListReadTransaction(const ListReadTransaction&) = delete;
  ListReadTransaction& operator=(const ListReadTransaction&) = delete;

 private:
  CStatsData& db_;
  bool began_;
};

// The period bar and compare bar as the main frame reports them.
struct PeriodSelection {
  int kind = 0;  // a negative preset code, 1 "All Time", else 0
  int first = 0;
  int last = 0;
  int compareFirst = 0;
  int compareLast = 0;
};

// What the account list needs of the main frame.
class AccountListHost {
 public:
  virtual ~AccountListHost() = default;
  virtual PeriodSelection GetPeriodSelection() = 0;
  virtual bool CompareMode() = 0;  // the "Compare to" check box
  virtual bool HasRunningJob(std::int64_t accountId) = 0;
  // The account has a job log file (FindJobLogFile in the data folder).
  virtual bool HasJobLogFile(std::int64_t accountId) = 0;
  // How the account's last download failed, in words; "" when it did not fail.
  virtual std::string LastFailureText(std::int64_t /*accountId*/) { return {}; }
  virtual std::int64_t ActiveGroupId() = 0;  // -1: "All"
  // An error box with a stop icon (caption and text).
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  virtual void SetTrayTip(const std::string& text) = 0;
  // Lines are about to be removed: the campaign views drop their groups (they hold
  // line pointers), are marked for a rebuild, and the visible one is rebuilt.
  virtual void BeforeLinesRemoved() = 0;
  // The selection changed: the bottom tabs are out of date; refresh the active one.
  virtual void SelectionChanged() = 0;
  // The focused row changed: refresh the status pane.
  virtual void FocusChanged() = 0;
  // A full reload finished: the "Refresh" button gets its normal font back.
  virtual void ReloadFinished() = 0;
  virtual void RefreshAccountList(bool rebuild, bool resort, bool force,
                                  std::int64_t accountId) = 0;
  // Puts the account at the front of the explicit download queue when that is on.
  virtual void QueueDownloadFirst(std::int64_t accountId) = 0;
};

// The dialogs of other parts the account list opens.
class AccountListDialogs {
 public:
  virtual ~AccountListDialogs() = default;
  // The program finder; true with the chosen program's id.
  virtual bool FindProgram(int a, int b, std::int64_t& systemId) = 0;
  // Yes/No with a warning icon; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The account properties of a new account; true for OK.
  virtual bool EditNewAccount(std::int64_t accountId, const std::string& displayName) = 0;
  // The account import; true when accounts were imported.
  virtual bool ImportAccounts(std::int64_t focusedAccItemId, std::int64_t groupId) = 0;
};

// The lines of the main views: the group lines (one, not shown as a row, or Income and
// Expenses) with the accounts below them. Addresses stay put while lines exist.
class CProgramTree {
 public:
  std::vector<std::unique_ptr<CProgramItem>> groups;

  void AddGroups(bool single, int mainCurrency);
  // Calls f(account line) for every account of every group, group by group.
  template <typename F>
  void ForEachAccount(F&& f) {
    for (auto& g : groups)
      for (CProgramItem& a : g->subItems) f(a);
  }
  // Breadth first over every line below the groups.
  template <typename F>
  void ForEachLine(F&& f) {
    std::vector<CProgramItem*> level;
    for (auto& g : groups)
      for (CProgramItem& a : g->subItems) level.push_back(&a);
    while (!level.empty()) {
      std::vector<CProgramItem*> next;
      for (CProgramItem* line : level) {
        f(*line);
        for (CProgramItem& s : line->subItems) next.push_back(&s);
      }
      level = std::move(next);
    }
  }
  CProgramItem* FindAccount(std::int64_t accountId);
  CProgramItem* FindLine(std::int64_t accitemId);
};

// The status of the account list's commands for the focused row and the selection.
struct AccountListCommandStates {
  bool properties = false;          // 32771
  bool resetOrDelete = false;       // 32772, 32773
  bool openInBrowser = false;       // 32777, 32887
  bool downloadNow = false;         // 32779
  bool stopDownload = false;        // 32879
  bool reportBroken = false;        // 32790
  bool errorResult = false;         // 32776
  bool removeFromGroup = false;     // 32816
};

// What the problem report is filled with ("Report Broken Program").
struct BrokenProgramInfo {
  std::int64_t programId = 0;
  std::string programName;
  int downloadState = 0;
  std::int64_t accountId = 0;
  int lastStatsDay = 0;
};

class AccountList : public CZbTreeGrid {
 public:
  AccountList(CStatsData& db, CStatInfoList& settings, AccountListHost& host,
              AccountListDialogs& dialogs);

  CProgramTree& tree() { return tree_; }
  AccountListHost& host() { return host_; }
  CStatsData& database() { return db_; }
  CStatInfoList& settingsList() { return settings_; }
  bool singleGroup() const { return singleGroup_; }

  // Client-area creation: the saved layout (settings 124 and 125), then the groups.
  void CreateClientArea();
  // The column layout and sort order; "Reset Columns" passes two empty texts.
  void ApplyColumnLayout(std::string_view layout, std::string_view sort);
  // Setting 124's and 125's texts of the current layout.
  std::string SaveColumnLayout() const { return grid_.SaveColumnLayout(); }
  std::string SaveSortOrder() const { return grid_.SaveSortOrder(); }
  void CreateGroupRows(bool createItems);
  void SetGroupCurrency(int currency);
  // Re-reads settings 133 (next start only) and 152.
  void ApplySettings();

  // Command 10000 + id: shows or hides the column; a shown column is filled (text
  // columns by a rebuild, "Group" by RefreshGroupNames, others by a refill).
  void ToggleColumnCommand(int id);
  void RefreshGroupNames();

  // ---- loading ----

  void Reload(std::int64_t accountId, bool rebuild, bool refill, bool force);
  // After a download of the account: its figures for the period and its money columns
  // (payout to date, estimate, unpaid), then the totals.
  void ReloadAccountStats(std::int64_t accountId) { Reload(accountId, false, true, true); }
  // Reconciles the lines with the database (0: all accounts). Lines of the reloaded
  // scope that no longer come back are removed with their rows. A failed read (the
  // database layer has shown its error) changes no line and returns false.
  bool LoadAccountRows(std::int64_t accountId);
  // An account line's "##spay", "##minpay" and "##paid" with its mark.
  void ReadPayoutValues(CProgramItem& account);
  // The collected orphan lines ("#sa:...") of the last load.
  const std::string& lastOrphanReport() const { return orphanReport_; }
  // The rows within every group by the data provider's sort order.
  void SortRows();

  // ---- group filter and header filters ----

  void ApplyGroupFilter(std::int64_t groupId);  // -1: all accounts
  void ApplyFilters(const std::vector<int>& filteredColumns);
  void ReapplyFilters(bool keepVisibility);
  void ShowSubtree(TreeRow* row, bool hide);
  void ApplyGroupMembership(CProgramItem& line, const std::vector<CGroupAccItem>& members,
                            bool check);
  // Restores a saved selection (first reference focused), then the group sums.
  void SelectItems(const std::vector<RowReference>& refs);

  // ---- focus, selection, type-ahead ----

  void OnFocusChanged();
  void OnSelectionChanged();
  // A typed character (UTF-8, one code point) or Backspace (empty text). Returns false
  // when the key is not printable and not Backspace (the grid's default handling).
  bool OnTypeAheadKey(std::string_view character, bool backspace);
  const std::string& typeAheadText() const { return typeAhead_; }
  // An exact (caseless) name match wins, else the first row whose name begins with the
  // text; the row takes focus and selection and highlights the text's length.
  TreeRow* FindRowByPrefix(const std::string& text);

  // ---- commands ----

  AccountListCommandStates GetCommandStates();
  // Ctrl+Shift+L / Ctrl+Shift+P: selects every shown account row with the same "login"
  // or "pass" as the focused row. Secrets are compared in memory and wiped.
  void SelectSameParam(std::string_view name);
  // Ctrl+Shift+3: sub-line counts into column 27 of the shown account rows.
  void ShowItemCounts();
  BrokenProgramInfo GetBrokenProgramInfo();
  int GetLastStatsDay(CProgramItem& line);
  void AddProgram(int a, int b);
  void ImportAccounts();
  // The status pane text for the focused row ("" without one); after a failed
  // download it says when and why it failed.
  std::string StatusPaneText();
  // The tooltip of a row: why its account's last download failed and where to look;
  // "" when it did not fail.
  std::string RowTooltip(const TreeRow* row);

  // ---- period statistics (AccountListTotals.cpp) ----

  struct EstimateWindow {
    int today = 0, first = 0, last = 0, length = 30;
  };
  const EstimateWindow& estimateWindow() const { return estimate_; }
  double projectionFactor() const { return factor_; }
  bool ReloadPeriodStats(bool money, const PeriodSelection& selection, bool reload,
                         bool changed, std::int64_t accountId);
  void FillAccountRowCells(CProgramItem& line, bool repaint);
  void RecalcGroupTotals(int group, int day);
  void RecalcAllTotals();
  void ComputeTotals(bool recomputeGroups);
  void PrepareEstimateWindow();
  const std::string& trayTip() const { return trayTip_; }

 private:
  TreeRow* GroupRow(int group);
  void SetupGroupRow(int group);
  void FillLineTexts(CProgramItem& line);
  int MainCurrency() const;
  bool IsGroupLine(const CProgramItem& line) const;
  void RemoveLine(CProgramItem& line);

  CStatsData& db_;
  CStatInfoList& settings_;
  AccountListHost& host_;
  AccountListDialogs& dialogs_;
  CProgramTree tree_;
  bool singleGroup_ = false;
  bool ignoreNegativeIncome_ = false;
  std::string typeAhead_;
  TreeRow* highlighted_ = nullptr;
  std::string orphanReport_;
  bool orphanReportShown_ = false;
  double factor_ = 1.0;
  EstimateWindow estimate_;
  std::string trayTip_;
};
