/*
 * The main window: it owns the models, views, bars, timers and background services, and connects
 * them. The constructor builds models, then windows, then services, and queues OnStartupLoad,
 * which fills the list once the event loop runs. Commands and timers change the models;
 * ScheduleRepaint and RefreshActiveTab then bring the windows up to date. Workers report through
 * reactor_ or CallAfter, so their results are handled on the UI thread. Closing runs PrepareClose,
 * FinalTeardown and the destructor, which release things in dependency order.
 */
#include "app/ui/MainFrame.h"

#include <signal.h>

#include <wx/button.h>
#include <wx/config.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/printdlg.h>
#include <wx/persist/toplevel.h>
#include <wx/progdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/AccountListTotals.h"
#include "app/DailyReport.h"
#include "app/DatabaseReplace.h"
#include "app/FrameTabs.h"
#include "app/LogFile.h"
#include "app/ProblemReport.h"
#include "app/ServiceRequest.h"
#include "app/UpdateCheck.h"
#include "app/UpdateDownload.h"
#include "app/CommandIds.h"
#include "app/MessageBox.h"
#include "app/ProgramEvents.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "app/StartupOrder.h"
#include "app/ui/AboutDialog.h"
#include "app/ui/AccountListWindow.h"
#include "app/ui/Bars.h"
#include "app/BackupRestore.h"
#include "app/ui/BackupRestoreDlg.h"
#include "app/ui/Bitmaps.h"
#include "app/ui/CampaignsWindow.h"
#include "app/ui/BottomTabs.h"
#include "app/ui/Clipboard.h"
#include "app/ui/DownloadDlg.h"
#include "app/ui/ErrorReportDlg.h"
#include "app/ui/ModalDialogs.h"
#include "app/ui/NotifyPopup.h"
#include "app/ui/StatusBar.h"
#include "app/ui/TrayIcon.h"
#include "browser/Chromium.h"
#include "db/Constants.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/OwnFiles.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "download/SecretMask.h"
#include "platform/JobFiles.h"
#include "platform/Paths.h"
#include "reports/Cells.h"
#include "reports/ui/PeriodBarPanels.h"
#include "reports/ui/TabChartPage.h"
#include "reports/ui/TabReportPage.h"
#include "settings/ImportDlg.h"
#include "settings/ItemPropertiesDlg.h"
#include "settings/OptionsDlg.h"
#include "settings/SystemFindDlg.h"

namespace {

// Written beside the stored perspective. RestoreLayout moves the analyze bar when the stored
// number is lower, so raising this value makes that step run once for existing layouts.
constexpr int kLayoutVersion = 1;
constexpr int kSettingInterval = 101;
constexpr int kSettingAutoDownload = 103;
constexpr int kSettingMainCurrency = 106;
constexpr int kSettingHourOffset = 108;
constexpr int kSettingStatsFont = 128;
constexpr int kSettingWeekType = 134;
constexpr int kSettingMobileSync = 135;
constexpr int kSettingHideInactive = 156;
constexpr int kSettingBottomPage = 157;
constexpr int kSettingBackupMode = 159;
constexpr int kTextWaitingForWorkers = 61298;
constexpr int kTextStopDownloadsToRestore = 61480;
constexpr int kTextEndDownloadsNow = 61484;
constexpr int kTextEndDownloadsButton = 61485;
constexpr int kTextResultWentWithDownload = 61481;
constexpr int kTextNoResultFile = 61482;
constexpr int kTextBackupMadeAt = 61483;
constexpr int kSettingReloadAfterJob = 161;
constexpr int kSettingReportLayout = 146;
constexpr int kTextNotAvailable = 24031;
constexpr int kTextNewGroup = 160;
// The day timer is a one-shot set for a computed wait; this check every 30 seconds finds a wall
// clock that was moved in the meantime.
constexpr int kClockCheckMs = 30000;
// A docked bar's gripper and borders beside its panel.
constexpr int kBarPaneMargin = 16;
constexpr int kHourMs = 3600000;
// How often a close asked for by SIGTERM looks again while a box or wait is open.
constexpr std::chrono::milliseconds kTerminationRetry{250};

// Settings the window changes while it runs and stores when it closes.
constexpr int kWindowSettings[] = {124, 125, 129, 146, 147, 154, 156, 157};

wxString W(const std::string& s) { return wxString::FromUTF8(s); }

// The group name dialog: OK only with a name; `accept` may keep it open.
class CGroupNameDlg : public wxDialog {
 public:
  CGroupNameDlg(wxWindow* parent, const wxString& caption, const wxString& name,
                const std::function<bool(const std::string&)>& accept)
      : wxDialog(parent, 206, caption), accept_(accept) {
    edit_ = new wxTextCtrl(this, 1040, name);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, 1034, "Group Name:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    row->Add(edit_, 1, wxALIGN_CENTER_VERTICAL);
    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(row, 0, wxEXPAND | wxALL, 12);
    body->Add(CreateSeparatedButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(body);
    SetSize(wxSize(std::max(GetSize().x, 320), GetSize().y));
    edit_->SelectAll();
    // OK is greyed while the field is empty. wx asks for this state in idle time, so the button
    // handler tests the text once more.
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(!edit_->GetValue().empty()); }, wxID_OK);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      const std::string text = edit_->GetValue().utf8_string();
      // accept_ runs while the dialog is still open. When it returns false the dialog stays with
      // the typed name, so the user can change it. An empty accept_ takes whatever is not empty.
      if (text.empty() || (accept_ && !accept_(text))) return;
      EndModal(wxID_OK);
    }, wxID_OK);
  }
  std::string name() const { return edit_->GetValue().utf8_string(); }

 private:
  wxTextCtrl* edit_;
  std::function<bool(const std::string&)> accept_;
};

// The statistics font (setting 128) as a wx font; nullopt for the default font.
std::optional<wxFont> StatisticsFont(const std::string& bytes) {
  // An empty setting, bytes that cannot be decoded and a font that wx cannot make end alike in
  // nullopt, and ApplyStatisticsFont then uses the system's GUI font.
  if (bytes.empty()) return std::nullopt;
  const std::optional<FontDescription> d = DecodeCellFont(bytes);
  if (!d) return std::nullopt;
  wxFontInfo info;
  // The sign is dropped for the font request: -13 and 13 both ask for 13 pixels. A height of 0
  // leaves the default size.
  if (d->height < 0) info = wxFontInfo(wxSize(0, -d->height));
  else if (d->height > 0) info = wxFontInfo(wxSize(0, d->height));
  // Weights from 700 up count as bold, so 600 is drawn as normal.
  info.Bold(d->weight >= 700).Italic(d->italic != 0).Underlined(d->underline != 0);
  if (!d->faceName.empty()) info.FaceName(W(d->faceName));
  wxFont font(info);
  if (!font.IsOk()) return std::nullopt;
  return font;
}

}  // namespace

// The update's view of the frame.
class CMainFrame::UpdateHostImpl : public UpdateHost {
 public:
  // Holds only a reference. RunUpdate keeps the host on its stack for the length of the check, so
  // it cannot outlive the frame.
  explicit UpdateHostImpl(CMainFrame& frame) : f_(frame) {}
  CStatsData& Database() override { return f_.app_.db(); }
  CStatInfoList& Settings() override { return f_.app_.settings(); }
  std::string Folder() override { return f_.app_.folder(); }
  bool SchedulerArmed() override { return f_.jobs_->schedulerArmed(); }
  void StopScheduler() override { f_.jobs_->StopSchedulerTimer(); }
  void StartScheduler() override { f_.jobs_->StartSchedulerTimer(); }
  bool JobsRunning() override { return !f_.jobs_->jobs().empty(); }
  bool RunDownload(const UpdateDownload::Request& request, UpdateAnswer& answer) override {
    return RunUpdateDownload(&f_, request, answer);
  }
  bool ReplaceDefinitions(const std::string& newFile) override {
    // The definitions are never kept under the statistics database's damaged name.
    DatabaseReplaceContext context = f_.ReplaceContext();
    // The context is a fresh copy made for this call, so clearing these fields does not change how
    // the statistics database is replaced later.
    context.keepReplacedAs.clear();
    context.keepDamaged = false;
    return ReplaceDatabaseFile(context, newFile, "zembo.edf");
  }
  // After new definitions, whose rates may have changed what the paid totals convert to.
  void RefreshAccountList() override {
    RecountPaidTotals(f_.app_.db());
    // Rebuilt after the recount, so the lines are read with the new totals and not with those of
    // the old rates.
    f_.RefreshAccountList(true, true, true, 0);
  }
  void FindPrograms(std::int64_t addedAfterDay) override {
    f_.list_->AddProgram(0, static_cast<int>(addedAfterDay));
    f_.ScheduleRepaint();
  }
  // The close that follows stores the settings and layouts.
  void PrepareClose() override {}
  void CloseWindow() override { f_.CloseWindow(); }
  int StartUpdater(const std::vector<std::string>& argv) override { return SpawnUpdater(argv); }

 private:
  CMainFrame& f_;
};

// ---- creation ----

CMainFrame::CMainFrame(StatsApp& app, MainFrameOptions options)
    : wxFrame(nullptr, wxID_ANY, W(LoadResString(kCaptionProgram)), wxDefaultPosition, FirstSize()),
      app_(app),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : systemClock_),
      dayTimer_(this, kTimerDayBoundary),
      reportTimer_(this, kTimerDailyReport),
      hourlyTimer_(this, kTimerHourly),
      clockTimer_(this, kTimerClockCheck),
      dayWatch_(clock_),
      close_({[this] { PrepareClose(); }, [this] { return !jobs_->jobs().empty(); },
              [this] { jobs_->KillAllJobs(); }}) {
  startTime_ = clock_.WallSeconds();
  // Comes before the loader, the jobs and the services, which use the reactor for their callbacks.
  // The destructor releases it after them for the same reason.
  reactorHost_ = std::make_unique<WxReactorHost>(reactor_);
  modals_ = std::make_unique<ModalDialogs>();
  // SIGTERM arrives as a readable descriptor, so the close is asked for from the main loop and not
  // from inside a signal handler. Take confirms that a signal was really there.
  if (termination_.fd() >= 0)
    terminationWatch_ = reactor_.WatchReadable(termination_.fd(), [this] {
      if (termination_.Take()) CloseOnTermination();
    });
  SetName("MainFrame");
  SetMinSize(wxSize(640, 420));

  // The models first: the windows below read them.
  list_ = std::make_unique<AccountList>(app_.db(), app_.settings(), *this, *this);
  pane_ = std::make_unique<MainPane>(*list_, *this);
  list_->CreateClientArea();

  // Values given in the options win; only empty ones are filled in. The helper programs are looked
  // for beside the running executable, so with /opt/app as its folder the helper is
  // /opt/app/stats.
  JobEnvironment env = options_.jobs;
  if (env.dataDir.empty()) env.dataDir = app_.folders().dataDir;
  if (env.heldRows.file.empty()) env.heldRows = HeldJobRowsFiles(app_.folders().dataDir);
  if (env.helperExe.empty()) env.helperExe = (platform::ExecutableDir() / "stats").string();
  if (env.downloadWindowExe.empty()) env.downloadWindowExe = (platform::ExecutableDir() / "zembostats").string();
  if (!env.shiftHeld) env.shiftHeld = [] { return wxGetKeyState(WXK_SHIFT); };
  if (!env.ctrlHeld) env.ctrlHeld = [] { return wxGetKeyState(WXK_CONTROL); };
  jobs_ = std::make_unique<JobManager>(*this, reactor_, app_.db(), app_.settings(), env);

  icons_ = LoadProgramIcons();
  if (!icons_.IsEmpty()) SetIcons(icons_);
  // The state icons of the account list, drawn for the screen's DPI.
  CGdiPlusBitmap states;
  if (states.LoadFromResource(std::to_string(StateStripForDpi(ScreenDpi())))) {
    const wxBitmap strip(states.image());
    SetStateIcons(CutStrip(strip, strip.GetHeight()));
  }
  // The order of the next steps matters: the bars and panes must exist before RestoreLayout can
  // place them by name, and the group tabs are loaded before the strip is filled from them.
  CreateMenusAndBars();
  CreateClientArea();
  groupTabs_ = std::make_unique<GroupTabs>(app_.db(), app_.settings(), *pane_, *this);
  groupTabs_->Load();
  SyncGroupStrip();
  RestoreLayout();
  // Commands and the close handler are bound after the windows and models they use have been made.
  BindCommands();

  tray_ = std::make_unique<TrayIcon>(this);
  tray_->onAction = [this](TrayClickRule::Action a) { OnTrayAction(a); };
  wxIcon trayIcon = icons_.IsEmpty() ? wxIcon() : icons_.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER);
  // Install is told whether a tray may be used. Later code asks trayAdded and not the desktop, so
  // minimising and the start-up display follow what really happened.
  tray_->Install(trayIcon, W(LoadResString(kCaptionProgram)),
                 options_.allowTray && wxTaskBarIcon::IsAvailable());

  // The services beside the window. Their workers report through the reactor, which
  // outlives them.
  exporter_ = std::make_unique<CExporter>(&ProgramEvents(), &DatabaseConnections());
  // The queue reports an error from its worker. The reactor carries a copy of the text to the UI
  // thread, where a box may be opened.
  mail_ = std::make_unique<CMailQueue>([this](std::string error) {
    reactor_.CallAfter([error] { ShowMailError(error); });
  });
  // The update is queued, so the popup's own handler has returned before the update opens dialogs.
  notifyUi_ = std::make_unique<NotifyWindowUi>(this, app_.settings(), [this] { CallAfter([this] { RunUpdate(); }); });
  notifier_ = std::make_unique<JobNotifier>(app_.db(), app_.settings(), *notifyUi_, *mail_);

  // The window exists: a second start may now ask it to show itself.
  if (options_.instance) options_.instance->Listen(reactor_, [this] { OnTrayOpen(); });
  // Queued, so it runs from the event loop after the constructor has returned and the application
  // has shown the frame. The database work would otherwise delay the first sight of the window.
  CallAfter([this] { OnStartupLoad(); });
}

// Takes things down in the reverse of their dependence: services, windows, models' users and last
// the reactor host. FinalTeardown has normally run in OnClose already and then returns at once;
// the call here covers a frame that is deleted without a close.
CMainFrame::~CMainFrame() {
  FinalTeardown();
  aui_.UnInit();
  // The windows that show the models go before the models do.
  list_->grid().onCellInvalidated = nullptr;
  // Drops the shared state icons while wx is still running.
  SetStateIcons({});
  // Destroying the panel takes the strip, the book and the five views with it. The pointers are
  // cleared afterwards, since later calls test them.
  if (viewsPanel_) viewsPanel_->Destroy();
  listWindow_ = nullptr;
  // The bottom pages ask the frame for its lines: they go while the list exists.
  if (tabs_) tabs_->Destroy();
  tabs_ = nullptr;
  strip_ = nullptr;
  notifyUi_.reset();
  // The loader and the jobs hold reactor handles: they go before the reactor host.
  loader_.reset();
  // The jobs go before the reactor host below, because they still hold watches and timers in the
  // reactor.
  jobs_.reset();
  for (BrowserWindow& viewer : viewers_) {
    // The watch is dropped first, so its handler cannot change viewers_ during this loop.
    viewer.exitWatch.Reset();
    // PollExit collects a viewer that has already ended; one still running is asked to end with
    // SIGTERM.
    if (!viewer.process.PollExit()) viewer.process.Signal(SIGTERM);
  }
  platform::RemoveViewedCopies(app_.folders().dataDir);  // what the viewers showed
  reactorHost_.reset();
}

// Called while the wxFrame base is being constructed, when no member exists yet. It may therefore
// use the display and nothing of the frame.
wxSize CMainFrame::FirstSize() {
  const wxRect screen = wxDisplay(0u).GetClientArea();
  const FrameSize size = FirstFrameSize(screen.width, screen.height);
  return {size.width, size.height};
}

void CMainFrame::CreateMenusAndBars() {
  menus_ = BuildMainMenuBar();
  SetMenuBar(menus_.bar);
  SetAcceleratorTable(MainAccelerators());

  status_ = new MainStatusBar(this);
  SetStatusBar(status_);
  // The menus' items have no help lines: the text field keeps what the frame puts there.
  SetStatusBarPane(-1);
  wxBitmap bitmap;
  if (LoadBitmapForDpi(bitmap, bitmap::kExporter)) status_->SetExporterBitmap(bitmap, wxString());

  aui_.SetManagedWindow(this);
  // A sash that can be seen and grabbed between the views and the bottom pages.
  aui_.SetFlags(aui_.GetFlags() | wxAUI_MGR_LIVE_RESIZE);
  aui_.GetArtProvider()->SetMetric(wxAUI_DOCKART_SASH_SIZE, 7);
  aui_.GetArtProvider()->SetColour(wxAUI_DOCKART_SASH_COLOUR, wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
  periodBar_ = new PeriodBarPanel(this, *this);
  compareBar_ = new CompareBarPanel(this, *this, *periodBar_);
  analyzeBar_ = new AnalyzeBar(this);
  fifthBar_ = new wxPanel(this, 23356);
  analyzeBar_->onView = [this](int mode) { SetViewMode(mode); };
  analyzeBar_->onRefresh = [this] { ReloadAll(true); };

  // Period, compare and analyze bar in this order, wrapped into the next row where the
  // window is too narrow for them (a stored layout replaces this).
  wxWindow* bars[] = {periodBar_, compareBar_, analyzeBar_};
  const char* names[] = {"period", "compare", "analyze"};
  const int captions[] = {269, 270, 355};
  std::vector<int> widths;
  // The margin is added so that the row breaks are computed from the width a docked bar really
  // takes, not from its panel alone.
  for (wxWindow* window : bars) widths.push_back(window->GetBestSize().x + kBarPaneMargin);
  const std::vector<int> rows = DefaultBarRows(widths, GetClientSize().x);
  for (std::size_t i = 0, position = 0; i < rows.size(); ++i) {
    // The position counts within a row and starts again at 0 in a new one: rows 0, 0, 1 give
    // positions 0, 1, 0.
    position = i > 0 && rows[i] == rows[i - 1] ? position + 1 : 0;
    aui_.AddPane(bars[i], wxAuiPaneInfo()
                              .Name(names[i])
                              .Caption(W(LoadResString(captions[i])))
                              .ToolbarPane()
                              .Top()
                              .Row(rows[i])
                              .Position(static_cast<int>(position))
                              .LeftDockable(false)
                              .RightDockable(false)
                              .BestSize(bars[i]->GetBestSize())
                              .MinSize(bars[i]->GetBestSize()));
  }
  // Placed one row below the last bar and hidden, so its pane can be found by name although it
  // takes no room.
  aui_.AddPane(fifthBar_, wxAuiPaneInfo().Name("fifth").ToolbarPane().Top().Row(rows.back() + 1).Hide());
}

void CMainFrame::CreateClientArea() {
  // Views: the group tab strip (tabs only) over one book of the five main views.
  viewsPanel_ = new wxPanel(this);
  strip_ = new wxAuiNotebook(viewsPanel_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                                 wxAUI_NB_CLOSE_BUTTON);
  // The strip above has tabs with tiny dummy pages. The real views live in this book, and which of
  // them is shown depends on the view mode, not on the group tab.
  views_ = new wxSimplebook(viewsPanel_, wxID_ANY);
  // Every view keeps the page's size, the hidden ones too, so a mode switch needs no layout.
  views_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    const wxSize size = views_->GetClientSize();
    for (std::size_t i = 0; i < views_->GetPageCount(); ++i) views_->GetPage(i)->SetSize(size);
  });
  listWindow_ = new AccountListWindow(views_, *list_);
  views_->AddPage(listWindow_, W(LoadResString(348)), true);
  // The book's page number equals the view mode, because page 0 is the account list. campaigns_
  // has no entry for mode 0, so mode 1 is found at index 0.
  for (int mode = 1; mode <= 4; ++mode) {
    CampaignsWindow* view = new CampaignsWindow(views_, mode, *this);
    view->onHeaderMenu = [this](const wxPoint& p) { ShowHeaderMenu(p); };
    // Compare flags are the same in all five views.
    for (int id = 20; id <= 40; ++id) view->view().grid().SetCompareFlag(id, list_->grid().CompareFlag(id));
    campaigns_[static_cast<std::size_t>(mode - 1)] = view;
    views_->AddPage(view, wxString::Format("%d", mode));
  }
  listWindow_->facts = [this] { return Facts(); };
  listWindow_->onItemMenu = [this](const wxPoint& p) { ShowItemMenu(p); };
  listWindow_->onHeaderMenu = [this](const wxPoint& p) { ShowHeaderMenu(p); };
  listWindow_->onNotAvailable = [this](int id) { NotAvailable(id); };
  listWindow_->onProperties = [this] { OnProperties(); };
  listWindow_->cancelJob = [this](std::int64_t id) { return jobs_->CancelAccount(id); };
  // The window shows a copy: the account's next download deletes its files as it starts.
  listWindow_->jobLogFile = [this](std::int64_t id) {
    const std::string copy = platform::CopyJobLogForViewing(id, app_.folders().dataDir).string();
    // An empty path means that no copy was made. The text then depends on whether a download of
    // the account is running, since a starting download takes the old result away.
    if (copy.empty())
      ShowMessageBox(LoadResString(kCaptionProgram),
                     LoadResString(jobs_->IsAccountRunning(id) ? kTextResultWentWithDownload : kTextNoResultFile),
                     MB_ICONINFORMATION);
    return copy;
  };
  listWindow_->openFile = [this](const std::string& path) { OpenFileInBrowserWindow(path); };
  listWindow_->view()->rowTooltip = [this](const TreeRow* row) { return list_->RowTooltip(row); };
  listWindow_->properties = this;
  // tabs_ is created further down. The lambda reads the member when it is called, not now.
  listWindow_->selectBottomPage = [this](int page) { tabs_->SetSelection(page); };
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(strip_, 0, wxEXPAND);
  sizer->Add(views_, 1, wxEXPAND);
  viewsPanel_->SetSizer(sizer);

  strip_->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGING, &CMainFrame::OnGroupTabChanging, this);
  strip_->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, [this](wxAuiNotebookEvent& e) {
    // The strip never closes a page by itself: the event is vetoed and GroupTabs decides after the
    // event has ended, when the strip may be changed.
    e.Veto();
    CallAfter([this] { groupTabs_->OnCloseButton(); });
  });
  strip_->Bind(wxEVT_AUINOTEBOOK_END_DRAG, &CMainFrame::OnGroupTabDragDone, this);
  strip_->Bind(wxEVT_AUINOTEBOOK_TAB_RIGHT_UP, [this](wxAuiNotebookEvent& e) {
    // The menu opens only on the current tab, because its commands act on the active group. A
    // right click on another tab does nothing.
    if (e.GetSelection() != strip_->GetSelection()) return;
    std::unique_ptr<wxMenu> menu(BuildGroupTabMenu());
    PopupMenu(menu.get());
  });

  tabs_ = new CTabView(this, *this);
  tabs_->onPageChanged = [this] {
    // Marked first, since a page that counts as up to date would ignore the refresh.
    tabs_->MarkOutOfDate();
    RefreshActiveTab();
  };

  aui_.AddPane(viewsPanel_, wxAuiPaneInfo().Name("views").CenterPane().PaneBorder(false));
  aui_.AddPane(tabs_, wxAuiPaneInfo()
                          .Name("tabs")
                          .Bottom()
                          .CaptionVisible(false)
                          .CloseButton(false)
                          .Floatable(false)
                          .Movable(false)
                          .PaneBorder(false)
                          .MinSize(wxSize(-1, BottomPaneMinHeight()))
                          .BestSize(wxSize(-1, DefaultBottomPaneHeight(GetSize().y, BottomPaneMinHeight()))));
  // Needs the views, because the column menu is filled from the grid of the active one.
  RebuildColumnMenus();
}

int CMainFrame::BottomPaneMinHeight() const {
  // The chart page's minimum size (its chart's height among it) with the page tabs; a
  // layout stored with a smaller pane is opened at this height.
  return tabs_->CalcSizeFromPage(tabs_->chartPage()->GetBestSize()).y;
}

void CMainFrame::RestoreLayout() {
  // Get(false) does not create a configuration. Without one the panes keep the places they were
  // given when they were added.
  wxConfigBase* config = wxConfigBase::Get(false);
  if (config) {
    wxPersistentRegisterAndRestore(this, "MainFrame");
    wxString perspective;
    // A layout stored without a number reads as 0 and so counts as older.
    const long version = config->ReadLong("/Layout/Version", 0);
    if (config->Read("/Layout/Perspective", &perspective) && !perspective.empty()) {
      // The second argument puts off the update of the windows, so the corrections below are made
      // first and the single Update at the end shows the result.
      aui_.LoadPerspective(perspective, false);
      if (version < kLayoutVersion) {
        // A layout of an older version: the analyze bar goes right of the period bar.
        wxAuiPaneInfo& period = aui_.GetPane("period");
        // With the period bar in row 0 at position 0, the analyze bar goes to row 0, position 1.
        aui_.GetPane("analyze").Top().Row(period.dock_row).Position(period.dock_pos + 1).Show();
      }
    }
    config->Write("/Layout/Version", static_cast<long>(kLayoutVersion));
  }
  // Hidden whatever the stored layout says.
  aui_.GetPane("fifth").Hide();
  // A stored layout brings the minimum it was saved with: the pages' own comes back.
  aui_.GetPane("tabs").MinSize(wxSize(-1, BottomPaneMinHeight()));
  aui_.Update();
}

void CMainFrame::SaveLayout() {
  wxConfigBase* config = wxConfigBase::Get(false);
  // In full screen the panes are hidden on purpose. Storing that state would bring the next start
  // up without bars, so nothing is written and the last stored layout stays.
  if (!config || fullScreen_) return;
  config->Write("/Layout/Perspective", aui_.SavePerspective());
  config->Write("/Layout/Version", static_cast<long>(kLayoutVersion));
  config->Flush();
}

// ---- start-up load ----

bool CMainFrame::LoaderConnection::ReleaseDatabase() {
  // Until the loader has delivered its ids its thread may still be reading, so the release is
  // refused. Afterwards dropping the loader closes the connection.
  if (!frame_.loaderDelivered_) return false;
  frame_.loader_.reset();  // the thread has ended: joined, its connection closed
  return true;
}

// The first fill of the window, run once from the event loop. The settings come first, because the
// list, fonts, row heights and day timer depend on them. The scheduled amounts follow, then the
// hourly work and the exporter.
void CMainFrame::OnStartupLoad() {
  wxBusyCursor busy;
  // Registered before the loader starts, so a replacement of the database can ask for the loader's
  // connection as soon as there is one.
  DatabaseConnections().Register(&loaderConnection_);
  loader_ = std::make_unique<StartupLoader>(reactor_, app_.folder(), app_.keys(),
                                            [this](std::vector<std::int64_t> ids) { OnStartupLoaded(std::move(ids)); });
  ApplySettings(true);
  const int page = BottomPageFromSetting(GetSettingText(app_.settings(), kSettingBottomPage), CTabView::kPageCount);
  // Page 0 is already selected. Another page sends a change event, which marks the pages and
  // refreshes the new one.
  if (page > 0) tabs_->SetSelection(page);
  SetViewMode(0);
  ApplyAllScheduledAmounts(app_.db(), dayWatch_.Today(HourOffset()), *this);
  // Notes that today's amounts have been applied, so the clock check does not run the day's work
  // again. The answer of JumpSeen is dropped, as ApplySettings has just set the day timer from the
  // clock.
  dayWatch_.MarkRun(HourOffset());
  dayWatch_.JumpSeen();
  hourlyTimer_.Start(kHourMs);
  clockTimer_.Start(kClockCheckMs);
  DecideAdultPrograms(app_.db(), app_.settings());
  // The timer first fires after an hour, so the backup and the rates check are run once by hand at
  // the start.
  HourlyWork();
  exporter_->Start([this] { reactor_.CallAfter([this] { OnExportFinished(); }); }, app_.folder(), app_.keys());
  startupLoaded_ = true;
  RepaintNow();
}

void CMainFrame::OnStartupLoaded(std::vector<std::int64_t> ids) {
  // Set first: from here on ReleaseDatabase may drop the loader.
  loaderDelivered_ = true;
  jobs_->OnStartupLoaded(ids);
  // The automatic download needs the setting and is held back by the start switch. It is sent as a
  // menu command, so it takes the same path as a click on Start.
  if (!app_.switches().noDownload && GetSettingInt(app_.settings(), kSettingAutoDownload, 0) != 0) {
    CallAfter([this] {
      wxCommandEvent start(wxEVT_MENU, MenuIdOf(cmd::kStartDownload));
      ProcessWindowEvent(start);
    });
  }
}

// Brings the models and windows in line with the settings, at the start, after the options dialog
// and after a restore. The font comes before the compare mode, because SetCompareMode uses the row
// height measured from it. The bars are fitted towards the end, when their texts are known.
void CMainFrame::ApplySettings(bool first) {
  CStatInfoList& settings = app_.settings();
  LoadSettings(settings, app_.db());

  ShowMobileSyncMark();
  ApplyStatisticsFont();

  list_->SetGroupCurrency(GetSettingInt(settings, kSettingMainCurrency, 0));
  list_->ApplySettings();
  if (GridColumn* c = list_->grid().Column(0)) c->hideInactive = GetSettingInt(settings, kSettingHideInactive, 0) != 0;
  // The first application fills the list (rebuild, refill, all accounts).
  SetCompareMode(compareMode(), first);
  if (GetSettingInt(settings, kSettingHideInactive, 0) != 0) {
    // The filter is applied with ready off, and ready is on again before the totals are computed.
    // Hiding inactive lines is thus settled before anything is summed.
    list_->ready = false;
    list_->ReapplyFilters(false);
    list_->ready = true;
    list_->ComputeTotals(true);
  }
  tabs_->MarkOutOfDate();
  RefreshActiveTab();
  // Started again on each call, since a changed hour offset moves the day boundary.
  dayTimer_.StartOnce(dayWatch_.TimerMs(HourOffset()));
  // The notifier is created after the mail queue and released before it, so this one test covers
  // both.
  if (notifier_) {
    notifier_->LoadTemplates(app_.folder());
    ApplyMailSettings(*mail_, settings);
  }
  ScheduleDailyReport(false);
  FitBarPanes();
  ScheduleRepaint();
}

// The bars' texts can change their width, and a loaded layout brings the sizes it was saved with.
// The panels are therefore measured afresh and their panes get that as both best and minimum size,
// which keeps controls from being cut off.
void CMainFrame::FitBarPanes() {
  periodBar_->ShowModel();
  compareBar_->ShowModel();
  for (auto [name, panel] : {std::pair<const char*, wxWindow*>{"period", periodBar_}, {"compare", compareBar_}}) {
    panel->GetSizer()->SetSizeHints(panel);
    aui_.GetPane(name).BestSize(panel->GetBestSize()).MinSize(panel->GetBestSize());
  }
  aui_.Update();
}

void CMainFrame::OnOptions(int mode) {
  // When the dialog returns false nothing is applied again.
  if (!ShowOptionsDialog(this, app_.settings(), app_.db(), mode)) return;
  ApplySettings();
  // Setting 108 may have moved the day: the preset follows.
  periodBar_->ApplySelectedPreset(false);
}

void CMainFrame::OnProperties() {
  RunPropertiesCommand(*list_, app_.db(), *this);
  ScheduleRepaint();
}

void CMainFrame::ApplyStatisticsFont() {
  const std::optional<wxFont> font = StatisticsFont(GetSettingText(app_.settings(), kSettingStatsFont));
  wxGrid* grid = listWindow_->view()->grid();
  const wxFont use = font ? *font : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  grid->SetDefaultCellFont(use);
  grid->SetLabelFont(use);
  // The text is measured with the grid's own device context, so the result fits the screen it is
  // drawn on.
  wxClientDC dc(grid);
  dc.SetFont(use);
  const int measured = dc.GetTextExtent("Yg").y;
  // The column widths of the table suit a small font (8 points at 96 DPI, about 5.3
  // pixels a letter); a larger font widens them in step.
  const double letter = dc.GetTextExtent("abcdefghijklmnopqrstuvwxyz").x / 26.0;
  // If the alphabet is 208 pixels wide, a letter takes 8 and the scale is 8 / 5.3, about 1.5. The
  // lower bound keeps small fonts from narrowing the columns; the upper one stops the widening at
  // three times.
  const double scale = std::clamp(letter / 5.3, 1.0, 3.0);
  listWindow_->view()->SetColumnScale(scale);
  for (CampaignsWindow* view : campaigns_) {
    view->gridView()->grid()->SetDefaultCellFont(use);
    view->gridView()->grid()->SetLabelFont(use);
    view->gridView()->SetColumnScale(scale);
  }
  FontDescription description;
  // The second decode cannot fail: font has a value only after the same bytes were decoded in
  // StatisticsFont.
  if (font) description = *DecodeCellFont(GetSettingText(app_.settings(), kSettingStatsFont));
  else description.height = -1;  // measure the default font
  int height = GetRowHeightForFont(description, measured, false);
  // A height below 13 becomes 12, so 9 is raised to 12 and 13 stays. SetCompareMode passes the
  // result to the five views.
  if (height < 13) height = 12;
  baseRowHeight_ = height;
}

// ---- view mode, compare mode, bottom tabs, status pane ----

void CMainFrame::SetViewMode(int mode) {
  // A mode outside 0 to 4 changes nothing; the book has just these five pages.
  if (mode < 0 || mode > 4) return;
  // ChangeSelection sends no page event, so the steps below are the one reaction to a switch.
  views_->ChangeSelection(static_cast<std::size_t>(mode));
  // The pane takes the new mode before the menus and the status text are made, since both ask it
  // for the active view.
  const bool programMenu = pane_->SetViewMode(mode);
  menus_.bar->EnableTop(1, programMenu);
  analyzeBar_->SetViewMode(mode);
  if (mode == 0) listWindow_->view()->grid()->SetFocus();
  RebuildColumnMenus();
  UpdateStatusPane();
  tabs_->MarkOutOfDate();
  RefreshActiveTab();
}

// False while the bars do not exist yet, because the list can ask during construction.
bool CMainFrame::compareMode() const { return compareBar_ && compareBar_->compare().compareOn(); }

// ---- printing ----

std::unique_ptr<TreeGridPrintout> CMainFrame::MakePrintout() {
  const PeriodSelection p = GetPeriodSelection();
  std::string title = LoadResString(kCaptionProgram) + ": " + FormatShortDate(p.first) + " - " + FormatShortDate(p.last);
  if (compareMode()) title += " / " + FormatShortDate(p.compareFirst) + " - " + FormatShortDate(p.compareLast);
  PrintTable table = TreeGridPrintTable(ActiveGrid().grid(), std::move(title));
  TreeGridPrintout::ChooseOrientation(table, pageSetup_);
  auto printout = std::make_unique<TreeGridPrintout>(std::move(table), pageSetup_);
  // A print to file never writes over a file the program lives on.
  printout->SetOutputCheck([this](const std::string& path) {
    // An empty refusal lets the print go on. Otherwise the reason is shown, and returning false
    // stops the output to that path.
    const std::string refusal = RefuseOwnFile(path, {app_.folder(), app_.keys().KeyFilePath()});
    if (!refusal.empty()) ShowMessage(refusal, kCaptionError, MB_ICONERROR);
    return refusal.empty();
  });
  return printout;
}

void CMainFrame::PrintView() {
  const std::unique_ptr<TreeGridPrintout> printout = MakePrintout();
  StartPrintToFileAtHome(pageSetup_.GetPrintData());
  wxPrintDialogData data(pageSetup_.GetPrintData());
  wxPrinter printer(&data);
  // The printer settings are kept for the next print only when this one went through. A cancelled,
  // failed or refused print leaves pageSetup_ as it was.
  if (printer.Print(this, printout.get(), true) && !printout->refused())
    pageSetup_.SetPrintData(printer.GetPrintDialogData().GetPrintData());
}

void CMainFrame::PreviewView() {
  std::unique_ptr<TreeGridPrintout> printout = MakePrintout();
  // Read before release() gives the printout away.
  const wxString title = printout->GetTitle();
  StartPrintToFileAtHome(pageSetup_.GetPrintData());
  wxPrintDialogData data(pageSetup_.GetPrintData());
  // wxPrintPreview takes over two printouts, one for the screen and one for printing from the
  // preview, so both are released to it. Deleting the preview deletes them too.
  auto* preview = new wxPrintPreview(printout.release(), MakePrintout().release(), &data);
  if (!preview->IsOk()) {
    delete preview;
    return;
  }
  auto* window = new wxPreviewFrame(preview, this, title, wxDefaultPosition, FromDIP(wxSize(900, 700)));
  window->Initialize();
  window->Show();
}

PeriodSelection CMainFrame::GetPeriodSelection() {
  // The list may ask before the bars exist (while the frame is being made).
  if (!periodBar_ || !compareBar_) return {};
  return PeriodSelectionOf(periodBar_->period(), compareBar_->compare());
}

// Sets the check mark and row heights before the list is refreshed, so the rows are laid out for
// the mode they will be shown in. With reload the lines are rebuilt as well.
void CMainFrame::SetCompareMode(bool on, bool reload) {
  compareBar_->SetCompareChecked(on);
  listWindow_->SetRowHeight(baseRowHeight_, on);
  for (CampaignsWindow* view : campaigns_) view->SetRowHeight(baseRowHeight_, on);
  pane_->RefreshAccountList(reload, true, false, 0);
  ScheduleRepaint();
}

void CMainFrame::RefreshActiveTab() {
  status_->SetStatusPaneText(wxString());
  tabs_->RefreshShown();
}

DatabaseReplaceContext CMainFrame::ReplaceContext() {
  // The replacement can ask for the program to close. CloseWindow only queues that, so the code
  // doing the replacement finishes first.
  DatabaseReplaceContext context = app_.ReplaceContext([this] { CloseWindow(); });
  // Busy workers are waited for with a box that names them and how each ends, and that
  // the user may cancel; after two minutes the replacement gives up on its own. While
  // it names downloads, its End Downloads ends them at once.
  context.waitBusy = [this](const std::function<std::string()>& holding) {
    // holding() names who still uses the database; an empty answer means that nobody does. The
    // returned bool tells the caller whether the wait succeeded.
    std::string held = holding();
    // Downloads that are already ending count too, as they may still hold the file.
    const auto downloads = [this] { return !jobs_->jobs().empty() || jobs_->endingJobs() > 0; };
    const auto text = [&](const std::string& what) {
      std::string words = FormatResString(kTextWaitingForWorkers, {what});
      if (downloads()) words += "\r\n" + LoadResString(kTextEndDownloadsNow);
      wxString shown = W(words);
      // The resource texts use "\r\n", while the wx label wants a plain "\n".
      shown.Replace("\r\n", "\n");
      return shown;
    };
    wxProgressDialog dialog(W(LoadResString(kCaptionProgram)), text(held), 100, this,
                            wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_CAN_SKIP | wxPD_ELAPSED_TIME);
    // The box's Skip button (its one button beside Cancel) is End Downloads.
    wxWindow* end = nullptr;
    // wxProgressDialog offers no access to its Skip button, so it is found as the child button
    // whose id is not Cancel.
    for (wxWindow* child : dialog.GetChildren())
      if (dynamic_cast<wxButton*>(child) && child->GetId() != wxID_CANCEL) end = child;
    if (end) end->SetLabel(W(LoadResString(kTextEndDownloadsButton)));
    dialog.Fit();
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The loop ends in four ways: the workers are done, the user cancels, two minutes pass, or a
    // termination cancels the open dialogs. Only the first returns true.
    while (std::chrono::steady_clock::now() < until && !modals_->cancelling()) {
      if (end) end->Show(downloads());
      wxMilliSleep(100);
      const std::string now = holding();
      if (now.empty()) return true;
      const bool changed = now != held;
      held = now;
      bool skipped = false;
      // Pulse also lets the dialog handle its events and returns false after Cancel. An empty text
      // leaves the shown one alone, so the label is set only when the list of workers has changed.
      if (!(changed ? dialog.Pulse(text(held), &skipped) : dialog.Pulse(wxEmptyString, &skipped))) return false;
      // End Downloads does not leave the loop: the wait goes on until the killed jobs have let go
      // of the database.
      if (skipped) jobs_->KillAllJobs();
      if (changed) dialog.Fit();
    }
    return false;
  };
  context.processWords = [this](pid_t pid) { return jobs_->ProcessWords(pid); };
  return context;
}

bool CMainFrame::StopDownloadsForRestore() {
  const std::string running = jobs_->RunningNames();
  // With no download running there is nothing to ask, and the restore may go on.
  if (running.empty()) return true;
  if (ShowMessageBox({}, FormatResString(kTextStopDownloadsToRestore, {running}), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  // Stopped only: the scheduler keeps its timer for after the restore.
  std::vector<std::int64_t> accounts;
  // The ids are collected before the first cancel, because a cancel may change the list being
  // walked. Jobs with a stop time are ending already and are left out.
  for (const auto& job : jobs_->jobs())
    if (job->stopTime == 0) accounts.push_back(job->accountId);
  for (const std::int64_t id : accounts) jobs_->CancelAccount(id);
  // True means that the stop was asked for, not that the downloads have ended. The wait in
  // ReplaceContext covers the rest.
  return true;
}

void CMainFrame::RestoreStats() {
  // From the moment Restore Stats is chosen no download starts (the dialogs and boxes
  // let the timers and the start-up's automatic download run); afterwards the
  // scheduler starts what is due. A download that runs anyway (the menu offered the
  // command as it started, or it began while the file dialog was open) is named, and
  // stopped when the user wants the restore still; the file is replaced once the
  // stopped ones have ended (the wait names each).
  struct Hold {
    // The destructor frees the scheduler and clears restoring_ on each way out, also when the user
    // declines or the restore fails.
    CMainFrame& frame;
    ~Hold() {
      frame.jobs_->HoldScheduler(false);
      frame.restoring_ = false;
    }
  } hold{*this};
  jobs_->HoldScheduler(true);
  // CloseOnTermination reads this flag: during a restore it cancels the open dialogs and does not
  // just wait for the user.
  restoring_ = true;
  if (!StopDownloadsForRestore()) return;
  if (RestoreStatsCommand(this, ReplaceContext(), app_.db().databaseKey(), true, options_.chooseFile, {},
                          [this] { return StopDownloadsForRestore(); }) != RestoreResult::kRestored)
    return;
  jobs_->ForgetFailures();
  // Everything shown came from the replaced file: settings, currencies, groups and the
  // lines are read again from the restored one (a rebuild drops the lines it lacks).
  LoadCurrencies(app_.db());
  ApplySettings();
  groupTabs_->Load();
  // Rebuilt by force, so the strip's pages are made anew for the restored groups even if their
  // names look the same.
  SyncGroupStrip(true);
  pane_->ApplyGroupFilterAndRedraw(groupTabs_->ActiveGroupId());
  RefreshAccountList(true, true, true, 0);
  tabs_->MarkOutOfDate();
  RefreshActiveTab();
  UpdateStatusPane();
  RepaintNow();
}

void CMainFrame::ReloadAll(bool force) {
  pane_->RefreshAccountList(false, true, force, 0);
  tabs_->MarkOutOfDate();
  RefreshActiveTab();
  ScheduleRepaint();
}

// Asks the account list alone, because the compare flags are kept the same in the five views.
bool CMainFrame::HasCompareColumns() {
  for (int id = 20; id <= 40; ++id)
    if (list_->grid().CompareFlag(id)) return true;
  return false;
}

void CMainFrame::ShowInformation(const std::string& text, const std::string& caption) {
  ShowMessageBox(caption, text, MB_ICONINFORMATION);
}

void CMainFrame::SetStatusPaneText(const std::string& text) { status_->SetStatusPaneText(W(text)); }

// Builds the text in three layers. The base is the focused line of the active view, a job notice
// goes in front of it, and while the File menu is open the reason for its greyed commands replaces
// both. Without a focused row a campaign view gives an empty base.
void CMainFrame::UpdateStatusPane() {
  status_->SetStatusPaneText(wxString());
  std::string text;
  if (CampaignsWindow* view = ActiveCampaigns()) {
    if (TreeRow* focus = view->view().grid().focus()) text = view->view().GetDisplayPath(focus);
  } else {
    text = list_->StatusPaneText();
  }
  if (!jobNotice_.empty()) text = jobNotice_ + (text.empty() ? "" : "   " + text);
  // The File menu open: why Backup Stats and Restore Stats are greyed out, as long as
  // they are.
  if (fileMenuOpen_)
    if (std::string why = BackupRestoreWaitText(Facts()); !why.empty()) text = std::move(why);
  SetStatusText(W(text), MainStatusBar::kText);
}

void CMainFrame::SelectionChanged() {
  tabs_->MarkOutOfDate();
  RefreshActiveTab();
}

void CMainFrame::ReloadFinished() { analyzeBar_->SetRefreshEmphasis(false); }

// ---- timers and the day boundary ----

void CMainFrame::DayBoundaryTimerProc() {
  // The timer is a one-shot, so the next boundary is set before the day's work begins.
  dayTimer_.StartOnce(dayWatch_.TimerMs(HourOffset()));
  // Records this run, so the clock check does not find the same day due a second time.
  dayWatch_.MarkRun(HourOffset());
  ApplyAllScheduledAmounts(app_.db(), dayWatch_.Today(HourOffset()), *this);
  // A preset moves to the new day (and the list and pages follow); other periods are
  // read again.
  periodBar_->ApplySelectedPreset(true);
}

void CMainFrame::CheckDayBoundary() {
  // Asked on each check, whether or not the day is due, so a jump seen now is not left for a later
  // check.
  const bool jumped = dayWatch_.JumpSeen();
  if (dayWatch_.Due(HourOffset())) {
    // Covers a clock that was moved past the boundary while the day timer was still waiting.
    DayBoundaryTimerProc();
  } else if (jumped) {
    dayTimer_.StartOnce(dayWatch_.TimerMs(HourOffset()));  // from the wall clock again
  }
}

void CMainFrame::HourlyWork() {
  const int mode = GetSettingInt(app_.settings(), kSettingBackupMode, 0);
  // The folder and the mode are copied into the callbacks, which run after this method has
  // returned.
  const std::string folder = app_.folder();
  // A copy still running (a large database, "Backup Stats") leaves this hour's to the next.
  if (mode != kBackupNone)
    backups_.Start(
        folder, app_.keys(),
        [folder, mode](CStatsData& db, const BackupRetry& retry) { BackupDatabase(db, folder, mode, retry); },
        [this](const std::string& error) {
          // No box once the window is closing.
          reactor_.CallAfter([this, error] {
            if (!tornDown_) backup_.Report(error);
          });
        });
  CheckReferenceRates();
}

void CMainFrame::BackupStatsCommand() {
  const std::string folder = app_.folder();
  // The dialog opens in the home folder: the data folder, like every folder the
  // program keeps files in, takes no backup (db/OwnFiles.h).
  const std::string home = wxGetHomeDir().utf8_string();
  // The options can replace the file dialog with a function of their own. An empty path from
  // either means that the user chose nothing.
  const std::string path = options_.chooseSaveFile
                               ? options_.chooseSaveFile("", home, "zbbackup.db", "Zembo Stats Data (*.db)|*.db")
                               : ChooseBackupPath(this, home);
  if (path.empty()) return;
  backups_.Start(
      folder, app_.keys(), [path](CStatsData& db, const BackupRetry& retry) { BackupDatabaseTo(db, path, retry); },
      [this, path](const std::string& error) {
        reactor_.CallAfter([this, error, path] {
          // The call was queued and can arrive when the teardown has begun; neither the status bar
          // nor a box is wanted then.
          if (tornDown_) return;
          // The status bar keeps the outcome after the box is gone.
          if (error.empty()) SetStatusText(W(FormatResString(kTextBackupMadeAt, {path})), MainStatusBar::kText);
          ShowBackupStatsResult(error);
        });
      });
}

void CMainFrame::CheckReferenceRates() {
  const std::string url = ReferenceRatesUrl(app_.settings());
  // An empty address means there is nothing to fetch from, and a fetch still running is not joined
  // by a second.
  if (url.empty() || ratesFetch_.running()) return;
  if (!ReferenceRatesDue(app_.settings(), dayWatch_.Today(HourOffset()))) return;
  const std::int64_t now = clock_.WallSeconds();
  // At most one try in 86400 seconds, although the hourly timer calls this 24 times a day. 0 means
  // that this run has not tried yet.
  if (ratesAttempt_ != 0 && now - ratesAttempt_ < 86400) return;
  // Noted before the fetch starts, so a failed try counts as well and is not repeated each hour.
  ratesAttempt_ = now;
  ratesFetch_.Start(url, [this, url](std::optional<ReferenceRates> rates, std::string why) {
    // The rates and the reason are moved into the queued call, which is mutable so they can be
    // moved on from there.
    reactor_.CallAfter([this, url, rates = std::move(rates), why = std::move(why)]() mutable {
      OnReferenceRates(std::move(rates), why, url);
    });
  });
}

void CMainFrame::OnReferenceRates(std::optional<ReferenceRates> rates, const std::string& why,
                                  const std::string& url) {
  // A failed fetch is logged and the rates in use stay as they are; no box disturbs the user over
  // a background task.
  if (!rates) {
    WriteLog("Exchange rates: " + url + " not used: " + why);
    return;
  }
  const std::string error = ApplyReferenceRates(app_.db(), app_.settings(), *rates, dayWatch_.Today(HourOffset()),
                                                [](const std::string& line) { WriteLog("Exchange rates: " + line); });
  if (!error.empty()) {
    WriteLog("Exchange rates: " + url + " not used: " + error);
    return;
  }
  WriteLog("Exchange rates of " + FormatShortDate(rates->newestDay()) + " taken from " + url);
  // Every converted amount may have changed, and the paid totals were recounted: the
  // lines are read again with their payout values.
  RefreshAccountList(true, true, true, 0);
  tabs_->MarkOutOfDate();
  RefreshActiveTab();
}

void CMainFrame::ApplyScheduledAmountsOf(std::int64_t accountId) {
  ApplyScheduledAmounts(app_.db(), dayWatch_.Today(HourOffset()), accountId, *this);
}

// Without the setting the program's day is shifted by -8 hours.
int CMainFrame::HourOffset() const { return GetSettingInt(app_.settings(), kSettingHourOffset, -8); }
int CMainFrame::WeekType() const { return GetSettingInt(app_.settings(), kSettingWeekType, 0); }

// ---- the account list's host ----

std::vector<CProgramItem*> CMainFrame::AccountLines() {
  // Collects the lines directly under each group row, not the ones nested below them. A group
  // without a row is passed over.
  std::vector<CProgramItem*> lines;
  for (auto& group : list_->tree().groups) {
    const TreeRow* groupRow = CZbTreeGrid::RowOf(*group);
    if (!groupRow) continue;
    for (const auto& child : groupRow->children())
      if (CProgramItem* line = CZbTreeGrid::ItemOf(child.get())) lines.push_back(line);
  }
  return lines;
}

CProgramItem* CMainFrame::FindLine(std::int64_t accitemId) { return list_->tree().FindLine(accitemId); }

void CMainFrame::LineChanged(CProgramItem& line) {
  list_->SetItemProgress(line, line.downloadState, true);
  UpdateStatusPane();
}

void CMainFrame::ReloadAccount(std::int64_t accountId, bool refill) {
  list_->Reload(accountId, true, refill, false);
  ScheduleRepaint();
}

void CMainFrame::ResortAccountList() {
  pane_->ResortAccountList();
  ScheduleRepaint();
}

void CMainFrame::RefreshAccountStats(std::int64_t accitemId) {
  CProgramItem* line = FindLine(accitemId);
  if (!line) return;
  // With the setting on, its default, the new statistics are read at once. Otherwise the Refresh
  // button is emphasised, and ReloadFinished takes that away after the next reload.
  if (GetSettingInt(app_.settings(), kSettingReloadAfterJob, 1) != 0) {
    list_->ReloadAccountStats(line->info.account.account_id);
    ScheduleRepaint();
  } else {
    analyzeBar_->SetRefreshEmphasis(true);
  }
}

void CMainFrame::NotifyJobResult(CProgramItem& owner, const CStatRow& summary) {
  ++notifications_;
  const std::int64_t accountId = owner.info.account.account_id;
  if (notifier_) notifier_->NotifyJobResult(owner, summary);
  // The selected account's statistics changed: the bottom pages load again, and the
  // status pane tells how the download ended.
  for (TreeRow* row : list_->grid().SelectedRows()) {
    const CProgramItem* line = CZbTreeGrid::ItemOf(row);
    if (line && line->info.account.account_id == accountId) {
      SelectionChanged();
      // One match is enough: the pages are refreshed once even if several selected rows belong to
      // the account.
      break;
    }
  }
  UpdateStatusPane();
}

void CMainFrame::NotifyNewPayment(CProgramItem& line, std::int64_t amount) {
  if (notifier_) notifier_->NotifyNewPayment(line, amount);
}

void CMainFrame::ShowJobStatus(const JobStatus& status) {
  // Present turns the job state into what the status bar shows and also decides, from the last
  // synchronisation and the interval, whether a new one is due.
  const JobStatusDisplay d = jobStatus_.Present(status, clock_.WallSeconds(),
                                                GetSettingInt(app_.settings(), kSettingMobileSync, 0) != 0,
                                                lastSync_, GetSettingInt(app_.settings(), kSettingInterval, 240));
  status_->ShowJobs(d);
  // Stored before UpdateStatusPane runs below, as that puts the notice in front of the line's
  // text.
  jobNotice_ = status.notice;
  // A menu open now greys Backup Stats and Restore Stats the moment a download starts.
  if (wxMenuBar* bar = GetMenuBar()) bar->UpdateMenus();
  // A job that started or ended may be the focused line's: its start or end shows now.
  UpdateStatusPane();
  if (d.startSync) StartMobileSync();
}

// ---- services: mobile synchronisation, export, update, problem report, daily report ----

void CMainFrame::StartMobileSync() {
  // One upload at a time; a request made meanwhile is dropped, not queued.
  if (sync_.running()) return;
  std::map<std::int64_t, int> states;
  // merge does not replace an existing key, so an account found in two groups keeps the state from
  // the first.
  for (const auto& group : list_->tree().groups) states.merge(CollectDownloadStates(group->subItems));
  MobileSyncJob job = MakeMobileSyncJob(app_.folder(), app_.keys(), app_.settings(), std::move(states),
                                        app_.folders().resourceDir);
  // The button is disabled only if the upload really started, because OnSyncFinished is what
  // enables it again.
  if (sync_.Start(std::move(job), [this] { reactor_.CallAfter([this] { OnSyncFinished(); }); }))
    status_->mobileButton()->Disable();
}

void CMainFrame::OnSyncFinished() {
  // Set after a failure as well, so the next automatic try is counted from this one.
  lastSync_ = clock_.WallSeconds();
  // The log and the stored outcome never hold the upload's passwords, should an answer
  // quote them.
  const SecretMask mask({GetSettingText(app_.settings(), 142), GetServiceAccount(app_.settings()).password});
  // Masked before the text goes anywhere; the log, the settings and the tooltip get the masked
  // form.
  const std::string error = mask.Apply(sync_.errorText());
  if (!error.empty()) WriteLog("Mobile synchronization failed: " + error);
  // Kept for the button after the next start too.
  const std::string outcome = FormatMobileSyncOutcome({lastSync_, error});
  // Changed in memory as well as in the database, since ShowMobileSyncMark reads the list in
  // memory.
  SetSettingText(app_.settings(), kSettingMobileLastRun, outcome);
  if (!app_.db().WriteSetting(kSettingMobileLastRun, outcome)) WriteLog("#msyo");
  status_->mobileButton()->Enable();
  ShowMobileSyncMark();
}

void CMainFrame::ShowMobileSyncMark() {
  const MobileSyncOutcome last = ParseMobileSyncOutcome(GetSettingText(app_.settings(), kSettingMobileLastRun));
  const std::string& error = last.error;
  const MobileSyncMark mark =
      GetMobileSyncMark(GetSettingInt(app_.settings(), kSettingMobileSync, 0) != 0, last.time, error);
  int id = bitmap::kMobileOff;
  switch (mark) {
    case MobileSyncMark::Off: id = bitmap::kMobileOff; break;
    case MobileSyncMark::On: id = bitmap::kMobileOn; break;
    case MobileSyncMark::Synced: id = bitmap::kMobileSynced; break;
    case MobileSyncMark::Failed: id = bitmap::kMobileSyncFailed; break;
  }
  wxBitmap icon;
  if (LoadBitmapForDpi(icon, id)) status_->SetMobileBitmap(icon);
  // The tooltip is set only for the two marks that follow a finished run: the error if there was
  // one, else the time of the run.
  if (mark == MobileSyncMark::Synced || mark == MobileSyncMark::Failed)
    status_->mobileButton()->SetToolTip(W(error.empty() ? LastSyncTip(last.time) : error));
}

void CMainFrame::OnExportFinished() {
  // The call is queued by the worker's callback and may arrive after the teardown has released the
  // exporter.
  if (!exporter_) return;
  std::string log;
  bool success = false;
  // The loop below empties the queue of results, and the tip ends up with the log of the last one.
  wxString tip;
  while (exporter_->TakeResult(log, success)) tip = W(log);
  const int state = exporter_->state();
  wxBitmap bitmap;
  LoadBitmapForDpi(bitmap, state == kExportSucceeded ? bitmap::kExporterState1
                           : state == kExportFailed  ? bitmap::kExporterState2
                                                     : bitmap::kExporter);
  status_->SetExporterBitmap(bitmap, tip);
}

void CMainFrame::SyncSelected() {
  if (!exporter_) return;
  // Remembers the accounts already queued. Each selected row is first followed up to its top-level
  // line, so two sub-lines of account 7 enqueue 7 once.
  std::vector<std::int64_t> done;
  for (TreeRow* row : list_->grid().SelectedRows()) {
    CProgramItem* line = CZbTreeGrid::ItemOf(row);
    while (line && !line->IsTopLevelProgram()) line = line->parent;
    // Rows that lead to no top-level line, such as a group row, are passed over.
    if (!line) continue;
    const std::int64_t id = line->info.account.account_id;
    if (std::find(done.begin(), done.end(), id) != done.end()) continue;
    done.push_back(id);
    exporter_->Enqueue(id);
  }
}

void CMainFrame::RunUpdate() {
  // The update opens dialogs, and while they run the popup or the menu could ask for it again. The
  // flag turns such a second call away.
  if (updateRunning_) return;
  updateRunning_ = true;
  UpdateHostImpl host(*this);
  CheckForUpdate(host, std::string(zbconst::kUpdatePublicKey));
  updateRunning_ = false;
}

void CMainFrame::ReportBrokenProgram(std::int64_t systemId) {
  // The focused line, or (from the program finder) a program without an account.
  const BrokenProgramInfo line = list_->GetBrokenProgramInfo();
  ProblemReportRequest request;
  // The menu command passes no program, which means the focused line; so does the focused line's
  // own program id. Only this case brings the account, the last day and the download state into
  // the report.
  if (systemId == 0 || systemId == line.programId) {
    // Nothing with a program is focused, so there is nothing to report.
    if (line.programId == 0) return;
    request = {line.programName, line.accountId, line.programId, line.lastStatsDay, line.downloadState};
  } else {
    CSystemItem program;
    // A program that the database does not know opens no dialog.
    if (!program.LoadById(app_.db(), systemId)) return;
    request.programName = program.sname;
    request.systemId = systemId;
  }
  ShowProblemReport(this, app_.db(), app_.settings(), app_.folders().dataDir, request);
}

void CMainFrame::ScheduleDailyReport(bool next) {
  // No value means that no report is planned, so a timer still running is stopped. The timer's own
  // handler passes next as true, to plan the report after the one being sent.
  if (const std::optional<int> ms = DailyReportTimerMs(app_.settings(), clock_.WallSeconds(), next))
    reportTimer_.StartOnce(*ms);
  else
    reportTimer_.Stop();
}

void CMainFrame::CloseWindow() {
  // Queued, because callers may be deep inside a replacement or an update that uses the frame. The
  // close starts once they have returned.
  CallAfter([this] { Close(); });
}

void CMainFrame::CloseOnTermination() {
  // Not under a box, a dialog or a wait (they disable the window): the close would
  // take the window away from under them.
  if (modals_->open() > 0 || !IsEnabled()) {
    // A restore's dialogs are cancelled, so it ends without waiting for an answer. Other boxes are
    // left to the user.
    if (restoring_) modals_->CancelAll();
    // Looks again after 250 ms and repeats until the window is free. Assigning the handle replaces
    // the previous timer.
    terminationRetry_ = reactor_.StartTimer(kTerminationRetry, [this] { CloseOnTermination(); });
    return;
  }
  WriteLog("Closing on SIGTERM");
  // Set before the close begins, so that the shutdown does not stop at a box with nobody there to
  // answer it.
  app_.EndWithoutBoxes();
  CloseWindow();
}

void CMainFrame::OpenInBrowser(const std::string& url) {
  if (url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0) wxLaunchDefaultBrowser(W(url));
}

// The list may ask while the frame is still being made; without a job manager nothing is running.
bool CMainFrame::HasRunningJob(std::int64_t accountId) { return jobs_ && jobs_->IsAccountRunning(accountId); }

std::string CMainFrame::LastFailureText(std::int64_t accountId) {
  const JobOutcome* outcome = jobs_ ? jobs_->LastFailure(accountId) : nullptr;
  return outcome ? JobOutcomeText(*outcome) : std::string();
}

void CMainFrame::OpenFileInBrowserWindow(const std::string& path) {
  const std::filesystem::path folder = platform::JobFolder(app_.folders().dataDir);
  platform::ChildProcess viewer;
  // ENOENT stands in when there is no job folder, so this case shares the error box with a browser
  // that fails to start.
  const int err = folder.empty() ? ENOENT : browser::OpenFileInChromium(path, folder / "viewer", viewer);
  if (err != 0) {
    ShowMessageBox(LoadResString(kCaptionError), browser::kChromiumPath + std::string(": ") + std::strerror(err),
                   MB_ICONERROR);
    return;
  }
  // The window's process is reaped when the user closes it, not left a zombie.
  const pid_t pid = viewer.pid();
  // The process descriptor becomes readable when the viewer ends. PollExit then collects the exit
  // state, and the entry is erased.
  Reactor::Handle exitWatch = reactor_.WatchReadable(viewer.pidfd(), [this, pid] {
    std::erase_if(viewers_, [pid](BrowserWindow& v) { return v.process.pid() == pid && v.process.PollExit(); });
  });
  viewers_.push_back({std::move(viewer), std::move(exitWatch)});
}

bool CMainFrame::HasJobLogFile(std::int64_t accountId) {
  return !platform::FindJobLogFile(accountId, app_.folders().dataDir).empty();
}

// Returns -1 until the group tabs exist.
std::int64_t CMainFrame::ActiveGroupId() { return groupTabs_ ? groupTabs_->ActiveGroupId() : -1; }

void CMainFrame::ShowError(const std::string& caption, const std::string& text) {
  ShowMessageBox(caption, text, MB_ICONERROR);
}

void CMainFrame::SetTrayTip(const std::string& text) {
  if (!tray_ || !tray_->added()) return;
  tray_->SetIcon(icons_.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER), W(TrayTipForDisplay(text)));
}

void CMainFrame::RefreshAccountList(bool rebuild, bool resort, bool force, std::int64_t accountId) {
  pane_->RefreshAccountList(rebuild, resort, force, accountId);
  ScheduleRepaint();
}

void CMainFrame::QueueDownloadFirst(std::int64_t accountId) { jobs_->scheduler().PushFront(accountId); }

bool CMainFrame::FindProgram(int, int addedAfter, std::int64_t& systemId) {
  ProgramFinderOptions options;
  options.addedAfter = addedAfter > 0 ? addedAfter : -1;
  options.makerUrl = kMakerUrl;
  options.reportBroken = [this](std::int64_t id) { ReportBrokenProgram(id); };
  return ::FindProgram(this, app_.db(), app_.settings(), options, systemId);
}

bool CMainFrame::AskYesNo(const std::string& text) {
  return ShowMessageBox({}, text, MB_YESNO | MB_ICONWARNING) == IDYES;
}

bool CMainFrame::EditNewAccount(std::int64_t accountId, const std::string& displayName) {
  return RunNewAccountProperties(app_.db(), accountId, displayName, *this);
}

bool CMainFrame::ImportAccounts(std::int64_t focusedAccItemId, std::int64_t groupId) {
  if (!RunImportDialog(this, app_.db(), app_.settings(), focusedAccItemId, groupId)) return false;
  // The groups the list named have their tabs at once.
  groupTabs_->AddNewGroups();
  SyncGroupStrip();
  return true;
}

void CMainFrame::AccountRowsAdded(std::int64_t accountId) {
  list_->Reload(accountId, false, true, false);
  ScheduleRepaint();
}

CProgramItem* CMainFrame::FindAccountLine(std::int64_t accountId) { return list_->tree().FindAccount(accountId); }

// ---- the bottom pages' and the properties' host ----

CStatsData& CMainFrame::Database() { return app_.db(); }
CStatInfoList& CMainFrame::Settings() { return app_.settings(); }
std::string CMainFrame::DataFolder() { return app_.folder(); }

// The aliasing constructor with an empty owner gives a pointer that counts nothing and deletes
// nothing, so the pages can share the keys without taking them over.
std::shared_ptr<const KeyProvider> CMainFrame::Keys() {
  // The application owns the keys and outlives the window and its pages' workers.
  return std::shared_ptr<const KeyProvider>(std::shared_ptr<const KeyProvider>(), &app_.keys());
}

TabSelection CMainFrame::ActiveSelection() {
  return ActiveTabSelection(ActiveGrid());
}

std::vector<CItemDesc> CMainFrame::SelectedListItems() { return SelectedTabItems(*list_); }
std::optional<TabListLine> CMainFrame::PayoutAccountLine() { return PayoutTabLine(*list_); }
std::optional<TabListLine> CMainFrame::FindListLine(std::int64_t accitemId) { return FindTabListLine(*list_, accitemId); }
bool CMainFrame::CopyTextToClipboard(const std::string& text) { return ::CopyTextToClipboard(text); }

std::vector<TabSelectionGroup> CMainFrame::SelectionGroups(bool asOneGroup) {
  return ChartSelectionGroups(ActiveGrid(), asOneGroup);
}

int CMainFrame::ForecastRateDay() { return GetPeriodSelection().compareFirst; }

bool CMainFrame::EditAccountProperties(const AccountPropertiesRequest& request, int& customItemCount) {
  return ::EditAccountProperties(this, app_.db(), app_.settings(), request,
                                 [this](std::int64_t accountId) { return HasRunningJob(accountId); },
                                 &customItemCount);
}

void CMainFrame::ForgetAccount(std::int64_t accountId) { jobs_->scheduler().ForgetAccount(accountId); }

// ---- group tabs ----

bool CMainFrame::AskGroupName(std::string& name, int captionId,
                              const std::function<bool(const std::string&)>& accept) {
  // A caption id of 0 means the "new group" caption. The caller's name is changed only after OK.
  CGroupNameDlg dialog(this, W(LoadResString(captionId ? captionId : kTextNewGroup)), W(name), accept);
  if (dialog.ShowModal() != wxID_OK) return false;
  name = dialog.name();
  return true;
}

bool CMainFrame::ConfirmDelete() { return ShowMessageRes(161, kCaptionWarning, MB_OKCANCEL | MB_ICONWARNING) == IDOK; }

bool CMainFrame::ShiftHeld() { return wxGetKeyState(WXK_SHIFT); }

void CMainFrame::SetStripShown(bool shown) {
  if (!strip_) return;
  strip_->Show(shown);
  viewsPanel_->Layout();
}

void CMainFrame::SyncGroupStrip(bool rebuild) {
  const std::vector<std::string> names = groupTabs_->TabNames();
  // Removing, adding and selecting pages can raise change events. The flag makes
  // OnGroupTabChanging ignore them, as they are not the user's clicks.
  syncingStrip_ = true;
  // The pages are kept when number and names agree, which avoids flicker. rebuild forces new ones,
  // which is needed after a drag, when the page windows are out of order although the model is
  // right.
  bool same = !rebuild && strip_->GetPageCount() == names.size();
  for (std::size_t i = 0; same && i < names.size(); ++i) same = strip_->GetPageText(i) == W(names[i]);
  if (!same) {
    while (strip_->GetPageCount() > 0) strip_->DeletePage(0);
    stripPages_.clear();
    for (const std::string& name : names) {
      // A page is needed for each tab but shows nothing, hence the size of 1 by 1.
      auto* page = new wxPanel(strip_, wxID_ANY, wxDefaultPosition, wxSize(1, 1));
      strip_->AddPage(page, W(name), false);
      // The index in stripPages_ is the tab's index in the model. OnGroupTabDragDone relies on
      // this to work out what was moved.
      stripPages_.push_back(page);
    }
  }
  const int current = groupTabs_->currentTab();
  if (current >= 0 && current < static_cast<int>(strip_->GetPageCount())) strip_->ChangeSelection(current);
  const int height = strip_->GetTabCtrlHeight() + 2;
  // Minimum and maximum are the same, so the sizer gives the strip the height of its tabs and the
  // book gets the rest.
  strip_->SetMinSize(wxSize(-1, height));
  strip_->SetMaxSize(wxSize(-1, height));
  syncingStrip_ = false;
  viewsPanel_->Layout();
}

void CMainFrame::OnGroupTabChanging(wxAuiNotebookEvent& event) {
  // Changes made by SyncGroupStrip itself pass without a veto.
  if (syncingStrip_) return;
  // The switch (and "New Group", which always refuses it) runs after this event.
  event.Veto();
  const int to = event.GetSelection();
  CallAfter([this, to] {
    groupTabs_->SelectTab(to);
    // After the veto the strip still shows the old tab; this moves it to the tab the model now
    // has. If the model refused the switch, the old tab stays selected.
    SyncGroupStrip();
    tabs_->MarkOutOfDate();
    RefreshActiveTab();
    UpdateStatusPane();
    ScheduleRepaint();
  });
}

void CMainFrame::OnGroupTabDragDone(wxAuiNotebookEvent& event) {
  event.Skip();
  // The strip's new order by page window, against the model's order.
  std::vector<int> now;
  for (std::size_t i = 0; i < strip_->GetPageCount(); ++i) {
    const auto it = std::find(stripPages_.begin(), stripPages_.end(), strip_->GetPage(i));
    now.push_back(it == stripPages_.end() ? -1 : static_cast<int>(it - stripPages_.begin()));
  }
  // A drag moves one tab and pushes others aside, so a changed position does not prove which was
  // dragged. Each changed tab is tried: take it out of the original order, put it in at its new
  // place and compare. For 2, 0, 1 the tries with 0 and 1 fail, and moving 2 to place 0 fits.
  for (int from = 0; from < static_cast<int>(now.size()); ++from) {
    const int to = static_cast<int>(std::find(now.begin(), now.end(), from) - now.begin());
    if (to == from) continue;
    std::vector<int> moved(now.size());
    for (std::size_t i = 0; i < moved.size(); ++i) moved[i] = static_cast<int>(i);
    moved.erase(moved.begin() + from);
    moved.insert(moved.begin() + to, from);
    if (moved != now) continue;
    CallAfter([this, from, to] {
      groupTabs_->MoveTab(from, to);
      // The strip shows the model's order ("All" first, "New Group" last).
      SyncGroupStrip(true);
    });
    // One drag is one move, so the search ends at the first fit. The move itself is queued, since
    // it rebuilds the strip that is sending this event.
    return;
  }
}

// ---- commands ----

void CMainFrame::BindCommands() {
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
  Bind(wxEVT_MENU_OPEN, &CMainFrame::OnMenuOpen, this);
  Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
    e.Skip();
    // A close event without a menu does not tell which menu it was, so it counts as the File menu.
    // The status text is then built again without the reason.
    if (!e.GetMenu() || e.GetMenu()->FindItem(MenuIdOf(cmd::kBackupStats))) fileMenuOpen_ = false;
    UpdateStatusPane();
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { DayBoundaryTimerProc(); }, kTimerDayBoundary);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { HourlyWork(); }, kTimerHourly);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CheckDayBoundary(); }, kTimerClockCheck);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // The next report is planned before this one is sent, as the timer runs once per start.
    ScheduleDailyReport(true);
    if (mail_) SendDailyReport(app_.db(), app_.settings(), *mail_);
  }, kTimerDailyReport);

  // The commands that OnCommand handles. An id added here also needs a case there, or it falls to
  // the default and is skipped.
  const int commands[] = {
      cmd::kStartDownload, cmd::kStartGroupDownload, cmd::kOptions,      cmd::kStatusBar,
      cmd::kStop,          cmd::kTrayExit,           cmd::kTrayOpen,     cmd::kCheckForUpdate,
      cmd::kResetColumns,  cmd::kFullScreen,         cmd::kHelp,         cmd::kReportBroken,
      cmd::kDownloadNow,   cmd::kPeriodBar,          cmd::kCompareBar,   cmd::kAnalyzeBar,
      cmd::kFifthBar,      cmd::kMenuBar,            cmd::kOpenInBrowser, cmd::kOpenInIe,
      cmd::kRestoreStats,  cmd::kBackupStats,        cmd::kHideFocusedRow, cmd::kGroupTab,
      cmd::kRemoveFromGroup, cmd::kRefreshAll,       cmd::kImportAccounts, cmd::kMobileOptions,
      cmd::kSyncNow,       cmd::kExporterButton,     cmd::kSyncSelected, cmd::kSelectSameLogin,
      cmd::kSelectSamePassword, cmd::kShowItemCounts, cmd::kCompareSetAll, cmd::kCompareClearAll,
      cmd::kAppAbout,      cmd::kAppExit,            cmd::kRenameGroup,  cmd::kDeleteGroup,
      cmd::kPrintPreview,  cmd::kPrintSetup,         cmd::kPrint};
  // Bound by menu id. OnCommand turns the id back into the command, so both directions must use
  // the same mapping.
  for (int id : commands) Bind(wxEVT_MENU, &CMainFrame::OnCommand, this, MenuIdOf(id));
  Bind(wxEVT_MENU, &CMainFrame::OnColumnCommand, this, cmd::kColumnFirst, cmd::kColumnLast);
  Bind(wxEVT_MENU, &CMainFrame::OnCompareCommand, this, cmd::kCompareFirst, cmd::kCompareLast);
  Bind(wxEVT_MENU, &CMainFrame::OnGroupCommand, this, MenuIdOf(cmd::kGroupFirst), MenuIdOf(cmd::kGroupLast));

  // The commands whose enabled or checked state comes from FrameCommandUi. A command missing here
  // keeps the state its menu item was given.
  const int states[] = {cmd::kStartDownload, cmd::kStartGroupDownload, cmd::kStop,        cmd::kBackupStats,
                        cmd::kRestoreStats,  cmd::kPrintPreview,       cmd::kPrintSetup,  cmd::kSyncNow,
                        cmd::kRefreshAll,    cmd::kImportAccounts,     cmd::kRemoveFromGroup, cmd::kRenameGroup,
                        cmd::kDeleteGroup,   cmd::kStatusBar,          cmd::kMenuBar,     cmd::kPeriodBar,
                        cmd::kCompareBar,    cmd::kAnalyzeBar,         cmd::kFifthBar,    cmd::kGroupTab,
                        cmd::kReportBroken,  cmd::kDownloadNow,        cmd::kOpenInBrowser, cmd::kOpenInIe,
                        cmd::kCompareSetAll, cmd::kCompareClearAll,   cmd::kPrint};
  for (int id : states) Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this, MenuIdOf(id));
  Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this, cmd::kColumnFirst, cmd::kColumnLast);
  Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this, cmd::kCompareFirst, cmd::kCompareLast);
}

bool CMainFrame::TryBefore(wxEvent& event) {
  // The window of the view shown sees the commands and their states first.
  const wxEventType type = event.GetEventType();
  // Events can arrive while the frame is being made, before the views and the pane exist.
  if ((type == wxEVT_MENU || type == wxEVT_UPDATE_UI) && listWindow_ && pane_) {
    wxWindow* view = ActiveCampaigns();
    if (!view) view = listWindow_;
    // An event sent by the view itself is not given back to it, so it is not handled twice.
    // ProcessEventLocally does not pass the event on to the view's parents, which would lead it
    // back here.
    if (event.GetEventObject() != view && view->GetEventHandler()->ProcessEventLocally(event)) return true;
  }
  return wxFrame::TryBefore(event);
}

CampaignsWindow* CMainFrame::ActiveCampaigns() const {
  const int mode = pane_ ? pane_->viewMode() : 0;
  // Null stands for the account list, mode 0. Callers test for that and fall back to list_.
  return mode >= 1 && mode <= 4 ? campaigns_[static_cast<std::size_t>(mode - 1)] : nullptr;
}

CZbTreeGrid& CMainFrame::ActiveGrid() const {
  if (CampaignsWindow* view = ActiveCampaigns()) return view->view();
  return *list_;
}

// The grids whose compare flags are changed together, the account list first.
std::vector<TreeGridModel*> CMainFrame::AllGrids() const {
  std::vector<TreeGridModel*> grids{&list_->grid()};
  for (CampaignsWindow* view : campaigns_)
    if (view) grids.push_back(&view->view().grid());
  return grids;
}

void CMainFrame::MarkCampaignViewsDirty() {
  for (CampaignsWindow* view : campaigns_)
    if (view) view->MarkDirty();
}

void CMainFrame::ReloadActiveCampaignView() {
  if (CampaignsWindow* view = ActiveCampaigns()) view->ReloadIfMarked();
}

void CMainFrame::BeforeLinesRemoved() {
  // The campaign rows are built from the account list's lines, so they are dropped before those
  // lines go.
  MarkCampaignViewsDirty();
  // A reload of one account does not reload the view shown: it follows here.
  CallAfter([this] { ReloadActiveCampaignView(); });
}

// A snapshot taken anew for each question about a menu item, so greyed commands follow the jobs
// and bars without extra bookkeeping. columns points into the live grid, so the result should be
// used at once and not kept.
FrameFacts CMainFrame::Facts() {
  FrameFacts f;
  f.schedulerArmed = jobs_->schedulerArmed();
  f.runningJobs = static_cast<int>(jobs_->jobs().size());
  // Counts processes that are still ending apart from the running jobs, so commands can stay
  // greyed until those have gone too.
  f.endingJobs = jobs_->endingProcesses();
  f.backupRunning = backups_.running();
  f.mobileSyncOn = GetSettingInt(app_.settings(), kSettingMobileSync, 0) != 0;
  f.statusBarShown = status_->IsShown();
  f.groupTabsShown = strip_ && strip_->IsShown();
  f.periodBarShown = aui_.GetPane("period").IsShown();
  f.compareBarShown = aui_.GetPane("compare").IsShown();
  f.analyzeBarShown = aui_.GetPane("analyze").IsShown();
  f.fifthBarShown = aui_.GetPane("fifth").IsShown();
  f.fullScreen = fullScreen_;
  f.viewMode = pane_->viewMode();
  f.activeGroupId = ActiveGroupId();
  f.groupMenuEntries = groupTabs_ ? static_cast<int>(groupTabs_->AddToGroupMenu().size()) : 0;
  f.list = list_->GetCommandStates();
  f.columns = &ActiveGrid().grid();
  return f;
}

void CMainFrame::OnUpdateCommand(wxUpdateUIEvent& event) {
  // A command without an entry leaves the event untouched. checked is set only for commands that
  // carry a check mark.
  if (const auto ui = FrameCommandUi(CommandOfMenuId(event.GetId()), Facts())) {
    event.Enable(ui->enabled);
    if (ui->checked) event.Check(*ui->checked);
  }
}

CProgramItem* CMainFrame::FocusedAccount() { return list_->GetRowItem(list_->grid().focus()); }

void CMainFrame::OnCommand(wxCommandEvent& event) {
  const int id = CommandOfMenuId(event.GetId());
  switch (id) {
    case cmd::kStartDownload: jobs_->StartDownloading(false); break;
    case cmd::kStartGroupDownload: jobs_->StartDownloading(true, ActiveGroupId()); break;
    case cmd::kStop: jobs_->StopAllJobs(); break;
    case cmd::kRefreshAll: jobs_->OnRefreshAll(); break;
    case cmd::kDownloadNow: jobs_->OpenOrDownloadNow(FocusedAccount(), false); break;
    case cmd::kOpenInBrowser:
    case cmd::kOpenInIe: jobs_->OpenOrDownloadNow(FocusedAccount(), true); break;
    case cmd::kTrayOpen: OnTrayOpen(); break;
    case cmd::kTrayExit:
    // Queued, so the menu's or the tray's handler has returned before the window starts to close.
    case cmd::kAppExit: CallAfter([this] { Close(); }); break;
    case cmd::kStatusBar:
      status_->Show(!status_->IsShown());
      // Hiding the status bar changes the room for the panes, and the size event makes the frame
      // lay them out again.
      SendSizeEvent();
      break;
    case cmd::kPeriodBar:
    case cmd::kCompareBar:
    case cmd::kAnalyzeBar:
    case cmd::kFifthBar: ToggleBar(id); break;
    case cmd::kMenuBar: break;
    case cmd::kFullScreen: ToggleFullScreen(); break;
    case cmd::kGroupTab:
      // Hiding takes the same path as the tab's close button, so both have the same effect.
      if (strip_->IsShown()) groupTabs_->OnCloseButton();
      else groupTabs_->ShowStrip();
      break;
    case cmd::kResetColumns:
      // Empty texts take the place of a stored layout and sort order. The group rows and the lines
      // are then made again, and the menus are refilled from the resulting columns.
      list_->ApplyColumnLayout({}, {});
      list_->CreateGroupRows(false);
      pane_->RefreshAccountList(true, true, false, 0);
      RebuildColumnMenus();
      ScheduleRepaint();
      break;
    case cmd::kHelp: OpenFileInBrowserWindow((platform::ResourceDir() / kUserGuideFile).string()); break;
    case cmd::kHideFocusedRow:
      if (TreeRow* row = list_->grid().focus()) list_->grid().SetHidden(row, true);
      ScheduleRepaint();
      break;
    case cmd::kRemoveFromGroup:
      groupTabs_->RemoveSelectedFromActiveGroup();
      ScheduleRepaint();
      break;
    case cmd::kImportAccounts: list_->ImportAccounts(); break;
    case cmd::kSelectSameLogin: list_->SelectSameParam("login"); ScheduleRepaint(); break;
    case cmd::kSelectSamePassword: list_->SelectSameParam("pass"); ScheduleRepaint(); break;
    case cmd::kShowItemCounts: list_->ShowItemCounts(); ScheduleRepaint(); break;
    case cmd::kCompareSetAll:
    case cmd::kCompareClearAll: {
      const std::vector<TreeGridModel*> views = AllGrids();
      // The flags are set in the five grids first; the result says whether the compare mode is to
      // be on. No rebuild of the lines is asked for.
      SetCompareMode(SetAllCompareColumns(views, id == cmd::kCompareSetAll), false);
      RebuildColumnMenus();
      break;
    }
    case cmd::kAppAbout: {
      const std::string watch = options_.stopwatch ? options_.stopwatch->Format() : FormatStopwatchSeconds(0);
      CAboutDlg about(this, app_.db(), wxGetKeyState(WXK_SHIFT), watch);
      about.ShowModal();
      break;
    }
    case cmd::kRenameGroup: groupTabs_->RenameCurrent(); SyncGroupStrip(); break;
    case cmd::kDeleteGroup:
      groupTabs_->DeleteCurrent();
      SyncGroupStrip();
      ScheduleRepaint();
      break;
    case cmd::kExporterButton: break;  // the button drops its own menu down
    case cmd::kPrintPreview: PreviewView(); break;
    case cmd::kPrint: PrintView(); break;
    case cmd::kPrintSetup: {
      wxPageSetupDialog dialog(this, &pageSetup_);
      // The dialog works on its own copy of the settings, so Cancel leaves pageSetup_ unchanged.
      if (dialog.ShowModal() == wxID_OK) pageSetup_ = dialog.GetPageSetupDialogData();
      break;
    }
    case cmd::kOptions: OnOptions(kOptionsModeAll); break;
    case cmd::kMobileOptions: OnOptions(kOptionsModeMobile); break;
    case cmd::kReportBroken: ReportBrokenProgram(); break;
    case cmd::kSyncNow:
      // The toolbar's button can send this with the synchronisation switched off; nothing is
      // started then.
      if (GetSettingInt(app_.settings(), kSettingMobileSync, 0) != 0) StartMobileSync();
      break;
    case cmd::kSyncSelected: SyncSelected(); break;
    case cmd::kCheckForUpdate: RunUpdate(); break;
    case cmd::kBackupStats: BackupStatsCommand(); break;
    case cmd::kRestoreStats: RestoreStats(); break;
    default: event.Skip(); break;
  }
}

void CMainFrame::OnColumnCommand(wxCommandEvent& event) {
  // The command number carries the column: kColumnFirst + 5 means column 5. A campaign view on
  // show has had the command before, through TryBefore, and leaves here only ids it has no column
  // for.
  list_->ToggleColumnCommand(event.GetId() - cmd::kColumnFirst);
  RebuildColumnMenus();
  ScheduleRepaint();
}

void CMainFrame::OnCompareCommand(wxCommandEvent& event) {
  const std::vector<TreeGridModel*> views = AllGrids();
  // Toggles the flag in each grid, so the views stay alike, and takes the resulting compare mode
  // from the return value.
  SetCompareMode(ToggleCompareColumn(views, event.GetId() - cmd::kCompareFirst, compareMode()), false);
  RebuildColumnMenus();
}

void CMainFrame::OnGroupCommand(wxCommandEvent& event) {
  groupTabs_->OnAddToGroup(CommandOfMenuId(event.GetId()));
  ScheduleRepaint();
}

void CMainFrame::NotAvailable(int) {
  ShowMessageBox(LoadResString(kCaptionProgram), LoadResString(kTextNotAvailable), MB_ICONINFORMATION);
}

wxAuiPaneInfo& CMainFrame::Pane(int barCommand) {
  // Returns a reference into aui_, so a change to it counts from the next Update. A command other
  // than the first three means the fifth bar.
  switch (barCommand) {
    case cmd::kPeriodBar: return aui_.GetPane("period");
    case cmd::kCompareBar: return aui_.GetPane("compare");
    case cmd::kAnalyzeBar: return aui_.GetPane("analyze");
    default: return aui_.GetPane("fifth");
  }
}

void CMainFrame::ToggleBar(int command) {
  wxAuiPaneInfo& pane = Pane(command);
  pane.Show(!pane.IsShown());
  aui_.Update();
}

void CMainFrame::RebuildColumnMenus() {
  // The column menu follows the view on show, while the compare menu reads the account list, whose
  // flags the others share.
  FillColumnMenu(menus_.showColumns, ActiveGrid().grid());
  FillCompareMenu(menus_.compareColumns, list_->grid());
}

void CMainFrame::RefillGroupMenu(wxMenu* menu) {
  const std::int64_t active = ActiveGroupId();
  int activeCommand = -1;
  for (const auto& [command, name] : groupTabs_->AddToGroupMenu()) {
    // The command's distance from kGroupFirst is the index into entries(), so kGroupFirst + 2 is
    // the third entry. activeCommand stays -1 when the active group is not in the menu.
    const GroupTabEntry& e = groupTabs_->entries()[static_cast<std::size_t>(command - cmd::kGroupFirst)];
    if (e.group_id == active) activeCommand = command;
  }
  FillGroupMenu(menu, groupTabs_->AddToGroupMenu(), activeCommand);
}

void CMainFrame::OnMenuOpen(wxMenuEvent& event) {
  event.Skip();
  // Filled at each opening, so groups added or renamed since then appear without further calls.
  if (menus_.addToGroup) RefillGroupMenu(menus_.addToGroup);
  // The File menu greys Backup Stats and Restore Stats out while downloads run: the
  // status bar says why as long as the menu is open (UpdateStatusPane).
  wxMenu* menu = event.GetMenu();
  if (menu && menu->FindItem(MenuIdOf(cmd::kBackupStats))) {
    fileMenuOpen_ = true;
    UpdateStatusPane();
  }
}

void CMainFrame::ShowItemMenu(const wxPoint& screen) {
  wxMenu* addToGroup = nullptr;
  std::unique_ptr<wxMenu> menu(BuildItemMenu(&addToGroup));
  RefillGroupMenu(addToGroup);
  // PopupMenu returns when the menu has closed, so the menu can be freed at the end of this
  // method. addToGroup is a part of it and is not freed apart.
  PopupMenu(menu.get(), ScreenToClient(screen));
}

void CMainFrame::ShowHeaderMenu(const wxPoint& screen) {
  wxMenu* columns = nullptr;
  wxMenu* compare = nullptr;
  std::unique_ptr<wxMenu> menu(BuildViewMenu(&columns, &compare));
  FillColumnMenu(columns, ActiveGrid().grid());
  FillCompareMenu(compare, list_->grid());
  PopupMenu(menu.get(), ScreenToClient(screen));
}

// ---- repaint ----

void CMainFrame::ScheduleRepaint() {
  // Many changes in one handler lead to one repaint: the first call queues it and the rest return
  // here.
  if (repaintPending_) return;
  repaintPending_ = true;
  CallAfter([this] { RepaintNow(); });
}

void CMainFrame::RepaintNow() {
  // Cleared before the views are read, so a change made during the repaint can queue another one.
  repaintPending_ = false;
  if (listWindow_) listWindow_->RefreshFromModel();
  // Only the campaign view on show is refreshed; a switch of the view brings the others up to
  // date.
  if (CampaignsWindow* view = ActiveCampaigns()) view->RefreshFromModel();
}

// ---- tray, minimise, full screen ----

bool CMainFrame::trayAdded() const { return tray_ && tray_->added(); }

void CMainFrame::OnIconize(wxIconizeEvent& event) {
  event.Skip();
  // Into the tray only when there is one; otherwise minimising iconifies as usual.
  if (event.IsIconized() && trayAdded()) HideToTray();
}

void CMainFrame::HideToTray() {
  // Dialogs and other top-level children are windows of their own and would stay on the screen if
  // only the frame were hidden.
  for (wxWindow* child : GetChildren())
    if (child->IsTopLevel()) child->Hide();
  Hide();
}

void CMainFrame::OnTrayOpen() {
  // Also the answer to a second start of the program. The frame is shown first, then its hidden
  // dialogs, and then it is restored from the iconised state and raised.
  Show(true);
  for (wxWindow* child : GetChildren())
    if (child->IsTopLevel() && !child->IsShown() && child->IsKindOf(wxCLASSINFO(wxDialog))) child->Show();
  Iconize(false);
  Raise();
}

void CMainFrame::OnTrayAction(TrayClickRule::Action action) {
  if (action == TrayClickRule::Action::kOpen) OnTrayOpen();
  else if (action == TrayClickRule::Action::kHide) HideToTray();
}

void CMainFrame::ToggleFullScreen() {
  if (!fullScreen_) {
    // Saved before the panes are hidden, as this text is what brings them back. The status bar is
    // not a pane and needs its own flag.
    savedPerspective_ = aui_.SavePerspective();
    statusBarBeforeFullScreen_ = status_->IsShown();
    for (const char* name : {"period", "compare", "analyze", "fifth", "tabs"}) aui_.GetPane(name).Hide();
    status_->Hide();
    fullScreen_ = true;
    aui_.Update();
    ShowFullScreen(true, wxFULLSCREEN_ALL);
  } else {
    ShowFullScreen(false);
    // Cleared on leaving, so SaveLayout stores the layout again.
    fullScreen_ = false;
    aui_.LoadPerspective(savedPerspective_, false);
    status_->Show(statusBarBeforeFullScreen_);
    aui_.Update();
    SendSizeEvent();
  }
}

// ---- close ----

void CMainFrame::OnClose(wxCloseEvent& event) {
  // close_ decides with the frame's three callbacks whether the window may go now. If not, the
  // event is vetoed and the close is tried again later.
  if (!close_.OnClose(event.CanVeto())) {
    event.Veto();
    return;
  }
  // Runs before Destroy, which for a top-level window deletes later from the event loop. Queued
  // calls that still arrive in between find tornDown_ set.
  FinalTeardown();
  Destroy();
}

void CMainFrame::PrepareClose() {
  // The timers stop first, so no report, backup or day change starts while the state is being
  // stored.
  reportTimer_.Stop();
  hourlyTimer_.Stop();
  dayTimer_.Stop();
  clockTimer_.Stop();
  // The jobs are told of the close before the settings are collected.
  jobs_->RequestClose();
  CStatInfoList& settings = app_.settings();
  SetSettingText(settings, 124, list_->SaveColumnLayout());
  SetSettingText(settings, 125, list_->SaveSortOrder());
  // The pages' workers end before the report grid's layout is stored.
  tabs_->StopWorkers();
  SetSettingText(settings, kSettingReportLayout, tabs_->reportPage()->SaveColumnLayout());
  // Stored while the group tabs and the bottom pages still exist; the selected page is read from
  // the notebook itself.
  groupTabs_->SaveGroupTabOrder();
  SetSettingInt64(settings, kSettingBottomPage, tabs_->GetSelection());
  // Holds just the settings that the window itself changes, so the save does not touch the others.
  CStatInfoList own;
  std::string condition = "statinfo_id IN(";
  for (int id : kWindowSettings) {
    // A comma goes before each id but the first, which gives statinfo_id
    // IN(124,125,129,146,147,154,156,157).
    if (condition.back() != '(') condition += ',';
    condition += std::to_string(id);
    // An id that the settings do not have is named in the condition but gets no value in the list.
    const int index = settings.Find(id);
    if (index >= 0) own.Set(id, settings.at(static_cast<std::size_t>(index)).sivalue);
  }
  condition += ')';
  SaveStatInfoList(own, app_.db(), condition, true);
  // Ends the start-up loader, if it is still there, and closes its connection.
  loader_.reset();
}

void CMainFrame::FinalTeardown() {
  if (tornDown_) return;
  // Set before the work, so the call from the destructor does nothing more and queued results that
  // test the flag are dropped.
  tornDown_ = true;
  // The connection object is part of the frame, so it leaves the shared register before the frame
  // goes.
  DatabaseConnections().Unregister(&loaderConnection_);
  terminationWatch_.Reset();
  // Drops a retry still waiting after a SIGTERM, which would otherwise ask for a second close.
  terminationRetry_.Reset();
  if (options_.instance) options_.instance->StopListening();
  if (jobs_) jobs_->StopAllJobs();
  // The mail being sent, the export, the synchronisation, a rates fetch and a backup
  // running end here.
  ratesFetch_.Cancel();
  backups_.Stop();
  // The notifier holds a reference to the mail queue, so it is released first.
  notifier_.reset();
  mail_.reset();
  exporter_.reset();
  // The synchronisation is waited for, not cut off, because its callback refers to this frame.
  sync_.Wait();
  // Done while the pane manager still has its panes; the destructor detaches it later.
  SaveLayout();
  if (tray_) {
    tray_->Remove();
    // The unique_ptr gives the icon up and Destroy leaves the deletion to wx, so an event of the
    // icon still being handled does not meet a freed object.
    tray_.release()->Destroy();
  }
}
