// The main window under a display (run with xvfb-run -a) on a fixture data folder: it
// opens and its screenshot is saved as artifacts/main_window.png; commands are enabled
// and checked as the scheduler, the jobs and the settings say; without a tray,
// minimising iconifies and "Open" restores; the tray's clicks; the day-boundary timer
// re-arms from a fake clock and a missed boundary is caught up; the status bar's pane
// and buttons; the window's settings are stored at close; the clipboard; the About box.
// The bottom pages inside the frame (artifacts/main_window_report.png), the period and
// compare bars, and the options, program finder and account properties dialogs that
// the frame's commands open.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <wx/uiaction.h>
#include <wx/clipbrd.h>
#include <wx/gtk/print.h>
#include <wx/print.h>
#include <wx/menu.h>
#include <wx/taskbar.h>

#include "app/AboutInfo.h"
#include "app/MessageBox.h"
#include "app/SingleInstance.h"
#include "app/ui/AboutDialog.h"
#include "app/ui/AccountListWindow.h"
#include "app/ui/Bitmaps.h"
#include "app/ui/BottomTabs.h"
#include "app/ui/CampaignsWindow.h"
#include "reports/TreeGridPrintout.h"
#include "reports/ui/PeriodBarPanels.h"
#include "reports/ui/ChartCtrl.h"
#include "reports/ui/TabChartPage.h"
#include "reports/ui/TabPayoutPages.h"
#include "reports/ui/TabReportPage.h"
#include "settings/ImportDlg.h"
#include "settings/ItemPropertiesDlg.h"
#include "settings/OptionsDlg.h"
#include "settings/SystemFindDlg.h"
#include "app/ui/Clipboard.h"
#include "app/ui/MainApp.h"
#include "app/ui/Menus.h"
#include "app/ui/StatusBar.h"
#include "app/ui/TrayIcon.h"
#include "db/AccParams.h"
#include "db/Backup.h"
#include "db/Currency.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "reports/Cells.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "tests/app/MainFrameSupport.h"
#include "tests/app/ServiceTestSupport.h"

namespace {

using frametest::FrameTest;
using frametest::Pump;
using frametest::PumpUntil;
using frametest::SelectLines;

const int kDay = DateToDayNumber(2026, 4, 20);

std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::sys_days(std::chrono::year(2026) / 4 / 20) + std::chrono::hours(18);
}

class FakeClock : public Clock {
 public:
  std::int64_t WallSeconds() const override { return wall; }
  std::int64_t MonotonicMs() const override { return monotonic; }
  std::int64_t wall = 0;
  std::int64_t monotonic = 1000000;
};

class main_frame : public FrameTest {
 protected:
  void Account(std::int64_t item, std::int64_t account, std::int64_t program, const std::string& name,
               const std::string& subVal = "", int active = 1) {
    ASSERT_TRUE(app_->db().Execute(
        "INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES (" +
        FormatInt64(item) + "," + FormatInt64(account) + "," + FormatInt64(program) + ",'" + name + "'," +
        std::to_string(active) + ",'" + subVal + "',0)"));
  }
  // Daily rows of an item over the last `days` days: sales, raw hits and the income.
  void Days(std::int64_t item, int days, std::int64_t perDay, std::int64_t sales, std::int64_t hits) {
    for (int d = 0; d < days; ++d) {
      CStatRow r(kDay - d);
      r.accitem_id = item;
      r.rawHits = hits + (d * 37) % 90;
      r.unHits = r.rawHits * 7 / 10;
      r.impressions = r.rawHits * 12;
      r.salesNum = sales + d % 3;
      r.salesAmt = perDay * (10 + d % 4) / 10;
      r.totalAmt = r.salesAmt;
      ASSERT_TRUE(r.Insert(app_->db()));
    }
  }
  // A small portfolio: two networks with members and sub-accounts, a euro program, a
  // manual one and costs.
  void Portfolio() {
    Account(100, 100, 301, "publisher@example.com");
    Account(101, 100, 302, "Daily Network Members");
    Account(200, 200, 341, "Grouped Network");
    Account(201, 200, 342, "Plan A");
    Account(202, 200, 344, "Sites");
    Account(203, 200, 344, "example.com", "s1");
    Account(204, 200, 344, "example.org", "s2");
    Account(300, 300, 311, "Running Network (EU)");
    Account(301, 300, 312, "Running Network Members");
    Account(400, 400, 321, "Manual payments");
    Account(401, 400, 322, "Entries");
    Account(500, 500, 331, "Ad costs");
    Account(501, 500, 332, "Expense Network Costs");
    Days(101, 25, 1250000, 4, 320);
    Days(203, 20, 415000, 1, 140);
    Days(204, 18, 260000, 0, 95);
    Days(301, 12, 830000, 2, 210);
    Days(501, 20, -180000, 0, 0);
  }
  // View > Show Columns: every hidden column shown.
  void ShowEveryColumn(CMainFrame& frame) {
    wxMenu* columns = frame.GetMenuBar()->FindItem(MenuIdOf(cmd::kShowColumns))->GetSubMenu();
    ASSERT_NE(columns, nullptr);
    std::vector<int> hidden;  // each command fills the menu again
    for (const wxMenuItem* item : columns->GetMenuItems())
      if (item->IsEnabled() && !item->IsChecked()) hidden.push_back(item->GetId());
    for (int id : hidden) Command(id);
    Pump(5);
  }
  // File > Print Preview: its window once shown, or nullptr.
  wxPreviewFrame* OpenPrintPreview() {
    Command(cmd::kPrintPreview);
    wxPreviewFrame* preview = nullptr;
    PumpUntil([&] {
      for (auto node = wxTopLevelWindows.GetFirst(); node && !preview; node = node->GetNext())
        preview = dynamic_cast<wxPreviewFrame*>(node->GetData());
      return preview != nullptr;
    });
    Pump(10);
    return preview;
  }
};

TEST_F(main_frame, OpensOnAFixtureDatabaseAndSavesAScreenshot) {
  SetNowFunction(&FixedNow);
  StartApp();
  Portfolio();
  // Currency symbols as display names (the fixture's are words).
  CurrencyTables symbols;
  symbols.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "\xE2\x82\xAC", 1.1}, {2, 0, "GBP", "\xC2\xA3", 1.25}};
  PublishCurrencyTables(symbols);
  CMainFrame& frame = Open();

  EXPECT_EQ(frame.GetTitle(), "Zembo Stats");
  EXPECT_TRUE(boxes_.boxes.empty()) << (boxes_.boxes.empty() ? "" : boxes_.boxes[0].text);
  EXPECT_EQ(GetSettingInt(app_->settings(), 130, 0), 1) << "accounts of top-level programs: no question";
  ASSERT_NE(frame.GetMenuBar(), nullptr);
  EXPECT_EQ(frame.GetMenuBar()->GetMenuCount(), 6u);
  EXPECT_EQ(frame.GetMenuBar()->GetMenuLabelText(1), "Affiliate Program");
  CTabView* tabs = frame.bottomTabs();
  ASSERT_EQ(tabs->GetPageCount(), 4u);
  EXPECT_EQ(tabs->GetPageText(0), "Chart");
  EXPECT_EQ(tabs->GetPageText(3), "New Payouts");
  EXPECT_TRUE(PumpUntil([tabs] { return tabs->chartPage()->loaded(); })) << "the active page was loaded";
  MainStatusBar* status = frame.mainStatusBar();
  EXPECT_EQ(status->GetFieldsCount(), 6);
  const int widths[] = {-1, 0, 16, 16, 16, 0};
  for (int f = 0; f < 6; ++f) EXPECT_EQ(status->PaneWidth(f), widths[f]) << f;
  EXPECT_FALSE(frame.trayAdded());
  EXPECT_TRUE(frame.aui().GetPane("period").IsShown());
  EXPECT_TRUE(frame.aui().GetPane("compare").IsShown());
  EXPECT_TRUE(frame.aui().GetPane("analyze").IsShown());
  EXPECT_FALSE(frame.aui().GetPane("fifth").IsShown());

  // The list is filled on the UI thread by the first settings pass.
  AccountList& list = frame.accountList();
  wxGrid* grid = frame.listWindow()->view()->grid();
  EXPECT_EQ(grid->GetNumberRows(), static_cast<int>(list.grid().FlatRows().size()));
  EXPECT_GE(grid->GetNumberRows(), 12);
  std::vector<CProgramItem*> lines = frame.AccountLines();
  EXPECT_EQ(lines.size(), 5u) << "the main accounts of both groups";

  // The first account focused and selected, as a user would leave it.
  ASSERT_NE(CZbTreeGrid::RowOf(*frame.FindLine(100)), nullptr);
  SelectLines(frame, {100});
  Pump(20);
  EXPECT_NE(frame.GetStatusBar()->GetStatusText(0).Find("publisher@example.com"), wxNOT_FOUND);

  testsupport::SaveScreenshot(&frame, "main_window.png", 30);
}

// The reference exchange rates are fetched in the background at start-up; a fetch that
// fails is written to the log and the program goes on without a box.
TEST_F(main_frame, AFailedExchangeRatesFetchIsLoggedAndTheProgramGoesOn) {
  testsupport::TempDir work;
  apptest::FakeService service(work.path());
  service.answer = [](const httptest::RecordedRequest&) { return apptest::ServiceReply{404, "not here"}; };
  const std::string url = service.BaseUrl() + "eurofxref-hist.zip";
  data_.RawExec("REPLACE INTO statinfo(statinfo_id, sivalue) VALUES(173, '" + url + "')");
  CMainFrame& frame = Open();
  const std::string logPath = (DataDir() / "log.txt").string();
  std::string log;
  EXPECT_TRUE(PumpUntil([&] {
    std::string bytes;
    ReadFileToString(bytes, logPath);
    log = Utf16LeToUtf8(bytes.size() >= 2 ? bytes.substr(2) : bytes);
    return log.find("Exchange rates: ") != std::string::npos;
  }, std::chrono::seconds(60)));
  EXPECT_NE(log.find("Exchange rates: " + url + " not used: the server answered 404"), std::string::npos) << log;
  EXPECT_EQ(service.Requests().size(), 1u);
  for (const auto& box : boxes_.boxes) EXPECT_EQ(box.text.find("xchange"), std::string::npos) << box.text;
  EXPECT_TRUE(frame.IsShown());
  EXPECT_EQ(GetSettingText(app_->settings(), 174), "");
}

// Exchange rates that arrive recount "Payout to date" of an account paid in another
// currency: in the row, its group and the footer the mark goes and the amount converts,
// without the account's Payout page being opened.
TEST_F(main_frame, RatesThatArriveRecountThePayoutToDateOfAForeignPayment) {
  SetNowFunction(&FixedNow);
  testsupport::TempDir work;
  apptest::FakeService service(work.path());
  const std::string zip = apptest::Zip("eurofxref-hist.csv", "Date,USD,GBP,\r\n2026-04-17,1.0800,0.8600,\r\n");
  service.answer = [&](const httptest::RecordedRequest&) { return apptest::ServiceReply{200, zip}; };
  data_.RawExec("REPLACE INTO statinfo(statinfo_id, sivalue) VALUES(173, '" + service.BaseUrl() +
                "eurofxref-hist.zip')");
  StartApp();
  Portfolio();
  ASSERT_TRUE(LoadCurrencies(app_->db()));  // no rates yet
  ASSERT_TRUE(SetAccParam(app_->db(), "##spay", "1", true, 100));
  // 100.00 euros received by the dollar account, counted while there was no rate.
  CPayoutItem euros{.accitem_id = 100, .pdate = kDay, .pamount = 1000000, .pnotes = {}, .pcurr = 1};
  ASSERT_TRUE(ChangePayoutsWithPaidTotal(app_->db(), 100, 0, [&] { return euros.Save(app_->db(), false); }));
  ASSERT_EQ(app_->db().GetAccParamInt64("##paidnorate", 0, 100), 1);

  CMainFrame& frame = Open();
  AccountList& list = frame.accountList();
  ASSERT_TRUE(list.grid().IsShown(2)) << "Payout to date";
  const std::string logPath = (DataDir() / "log.txt").string();
  ASSERT_TRUE(PumpUntil([&] {
    std::string bytes;
    ReadFileToString(bytes, logPath);
    return Utf16LeToUtf8(bytes.size() >= 2 ? bytes.substr(2) : bytes).find("Exchange rates of ") != std::string::npos;
  }, std::chrono::seconds(60)));
  Pump(10);
  const std::int64_t earned = list.tree().FindLine(100)->earnedToDate;
  const TreeRow* rows[] = {CZbTreeGrid::RowOf(*frame.FindLine(100)), CZbTreeGrid::RowOf(*list.tree().groups.at(0)),
                           nullptr};
  for (const TreeRow* row : rows) {
    const GridCell* cell = list.grid().FindCell(row, 2);
    ASSERT_TRUE(cell && std::holds_alternative<CCellStatCurr>(*cell));
    EXPECT_FALSE(std::get<CCellStatCurr>(*cell).noRate) << CellText(*cell);
    EXPECT_EQ(std::get<CCellStatCurr>(*cell).amount, earned - 1080000) << CellText(*cell);  // 100.00 x 1.08
  }
}

TEST_F(main_frame, CommandsAreEnabledAndCheckedAsTheFramesStateSays) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();

  EXPECT_TRUE(Update(cmd::kStartDownload).enabled);
  EXPECT_FALSE(Update(cmd::kStop).enabled);
  Command(cmd::kStartDownload);
  EXPECT_TRUE(frame.jobs().schedulerArmed());
  EXPECT_FALSE(Update(cmd::kStartDownload).enabled);
  EXPECT_FALSE(Update(cmd::kStartGroupDownload).enabled);
  EXPECT_TRUE(Update(cmd::kStop).enabled);
  Command(cmd::kStop);
  EXPECT_FALSE(frame.jobs().schedulerArmed());
  EXPECT_TRUE(Update(cmd::kStartDownload).enabled);

  EXPECT_TRUE(Update(cmd::kBackupStats).enabled) << "no job runs";
  EXPECT_TRUE(Update(cmd::kRestoreStats).enabled);
  EXPECT_TRUE(Update(cmd::kPrintPreview).enabled);
  EXPECT_TRUE(Update(cmd::kPrint).enabled);
  EXPECT_TRUE(Update(cmd::kPrintSetup).enabled);
  EXPECT_FALSE(Update(cmd::kSyncNow).enabled);
  SetSettingText(app_->settings(), 135, "1");
  EXPECT_TRUE(Update(cmd::kSyncNow).enabled);
  EXPECT_TRUE(Update(cmd::kRefreshAll).enabled);
  EXPECT_TRUE(Update(cmd::kImportAccounts).enabled);
  EXPECT_FALSE(Update(cmd::kRemoveFromGroup).enabled) << "the tab \"All\"";

  // The account list decides its items first: nothing is focused yet.
  for (int id : {cmd::kDownloadNow, cmd::kProperties, cmd::kOpenInBrowser, cmd::kReportBroken,
                 cmd::kResetStatistics}) {
    const Ui ui = Update(id);
    EXPECT_TRUE(ui.setEnabled) << id;
    EXPECT_FALSE(ui.enabled) << id;
  }
  AccountList& list = frame.accountList();
  TreeRow* row = CZbTreeGrid::RowOf(*frame.FindLine(100));
  list.grid().SetFocus(row);
  const int flat = list.grid().FlatIndexOf(row);
  list.grid().SetSelection({{flat, flat}});
  EXPECT_TRUE(Update(cmd::kDownloadNow).enabled);
  EXPECT_TRUE(Update(cmd::kProperties).enabled);
  EXPECT_TRUE(Update(cmd::kResetStatistics).enabled);
  row = CZbTreeGrid::RowOf(*frame.FindLine(400));  // the manual program
  list.grid().SetFocus(row);
  EXPECT_FALSE(Update(cmd::kDownloadNow).enabled);
  EXPECT_FALSE(Update(cmd::kOpenInBrowser).enabled);

  // Bars and the group tab strip.
  EXPECT_TRUE(Update(cmd::kStatusBar).checked);
  Command(cmd::kStatusBar);
  EXPECT_FALSE(Update(cmd::kStatusBar).checked);
  Command(cmd::kStatusBar);
  EXPECT_TRUE(Update(cmd::kPeriodBar).checked);
  Command(cmd::kAnalyzeBar);
  EXPECT_FALSE(Update(cmd::kAnalyzeBar).checked);
  EXPECT_TRUE(Update(cmd::kGroupTab).checked);
  Command(cmd::kGroupTab);
  EXPECT_FALSE(Update(cmd::kGroupTab).checked);
  EXPECT_EQ(GetSettingInt(app_->settings(), 129, 0), 1);
  Command(cmd::kGroupTab);
  EXPECT_TRUE(Update(cmd::kGroupTab).checked);
  EXPECT_EQ(GetSettingInt(app_->settings(), 129, 1), 0);

  // Columns and compare flags.
  EXPECT_TRUE(Update(cmd::kColumnFirst + 1).checked) << "Notes";
  EXPECT_FALSE(Update(cmd::kColumnFirst + 9).checked) << "Notes 2";
  Command(cmd::kColumnFirst + 9);
  EXPECT_TRUE(Update(cmd::kColumnFirst + 9).checked);
  EXPECT_FALSE(Update(cmd::kCompareFirst + 20).checked);
  Command(cmd::kCompareFirst + 20);
  EXPECT_TRUE(Update(cmd::kCompareFirst + 20).checked);
  EXPECT_TRUE(frame.compareMode()) << "turning a flag on turns compare mode on";
  EXPECT_TRUE(frame.compareBar()->box()->GetValue()) << "the compare bar's box follows";
  Command(cmd::kCompareClearAll);
  EXPECT_FALSE(frame.compareMode());
  EXPECT_FALSE(frame.compareBar()->box()->GetValue());
  EXPECT_FALSE(Update(cmd::kCompareFirst + 20).checked);

  // The "Affiliate Program" menu follows the view mode.
  frame.SetViewMode(2);
  EXPECT_FALSE(frame.GetMenuBar()->IsEnabledTop(1));
  frame.SetViewMode(0);
  EXPECT_TRUE(frame.GetMenuBar()->IsEnabledTop(1));
}

// The button shows bitmap `id` (pixel for pixel).
bool ShowsBitmap(const CIconMenuButton& button, int id) {
  wxBitmap expected;
  if (!LoadBitmapForDpi(expected, id)) return false;
  const wxImage a = button.GetBitmap().ConvertToImage();
  const wxImage b = expected.ConvertToImage();
  return a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

// The button tells the last run's outcome after a restart too; before any run it
// shows nothing that looks like a success.
TEST_F(main_frame, TheLastSynchronizationOutcomeShowsAfterARestart) {
  CMainFrame& frame = Open();
  ASSERT_TRUE(app_->db().WriteSetting(135, "1"));
  ASSERT_TRUE(app_->db().WriteSetting(149, "1"));  // an FTP server that is not set: fails
  frame.ApplySettings();
  CIconMenuButton* button = frame.mainStatusBar()->mobileButton();
  EXPECT_TRUE(ShowsBitmap(*button, bitmap::kMobileOn)) << "no run has ended yet";
  Command(cmd::kSyncNow);
  ASSERT_TRUE(PumpUntil([&] { return button->IsEnabled(); }));
  frame.mobileSync().Wait();
  ASSERT_TRUE(ShowsBitmap(*button, bitmap::kMobileSyncFailed));
  const wxString failure = button->GetToolTipText();

  DestroyFrame();
  app_.reset();
  CMainFrame& again = Open();
  button = again.mainStatusBar()->mobileButton();
  EXPECT_TRUE(ShowsBitmap(*button, bitmap::kMobileSyncFailed));
  EXPECT_EQ(button->GetToolTipText(), failure);
}

TEST_F(main_frame, SynchronizeNowRunsOnceAndTheButtonTellsTheOutcome) {
  CMainFrame& frame = Open();
  // Uploads to an FTP server that is not set: the run fails at once with its reason.
  SetSettingText(app_->settings(), 135, "1");
  SetSettingText(app_->settings(), 149, "1");
  CIconMenuButton* button = frame.mainStatusBar()->mobileButton();
  Command(cmd::kSyncNow);
  EXPECT_FALSE(button->IsEnabled()) << "disabled while the run goes on";
  Command(cmd::kSyncNow);  // a second start while one runs does nothing
  ASSERT_TRUE(PumpUntil([&] { return button->IsEnabled(); }));
  EXPECT_FALSE(button->GetToolTipText().empty());
  EXPECT_FALSE(button->GetToolTipText().StartsWith("Last synchronize")) << button->GetToolTipText();
  EXPECT_TRUE(ShowsBitmap(*button, bitmap::kMobileSyncFailed));
  frame.mobileSync().Wait();
  // The settings applied again from the database (as after a restore) keep the outcome:
  // no success shown beside the failure's words.
  const wxString failure = button->GetToolTipText();
  ASSERT_TRUE(app_->db().WriteSetting(135, "1"));
  ASSERT_TRUE(app_->db().WriteSetting(149, "1"));
  frame.ApplySettings();
  EXPECT_TRUE(ShowsBitmap(*button, bitmap::kMobileSyncFailed));
  EXPECT_EQ(button->GetToolTipText(), failure);
  // The failure is in log.txt in the tip's words.
  std::string bytes;
  ReadFileToString(bytes, (DataDir() / "log.txt").string());
  EXPECT_NE(Utf16LeToUtf8(bytes.size() >= 2 ? bytes.substr(2) : bytes)
                .find("Mobile synchronization failed: " + failure.ToStdString(wxConvUTF8)),
            std::string::npos);

  // The service takes the file: the time of the run and the other icon.
  testsupport::TempDir work;
  apptest::FakeService service(work.path());
  service.answer = [](const httptest::RecordedRequest&) { return apptest::ServiceReply{200, "1\n"}; };
  SetSettingText(app_->settings(), 149, "2");
  SetSettingText(app_->settings(), 170, service.BaseUrl());
  SetSettingText(app_->settings(), 171, "user@example.org");
  SetSettingText(app_->settings(), 172, "service pass");
  Command(cmd::kSyncNow);
  ASSERT_TRUE(PumpUntil([&] { return button->IsEnabled(); }));
  EXPECT_TRUE(button->GetToolTipText().StartsWith("Last synchronize")) << button->GetToolTipText();
  EXPECT_TRUE(ShowsBitmap(*button, bitmap::kMobileSynced));
  EXPECT_EQ(service.Requests().size(), 1u);
  frame.mobileSync().Wait();

  // Setting 135 off: the command starts nothing.
  SetSettingText(app_->settings(), 135, "0");
  Command(cmd::kSyncNow);
  EXPECT_TRUE(button->IsEnabled());
  EXPECT_FALSE(frame.mobileSync().running());
}

TEST_F(main_frame, ACampaignViewIsBuiltWhenShownAndGetsTheColumnCommands) {
  CMainFrame& frame = Open();
  CampaignsWindow* view = frame.campaignsWindow(1);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->reloadNeeded()) << "not built while hidden";
  frame.SetViewMode(1);
  Pump(5);
  EXPECT_FALSE(view->reloadNeeded()) << "built from the account list's lines when shown";
  EXPECT_TRUE(view->IsShownOnScreen());

  // A column command goes to the view shown; the account list keeps its columns.
  const int id = 21;
  const bool before = view->view().grid().Column(id)->shown;
  EXPECT_EQ(Update(cmd::kColumnFirst + id).checked, before);
  Command(cmd::kColumnFirst + id);
  EXPECT_NE(view->view().grid().Column(id)->shown, before);
  frame.SetViewMode(0);
  EXPECT_EQ(Update(cmd::kColumnFirst + id).checked, before) << "the account list's column is untouched";
}

TEST_F(main_frame, TypingFindsAnAccountByItsName) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  wxWindow* cells = frame.listWindow()->view()->grid()->GetGridWindow();
  auto type = [&](wxChar c) {
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = c;
    key.m_uniChar = c;
    key.SetEventObject(cells);
    cells->ProcessWindowEvent(key);
  };
  type('r');
  type('u');
  AccountList& list = frame.accountList();
  const CProgramItem* focused = CZbTreeGrid::ItemOf(list.grid().focus());
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->info.account.aname, "Running Network (EU)");
  EXPECT_EQ(list.typeAheadText(), "ru");
  EXPECT_EQ(frame.listWindow()->view()->grid()->GetGridCursorRow(), list.grid().FlatIndexOf(list.grid().focus()))
      << "the grid's cursor follows";
  EXPECT_NE(frame.GetStatusBar()->GetStatusText(0).Find("Running Network (EU)"), wxNOT_FOUND);
}

TEST_F(main_frame, WithoutATrayMinimisingIconifiesAndOpenRestores) {
  CMainFrame& frame = Open();
  ASSERT_FALSE(frame.trayAdded());
  wxIconizeEvent minimise(frame.GetId(), true);
  minimise.SetEventObject(&frame);
  frame.ProcessWindowEvent(minimise);
  EXPECT_TRUE(frame.IsShown()) << "never hidden without a tray";

  frame.Hide();
  Command(cmd::kTrayOpen);
  EXPECT_TRUE(frame.IsShown());

  // "Start minimised" without a tray: shown (iconised), never hidden.
  frame.Hide();
  ShowMainFrameAtStart(frame, true);
  EXPECT_TRUE(frame.IsShown());
  frame.Iconize(false);
}

TEST_F(main_frame, ASecondStartShowsTheWindow) {
  SingleInstance first(DataDir());
  ASSERT_EQ(first.Acquire(), SingleInstance::Role::kFirst);
  MainFrameOptions options;
  options.instance = &first;
  CMainFrame& frame = Open(options);
  frame.Hide();
  SingleInstance second(DataDir());
  ASSERT_EQ(second.Acquire(), SingleInstance::Role::kSecond);
  EXPECT_TRUE(second.SendOpen());
  EXPECT_TRUE(PumpUntil([&] { return frame.IsShown(); }));
  DestroyFrame();
  EXPECT_FALSE(SingleInstance(DataDir()).SendOpen()) << "nothing listens once the window is gone";
}

TEST_F(main_frame, FullScreenHidesTheBarsAndRestoresThem) {
  CMainFrame& frame = Open();
  Command(cmd::kCompareBar);  // hidden by the user before
  Command(cmd::kFullScreen);
  EXPECT_TRUE(frame.fullScreen());
  for (const char* pane : {"period", "analyze", "tabs"}) EXPECT_FALSE(frame.aui().GetPane(pane).IsShown()) << pane;
  EXPECT_FALSE(frame.GetStatusBar()->IsShown());
  EXPECT_TRUE(frame.aui().GetPane("views").IsShown());
  Command(cmd::kFullScreen);
  EXPECT_FALSE(frame.fullScreen());
  for (const char* pane : {"period", "analyze", "tabs"}) EXPECT_TRUE(frame.aui().GetPane(pane).IsShown()) << pane;
  EXPECT_FALSE(frame.aui().GetPane("compare").IsShown()) << "as the user left it";
  EXPECT_TRUE(frame.GetStatusBar()->IsShown());
}

TEST_F(main_frame, DayBoundaryTimerReArmsFromTheClockAndAMissedBoundaryIsCaughtUp) {
  FakeClock clock;
  clock.wall = 1797231600;  // 2026-12-14 07:00:00 UTC, an hour before the boundary (setting 108 = -8)
  StartApp();
  SetSettingText(app_->settings(), 108, "-8");
  SaveStatInfoList(app_->settings(), app_->db(), "statinfo_id=108", true);
  // A manual account whose payment falls due every day.
  Account(400, 400, 321, "Manual payments");
  Account(401, 400, 322, "Entries");
  const int today = TodayDayAt(clock.wall, -8);
  for (auto [name, value] : {std::pair{"##caenable", 1}, {"##castart", today}, {"##caperiod", 0},
                             {"##capnum", 1}, {"##caamt", 10000}})
    ASSERT_TRUE(SetAccParam(app_->db(), name, FormatInt64(value), true, 401));
  MainFrameOptions options;
  options.clock = &clock;
  CMainFrame& frame = Open(options);

  EXPECT_EQ(frame.notifications(), 1) << "today's payment at start-up";
  EXPECT_TRUE(frame.dayTimer().IsRunning());
  EXPECT_TRUE(frame.dayTimer().IsOneShot());
  EXPECT_EQ(frame.dayTimer().GetInterval(), 3600000);

  // Timer 1 fires at the boundary: re-armed for a whole day, the new day's payment.
  clock.wall += 3600;
  wxTimerEvent expiry(frame.dayTimer());
  frame.ProcessWindowEvent(expiry);
  EXPECT_EQ(frame.dayTimer().GetInterval(), 86400000);
  EXPECT_EQ(frame.dayWatch().lastRunDay(), today + 1);
  EXPECT_EQ(frame.notifications(), 2);

  // Asleep over the next boundary: the wall clock jumps, the monotonic one stands still.
  clock.wall += 86400 + 3600;
  wxTimerEvent check(frame.clockTimer());
  frame.ProcessWindowEvent(check);
  EXPECT_EQ(frame.dayWatch().lastRunDay(), today + 2) << "the missed boundary's work ran";
  EXPECT_EQ(frame.notifications(), 3);
  EXPECT_EQ(frame.dayTimer().GetInterval(), (86400 - 3600) * 1000) << "re-armed from the wall clock";

  // The same check again on the same day does nothing more.
  frame.ProcessWindowEvent(check);
  EXPECT_EQ(frame.notifications(), 3);
}

TEST_F(main_frame, StatusPaneButtonsAndTheHiddenViewsSize) {
  CMainFrame& frame = Open();
  MainStatusBar* status = frame.mainStatusBar();
  frame.SetStatusPaneText("Last update 4/20/2026 6:00:00 PM");
  EXPECT_GT(status->PaneWidth(MainStatusBar::kPane), 100);
  frame.SetStatusPaneText("");
  EXPECT_EQ(status->PaneWidth(MainStatusBar::kPane), 0);

  // Either mouse button drops the menu down.
  CIconMenuButton* exporter = status->exporterButton();
  exporter->countOnly = true;
  wxMouseEvent right(wxEVT_RIGHT_UP);
  right.SetEventObject(exporter);
  exporter->ProcessWindowEvent(right);
  EXPECT_EQ(exporter->dropDowns(), 1);
  wxCommandEvent left(wxEVT_BUTTON, exporter->GetId());
  left.SetEventObject(exporter);
  exporter->ProcessWindowEvent(left);
  EXPECT_EQ(exporter->dropDowns(), 2);

  // A campaign view shown: the account list keeps the page's size.
  frame.SetViewMode(1);
  frame.SetSize(wxSize(900, 640));
  Pump(10);
  const wxSize page = frame.listWindow()->GetParent()->GetClientSize();
  EXPECT_EQ(frame.listWindow()->GetSize(), page);
  frame.SetViewMode(0);

  // Another bottom page: it is refreshed when it becomes active.
  TabPayoutIncPage* payouts = frame.bottomTabs()->newPayoutsPage();
  EXPECT_FALSE(payouts->loaded());
  frame.bottomTabs()->SetSelection(CTabView::kNewPayouts);
  Pump(3);
  EXPECT_TRUE(payouts->loaded());
}

TEST_F(main_frame, TheWindowsSettingsAndLayoutAreStoredWhenItCloses) {
  CMainFrame& frame = Open();
  frame.bottomTabs()->SetSelection(2);
  Pump(3);
  frame.Close();
  ASSERT_TRUE(PumpUntil([this] { return destroyed_; }));
  CStatInfoItem item;
  ASSERT_TRUE(item.LoadWhere(app_->db(), "statinfo_id=157"));
  EXPECT_EQ(item.sivalue, "2");
  ASSERT_TRUE(item.LoadWhere(app_->db(), "statinfo_id=124"));
  EXPECT_EQ(item.sivalue.rfind("2,37,0,", 0), 0u);
  wxString perspective;
  EXPECT_TRUE(wxConfigBase::Get()->Read("/Layout/Perspective", &perspective));
  EXPECT_NE(perspective.Find("name=analyze"), wxNOT_FOUND);
  EXPECT_EQ(wxConfigBase::Get()->ReadLong("/Layout/Version", 0), 1);
  ASSERT_TRUE(item.LoadWhere(app_->db(), "statinfo_id=146"));
  EXPECT_EQ(item.sivalue.rfind("2,22,", 0), 0u) << "the report grid's layout: " << item.sivalue;

  // The next window starts on the stored bottom page.
  frame_ = nullptr;
  CMainFrame& again = Open();
  EXPECT_EQ(again.bottomTabs()->GetSelection(), 2);
}

// ---- the bottom pages and the bars inside the frame ----

TEST_F(main_frame, TheReportPageShowsTheSelectionAndIsSavedAsAScreenshot) {
  SetNowFunction(&FixedNow);
  StartApp();
  Portfolio();
  CurrencyTables symbols;
  symbols.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "\xE2\x82\xAC", 1.1}, {2, 0, "GBP", "\xC2\xA3", 1.25}};
  PublishCurrencyTables(symbols);
  CMainFrame& frame = Open();
  CTabView* tabs = frame.bottomTabs();
  TabReportPage* report = tabs->reportPage();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(tabs->GetPageText(CTabView::kReport), "Report");
  EXPECT_EQ(report->GetParent(), tabs);

  SelectLines(frame, {100});
  tabs->SetSelection(CTabView::kReport);
  ASSERT_TRUE(PumpUntil([&] { return report->loaded(); })) << "the report worker did not deliver";
  // The member's 25 stored days (the report covers every stored day), newest first.
  EXPECT_EQ(report->logic().grid().rowCount(), 25);
  EXPECT_FALSE(report->loadingLabel()->IsShown());

  // Another line: the page is out of date and loads again, for that line.
  SelectLines(frame, {300});
  EXPECT_FALSE(report->loaded());
  ASSERT_TRUE(PumpUntil([&] { return report->loaded(); }));
  EXPECT_EQ(report->logic().grid().rowCount(), 12);
  SelectLines(frame, {100});
  ASSERT_TRUE(PumpUntil([&] { return report->loaded(); }));

  testsupport::SaveScreenshot(&frame, "main_window_report.png", 30);
}

// The chart has room: the bottom pane takes about a third of the window, the sash
// between it and the list can be seen, and the chart loads again when the selected
// account's download ends. Saved as artifacts/chart.png.
TEST_F(main_frame, TheChartHasRoomAndReloadsWhenTheSelectedAccountsDownloadEnds) {
  SetNowFunction(&FixedNow);
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  CTabView* tabs = frame.bottomTabs();
  TabChartPage* chart = tabs->chartPage();
  const int client = frame.GetClientSize().y;
  EXPECT_GE(tabs->GetSize().y, client / 4) << "the bottom pane is a strip";
  EXPECT_LE(tabs->GetSize().y, client / 2);
  // The plot itself, inside its axis labels, keeps the minimum height.
  EXPECT_GE(chart->currentChart()->GetSize().y,
            chart->currentChart()->model().ClientHeightForPlot(TabChartPage::kMinChartHeight));
  EXPECT_GE(frame.aui().GetArtProvider()->GetMetric(wxAUI_DOCKART_SASH_SIZE), 6);

  SelectLines(frame, {100});
  tabs->SetSelection(CTabView::kChart);
  ASSERT_TRUE(PumpUntil([&] { return chart->loaded(); }));
  // Another account's download ends: the chart stays as it is.
  CStatRow summary;
  frame.NotifyJobResult(*frame.FindLine(300), summary);
  EXPECT_TRUE(chart->loaded());
  // The selected account's download ends: the chart is read again.
  frame.NotifyJobResult(*frame.FindLine(100), summary);
  EXPECT_FALSE(chart->loaded());
  ASSERT_TRUE(PumpUntil([&] { return chart->loaded(); }));
  testsupport::SaveScreenshot(&frame, "chart.png", 30);
}

// The totals row follows the selection at once: two accounts selected, its label says
// so, painted over the one it had (not only when something else repaints the window).
TEST_F(main_frame, TheTotalsRowRepaintsItsLabelWhenTheSelectionChanges) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  wxWindow* footer = frame.listWindow()->view()->footer();
  int paints = 0;
  footer->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
    ++paints;
    event.Skip();
  });
  // Selected as a user selects them: a click on the first, a Ctrl+click on the second.
  wxGrid* grid = frame.listWindow()->view()->grid();
  const auto rowPoint = [&](std::int64_t id) {
    const int flat = frame.accountList().grid().FlatIndexOf(CZbTreeGrid::RowOf(*frame.FindLine(id)));
    const wxRect cell = grid->CellToRect(flat, 0);
    return grid->GetGridWindow()->ClientToScreen(grid->CalcScrolledPosition(cell.GetPosition()) +
                                                 wxPoint(cell.width / 2, cell.height / 2));
  };
  wxUIActionSimulator input;
  input.MouseMove(rowPoint(100));
  Pump(10);
  input.MouseClick();
  Pump(20);
  paints = 0;
  input.MouseMove(rowPoint(300));
  Pump(10);
  input.KeyDown(WXK_CONTROL);
  input.MouseClick();
  input.KeyUp(WXK_CONTROL);
  Pump(20);
  const GridCell* label = frame.accountList().grid().FindCell(nullptr, 0);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(CellText(*label), "2 programs selected");
  EXPECT_GT(paints, 0) << "the totals row was not painted again";
  testsupport::SaveScreenshot(&frame, "totals_two_selected.png", 10);
}

// A layout stored with the bottom pane dragged down to a strip opens with the chart at
// least at its minimum height, in a window of 1500 x 960 as in a small one, and so does
// a window with no stored layout.
TEST_F(main_frame, AStoredTinyBottomPaneOpensWithAUsableChart) {
  StartApp();
  Portfolio();
  std::string perspective;
  {
    CMainFrame& frame = Open();
    perspective = frame.aui().SavePerspective().utf8_string();
    DestroyFrame();
  }
  const std::size_t at = perspective.find("dock_size(3,");
  ASSERT_NE(at, std::string::npos) << perspective;
  const std::size_t value = perspective.find('=', at) + 1;
  perspective.replace(value, perspective.find('|', value) - value, "30");
  // Saved by a version whose pane kept a minimum of 90 pixels.
  const std::size_t pane = perspective.find("name=tabs;");
  ASSERT_NE(pane, std::string::npos) << perspective;
  const std::size_t minh = perspective.find("minh=", pane) + 5;
  perspective.replace(minh, perspective.find(';', minh) - minh, "90");
  for (const bool stored : {true, false}) {
    for (const wxSize& size : {wxSize(1500, 960), wxSize(900, 600)}) {
      SCOPED_TRACE(std::string(stored ? "stored strip " : "nothing stored ") + std::to_string(size.y));
      wxConfigBase::Get()->DeleteGroup("/Layout");
      if (stored) wxConfigBase::Get()->Write("/Layout/Perspective", wxString::FromUTF8(perspective));
      CMainFrame& frame = Open();
      frame.SetSize(size);
      Pump(20);
      ChartCtrl* current = frame.bottomTabs()->chartPage()->currentChart();
      EXPECT_GE(current->GetSize().y, current->model().ClientHeightForPlot(TabChartPage::kMinChartHeight))
          << "the plot, inside its axis labels, is at least " << TabChartPage::kMinChartHeight << " pixels high";
      if (stored && size.y == 960) testsupport::SaveScreenshot(&frame, "chart_stored_strip.png", 10);
      DestroyFrame();
    }
  }
}

// Help opens the installed user guide in a window of the shipped browser.
TEST_F(main_frame, HelpOpensTheInstalledUserGuideInABrowserWindow) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  const std::filesystem::path guide = platform::ResourceDir() / "user-guide.html";
  std::string html;
  ASSERT_EQ(ReadFileToString(html, guide.string()), 0) << guide;
  EXPECT_NE(html.find("<h2>Adding an account</h2>"), std::string::npos);
  EXPECT_NE(html.find("key file"), std::string::npos);
  Command(cmd::kHelp);
  ASSERT_EQ(frame.browserWindows().size(), 1u);
  const pid_t pid = frame.browserWindows().front().process.pid();
  std::string cmdline;
  EXPECT_TRUE(PumpUntil([&] {  // read once the browser's program has replaced the child's
    cmdline.clear();
    ReadFileToString(cmdline, "/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.find("chromium") != std::string::npos;
  }));
  EXPECT_NE(cmdline.find(guide.string()), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("--user-data-dir="), std::string::npos);
  Pump(20);
  EXPECT_TRUE(boxes_.boxes.empty()) << (boxes_.boxes.empty() ? "" : boxes_.boxes[0].text);

  // The user closes the window: its process is reaped at once, not left a zombie
  // until the next window opens.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(PumpUntil([&] { return frame.browserWindows().empty(); }));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

// Presses "Print" (or another response) in GTK's print dialog (a GTK window, not a wx
// one) once it has a printer selected, from a timer that runs in the dialog's loop;
// `seen` gets the print settings the dialog would print with first. With
// replaceExisting, the question whether to replace the file that exists is answered
// "Replace". GTK is reached through the library wx runs on.
class GtkPrintDialogAnswer : public wxTimer {
 public:
  static constexpr int kResponseOk = -5;
  static constexpr int kResponseCancel = -6;
  static constexpr int kResponseAccept = -3;
  explicit GtkPrintDialogAnswer(int response = kResponseOk, std::function<void(void* settings)> seen = {})
      : response_(response), seen_(std::move(seen)) {
    Start(100);
  }
  bool answered = false;
  bool replaceExisting = false;
  // A value of GTK print settings; "" when not set.
  static std::string Setting(void* settings, const char* key) {
    static const auto get = Gtk<const char* (*)(void*, const char*)>("gtk_print_settings_get");
    const char* value = get(settings, key);
    return value ? value : "";
  }

 private:
  struct List {
    void* data;
    List* next;
    List* prev;
  };
  template <typename F>
  static F Gtk(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  }
  void Notify() override {
    static const auto toplevels = Gtk<List* (*)()>("gtk_window_list_toplevels");
    static const auto freeList = Gtk<void (*)(List*)>("g_list_free");
    static const auto typeName = Gtk<const char* (*)(void*)>("g_type_name_from_instance");
    static const auto visible = Gtk<int (*)(void*)>("gtk_widget_get_visible");
    static const auto printer = Gtk<void* (*)(void*)>("gtk_print_unix_dialog_get_selected_printer");
    static const auto respond = Gtk<void (*)(void*, int)>("gtk_dialog_response");
    static const auto settings = Gtk<void* (*)(void*)>("gtk_print_unix_dialog_get_settings");
    static const auto unref = Gtk<void (*)(void*)>("g_object_unref");
    List* windows = toplevels();
    for (List* w = windows; w; w = w->next)
      if (std::string(typeName(w->data)) == "GtkPrintUnixDialog" && visible(w->data) && printer(w->data)) {
        if (seen_) {
          void* shown = settings(w->data);
          seen_(shown);
          unref(shown);
        }
        if (!replaceExisting) {
          respond(w->data, response_);
        } else if (!answered) {
          // From an idle call, not from this timer: the question runs a loop of its own
          // inside the response, and this timer answers it there.
          static const auto idleAdd = Gtk<unsigned (*)(int (*)(void*), void*)>("g_idle_add");
          idleAdd(&RespondLater, new Response{w->data, response_});
        }
        answered = true;
      } else if (replaceExisting && std::string(typeName(w->data)) == "GtkMessageDialog" && visible(w->data)) {
        respond(w->data, kResponseAccept);
      }
    freeList(windows);
  }
  struct Response {
    void* dialog;
    int response;
  };
  static int RespondLater(void* data) {
    static const auto respond = Gtk<void (*)(void*, int)>("gtk_dialog_response");
    const std::unique_ptr<Response> r(static_cast<Response*>(data));
    respond(r->dialog, r->response);
    return 0;  // once
  }
  int response_;
  std::function<void(void*)> seen_;
};

// Printing with every column of the account list shown (View > Show Columns): Print
// Preview opens the pages turned to landscape and scaled to the page's width, and File
// > Print, answered in GTK's print dialog with its "Print to File" printer, writes a
// one-page landscape PDF that holds every column's caption. The PDF is kept as
// artifacts/account_list_print.pdf, the preview as account_list_print_preview.png.
TEST_F(main_frame, PrintPreviewAndThePrintedListWithEveryColumnAsAPdf) {
  SetNowFunction(&FixedNow);
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  EXPECT_TRUE(Update(cmd::kPrint).enabled);
  ShowEveryColumn(frame);
  const PrintTable table = frame.MakePrintout()->table();
  EXPECT_EQ(table.title.rfind("Zembo Stats: ", 0), 0u) << table.title;
  ASSERT_GE(table.captions.size(), 30u) << "every column shown";
  EXPECT_EQ(frame.pageSetup().GetPrintData().GetOrientation(), wxLANDSCAPE) << "the list is wider than the page upright";

  wxPreviewFrame* preview = OpenPrintPreview();
  ASSERT_NE(preview, nullptr) << "no print preview";
  testsupport::SaveScreenshot(preview, "account_list_print_preview.png");
  auto* shown = dynamic_cast<TreeGridPrintout*>(preview->GetControlBar()->GetPrintPreview()->GetPrintout());
  ASSERT_NE(shown, nullptr);
  EXPECT_LT(shown->layout().scale, 1.0) << "scaled down to the page's width";
  EXPECT_EQ(shown->layout().pageCount(), 1);
  preview->Close(true);
  Pump(5);

  // GTK's file printer writes the PDF that output-uri names.
  const std::filesystem::path dir = ZEMBO_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  const std::filesystem::path pdf = dir / "account_list_print.pdf";
  std::filesystem::remove(pdf);
  using SettingsSet = void (*)(void*, const char*, const char*);
  const auto set = reinterpret_cast<SettingsSet>(dlsym(RTLD_DEFAULT, "gtk_print_settings_set"));
  ASSERT_NE(set, nullptr) << "GTK is not loaded";
  wxPrintData& data = frame.pageSetup().GetPrintData();
  data.SetPrinterName("Print to File");
  auto* native = dynamic_cast<wxGtkPrintNativeData*>(data.GetNativeData());
  ASSERT_NE(native, nullptr);
  set(native->GetPrintConfig(), "output-file-format", "pdf");
  set(native->GetPrintConfig(), "output-uri", ("file://" + pdf.string()).c_str());
  {
    GtkPrintDialogAnswer answer;
    Command(cmd::kPrint);
    EXPECT_TRUE(answer.answered) << "no print dialog";
  }
  ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(pdf); }, std::chrono::seconds(20)));
  Pump(5);

  const auto run = [](const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  };
  const std::string info = run("pdfinfo '" + pdf.string() + "'");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       841.89 x 595.276 pts (A4)"), std::string::npos) << "A4 landscape\n" << info;
  // Word by word: a caption that the text extraction split over lines still counts.
  const std::string text = run("pdftotext -raw '" + pdf.string() + "' -");
  std::string words;
  for (char c : text) words += c == '\n' ? ' ' : c;
  for (const std::string& caption : table.captions) EXPECT_NE(words.find(caption), std::string::npos) << caption;
  for (const char* name : {"publisher@example.com", "Grouped Network"})
    EXPECT_NE(words.find(name), std::string::npos) << name << "\n" << words;
}

// Backup Stats offers the home folder (the data folder takes no backup) and copies
// beside the window: the box comes once the copy has ended, and a copy that fails says
// why and where.
TEST_F(main_frame, BackupStatsStartsInTheHomeFolderAndTellsTheOutcome) {
  testsupport::TempDir copies;
  std::string folder;
  std::string chosen;
  MainFrameOptions options;
  options.chooseSaveFile = [&](const std::string&, const std::string& start, const std::string&,
                               const std::string&) {
    folder = start;
    return chosen;
  };
  CMainFrame& frame = Open(options);
  ASSERT_TRUE(PumpUntil([&] { return Update(cmd::kBackupStats).enabled; })) << "the daily copy of the start ended";
  const struct {
    std::string path;
    std::string box;
  } cases[] = {
      {(copies / "zbbackup.db").string(), LoadResString(155)},
      {(copies / "gone" / "zbbackup.db").string(),
       LoadResString(156) + "\r\nCannot create " + (copies / "gone" / "zbbackup.db").string() +
           ": the folder does not exist"},
  };
  for (const auto& c : cases) {
    chosen = c.path;
    const std::size_t before = boxes_.boxes.size();
    Command(cmd::kBackupStats);
    EXPECT_EQ(folder, wxGetHomeDir().utf8_string());
    ASSERT_TRUE(PumpUntil([&] { return boxes_.boxes.size() > before; }));
    EXPECT_EQ(boxes_.boxes.back().text, c.box);
    EXPECT_TRUE(frame.IsShown());
    // A copy made is also said in the status bar, which keeps it once the box is gone.
    const std::string status = frame.GetStatusBar()->GetStatusText(MainStatusBar::kText).utf8_string();
    EXPECT_EQ(status == "Backup file created: " + c.path, &c == &cases[0]) << status;
  }
  EXPECT_TRUE(std::filesystem::exists(cases[0].path));
}

// GTK's "Print to File" offers its file in the user's home folder, not in the folder the
// program was started from (the build folder here).
TEST_F(main_frame, PrintToFileOffersAFileInTheHomeFolder) {
  CMainFrame& frame = Open();
  frame.pageSetup().GetPrintData().SetPrinterName("Print to File");
  std::string offered;
  {
    GtkPrintDialogAnswer answer(GtkPrintDialogAnswer::kResponseCancel, [&](void* settings) {
      offered = GtkPrintDialogAnswer::Setting(settings, "output-uri");
    });
    Command(cmd::kPrint);
    EXPECT_TRUE(answer.answered) << "no print dialog";
  }
  const std::string home = wxGetHomeDir().utf8_string();
  ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(home));
  EXPECT_EQ(offered, "file://" + home + "/output.pdf");
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  ReadFileToString(bytes, path);
  return bytes;
}

// Each file of a folder with its inode and bytes.
std::map<std::string, std::string> FolderState(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    std::string bytes;
    if (!S_ISLNK(st.st_mode)) ReadFileToString(bytes, entry.path().string());
    files[entry.path().filename().string()] = std::to_string(st.st_ino) + ":" + bytes;
  }
  return files;
}

// Backup Stats and a print to file refuse a file the program lives on, by its name or
// through a link, before anything is written: the database, its journal (not there
// now), the definitions and the key file; and the files it keeps: the start's daily
// copy, a database a restore replaced, the log; the settings beside the key file; the
// instance lock, a job's log, a browser profile's file and a new name in the data
// folder. A box says which file it is, and every file keeps its bytes and its inode.
TEST_F(main_frame, BackupAndPrintToFileRefuseTheProgramsOwnFiles) {
  testsupport::TempDir other;
  const std::string key = (other.path() / "stats.key").string();
  std::ofstream(key) << std::string(64, 'a') << "\n";
  const std::string settings = (other.path() / "ZemboStats.conf").string();  // beside the key
  std::ofstream(settings) << "[Settings]\nlang=1033\n";
  const std::string link = (other.path() / "link.db").string();
  std::filesystem::create_symlink(data_.db_path(), link);
  const std::string replaced = data_.folder() + "stats.replaced-261201-090000.db";
  std::ofstream(replaced) << "a database a restore replaced";
  StartSwitches switches;
  switches.noDownload = true;
  app_ = std::make_unique<StatsApp>(AppFolders{DataDir(), platform::ResourceDir(), config_.path()}, switches);
  app_->SetKeys(std::make_unique<FixedKeyProvider>(testsupport::TestDatabaseKey(),
                                                   std::string(zbconst::kDefaultDefinitionsKey), key));
  ASSERT_TRUE(app_->InitInstance());
  std::string chosen;
  MainFrameOptions options;
  options.chooseSaveFile = [&](const std::string&, const std::string&, const std::string&, const std::string&) {
    return chosen;
  };
  CMainFrame& frame = Open(options);
  ASSERT_TRUE(PumpUntil([&] { return Update(cmd::kBackupStats).enabled; })) << "the daily copy of the start ended";
  // The files the program keeps in its runtime folder, its job files' folder and its
  // browser profiles.
  const std::filesystem::path runtime = platform::RuntimeDir();
  const std::string lock = (runtime / (SingleInstance::InstanceName(DataDir()) + ".lock")).string();
  const std::string jobLog = (platform::JobFolder(DataDir()) / platform::JobLogFileName(platform::kJobLog, 5)).string();
  const std::filesystem::path profile = DataDir() / "profiles" / "5" / "Default";
  std::filesystem::create_directories(profile);
  const std::string cookies = (profile / "Cookies").string();
  std::ofstream(lock) << "";
  std::ofstream(jobLog) << "the log of a job";
  std::ofstream(cookies) << "cookies";
  const auto kept = [&] {
    return std::vector<std::string>{FileBytes(lock), FileBytes(jobLog), FileBytes(cookies)};
  };
  const std::string database = "the statistics database " + data_.db_path();
  const struct {
    std::string path;
    std::string which;
  } cases[] = {
      {data_.db_path(), database},
      {data_.db_path() + "-journal", "a journal of " + database + "-journal"},
      {data_.edf_path(), "the definitions file " + data_.edf_path()},
      {key, "the key file " + key},
      {link, database},
      {data_.folder() + TodayBackupName(), "the daily copy " + data_.folder() + TodayBackupName()},
      {replaced, "the database a restore replaced " + replaced},
      {data_.folder() + "log.txt", "the log " + data_.folder() + "log.txt"},
      {settings, "a file of the configuration folder " + other.path().string()},
      {lock, "a file of the runtime folder " + runtime.string()},
      {jobLog, "a file of the job files' folder " + (runtime / "jobs").string()},
      {cookies, "a file of the browser profiles' folder " + (DataDir() / "profiles").string()},
      {data_.folder() + "zbbackup.db", "a file of the data folder " + DataDir().string()},
  };
  const auto before = FolderState(DataDir());
  const auto otherBefore = FolderState(other.path());
  const auto keptBefore = kept();
  using SettingsSet = void (*)(void*, const char*, const char*);
  const auto set = reinterpret_cast<SettingsSet>(dlsym(RTLD_DEFAULT, "gtk_print_settings_set"));
  ASSERT_NE(set, nullptr) << "GTK is not loaded";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new name in a folder the program keeps files in is refused for that folder.
    const bool newName = c.which.starts_with("a file of ") &&
                         !std::filesystem::exists(std::filesystem::symlink_status(c.path));
    const std::string refusal =
        newName ? c.path + " is in " + c.which.substr(10) +
                      ", where Zembo Stats keeps its own files, so it writes nothing there. Choose another folder; "
                      "nothing was changed."
                : c.path + " is " + c.which + ", which Zembo Stats is using. Choose another file; nothing was changed.";
    chosen = c.path;
    std::size_t boxes = boxes_.boxes.size();
    Command(cmd::kBackupStats);
    ASSERT_TRUE(PumpUntil([&] { return boxes_.boxes.size() > boxes; }));
    EXPECT_EQ(boxes_.boxes.back().text, LoadResString(156) + "\r\n" + refusal);
    EXPECT_EQ(FolderState(DataDir()), before);
    EXPECT_EQ(FolderState(other.path()), otherBefore);
    EXPECT_EQ(kept(), keptBefore);

    wxPrintData& data = frame.pageSetup().GetPrintData();
    data.SetPrinterName("Print to File");
    auto* native = dynamic_cast<wxGtkPrintNativeData*>(data.GetNativeData());
    ASSERT_NE(native, nullptr);
    set(native->GetPrintConfig(), "output-file-format", "pdf");
    set(native->GetPrintConfig(), "output-uri", ("file://" + c.path).c_str());
    boxes = boxes_.boxes.size();
    {
      GtkPrintDialogAnswer answer;
      answer.replaceExisting = true;  // GTK asks first when the file exists
      Command(cmd::kPrint);
      EXPECT_TRUE(answer.answered) << "no print dialog";
    }
    ASSERT_EQ(boxes_.boxes.size(), boxes + 1);
    EXPECT_EQ(boxes_.boxes.back().text, refusal);
    Pump(20);
    EXPECT_EQ(FolderState(DataDir()), before);
    EXPECT_EQ(FolderState(other.path()), otherBefore);
    EXPECT_EQ(kept(), keptBefore);
  }
  EXPECT_TRUE(frame.IsShown());
  EXPECT_TRUE(app_->db().WriteSetting(101, "still written to the file in place"));
}

// A long list prints turned when that prints it larger, however tall it is: with the
// default columns and with every column, 110 accounts go to landscape at the scale of
// the page's width turned, their rows flowing onto more pages.
TEST_F(main_frame, ALongListPrintsTurnedWithItsRowsOnMorePages) {
  SetNowFunction(&FixedNow);
  StartApp();
  Portfolio();
  for (int i = 0; i < 110; ++i) Account(1000 + i, 1000 + i, 301, "account-" + std::to_string(1000 + i) + "@example.com");
  CMainFrame& frame = Open();
  const auto preview = [&](const char* columns) {
    SCOPED_TRACE(columns);
    EXPECT_GE(frame.MakePrintout()->table().rows.size(), 110u);
    EXPECT_EQ(frame.pageSetup().GetPrintData().GetOrientation(), wxLANDSCAPE);
    wxPreviewFrame* window = OpenPrintPreview();
    ASSERT_NE(window, nullptr) << "no print preview";
    auto* shown = dynamic_cast<TreeGridPrintout*>(window->GetControlBar()->GetPrintPreview()->GetPrintout());
    ASSERT_NE(shown, nullptr);
    int width = 0, height = 0;
    shown->GetPageSizeMM(&width, &height);
    EXPECT_GT(width, height) << "landscape";
    EXPECT_GT(shown->layout().pageCount(), 1);
    window->Close(true);
    Pump(5);
  };
  preview("default columns");
  ShowEveryColumn(frame);
  preview("every column");
}

// Every pop-up menu of the main window opens (a failed wx assertion, such as a menu id
// above wx's limit, fails the test) with its commands, and a chosen item reaches its
// command: the item menu with its "Add Selected Programs to" entries, the header's
// View menu with the column menus, the filter menu of the tree column's header, the
// group tab's menu and the status bar buttons' menus.
TEST_F(main_frame, EveryPopupMenuOpensAndRunsTheChosenCommand) {
  using testsupport::FindItem;
  using testsupport::PopupMenuItems;
  using testsupport::RunPopupMenus;
  StartApp();
  Portfolio();
  ASSERT_TRUE(app_->db().Execute("INSERT INTO [group](group_id,gname) VALUES (7,'Favourites')"));
  CMainFrame& frame = Open();
  wxGrid* grid = frame.listWindow()->view()->grid();
  const auto gridEvent = [&](wxEventType type, int row, int col) {
    wxGridEvent e(grid->GetId(), type, grid, row, col, 20, 10);
    grid->ProcessWindowEvent(e);
  };
  const auto labels = [](const PopupMenuItems& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(std::string(item.depth, '>') + item.label);
    return out;
  };

  // The item menu of a program: it goes into the group "Favourites".
  std::vector<PopupMenuItems> shown = RunPopupMenus(
      [&] { gridEvent(wxEVT_GRID_CELL_RIGHT_CLICK, 1, 0); },
      [](const PopupMenuItems& items) { return FindItem(items, "Favourites")->id; });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(labels(shown[0]),
            (std::vector<std::string>{"Properties", "Add Program", "Add Custom Data", "Reset Statistics",
                                      "Delete Program", "Open in IE", "Open in Browser", "Download Now",
                                      "Stop Download", "Error Result", "Report Broken Program", "Group",
                                      ">Add Selected Programs to", ">>Favourites", ">Remove from Active Group",
                                      "Copy Selected Stats", "Copy Selected Daily Stats", "Full Screen"}));
  EXPECT_EQ(app_->db().QueryInt("SELECT COUNT(*) FROM groupacc WHERE group_id=7"), 1);

  // The header's View menu: a hidden column shown.
  const auto shownColumns = [&] {
    const auto items = frame.accountList().grid().ColumnMenuItems();
    return std::count_if(items.begin(), items.end(), [](const auto& item) { return item.checked; });
  };
  const std::size_t before = shownColumns();
  shown = RunPopupMenus([&] { gridEvent(wxEVT_GRID_LABEL_RIGHT_CLICK, -1, 1); },
                        [](const PopupMenuItems& items) {
                          for (const auto& item : items)
                            if (item.depth == 1 && !item.checked && item.enabled && item.id >= cmd::kColumnFirst &&
                                item.id <= cmd::kColumnLast)
                              return item.id;
                          return 0;
                        });
  ASSERT_EQ(shown.size(), 1u);
  for (const char* label : {"Show Columns", "Compare Columns", "Set All", "Reset Columns", "Full Screen"})
    EXPECT_NE(FindItem(shown[0], label), nullptr) << label;
  EXPECT_EQ(shownColumns(), before + 1);

  // The filter menu of the tree column's header (a left click): inactive programs hidden.
  const int tree = std::max(0, frame.accountList().grid().MapColumn(0, true));
  shown = RunPopupMenus([&] { gridEvent(wxEVT_GRID_LABEL_LEFT_CLICK, -1, tree); },
                        [](const PopupMenuItems& items) { return FindItem(items, "Hide inactive programs")->id; });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(labels(shown[0]), (std::vector<std::string>{"Contains...", "Begins with...", "Equals...",
                                                        "Hide inactive programs", "Clear filter"}));
  EXPECT_TRUE(frame.accountList().grid().Column(0)->hideInactive);

  // The group tab's menu, on the selected tab.
  wxAuiNotebook* strip = frame.groupStrip();
  wxAuiNotebookEvent tab(wxEVT_AUINOTEBOOK_TAB_RIGHT_UP, strip->GetId());
  tab.SetSelection(strip->GetSelection());
  tab.SetEventObject(strip);
  shown = RunPopupMenus([&] { strip->ProcessWindowEvent(tab); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(labels(shown[0]), (std::vector<std::string>{"Rename", "Delete"}));

  // The status bar buttons' menus.
  shown = RunPopupMenus([&] { frame.mainStatusBar()->mobileButton()->DropDown(); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(labels(shown[0]), (std::vector<std::string>{"Synchronize Now", "Mobile Options"}));
  shown = RunPopupMenus([&] { frame.mainStatusBar()->exporterButton()->DropDown(); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(labels(shown[0]), (std::vector<std::string>{"Synchronize Selected"}));
  for (const PopupMenuItems& items : shown)
    for (const auto& item : items) EXPECT_LT(item.id, 0x7fff) << item.label;
  // The exporter button's own command does nothing (it used to open Print Preview).
  Command(cmd::kExporterButton);
  Pump(3);
  for (auto node = wxTopLevelWindows.GetFirst(); node; node = node->GetNext())
    EXPECT_EQ(dynamic_cast<wxPreviewFrame*>(node->GetData()), nullptr);
}

TEST_F(main_frame, ThePayoutPageBringsTheNewPayoutsAlongAndFollowsTheSelection) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  CTabView* tabs = frame.bottomTabs();
  SelectLines(frame, {101});  // a member: its main line's payouts
  tabs->SetSelection(CTabView::kPayout);
  Pump(3);
  EXPECT_TRUE(tabs->payoutPage()->loaded());
  EXPECT_TRUE(tabs->newPayoutsPage()->loaded()) << "shown with the payout page";
  ASSERT_TRUE(tabs->payoutPage()->logic().header().hasAccount);
  EXPECT_EQ(tabs->payoutPage()->logic().header().name, "publisher@example.com");

  SelectLines(frame, {203});  // a sub-account: no main program line above it
  EXPECT_TRUE(tabs->payoutPage()->loaded());
  EXPECT_FALSE(tabs->payoutPage()->logic().header().hasAccount);
  SelectLines(frame, {200});
  EXPECT_EQ(tabs->payoutPage()->logic().header().name, "Grouped Network");

  // The keyboard: the line the cursor moves to is the selection, and its page shows.
  wxGrid* grid = frame.listWindow()->view()->grid();
  AccountList& list = frame.accountList();
  grid->SetGridCursor(list.grid().FlatIndexOf(CZbTreeGrid::RowOf(*frame.FindLine(200))), 0);
  Pump(5);
  for (const int key : {WXK_DOWN, WXK_UP}) {
    wxKeyEvent down(wxEVT_KEY_DOWN);
    down.m_keyCode = key;
    down.SetEventObject(grid->GetGridWindow());
    grid->GetGridWindow()->ProcessWindowEvent(down);
    Pump(10);
    const CProgramItem* focused = CZbTreeGrid::ItemOf(list.grid().focus());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(list.grid().SelectedRows(), std::vector<TreeRow*>{list.grid().focus()}) << key;
    ASSERT_TRUE(tabs->payoutPage()->logic().header().hasAccount) << focused->info.account.aname;
  }
  EXPECT_EQ(tabs->payoutPage()->logic().header().name, "Grouped Network") << "back on its line";
}

TEST_F(main_frame, ThePeriodAndCompareBarsDriveTheListAndThePages) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  PeriodBarPanel* bar = frame.periodBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetId(), 23342);
  EXPECT_EQ(frame.compareBar()->GetId(), 23348);
  // The list reads the bar's period.
  PeriodSelection s = frame.GetPeriodSelection();
  EXPECT_EQ(s.first, bar->period().from());
  EXPECT_EQ(s.last, bar->period().to());

  SelectLines(frame, {100});
  frame.bottomTabs()->SetSelection(CTabView::kPayout);
  Pump(3);
  ASSERT_TRUE(frame.bottomTabs()->payoutPage()->loaded());
  // "All Time" chosen in the list as a user would.
  int allTime = -1;
  for (std::size_t i = 0; i < bar->period().items().size(); ++i)
    if (bar->period().items()[i].data == kPeriodAllTime) allTime = static_cast<int>(i);
  ASSERT_GE(allTime, 0);
  bar->list()->SetSelection(allTime);
  wxCommandEvent chosen(wxEVT_COMBOBOX, bar->list()->GetId());
  chosen.SetEventObject(bar->list());
  chosen.SetInt(allTime);
  bar->list()->ProcessWindowEvent(chosen);
  s = frame.GetPeriodSelection();
  EXPECT_EQ(s.kind, kPeriodAllTime);
  EXPECT_EQ(s.first, DateToDayNumber(2000, 1, 1));
  EXPECT_EQ(GetSettingInt(app_->settings(), 154, 0), kPeriodAllTime);
  EXPECT_TRUE(frame.bottomTabs()->payoutPage()->loaded()) << "the shown page loaded again";

  // The "Compare to" box: compare mode on, and a word when no column compares.
  wxCheckBox* box = frame.compareBar()->box();
  box->SetValue(true);
  wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
  click.SetEventObject(box);
  click.SetInt(1);
  box->ProcessWindowEvent(click);
  EXPECT_TRUE(frame.compareMode());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_NE(boxes_.boxes[0].text.find("compar"), std::string::npos) << boxes_.boxes[0].text;
  Command(cmd::kCompareClearAll);
  EXPECT_FALSE(box->GetValue());
}

// ---- the settings dialogs ----

TEST_F(main_frame, OptionsAreAppliedAfterOkAndNotAfterCancel) {
  CMainFrame& frame = Open();
  boxes_.boxes.clear();  // the adult-programs question of an empty database
  {
    frame.dayTimer().Stop();
    frametest::ModalScript script({frametest::ModalScript::On<COptionsDlg>([](COptionsDlg& d) { d.PressOk(); })});
    Command(cmd::kOptions);
    EXPECT_TRUE(script.done());
    EXPECT_TRUE(frame.dayTimer().IsRunning()) << "the settings were applied again";
  }
  {
    frame.dayTimer().Stop();
    int openCategories = -1;
    frametest::ModalScript script({frametest::ModalScript::On<COptionsDlg>([&](COptionsDlg& d) {
      openCategories = 0;
      for (const auto& c : d.logic().model().categories()) openCategories += c.expanded ? 1 : 0;
      d.EndModal(wxID_CANCEL);
    })});
    Command(cmd::kMobileOptions);
    EXPECT_TRUE(script.done());
    EXPECT_EQ(openCategories, 1) << "\"Mobile Options\" opens on its own category";
    EXPECT_FALSE(frame.dayTimer().IsRunning()) << "nothing applied after Cancel";
  }
  for (const auto& box : boxes_.boxes) EXPECT_EQ(box.text.find("xchange"), std::string::npos) << box.text;
}

// "/nodownload" holds for its run only: Options show and store the user's own
// "Download statistics after start", and the next start without the switch downloads.
TEST_F(main_frame, OptionsInANoDownloadRunKeepTheDownloadAfterStart) {
  data_.RawExec("REPLACE INTO statinfo(statinfo_id, sivalue) VALUES(103, '1')");
  CMainFrame& frame = Open();  // with /nodownload
  EXPECT_FALSE(frame.jobs().schedulerArmed()) << "no download in this run";
  bool shown = false;
  frametest::ModalScript script({frametest::ModalScript::On<COptionsDlg>([&](COptionsDlg& d) {
    shown = d.logic().model().GetCellInt64("103") != 0;
    d.PressOk();
  })});
  Command(cmd::kOptions);
  ASSERT_TRUE(script.done());
  EXPECT_TRUE(shown) << "the box shows the user's setting, not the switch";
  CStatInfoItem stored;
  ASSERT_TRUE(stored.LoadWhere(app_->db(), "statinfo_id=103"));
  EXPECT_EQ(stored.sivalue, "1");
  Pump(10);
  EXPECT_FALSE(frame.jobs().schedulerArmed()) << "still no download in this run";

  DestroyFrame();
  app_.reset();
  StartApp(false);
  CMainFrame& next = Open();
  EXPECT_TRUE(PumpUntil([&] { return next.jobs().schedulerArmed(); })) << "the next start downloads";
  Command(cmd::kStop);
}

TEST_F(main_frame, PropertiesOfTheFocusedLineAreWrittenAndShown) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  SelectLines(frame, {300});
  EXPECT_TRUE(Update(cmd::kProperties).enabled);
  AccountPropertiesRequest seen;
  frametest::ModalScript script({frametest::ModalScript::On<CItemPropertiesDlg>([&](CItemPropertiesDlg& d) {
    seen.accitemId = d.logic().account().accitem_id;
    d.logic().model().SetText("dname", "Running Network (renamed)");
    d.PressOk();
  })});
  Command(cmd::kProperties);
  EXPECT_TRUE(script.done());
  EXPECT_EQ(seen.accitemId, 300);
  const CProgramItem* line = frame.FindLine(300);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->info.account.aname, "Running Network (renamed)") << "the line was reloaded";
  for (const auto& box : boxes_.boxes) EXPECT_EQ(box.text.find("xchange"), std::string::npos) << box.text;
}

TEST_F(main_frame, AddProgramFindsTheProgramAndQueuesTheNewAccountFirst) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  // The start-up order has arrived: the queue takes new accounts at its front.
  ASSERT_TRUE(PumpUntil([&] { return frame.jobs().scheduler().queueEnabled(); }));
  std::int64_t editedProgram = 0;
  bool wasNew = false;
  frametest::ModalScript script({
      frametest::ModalScript::On<CSystemFindDlg>([](CSystemFindDlg& d) {
        d.searchBox()->SetValue("Paydown");
        d.Requery();
        for (std::size_t i = 0; i < d.rows().size(); ++i)
          if (d.rows()[i].systemId == 361) d.results()->SetGridCursor(static_cast<int>(i), 0);
        d.AddSelected();
      }),
      frametest::ModalScript::On<CItemPropertiesDlg>([&](CItemPropertiesDlg& d) {
        editedProgram = d.logic().program().system_id;
        wasNew = d.logic().model().FindItem("!cusnum") != nullptr;
        d.PressOk();
      }),
  });
  Command(cmd::kAddProgram);
  EXPECT_TRUE(script.done());
  EXPECT_EQ(editedProgram, 361);
  EXPECT_TRUE(wasNew);
  const std::int64_t id = app_->db().QueryInt("SELECT MAX(accitem_id) FROM account WHERE system_id=361");
  ASSERT_GT(id, 0);
  const CProgramItem* line = frame.FindLine(id);
  ASSERT_NE(line, nullptr) << "the new account is listed";
  EXPECT_EQ(CZbTreeGrid::ItemOf(frame.accountList().grid().focus()), line);
  ASSERT_FALSE(frame.jobs().scheduler().queue().empty());
  EXPECT_EQ(frame.jobs().scheduler().queue().front(), id) << "downloaded first";
  for (const auto& box : boxes_.boxes) EXPECT_EQ(box.text.find("xchange"), std::string::npos) << box.text;
}

// A group that an import makes has its tab as soon as the import ends.
TEST_F(main_frame, ImportedGroupsHaveTheirTabsAtOnce) {
  StartApp();
  Portfolio();
  CMainFrame& frame = Open();
  frametest::ModalScript script({frametest::ModalScript::On<CImportDlg>([](CImportDlg& d) {
    d.AddRows("Name,Login,Password,Group\nDaily Network,ann,pw,Imported\n");
    d.PressImport();
  })});
  Command(cmd::kImportAccounts);
  EXPECT_TRUE(script.done());
  const std::vector<std::string> tabs = frame.groupTabs().TabNames();
  ASSERT_GE(tabs.size(), 2u);
  EXPECT_EQ(tabs[tabs.size() - 2], "Imported");
  EXPECT_EQ(frame.groupStrip()->GetPageText(tabs.size() - 2), "Imported") << "the strip shows it";
}

// ---- tray ----

class tray : public main_frame {};

TEST_F(tray, ClicksOpenAndHideAndTheMenuForwardsToTheFrame) {
  CMainFrame& frame = Open();
  TrayIcon* icon = frame.trayIcon();
  ASSERT_NE(icon, nullptr);
  std::int64_t now = 0;
  icon->nowMs = [&] { return now; };
  auto send = [&](wxEventType type) {
    wxTaskBarIconEvent event(type, icon);
    icon->ProcessEvent(event);
  };
  send(wxEVT_TASKBAR_LEFT_DCLICK);
  EXPECT_FALSE(frame.IsShown()) << "a double click hides";
  send(wxEVT_TASKBAR_LEFT_UP);
  EXPECT_FALSE(frame.IsShown()) << "the up of the double click";
  now += 5000;
  send(wxEVT_TASKBAR_LEFT_DOWN);
  send(wxEVT_TASKBAR_LEFT_UP);
  EXPECT_TRUE(frame.IsShown()) << "a single click opens";

  std::unique_ptr<wxMenu> menu(BuildTrayMenu());
  ASSERT_EQ(menu->GetMenuItemCount(), 2u);
  EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabelText(), "Open");
  EXPECT_EQ(menu->FindItemByPosition(0)->GetId(), MenuIdOf(cmd::kTrayOpen));
  EXPECT_EQ(menu->FindItemByPosition(1)->GetItemLabelText(), "Exit");
  frame.Hide();
  wxCommandEvent open(wxEVT_MENU, MenuIdOf(cmd::kTrayOpen));
  icon->ProcessEvent(open);
  ASSERT_TRUE(PumpUntil([&] { return frame.IsShown(); }));
}

// ---- clipboard and bitmaps ----

class clipboard : public main_frame {};

TEST_F(clipboard, TextRoundTripAndAMissingBitmap) {
  CMainFrame& frame = Open();
  (void)frame;
  auto read = [] {
    wxClipboardLocker lock;
    wxTextDataObject data;
    if (!lock || !wxTheClipboard->GetData(data)) return std::string("(none)");
    return std::string(data.GetText().utf8_string());
  };
  const std::string text = "a\tb\r\n\xC3\x84\xE2\x82\xAC";  // "a<TAB>b<CR><LF>Ä€"
  ASSERT_TRUE(CopyTextToClipboard(text));
  EXPECT_EQ(read(), text) << "line ends kept as given";
  ASSERT_TRUE(CopyTextToClipboard(""));
  const std::string empty = read();
  EXPECT_TRUE(empty.empty() || empty == "(none)") << empty;

  const std::size_t windows = wxTopLevelWindows.GetCount();
  wxBitmap bitmap;
  EXPECT_FALSE(LoadBitmapForDpi(bitmap, 99999));
  CGdiPlusBitmap png;
  EXPECT_FALSE(png.LoadFromResource("99999"));
  EXPECT_FALSE(png.IsOk());
  EXPECT_TRUE(png.LoadFromResource("207"));
  EXPECT_EQ(png.image().GetWidth(), 64);
  Pump(3);
  EXPECT_EQ(wxTopLevelWindows.GetCount(), windows) << "no box for a missing file";
}

// ---- About ----

class about_box : public main_frame {};

TEST_F(about_box, ShiftShowsTheCountsAndTheIconTheStatisticsRows) {
  StartApp();
  Account(100, 100, 301, "a");
  Account(101, 100, 302, "b");
  Days(101, 3, 1000, 1, 1);
  CMainFrame& frame = Open();
  {
    CAboutDlg about(&frame, app_->db(), true, "02:5.50");
    EXPECT_EQ(about.VersionText(), "Zembo Stats 1.1.5.6");
    EXPECT_EQ(about.DiagnosticsText(), "Programs: 1 / 2 / 3; 02:5.50");
    about.OnIconClicked();
    ASSERT_FALSE(boxes_.boxes.empty());
    EXPECT_EQ(boxes_.boxes.back().text, "StatsRows: 3");
    EXPECT_EQ(boxes_.boxes.back().caption, "");
    EXPECT_EQ(boxes_.boxes.back().style, unsigned(MB_ICONINFORMATION));
  }
  CAboutDlg plain(&frame, app_->db(), false, "00:1.00");
  EXPECT_EQ(plain.DiagnosticsText(), "-");
}

}  // namespace
