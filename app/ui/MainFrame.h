#pragma once
// CMainFrame: the main window. It owns the account list and its group tabs, the job
// handling (JobManager on the frame's Reactor, hosted in the wx loop), the period,
// compare and analyze bars and the bottom tab view as docking panes, the status bar
// with its buttons, the tray icon and the timers (1 the day boundary, 3 the daily
// report, 4 the hourly work, and a clock check that catches a boundary missed while
// the machine slept; timer 0 is the scheduler's, inside JobManager).
//
// What a handler decides lives in wx-free classes (FrameCommands, FrameRules,
// DayBoundary, ScheduledAmounts, FrameTabs, PropertiesCommand, ItemCommands,
// BackupRestore, TrayClicks); the frame shows it.
//
// The views pane shows the account list or one of the four campaign views; commands go
// to the window of the view shown first, then to the frame. The frame is the host of
// the bottom tab pages (TabPageHost) and of the period and compare bars
// (PeriodBarsHost); the bars' models hold the period and the compare mode. It opens the
// options, program finder, account properties and import dialogs, the problem report,
// backup and restore, and the update. It owns the exporter, the notifications with
// their mail queue and the daily report's timer, and the mobile synchronisation.
#include <wx/aui/aui.h>
#include <wx/aui/auibook.h>
#include <wx/frame.h>
#include <wx/cmndata.h>
#include <wx/simplebook.h>
#include <wx/timer.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AboutInfo.h"
#include "app/AccountList.h"
#include "app/CampaignsView.h"
#include "app/DatabaseReplace.h"
#include "app/ui/BackupRestoreDlg.h"
#include "app/DayBoundary.h"
#include "app/FrameCommands.h"
#include "app/FrameRules.h"
#include "app/GroupTabs.h"
#include "app/JobManager.h"
#include "app/MailQueue.h"
#include "app/MobileSync.h"
#include "app/Notifications.h"
#include "app/PropertiesCommand.h"
#include "app/Reactor.h"
#include "app/ReferenceRates.h"
#include "app/ScheduledAmounts.h"
#include "app/TrayClicks.h"
#include "app/WxReactorHost.h"
#include "app/ui/Menus.h"
#include "reports/PeriodBars.h"
#include "reports/TabHost.h"
#include "reports/TreeGridPrintout.h"
#include "settings/Exporter.h"

class AccountListWindow;
class CampaignsWindow;
class AnalyzeBar;
class ModalDialogs;
class CTabView;
class CompareBarPanel;
class MainStatusBar;
class NotifyWindowUi;
class PeriodBarPanel;
class SingleInstance;
class StartupLoader;
class StatsApp;
class TrayIcon;

struct MainFrameOptions {
  JobEnvironment jobs;                 // dataDir and executables filled by the frame when empty
  const Clock* clock = nullptr;        // null: the system clock
  bool allowTray = true;               // false: behave as on a desktop without a tray
  SingleInstance* instance = nullptr;  // listens once the window exists
  CStopwatch* stopwatch = nullptr;     // the program's running time (About box)
  ChooseFile chooseFile;               // Restore Stats' open dialogs; empty: wxFileDialog
  ChooseFile chooseSaveFile;           // Backup Stats' save dialog; empty: wxFileDialog
};

class CMainFrame : public wxFrame,
                   public JobView,
                   public AccountListHost,
                   public AccountListDialogs,
                   public MainPaneHost,
                   public GroupTabsUi,
                   public ScheduledAmountsHost,
                   public TabPageHost,
                   public PeriodBarsHost,
                   public PropertiesCommandHost,
                   public CampaignsViewHost {
 public:
  // Timer ids of the frame.
  enum { kTimerDayBoundary = 1, kTimerDailyReport = 3, kTimerHourly = 4, kTimerClockCheck = 5 };

  CMainFrame(StatsApp& app, MainFrameOptions options);
  ~CMainFrame() override;

  // ---- parts, for the program and its tests ----
  JobManager& jobs() { return *jobs_; }
  // What Print and Print Preview show: the active view as shown, the period in its
  // title, with the page setup turned to landscape when it is wider than tall.
  std::unique_ptr<TreeGridPrintout> MakePrintout();
  // The printer, paper and margins of Print Setup, kept for the next print.
  wxPageSetupDialogData& pageSetup() { return pageSetup_; }
  // A browser window opened on a local file (Error Result, Help): its process, reaped
  // as soon as it ends (the watch goes before the process's descriptor).
  struct BrowserWindow {
    platform::ChildProcess process;
    Reactor::Handle exitWatch;
  };
  // The browser windows that still run.
  const std::vector<BrowserWindow>& browserWindows() const { return viewers_; }
  AccountList& accountList() { return *list_; }
  AccountListWindow* listWindow() { return listWindow_; }
  // The window of campaign view mode 1-4.
  CampaignsWindow* campaignsWindow(int mode) { return campaigns_.at(static_cast<std::size_t>(mode - 1)); }
  GroupTabs& groupTabs() { return *groupTabs_; }
  CTabView* bottomTabs() { return tabs_; }
  wxAuiNotebook* groupStrip() { return strip_; }
  PeriodBarPanel* periodBar() { return periodBar_; }
  CompareBarPanel* compareBar() { return compareBar_; }
  MainStatusBar* mainStatusBar() { return status_; }
  wxAuiManager& aui() { return aui_; }
  TrayIcon* trayIcon() { return tray_.get(); }
  bool trayAdded() const;
  bool fullScreen() const { return fullScreen_; }
  const CloseFlow& closeFlow() const { return close_; }
  const DayBoundaryWatch& dayWatch() const { return dayWatch_; }
  wxTimer& dayTimer() { return dayTimer_; }
  wxTimer& hourlyTimer() { return hourlyTimer_; }
  wxTimer& clockTimer() { return clockTimer_; }
  bool startupLoaded() const { return startupLoaded_; }
  // The "Compare to" box of the compare bar.
  bool compareMode() const;
  int notifications() const { return notifications_; }
  CExporter* exporter() { return exporter_.get(); }
  NotifyWindowUi* notifyUi() { return notifyUi_.get(); }
  CMailQueue* mailQueue() { return mail_.get(); }
  MobileSync& mobileSync() { return sync_; }

  // ---- operations of the window ----
  void OnStartupLoad();
  void ApplySettings(bool first = false);
  void SetViewMode(int mode);
  int viewMode() const { return pane_->viewMode(); }
  void SetCompareMode(bool on, bool reload);
  // The options dialog (mode 0, or 190 for "Mobile Options"); after OK the settings
  // are applied again and the period bar's preset follows them.
  void OnOptions(int mode);
  // "Properties" (32771) of the account list's focused line.
  void OnProperties();
  // "Update Zembo Stats" (57610) and the update links of the notifications.
  void RunUpdate();
  // The mobile synchronisation, unless one runs.
  void StartMobileSync();
  // "Report Broken Program" (32790) for the focused line.
  void ReportBrokenProgram(std::int64_t systemId = 0);
  // Status pane 1: empty clears it.
  void SetStatusPaneText(const std::string& text) override;
  void UpdateStatusPane();
  // Timer 1's work: re-arm from the wall clock, the automatic payments, the period
  // presets moved to the new day.
  void DayBoundaryTimerProc();
  // The clock check: the boundary work at once when the day changed unnoticed.
  void CheckDayBoundary();
  // The backup of the hour (setting 159) on the backup worker, then the rates check.
  void HourlyWork();
  // "Backup Stats": the save dialog (starting in the data folder), then the copy on the
  // backup worker and its box.
  void BackupStatsCommand();
  // Starts fetching the reference exchange rates when they are due (start-up, hourly
  // check), at most once a day; the result is taken on the UI thread.
  void CheckReferenceRates();
  void OnReferenceRates(std::optional<ReferenceRates> rates, const std::string& why, const std::string& url);
  void ApplyScheduledAmountsOf(std::int64_t accountId) override;
  // "Open" of the tray and of a second start.
  void OnTrayOpen();
  void OnTrayAction(TrayClickRule::Action action);
  void ToggleFullScreen();
  // The facts the command states are decided from.
  FrameFacts Facts();
  // Repaints the account list from its model (coalesced into one later call).
  void ScheduleRepaint();
  void RepaintNow();

  // ---- JobView ----
  std::vector<CProgramItem*> AccountLines() override;
  CProgramItem* FindLine(std::int64_t accitemId) override;
  void LineChanged(CProgramItem& line) override;
  void ReloadAccount(std::int64_t accountId, bool refill) override;
  void ResortAccountList() override;
  void RefreshAccountStats(std::int64_t accitemId) override;
  void NotifyJobResult(CProgramItem& owner, const CStatRow& summary) override;
  void NotifyNewPayment(CProgramItem& line, std::int64_t amount) override;
  void ShowJobStatus(const JobStatus& status) override;
  void CloseWindow() override;
  void OpenInBrowser(const std::string& url) override;

  // ---- AccountListHost ----
  PeriodSelection GetPeriodSelection() override;
  bool CompareMode() override { return compareMode(); }
  bool HasRunningJob(std::int64_t accountId) override;
  bool HasJobLogFile(std::int64_t accountId) override;
  std::string LastFailureText(std::int64_t accountId) override;
  std::int64_t ActiveGroupId() override;
  void ShowError(const std::string& caption, const std::string& text) override;
  void SetTrayTip(const std::string& text) override;
  void BeforeLinesRemoved() override;
  void SelectionChanged() override;
  void FocusChanged() override { UpdateStatusPane(); }
  void ReloadFinished() override;
  void RefreshAccountList(bool rebuild, bool resort, bool force, std::int64_t accountId) override;
  void QueueDownloadFirst(std::int64_t accountId) override;

  // ---- AccountListDialogs (the finder and the properties; the import: a later part) ----
  bool FindProgram(int a, int b, std::int64_t& systemId) override;
  bool AskYesNo(const std::string& text) override;
  bool EditNewAccount(std::int64_t accountId, const std::string& displayName) override;
  bool ImportAccounts(std::int64_t focusedAccItemId, std::int64_t groupId) override;

  // ---- MainPaneHost ----
  void MarkCampaignViewsDirty() override;
  void ReloadActiveCampaignView() override;
  void RefreshActiveTab() override;

  // ---- GroupTabsUi ----
  bool AskGroupName(std::string& name, int captionId,
                    const std::function<bool(const std::string&)>& accept) override;
  bool ConfirmDelete() override;
  bool ShiftHeld() override;
  void SetStripShown(bool shown) override;

  // ---- ScheduledAmountsHost ----
  void AccountRowsAdded(std::int64_t accountId) override;
  CProgramItem* FindAccountLine(std::int64_t accountId) override;

  // ---- TabPageHost (and PeriodBarsHost::Settings) ----
  CStatsData& Database() override;
  CStatInfoList& Settings() override;
  std::string DataFolder() override;
  std::shared_ptr<const KeyProvider> Keys() override;
  int ViewMode() override { return viewMode(); }
  TabSelection ActiveSelection() override;
  std::vector<CItemDesc> SelectedListItems() override;
  std::optional<TabListLine> PayoutAccountLine() override;
  std::optional<TabListLine> FindListLine(std::int64_t accitemId) override;
  bool CopyTextToClipboard(const std::string& text) override;
  std::vector<TabSelectionGroup> SelectionGroups(bool asOneGroup) override;
  int ForecastRateDay() override;

  // ---- PeriodBarsHost ----
  // The account rows of every account (re-sorted), the bottom pages out of date and
  // the shown one refreshed.
  void ReloadAll(bool force) override;
  // "Restore Stats" (its question first), then the whole window from the restored file.
  // No download starts while it runs; running ones are named and stopped on Yes, asked
  // before the file dialog and again after it.
  void RestoreStats();
  // Text 61480 when downloads run that were not stopped: true when none runs or the
  // user chose to stop them (they are stopped then).
  bool StopDownloadsForRestore();
  // The program's replacement context, waiting for busy workers with a progress box.
  DatabaseReplaceContext ReplaceContext();
  void SetCompareMode(bool on) override { SetCompareMode(on, false); }
  bool HasCompareColumns() override;
  void ShowInformation(const std::string& text, const std::string& caption) override;

  // ---- PropertiesCommandHost ----
  bool EditAccountProperties(const AccountPropertiesRequest& request, int& customItemCount) override;
  void ForgetAccount(std::int64_t accountId) override;
  void BottomTabsChanged() override { SelectionChanged(); }

  // ---- CampaignsViewHost ----
  CProgramTree& CampaignLines() override { return list_->tree(); }

 protected:
  bool TryBefore(wxEvent& event) override;

 private:
  void CreateMenusAndBars();
  void CreateClientArea();
  void RestoreLayout();
  int BottomPaneMinHeight() const;
  void SaveLayout();
  void BindCommands();
  void OnCommand(wxCommandEvent& event);
  void OnUpdateCommand(wxUpdateUIEvent& event);
  void OnColumnCommand(wxCommandEvent& event);
  void OnCompareCommand(wxCommandEvent& event);
  void OnGroupCommand(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnIconize(wxIconizeEvent& event);
  void OnMenuOpen(wxMenuEvent& event);
  void OnStartupLoaded(std::vector<std::int64_t> ids);
  void OnExportFinished();
  void OnSyncFinished();
  // The sync button's icon and tip from the settings and the last run (GetMobileSyncMark).
  void ShowMobileSyncMark();
  void SyncSelected();
  // Timer 3 armed for the daily report (setting 126); `next`: tomorrow's time.
  void ScheduleDailyReport(bool next);
  void PrepareClose();
  void FinalTeardown();
  void NotAvailable(int command);
  void ToggleBar(int command);
  void HideToTray();
  void RebuildColumnMenus();
  void RefillGroupMenu(wxMenu* menu);
  // Shows the model's tabs and current tab; `rebuild` recreates every tab.
  void SyncGroupStrip(bool rebuild = false);
  void OnGroupTabChanging(wxAuiNotebookEvent& event);
  void OnGroupTabDragDone(wxAuiNotebookEvent& event);
  void ShowItemMenu(const wxPoint& screen);
  void ShowHeaderMenu(const wxPoint& screen);
  void ApplyStatisticsFont();
  // The docking panes of the period and compare bars take their panels' sizes.
  void FitBarPanes();
  CProgramItem* FocusedAccount();
  // The campaign window of the view mode shown; null for the account list.
  CampaignsWindow* ActiveCampaigns() const;
  // The tree grid of the view shown, and the five views' grids.
  CZbTreeGrid& ActiveGrid() const;
  std::vector<TreeGridModel*> AllGrids() const;
  wxAuiPaneInfo& Pane(int barCommand);
  int HourOffset() const;
  int WeekType() const;

  // The start-up loader's private connection, for a database replacement: it may be
  // released only once the loader has delivered.
  class LoaderConnection : public ConnectionHolder {
   public:
    explicit LoaderConnection(CMainFrame& frame) : frame_(frame) {}
    bool ReleaseDatabase() override;
    void ReopenDatabase() override {}
    std::string HolderWords() const override {
      return "the loading of the account list: it lets go once the list is loaded";
    }

   private:
    CMainFrame& frame_;
  };

  class UpdateHostImpl;
  friend class UpdateHostImpl;

  StatsApp& app_;
  MainFrameOptions options_;
  SystemClock systemClock_;
  const Clock& clock_;

  // Event sources first: everything below may hold reactor handles.
  Reactor reactor_;
  std::unique_ptr<WxReactorHost> reactorHost_;
  // SIGTERM closes the window as File > Exit does (jobs stopped, their rows settled),
  // once no box, dialog or wait is open over it. A restore's boxes and waits answer
  // Cancel then: the restore ends without replacing anything, and the window closes.
  platform::TerminationSignal termination_;
  Reactor::Handle terminationWatch_;
  Reactor::Handle terminationRetry_;
  std::unique_ptr<ModalDialogs> modals_;
  bool restoring_ = false;
  void CloseOnTermination();

  std::unique_ptr<AccountList> list_;
  std::unique_ptr<MainPane> pane_;
  std::unique_ptr<GroupTabs> groupTabs_;
  std::unique_ptr<JobManager> jobs_;
  // Browser windows that show a local file (a job's page snapshot, the user guide);
  // ended with the frame.
  std::vector<BrowserWindow> viewers_;
  void OpenFileInBrowserWindow(const std::string& path);
  wxPageSetupDialogData pageSetup_;
  void PrintView();
  void PreviewView();
  // The first size for the primary screen (FirstFrameSize).
  static wxSize FirstSize();
  std::unique_ptr<StartupLoader> loader_;
  bool loaderDelivered_ = false;
  LoaderConnection loaderConnection_{*this};
  std::unique_ptr<TrayIcon> tray_;
  // The services that run beside the window: each ends (joins its worker) before the
  // frame's windows go.
  std::unique_ptr<CExporter> exporter_;
  std::unique_ptr<CMailQueue> mail_;
  std::unique_ptr<NotifyWindowUi> notifyUi_;
  std::unique_ptr<JobNotifier> notifier_;
  MobileSync sync_;
  BackupRunner backups_;
  ReferenceRatesFetch ratesFetch_;
  std::int64_t ratesAttempt_ = 0;  // wall seconds of the last fetch started, 0 = none
  bool updateRunning_ = false;

  wxAuiManager aui_;
  MainMenus menus_;
  PeriodBarPanel* periodBar_ = nullptr;
  CompareBarPanel* compareBar_ = nullptr;
  AnalyzeBar* analyzeBar_ = nullptr;
  wxPanel* fifthBar_ = nullptr;
  wxPanel* viewsPanel_ = nullptr;
  wxAuiNotebook* strip_ = nullptr;
  std::vector<wxWindow*> stripPages_;
  bool syncingStrip_ = false;
  wxSimplebook* views_ = nullptr;
  AccountListWindow* listWindow_ = nullptr;
  std::array<CampaignsWindow*, 4> campaigns_{};
  CTabView* tabs_ = nullptr;
  MainStatusBar* status_ = nullptr;
  wxIconBundle icons_;

  wxTimer dayTimer_;
  wxTimer reportTimer_;
  wxTimer hourlyTimer_;
  wxTimer clockTimer_;
  DayBoundaryWatch dayWatch_;
  SafeBackup backup_;
  JobStatusPresenter jobStatus_;
  std::string jobNotice_;  // JobStatus::notice, shown before the focused line's text
  bool fileMenuOpen_ = false;  // the status bar says why Backup and Restore are greyed
  CloseFlow close_;

  int baseRowHeight_ = 18;
  bool fullScreen_ = false;
  wxString savedPerspective_;
  bool statusBarBeforeFullScreen_ = true;
  bool startupLoaded_ = false;
  bool repaintPending_ = false;
  bool tornDown_ = false;
  std::int64_t startTime_ = 0;
  std::int64_t lastSync_ = 0;
  int notifications_ = 0;
};
