// The bottom tab pages and the period bars under a display (run with xvfb-run -a):
// each is filled from a fixture stats.db through the real data paths (the report's
// worker thread included), checked against its model, and saved as a screenshot to
// <build>/artifacts/: report_tab.png, report_tab_editable.png, payments_tab.png,
// new_payouts_tab.png, add_payment_dialog.png, period_bars.png.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "reports/ui/DateField.h"
#include "reports/ui/PeriodBarPanels.h"
#include "reports/ui/TabPayoutPages.h"
#include "reports/ui/TabReportPage.h"
#include "tests/reports/TabSupport.h"
#include "tests/support/WxTestSupport.h"

namespace {

using testsupport::Pump;
using testsupport::PumpUntil;
using testsupport::SaveScreenshot;
using testsupport::TabFixture;

class tab_pages_gui : public TabFixture, public PeriodBarsHost {
 protected:
  static void SetUpTestSuite() { started_ = testsupport::StartWxApp("tab_pages_gui"); }
  static void TearDownTestSuite() { testsupport::StopWxApp(); }
  void SetUp() override {
    if (!started_) GTEST_SKIP() << "no display: run under xvfb-run -a";
    TabFixture::SetUp();
    testsupport::SetTabClock(2024, 3, 20, 15);
    Account(40, 40, 301, "publisher@example.com");
    Account(41, 40, 302, "Daily Network Members");
    Account(50, 50, 321, "Manual payments");
    Account(51, 50, 322, "Entries");
    Account(20, 20, 361, "affiliate-42");
  }
  void TearDown() override {
    if (frame_) {
      frame_->Hide();
      frame_->Destroy();
    }
    if (started_) {
      wxTheApp->ProcessIdle();  // deletes the destroyed windows now
      Pump(3);
    }
    TabFixture::TearDown();
  }

  // ---- PeriodBarsHost ----
  CStatInfoList& Settings() override { return settings_; }
  void ReloadAll(bool) override { ++reloadAll; }
  void SetCompareMode(bool on) override { compareMode = on; }
  bool HasCompareColumns() override { return true; }
  void ShowInformation(const std::string&, const std::string&) override {}

  wxFrame* Frame(const wxSize& size) {
    frame_ = new wxFrame(nullptr, wxID_ANY, "Zembo Stats", wxPoint(0, 0), size);
    return frame_;
  }
  // The period bar above the compare bar in a frame, shown; `dialogs` as the bars take it.
  std::pair<PeriodBarPanel*, CompareBarPanel*> Bars(TabDialogs* dialogs) {
    wxFrame* frame = Frame(wxSize(1000, 90));
    auto* periodBar = new PeriodBarPanel(frame, *this, dialogs);
    auto* compareBar = new CompareBarPanel(frame, *this, *periodBar, dialogs);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(periodBar, 0, wxEXPAND | wxBOTTOM, 2);
    sizer->Add(compareBar, 0, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    Pump(10);
    return {periodBar, compareBar};
  }
  // The payments page of the selection in a frame of its own, shown and refreshed.
  TabPayoutPage* PaymentsPage() {
    wxFrame* frame = Frame(wxSize(1180, 260));
    auto* page = new TabPayoutPage(frame, *this, this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    page->RefreshPayouts();
    Pump(10);
    return page;
  }

  // Varied daily figures of the member item.
  void Figures(std::int64_t item, int first, int last) {
    for (int d = first; d <= last; ++d) {
      const int k = d - first;
      CStatRow r(d);
      r.accitem_id = item;
      r.impressions = 3000 + 137 * k;
      r.rawHits = 400 + 23 * (k % 7);
      r.unHits = 300 + 17 * (k % 5);
      r.regNum = k % 4;
      r.salesNum = (k * 3) % 7;
      r.rebillNum = k % 3;
      r.refundNum = k == 5 ? 1 : 0;
      r.totalAmt = r.salesNum * 245000 + r.rebillNum * 99000 - r.refundNum * 245000;
      r.turnover = r.totalAmt * 3;
      r.salesAmt = r.salesNum * 245000;
      r.rebillAmt = r.rebillNum * 99000;
      r.mtime = 1710900000 + k * 3600;
      ASSERT_TRUE(r.Insert(db_));
    }
  }

  static inline bool started_ = false;
  wxFrame* frame_ = nullptr;
  int reloadAll = 0;
  bool compareMode = false;
};

TEST_F(tab_pages_gui, ReportTab) {
  Figures(41, Day(2024, 3, 1), Day(2024, 3, 20));
  selected = {41};
  wxFrame* frame = Frame(wxSize(1180, 330));
  auto* page = new TabReportPage(frame, *this, this);
  frame->Show();
  Pump(5);
  page->RefreshReport();
  EXPECT_TRUE(page->loadingLabel()->IsShown());
  ASSERT_TRUE(PumpUntil([&] { return page->loaded(); })) << "the report did not load";
  EXPECT_FALSE(page->loadingLabel()->IsShown());
  wxGrid* grid = page->gridView()->grid();
  EXPECT_EQ(grid->GetNumberRows(), 20);
  EXPECT_EQ(grid->GetNumberCols(), 22);
  EXPECT_FALSE(grid->IsColShown(page->logic().grid().PositionOf(32 - 19)));  // "$/Sale"
  EXPECT_EQ(grid->GetColLabelValue(0), "Date");
  EXPECT_EQ(grid->GetCellValue(0, 0), "3/20/2024");
  EXPECT_TRUE(grid->IsReadOnly(0, 1));

  // A row selected: its last update goes to the status pane.
  grid->SelectRow(2);
  Pump(5);
  EXPECT_EQ(page->logic().grid().selection, (std::vector<int>{2}));
  EXPECT_EQ(status.rfind("Last update 3/", 0), 0u) << status;

  // A column shown through the header menu's command.
  page->RunCommand(kReportColumnCommandBase + 32);
  EXPECT_TRUE(grid->IsColShown(page->logic().grid().PositionOf(32 - 19)));
  page->RunCommand(kReportColumnCommandBase + 32);
  EXPECT_FALSE(grid->IsColShown(page->logic().grid().PositionOf(32 - 19)));

  // Weeks.
  page->breakBy()->SetSelection(1);
  wxCommandEvent choice(wxEVT_CHOICE, page->breakBy()->GetId());
  choice.SetEventObject(page->breakBy());
  page->breakBy()->ProcessWindowEvent(choice);
  ASSERT_TRUE(PumpUntil([&] { return page->loaded(); }));
  EXPECT_EQ(grid->GetNumberRows(), 4);
  EXPECT_EQ(grid->GetCellValue(3, 0), "2/26/2024");

  page->breakBy()->SetSelection(0);
  page->breakBy()->ProcessWindowEvent(choice);
  ASSERT_TRUE(PumpUntil([&] { return page->loaded(); }));
  grid->SelectRow(1);
  Pump(5);
  SaveScreenshot(frame, "report_tab.png");
  EXPECT_EQ(page->SaveColumnLayout().rfind("2,22,0,", 0), 0u);
}

TEST_F(tab_pages_gui, EditableReportOfACustomSubProgram) {
  Stats(51, Day(2024, 3, 18), 150000, 2, 40);
  Stats(51, Day(2024, 3, 19), 0, 0, 35);
  Stats(51, Day(2024, 3, 20), -25000, 0, 20);
  selected = {51};
  wxFrame* frame = Frame(wxSize(1000, 260));
  auto* page = new TabReportPage(frame, *this, this);
  frame->Show();
  page->RefreshReport();
  ASSERT_TRUE(PumpUntil([&] { return page->loaded(); }));
  wxGrid* grid = page->gridView()->grid();
  ASSERT_EQ(grid->GetNumberRows(), 4);
  EXPECT_FALSE(grid->IsReadOnly(0, 0));  // the "Add" row's date
  EXPECT_TRUE(grid->IsReadOnly(0, page->logic().grid().PositionOf(28 - 19)));  // a ratio

  // A day entered through the grid's table: stored, and a new "Add" row on top.
  grid->GetTable()->SetValue(0, 0, "3/21/2024");
  Pump(10);
  EXPECT_EQ(grid->GetNumberRows(), 5);
  EXPECT_EQ(grid->GetCellValue(1, 0), "3/21/2024");
  EXPECT_EQ(StoredTotals(51).back(), "3/21/2024:0");
  grid->GetTable()->SetValue(1, page->logic().grid().PositionOf(1), "12.5");
  Pump(10);
  EXPECT_EQ(StoredTotals(51).back(), "3/21/2024:125000");
  SaveScreenshot(frame, "report_tab_editable.png");

  // A figure that is not one is refused with a message that says what to type; the
  // cell and the stored day keep their value.
  const struct {
    int logical;  // 1 Total (money), 4 Sales (a count)
    const char* typed;
    const char* message;
  } refused[] = {{1, "12,3x", "\"12,3x\" is not an amount. Type an amount like 1,234.56"},
                 {1, "$", "\"$\" is not an amount."},
                 {1, "-", "\"-\" is not an amount."},
                 {4, "1.5", "\"1.5\" is not a number. Type a whole number like 1,234."}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.typed);
    messages.clear();
    const int col = page->logic().grid().PositionOf(c.logical);
    const wxString before = grid->GetCellValue(1, col);
    grid->GetTable()->SetValue(1, col, c.typed);
    Pump(5);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.rfind(c.message, 0), 0u) << messages[0].text;
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_EQ(messages[0].icon, Icon::Error);
    EXPECT_EQ(grid->GetCellValue(1, col), before);
    EXPECT_EQ(StoredTotals(51).back(), "3/21/2024:125000");
  }
}

TEST_F(tab_pages_gui, PaymentsAndNewPayouts) {
  Figures(41, Day(2024, 1, 1), Day(2024, 3, 20));
  Payout(40, Day(2024, 3, 15), 4125000, 1, 0, 0, Day(2024, 2, 1), Day(2024, 2, 29), -2, "February");
  Payout(40, Day(2024, 2, 15), 3980000, 1, 1, 0, Day(2024, 1, 1), Day(2024, 1, 31), -2, "January");
  Payout(40, Day(2024, 1, 20), 250000, 0, 1, 2500, Day(2023, 12, 1), Day(2023, 12, 31), -2, "wire transfer");
  Payout(20, Day(2024, 3, 10), 1200000, 1, 0, 0, Day(2024, 2, 1), Day(2024, 2, 29), 1, "net 30");
  ASSERT_TRUE(SetAccParam(db_, "##minpay", "1000000", true, 40));
  selected = {41};

  TabPayoutPage* page = PaymentsPage();
  wxFrame* frame = frame_;
  wxGrid* grid = page->gridView()->grid();
  ASSERT_EQ(grid->GetNumberRows(), 3);
  EXPECT_EQ(grid->GetNumberCols(), 7);
  EXPECT_TRUE(grid->IsReadOnly(0, 0));   // a downloaded payout's date
  EXPECT_FALSE(grid->IsReadOnly(2, 0));  // one entered by the user
  EXPECT_EQ(page->logic().grid().totals().count, 2);
  SaveScreenshot(frame, "payments_tab.png");

  // An amount or fee that is not one is refused with the message; the cell keeps its
  // value, on this page and on the new-payouts page below.
  const auto refusesBadAmounts = [&](wxGrid* g, int row, int col) {
    for (const char* typed : {"$", " $ ", "-", "12,3x"}) {
      SCOPED_TRACE(typed);
      messages.clear();
      const wxString before = g->GetCellValue(row, col);
      g->GetTable()->SetValue(row, col, typed);
      Pump(5);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, std::string("\"") + typed +
                                      "\" is not an amount. Type an amount like 1,234.56 (the currency symbol may "
                                      "stand before it).");
      EXPECT_EQ(messages[0].icon, Icon::Error);
      EXPECT_EQ(g->GetCellValue(row, col), before);
    }
  };
  refusesBadAmounts(grid, 2, 1);
  refusesBadAmounts(grid, 2, 2);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout WHERE pamount=250000 AND pfee=2500"), 1);

  // Nothing selected: "Select main program please".
  selected = {};
  page->MarkStale();
  page->RefreshPayouts();
  Pump(5);
  EXPECT_FALSE(page->gridView()->IsShown());

  // The add-payment dialog, shown without a modal loop for its picture.
  auto* dialog = new PaymentAddDialog(frame, db_, *FindListLine(40), Day(2024, 3, 20), *this);
  dialog->Move(0, 0);
  dialog->Show();
  Pump(10);
  EXPECT_EQ(dialog->model().periodStart, Day(2024, 3, 1));
  EXPECT_EQ(dialog->model().periodEnd, Day(2024, 3, 1));
  SaveScreenshot(dialog, "add_payment_dialog.png");
  dialog->Destroy();
  Pump(3);

  frame->Hide();
  frame->Destroy();
  wxTheApp->ProcessIdle();
  frame_ = Frame(wxSize(1180, 220));
  auto* pending = new TabPayoutIncPage(frame_, *this, this);
  auto* s2 = new wxBoxSizer(wxVERTICAL);
  s2->Add(pending, 1, wxEXPAND);
  frame_->SetSizer(s2);
  frame_->Show();
  pending->RefreshPayouts();
  Pump(10);
  ASSERT_EQ(pending->gridView()->grid()->GetNumberRows(), 2);
  EXPECT_EQ(pending->gridView()->grid()->GetNumberCols(), 8);
  EXPECT_EQ(pending->gridView()->totalRow(), nullptr);
  SaveScreenshot(frame_, "new_payouts_tab.png");
  refusesBadAmounts(pending->gridView()->grid(), 0, 2);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout WHERE pamount IN (4125000, 1200000)"), 2);
}

// Every pop-up menu of the report and payout pages opens (a failed wx assertion, such
// as a menu id above wx's limit, fails the test), shows its commands, and a chosen
// item reaches its command.
TEST_F(tab_pages_gui, ContextMenusOpenAndRunTheirCommands) {
  using testsupport::FindItem;
  using testsupport::PopupMenuItems;
  using testsupport::RunPopupMenus;
  const auto rightClick = [](CellGridView* view, int row, int col) {
    wxGrid* grid = view->grid();
    wxGridEvent e(grid->GetId(), row < 0 ? wxEVT_GRID_LABEL_RIGHT_CLICK : wxEVT_GRID_CELL_RIGHT_CLICK, grid, row, col,
                  20, 10);
    grid->ProcessWindowEvent(e);
  };
  const auto labels = [](const PopupMenuItems& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(std::string(item.depth, '>') + item.label + (item.enabled ? "" : " (off)"));
    return out;
  };
  Figures(41, Day(2024, 3, 1), Day(2024, 3, 20));
  Payout(40, Day(2024, 3, 15), 4125000, 1, 0, 0, Day(2024, 2, 1), Day(2024, 2, 29), -2, "February");
  Payout(40, Day(2024, 2, 15), 3980000, 1, 1, 0, Day(2024, 1, 1), Day(2024, 1, 31), -2, "January");
  selected = {41};

  // The report: the row menu copies the selected day; the header menu shows a column.
  wxFrame* frame = Frame(wxSize(1180, 330));
  auto* report = new TabReportPage(frame, *this, this);
  frame->Show();
  report->RefreshReport();
  ASSERT_TRUE(PumpUntil([&] { return report->loaded(); }));
  std::vector<PopupMenuItems> shown = RunPopupMenus([&] { rightClick(report->gridView(), 1, 2); },
                                                    [](const PopupMenuItems& items) {
                                                      return FindItem(items, "Copy Selected Stats")->id;
                                                    });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(labels(shown[0]), (std::vector<std::string>{"Reset Statistics Since 3/19/2024", "Delete Selected Stats",
                                                        "Copy Selected Stats", "Import CSV Stats"}));
  EXPECT_NE(clipboard.find("3/19/2024"), std::string::npos) << clipboard;
  const int salePosition = report->logic().grid().PositionOf(32 - 19);
  ASSERT_FALSE(report->gridView()->grid()->IsColShown(salePosition));
  shown = RunPopupMenus([&] { rightClick(report->gridView(), -1, 3); },
                        [](const PopupMenuItems& items) { return FindItem(items, "$/Sale")->id; });
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_NE(FindItem(shown[0], "Reset Columns"), nullptr);
  EXPECT_EQ(FindItem(shown[0], "Show Columns")->depth, 0);
  EXPECT_EQ(FindItem(shown[0], "$/Sale")->depth, 1);
  EXPECT_FALSE(FindItem(shown[0], "$/Sale")->checked);
  EXPECT_TRUE(report->gridView()->grid()->IsColShown(salePosition));
  shown = RunPopupMenus([&] { rightClick(report->gridView(), -1, 3); },
                        [](const PopupMenuItems& items) { return FindItem(items, "Reset Columns")->id; });
  EXPECT_TRUE(FindItem(shown.at(0), "$/Sale")->checked);
  ASSERT_TRUE(PumpUntil([&] { return report->loaded(); }));
  EXPECT_FALSE(report->gridView()->grid()->IsColShown(report->logic().grid().PositionOf(32 - 19)));
  frame->Destroy();
  frame_ = nullptr;
  Pump(3);

  // The payments page: the not yet received payout marked received from the menu.
  TabPayoutPage* payments = PaymentsPage();
  shown = RunPopupMenus([&] { rightClick(payments->gridView(), 0, 1); },
                        [](const PopupMenuItems& items) { return FindItem(items, "Selected Payment(s) Received")->id; });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(labels(shown[0]), (std::vector<std::string>{"Add Payment", "Selected Payment(s) Received",
                                                        "Selected Payment(s) Not Received",
                                                        "Delete Selected Payment(s)"}));
  EXPECT_TRUE(payments->logic().grid().IsReceived(0));
  EXPECT_EQ(data_.RawQuery("SELECT COUNT(*) FROM payout WHERE accitem_id=40 AND received=1").at(0), "2");
  frame_->Destroy();
  frame_ = nullptr;
  Pump(3);

  // The new payouts page: its two commands (nothing is pending now but the grid's rows
  // as loaded).
  ASSERT_TRUE(db_.Execute("UPDATE payout SET received=0"));
  frame_ = Frame(wxSize(1180, 220));
  auto* pending = new TabPayoutIncPage(frame_, *this, this);
  frame_->Show();
  pending->RefreshPayouts();
  Pump(5);
  ASSERT_EQ(pending->gridView()->grid()->GetNumberRows(), 2);
  shown = RunPopupMenus([&] { rightClick(pending->gridView(), 1, 1); },
                        [](const PopupMenuItems& items) { return FindItem(items, "Selected Payment(s) Received")->id; });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(labels(shown[0]),
            (std::vector<std::string>{"Selected Payment(s) Received", "Selected Payment(s) Not Received"}));
  EXPECT_EQ(data_.RawQuery("SELECT pnotes FROM payout WHERE received=1"), std::vector<std::string>{"January"});
}

// The add-payment dialog stores what its fields show: text typed into the real fields
// is read again at OK; what is not an amount in the money format is refused with a
// message and nothing is stored.
TEST_F(tab_pages_gui, AddPaymentStoresWhatItsFieldsShow) {
  const std::string kNotAnAmount = "is not an amount. Type an amount like 1,234.56";
  struct Case {
    const char* name;
    const char* fee;     // typed; nullptr = untouched
    const char* amount;  // typed; nullptr = untouched (the suggestion)
    int currency;        // the drop-down's item data
    bool stored;
    std::int64_t pamount, pfee;
    const char* refused;  // the text named in the message
  } cases[] = {
      {"a plain amount", nullptr, "100", -2, true, 1000000, 0, ""},
      {"symbol, grouping and cents", "$1.50", "$1,234.56", -2, true, 12345600, 15000, ""},
      {"the untouched suggestion", nullptr, nullptr, -2, true, 0, 0, ""},
      {"a blank fee is none", " ", "7", -2, true, 70000, 0, ""},
      {"another currency's symbol", nullptr, "€100", -2, false, 0, 0, "€100"},
      {"the symbol of the chosen currency", nullptr, "EUR 100", 1, true, 1000000, 0, ""},
      {"a decimal comma", nullptr, "1,5", -2, false, 0, 0, "1,5"},
      {"three decimals", nullptr, "1.234", -2, false, 0, 0, "1.234"},
      {"an empty amount", nullptr, "", -2, false, 0, 0, ""},
      {"the symbol alone", nullptr, "$", -2, false, 0, 0, "$"},
      {"the symbol between blanks", nullptr, " $ ", -2, false, 0, 0, " $ "},
      {"a fee of the symbol alone", "$", "10", -2, false, 0, 0, "$"},
      {"a fee that is not an amount", "two", "10", -2, false, 0, 0, "two"},
  };
  wxFrame* frame = Frame(wxSize(400, 300));
  frame->Show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.Execute("DELETE FROM payout"));
    messages.clear();
    auto* dialog = new PaymentAddDialog(frame, db_, *FindListLine(40), Day(2024, 3, 20), *this);
    dialog->Show();
    Pump(3);
    if (c.currency != -2) {
      auto* choice = wxDynamicCast(dialog->FindWindow(1073), wxChoice);
      ASSERT_NE(choice, nullptr);
      choice->SetSelection(c.currency + 1);
      wxCommandEvent changed(wxEVT_CHOICE, choice->GetId());
      changed.SetEventObject(choice);
      choice->ProcessWindowEvent(changed);
    }
    // SetValue sends the text events a user's typing sends.
    if (c.fee) dialog->feeField()->SetValue(wxString::FromUTF8(c.fee));
    if (c.amount) dialog->amountField()->SetValue(wxString::FromUTF8(c.amount));
    Pump(2);
    EXPECT_EQ(dialog->TryOk(), c.stored);
    const std::vector<std::string> stored =
        data_.RawQuery("SELECT pamount||'/'||pfee||'/'||pcurr FROM payout WHERE accitem_id=40");
    if (c.stored) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(stored, std::vector<std::string>{FormatInt64(c.pamount) + "/" + FormatInt64(c.pfee) + "/" +
                                                 std::to_string(c.currency)});
    } else {
      EXPECT_TRUE(stored.empty());
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text.rfind("\"" + std::string(c.refused) + "\" " + kNotAnAmount, 0), 0u) << messages[0].text;
      EXPECT_EQ(messages[0].icon, Icon::Error);
    }
    dialog->Destroy();
    Pump(2);
  }
  // A period that ends before it starts: nothing stored, and the box names both dates
  // and what to change.
  ASSERT_TRUE(db_.Execute("DELETE FROM payout"));
  messages.clear();
  auto* dialog = new PaymentAddDialog(frame, db_, *FindListLine(40), Day(2024, 3, 20), *this);
  dialog->Show();
  Pump(3);
  auto* start = wxDynamicCast(dialog->FindWindow(1056), DateField);
  auto* end = wxDynamicCast(dialog->FindWindow(1057), DateField);
  ASSERT_TRUE(start && end);
  start->SetValue("3/1/2024");
  end->SetValue("2/15/2024");
  EXPECT_FALSE(dialog->TryOk());
  EXPECT_TRUE(data_.RawQuery("SELECT pamount FROM payout").empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Invalid period\r\nPeriod end 2/15/2024 is before Period start 3/1/2024: change "
                              "Period end to 3/1/2024 or later, or Period start to 2/15/2024 or earlier.");
  dialog->Destroy();
  Pump(2);
}

// The minimum-payout field: an amount is stored; other text is refused with a message
// and the stored value comes back into the field.
TEST_F(tab_pages_gui, MinimumPayoutFieldStoresOnlyAmounts) {
  ASSERT_TRUE(SetAccParam(db_, "##minpay", "1000000", true, 40));
  selected = {41};
  TabPayoutPage* page = PaymentsPage();
  EXPECT_EQ(page->minPayoutField()->GetValue(), "$100.00");
  const struct {
    const char* typed;
    const char* stored;
    bool refused;
  } cases[] = {{"fifty", "1000000", true}, {"1,5", "1000000", true}, {"$25.50", "255000", false},
               {"2,500", "25000000", false}, {"$", "25000000", true}, {" $ ", "25000000", true},
               {"", "0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    messages.clear();
    page->minPayoutField()->SetValue(wxString::FromUTF8(c.typed));
    page->CommitMinPayout();
    EXPECT_EQ(db_.GetAccParam("##minpay", 40), c.stored);
    EXPECT_EQ(messages.size(), c.refused ? 1u : 0u);
    EXPECT_EQ(page->minPayoutField()->GetValue(),
              wxString::FromUTF8(FormatCurrencyAmount(0, ParseInt64Prefix(c.stored), -1, false)));
  }
}

// What a user types into the date fields (Add Payment's and the period bar's) is read
// as it shows, M/D/YYYY and M/D/YY; a text that is no date the program keeps is refused
// with words, stays as typed, and the field keeps its day. OK of Add Payment then stores
// nothing.
TEST_F(tab_pages_gui, DatesTypedIntoTheDateFieldsAreReadAsShownOrRefusedWithWords) {
  const std::string notADate = "is not a date. Type a date as M/D/YYYY, for example 11/20/2026.";
  const struct {
    const char* typed;
    int day;  // 0: refused
    std::string words;
  } cases[] = {
      {"11/20/2026", Day(2026, 11, 20), ""},
      {"11/20/26", Day(2026, 11, 20), ""},
      {"13/45/2026", 0, "\"13/45/2026\" " + notADate},
      {"abc", 0, "\"abc\" " + notADate},
      {"1/1/1850", 0,
       "\"1/1/1850\" lies outside the dates Zembo Stats keeps. Type a date from 1/2/1970 to 12/31/2099."},
  };
  wxFrame* frame = Frame(wxSize(1000, 90));
  auto* periodBar = new PeriodBarPanel(frame, *this, this);
  frame->Show();
  Pump(5);
  auto* addPayment = new PaymentAddDialog(frame, db_, *FindListLine(40), Day(2024, 3, 20), *this);
  addPayment->Show();
  Pump(5);
  auto* payDate = wxDynamicCast(addPayment->FindWindow(1059), DateField);
  ASSERT_NE(payDate, nullptr);
  for (DateField* field : {payDate, periodBar->toField()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      messages.clear();
      const int before = field->day();
      testsupport::TypeInto(field, c.typed);
      if (c.day) {
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(field->day(), c.day);
        EXPECT_EQ(field->GetValue(), "11/20/2026");
      } else {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.words);
        EXPECT_EQ(messages[0].icon, Icon::Error);
        EXPECT_EQ(field->day(), before);
        EXPECT_EQ(field->GetValue().utf8_string(), c.typed) << "the text stays to be corrected";
      }
    }
  }
  EXPECT_EQ(periodBar->period().to(), Day(2026, 11, 20));

  // OK with a refused date stores nothing and says why once more.
  testsupport::TypeInto(payDate, "abc", false);
  messages.clear();
  EXPECT_FALSE(addPayment->TryOk());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "\"abc\" " + notADate);
  EXPECT_TRUE(data_.RawQuery("SELECT payout_id FROM payout WHERE accitem_id=40").empty());
  SaveScreenshot(addPayment, "add_payment_date_refused.png");
  addPayment->Destroy();
}

// A From typed after the To, or a To before the From, in either bar: the bar shows its
// period again (the figures shown are of that period), and a box says why.
TEST_F(tab_pages_gui, ABarRefusesAFromAfterItsTo) {
  settings_.Set(154, "-5");
  const auto [periodBar, compareBar] = Bars(this);
  const std::string words =
      "From 12/3/2026 comes after To 3/31/2024, so the period stays as it was. To move it later, change To "
      "first; to move it earlier, change From first.";
  messages.clear();
  testsupport::TypeInto(periodBar->fromField(), "12/3/26");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, words);
  EXPECT_EQ(messages[0].icon, Icon::Error);
  EXPECT_EQ(periodBar->fromField()->GetValue(), "3/1/2024");
  EXPECT_EQ(periodBar->toField()->GetValue(), "3/31/2024");
  EXPECT_EQ(periodBar->list()->GetStringSelection(), "This Month");
  EXPECT_EQ(periodBar->period().from(), Day(2024, 3, 1));
  EXPECT_EQ(reloadAll, 0) << "no figures of another period";
  SaveScreenshot(frame_, "period_from_after_to.png");

  messages.clear();
  testsupport::TypeInto(compareBar->toField(), "1/1/2024");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("comes after To 1/1/2024"), std::string::npos) << messages[0].text;
  EXPECT_EQ(compareBar->toField()->GetValue(), "2/29/2024");
  EXPECT_FALSE(compareMode);
}

TEST_F(tab_pages_gui, PeriodAndCompareBars) {
  settings_.Set(154, "-5");
  const auto [periodBar, compareBar] = Bars(nullptr);
  EXPECT_EQ(periodBar->list()->GetStringSelection(), "This Month");
  EXPECT_EQ(periodBar->fromField()->GetValue(), "3/1/2024");
  EXPECT_EQ(periodBar->toField()->GetValue(), "3/31/2024");
  // "Auto": the days of the month so far, just before it.
  EXPECT_EQ(compareBar->compare().from(), Day(2024, 2, 10));
  EXPECT_EQ(compareBar->compare().to(), Day(2024, 2, 29));

  // A date typed: "Custom", and the main window reloads.
  periodBar->fromField()->ChangeValue("3/5/2024");
  periodBar->fromField()->CommitText();
  EXPECT_EQ(periodBar->list()->GetStringSelection(), "Custom");
  EXPECT_EQ(reloadAll, 1);
  EXPECT_EQ(periodBar->period().from(), Day(2024, 3, 5));

  // The spin's up arrow moves the period by its length.
  periodBar->period().Select(18);  // "2024 Feb"
  periodBar->ShowModel();
  periodBar->spin()->SetValue(1);
  wxSpinEvent spin(wxEVT_SPIN, periodBar->spin()->GetId());
  spin.SetEventObject(periodBar->spin());
  periodBar->spin()->ProcessWindowEvent(spin);
  EXPECT_EQ(periodBar->fromField()->GetValue(), "3/1/2024");
  EXPECT_EQ(periodBar->toField()->GetValue(), "3/31/2024");

  compareBar->compare().Select(8);  // "-1 month"
  compareBar->ShowModel();
  EXPECT_TRUE(compareBar->box()->GetValue());
  EXPECT_TRUE(compareMode);
  EXPECT_EQ(compareBar->list()->GetStringSelection(), "-1 month");
  Pump(5);
  SaveScreenshot(frame_, "period_bars.png");
}

}  // namespace
