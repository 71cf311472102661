// The payments tab, the new-payouts tab and the add-payment dialog over a fixture
// stats.db: which account is shown, rows in their currencies, received totals and
// "##paid", edits written back, deletes, the copy text, the account settings, the
// pending list with accounts missing from the list, and the dialog's suggestions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/PayoutTabs.h"
#include "tests/reports/TabSupport.h"

namespace {

using testsupport::TabFixture;

class payout_tabs : public TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    testsupport::SetTabClock(2024, 4, 10, 12);
    Account(20, 20, 361, "paydown");
    Account(30, 30, 362, "optional");
    Account(40, 40, 301, "daily");
    Account(41, 40, 302, "daily member");
  }
  std::vector<std::string> Texts(const PayoutGridModel& g, int row) {
    std::vector<std::string> out;
    for (const PayoutColumnDef& c : g.columns()) out.push_back(CellText(g.Cell(row, c.logical)));
    return out;
  }
  std::int64_t Paid(std::int64_t item) { return db_.GetAccParamInt64("##paid", -1, item); }
};

TEST_F(payout_tabs, ShowsTheMainProgramsPayouts) {
  Payout(40, Day(2024, 3, 1), 1000000, 1, 1, 2500, Day(2024, 2, 1), Day(2024, 2, 29));
  Payout(40, Day(2024, 4, 1), 500000, 0, 0, 0, 0, 0, 1, "by hand");
  Payout(20, Day(2024, 4, 2), 77, 1, 1);
  PaymentsTab tab(*this, *this);

  selected = {};
  ASSERT_TRUE(tab.Refresh());
  EXPECT_FALSE(tab.header().hasAccount);
  EXPECT_EQ(tab.grid().rowCount(), 0);
  EXPECT_FALSE(tab.Refresh());  // loaded

  selected = {41};  // a member line: its main program's payouts
  tab.MarkStale();
  ASSERT_TRUE(tab.Refresh());
  ASSERT_TRUE(tab.header().hasAccount);
  EXPECT_EQ(tab.header().name, "daily");
  EXPECT_FALSE(tab.header().downloadEnabled);  // no "@@paydown"
  EXPECT_EQ(tab.header().currencySymbol, "$");
  const PayoutGridModel& g = tab.grid();
  ASSERT_EQ(g.rowCount(), 2);
  EXPECT_EQ(Texts(g, 0), (std::vector<std::string>{"4/1/2024", "EUR 50.00", "EUR 0.00", "", "", "n", "by hand"}));
  EXPECT_EQ(Texts(g, 1), (std::vector<std::string>{"3/1/2024", "$100.00", "$0.25", "2/1/2024", "2/29/2024", "y", ""}));
  EXPECT_FALSE(g.IsReceived(0));
  EXPECT_FALSE(g.IsCellEditable(1, kPayDate));  // downloaded
  EXPECT_TRUE(g.IsCellEditable(1, kPayAmount));
  EXPECT_TRUE(g.IsCellEditable(0, kPayDate));
  // Totals of the received ones; "##paid" written, so the account's rows reload.
  EXPECT_EQ(Texts(g, -1), (std::vector<std::string>{"Total Received", "$100.00", "$0.25", "", "", "1", ""}));
  EXPECT_EQ(Paid(40), 1002500);
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(reloads[0].accountId, 40);

  selected = {20};
  tab.MarkStale();
  tab.Refresh();
  EXPECT_TRUE(tab.header().downloadEnabled);
  EXPECT_TRUE(tab.header().downloadChecked);  // "##paydown" defaults to 1 for "@@paydown" 1
  tab.SetDownloadPayments(false);
  tab.MarkStale();
  tab.Refresh();
  EXPECT_FALSE(tab.header().downloadChecked);
  selected = {30};
  tab.MarkStale();
  tab.Refresh();
  EXPECT_TRUE(tab.header().downloadEnabled);
  EXPECT_FALSE(tab.header().downloadChecked);  // default 0 for "@@paydown" 2
}

// The total row of received payments in a currency without an exchange rate shows that
// currency's own sum, never the amount under the account's symbol; with a rate it is
// converted.
TEST_F(payout_tabs, ATotalWithoutARateShowsEachCurrencysOwnSum) {
  selected = {40};  // an account in USD
  CurrencyTables t = *GetCurrencyTables();
  t.rates.rows = {{0.0}, {1.25}};  // EUR has no usable rate, GBP has one
  PublishCurrencyTables(t);
  const struct {
    const char* what;
    std::vector<std::pair<int, int>> payouts;  // day, currency (-2: the account's)
    std::string amount, fee;
  } cases[] = {
      {"EUR alone", {{Day(2024, 4, 1), 1}}, "EUR 500.00", "EUR 2.00"},
      {"USD and EUR", {{Day(2024, 3, 1), -2}, {Day(2024, 4, 1), 1}}, "$500.00 + EUR 500.00", "$2.00 + EUR 2.00"},
      {"USD and EUR without fees", {{Day(2024, 3, 1), -2}, {Day(2024, 4, 1), 1}}, "$500.00 + EUR 500.00", "$0.00"},
      {"GBP with its rate", {{Day(2024, 4, 1), 2}}, "$625.00", "$2.50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_.Execute("DELETE FROM payout"));
    const std::int64_t fee = std::string(c.fee) == "$0.00" ? 0 : 20000;
    for (const auto& [day, currency] : c.payouts) Payout(40, day, 5000000, 0, 1, fee, 0, 0, currency);
    PaymentsTab tab(*this, *this);
    tab.Refresh();
    const std::vector<std::string> total = Texts(tab.grid(), -1);
    EXPECT_EQ(total[1], c.amount);
    EXPECT_EQ(total[2], c.fee);
  }
}

TEST_F(payout_tabs, EditsReceivedFlagsDeletesAndCopy) {
  const std::int64_t downloaded = Payout(40, Day(2024, 3, 1), 1000000, 1, 1);
  Payout(40, Day(2024, 2, 1), 200000, 0, 1, 0, 0, 0, -2, "note");
  selected = {40};
  PaymentsTab tab(*this, *this);
  tab.Refresh();
  EXPECT_EQ(Paid(40), 1200000);
  reloads.clear();

  // Clearing "Payment Received" lowers the totals and rewrites "##paid".
  tab.ToggleReceived(0);
  EXPECT_FALSE(tab.grid().IsReceived(0));
  EXPECT_EQ(tab.grid().totals().count, 1);
  EXPECT_EQ(tab.grid().totals().amount, 200000);
  EXPECT_EQ(Paid(40), 200000);
  EXPECT_EQ(db_.QueryInt("SELECT received FROM payout WHERE payout_id=" + FormatInt64(downloaded)), 0);
  ASSERT_EQ(reloads.size(), 1u);

  // Edits are written back at once; type and currency stay as stored.
  tab.EditCell(0, kPayAmount, "$12.34");
  tab.EditCell(0, kPayStart, "2/1/2024");
  tab.EditCell(0, kPayNotes, "wire");
  tab.EditCell(0, kPayDate, "3/2/2024");  // downloaded: the date is read-only
  EXPECT_TRUE(messages.empty());
  // A text that is not an amount or not a date is refused, the stored value kept, with
  // a box that says why, as the date fields do.
  tab.EditCell(1, kPayFee, "abc");
  tab.EditCell(1, kPayAmount, " $ ");  // the symbol alone
  tab.EditCell(1, kPayStart, "2/30/x");
  tab.EditCell(1, kPayEnd, "1/1/1850");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].text, "\"abc\" is not an amount. Type an amount like 1,234.56 (the currency symbol may stand before it).");
  EXPECT_EQ(messages[1].text.substr(0, 7), "\" $ \" i");
  EXPECT_EQ(messages[1].icon, Icon::Error);
  EXPECT_EQ(messages[2].text, "\"2/30/x\" is not a date. Type a date as M/D/YYYY, for example 11/20/2026.");
  EXPECT_EQ(messages[3].text,
            "\"1/1/1850\" lies outside the dates Zembo Stats keeps. Type a date from 1/2/1970 to 12/31/2099.");
  EXPECT_EQ(messages[3].icon, Icon::Error);
  std::vector<CPayoutItem> stored;
  ASSERT_TRUE(LoadItemPayouts(stored, db_, 40));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].pamount, 123400);
  EXPECT_EQ(stored[0].pstart, Day(2024, 2, 1));
  EXPECT_EQ(stored[0].pnotes, "wire");
  EXPECT_EQ(stored[0].pdate, Day(2024, 3, 1));
  EXPECT_EQ(stored[0].type, 1);
  EXPECT_EQ(stored[0].pcurr, -2);
  EXPECT_EQ(stored[1].pfee, 0);
  EXPECT_EQ(stored[1].pamount, 200000);

  // A row whose payout was deleted meanwhile is stored again as it was.
  ASSERT_TRUE(db_.Execute("DELETE FROM payout WHERE payout_id=" + FormatInt64(downloaded)));
  tab.EditCell(0, kPayEnd, "2/29/2024");
  EXPECT_EQ(db_.QueryInt("SELECT type FROM payout WHERE payout_id=" + FormatInt64(downloaded)), 1);

  // The menu: both received.
  EXPECT_TRUE(tab.IsCommandEnabled(kCmdPaymentsReceived, {0, 1}));
  EXPECT_FALSE(tab.IsCommandEnabled(kCmdDeletePayments, {}));
  tab.SetReceived({0, 1}, true);
  EXPECT_EQ(tab.grid().totals().count, 2);

  tab.Copy({0, 1});
  EXPECT_EQ(clipboard,
            "Date\tAmount\tFee\tPeriod start\tPeriod end\tPayment Received\tNotes\r\n"
            "3/1/2024\t$12.34\t$0.00\t2/1/2024\t2/29/2024\ty\twire\r\n"
            "2/1/2024\t$20.00\t$0.00\t\t\ty\tnote");

  // Delete: asked first; No keeps them.
  yes = false;
  tab.DeleteSelected({1});
  EXPECT_EQ(questions.back(), "Are you sure you wish to delete selected payments?");
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout"), 2);
  yes = true;
  tab.DeleteSelected({1});
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout"), 1);
  EXPECT_EQ(tab.grid().rowCount(), 1);
  EXPECT_EQ(Paid(40), 123400);
}

TEST_F(payout_tabs, AccountSettings) {
  selected = {40};
  PaymentsTab tab(*this, *this);
  tab.Refresh();
  reloads.clear();
  tab.SetShowPayout(true);
  EXPECT_EQ(db_.GetAccParam("##spay", 40), "1");
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(reloads[0].accountId, 40);
  EXPECT_TRUE(tab.SetMinPayout("$50.00"));
  EXPECT_EQ(db_.GetAccParamInt64("##minpay", 0, 40), 500000);
  EXPECT_FALSE(tab.SetMinPayout("fifty"));
  EXPECT_EQ(db_.GetAccParamInt64("##minpay", 0, 40), 500000);
  EXPECT_EQ(reloads.size(), 2u);
  tab.MarkStale();
  tab.Refresh();
  EXPECT_TRUE(tab.header().showChecked);
  EXPECT_EQ(tab.header().minPayout, 500000);
}

TEST_F(payout_tabs, NewPayoutsOverAllAccounts) {
  Account(1234, 1234, 301, "gone from the list");
  Payout(40, Day(2024, 3, 1), 1000000, 1, 0);
  Payout(20, Day(2024, 3, 5), 50000, 1, 0);
  Payout(1234, Day(2024, 2, 1), 30000, 1, 0);
  Payout(20, Day(2024, 3, 9), 1, 1, 1);  // received
  Payout(20, Day(2024, 3, 9), 2, 0, 0);  // entered by the user
  unlisted = {1234};
  NewPayoutsTab tab(*this, *this);
  ASSERT_TRUE(tab.Refresh());
  const PayoutGridModel& g = tab.grid();
  ASSERT_EQ(g.rowCount(), 3);
  EXPECT_EQ(Texts(g, 0), (std::vector<std::string>{"3/5/2024", "paydown", "$5.00", "$0.00", "", "", "n", ""}));
  EXPECT_EQ(Texts(g, 1)[1], "daily");
  EXPECT_EQ(Texts(g, 2)[1], "? 1234 - Daily Network - gone from the list");
  EXPECT_EQ(Texts(g, 2)[2], "3");  // no currency
  EXPECT_FALSE(g.IsCellEditable(0, kPayProgram));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(g.Cell(-1, kPayAmount)));

  // The check box: stored, "##paid" of that account, its rows reloaded.
  tab.ToggleReceived(1);
  EXPECT_EQ(Paid(40), 1000000);
  ASSERT_EQ(reloads.size(), 1u);
  EXPECT_EQ(reloads[0].accountId, 40);
  // The menu: stored only; the rows stay until the next load.
  tab.SetReceived({0}, true);
  EXPECT_EQ(reloads.size(), 1u);
  EXPECT_EQ(Paid(20), -1);
  EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout WHERE type=1 AND received=0"), 1);
  EXPECT_EQ(tab.grid().rowCount(), 3);
  tab.MarkStale();
  tab.Refresh();
  EXPECT_EQ(tab.grid().rowCount(), 1);

  // An amount that is not one: refused with the box, nothing stored.
  tab.EditCell(0, kPayAmount, "12,3x");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text.substr(0, 21), "\"12,3x\" is not an amo");
  EXPECT_EQ(db_.QueryInt("SELECT pamount FROM payout WHERE accitem_id=1234"), 30000);

  tab.Copy({0});
  EXPECT_EQ(clipboard,
            "Date\tProgram\tAmount\tFee\tPeriod start\tPeriod end\tPayment Received\tNotes\r\n"
            "2/1/2024\t? 1234 - Daily Network - gone from the list\t3\t0\t\t\tn\t");
}

TEST_F(payout_tabs, AddPaymentSuggestions) {
  TabListLine line = *FindListLine(40);
  // No payouts and no statistics: empty period, amount 0.
  {
    PaymentAddModel m(db_, line, Day(2024, 4, 10));
    EXPECT_EQ(m.payDate, Day(2024, 4, 10));
    EXPECT_EQ(m.periodStart, 0);
    EXPECT_EQ(m.periodEnd, 0);
    EXPECT_EQ(m.amount, 0);
    EXPECT_FALSE(m.fee.has_value());
    ASSERT_GE(m.currencies().size(), 4u);
    EXPECT_EQ(m.currencies()[0].data, -2);
    EXPECT_EQ(m.currencies()[0].text, "Program default");
    EXPECT_EQ(m.currencies()[2].text, "EUR ");
  }
  // Statistics from February: the period runs from 2/1 to the end of last month.
  Stats(41, Day(2024, 2, 10), 100000);
  Stats(41, Day(2024, 3, 31), 50000);
  Stats(41, Day(2024, 4, 2), 999999);
  {
    PaymentAddModel m(db_, line, Day(2024, 4, 10));
    EXPECT_EQ(m.periodStart, Day(2024, 2, 1));
    EXPECT_EQ(m.periodEnd, Day(2024, 3, 31));
    EXPECT_EQ(m.amount, 150000);
    // A typed amount stays when the period changes.
    m.periodEnd = Day(2024, 2, 29);
    m.DatesOrFeeChanged();
    EXPECT_EQ(m.amount, 100000);
    m.AmountTyped(4242);
    m.periodEnd = Day(2024, 4, 30);
    m.DatesOrFeeChanged();
    EXPECT_EQ(m.amount, 4242);
    m.periodEnd = Day(2024, 1, 31);
    EXPECT_EQ(m.Save(), PaymentAddModel::SaveResult::InvalidPeriod);
    EXPECT_EQ(db_.QueryInt("SELECT count(*) FROM payout"), 0);
    m.periodEnd = Day(2024, 3, 31);
    m.currencyChoice = 1;
    EXPECT_EQ(m.CurrencySymbol(), "EUR ");
    m.notes = "March";
    EXPECT_EQ(m.Save(), PaymentAddModel::SaveResult::Saved);
    EXPECT_EQ(m.saved().type, 0);
    EXPECT_EQ(m.saved().received, 1);
    EXPECT_EQ(m.saved().pcurr, 1);
    EXPECT_EQ(db_.QueryInt("SELECT pamount FROM payout WHERE pnotes='March'"), 4242);
  }
  // After a payout: from the day after its period, its fee taken and subtracted.
  Payout(40, Day(2024, 3, 5), 100000, 0, 1, 2000, Day(2024, 2, 1), Day(2024, 2, 29));
  ASSERT_TRUE(db_.Execute("DELETE FROM payout WHERE pnotes='March'"));
  {
    PaymentAddModel m(db_, line, Day(2024, 4, 10));
    EXPECT_EQ(m.periodStart, Day(2024, 3, 1));
    EXPECT_EQ(m.periodEnd, Day(2024, 3, 31));
    EXPECT_EQ(m.fee, 2000);
    EXPECT_EQ(m.amount, 50000 - 2000);
  }

  // The tab after the dialog: reloaded, totals forced.
  selected = {40};
  PaymentsTab tab(*this, *this);
  tab.Refresh();
  reloads.clear();
  tab.PaymentAdded();
  EXPECT_EQ(tab.grid().rowCount(), 1);
  EXPECT_FALSE(reloads.empty());

  // After a downloaded payout without a period: no start, the period still ends with
  // last month, so the unfinished month's income is not suggested.
  Payout(40, Day(2024, 4, 1), 70000, 1, 1, 500);
  {
    PaymentAddModel m(db_, line, Day(2024, 4, 10));
    EXPECT_EQ(m.periodStart, 0);
    EXPECT_EQ(m.periodEnd, Day(2024, 3, 31));
    EXPECT_EQ(m.fee, 500);
    EXPECT_EQ(m.amount, 150000 - 500);
  }
}

}  // namespace
