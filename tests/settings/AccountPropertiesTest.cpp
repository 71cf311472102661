// The account properties logic on a fixture database: what it shows for each kind of
// line, and that OK writes the account, its download type and its parameters as one.
#include <gtest/gtest.h>

#include <deque>

#include "db/QDatabase.h"
#include "db/StatRow.h"
#include "db/StatsQueries.h"
#include "settings/AccountProperties.h"
#include "tests/settings/SettingsSupport.h"

namespace {

class account_properties : public testsupport::SettingsFixture {
 protected:
  // Each call replaces logic_ with a new object loaded from the database, as reopening the dialog
  // would. References taken from the earlier one, its model and items included, are invalid from
  // then on.
  AccountPropertiesLogic& Open(std::int64_t item, std::vector<std::int64_t> selected = {}, bool isNew = false) {
    AccountPropertiesRequest request;
    request.accitemId = item;
    request.selected = std::move(selected);
    request.isNew = isNew;
    logic_ = std::make_unique<AccountPropertiesLogic>(db_, settings_, prompts_);
    EXPECT_TRUE(logic_->Load(request));
    return *logic_;
  }
  PropertyModel& M() { return logic_->model(); }
  // Takes the stored value of a choice, not its position, and looks up the index that SetSelected
  // needs. The ASSERT and FAIL macros leave only this helper, so the calling test goes on after a
  // failure here.
  void Choose(const char* item, std::int64_t value) {
    const PropItem* p = M().FindItem(item);
    ASSERT_NE(p, nullptr) << item;
    for (std::size_t i = 0; i < p->choices.size(); ++i)
      if (p->choices[i].value == value) {
        ASSERT_TRUE(M().SetSelected(item, static_cast<int>(i)));
        return;
      }
    FAIL() << item << " has no value " << value;
  }
  // Puts one day of statistics under an item, which gives the tests something that a removed
  // sub-program or a later start day can affect.
  void Stats(std::int64_t item, int day) {
    CStatRow r(day);
    r.accitem_id = item;
    r.totalAmt = 10000;
    ASSERT_TRUE(r.Insert(db_));
  }
  // Finds the line of one program inside an account by going through the rows that share its
  // account id. Returns 0 when the account has no such line, which is also how a missing
  // sub-program would show.
  std::int64_t ItemOf(std::int64_t accountId, std::int64_t program) {
    std::vector<CAccountItem> rows;
    LoadAccountRowsWhereId(db_, rows, "account_id=?", accountId);
    for (const CAccountItem& r : rows)
      if (r.system_id == program) return r.accitem_id;
    return 0;
  }
  // Reads the row afresh from the database, so a test compares what was written and not what the
  // dialog holds. If loading fails, the test is marked failed and a default row comes back.
  CAccountItem Row(std::int64_t item) {
    CAccountItem row;
    EXPECT_TRUE(row.LoadById(db_, item));
    return row;
  }
  // Gives the value exactly as the table holds it, where Param gives the readable one. "<absent>"
  // keeps a missing row apart from a row with an empty value.
  std::string StoredBytes(std::int64_t item, const std::string& name) {
    std::vector<CAccParamItem> rows;
    LoadAccParamRows(db_, rows, "accitem_id=" + FormatInt64(item) + " AND apname='" + name + "'");
    return rows.empty() ? std::string("<absent>") : rows[0].apvalue;
  }
  void Set(std::int64_t item, const std::string& name, const std::string& value) {
    ASSERT_TRUE(SetAccParam(db_, name, value, true, item));
  }
  // The names come in grid order, so comparing the list also fixes the order of the lines.
  std::vector<std::string> ItemNames() {
    std::vector<std::string> names;
    for (const PropItem& p : M().items()) names.push_back(p.name);
    return names;
  }
  std::vector<std::string> CategoryNames() {
    std::vector<std::string> names;
    for (const auto& c : M().categories()) names.push_back(c.label);
    return names;
  }

  // Empty until Open is called; M() and direct uses of logic_ need that call first.
  std::unique_ptr<AccountPropertiesLogic> logic_;
};

// A fresh account of a program with download types. The parameters the program defines appear with
// the prefix "@@", the download type as "dgroup-1", and its choices include the combination "Plus
// + Pro" as an entry of its own.
TEST_F(account_properties, DownloadableMainAccount) {
  const std::int64_t a = Account(501);
  Open(a);
  EXPECT_EQ(CategoryNames(), (std::vector<std::string>{"Main", "Authorization", "Advanced"}));
  EXPECT_EQ(ItemNames(), (std::vector<std::string>{"program", "dname", "act", "adate", "dgroup-1", "##totalpct",
                                                   "!cusnum", "@@login", "@@pass", "@@acctno", "@@apikey",
                                                   "@@siteid", "##dint", "##notes", "##notes2", "##notes3",
                                                   "##notify"}));
  EXPECT_EQ(M().GetItemText("program"), "Alpha Network");
  EXPECT_TRUE(M().FindItem("program")->readOnly);
  // Nothing is stored for this value yet, so the text is the default. It is kept in hundredths:
  // 10000 reads as 100.00.
  EXPECT_EQ(M().GetItemText("##totalpct"), "100.00");
  EXPECT_EQ(M().FindItem("dgroup-1")->label, "Download Type (Plan)");
  std::vector<std::string> options;
  for (const PropChoice& c : M().FindItem("dgroup-1")->choices) options.push_back(c.text);
  EXPECT_EQ(options, (std::vector<std::string>{"Base", "Plus", "Pro", "Plus + Pro"}));
  EXPECT_EQ(M().GetItemText("dgroup-1"), "Base");
  EXPECT_EQ(M().FindItem("@@pass")->kind, PropKind::Password);
  EXPECT_EQ(M().FindItem("@@apikey")->kind, PropKind::Password);
  EXPECT_EQ(M().FindItem("@@apikey")->label, "API key");
  EXPECT_EQ(M().FindItem("@@apikey")->help, "The key from the account page\r\nof the network");
  EXPECT_TRUE(M().FindItem("@@acctno")->readOnly);
  EXPECT_EQ(M().FindItem("##notify")->label, "Sales and payments notification");
  EXPECT_EQ(M().FindItem("adate")->min, 19000);
}

// Changes lines of each kind and checks them in the database after OK. Blanks around the login and
// the password are removed, the line break inside the notes stays, and 95.50 percent is stored as
// "9550".
TEST_F(account_properties, OkWritesRowAndParameters) {
  const std::int64_t a = Account(501);
  Open(a);
  M().SetText("dname", "My Alpha");
  M().SetChecked("act", false);
  M().SetText("@@login", "  user1 ");
  M().SetText("@@pass", " pw-1 ");
  M().SetText("@@apikey", "key-1");
  M().SetText("@@siteid", "S9");
  M().SetNumber("##totalpct", 9550);
  Choose("##dint", 60);
  Choose("##notify", 1);
  M().SetText("##notes", "first line\r\nsecond line");
  ASSERT_TRUE(logic_->Ok());
  EXPECT_EQ(Row(a).aname, "My Alpha");
  EXPECT_EQ(Row(a).active, 0);
  const std::pair<const char*, const char*> expected[] = {
      {"login", "user1"},   {"pass", "pw-1"},   {"apikey", "key-1"}, {"siteid", "S9"},
      {"##totalpct", "9550"}, {"##dint", "60"}, {"##notify", "1"},   {"##notes", "first line\r\nsecond line"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(Param(a, name), value) << name;
  // Secrets are sealed before they are scrambled.
  EXPECT_EQ(ScrambleAccParam(StoredBytes(a, "pass")).substr(0, 1), "\x01");
  // Scrambling the stored bytes once more undoes the scrambling and uncovers the sealed form,
  // whose first byte is 1. Checking the stored bytes directly would not show whether the value had
  // been sealed.
  EXPECT_EQ(ScrambleAccParam(StoredBytes(a, "apikey")).substr(0, 1), "\x01");
  EXPECT_TRUE(prompts_.boxes() == 0);
}

// A value set back to its default must lose its row instead of being stored as "0" or empty, so
// that absent keeps meaning default. HasParamRow is used because Param returns an empty text for a
// missing row as well.
TEST_F(account_properties, DefaultsRemoveTheirParameters) {
  const std::int64_t a = Account(501);
  Set(a, "##dint", "60");
  Set(a, "##notify", "1");
  Set(a, "##notes", "old");
  Set(a, "##totalpct", "9550");
  Open(a);
  EXPECT_EQ(M().GetItemText("##totalpct"), "95.50");
  Choose("##dint", 0);
  Choose("##notify", 0);
  M().SetText("##notes", "");
  M().SetNumber("##totalpct", 10000);
  ASSERT_TRUE(logic_->Ok());
  for (const char* name : {"##dint", "##notify", "##notes", "##totalpct"}) EXPECT_FALSE(HasParamRow(a, name)) << name;
}

// OK may write only what the grid edits. Parameters that other code keeps on the account, such as
// "##paid" or "refresh_token", have no line here and must come through unchanged.
TEST_F(account_properties, ValuesItDoesNotEditSurvive) {
  const std::int64_t a = Account(501);
  Set(a, "##minpay", "500000");
  Set(a, "##paid", "70000");
  Set(a, "acctno", "A-1");
  Set(a, "refresh_token", "tok");
  Set(a, "auth_code", "code");
  Set(a, "pass", "pw-old");
  // Taken before the dialog opens, for the comparison at the end: reading the password back would
  // not reveal that it had been sealed a second time.
  const std::string sealed = StoredBytes(a, "pass");
  Open(a);
  // The grid knows only that a password exists. OK must therefore read the empty text as
  // "unchanged"; taking it as the new value would erase the password.
  EXPECT_TRUE(M().FindItem("@@pass")->secretStored);
  EXPECT_EQ(M().FindItem("@@pass")->text, "");  // the password never enters the grid
  M().SetText("@@acctno", "changed");             // read-only: ignored
  M().SetText("##notes", "n");
  ASSERT_TRUE(logic_->Ok());
  const std::pair<const char*, const char*> kept[] = {
      {"##minpay", "500000"}, {"##paid", "70000"}, {"acctno", "A-1"}, {"refresh_token", "tok"},
      {"auth_code", "code"},  {"pass", "pw-old"}};
  for (const auto& [name, value] : kept) EXPECT_EQ(Param(a, name), value) << name;
  EXPECT_EQ(StoredBytes(a, "pass"), sealed);  // kept as stored, not sealed again
}

// Choosing another download type deletes sub-programs together with their statistics, so OK asks
// first. Of this account's lines, 502 is "Base", replaced below by 503 "Plus", while 505 lies
// outside the choice and must stay through each change.
TEST_F(account_properties, DownloadTypeChangeAsksFirst) {
  const std::int64_t a = Account(501);
  const std::int64_t base = ItemOf(a, 502);
  Stats(base, 19600);
  ASSERT_EQ(Programs(a), (std::vector<std::int64_t>{501, 502, 505}));
  Open(a);
  Choose("dgroup-1", 1);  // "Plus"
  prompts_.answers = {false};
  // Answering no must stop OK before anything is written, and the choice stays in the model: the
  // second OK below needs no new selection and asks again.
  EXPECT_FALSE(logic_->Ok());
  ASSERT_EQ(prompts_.questions.size(), 1u);
  EXPECT_EQ(prompts_.questions[0], "Subprogram(s) to be deleted including downloaded statistics:\r\nBase");
  EXPECT_EQ(Programs(a), (std::vector<std::int64_t>{501, 502, 505}));
  prompts_.answers = {true};
  ASSERT_TRUE(logic_->Ok());
  EXPECT_EQ(Programs(a), (std::vector<std::int64_t>{501, 503, 505}));
  // The statistics of the removed line are gone too; 0 means that no day is left for it.
  EXPECT_EQ(GetStatsDayLimit(db_, false, std::vector<std::int64_t>{base}), 0);

  Open(a, {}, true);  // a new account: no question
  EXPECT_EQ(M().GetItemText("dgroup-1"), "Plus");
  Choose("dgroup-1", 0);  // removes "Plus" without asking
  ASSERT_TRUE(logic_->Ok());
  // prompts_ outlives the dialogs, so its list still holds the two questions asked earlier. A
  // third would mean that the new account had been asked.
  EXPECT_EQ(prompts_.questions.size(), 2u);  // both from the first dialog
  EXPECT_EQ(Programs(a), (std::vector<std::int64_t>{501, 502, 505}));
  Open(a);
  // The combined choice adds two sub-programs at once, and removing "Base" from an account that is
  // no longer new asks again.
  Choose("dgroup-1", 3);  // adds "Plus" and "Pro", removes "Base"
  prompts_.answers = {true};
  ASSERT_TRUE(logic_->Ok());
  EXPECT_EQ(Programs(a), (std::vector<std::int64_t>{501, 503, 504, 505}));
}

// OK asks the hook about the account and refuses while it is running, even though just the name
// was changed. The name must stay as it was in the database.
TEST_F(account_properties, RunningDownloadRefusesOk) {
  const std::int64_t a = Account(501);
  Open(a);
  logic_->isAccountRunning = [&](std::int64_t id) { return id == a; };
  M().SetText("dname", "Renamed");
  EXPECT_FALSE(logic_->Ok());
  EXPECT_EQ(prompts_.errors, (std::vector<std::string>{"You cannot change Download Type while program is downloading"}));
  EXPECT_EQ(Row(a).aname, "Alpha Network");
}

// A program that asks for a site address cannot download without one: OK says so and
// offers to go back to the empty field (Cancel) or to save without it (OK). A program
// that reaches its site at its own address, or shows the value read-only, asks nothing.
TEST_F(account_properties, AnEmptySiteAddressIsNamedBeforeOk) {
  const std::string question =
      "\"Site address\" is empty, so this account's downloads fail. Press OK to save it without one, or "
      "Cancel to enter it now.";
  // Each case sets up the program's parameter, what is typed, the answers waiting for the prompts,
  // and the expected outcome. A null typed means that there is no field to type into; an empty
  // text is still typed.
  struct Case {
    const char* name;
    int type;           // of the program's "site" parameter
    const char* label;  // its label; "" shows no field
    const char* typed;  // into the field, when shown
    std::deque<bool> answers;
    bool saved;
    bool asked;
  } cases[] = {
      {"empty, back to the field", 1, "Site address|Where the site runs", "", {false}, false, true},
      {"blanks, saved without it", 1, "Site address|Where the site runs", "  ", {true}, true, true},
      {"filled in", 1, "Site address", "https://shop.example", {}, true, false},
      {"shown read-only", 4, "Site address", nullptr, {}, true, false},
      {"no field", 1, "", nullptr, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the row of the previous case has to go before the next is
    // inserted.
    ASSERT_TRUE(db_.Execute("DELETE FROM sys.sysparam WHERE system_id=550 AND spname='site'"));
    {
      QStatement st(&db_,
                    "INSERT INTO sys.sysparam(system_id,spname,spvalue,sptype,splabel) VALUES (550,'site','',?,?)");
      st.BindInt64(0, c.type);
      st.BindText(1, c.label);
      ASSERT_EQ(st.Step(), 0);
    }
    const std::int64_t a = Account(550);
    Open(a);
    // The list of questions carries over from case to case; without clearing it, the comparison
    // below would also see earlier ones.
    prompts_.questions.clear();
    prompts_.answers = c.answers;
    if (c.typed) {
      ASSERT_TRUE(M().SetText("@@site", c.typed));
    }
    // A change unrelated to the address, used to tell a saved dialog from one that was sent back.
    M().SetText("dname", "Renamed");
    EXPECT_EQ(logic_->Ok(), c.saved);
    EXPECT_EQ(prompts_.questions, c.asked ? std::vector<std::string>{question} : std::vector<std::string>{});
    // When OK is refused, the dialog is told which line to return to; after a save the name is
    // empty.
    EXPECT_EQ(logic_->focusItem(), c.saved ? "" : "@@site");
    EXPECT_EQ(Row(a).aname, c.saved ? "Renamed" : "Delta Cash");
  }
}

// Statistics exist for day 19500. Moving the start to 19400 lies before them and warns, but the
// new day is saved all the same: this is a notice, not a question. Moving it to 19600 adds no
// warning.
TEST_F(account_properties, StartBeforeDownloadedStatisticsWarns) {
  const std::int64_t a = Account(501);
  Stats(a, 19500);
  Open(a);
  M().SetNumber("adate", 19400);
  ASSERT_TRUE(logic_->Ok());
  ASSERT_EQ(prompts_.warnings.size(), 1u);
  EXPECT_EQ(prompts_.warnings[0].substr(0, 35), "You have set \"Download Statistics S");
  EXPECT_EQ(Row(a).uactivedate, 19400);
  Open(a);
  M().SetNumber("adate", 19600);
  ASSERT_TRUE(logic_->Ok());
  // Still the one warning from the first dialog, since prompts_ keeps its lists between them.
  EXPECT_EQ(prompts_.warnings.size(), 1u);
}

TEST_F(account_properties, FailedWriteChangesNothing) {
  const std::int64_t a = Account(501);
  Set(a, "login", "old-user");
  // The trigger refuses only the insert of "##notes". The name, the login and the download type
  // could be written by themselves, so finding their old values afterwards shows that OK puts its
  // writes into one transaction.
  ASSERT_TRUE(db_.Execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON accparam WHEN NEW.apname='##notes' "
                          "BEGIN SELECT RAISE(ABORT,'refused'); END"));
  Open(a);
  M().SetText("dname", "Renamed");
  M().SetText("@@login", "new-user");
  M().SetText("##notes", "boom");
  Choose("dgroup-1", 1);
  // The changed download type raises the question about deleting "Base"; it has to be answered
  // with yes, or OK would stop there and never reach the failing write.
  prompts_.answers = {true};
  EXPECT_FALSE(logic_->Ok());
  EXPECT_GT(ui_.calls(), 0u);  // the database layer reported it
  EXPECT_EQ(Row(a).aname, "Alpha Network");
  EXPECT_EQ(Programs(a), (std::vector<std::int64_t>{501, 502, 505}));
  EXPECT_EQ(Param(a, "login"), "old-user");
  EXPECT_FALSE(HasParamRow(a, "##notes"));
}

// The line of a sub-program shows fewer items than the main account, with no credentials and no
// start day, and names its parent in front of its own program.
TEST_F(account_properties, SubAccountProgramLine) {
  const std::int64_t a = Account(501);
  const std::int64_t sites = ItemOf(a, 505);
  Open(sites);
  EXPECT_EQ(ItemNames(), (std::vector<std::string>{"program", "dname", "act", "##dnsub", "##totalpct", "##notes",
                                                   "##notes2", "##notes3", "##bund"}));
  EXPECT_EQ(M().GetItemText("program"), "Alpha Network / Alpha Sites");
  EXPECT_EQ(M().FindItem("##dnsub")->label, "Download new Alpha Sites");
  EXPECT_EQ(M().GetItemText("##bund"), "No");
  EXPECT_TRUE(M().FindItem("##bund")->readOnly);
  // "##dnsub" is stored the other way round: the box is ticked when the row is absent, and
  // clearing it stores "1". Ticking it again removes the row, so the default leaves nothing
  // behind.
  EXPECT_EQ(M().GetCellInt64("##dnsub"), 1);
  M().SetChecked("##dnsub", false);
  ASSERT_TRUE(logic_->Ok());
  EXPECT_EQ(Param(sites, "##dnsub"), "1");
  Open(sites);
  EXPECT_EQ(M().GetCellInt64("##dnsub"), 0);
  M().SetChecked("##dnsub", true);
  ASSERT_TRUE(logic_->Ok());
  EXPECT_FALSE(HasParamRow(sites, "##dnsub"));
}

// The payment lines are read-only until "##caenable" is ticked, and once it is, a first date is
// required.
TEST_F(account_properties, AutomaticPayments) {
  const std::int64_t c = Account(100);
  const std::int64_t item = ItemOf(c, 101);
  Open(item);
  EXPECT_EQ(CategoryNames(), (std::vector<std::string>{"Main", "Advanced", "Auto Payments"}));
  EXPECT_TRUE(M().FindItem("##caamt")->readOnly);
  EXPECT_EQ(M().GetItemText("##caperiod"), "1 month");  // absent: one month
  M().SetChecked("##caenable", true);
  EXPECT_FALSE(M().FindItem("##caamt")->readOnly);
  M().SetText("dname", "Hosting");
  // The refusal shows no box; the dialog only learns through focusItem which line to go to. The
  // new name must not be written either, as OK saves everything or nothing.
  EXPECT_FALSE(logic_->Ok());  // no first date: nothing is written
  EXPECT_EQ(logic_->focusItem(), "##castart");
  EXPECT_EQ(prompts_.boxes(), 0u);
  EXPECT_EQ(Row(item).aname, "Income Item");
  EXPECT_FALSE(HasParamRow(item, "##caenable"));

  M().SetNumber("##castart", 19700);
  M().SetNumber("##caamt", 150000);
  // A choice packs the unit and the count into one number, unit * 65536 + count. 65538 is unit 1
  // and count 2, stored apart as "##caperiod" 1 and "##capnum" 2.
  Choose("##caperiod", 65538);  // 2 weeks
  ASSERT_TRUE(logic_->Ok());
  const std::pair<const char*, const char*> stored[] = {{"##caenable", "1"}, {"##caamt", "150000"},
                                                       {"##castart", "19700"}, {"##caperiod", "1"},
                                                       {"##capnum", "2"}};
  for (const auto& [name, value] : stored) EXPECT_EQ(Param(item, name), value) << name;

  // Days are unit 0: stored as "0", so that the period reads back as days.
  Open(item);
  EXPECT_EQ(M().GetItemText("##caperiod"), "2 weeks");
  // Here the packed value is 0 * 65536 + 1. The unit 0 must be written although it looks like a
  // default: an absent period reads as one month, so dropping the row would turn one day into
  // something else.
  Choose("##caperiod", 1);
  ASSERT_TRUE(logic_->Ok());
  EXPECT_EQ(Param(item, "##caperiod"), "0");
  EXPECT_EQ(Param(item, "##capnum"), "1");
  Open(item);
  EXPECT_EQ(M().GetItemText("##caperiod"), "1 day");
}

// This program has no download of its own, so the grid offers neither a program line nor a start
// day, and "##notify" speaks of payments instead of sales.
TEST_F(account_properties, CustomItemCountAndCurrency) {
  const std::int64_t c = Account(100);
  Open(c);
  EXPECT_EQ(ItemNames(), (std::vector<std::string>{"dname", "##curr", "!cusnum", "##notes", "##notes2", "##notes3",
                                                   "##notify"}));
  EXPECT_EQ(M().FindItem("##notify")->label, "Auto payment notification");
  EXPECT_EQ(M().GetCellInt64("!cusnum"), 1);
  M().SetNumber("!cusnum", 0);  // never below the current count
  EXPECT_EQ(M().GetCellInt64("!cusnum"), 1);
  // Custom items can be added here but not taken away: 0 was raised to the present count, 1, while
  // 3 is accepted and handed on through customItemCount.
  M().SetNumber("!cusnum", 3);
  Choose("##curr", 1);
  ASSERT_TRUE(logic_->Ok());
  EXPECT_EQ(logic_->customItemCount(), 3);
  EXPECT_EQ(Param(c, "##curr"), "1");
  Open(c);
  EXPECT_EQ(M().GetItemText("##curr"), "EUR (Euro)");
  // Value 0 is the default currency, so choosing it removes the row instead of storing "0".
  Choose("##curr", 0);
  ASSERT_TRUE(logic_->Ok());
  EXPECT_FALSE(HasParamRow(c, "##curr"));
}

// With several lines selected only the items they share are shown, and OK writes those to each
// selected line. Names, credentials and the other parameters must stay as each account had them.
TEST_F(account_properties, SeveralLinesChangeOnlyTheirCommonItems) {
  const std::int64_t a1 = Account(501), b = Account(510), a2 = Account(501);
  Set(a1, "login", "kept");
  Open(a1, {a1, b, a2});
  EXPECT_EQ(ItemNames(), (std::vector<std::string>{"program", "act", "adate"}));
  EXPECT_EQ(M().GetItemText("program"), "3 programs selected");
  // The start day opens as 0 for a selection instead of taking over the day of the first account.
  EXPECT_EQ(M().GetCellInt64("adate"), 0);
  M().SetChecked("act", false);
  M().SetNumber("adate", 19650);
  ASSERT_TRUE(logic_->Ok());
  for (std::int64_t id : {a1, b, a2}) {
    EXPECT_EQ(Row(id).active, 0) << id;
    EXPECT_EQ(Row(id).uactivedate, 19650) << id;
  }
  EXPECT_EQ(Row(b).aname, "Beta Network");
  EXPECT_EQ(Param(a1, "login"), "kept");

  // Lines of a program without a download program show no "Download Statistics".
  const std::int64_t c1 = Account(100), c2 = Account(100);
  // The two accounts now differ, so any value written to both of them by OK would show on one.
  // With no "act" line in the grid, OK must leave each as it is.
  ASSERT_TRUE(db_.Execute("UPDATE account SET active=0 WHERE accitem_id=" + FormatInt64(c2)));
  Open(c1, {c1, c2});
  EXPECT_EQ(M().FindItem("act"), nullptr);
  ASSERT_TRUE(logic_->Ok());
  EXPECT_EQ(Row(c1).active, 1);
  EXPECT_EQ(Row(c2).active, 0);
}

}  // namespace
