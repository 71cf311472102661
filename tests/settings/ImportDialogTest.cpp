// The account import dialog under a display (run with xvfb-run -a; skipped without
// one): it opens on the exchange fixture, takes a text and a statistics file through
// "Open File", shows matched programs and "Select" buttons, and "Import" writes the
// accounts. The screenshot goes to artifacts/account_import.png.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/fileconf.h>
#include <wx/grid.h>
#include <wx/image.h>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "db/DayNumber.h"
#include "db/Groups.h"
#include "reports/ui/DateField.h"
#include "settings/ImportDlg.h"
#include "tests/settings/SettingsSupport.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2\nleak:libgobject-2\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libgio-2\nleak:libharfbuzz\n"
         "leak:libwx_gtk3u\nleak:libdbus\nleak:libatspi\n";
}

namespace {

void Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Saves the window's own pixels; fails on a blank picture.
void Screenshot(wxWindow* window, const char* name) {
  window->Raise();
  window->Refresh();
  window->Update();
  Pump(15);
  const wxSize size = window->GetSize();
  wxBitmap shot(size);
  {
    wxWindowDC source(window);
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, size.x, size.y, &source, 0, 0);
  }
  const wxImage image = shot.ConvertToImage();
  std::set<unsigned long> colours;
  for (int y = 0; y < image.GetHeight(); y += 3)
    for (int x = 0; x < image.GetWidth(); x += 3)
      colours.insert((static_cast<unsigned long>(image.GetRed(x, y)) << 16) | (image.GetGreen(x, y) << 8) |
                     image.GetBlue(x, y));
  EXPECT_GT(colours.size(), 8u) << "the screenshot is blank";
  const std::filesystem::path dir = ZEMBO_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(image.SaveFile(wxString::FromUTF8((dir / name).string()), wxBITMAP_TYPE_PNG));
}

class import_dialog : public testsupport::SettingsFixture {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    static int argc = 1;
    static char name[] = "import_dialog";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    started_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
      ADD_FAILURE() << "wx assertion " << cond << " in " << func << " (" << file << ":" << line << "): " << msg;
    });
  }
  static void TearDownTestSuite() {
    if (started_) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
  }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    SettingsFixture::SetUp();
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    delete wxConfigBase::Set(new wxFileConfig("ZemboStats", wxEmptyString,
                                              wxString::FromUTF8((config_ / "ZemboStats.conf").string()),
                                              wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
  }
  void TearDown() override {
    if (!started_) return;
    delete wxConfigBase::Set(nullptr);
    unsetenv("XDG_CONFIG_HOME");
    SettingsFixture::TearDown();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = files_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string Cell(wxGrid* grid, int row, int col) { return grid->GetCellValue(row, col).utf8_string(); }

  static inline bool started_ = false;
  testsupport::TempDir config_;
  testsupport::TempDir files_;
};

TEST_F(import_dialog, OpenFileShowsTheRowsAndImportWritesTheAccounts) {
  CGroupItem team;
  team.gname = "Team";
  ASSERT_TRUE(InsertGroupRow(db_, team));
  ImportDialogOptions options;
  options.groupId = team.group_id;
  options.today = DateToDayNumber(2024, 3, 10);
  auto* dialog = new CImportDlg(nullptr, db_, settings_, options, &prompts_);
  EXPECT_EQ(dialog->sinceField()->day(), DateToDayNumber(2024, 2, 1));
  EXPECT_EQ(dialog->groupChoice()->GetStringSelection().utf8_string(), "Team");
  EXPECT_EQ(dialog->chosenGroup(), team.group_id);

  // A file saved with a byte-order mark still has its header line recognised.
  dialog->OpenFile(Write("accounts.csv",
                         "\xEF\xBB\xBFName,Login,Password,Notes\r\n"
                         "https://www.gamma.com/,ann,pw1,from the list\r\n"
                         "Dup Shop,bob,pw2,\r\n"
                         "Alpha Network,carl,pw3,third\r\n"));
  wxGrid* grid = dialog->grid();
  ASSERT_EQ(grid->GetNumberRows(), 3);
  EXPECT_EQ(Cell(grid, 0, kColProgram), "Gamma.com");
  EXPECT_EQ(Cell(grid, 0, kColSite), "https://www.gamma.com/");
  EXPECT_EQ(Cell(grid, 1, kColProgram), "Select");
  EXPECT_EQ(Cell(grid, 2, kColNotes), "third");
  EXPECT_TRUE(grid->IsColShown(kColNotes));
  EXPECT_FALSE(grid->IsColShown(kColCurrency));
  EXPECT_FALSE(grid->IsColShown(kColOperation));
  EXPECT_TRUE(grid->IsReadOnly(0, kColSite));

  // The user corrects a login in the grid.
  grid->SetCellValue(2, kColLogin, "carl2");
  wxGridEvent changed(grid->GetId(), wxEVT_GRID_CELL_CHANGED, grid, 2, kColLogin);
  grid->ProcessWindowEvent(changed);

  dialog->Show();
  Screenshot(dialog, "account_import.png");

  EXPECT_TRUE(dialog->PressImport());
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_TRUE(prompts_.errors.empty());
  const std::vector<std::string> accounts =
      data_.RawQuery("SELECT system_id||':'||uactivedate FROM account WHERE accitem_id=account_id ORDER BY system_id");
  const std::string start = std::to_string(DateToDayNumber(2024, 2, 1));
  EXPECT_EQ(accounts, (std::vector<std::string>{"600:" + start, "650:" + start}));
  const std::int64_t alpha = std::stoll(data_.RawQuery("SELECT accitem_id FROM account WHERE system_id=600").at(0));
  EXPECT_EQ(Param(alpha, "login"), "carl2");
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM groupacc WHERE group_id=" + std::to_string(team.group_id))[0], "2");
  dialog->Destroy();
}

TEST_F(import_dialog, UpdateModeShowsTheOperation) {
  const std::int64_t account = Account(600);
  ASSERT_TRUE(SetAccParam(db_, "login", "bob", true, account));
  ImportDialogOptions options;
  options.updateMode = true;
  auto* dialog = new CImportDlg(nullptr, db_, settings_, options, &prompts_);
  dialog->AddRows("Alpha Network,bob,new\nAlpha Network,zoe,pw\n");
  wxGrid* grid = dialog->grid();
  EXPECT_TRUE(grid->IsColShown(kColOperation));
  EXPECT_EQ(Cell(grid, 0, kColOperation), "Update");
  EXPECT_EQ(Cell(grid, 1, kColOperation), "Add new");
  EXPECT_EQ(dialog->chosenGroup(), -1);
  ASSERT_TRUE(dialog->PressImport());
  EXPECT_EQ(Param(account, "pass"), "new");
  dialog->Destroy();
}

TEST_F(import_dialog, AStatisticsFileGoesIntoTheSelectedLine) {
  Account(600);
  Account(610);
  const auto item = [&](int program) {
    return std::stoll(data_.RawQuery("SELECT accitem_id FROM account WHERE system_id=" + std::to_string(program)).at(0));
  };
  // Magic, one segment: 16 header bytes, a value record for day 3, the end.
  std::string payload(16, '\0');
  payload += std::string("\x00\x03\x00\x00\x00\x00\x2A\x00\x00", 9);
  const std::string file = std::string("\xAC\xED\x00\x05\x77", 5) + static_cast<char>(payload.size()) + payload;

  ImportDialogOptions options;
  options.focusedAccItemId = item(601);
  auto* dialog = new CImportDlg(nullptr, db_, settings_, options, &prompts_);
  dialog->OpenFile(Write("sales.dat", file));
  ASSERT_EQ(prompts_.infos.size(), 1u);
  EXPECT_EQ(prompts_.infos[0],
            "Import done.\r\n1 rows saved, 0 rows skipped (days already present in the database).");
  EXPECT_EQ(dialog->grid()->GetNumberRows(), 0);
  dialog->Destroy();

  // A running-totals program takes no daily rows.
  options.focusedAccItemId = item(611);
  dialog = new CImportDlg(nullptr, db_, settings_, options, &prompts_);
  const std::string path = Write("more.dat", file);
  dialog->OpenFile(path);
  ASSERT_EQ(prompts_.errors.size(), 1u);
  EXPECT_EQ(prompts_.errors[0], path + ":S611:CV");
  dialog->Destroy();
}

}  // namespace
