// The account list's item commands over a fixture stats.db: the statistics copied as
// text in both layouts, "Delete Program" and "Reset Statistics" as all-or-nothing
// changes with their refusals, duplicating accounts, and the selection commands.
#include <gtest/gtest.h>

#include <set>

#include "app/ItemCommands.h"
#include "app/ProgramEvents.h"
#include "db/Accounts.h"
#include "db/ResString.h"
#include "db/StatRow.h"
#include "tests/app/AccountListSupport.h"
#include "tests/app/AppTestSupport.h"

namespace {

using testsupport::ListFixture;

// Records what the commands ask of the program, so tests can check the clipboard text, the
// cancelled accounts and the opened files. The log path is empty until a test sets it.
class FakeItemHost : public ItemCommandsHost {
 public:
  bool CopyTextToClipboard(const std::string& text) override {
    clipboard.push_back(text);
    return true;
  }
  bool CancelJob(std::int64_t accountId) override {
    cancelled.push_back(accountId);
    return true;
  }
  std::string JobLogFile(std::int64_t) override { return log; }
  void OpenFile(const std::string& path) override { opened.push_back(path); }
  bool EditAccountProperties(const AccountPropertiesRequest&, int& count) override {
    count = items;
    return ok;
  }
  void SelectBottomPage(int page) override { pages.push_back(page); }

  std::vector<std::string> clipboard;
  std::vector<std::int64_t> cancelled;
  std::string log;
  std::vector<std::string> opened;
  int items = 1;
  bool ok = true;
  std::vector<int> pages;
};

// Records the accounts-changed events.
class ChangeSink : public ProgramEventsSink {
 public:
  // Registers its own address, so the destructor has to take it out again before the object goes;
  // otherwise a later event would reach a dead sink.
  ChangeSink() { ProgramEvents().Register(this); }
  ~ChangeSink() override { ProgramEvents().Unregister(this); }
  void OnAccountDownloaded(std::int64_t, int) override {}
  void OnAccountsChanged(const void* change) override {
    // The event hands over an untyped pointer, and the cast relies on the sender passing a set of
    // 64-bit account ids. The set is copied to keep it beyond the call.
    changes.push_back(*static_cast<const std::set<std::int64_t>*>(change));
  }
  std::vector<std::set<std::int64_t>> changes;
};

// Splits one line of the comma layout (quoted fields, "" inside) or the tab layout.
std::vector<std::string> SplitFields(const std::string& line, char sep) {
  // Starting with one empty field makes the count separators + 1, so an empty line gives one empty
  // field and a separator at the end gives an empty last field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (sep == ',' && c == '"') {
      // A doubled quote inside quotes stands for one quote character, and the second is skipped.
      // Any other quote opens or closes the quoting and is dropped, so "a ""b"", c" becomes the
      // single field a "b", c.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == sep && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", pos);
    // On the last line end is npos; the length is then larger than what is left, and substr cuts
    // it to the rest of the text. A line break at the very end would give one more, empty line.
    lines.push_back(text.substr(pos, end - pos));
    if (end == std::string::npos) return lines;
    pos = end + 2;
  }
}

class item_commands : public ListFixture {
 protected:
  // Seven account rows in three accounts. The name and the notes of 150 contain both commas and
  // quotes to test the quoting, and the statistics belong to the lines below the main ones. The
  // active date is set on all four rows of 150 and 160, so that a reset can be told from a refused
  // one.
  void SetUp() override {
    ListFixture::SetUp();
    Account(150, 150, 301, "Daily, \"Best\"");
    Account(151, 150, 302, "Daily member");
    Account(160, 160, 301, "Plain");
    Account(161, 160, 302, "Plain member");
    Account(170, 170, 341, "Grouped");
    Account(171, 170, 344, "Sites");
    Account(172, 170, 344, "s1", 1, "s1");
    Stats(151, D, 125000, 3);
    Stats(151, D + 2, 5000, 1);
    Stats(161, D + 1, 20000, 2);
    Stats(172, D, 10000, 1);
    Param(150, "##notes", "call, \"soon\"");
    ASSERT_TRUE(db_.Execute("UPDATE account SET uactivedate=" + std::to_string(D) + " WHERE account_id IN(150,160)"));
    AccountList& list = MakeList();
    list.Reload(0, true, true, false);
    commands_ = std::make_unique<ItemCommands>(list, db_, settings_, itemHost_);
  }

  // Needs at least one id, as the first one gets the focus. Each id becomes a range of a single
  // row, so the lines need not be neighbours.
  void Select(std::initializer_list<std::int64_t> ids) {
    std::vector<RowRange> ranges;
    for (std::int64_t id : ids) ranges.push_back({Flat(id), Flat(id)});
    list_->grid().SetFocus(RowOfLine(*ids.begin()));
    list_->grid().SetSelection(std::move(ranges));
  }
  int Count(const std::string& sql) { return db_.QueryInt(sql); }
  // Makes every delete of the table's rows of the item fail.
  void FailDeletesOf(const std::string& table, std::int64_t item) {
    // ABORT undoes just the failing delete and leaves an open transaction as it is, so bringing
    // back the rows deleted earlier is up to the command under test. The trigger has a fixed name
    // and must be dropped before a test retries the command or sets up another one.
    ASSERT_TRUE(db_.Execute("CREATE TEMP TRIGGER refuse BEFORE DELETE ON main." + table +
                            " WHEN OLD.accitem_id=" + std::to_string(item) +
                            " BEGIN SELECT RAISE(ABORT,'refused'); END"));
  }

  apptest::ScriptedBoxes boxes_;
  FakeItemHost itemHost_;
  std::unique_ptr<ItemCommands> commands_;
};

// An empty field still gets its pair of quotes when quoting; without quoting the text stays
// unchanged, even with commas and quotes in it.
TEST(quote_field, DoublesQuotesOnlyWhenQuoting) {
  EXPECT_EQ(QuoteField("a \"b\", c", true), "\"a \"\"b\"\", c\"");
  EXPECT_EQ(QuoteField("", true), "\"\"");
  EXPECT_EQ(QuoteField("a \"b\", c", false), "a \"b\", c");
}

TEST_F(item_commands, TotalsInBothLayouts) {
  Select({150, 160});
  struct Case {
    bool comma;
    char sep;
  };
  for (const Case c : {Case{false, '\t'}, Case{true, ','}}) {
    SCOPED_TRACE(c.comma);
    const std::string text = commands_->SelectedStatsText(false, c.comma);
    // No line break follows the last line, so the text splits into exactly the header and one line
    // for each of the two selected accounts.
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::string> header = SplitFields(lines[0], c.sep);
    // Column 0 is the name, columns 1 to 13 are the figures and 14 to 17 the account's own
    // details, starting with the notes.
    ASSERT_EQ(header.size(), 1u + 13 + 4);
    EXPECT_EQ(header[0], "Program");
    EXPECT_EQ(header[1], "Total");
    EXPECT_EQ(header[13], "Points");
    EXPECT_EQ(header[14], "Notes");
    EXPECT_EQ(header[17], "Payout to date");
    // The header line stays unquoted in the comma layout too, unlike the data lines.
    EXPECT_EQ(lines[0].find('"'), std::string::npos);

    const std::vector<std::string> first = SplitFields(lines[1], c.sep);
    const std::vector<std::string> second = SplitFields(lines[2], c.sep);
    if (!c.comma) {
      // Without quoting a name with the separator's neighbour stays as it is.
      EXPECT_EQ(lines[1].substr(0, 14), "Daily, \"Best\"\t");
      EXPECT_EQ(lines[1].find("\"\""), std::string::npos);
    } else {
      EXPECT_EQ(lines[1].substr(0, 18), "\"Daily, \"\"Best\"\"\",");
      // Every data field is quoted: fields = separators + 1 only when parsed with quotes.
      for (const std::string& line : {lines[1], lines[2]}) {
        EXPECT_EQ(line.front(), '"');
        EXPECT_EQ(line.back(), '"');
      }
    }
    ASSERT_EQ(first.size(), header.size());
    ASSERT_EQ(second.size(), header.size());
    EXPECT_EQ(first[0], "Daily, \"Best\"");
    EXPECT_EQ(first[7], "4");  // Sales over the period
    EXPECT_EQ(second[7], "2");
    EXPECT_EQ(first[14], "call, \"soon\"");
    EXPECT_EQ(second[0], "Plain");
    EXPECT_EQ(second[14], "");
  }
}

// Both ends of the period count, so D to D + 6 is seven days, and two selected lines give 14 data
// lines below the header.
TEST_F(item_commands, DailyRowsForEveryDayOfThePeriod) {
  host_.period = {0, D, D + 6, 0, 0};
  Select({150, 172});
  const std::string text = commands_->SelectedStatsText(true, true);
  const std::vector<std::string> lines = SplitLines(text);
  ASSERT_EQ(lines.size(), 1u + 7 + 7);
  const std::vector<std::string> header = SplitFields(lines[0], ',');
  ASSERT_EQ(header.size(), 4u + 13);
  EXPECT_EQ(header[3], "Date");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = SplitFields(lines[i], ',');
    ASSERT_EQ(f.size(), header.size()) << lines[i];
    // The date is never quoted.
    EXPECT_EQ(lines[i].find(",\"" + f[3]), std::string::npos);
  }
  const std::vector<std::string> day0 = SplitFields(lines[1], ',');
  EXPECT_EQ(day0[0], "Daily, \"Best\"");
  // The first three columns are the path to the line. A main line fills just the first, while the
  // sub-account 172 below fills all three.
  EXPECT_EQ(day0[1], "");
  EXPECT_EQ(day0[2], "");
  EXPECT_EQ(day0[3], FormatShortDate(D));
  EXPECT_EQ(day0[10], "3");  // Sales
  EXPECT_EQ(day0[7], "10");  // Raw
  EXPECT_EQ(SplitFields(lines[2], ',')[10], "0");  // an empty day is a line too
  const std::vector<std::string> sub = SplitFields(lines[8], ',');
  EXPECT_EQ(sub[0], "Grouped");
  EXPECT_EQ(sub[1], "Sites");
  EXPECT_EQ(sub[2], "s1");
  EXPECT_EQ(sub[10], "1");

  // The same selection in the tab layout, this time through the clipboard of the host: the number
  // of lines must match and the name comes without quoting.
  ASSERT_TRUE(commands_->CopySelectedStats(true, false));
  ASSERT_EQ(itemHost_.clipboard.size(), 1u);
  EXPECT_EQ(SplitLines(itemHost_.clipboard[0]).size(), lines.size());
  EXPECT_EQ(SplitFields(SplitLines(itemHost_.clipboard[0])[1], '\t')[0], "Daily, \"Best\"");
}

TEST_F(item_commands, DeleteIsAllOrNothing) {
  ChangeSink sink;
  Select({150, 160});
  // The failing row is in the second selected account, so account 150 must also come back whole,
  // with its rows, its statistics and its line in the list.
  FailDeletesOf("account", 161);
  boxes_.answers = {IDYES};
  EXPECT_FALSE(commands_->DeleteSelected(false, false));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account WHERE account_id IN(150,160)"), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stats WHERE accitem_id IN(151,161)"), 3);
  ASSERT_FALSE(boxes_.boxes.empty());
  // The message names the account that could not be deleted, here 160 on program 301, and not the
  // first one selected.
  EXPECT_EQ(boxes_.boxes.back().text, "#dpfa a=160 s=301 n=Plain");
  EXPECT_NE(Line(150), nullptr);
  EXPECT_TRUE(sink.changes.empty());

  ASSERT_TRUE(db_.Execute("DROP TRIGGER temp.refuse"));
  boxes_.answers = {IDYES};
  EXPECT_TRUE(commands_->DeleteSelected(false, false));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account WHERE account_id IN(150,160)"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stats WHERE accitem_id IN(151,161)"), 0);
  EXPECT_EQ(Line(150), nullptr);
  EXPECT_EQ(Line(161), nullptr);
  EXPECT_NE(Line(170), nullptr);
  // One event covers the whole command and carries both account ids; the failed attempt above sent
  // none.
  ASSERT_EQ(sink.changes.size(), 1u);
  EXPECT_EQ(sink.changes[0], (std::set<std::int64_t>{150, 160}));
}

TEST_F(item_commands, DeleteRefusals) {
  struct Case {
    std::int64_t line;
    std::vector<std::int64_t> running;
    int text;
  };
  const Case cases[] = {
      {151, {}, 61210},     // a member program line
      {172, {}, 61210},     // a listed sub-account without Shift+Ctrl
      {150, {150}, 61206},  // a downloading account
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Select({c.line});
    host_.running = c.running;
    boxes_.boxes.clear();
    // The scripted Yes makes sure that it is the refusal that keeps the rows: a question asked by
    // mistake would be confirmed. The single box shows that the refusal comes instead of the
    // question.
    boxes_.answers = {IDYES};
    EXPECT_FALSE(commands_->DeleteSelected(false, false));
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, LoadResString(c.text));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM account"), 7);
  }
  // Shift and Ctrl together allow any sub-account line; No to the question keeps it.
  Select({172});
  host_.running.clear();
  boxes_.answers = {IDNO};
  EXPECT_FALSE(commands_->DeleteSelected(true, true));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account"), 7);
  boxes_.answers = {IDYES};
  EXPECT_TRUE(commands_->DeleteSelected(true, true));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account WHERE accitem_id=172"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account WHERE account_id=170"), 2);
}

TEST_F(item_commands, ResetIsAllOrNothing) {
  Select({150, 160});
  FailDeletesOf("stats", 161);
  boxes_.answers = {IDYES};
  EXPECT_FALSE(commands_->ResetStatistics());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stats WHERE accitem_id IN(151,161)"), 3);
  // No row may have a cleared active date after the failure: dates and statistics are reset
  // together or not at all.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account WHERE uactivedate=0 AND account_id IN(150,160)"), 0);

  ASSERT_TRUE(db_.Execute("DROP TRIGGER temp.refuse"));
  host_.running = {160};
  boxes_.boxes.clear();
  boxes_.answers = {IDYES};
  EXPECT_FALSE(commands_->ResetStatistics());
  ASSERT_EQ(boxes_.boxes.size(), 2u);  // the question first, then the refusal
  EXPECT_EQ(boxes_.boxes[1].text, LoadResString(61206));

  host_.running.clear();
  boxes_.answers = {IDYES};
  EXPECT_TRUE(commands_->ResetStatistics());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stats WHERE accitem_id IN(151,161)"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stats WHERE accitem_id=172"), 1);
  // The leaves of the selection start downloading anew.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM account WHERE uactivedate<>0 AND accitem_id IN(151,161)"), 0);
}

// A selected main line is copied as a whole account under a new account id, while a selected
// member line is copied within its own account, so the copy of 161 stays in 160.
TEST_F(item_commands, DuplicatesAccountsWithTheirStatistics) {
  Select({150, 161});
  ASSERT_TRUE(commands_->CopyAccounts());
  std::vector<CAccountItem> copies;
  // The prefix is put on the copies of the selected lines alone. The member copied along with 150
  // keeps its name, which is why two rows are found here and the member is looked up separately by
  // the new account id.
  ASSERT_TRUE(LoadAccountRows(db_, copies, "aname LIKE 'Copy of %' ORDER BY accitem_id"));
  ASSERT_EQ(copies.size(), 2u);
  const CAccountItem& main = copies[0];
  EXPECT_EQ(main.aname, "Copy of Daily, \"Best\"");
  EXPECT_EQ(main.account_id, main.accitem_id);
  EXPECT_EQ(copies[1].aname, "Copy of Plain member");
  EXPECT_EQ(copies[1].account_id, 160);
  // The main copy's member keeps its name under the new login, with its statistics.
  std::vector<CAccountItem> members;
  ASSERT_TRUE(LoadAccountRows(db_, members, "account_id=" + std::to_string(main.account_id) +
                                                " AND accitem_id<>account_id"));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].aname, "Daily member");
  EXPECT_EQ(Count("SELECT SUM(totalAmt) FROM stats WHERE accitem_id=" + std::to_string(members[0].accitem_id)), 130000);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stats WHERE accitem_id=" + std::to_string(copies[1].accitem_id)), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM stats WHERE accitem_id IN(151,161)"), 3);
  EXPECT_NE(list_->tree().FindAccount(main.account_id), nullptr);
}

// Inverting works on the main lines: with 160 selected it gives 150 and 170 without their members,
// and with nothing selected it gives all three. The rows are compared as a set because their order
// does not matter here.
TEST_F(item_commands, SelectFailedAndInvert) {
  list_->SetItemProgress(*Line(160), kStateFailed, false);
  commands_->SelectFailed();
  ASSERT_EQ(list_->grid().SelectedRows().size(), 1u);
  EXPECT_EQ(list_->grid().SelectedRows()[0], RowOfLine(160));
  EXPECT_EQ(list_->grid().focus(), RowOfLine(160));

  commands_->InvertSelection();
  const std::vector<TreeRow*> selected = list_->grid().SelectedRows();
  const std::set<const TreeRow*> rows(selected.begin(), selected.end());
  EXPECT_EQ(rows, (std::set<const TreeRow*>{RowOfLine(150), RowOfLine(170)}));

  list_->grid().ClearSelection();
  commands_->InvertSelection();
  EXPECT_EQ(list_->grid().SelectedRows().size(), 3u);
}

TEST_F(item_commands, SortByStateIsStableAndKeepsTheSelection) {
  // Reads the account ids in the order in which the rows of the first group stand, so it shows
  // what sorting did to the tree itself.
  auto order = [&] {
    std::vector<std::int64_t> ids;
    for (const auto& r : CZbTreeGrid::RowOf(*list_->tree().groups[0])->children())
      ids.push_back(CZbTreeGrid::ItemOf(r.get())->info.account.accitem_id);
    return ids;
  };
  const std::vector<std::int64_t> before = order();
  ASSERT_EQ(before.size(), 3u);
  // Equal states keep their order.
  commands_->SortByState();
  EXPECT_EQ(order(), before);

  list_->SetItemProgress(*Line(before[0]), kStateFailed, false);
  list_->SetItemProgress(*Line(before[2]), kStateDone, false);
  Select({before[0]});
  commands_->SortByState();
  // Done comes first, then the line without a state, then the failed one, which exactly reverses
  // the three rows. The selection follows the row to its new place and does not stay at the old
  // position.
  EXPECT_EQ(order(), (std::vector<std::int64_t>{before[2], before[1], before[0]}));
  ASSERT_EQ(list_->grid().SelectedRows().size(), 1u);
  EXPECT_EQ(list_->grid().SelectedRows()[0], RowOfLine(before[0]));
}

TEST_F(item_commands, StopDownloadAndErrorLog) {
  Select({150, 151, 160});
  EXPECT_EQ(commands_->StopDownload(), 2);
  EXPECT_EQ(itemHost_.cancelled, (std::vector<std::int64_t>{150, 160}));
  // With an empty log path nothing is opened and the command reports false; the single entry in
  // the opened files below comes from the second call.
  EXPECT_FALSE(commands_->OpenErrorLog());
  itemHost_.log = "zblog_150.log";
  EXPECT_TRUE(commands_->OpenErrorLog());
  EXPECT_EQ(itemHost_.opened, (std::vector<std::string>{"zblog_150.log"}));
}

}  // namespace
