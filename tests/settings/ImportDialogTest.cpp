// The account import dialog under a display (run with xvfb-run -a; skipped without
// one): it opens on the exchange fixture, takes a text and a statistics file through
// "Open File", shows matched programs and "Select" buttons, and "Import" writes the
// accounts. The screenshot goes to artifacts/account_import.png.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/grid.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <fstream>

#include "db/DayNumber.h"
#include "db/Groups.h"
#include "db/QDatabase.h"
#include "reports/ui/DateField.h"
#include "settings/ImportDlg.h"
#include "tests/settings/DialogSupport.h"

namespace {

using testsupport::Pump;
using testsupport::SaveScreenshot;

class import_dialog : public testsupport::DialogFixture {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = files_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string Cell(wxGrid* grid, int row, int col) { return grid->GetCellValue(row, col).utf8_string(); }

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

  // Passwords are masked in the preview, as everywhere else.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(Cell(grid, r, kColPassword), "\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F\xE2\x97\x8F") << r;

  // The user corrects a login and a password in the grid; the new password is stored
  // and masked again.
  grid->SetCellValue(2, kColLogin, "carl2");
  wxGridEvent changed(grid->GetId(), wxEVT_GRID_CELL_CHANGED, grid, 2, kColLogin);
  grid->ProcessWindowEvent(changed);
  grid->SetCellValue(2, kColPassword, "pw3-new");
  wxGridEvent typed(grid->GetId(), wxEVT_GRID_CELL_CHANGED, grid, 2, kColPassword);
  grid->ProcessWindowEvent(typed);
  EXPECT_NE(Cell(grid, 2, kColPassword).find("\xE2\x97\x8F"), std::string::npos);

  dialog->Show();
  SaveScreenshot(dialog, "account_import.png");

  EXPECT_TRUE(dialog->PressImport());
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_TRUE(prompts_.errors.empty());
  const std::vector<std::string> accounts =
      data_.RawQuery("SELECT system_id||':'||uactivedate FROM account WHERE accitem_id=account_id ORDER BY system_id");
  const std::string start = std::to_string(DateToDayNumber(2024, 2, 1));
  EXPECT_EQ(accounts, (std::vector<std::string>{"600:" + start, "650:" + start}));
  const std::int64_t alpha = std::stoll(data_.RawQuery("SELECT accitem_id FROM account WHERE system_id=600").at(0));
  EXPECT_EQ(Param(alpha, "login"), "carl2");
  EXPECT_EQ(Param(alpha, "pass"), "pw3-new");
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM groupacc WHERE group_id=" + std::to_string(team.group_id))[0], "2");
  dialog->Destroy();
}

// A start day typed that is no date the program keeps is refused with words and Import
// waits for one; after the import, the accounts whose program asks for a site address
// the list did not bring are named.
TEST_F(import_dialog, ARefusedStartDayWaitsAndAccountsLackingASiteAddressAreNamed) {
  {
    QStatement st(&db_, "INSERT INTO sys.sysparam(system_id,spname,spvalue,sptype,splabel) "
                        "VALUES (650,'site','',1,'Site address|Where it runs')");
    ASSERT_EQ(st.Step(), 0);
  }
  ImportDialogOptions options;
  options.today = DateToDayNumber(2024, 3, 10);
  auto* dialog = new CImportDlg(nullptr, db_, settings_, options, &prompts_);
  dialog->AddRows("Gamma.com,ann,pw1\nAlpha Network,carl,pw3\n");
  dialog->SetPosition(wxPoint(0, 0));
  dialog->Show();
  Pump(10);

  testsupport::TypeInto(dialog->sinceField(), "1/1/1850", false);
  EXPECT_FALSE(dialog->PressImport());
  EXPECT_EQ(prompts_.errors, std::vector<std::string>{"\"1/1/1850\" lies outside the dates Zembo Stats keeps. "
                                                      "Type a date from 1/2/1970 to 12/31/2099."});
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM account")[0], "0");

  testsupport::TypeInto(dialog->sinceField(), "2/15/24");
  EXPECT_EQ(dialog->sinceField()->day(), DateToDayNumber(2024, 2, 15));
  EXPECT_TRUE(dialog->PressImport());
  EXPECT_EQ(prompts_.errors.size(), 1u);
  EXPECT_EQ(prompts_.warnings,
            std::vector<std::string>{"These accounts have no site address yet, and their downloads fail until it is "
                                     "entered in each one's Properties:\r\nGamma.com"});
  EXPECT_EQ(data_.RawQuery("SELECT DISTINCT uactivedate FROM account WHERE accitem_id=account_id"),
            std::vector<std::string>{std::to_string(DateToDayNumber(2024, 2, 15))});
  dialog->Destroy();
}

// The password cell's own editor, driven as the grid drives it: an edit ended without
// typing (Enter after a double click, or a click on another cell) keeps the
// password; typed text, also text whose first key started the edit, replaces it.
TEST_F(import_dialog, ThePasswordEditorReplacesThePasswordOnlyWithTypedText) {
  CImportDlg* dialog = nullptr;
  wxGrid* grid = nullptr;
  const auto editor = [&] {
    wxGridCellEditor* e = grid->GetCellEditor(0, kColPassword);
    auto* text = wxDynamicCast(e->GetControl(), wxTextCtrl);
    e->DecRef();
    return text;
  };
  const auto key = [&](wxWindow* target, int code) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = code;
    e.m_uniChar = code >= WXK_SPACE && code < WXK_DELETE ? code : WXK_NONE;
    e.SetEventObject(target);
    if (target->ProcessWindowEvent(e)) return;
    e.SetEventType(wxEVT_CHAR);
    target->ProcessWindowEvent(e);
  };
  const auto doubleClick = [&] {
    grid->SetGridCursor(0, kColPassword);
    grid->EnableCellEditControl();
    ASSERT_TRUE(grid->IsCellEditControlEnabled());
    EXPECT_EQ(editor()->GetValue(), "") << "the field starts empty, not with the mask";
  };
  struct Case {
    const char* name;
    std::function<void()> edit;
    const char* stored;
  } cases[] = {
      {"double click, then Enter", [&] { doubleClick(); key(editor(), WXK_RETURN); }, "secret"},
      {"double click, then a click on another cell", [&] { doubleClick(); grid->SetGridCursor(0, kColLogin); },
       "secret"},
      {"double click, typed, Enter",
       [&] {
         doubleClick();
         editor()->WriteText("typed");
         key(editor(), WXK_RETURN);

       },
       "typed"},
      {"typed into the cell: the first key starts the edit",
       [&] {
         grid->SetGridCursor(0, kColPassword);
         key(grid->GetGridWindow(), 'n');
         ASSERT_TRUE(grid->IsCellEditControlEnabled());
         editor()->WriteText("ew");
         grid->SetGridCursor(0, kColLogin);
       },
       "new"},
      {"typed, then erased",
       [&] {
         doubleClick();
         editor()->WriteText("x");
         editor()->Remove(0, editor()->GetLastPosition());
         key(editor(), WXK_RETURN);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialog = new CImportDlg(nullptr, db_, settings_, ImportDialogOptions{}, &prompts_);
    dialog->Show();
    grid = dialog->grid();
    dialog->AddRows("Alpha Network,carl,secret\n");
    Pump(3);
    c.edit();
    Pump(3);
    EXPECT_FALSE(grid->IsCellEditControlEnabled());
    EXPECT_EQ(dialog->logic().rows().at(0).line.Get(kImportPassword), c.stored);
    EXPECT_EQ(Cell(grid, 0, kColPassword).empty(), std::string(c.stored).empty()) << "masked while set";
    dialog->Destroy();
    Pump(2);
  }
}

// Values the import does not store (the login of a program that signs in with an API
// key, a currency the program does not let an account choose, or no currency has) are
// struck through in grey in the preview, also after an edit, and the import's result
// says which were left and why.
TEST_F(import_dialog, ValuesTheImportLeavesAreStruckThroughAndNamedInItsResult) {
  ImportDialogOptions options;
  auto* dialog = new CImportDlg(nullptr, db_, settings_, options, &prompts_);
  dialog->AddRows("Name,Login,Password,Currency\n"
                  "Key Network,ann,KEY-1,\n"
                  "Beta Network,bob,pw2,EUR\n"
                  "Alpha Network,carl,pw3,GBP\n"
                  "Alpha Network,dan,pw4,XYZ\n");
  wxGrid* grid = dialog->grid();
  const auto struck = [&](int row, int col) {
    return grid->GetCellFont(row, col).GetStrikethrough() &&
           grid->GetCellTextColour(row, col) == wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
  };
  const struct {
    int row, col;
    bool struck;
  } cells[] = {{0, kColLogin, true},     {0, kColPassword, false}, {1, kColCurrency, true}, {1, kColLogin, false},
               {2, kColCurrency, false}, {3, kColCurrency, true}};
  for (const auto& c : cells) EXPECT_EQ(struck(c.row, c.col), c.struck) << c.row << "," << c.col;

  // A code corrected in the grid is taken.
  grid->SetCellValue(3, kColCurrency, "usd");
  wxGridEvent changed(grid->GetId(), wxEVT_GRID_CELL_CHANGED, grid, 3, kColCurrency);
  grid->ProcessWindowEvent(changed);
  EXPECT_FALSE(struck(3, kColCurrency));

  dialog->SetPosition(wxPoint(0, 0));
  dialog->Show();
  Pump(10);
  SaveScreenshot(dialog, "account_import_not_applied.png");
  ASSERT_TRUE(dialog->PressImport());
  EXPECT_EQ(prompts_.warnings,
            std::vector<std::string>{"Some values of the list were not imported:\r\n"
                                     "Key Network: the login \"ann\" was not stored: the program signs in with its "
                                     "API key alone (the Password column).\r\n"
                                     "Beta Network: the currency EUR was not applied: the program's figures are "
                                     "always in EUR."});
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
