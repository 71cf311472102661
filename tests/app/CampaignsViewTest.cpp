// The campaign views over an account list loaded from a fixture stats.db: the groups
// and member rows of each mode, the domain of a name, sums over accounts and in compare
// mode, currencies keeping groups apart, the selection handed to the bottom tabs and
// its total, the header filter, and dropping the line pointers when marked.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/CampaignsView.h"
#include "tests/app/AccountListSupport.h"

namespace {

using testsupport::ListFixture;

TEST(campaigns, DomainOfAName) {
  struct Case {
    const char* name;
    const char* domain;
  };
  const Case cases[] = {
      {"http://www.shop.example.com/a/b", "example.com"},  // scheme, host of four labels, path
      {"https://example.com", "example.com"},
      {"example.com/landing?x=1", "example.com"},
      {"a.b.c.example.org", "example.org"},
      {"www.example.co.uk", "co.uk"},  // only the last two labels, whatever they are
      {"ftp://intranet/files", "intranet"},
      {"localhost", "localhost"},
      {"spring/sale", "spring/sale"},  // no scheme and no dot: unchanged
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CampaignDomainOf(c.name), c.domain) << c.name;
}

class campaigns_view : public ListFixture, public CampaignsViewHost {
 protected:
  void SetUp() override {
    ListFixture::SetUp();
    Main(100, "Alpha", 101, "My Campaigns");
    Sub(102, 100, "Spring", "a");
    Sub(103, 100, "", "b");
    Main(200, "Beta", 201, "campaigns of Beta");
    Sub(202, 200, "Spring", "a");
    Main(300, "Gamma", 301, "CAMPAIGNS");
    Sub(302, 300, "Winter", "a");
    Main(400, "Delta", 401, "Referral URL");
    Sub(402, 400, "http://www.shop.example.com/a/b", "a");
    Sub(403, 400, "example.com", "b");
    Main(500, "Eps", 501, "Domains");
    Sub(502, 500, "news.example.org", "a");
    Main(600, "Zeta", 601, "Sub ID");
    Sub(602, 600, "red_blue", "a");
    Sub(603, 600, "green", "b");
    Sub(604, 600, "", "c");
    Param(100, "##notes", "alpha notes");
    Param(602, "##notes", "n602");
    Param(603, "##notes", "n603");
    Stats(102, D, 10000, 2);
    Stats(202, D + 1, 25000, 1);
    Stats(103, D, 500);
    Stats(402, D, 2000);
    Stats(403, D, 3000);
    Stats(602, D, 700);
    Stats(603, D, 300);
    settings_.Set(500, "_");
  }

  void Main(std::int64_t id, const std::string& name, std::int64_t container,
            const std::string& containerName) {
    Account(id, id, 341, name);
    Account(container, id, 344, containerName);
  }
  void Sub(std::int64_t id, std::int64_t account, const std::string& name, const std::string& subVal) {
    Account(id, account, 344, name, 1, subVal);
  }

  // ---- CampaignsViewHost ----
  CProgramTree& CampaignLines() override { return list_->tree(); }
  CStatsData& Database() override { return db_; }
  CStatInfoList& Settings() override { return settings_; }
  bool CompareMode() override { return host_.compare; }
  void SelectionChanged() override { ++selectionChanges_; }
  void FocusChanged() override {}

  CCampaignsView& View(int mode) {
    if (!list_) {
      MakeList();
      list_->Reload(0, true, true, false);
    }
    view_ = std::make_unique<CCampaignsView>(mode, *this);
    view_->Reload(true);
    return *view_;
  }

  static std::string Text(const TreeRow* row, int id) {
    const GridCell* c = row->FindCell(id);
    return c ? CellText(*c) : std::string();
  }
  // "key [group notes]: title (notes), ..." per group, sorted.
  static std::vector<std::string> Layout(const CCampaignsView& view) {
    std::vector<std::string> out;
    for (const auto& child : view.grid().root()->children()) {
      std::string line = Text(child.get(), 0) + " [" + Text(child.get(), 1) + "]:";
      for (const auto& member : child->children())
        line += " " + Text(member.get(), 0) + " (" + Text(member.get(), 1) + ")";
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  const CCampaignGroup& Group(const std::string& key, int currency = 0) {
    auto it = view_->groups().find({key, currency});
    if (it == view_->groups().end()) throw std::runtime_error("no group " + key);
    return it->second;
  }
  CCellCompare Stat(const TreeRow* row, int id) {
    const GridCell* c = view_->grid().FindCell(row, id);
    return c ? std::get<CCellCompare>(*c) : CCellCompare{};
  }
  void Select(std::initializer_list<const TreeRow*> rows) {
    std::vector<RowRange> ranges;
    for (const TreeRow* r : rows) ranges.push_back({view_->grid().FlatIndexOf(r), view_->grid().FlatIndexOf(r)});
    view_->grid().SetSelection(ranges);
    view_->OnSelectionChanged();
  }

  std::unique_ptr<CCampaignsView> view_;
  int selectionChanges_ = 0;
};

TEST_F(campaigns_view, GroupsAndMemberRowsOfEachMode) {
  struct Case {
    int mode;
    std::vector<std::string> layout;
  };
  const Case cases[] = {
      // Campaigns: "campaigns" or "Campaigns" inside the container's name, not capitals
      // only; an empty campaign name is a group of its own.
      {1, {" []: Alpha (alpha notes)", "Spring []: Alpha (alpha notes) Beta ()"}},
      // Domains from "Referral URL" and "Domains" containers.
      {2,
       {"example.com []: Delta: http://www.shop.example.com/a/b () Delta: example.com ()",
        "example.org []: Eps: news.example.org ()"}},
      // The n-th sub-ID of each sub-account under the account's key; an empty name
      // gives no rows.
      {3, {"Zeta: Sub ID 1 [Sub ID 1]: red (n602) green (n603)", "Zeta: Sub ID 2 [Sub ID 2]: blue (n602)"}},
      {4,
       {"Sub ID 1: green [Sub ID 1]: Zeta (n603)", "Sub ID 1: red [Sub ID 1]: Zeta (n602)",
        "Sub ID 2: blue [Sub ID 2]: Zeta (n602)"}},
  };
  for (const Case& c : cases) {
    CCampaignsView& view = View(c.mode);
    EXPECT_EQ(Layout(view), c.layout) << "mode " << c.mode;
    EXPECT_FALSE(view.reloadNeeded);
    EXPECT_EQ(view.grid().Column(0)->caption, c.mode == 2 ? "Domain" : "Campaign");
  }
}

TEST_F(campaigns_view, GroupRowsSumTheirMembers) {
  View(1);
  const CCampaignGroup& spring = Group("Spring");
  EXPECT_EQ(spring.groupItem.periodRow.totalAmt, 35000);
  EXPECT_EQ(spring.groupItem.periodRow.salesNum, 3);
  EXPECT_EQ(Stat(spring.groupRow, 20).value, 35000);
  EXPECT_EQ(Stat(spring.groupRow, 20).text, "$3.50");
  EXPECT_EQ(Stat(spring.groupRow, 23).value, 3);
  EXPECT_EQ(Stat(spring.memberRows[1], 20).value, 25000);

  // Mode 2: a name with scheme, host and path groups with the host's last two labels.
  View(2);
  EXPECT_EQ(Group("example.com").groupItem.periodRow.totalAmt, 5000);

  // Mode 3: the group row shows its first member's figures only.
  View(3);
  const CCampaignGroup& first = Group("Zeta: Sub ID 1");
  ASSERT_EQ(first.members.size(), 2u);
  EXPECT_EQ(first.groupItem.periodRow.totalAmt, 700);
  EXPECT_EQ(Stat(first.memberRows[1], 20).value, 300);
  // Mode 4 sums (one member each here).
  View(4);
  EXPECT_EQ(Group("Sub ID 1: green").groupItem.periodRow.totalAmt, 300);
}

TEST_F(campaigns_view, AnotherCurrencyIsAnotherGroup) {
  MakeList();
  list_->Reload(0, true, true, false);
  Line(202)->info.program.currency = 1;
  View(1);
  EXPECT_EQ(Group("Spring", 0).groupItem.periodRow.totalAmt, 10000);
  EXPECT_EQ(Group("Spring", 1).groupItem.periodRow.totalAmt, 25000);
  EXPECT_EQ(Stat(Group("Spring", 1).groupRow, 20).text, "EUR 2.50");

  // Both groups selected: the total is in the main currency.
  Select({Group("Spring", 0).groupRow, Group("Spring", 1).groupRow});
  std::vector<CCampaignItem> combined;
  view_->GetSelection(combined, true);
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_EQ(combined[0].name, "Spring + Spring");
  EXPECT_EQ(combined[0].info.program.currency, 0);
  EXPECT_EQ(combined[0].items.size(), 2u);
}

TEST_F(campaigns_view, CompareModeSumsTheCompareRows) {
  Stats(102, D - 5, 4000, 1);
  Stats(202, D - 3, 1000);
  host_.compare = true;
  host_.period.compareFirst = D - 10;
  host_.period.compareLast = D - 1;
  MakeList();
  list_->Reload(0, true, true, false);
  view_ = std::make_unique<CCampaignsView>(1, *this);
  TreeGridModel* views[] = {&view_->grid()};
  SetAllCompareColumns(views, true);
  view_->Reload(true);

  const CCampaignGroup& spring = Group("Spring");
  EXPECT_EQ(spring.groupItem.compareRow.totalAmt, 5000);
  EXPECT_EQ(spring.groupItem.compareRow.salesNum, 1);
  const CCellCompare total = Stat(spring.groupRow, 20);
  EXPECT_EQ(total.kind, CCellCompare::kCompare);
  EXPECT_EQ(total.value, 35000);
  EXPECT_EQ(total.compareValue, 5000);
  EXPECT_EQ(Stat(spring.memberRows[0], 20).compareValue, 4000);

  // The footer shows one value per cell.
  Select({spring.groupRow});
  EXPECT_EQ(Stat(nullptr, 20).kind, CCellCompare::kSingle);
  EXPECT_EQ(Stat(nullptr, 20).value, 35000);

  // Compare mode off again: the cells go back to one value.
  host_.compare = false;
  view_->Reload(false);
  EXPECT_EQ(Stat(spring.groupRow, 20).kind, CCellCompare::kSingle);
  EXPECT_EQ(Stat(spring.groupRow, 20).value, 35000);
}

TEST_F(campaigns_view, SelectionCountsAMemberOfASelectedGroupOnce) {
  Param(201, "##totalpct", "5000");
  View(1);
  const CCampaignGroup& spring = Group("Spring");
  const TreeRow* beta = spring.memberRows[1];
  ASSERT_EQ(Text(beta, 0), "Beta");

  Select({spring.groupRow, beta});
  EXPECT_EQ(selectionChanges_, 1);
  std::vector<CCampaignItem> rows;
  view_->GetSelection(rows, false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Spring");
  EXPECT_EQ(rows[0].row.totalAmt, 35000);
  EXPECT_EQ(rows[0].weights, (std::vector<int>{10000, 5000}));
  EXPECT_EQ(rows[1].name, "Spring / Beta");
  EXPECT_EQ(rows[1].items, std::vector<CProgramItem*>{spring.members[1]});
  EXPECT_EQ(rows[1].weights, std::vector<int>{5000});

  std::vector<CCampaignItem> combined;
  view_->GetSelection(combined, true);
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_EQ(combined[0].name, "Spring");
  EXPECT_EQ(combined[0].row.totalAmt, 35000);
  EXPECT_EQ(combined[0].items.size(), 2u);
  EXPECT_EQ(Stat(nullptr, 20).value, 35000);
  EXPECT_EQ(CellText(*view_->grid().FindCell(nullptr, 0)), "Total for selection");

  // A member alone; then nothing selected: an empty total.
  Select({beta});
  EXPECT_EQ(Stat(nullptr, 20).value, 25000);
  view_->grid().ClearSelection();
  view_->GetSelection(combined, true);
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_TRUE(combined[0].items.empty());
  EXPECT_TRUE(combined[0].name.empty());
}

TEST_F(campaigns_view, HeaderFilterHidesRejectedGroups) {
  View(1);
  FilterConditions f;
  f.contains = "spr";
  view_->grid().Column(0)->filter.SetConditions(f);
  view_->ApplyFilters();
  EXPECT_FALSE(Group("Spring").groupRow->hidden);
  EXPECT_TRUE(Group("").groupRow->hidden);
  // A rebuild keeps the filter applied.
  view_->Reload(true);
  EXPECT_TRUE(Group("").groupRow->hidden);
}

TEST_F(campaigns_view, MarkingDropsTheLinesUntilTheNextRebuild) {
  View(1);
  ASSERT_FALSE(view_->groups().empty());
  view_->MarkDirty();
  EXPECT_TRUE(view_->reloadNeeded);
  EXPECT_TRUE(view_->groups().empty());
  EXPECT_FALSE(view_->grid().HasRows());
  // The account list drops lines meanwhile; the rebuild sees only what is left.
  ASSERT_TRUE(db_.Execute("DELETE FROM account WHERE accitem_id IN (102,103)"));
  list_->Reload(0, true, true, false);
  ASSERT_EQ(Line(102), nullptr);
  view_->Reload(true);
  EXPECT_FALSE(view_->reloadNeeded);
  EXPECT_EQ(Layout(*view_), std::vector<std::string>{"Spring []: Beta ()"});
}

TEST_F(campaigns_view, AccountsHiddenByTheGroupTabAreLeftOut) {
  MakeList();
  list_->Reload(0, true, true, false);
  Line(200)->visible = false;
  View(1);
  EXPECT_EQ(Group("Spring").members.size(), 1u);
  EXPECT_EQ(Group("Spring").groupItem.periodRow.totalAmt, 10000);
}

}  // namespace
