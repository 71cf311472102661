// The settings dialogs under a display (run with xvfb-run -a; skipped without one):
// each opens on a fixture database, is filled through its grid or controls as a user
// would, and OK writes the database. Screenshots go to artifacts/options.png,
// options_mobile.png, program_finder.png and account_properties.png.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/grid.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/MessageBox.h"
#include "db/DayNumber.h"
#include "db/ResString.h"
#include "platform/Paths.h"
#include "reports/TabHost.h"
#include "settings/ItemPropertiesDlg.h"
#include "settings/OptionsDlg.h"
#include "settings/PropertyGridView.h"
#include "settings/SettingIds.h"
#include "settings/SystemFindDlg.h"
#include "settings/WxPrompts.h"
#include "tests/settings/DialogSupport.h"

namespace {

using testsupport::Pump;
using testsupport::SaveScreenshot;

// A property dialog opens with the names taking 60% of the grid's width (of the width
// when the splitter was set, which the shown grid may exceed by a few pixels).
void ExpectSplitterAtSixTenths(CItemProperties* grid) {
  const int width = grid->grid()->GetClientSize().GetWidth();
  ASSERT_GT(width, 0);
  EXPECT_NEAR(grid->grid()->GetSplitterPosition(), width * 0.6, width * 0.03);
}

class settings_dialogs : public testsupport::DialogFixture {
 protected:
  static wxString W(const char* text) { return wxString::FromUTF8(text); }
  // The properties dialog of the income item of a custom-data account (the one with
  // automatic payments), shown; `item` its accitem_id.
  CItemPropertiesDlg* OpenIncomeItem(std::int64_t& item) {
    std::vector<CAccountItem> rows;
    LoadAccountRowsWhereId(db_, rows, "account_id=? AND system_id=101", Account(100));
    EXPECT_EQ(rows.size(), 1u);
    item = rows.empty() ? 0 : rows[0].accitem_id;
    return OpenProperties(item);
  }
  // The options dialog, shown at the top left.
  COptionsDlg* OpenOptions(OptionsEnvironment& env) {
    auto* options = new COptionsDlg(nullptr, settings_, db_, kOptionsModeAll, &env, &prompts_);
    options->SetPosition(wxPoint(0, 0));
    options->Show();
    options->Raise();
    Pump(20);
    return options;
  }
  // The properties dialog of an account item, shown at the top left.
  CItemPropertiesDlg* OpenProperties(std::int64_t item, bool isNew = false) {
    AccountPropertiesRequest request;
    request.accitemId = item;
    request.isNew = isNew;
    auto* dialog = new CItemPropertiesDlg(nullptr, db_, settings_, request, &prompts_);
    EXPECT_TRUE(dialog->loaded());
    dialog->SetPosition(wxPoint(0, 0));
    dialog->Show();
    dialog->Raise();
    Pump(20);
    return dialog;
  }
};

TEST_F(settings_dialogs, OptionsFillAndOkWritesTheDatabase) {
  // Options offer only the languages whose string table is installed: a German table
  // is installed for this test.
  testsupport::TempDir strings;
  std::filesystem::copy_file(platform::ResourceDir() / "strings" / "1033.txt", strings / "1033.txt");
  std::ofstream(strings / "1031.txt") << "326\tBitte starten Sie Zembo Stats neu.\n";
  SetResStringFolder(strings.path());
  struct Restore {
    ~Restore() { SetResStringFolder(platform::ResourceDir() / "strings"); }
  } restore;
  ProfileOptionsEnvironment env("/opt/zembo/bin/stats");
  auto* dialog = new COptionsDlg(nullptr, settings_, db_, kOptionsModeAll, &env, &prompts_);
  dialog->SetPosition(wxPoint(0, 0));
  dialog->Show();
  Pump(20);
  CItemProperties* grid = dialog->grid();
  ExpectSplitterAtSixTenths(grid);
  ASSERT_NE(grid->FindProperty("102"), nullptr);
  EXPECT_EQ(grid->FindProperty("101")->GetValueAsString(), "4 hours");
  EXPECT_FALSE(grid->FindProperty("127")->IsEnabled());
  EXPECT_EQ(grid->FindProperty("108")->GetValueAsString(), "GMT-08");
  SaveScreenshot(dialog, "options.png");

  // Through the grid's own change event, as a user's edit arrives.
  wxPropertyGrid* pg = grid->grid();
  EXPECT_FALSE(pg->ChangePropertyValue(grid->FindProperty("102"), wxVariant(W("0"))));  // outside 1-20
  EXPECT_TRUE(pg->ChangePropertyValue(grid->FindProperty("135"), wxVariant(true)));
  Pump(5);
  EXPECT_EQ(grid->FindProperty("102")->GetValueAsString(), "6");
  EXPECT_EQ(prompts_.errors, std::vector<std::string>{"0 is out of range here. Type a number from 1 to 20."});
  prompts_.errors.clear();
  EXPECT_TRUE(grid->FindProperty("149")->IsEnabled());
  EXPECT_FALSE(grid->EditValue("102", wxVariant(W("25"))));
  EXPECT_TRUE(grid->EditValue("102", wxVariant(W("20"))));
  EXPECT_EQ(grid->FindProperty("102")->GetValueAsString(), "20");
  // The port's editor opens in its row.
  EXPECT_TRUE(pg->SelectProperty(grid->FindProperty("121"), true));
  Pump(10);
  ASSERT_NE(pg->GetEditorControl(), nullptr);
  EXPECT_GE(pg->GetEditorControl()->GetSize().y, 1);
  EXPECT_TRUE(grid->EditValue("120", wxVariant(W("smtp.example.com"))));
  EXPECT_TRUE(grid->EditValue("123", wxVariant(W("s3cret"))));
  EXPECT_TRUE(grid->EditValue("126", wxVariant(true)));
  EXPECT_TRUE(grid->FindProperty("127")->IsEnabled());
  EXPECT_TRUE(grid->EditValue("127", wxVariant(W("7:30"))));
  EXPECT_EQ(grid->FindProperty("127")->GetValueAsString(), "7:30:00");
  EXPECT_FALSE(grid->EditValue("150", wxVariant(W("two dollars"))));  // refused, value kept
  EXPECT_TRUE(grid->EditValue("150", wxVariant(W("2.50"))));
  EXPECT_TRUE(grid->EditValue("112", wxVariant(true)));
  EXPECT_TRUE(grid->EditValue("135", wxVariant(true)));
  EXPECT_TRUE(grid->EditValue("149", wxVariant(0L)));  // "Zembo Server (mobile app)"
  EXPECT_TRUE(grid->FindProperty("139")->HasFlag(wxPG_PROP_HIDDEN));
  grid->PressButton("332");
  EXPECT_EQ(grid->FindProperty("136")->GetValueAsString().length(), 16u);
  EXPECT_TRUE(grid->EditValue("_Language", wxVariant(1L)));  // Deutsch

  dialog->PressOk();
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_FALSE(dialog->IsShown());
  const std::pair<int, const char*> stored[] = {
      {102, "20"}, {120, "smtp.example.com"}, {123, "s3cret"}, {126, "1"}, {127, "27000"}, {150, "25000"},
      {135, "1"},  {149, "2"}};
  for (const auto& [id, text] : stored) EXPECT_EQ(Stored(id), text) << id;
  EXPECT_EQ(Stored(136).size(), 16u);
  EXPECT_EQ(data_.RawQuery("SELECT instr(sivalue,'s3cret') FROM statinfo WHERE statinfo_id=123"),
            (std::vector<std::string>{"0"}));  // sealed
  EXPECT_TRUE(std::filesystem::exists(config_ / "autostart" / "zembostats.desktop"));
  EXPECT_EQ(env.Language(), 1031);
  EXPECT_EQ(prompts_.infos.size(), 1u);  // the restart message
  dialog->Destroy();
  Pump(3);

  // Opened again: the password shows the mask, never the text.
  auto* again = new COptionsDlg(nullptr, settings_, db_, kOptionsModeMobile, &env, &prompts_);
  again->SetPosition(wxPoint(0, 0));
  again->Show();
  Pump(20);
  EXPECT_EQ(again->grid()->FindProperty("123")->GetValue().GetString(), W(kPasswordMask));
  EXPECT_FALSE(again->grid()->grid()->GetPropertyByName("category0")->IsExpanded());
  EXPECT_TRUE(again->grid()->grid()->GetPropertyByName("category5")->IsExpanded());
  SaveScreenshot(again, "options_mobile.png");
  again->PressOk();
  EXPECT_EQ(Stored(123), "s3cret");
  again->Destroy();
  Pump(3);
}

// A tick in Options keeps the sections as the user left them: a section the user closed
// stays closed, and the list stays where it was scrolled to.
TEST_F(settings_dialogs, ATickInOptionsKeepsTheSectionsAndTheScroll) {
  ProfileOptionsEnvironment env("/opt/zembo/bin/stats");
  auto* dialog = new COptionsDlg(nullptr, settings_, db_, kOptionsModeAll, &env, &prompts_);
  dialog->SetPosition(wxPoint(0, 0));
  dialog->Show();
  Pump(20);
  CItemProperties* grid = dialog->grid();
  wxPropertyGrid* pg = grid->grid();
  wxPGProperty* first = pg->GetPropertyByName("category0");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->IsExpanded());
  pg->Collapse(first);  // as the user's click on the section does
  wxPGProperty* check = grid->FindProperty("135");
  ASSERT_NE(check, nullptr);
  pg->EnsureVisible(check);
  Pump(5);
  const int scrolled = pg->GetViewStart().y;
  ASSERT_GT(scrolled, 0) << "the list is scrolled down to the tick";
  for (const bool tick : {true, false}) {
    EXPECT_TRUE(pg->ChangePropertyValue(check, wxVariant(tick)));
    Pump(5);
    EXPECT_FALSE(first->IsExpanded()) << "the closed section stays closed";
    EXPECT_EQ(pg->GetViewStart().y, scrolled) << "the list stays where it was";
  }
  dialog->Destroy();
  Pump(3);
}

TEST_F(settings_dialogs, ProgramFinderSearchesAndChooses) {
  ProgramFinderOptions options;
  options.searchText = "Alphaxx";
  options.makerUrl = "https://zembostats.example.org/";
  std::vector<std::int64_t> reported;
  options.reportBroken = [&](std::int64_t id) { reported.push_back(id); };
  auto* dialog = new CSystemFindDlg(nullptr, db_, settings_, options, &prompts_);
  dialog->SetPosition(wxPoint(0, 0));
  dialog->Show();
  Pump(10);
  EXPECT_EQ(dialog->searchBox()->GetValue(), "Alpha");  // shortened to its best match
  ASSERT_EQ(dialog->results()->GetNumberRows(), 1);
  EXPECT_EQ(dialog->results()->GetCellValue(0, 0), "Alpha Network");
  EXPECT_EQ(dialog->results()->GetCellValue(0, 1), "Sign up");

  dialog->searchBox()->SetValue("");  // every program
  Pump(5);
  EXPECT_EQ(dialog->results()->GetNumberRows(), static_cast<int>(dialog->rows().size()));
  EXPECT_EQ(dialog->results()->GetNumberRows(), 8);  // group 10 only by exact name, adult hidden
  SaveScreenshot(dialog, "program_finder.png");

  dialog->groupChoice()->SetStringSelection("Shops");
  wxCommandEvent choice(wxEVT_CHOICE, dialog->groupChoice()->GetId());
  choice.SetEventObject(dialog->groupChoice());
  dialog->groupChoice()->GetEventHandler()->ProcessEvent(choice);
  std::vector<std::string> names;
  for (const ProgramSearchRow& r : dialog->rows()) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Broken Shop", "Delta Cash", "O'Reilly Partners", "Web_Shop", "WebXShop"}));

  dialog->results()->SetGridCursor(0, 0);  // "Broken Shop": asks, stays open
  prompts_.answers = {true};
  dialog->AddSelected();
  EXPECT_EQ(prompts_.questions.size(), 1u);
  EXPECT_EQ(reported, (std::vector<std::int64_t>{540}));
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(dialog->chosenProgram(), 0);

  dialog->results()->SetGridCursor(1, 0);
  dialog->AddSelected();
  EXPECT_EQ(dialog->chosenProgram(), 550);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  dialog->Destroy();
  Pump(3);
}

TEST_F(settings_dialogs, AccountPropertiesFillAndOkWritesTheDatabase) {
  const std::int64_t a = Account(501);
  ASSERT_TRUE(SetAccParam(db_, "pass", "old-pass", true, a));
  AccountPropertiesRequest request;
  request.accitemId = a;
  auto* dialog = new CItemPropertiesDlg(nullptr, db_, settings_, request, &prompts_);
  ASSERT_TRUE(dialog->loaded());
  dialog->SetPosition(wxPoint(0, 0));
  dialog->Show();
  Pump(20);
  CItemProperties* grid = dialog->grid();
  ExpectSplitterAtSixTenths(grid);
  EXPECT_EQ(grid->FindProperty("@@pass")->GetValue().GetString(), W(kPasswordMask));
  EXPECT_FALSE(grid->FindProperty("program")->IsEnabled());
  EXPECT_FALSE(grid->FindProperty("@@acctno")->IsEnabled());
  EXPECT_EQ(grid->FindProperty("##totalpct")->GetValueAsString(), "100.00");
  EXPECT_TRUE(grid->EditValue("@@pass", wxVariant(W(kPasswordMask))));  // left as it was
  EXPECT_FALSE(dialog->logic().model().FindItem("@@pass")->secretChanged);
  EXPECT_TRUE(grid->EditValue("@@apikey", wxVariant(wxString::FromUTF8(std::string(kPasswordMask) + "key-9"))));  // typed after the mask
  EXPECT_TRUE(grid->EditValue("dname", wxVariant(W("My Alpha"))));
  EXPECT_TRUE(grid->EditValue("@@login", wxVariant(W(" user@example.com "))));
  EXPECT_TRUE(grid->EditValue("@@siteid", wxVariant(W("S-42"))));
  EXPECT_TRUE(grid->EditValue("##totalpct", wxVariant(W("95.5"))));
  EXPECT_EQ(grid->FindProperty("##totalpct")->GetValueAsString(), "95.50");
  EXPECT_TRUE(grid->EditValue("dgroup-1", wxVariant(3L)));  // "Plus + Pro"
  EXPECT_TRUE(grid->EditValue("##notes", wxVariant(W("Paid monthly"))));
  SaveScreenshot(dialog, "account_properties.png");

  prompts_.answers = {true};
  dialog->PressOk();
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_EQ(prompts_.questions.size(), 1u);
  CAccountItem row;
  ASSERT_TRUE(row.LoadById(db_, a));
  EXPECT_EQ(row.aname, "My Alpha");
  EXPECT_EQ(Param(a, "login"), "user@example.com");
  EXPECT_EQ(Param(a, "pass"), "old-pass");
  EXPECT_EQ(Param(a, "apikey"), "key-9");
  EXPECT_EQ(Param(a, "siteid"), "S-42");
  EXPECT_EQ(Param(a, "##totalpct"), "9550");
  EXPECT_EQ(Param(a, "##notes"), "Paid monthly");
  EXPECT_EQ(Programs(a), (std::vector<std::int64_t>{501, 503, 504, 505}));
  dialog->Destroy();
  Pump(3);
}

TEST_F(settings_dialogs, AutomaticPaymentWithoutDateKeepsTheDialogOpen) {
  std::int64_t item = 0;
  CItemPropertiesDlg* dialog = OpenIncomeItem(item);
  CItemProperties* grid = dialog->grid();
  EXPECT_FALSE(grid->FindProperty("##castart")->IsEnabled());
  EXPECT_TRUE(grid->EditValue("##caenable", wxVariant(true)));
  EXPECT_TRUE(grid->FindProperty("##castart")->IsEnabled());
  dialog->PressOk();
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(grid->grid()->GetSelection(), grid->FindProperty("##castart"));
  EXPECT_FALSE(HasParamRow(item, "##caenable"));
  EXPECT_TRUE(grid->EditValue("##castart", wxVariant(W("1/15/2024"))));
  for (const char* notAnAmount : {"$", " $ ", "-"}) EXPECT_FALSE(grid->EditValue("##caamt", wxVariant(W(notAnAmount))));
  EXPECT_TRUE(grid->EditValue("##caamt", wxVariant(W("1,250.00"))));
  dialog->PressOk();
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_EQ(Param(item, "##castart"), std::to_string(DateToDayNumber(2024, 1, 15)));
  EXPECT_EQ(Param(item, "##caamt"), "12500000");
  dialog->Destroy();
  Pump(3);
}

// A money cell whose text is not an amount says why in the box every amount field
// shows, and OK keeps the dialog open with the cell in edit until the text is one.
TEST_F(settings_dialogs, AMoneyCellThatIsNotAnAmountSaysWhyAndOkWaitsForOne) {
  std::int64_t item = 0;
  CItemPropertiesDlg* dialog = OpenIncomeItem(item);
  CItemProperties* grid = dialog->grid();
  EXPECT_TRUE(grid->EditValue("##caenable", wxVariant(true)));
  EXPECT_TRUE(grid->EditValue("##castart", wxVariant(W("1/15/2024"))));
  // Typed into the cell's editor, as a user does, then OK.
  auto type = [&](const char* text) {
    grid->grid()->SelectProperty(grid->FindProperty("##caamt"), true);
    Pump(3);
    wxTextCtrl* editor = grid->grid()->GetEditorTextCtrl();
    ASSERT_NE(editor, nullptr);
    editor->SetValue(W(text));
    Pump(3);
  };
  for (const char* notAnAmount : {"$", "12,3x"}) {
    SCOPED_TRACE(notAnAmount);
    prompts_.errors.clear();
    type(notAnAmount);
    dialog->PressOk();
    Pump(10);
    EXPECT_EQ(prompts_.errors, std::vector<std::string>{NotAFigureText(notAnAmount, true)});
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_NE(dialog->GetReturnCode(), wxID_OK);
    EXPECT_FALSE(HasParamRow(item, "##caamt"));
  }
  SaveScreenshot(dialog, "property_grid_not_an_amount.png");
  type("1,250.00");
  dialog->PressOk();
  Pump(5);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_EQ(Param(item, "##caamt"), "12500000");
  dialog->Destroy();
  Pump(3);
}

// Enter in the date cell of "Download Statistics Since" (a new account's first form)
// ends its edit as in every other cell: the dialog stays open; a second Enter is OK.
TEST_F(settings_dialogs, EnterInTheDateCellEndsItsEditAndASecondEnterIsOk) {
  const std::int64_t a = Account(501);
  AccountPropertiesRequest request;
  request.accitemId = a;
  auto* dialog = new CItemPropertiesDlg(nullptr, db_, settings_, request, &prompts_);
  ASSERT_TRUE(dialog->loaded());
  dialog->SetPosition(wxPoint(0, 0));
  dialog->Show();
  dialog->Raise();
  Pump(20);
  CItemProperties* grid = dialog->grid();
  wxPGProperty* since = grid->FindProperty("adate");
  ASSERT_NE(since, nullptr);
  // Real keys: the pointer over the dialog gives it the keyboard on a display without a
  // window manager.
  wxUIActionSimulator keys;
  keys.MouseMove(dialog->GetScreenRect().GetPosition() + wxPoint(40, 40));
  Pump(5);
  grid->grid()->SelectProperty(since, true);
  Pump(10);
  ASSERT_TRUE(grid->grid()->IsEditorFocused());
  keys.Char(WXK_RETURN);
  Pump(20);
  EXPECT_TRUE(dialog->IsShown()) << "the first Enter ends the edit";
  EXPECT_NE(dialog->GetReturnCode(), wxID_OK);
  EXPECT_FALSE(grid->grid()->IsEditorFocused());
  SaveScreenshot(dialog, "add_program_date_enter.png");
  keys.Char(WXK_RETURN);
  Pump(20);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK) << "the second Enter is OK";
  dialog->Destroy();
  Pump(3);
}

// The program's today is 12/16/2026 while this lives.
struct TodayIs16December2026 {
  TodayIs16December2026() {
    SetNowFunction([] {
      return std::chrono::system_clock::time_point(std::chrono::hours(24) * DateToDayNumber(2026, 12, 16));
    });
  }
  ~TodayIs16December2026() { SetNowFunction(nullptr); }
};

// Text typed into a cell's editor with real keys, as a user types it: the cell is
// selected, its editor's text replaced by `text`, then Enter.
void TypeIntoCell(CItemProperties* grid, const std::string& name, const std::string& text) {
  grid->grid()->SelectProperty(grid->FindProperty(name), true);
  Pump(10);
  wxTextCtrl* editor = grid->grid()->GetEditorTextCtrl();
  ASSERT_NE(editor, nullptr) << name;
  testsupport::TypeInto(editor, text, false);
  ASSERT_EQ(editor->GetValue().utf8_string(), text) << "shown as it was typed";
  ASSERT_TRUE(grid->grid()->IsEditorFocused()) << name;
  wxUIActionSimulator().Char(WXK_RETURN);
  Pump(20);
}

// What a user types into the "Download Statistics Since" cell of a new account is read
// as it shows (M/D/YYYY, and M/D/YY), with one Enter ending only the edit and a second
// one the dialog's OK; a text that is no date the program keeps is refused with words,
// and the cell stays in its edit.
TEST_F(settings_dialogs, ADateTypedIntoItsCellIsReadAsShownOrRefusedWithWords) {
  const TodayIs16December2026 today;
  struct Case {
    const char* typed;
    int day;            // 0: refused
    const char* words;  // the refusal's box
  } cases[] = {
      {"11/20/2026", DateToDayNumber(2026, 11, 20), ""},
      {"11/20/26", DateToDayNumber(2026, 11, 20), ""},
      {"13/45/2026", 0, "\"13/45/2026\" is not a date. Type a date as M/D/YYYY, for example 11/20/2026."},
      {"abc", 0, "\"abc\" is not a date. Type a date as M/D/YYYY, for example 11/20/2026."},
      {"1/1/1850", 0,
       "\"1/1/1850\" lies outside the dates Zembo Stats keeps. Type a date from 1/2/1970 to 12/31/2099."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    prompts_.errors.clear();
    const std::int64_t a = Account(501);
    CAccountItem before;
    ASSERT_TRUE(before.LoadById(db_, a));
    CItemPropertiesDlg* dialog = OpenProperties(a, true);
    CItemProperties* grid = dialog->grid();
    TypeIntoCell(grid, "adate", c.typed);
    EXPECT_TRUE(dialog->IsShown()) << "Enter ends only the edit";
    EXPECT_NE(dialog->GetReturnCode(), wxID_OK);
    if (c.day) {
      EXPECT_TRUE(prompts_.errors.empty());
      EXPECT_FALSE(grid->grid()->IsEditorFocused());
      EXPECT_EQ(dialog->logic().model().GetCellInt64("adate"), c.day);
      EXPECT_EQ(grid->FindProperty("adate")->GetValueAsString(), wxString::FromUTF8(FormatShortDate(c.day)));
      wxUIActionSimulator().Char(WXK_RETURN);
      Pump(20);
      EXPECT_EQ(dialog->GetReturnCode(), wxID_OK) << "the second Enter is OK";
      CAccountItem row;
      ASSERT_TRUE(row.LoadById(db_, a));
      EXPECT_EQ(row.uactivedate, c.day);
    } else {
      EXPECT_EQ(prompts_.errors, std::vector<std::string>{c.words});
      EXPECT_TRUE(grid->grid()->IsEditorFocused()) << "the cell stays in its edit";
      EXPECT_EQ(dialog->logic().model().GetCellInt64("adate"), before.uactivedate);
      if (c.words == cases[2].words) SaveScreenshot(dialog, "date_cell_refused.png");
      dialog->PressOk();  // OK waits for a date, and says why again
      Pump(10);
      EXPECT_TRUE(dialog->IsShown());
      EXPECT_EQ(prompts_.errors.size(), 2u);
    }
    dialog->Destroy();
    Pump(3);
  }
}

// A date refused, then a good one typed into the same edit and Enter: the edit ends and
// the cell shows the date stored, in the weight of every other cell; a second Enter is
// OK and stores it.
TEST_F(settings_dialogs, ADateTypedAfterARefusedOneShowsWhatIsStored) {
  const TodayIs16December2026 today;
  const std::int64_t a = Account(501);
  CItemPropertiesDlg* dialog = OpenProperties(a, true);
  CItemProperties* grid = dialog->grid();
  wxPropertyGrid* pg = grid->grid();
  wxPGProperty* since = grid->FindProperty("adate");
  TypeIntoCell(grid, "adate", "13/45/2026");
  ASSERT_EQ(prompts_.errors.size(), 1u);
  ASSERT_TRUE(pg->IsEditorFocused()) << "the refused text stays in its edit";
  const int day = DateToDayNumber(2026, 11, 20);
  testsupport::TypeInto(pg->GetEditorTextCtrl(), "11/20/2026", false);
  wxUIActionSimulator().Char(WXK_RETURN);
  Pump(30);
  EXPECT_EQ(prompts_.errors.size(), 1u);
  EXPECT_EQ(dialog->logic().model().GetCellInt64("adate"), day);
  EXPECT_FALSE(pg->IsEditorFocused()) << "the first Enter ends the edit";
  EXPECT_EQ(since->GetValueAsString(), "11/20/2026");
  EXPECT_FALSE(since->HasFlag(wxPG_PROP_MODIFIED));
  if (wxTextCtrl* editor = pg->GetEditorTextCtrl()) {
    EXPECT_EQ(editor->GetValue(), "11/20/2026") << "the cell shows the date stored";
    EXPECT_NE(editor->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
  }
  SaveScreenshot(dialog, "date_cell_after_refusal.png");
  wxUIActionSimulator().Char(WXK_RETURN);
  Pump(20);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK) << "the second Enter is OK";
  CAccountItem row;
  ASSERT_TRUE(row.LoadById(db_, a));
  EXPECT_EQ(row.uactivedate, day);
  dialog->Destroy();
  Pump(3);
}

// Escape in a cell's editor ends that edit and leaves the dialog open with what was
// entered before; an Escape with no cell in edit, Cancel and the close box ask before
// they discard entered values (No keeps the dialog), and close at once when nothing was
// changed.
TEST_F(settings_dialogs, EscapeEndsTheEditAndClosingWithChangesAsks) {
  const std::int64_t a = Account(501);
  const std::string discard = LoadResString(str::kDiscardChanges);
  wxUIActionSimulator keys;
  const auto escape = [&] {
    keys.Char(WXK_ESCAPE);
    Pump(20);
  };
  CItemPropertiesDlg* dialog = OpenProperties(a, true);
  CItemProperties* grid = dialog->grid();
  wxPropertyGrid* pg = grid->grid();
  TypeIntoCell(grid, "@@login", "new-user");
  pg->SelectProperty(grid->FindProperty("@@pass"), true);
  Pump(10);
  testsupport::TypeInto(pg->GetEditorTextCtrl(), "typed-secret", false);
  ASSERT_TRUE(pg->IsEditorFocused());
  escape();
  EXPECT_TRUE(dialog->IsShown()) << "Escape in a cell ends only its edit";
  EXPECT_FALSE(pg->IsEditorFocused());
  EXPECT_FALSE(dialog->logic().model().FindItem("@@pass")->secretChanged);
  EXPECT_EQ(grid->FindProperty("@@login")->GetValueAsString(), "new-user");
  EXPECT_TRUE(prompts_.questions.empty());

  prompts_.answers = {false};
  escape();  // no cell in edit: the dialog's Cancel, which asks
  EXPECT_EQ(prompts_.questions, std::vector<std::string>{discard});
  EXPECT_TRUE(dialog->IsShown()) << "No keeps the dialog and what was entered";
  EXPECT_EQ(grid->FindProperty("@@login")->GetValueAsString(), "new-user");
  dialog->Close();  // the close box
  EXPECT_EQ(prompts_.questions.size(), 2u);
  EXPECT_TRUE(dialog->IsShown());
  prompts_.answers = {true};
  escape();
  EXPECT_EQ(prompts_.questions.size(), 3u);
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
  EXPECT_FALSE(HasParamRow(a, "login")) << "Yes discards";
  dialog->Destroy();
  Pump(3);

  // Nothing changed: Escape closes at once.
  prompts_.questions.clear();
  dialog = OpenProperties(a);
  dialog->grid()->grid()->SelectProperty(dialog->grid()->FindProperty("dname"), false);
  Pump(5);
  escape();
  EXPECT_TRUE(prompts_.questions.empty());
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
  dialog->Destroy();
  Pump(3);
}

// OK of an account whose program asks for a site address that is empty warns, whether
// or not anything was changed in the dialog: clicked, and as Enter with no cell in edit
// (also the first key of a dialog just opened).
TEST_F(settings_dialogs, OkWithAnEmptySiteAddressWarnsAlsoWithNothingChanged) {
  ASSERT_TRUE(db_.Execute("INSERT INTO sys.sysparam(system_id,spname,spvalue,sptype,splabel) "
                          "VALUES (550,'site','',1,'Site address|Where the site runs')"));
  const std::string question = FormatResString(str::kSiteAddressEmpty, {"Site address"});
  wxUIActionSimulator input;
  for (const bool changed : {false, true}) {
    for (const bool click : {true, false}) {
      SCOPED_TRACE(std::string(changed ? "a name changed, " : "nothing changed, ") + (click ? "clicked" : "Enter"));
      prompts_.questions.clear();
      const std::int64_t a = Account(550);
      CItemPropertiesDlg* dialog = OpenProperties(a);
      input.MouseMove(dialog->GetScreenRect().GetPosition() + wxPoint(40, 40));
      Pump(5);
      if (changed) TypeIntoCell(dialog->grid(), "dname", "Renamed");
      if (click) {
        auto* ok = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK));
        ASSERT_NE(ok, nullptr);
        input.MouseMove(ok->GetScreenRect().GetPosition() + wxPoint(8, 8));
        Pump(5);
        input.MouseClick();
      } else {
        if (!changed) dialog->grid()->grid()->SetFocus();
        input.Char(WXK_RETURN);
      }
      Pump(20);
      EXPECT_EQ(prompts_.questions, std::vector<std::string>{question});
      EXPECT_TRUE(dialog->IsShown()) << "Cancel of the question goes back to the field";
      EXPECT_EQ(dialog->grid()->grid()->GetSelection(), dialog->grid()->FindProperty("@@site"));
      dialog->Destroy();
      Pump(3);
    }
  }
}

// The options' number cells keep what is typed and refuse, in words, a text that is
// not a whole number or lies outside the setting's limits; the value stays, and OK
// waits until the cell holds one.
TEST_F(settings_dialogs, OptionsNumberCellsRefuseWithWords) {
  const struct {
    const char* item;
    const char* typed;
    const char* words;
  } cases[] = {
      {"164", "12,3x", "\"12,3x\" is not a whole number. Type one without spaces or separators, like 1536."},
      {"104", "12,3x", "\"12,3x\" is not a whole number. Type one without spaces or separators, like 85."},
      {"163", "-", "\"-\" is not a whole number. Type one without spaces or separators, like 0."},
      {"102", "$", "\"$\" is not a whole number. Type one without spaces or separators, like 6."},
      {"121", "2 5", "\"2 5\" is not a whole number. Type one without spaces or separators, like 25."},
      {"104", "123", "123 is out of range here. Type a number from 0 to 100."},
      {"164", "12", "12 is out of range here. Type a number from 256 to 65536."},
      {"163", "-1", "-1 is out of range here. Type a number from 0 to 60."},
      {"140", "99999", "99999 is out of range here. Type a number from 1 to 65535."},
      {"121", "0", "0 is out of range here. Type a number from 1 to 65535."},
  };
  ProfileOptionsEnvironment env("/opt/zembo/bin/stats");
  // Mobile statistics on the user's own server: its FTP items are shown.
  settings_.Set(135, "1");
  settings_.Set(149, "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.typed);
    prompts_.errors.clear();
    COptionsDlg* options = OpenOptions(env);
    const std::int64_t before = options->logic().model().GetCellInt64(c.item);
    const std::string stored = Stored(std::stoi(c.item));
    TypeIntoCell(options->grid(), c.item, c.typed);
    EXPECT_EQ(prompts_.errors, std::vector<std::string>{c.words});
    EXPECT_TRUE(options->grid()->grid()->IsEditorFocused()) << "the cell stays in its edit";
    EXPECT_EQ(options->logic().model().GetCellInt64(c.item), before);
    if (c.item == cases[0].item && c.typed == cases[0].typed) SaveScreenshot(options, "options_number_refused.png");
    options->PressOk();
    Pump(10);
    EXPECT_TRUE(options->IsShown()) << "OK waits for a number";
    EXPECT_EQ(prompts_.errors.size(), 2u);
    EXPECT_EQ(Stored(std::stoi(c.item)), stored) << "nothing stored";
    options->Destroy();
    Pump(3);
  }
  // A number within the limits is taken as typed.
  settings_.Set(135, "0");
  COptionsDlg* options = OpenOptions(env);
  prompts_.errors.clear();
  TypeIntoCell(options->grid(), "164", "300");
  TypeIntoCell(options->grid(), "104", " 100 ");
  EXPECT_TRUE(prompts_.errors.empty());
  options->PressOk();
  Pump(10);
  EXPECT_EQ(Stored(164), "300");
  EXPECT_EQ(Stored(104), "100");
  options->Destroy();
  Pump(3);
}

// A program's parameter that is a number (a delay in milliseconds) refuses a text that
// is not one, and a number outside 0 to 2147483647, in words that say which, and OK
// waits; a number, or nothing, is taken.
TEST_F(settings_dialogs, ANumberParameterOfTheProgramRefusesText) {
  ASSERT_TRUE(db_.Execute("INSERT INTO sys.sysparam(system_id,spname,spvalue,sptype,splabel) "
                          "VALUES (550,'delay','',2,'Report delay|Milliseconds the site waits')"));
  const std::int64_t a = Account(550);
  const struct {
    const char* typed;
    const char* words;
  } refused[] = {
      {"soon", "\"soon\" is not a whole number. Type one without spaces or separators, like 250."},
      {"2.5", "\"2.5\" is not a whole number. Type one without spaces or separators, like 250."},
      {"-5", "-5 is out of range here. Type a number from 0 to 2147483647."},
      {"99999999999", "99999999999 is out of range here. Type a number from 0 to 2147483647."},
      {"123456789012345678901234", "123456789012345678901234 is out of range here. Type a number from 0 to 2147483647."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.typed);
    prompts_.errors.clear();
    CItemPropertiesDlg* properties = OpenProperties(a);
    TypeIntoCell(properties->grid(), "@@delay", c.typed);
    EXPECT_EQ(prompts_.errors, std::vector<std::string>{c.words});
    EXPECT_TRUE(properties->grid()->grid()->IsEditorFocused()) << "the cell stays in its edit";
    if (c.typed == refused[0].typed) SaveScreenshot(properties, "properties_number_parameter_refused.png");
    properties->PressOk();
    Pump(10);
    EXPECT_TRUE(properties->IsShown()) << "OK waits for a number";
    EXPECT_FALSE(HasParamRow(a, "delay"));
    properties->Destroy();
    Pump(3);
  }
  for (const auto& [typed, stored] : {std::pair{" 250 ", "250"}, std::pair{"2147483647", "2147483647"},
                                      std::pair{"  ", ""}}) {
    prompts_.errors.clear();
    CItemPropertiesDlg* properties = OpenProperties(a);
    TypeIntoCell(properties->grid(), "@@delay", typed);
    EXPECT_TRUE(prompts_.errors.empty()) << typed;
    properties->PressOk();
    Pump(10);
    EXPECT_FALSE(properties->IsShown()) << typed;
    EXPECT_EQ(Param(a, "delay"), stored) << typed;
  }
}

// The other cells typed as text say why they refuse a text, as the money cell does, and
// OK waits until the cell holds a value.
TEST_F(settings_dialogs, NumberAndTimeCellsSayWhyTheyRefuseAText) {
  const std::int64_t a = Account(501);
  CItemPropertiesDlg* properties = OpenProperties(a);
  TypeIntoCell(properties->grid(), "##totalpct", "12,3x");
  EXPECT_EQ(prompts_.errors,
            std::vector<std::string>{
                "\"12,3x\" is not a number. Type a number with at most 2 digits after the point, like 100.00."});
  properties->PressOk();
  Pump(10);
  EXPECT_TRUE(properties->IsShown());
  EXPECT_FALSE(HasParamRow(a, "##totalpct"));
  properties->Destroy();
  Pump(3);

  prompts_.errors.clear();
  ProfileOptionsEnvironment env("/opt/zembo/bin/stats");
  COptionsDlg* options = OpenOptions(env);
  ASSERT_TRUE(options->grid()->EditValue("126", wxVariant(true)));  // the daily report's time
  TypeIntoCell(options->grid(), "127", "25:61");
  EXPECT_EQ(prompts_.errors,
            std::vector<std::string>{
                "\"25:61\" is not a time of day. Type it as H:MM or H:MM:SS (24 hours), for example 18:30."});
  options->Destroy();
  Pump(3);
}

// The program's boxes: captions, icons and buttons of each prompt.
class RecordingBoxes : public MessageBoxService {
 public:
  int ShowMessageBox(const std::string& caption, const std::string& text, unsigned style) override {
    shown.push_back(caption + "|" + text + "|" + std::to_string(style));
    return answer;
  }
  void CopyToClipboard(const std::string&) override {}
  std::vector<std::string> shown;
  int answer = IDOK;
};

TEST(settings_prompts, UseTheProgramsMessageBoxes) {
  RecordingBoxes boxes;
  SetMessageBoxService(&boxes);
  WxPrompts prompts;
  prompts.ShowError("e");
  prompts.ShowWarning("w");
  prompts.ShowInfo("i");
  EXPECT_TRUE(prompts.AskOkCancel("q"));
  boxes.answer = IDNO;
  EXPECT_FALSE(prompts.AskYesNo("y"));
  SetMessageBoxService(nullptr);
  EXPECT_EQ(boxes.shown, (std::vector<std::string>{"Error|e|16", "Warning|w|48", "Zembo Stats|i|64",
                                                  "Warning|q|49", "Zembo Stats|y|68"}));
}

}  // namespace
