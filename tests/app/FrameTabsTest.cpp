// What the main window hands the bottom tab pages and the period bars, and the
// "Properties" command, over an account list on a fixture database (tests/app/defs/
// frame: the custom-data programs 100-103, networks with members and sub-accounts), with
// a scripted dialog and frame.
#include <gtest/gtest.h>

#include "app/FrameTabs.h"
#include "app/PropertiesCommand.h"
#include "tests/app/AccountListSupport.h"

namespace {

using testsupport::ListFixture;

// ---- the bottom pages and the bars ----

TEST(bottom_pages, TheShownPageAndWhatItBringsAlong) {
  const struct {
    int page;
    std::vector<int> refreshed;
  } cases[] = {{kPageChart, {kPageChart}},
               {kPageReport, {kPageReport}},
               {kPagePayout, {kPagePayout, kPageNewPayouts}},
               {kPageNewPayouts, {kPageNewPayouts}},
               {-1, {}},
               {kBottomPageCount, {}}};
  for (const auto& c : cases) EXPECT_EQ(BottomPagesToRefresh(c.page), c.refreshed) << c.page;
}

class frame_tabs : public ListFixture {
 protected:
  void SetUp() override {
    ListFixture::SetUp();
    // A network login with a member at half share, one with sub-accounts, a manual
    // income account with two entries.
    Account(10, 10, 301, "publisher");
    Account(11, 10, 302, "members");
    Param(11, "##totalpct", "5000");
    Account(20, 20, 341, "grouped");
    Account(21, 20, 342, "plan");
    Account(22, 20, 344, "sites");
    Account(23, 20, 344, "site one", 1, "s1");
    Account(24, 20, 344, "site two", 1, "s2");
    Account(30, 30, 100, "my income");
    Account(31, 30, 101, "entry a");
    Account(32, 30, 101, "entry b");
    Param(10, "##minpay", "500000");
    Param(10, "##spay", "1");
    MakeList().Reload(0, true, true, false);
  }
  void Select(std::initializer_list<std::int64_t> items) {
    std::vector<RowRange> ranges;
    for (std::int64_t id : items) ranges.push_back({Flat(id), Flat(id)});
    list_->grid().SetSelection(ranges);
    if (items.size()) list_->grid().SetFocus(RowOfLine(*items.begin()));
  }
  static std::vector<std::int64_t> Ids(const std::vector<CItemDesc>& items) {
    std::vector<std::int64_t> ids;
    for (const CItemDesc& d : items) ids.push_back(d.account.accitem_id);
    return ids;
  }
};

TEST_F(frame_tabs, TheSelectionAsTheReportReadsIt) {
  EXPECT_TRUE(ActiveTabSelection(*list_).items.empty()) << "nothing selected";
  EXPECT_EQ(ActiveTabSelection(*list_).name, "");

  Select({10, 20});
  const TabSelection s = ActiveTabSelection(*list_);
  std::vector<std::int64_t> ids;
  for (const TabSelectionItem& i : s.items) ids.push_back(i.info.account.accitem_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{11, 21, 23, 24})) << "the counted leaves, in order";
  ASSERT_EQ(s.items.size(), 4u);
  EXPECT_EQ(s.items[0].weight, 5000) << "the member's share";
  EXPECT_EQ(s.items[1].weight, kFullShare);
  EXPECT_EQ(s.items[0].name, "members");
  EXPECT_EQ(s.name, "publisher + grouped");
  EXPECT_EQ(s.items[2].ToStatsItem().accitemId, 23);

  // The report's commands change every leaf: the sub-account program line too.
  EXPECT_EQ(Ids(SelectedTabItems(*list_)), (std::vector<std::int64_t>{11, 21, 22, 23, 24}));
  Select({});
  EXPECT_TRUE(SelectedTabItems(*list_).empty());
}

TEST_F(frame_tabs, ThePayoutPagesLineAndLinesById) {
  // The main line, a member (its parent is the main line), a sub-account two levels
  // down (its parent is no program line), nothing.
  const struct {
    std::vector<std::int64_t> selected;
    std::int64_t expected;  // 0: none
  } cases[] = {{{10}, 10}, {{11}, 10}, {{21}, 20}, {{21, 24}, 20}, {{23}, 0}, {{}, 0}};
  for (const auto& c : cases) {
    std::vector<RowRange> ranges;
    for (std::int64_t id : c.selected) ranges.push_back({Flat(id), Flat(id)});
    list_->grid().SetSelection(ranges);
    const std::optional<TabListLine> line = PayoutTabLine(*list_);
    EXPECT_EQ(line ? line->info.account.accitem_id : 0, c.expected) << ::testing::PrintToString(c.selected);
  }
  list_->grid().SetSelection({{Flat(10), Flat(10)}});
  const std::optional<TabListLine> line = PayoutTabLine(*list_);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->name, "publisher");
  EXPECT_EQ(line->minPayout, 500000);
  EXPECT_EQ(line->showPayments, 1);
  ASSERT_EQ(line->stats.size(), 1u);
  EXPECT_EQ(line->stats[0].accitemId, 11);
  EXPECT_EQ(line->stats[0].share, 5000);

  const std::optional<TabListLine> sub = FindTabListLine(*list_, 23);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->info.account.subVal, "s1");
  EXPECT_FALSE(FindTabListLine(*list_, 999));
  EXPECT_FALSE(FindTabListLine(*list_, 0)) << "the group lines have no item";
}

TEST_F(frame_tabs, AnAccountsRefreshTakesItsPayoutValuesAsStored) {
  // The payments tab stores them and asks for that account's rows alone.
  list_->grid().SetSelection({{Flat(10), Flat(10)}});
  for (const auto& [spay, minpay] : {std::pair{"0", "250000"}, std::pair{"1", "0"}}) {
    Param(10, "##spay", spay);
    Param(10, "##minpay", minpay);
    list_->Reload(10, false, true, false);
    const std::optional<TabListLine> line = PayoutTabLine(*list_);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->showPayments, std::stoi(spay));
    EXPECT_EQ(line->minPayout, std::stoll(minpay));
  }
}

TEST_F(frame_tabs, ADownloadedAccountsMoneyColumnsFollowItsNewFigures) {
  // Payout to date (2) and the month's estimate (3) of an account whose download just
  // stored its first figures.
  testsupport::SetClock(2026, 4, 10, 12);
  for (int c : {2, 3})
    if (!list_->grid().IsShown(c)) list_->grid().ToggleColumn(c);
  list_->Reload(0, true, true, false);
  auto amount = [&](int column) {
    const GridCell* c = list_->grid().FindCell(RowOfLine(10), column);
    return c && std::holds_alternative<CCellStatCurr>(*c) ? std::get<CCellStatCurr>(*c).amount : -1;
  };
  const std::int64_t toDate = amount(2), estimate = amount(3);
  Stats(11, DateToDayNumber(2026, 4, 9), 1000000);
  list_->ReloadAccountStats(10);
  EXPECT_EQ(amount(2), toDate + 500000);  // the member counts at half
  EXPECT_GT(amount(3), estimate);
}

class Bars : public PeriodBarsHost {
 public:
  CStatInfoList& Settings() override { return settings; }
  void ReloadAll(bool) override { ++reloads; }
  void SetCompareMode(bool on) override { compare = on; }
  bool HasCompareColumns() override { return true; }
  void ShowInformation(const std::string&, const std::string&) override {}
  CStatInfoList settings;
  int reloads = 0;
  bool compare = false;
};

TEST(period_selection, TheBarsChoiceAsTheListReadsIt) {
  testsupport::SetClock(2026, 4, 10, 12);
  Bars host;
  host.settings.Set(108, "0");
  host.settings.Set(154, "-5");  // "This Month"
  PeriodBarModel period(host);
  CompareBarModel compare(host, period);
  period.SetCompareBar(&compare);
  period.Init();
  compare.RecomputeComparePeriod();
  PeriodSelection s = PeriodSelectionOf(period, compare);
  EXPECT_EQ(s.kind, -5);
  EXPECT_EQ(s.first, DateToDayNumber(2026, 4, 1));
  EXPECT_EQ(s.last, DateToDayNumber(2026, 4, 30));
  // "Auto": as many days as have passed, just before the period.
  EXPECT_EQ(s.compareLast, DateToDayNumber(2026, 3, 31));
  EXPECT_EQ(s.compareFirst, DateToDayNumber(2026, 3, 22));

  // Dates typed in: "Custom", no preset.
  period.DatesEdited(DateToDayNumber(2026, 2, 1), DateToDayNumber(2026, 2, 10));
  s = PeriodSelectionOf(period, compare);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(s.first, DateToDayNumber(2026, 2, 1));
  EXPECT_EQ(host.reloads, 1);

  // "All Time" and a month of the list (a packed range: no preset either).
  for (int i = 0; i < static_cast<int>(period.items().size()); ++i) {
    if (period.items()[static_cast<std::size_t>(i)].data == kPeriodAllTime) period.Select(i);
  }
  s = PeriodSelectionOf(period, compare);
  EXPECT_EQ(s.kind, kPeriodAllTime);
  EXPECT_EQ(s.first, DateToDayNumber(2000, 1, 1));
  EXPECT_EQ(s.last, DateToDayNumber(2030, 12, 31));
  for (int i = 0; i < static_cast<int>(period.items().size()); ++i) {
    if (IsPackedRange(period.items()[static_cast<std::size_t>(i)].data)) {
      period.Select(i);
      break;
    }
  }
  EXPECT_EQ(PeriodSelectionOf(period, compare).kind, 0);
  SetNowFunction(nullptr);
}

// ---- "Properties" ----

class ScriptedFrame : public PropertiesCommandHost {
 public:
  bool EditAccountProperties(const AccountPropertiesRequest& request, int& customItemCount) override {
    requests.push_back(request);
    if (ok) customItemCount = chosenCount < 0 ? customItemCount : chosenCount;
    return ok;
  }
  void ForgetAccount(std::int64_t accountId) override { forgotten.push_back(accountId); }
  void ApplyScheduledAmountsOf(std::int64_t accountId) override { amounts.push_back(accountId); }
  void RefreshAccountList(bool rebuild, bool resort, bool force, std::int64_t accountId) override {
    refreshed.push_back({rebuild, resort, force, accountId});
    if (list) list->Reload(accountId, rebuild, true, force);
  }
  void BottomTabsChanged() override { ++tabsChanged; }

  struct Refresh {
    bool rebuild, resort, force;
    std::int64_t accountId;
    friend bool operator==(const Refresh&, const Refresh&) = default;
  };
  AccountList* list = nullptr;
  bool ok = true;
  int chosenCount = -1;  // -1: as offered
  std::vector<AccountPropertiesRequest> requests;
  std::vector<std::int64_t> forgotten, amounts;
  std::vector<Refresh> refreshed;
  int tabsChanged = 0;
};

class properties_command : public frame_tabs {
 protected:
  void SetUp() override {
    frame_tabs::SetUp();
    frame_.list = list_.get();
  }
  // The login's items of a program (0: items without one, stored as NULL).
  int Items(std::int64_t accountId, std::int64_t program) {
    return db_.QueryInt("SELECT COUNT(*) FROM account WHERE account_id=" + FormatInt64(accountId) + " AND " +
                        (program ? "system_id=" + FormatInt64(program) : std::string("system_id IS NULL")));
  }
  ScriptedFrame frame_;
};

TEST_F(properties_command, NothingWithoutAFocusedLineAndNothingAfterCancel) {
  EXPECT_FALSE(RunPropertiesCommand(*list_, db_, frame_));
  EXPECT_TRUE(frame_.requests.empty());

  Select({30});
  frame_.ok = false;
  frame_.chosenCount = 5;
  EXPECT_FALSE(RunPropertiesCommand(*list_, db_, frame_));
  ASSERT_EQ(frame_.requests.size(), 1u);
  EXPECT_TRUE(frame_.refreshed.empty());
  EXPECT_TRUE(frame_.amounts.empty());
  EXPECT_EQ(frame_.tabsChanged, 0);
  EXPECT_EQ(Items(30, 101), 2) << "no entries added";
}

TEST_F(properties_command, TheRequestOfTheFocusedLineAndTheSelection) {
  // Two lines selected, the second focused: both edited together, in display order.
  Select({20, 10});
  list_->grid().SetFocus(RowOfLine(20));
  ASSERT_TRUE(RunPropertiesCommand(*list_, db_, frame_));
  ASSERT_EQ(frame_.requests.size(), 1u);
  const AccountPropertiesRequest& r = frame_.requests[0];
  EXPECT_EQ(r.accitemId, 20);
  EXPECT_EQ(r.selected, (std::vector<std::int64_t>{10, 20}));
  EXPECT_FALSE(r.isNew);
  EXPECT_EQ(r.customItemCount, 0) << "the network's leaves download";
  EXPECT_EQ(frame_.forgotten, (std::vector<std::int64_t>{20})) << "a main line's interval may have changed";
  EXPECT_EQ(frame_.amounts, (std::vector<std::int64_t>{20}));
  ASSERT_EQ(frame_.refreshed.size(), 1u);
  EXPECT_EQ(frame_.refreshed[0], (ScriptedFrame::Refresh{true, true, false, 0})) << "several lines: all accounts";
  EXPECT_EQ(frame_.tabsChanged, 1);

  // One line, focused only (nothing selected): that line, and only its account reloads.
  list_->grid().SetSelection({});
  list_->grid().SetFocus(RowOfLine(31));
  ASSERT_TRUE(RunPropertiesCommand(*list_, db_, frame_));
  EXPECT_EQ(frame_.requests.back().selected, (std::vector<std::int64_t>{31}));
  EXPECT_EQ(frame_.forgotten.size(), 1u) << "an entry line has no interval of its own";
  EXPECT_EQ(frame_.amounts.back(), 30);
  EXPECT_EQ(frame_.refreshed.back(), (ScriptedFrame::Refresh{true, true, false, 30}));
}

TEST_F(properties_command, MoreCustomItemsAreAddedUnderTheLogin) {
  Account(40, 40, 102, "my costs");
  Account(41, 40, 103, "cost a");
  list_->Reload(0, true, true, false);
  const struct {
    std::int64_t line;
    int offered;  // the custom lines among its leaves
    int chosen;
    std::int64_t program;  // of the items that may be added
    int after;
  } cases[] = {
      {30, 2, 4, 101, 4},  // income: entries of 101
      {40, 1, 2, 103, 2},  // expenses: entries of 103
      {30, 4, 3, 101, 4},  // fewer asked for: nothing is removed here
      // A downloading network: entries of no program would never show under it (the
      // list takes a login's items only under their parent program), so none are made.
      {10, 0, 1, 0, 0},
      {10, 0, 1, 101, 0},
  };
  for (const auto& c : cases) {
    Select({c.line});
    frame_.chosenCount = c.chosen;
    ASSERT_TRUE(RunPropertiesCommand(*list_, db_, frame_));
    EXPECT_EQ(frame_.requests.back().customItemCount, c.offered) << c.line;
    EXPECT_EQ(Items(c.line, c.program), c.after) << c.line;
  }
  // The new entries are lines of the list.
  const CProgramItem* income = Line(30);
  ASSERT_NE(income, nullptr);
  EXPECT_EQ(income->subItems.size(), 4u);
}

TEST_F(properties_command, ANewAccountIsMarkedNewAndGetsTheItemsAskedFor) {
  const std::int64_t id = AddAccount(db_, false, 0, "", 100);
  ASSERT_NE(id, 0);
  const int entries = Items(id, 101);
  frame_.ok = false;
  EXPECT_FALSE(RunNewAccountProperties(db_, id, "Shown name", frame_));
  ASSERT_EQ(frame_.requests.size(), 1u);
  const AccountPropertiesRequest& r = frame_.requests[0];
  EXPECT_TRUE(r.isNew);
  EXPECT_EQ(r.accitemId, id);
  EXPECT_EQ(r.selected, (std::vector<std::int64_t>{id}));
  EXPECT_EQ(r.displayName, "Shown name");
  EXPECT_EQ(r.customItemCount, entries);

  frame_.ok = true;
  frame_.chosenCount = entries + 2;
  EXPECT_TRUE(RunNewAccountProperties(db_, id, "", frame_));
  EXPECT_EQ(Items(id, 101), entries + 2);
  EXPECT_TRUE(frame_.refreshed.empty()) << "Add Program reloads the list itself";
}

}  // namespace
