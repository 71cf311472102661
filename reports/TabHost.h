#pragma once
// What the bottom tab pages (chart, report, payments, new payouts) need of the main window,
// and the dialogs they open. The main window implements TabPageHost; the pages get
// value copies of account-list lines, never the lines themselves, so a worker thread
// can keep them. Everything here is called on the UI thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/ProgramItems.h"
#include "db/StatRow.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"

class CStatInfoList;
class CStatsData;
class KeyProvider;

// One selected account-list line: its program and account rows and the weight it is
// counted with in the selection (1/10000, its shares applied on the way down).
struct TabSelectionItem {
  CItemDesc info;
  std::int64_t weight = kFullShare;
  std::string name;

  StatsItem ToStatsItem() const {
    return {info.account.accitem_id, info.program.stype, info.program.currency, weight};
  }
};

// The active view's selection as one group: its leaves, and their display names joined
// by " + ".
struct TabSelection {
  std::vector<TabSelectionItem> items;
  std::string name;
};

// A selected line's month forecast (CProgramItem's forecast total amount, its own share
// applied), in its program's currency, and the weight the selection counts it with.
struct TabForecast {
  std::int64_t amount = 0;
  int currency = 0;
  std::int64_t weight = kFullShare;
};

// One group of the selection as the chart tab reads it: one per selected line, or one
// holding the whole selection.
struct TabSelectionGroup {
  std::vector<TabSelectionItem> items;  // the leaves a statistics load reads
  std::string name;                     // display name (" + "-joined for the whole selection)
  CItemDesc program;                    // the selected line's rows; zero ids for the whole selection
  CStatRow total;                       // the line's totals of the main window's period, in its
                                        // program's currency (periodRow)
  std::vector<TabForecast> forecasts;   // one per selected line of the group
};

// An account-list line as the payout pages use it.
struct TabListLine {
  CItemDesc info;
  std::string name;              // display name
  std::int64_t minPayout = 0;    // "##minpay"
  int showPayments = 0;          // "##spay"
  std::vector<StatsItem> stats;  // what a statistics load of the line reads (its leaves)
};

class TabPageHost {
 public:
  virtual ~TabPageHost() = default;
  // The main window's database connection.
  virtual CStatsData& Database() = 0;
  // The numbered settings in memory (106 main currency, 104, 108, 134, 146, 154).
  virtual CStatInfoList& Settings() = 0;
  // The data folder (with a trailing '/') and keys a worker opens its own connection with.
  virtual std::string DataFolder() = 0;
  virtual std::shared_ptr<const KeyProvider> Keys() = 0;
  // 0: the account list is shown; 1-4: a campaign view.
  virtual int ViewMode() = 0;
  // The active view's selection as one group (sub-items included).
  virtual TabSelection ActiveSelection() = 0;
  // The selected lines of the account list, sub-items included.
  virtual std::vector<CItemDesc> SelectedListItems() = 0;
  // The first selected row of the account list when it, or else its parent, is a
  // top-level program line: that line. None otherwise.
  virtual std::optional<TabListLine> PayoutAccountLine() = 0;
  // The account-list line of an account item, when the list has it.
  virtual std::optional<TabListLine> FindListLine(std::int64_t accitemId) = 0;
  // Status pane 1; an empty text collapses it.
  virtual void SetStatusPaneText(const std::string& text) = 0;
  // Reloads account rows (accountId 0: all), as CMainFrame::RefreshAccountList.
  virtual void RefreshAccountList(bool rebuild, bool resort, bool force, std::int64_t accountId) = 0;
  virtual bool CopyTextToClipboard(const std::string& text) = 0;

  // The chart's groups: asOneGroup gives one group holding the whole selection (program
  // rows with zero ids), otherwise one group per selected line. The default builds them
  // from ActiveSelection() (one group per leaf) without totals or forecasts; the main
  // window overrides it with its lines, their period totals and forecasts.
  virtual std::vector<TabSelectionGroup> SelectionGroups(bool asOneGroup);
  // The day whose exchange rates convert the month forecasts (the third of the main
  // window's period day numbers); 0 = the latest rates.
  virtual int ForecastRateDay() { return 0; }
};

// The message boxes and the file dialog of the pages.
class TabDialogs {
 public:
  enum class Icon { Error, Warning, Information };
  virtual ~TabDialogs() = default;
  virtual void ShowMessage(const std::string& text, const std::string& caption, Icon icon) = 0;
  // Yes/No with a warning icon; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // An existing file chosen by the user; none when cancelled. `filter` is a
  // string-table filter ("Name|*.ext|...||").
  virtual std::optional<std::string> ChooseOpenFile(const std::string& filter) = 0;
};

// A typed value that is refused: the words that say why (NotAFigureText,
// DateTextError) in an error box (caption "Error").
void ShowRefusal(TabDialogs& dialogs, const std::string& message);
// A typed figure that is refused, named in an error box (caption "Error") that says
// what to type: an amount (text 24196) or a count (text 24199).
void ShowNotAFigure(TabDialogs& dialogs, const std::string& text, bool amount);
// That box's text.
std::string NotAFigureText(const std::string& text, bool amount);

// A data worker's failure on the UI thread: the first database error box its
// connection kept, on `ui` (the later ones, which followed from it, to the log); when
// it kept none, `error` (Open's text or the exception's) as one error box.
void ShowWorkerErrors(DatabaseUi& ui, const std::vector<DeferredDatabaseUi::Box>& boxes,
                      const std::string& error);
// A data worker's result that failed (status < 0): its errors as ShowWorkerErrors shows
// them, and for -2 (the database could not be opened) its text in the status pane too;
// true then. The tab stays not loaded, so the next refresh reads again.
bool ShowFailedRead(TabPageHost& host, int status, const std::vector<DeferredDatabaseUi::Box>& boxes,
                    const std::string& error);

// The currency shared by all items; `mainCurrency` (setting 106) when two differ; -1
// when there are no items.
int GetCommonCurrency(const std::vector<TabSelectionItem>& items, int mainCurrency);
