// The options dialog's logic on a fixture database: building from the settings, the
// rules between items, the proxy per group, the checks of OK and what it stores.
#include <gtest/gtest.h>

#include <fstream>

#include "db/DayNumber.h"
#include "db/Groups.h"
#include "db/ResString.h"
#include "platform/Paths.h"
#include "reports/Cells.h"
#include "settings/OptionsLogic.h"
#include "tests/settings/SettingsSupport.h"

namespace {

using testsupport::FakeEnvironment;

class options_logic : public testsupport::SettingsFixture {
 protected:
  // Builds a new logic object over the same settings, database, environment and prompts. A second
  // Open in a test therefore shows what the first one saved, while PropItem pointers taken before
  // it are no longer valid.
  OptionsLogic& Open(int mode = kOptionsModeAll) {
    logic_ = std::make_unique<OptionsLogic>(settings_, db_, env_, prompts_);
    logic_->Build(mode);
    return *logic_;
  }
  PropertyModel& M() { return logic_->model(); }
  std::int64_t AddGroup(const std::string& name) {
    CGroupItem g;
    g.gname = name;
    EXPECT_TRUE(InsertGroupRow(db_, g));
    return g.group_id;
  }
  // Turns a choice's value into its position in the list, or -1 when the list lacks it. The item
  // itself must exist, as its pointer is used without a check.
  int IndexOf(const char* item, std::int64_t value) {
    const PropItem* p = M().FindItem(item);
    for (std::size_t i = 0; i < p->choices.size(); ++i)
      if (p->choices[i].value == value) return static_cast<int>(i);
    return -1;
  }
  // SetSelected takes a position, so tests name the value and let IndexOf translate it. A value
  // that is not listed is passed on as -1.
  void Choose(const char* item, std::int64_t value) { ASSERT_TRUE(M().SetSelected(item, IndexOf(item, value))); }
  // Settles the mandatory mobile items so that OK passes.
  void Save() { ASSERT_TRUE(logic_->Ok()) << (prompts_.errors.empty() ? "" : prompts_.errors.back()); }

  // Declared before logic_, so the environment outlives the logic object that was given it.
  FakeEnvironment env_;
  std::unique_ptr<OptionsLogic> logic_;
};

TEST_F(options_logic, CategoriesAndItemsInOrder) {
  Open();
  std::vector<std::string> categories;
  for (const auto& c : M().categories()) categories.push_back(c.label);
  EXPECT_EQ(categories, (std::vector<std::string>{"Download Options", "Display Options", "Startup Options",
                                                  "Notifications", "E-mail Settings", "Mobile statistics",
                                                  "Proxy", "Update and Report Service"}));
  // Names such as 103 match the setting ids that Stored reads back. Names with an underscore carry
  // no id: _gprox picks the group whose proxy item 158 shows, and _rates and _updates are
  // read-only lines.
  std::vector<std::string> names;
  for (const PropItem& item : M().items()) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "103", "101", "102", "109", "161", "163", "164", "_Language", "104", "106", "_rates", "173",
                       "134", "128", "108",
                       "130", "133", "152", "500", "112", "113", "131", "_updates", "159", "110", "150", "114", "162",
                       "148", "115", "126", "127", "116", "120", "121", "122", "123", "145", "137", "135",
                       "149", "136", "332", "138", "139", "140", "141", "142", "143", "_gprox", "158", "170",
                       "171", "172"}));
  for (const auto& c : M().categories()) EXPECT_TRUE(c.expanded);
}

TEST_F(options_logic, MobileModeOpensOnlyMobileStatistics) {
  Open(kOptionsModeMobile);
  for (const auto& c : M().categories()) EXPECT_EQ(c.expanded, c.label == "Mobile statistics") << c.label;
}

TEST_F(options_logic, ChoiceListsShowTheirEntries) {
  Open();
  std::vector<std::string> currencies;
  for (const PropChoice& c : M().FindItem("106")->choices) currencies.push_back(c.text);
  EXPECT_EQ(currencies, (std::vector<std::string>{"USD (US Dollar)", "EUR (Euro)", "GBP"}));  // no pegged one
  const PropItem* zones = M().FindItem("108");
  // One entry per whole hour from -12 to +12, so the position is the offset plus 12: GMT+00 stands
  // at 12.
  ASSERT_EQ(zones->choices.size(), 25u);
  EXPECT_EQ(zones->choices.front().text, "GMT-12");
  EXPECT_EQ(zones->choices[12].text, "GMT+00");
  EXPECT_EQ(zones->choices.back().text, "GMT+12");
  // The cell gives the value of the selected choice, not its position; -8 stands at position 4.
  EXPECT_EQ(M().GetCellInt64("108"), -8);
  EXPECT_EQ(M().GetItemText("149"), "Your server (web stats)");
  EXPECT_EQ(M().FindItem("149")->choices.front().text, "Zembo Server (mobile app)");
}

TEST_F(options_logic, UnlistedIntervalSelectsThirtyMinutesAndIsStored) {
  // Set changes the settings in memory only; the database row is written by Ok. That is why the
  // saved value is checked in both places.
  settings_.Set(101, "90");
  Open();
  EXPECT_EQ(M().GetItemText("101"), "30 min");
  Save();
  EXPECT_EQ(Stored(101), "30");
  EXPECT_EQ(GetSettingInt(settings_, 101, 0), 30);
}

TEST_F(options_logic, AbsentSettingsAreStoredExplicitly) {
  ASSERT_EQ(settings_.Find(130), -1);
  ASSERT_EQ(settings_.Find(148), -1);
  settings_.Set(114, "0");
  Open();
  EXPECT_EQ(M().GetCellInt64("130"), 0);
  EXPECT_EQ(M().GetCellInt64("148"), 0);  // follows 114 while absent
  EXPECT_EQ(M().GetCellInt64("133"), 1);  // checked: Income/Expenses shown
  Save();
  // This check box stores 2 when unchecked and 1 when checked, so an explicit no can be told from
  // an absent setting.
  EXPECT_EQ(Stored(130), "2");
  EXPECT_EQ(Stored(148), "0");
  // The item is inverted: a checked box is stored as 0, and unchecking it stores 1.
  EXPECT_EQ(Stored(133), "0");
  EXPECT_TRUE(prompts_.infos.empty());  // nothing asks for a restart
}

TEST_F(options_logic, EditedValuesAreStored) {
  Open();
  M().SetChecked("103", false);
  Choose("101", 1440);
  M().SetNumber("102", 25);  // limited to 20
  Choose("109", -1);
  M().SetNumber("163", 7);
  EXPECT_EQ(M().GetCellInt64("164"), 1536) << "the ceiling a job has while the setting is absent";
  M().SetNumber("164", 100);  // limited to 256
  M().SetNumber("104", 70);
  Choose("106", 1);
  Choose("134", 1);
  Choose("108", 2);
  M().SetChecked("130", true);
  M().SetText("500", "-_");
  Choose("159", 1);
  M().SetText("110", "/home/u/ding.wav");
  M().SetNumber("150", 25000);
  M().SetChecked("126", true);
  // The cell holds seconds since midnight: 7 * 3600 + 30 * 60 = 27000, the text expected below.
  M().SetNumber("127", *ParseTimeOfDay("07:30:00"));
  M().SetText("116", "me@example.com");
  M().SetText("120", "smtp.example.com");
  M().SetNumber("121", 587);
  M().SetChecked("145", true);
  M().SetText("162", "https://example.com/hook?m={text}");
  Save();
  // Holds what must reach the database, so 102 and 164 appear with their limited values: 25 was
  // lowered to 20 and 100 was raised to 256.
  const std::pair<int, const char*> expected[] = {
      {103, "0"},   {101, "1440"}, {102, "20"},  {109, "-1"},     {163, "7"},   {164, "256"}, {104, "70"},
      {106, "1"},   {134, "1"},    {108, "2"},   {130, "1"},      {500, "-_"},  {159, "1"},
      {110, "/home/u/ding.wav"},   {150, "25000"}, {126, "1"},    {127, "27000"},
      {116, "me@example.com"},     {120, "smtp.example.com"},     {121, "587"}, {145, "1"},
      {162, "https://example.com/hook?m={text}"}};
  for (const auto& [id, text] : expected) EXPECT_EQ(Stored(id), text) << id;
}

TEST_F(options_logic, DependentItems) {
  Open();
  // Looks the item up anew on each call and joins its two flags into one word, so a single
  // comparison shows whether it is greyed, hidden or both.
  auto state = [&](const char* name) {
    const PropItem* p = M().FindItem(name);
    return std::string(p->readOnly ? "ro" : "rw") + (p->hidden ? "-hidden" : "");
  };
  // Item 127 depends on check box 126, and the mobile items depend on 135; both boxes start
  // unchecked here.
  EXPECT_EQ(state("127"), "ro");
  EXPECT_EQ(state("136"), "ro");
  EXPECT_EQ(state("139"), "ro");  // target 1: shown, but mobile is off
  M().SetChecked("126", true);
  EXPECT_EQ(state("127"), "rw");
  M().SetChecked("135", true);
  for (const char* name : {"149", "136", "138", "139", "140", "141", "142", "143"}) EXPECT_EQ(state(name), "rw") << name;
  Choose("149", 2);
  // Hiding and greying are separate: with target 2 the FTP items disappear but stay writable, so
  // choosing target 1 again only has to show them.
  for (const char* name : {"139", "140", "141", "142", "143"}) EXPECT_EQ(state(name), "rw-hidden") << name;
  Choose("149", 1);
  EXPECT_EQ(state("143"), "rw");
}

TEST_F(options_logic, UpdateSettingsAreOffAndGreyedWithoutAnUpdateService) {
  // This build has no update key: even with a service address and the setting on, the
  // check box is off and read-only, a line says why, and OK stores it off.
  settings_.Set(131, "1");
  settings_.Set(170, "https://service.example.org/");
  Open();
  const PropItem* update = M().FindItem("131");
  ASSERT_NE(update, nullptr);
  // The cell is off although the setting was put to 1 above, so the missing update service
  // outweighs the stored wish.
  EXPECT_EQ(M().GetCellInt64("131"), 0);
  EXPECT_TRUE(update->readOnly);
  const PropItem* note = M().FindItem("_updates");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->readOnly);
  EXPECT_EQ(note->text, "No update service is configured for this build, so updates are off.");
  M().SetChecked("126", true);  // re-evaluating the dependencies keeps it greyed
  EXPECT_TRUE(M().FindItem("131")->readOnly);
  Save();
  EXPECT_EQ(Stored(131), "0");
}

TEST_F(options_logic, MandatoryItemRefusesOkAndChangesNothing) {
  Open();
  M().SetChecked("135", true);
  Choose("149", 2);
  M().SetNumber("102", 3);  // a change before the refused item is not kept either
  EXPECT_FALSE(logic_->Ok());
  // Ok stops at the first item it refuses, so there is one message for each attempt.
  ASSERT_EQ(prompts_.errors.size(), 1u);
  EXPECT_EQ(prompts_.errors[0], "Encryption Key is mandatory");
  // 6 is the value from before the edit. The checks come before any writing, so neither the
  // settings in memory nor the database took the 3.
  EXPECT_EQ(GetSettingInt(settings_, 102, 0), 6);
  EXPECT_EQ(Stored(102), "<absent>");
  EXPECT_EQ(Stored(135), "<absent>");

  // Uploading to one's own server needs no key, but the FTP address and directory.
  Choose("149", 1);
  // The refusals come one at a time: the address is asked for first, and the directory only once
  // the address is filled in.
  EXPECT_FALSE(logic_->Ok());
  EXPECT_EQ(prompts_.errors.back(), "FTP Address is mandatory");
  M().SetText("139", "ftp.example.com");
  EXPECT_FALSE(logic_->Ok());
  EXPECT_EQ(prompts_.errors.back(), "FTP Directory is mandatory");
  M().SetText("143", "/stats");
  Save();
  // With target 1 an empty key passes the check and is stored as an empty text.
  EXPECT_EQ(Stored(136), "");
  EXPECT_EQ(Stored(139), "ftp.example.com");
  // The 3 typed before the first refusal stayed in the grid, so the Ok that succeeds stores it.
  EXPECT_EQ(Stored(102), "3");
}

TEST_F(options_logic, TheServiceAddressMustBeHttps) {
  Open();
  struct Case {
    const char* url;
    bool accepted;
  } cases[] = {{"", true}, {"https://service.example.org/zs/", true}, {"http://service.example.org/", false},
               {"https://", false}, {"service.example.org", false}};
  for (const Case& c : cases) {
    M().SetText("170", c.url);
    EXPECT_EQ(logic_->Ok(), c.accepted) << c.url;
    if (!c.accepted) EXPECT_EQ(prompts_.errors.back(), "The service address must begin with https://");
    else EXPECT_EQ(Stored(170), c.url);
  }
  M().SetText("170", "https://service.example.org/");
  M().SetText("171", "me@example.org");
  Save();
  EXPECT_EQ(Stored(171), "me@example.org");
}

TEST_F(options_logic, ProxiesPerGroup) {
  const std::int64_t shops = AddGroup("Shops"), blogs = AddGroup("blogs");
  // The setting has one line per group: the group id, a tab, the proxy and CR LF. The id -1 stands
  // for All.
  settings_.Set(158, "-1\tdirect\r\n" + std::to_string(shops) + "\thttp://old:1\r\n");
  Open();
  std::vector<std::string> names;
  for (const PropChoice& c : M().FindItem("_gprox")->choices) names.push_back(c.text);
  // All comes first and the groups follow by name regardless of case; a plain byte comparison
  // would put Shops before blogs.
  EXPECT_EQ(names, (std::vector<std::string>{"All", "blogs", "Shops"}));
  EXPECT_EQ(M().GetItemText("158"), "direct");

  // A change of group first takes the text of item 158 for the group being left, then shows the
  // entry of the new one. The address typed for Shops below is kept in this way when blogs is
  // chosen.
  Choose("_gprox", shops);
  EXPECT_EQ(M().GetItemText("158"), "http://old:1");
  M().SetText("158", "https://proxy.example.com:8443/");
  Choose("_gprox", blogs);
  EXPECT_EQ(M().GetItemText("158"), "");
  M().SetText("158", "ftp://wrong");
  Choose("_gprox", -1);  // refused: back on blogs, whose entry stays unset
  ASSERT_EQ(prompts_.errors.size(), 1u);
  EXPECT_EQ(prompts_.errors[0], "Invalid proxy URL.");
  EXPECT_EQ(M().GetCellInt64("_gprox"), blogs);
  EXPECT_EQ(logic_->currentProxyGroup(), blogs);
  EXPECT_EQ(logic_->proxies().count(blogs), 0u);
  // Ok also has to check the text still in the grid, because the proxy of the current group has
  // not been taken over by a change of group.
  EXPECT_FALSE(logic_->Ok());  // the same text is refused by OK
  EXPECT_EQ(Stored(158), "<absent>");

  M().SetText("158", "http://blog-proxy:3128");
  Choose("_gprox", -1);
  M().SetText("158", "");  // removes the entry of "All"
  Save();
  // The line with -1 is gone, Shops has its edited address and blogs a new line. The order differs
  // from that of the choice list.
  EXPECT_EQ(Stored(158), std::to_string(shops) + "\thttps://proxy.example.com:8443/\r\n" +
                             std::to_string(blogs) + "\thttp://blog-proxy:3128\r\n");
}

TEST_F(options_logic, PasswordsStaySealedAndHidden) {
  settings_.Set(123, "smtp-secret");
  settings_.Set(142, "ftp-secret");
  settings_.Set(172, "service-secret");
  // Writes the three passwords to the database before the dialog is built, so the Save below meets
  // rows that already exist.
  ASSERT_TRUE(SaveStatInfoList(settings_, db_, "1", true));
  Open();
  for (const char* name : {"123", "142", "172"}) {
    const PropItem* p = M().FindItem(name);
    EXPECT_EQ(p->kind, PropKind::Password);
    EXPECT_TRUE(p->secretStored);
    EXPECT_EQ(p->text, "");  // the secret never enters the grid
  }
  // The password cells are still empty here, and an untouched one must keep the stored secret
  // instead of overwriting it with an empty text.
  Save();
  EXPECT_EQ(Stored(123), "smtp-secret");
  EXPECT_EQ(Stored(142), "ftp-secret");
  EXPECT_EQ(Stored(172), "service-secret");
  // Stored would return the readable password, so the column is read directly; hex makes its bytes
  // searchable as text.
  const auto raw = data_.RawQuery("SELECT hex(sivalue) FROM statinfo WHERE statinfo_id=123");
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].find("736563726574"), std::string::npos);  // "secret" not in the clear

  // Only a typed password replaces the stored one; 142 was not touched and keeps its value.
  M().SetText("123", "changed");
  Save();
  EXPECT_EQ(Stored(123), "changed");
  EXPECT_EQ(Stored(142), "ftp-secret");
}

TEST_F(options_logic, TestMailUsesTheItemsAsTheyAre) {
  settings_.Set(123, "stored-pass");
  Open();
  M().SetText("116", "me@example.com");
  M().SetText("120", "mail.example.com");
  M().SetNumber("121", 465);
  M().SetChecked("145", true);
  M().SetText("122", "me");
  std::vector<bool> busy;
  // The callback also checks the order of events: item 137 is already read-only when busy is
  // reported, and already released when the end is reported.
  logic_->onBusy = [&](bool b) {
    busy.push_back(b);
    EXPECT_EQ(M().FindItem("137")->readOnly, b);
  };
  logic_->RunCommand(kCmdSendTestMail);
  ASSERT_EQ(env_.mails.size(), 1u);
  const auto& sent = env_.mails[0];
  EXPECT_EQ(sent.smtp.server, "mail.example.com");
  EXPECT_EQ(sent.smtp.port, 465);
  EXPECT_TRUE(sent.smtp.secure);
  EXPECT_EQ(sent.smtp.user, "me");
  // The password cell is empty, so the mail uses the password from the settings. Once one is
  // typed, the typed one is used, as the second mail shows.
  EXPECT_EQ(sent.smtp.password, "stored-pass");
  EXPECT_EQ(sent.message.to, "me@example.com");
  // The address of item 116 serves as both sender and recipient.
  EXPECT_EQ(sent.message.from, "me@example.com");
  EXPECT_EQ(sent.message.subject, "Zembo Stats Test");
  EXPECT_EQ(sent.message.body, "Test e-mail\r\n\r\nZembo Stats");
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(prompts_.infos, (std::vector<std::string>{"Test e-mail was sent"}));

  M().SetText("123", "typed");
  // Makes the fake environment report a failure. It still records the mail, so the typed password
  // can be checked, and item 137 must be released on this path too.
  env_.mailError = "Login denied";
  logic_->RunCommand(kCmdSendTestMail);
  EXPECT_EQ(env_.mails.back().smtp.password, "typed");
  EXPECT_EQ(prompts_.errors, (std::vector<std::string>{"Login denied"}));
  EXPECT_FALSE(M().FindItem("137")->readOnly);
  EXPECT_EQ(Stored(123), "<absent>");  // a test stores nothing
}

TEST_F(options_logic, GenerateKeyFillsTheMobileKey) {
  Open();
  logic_->RunCommand(kCmdGenerateKey);
  const std::string key = M().GetItemText("136");
  EXPECT_EQ(key.size(), 16u);
  // Mobile statistics with target 2 make the key mandatory, so Save passes only because the
  // generated key is in the grid.
  M().SetChecked("135", true);
  Choose("149", 2);
  Save();
  EXPECT_EQ(Stored(136), key);
}

TEST_F(options_logic, MobileGroupsAndAutostart) {
  const std::int64_t shops = AddGroup("Shops");
  Open();
  const PropItem* groups = M().FindItem("138");
  EXPECT_EQ(groups->checked, (std::vector<bool>{true, false}));  // an empty setting checks "All"
  // The flags follow the choice list, here All and then Shops. Only Shops is checked, so its group
  // id alone is stored.
  M().SetChecks("138", {false, true});
  M().SetChecked("112", true);
  Save();
  EXPECT_EQ(Stored(138), std::to_string(shops));
  EXPECT_TRUE(env_.autostart);
  EXPECT_EQ(env_.autostartWrites, 1);
  Open();
  // Looked up again because the second Open destroyed the model that groups pointed into.
  EXPECT_EQ(M().FindItem("138")->checked, (std::vector<bool>{false, true}));
  Save();
  // Autostart was already on when the dialog was opened again, so Ok found no difference and the
  // count stays at 1.
  EXPECT_EQ(env_.autostartWrites, 1);  // unchanged: not written again
}

TEST_F(options_logic, LayoutChangeAsksForARestart) {
  Open();
  M().SetChecked("133", false);
  Save();
  EXPECT_EQ(Stored(133), "1");
  EXPECT_EQ(prompts_.infos, (std::vector<std::string>{"Please restart Zembo Stats to apply the changes."}));
  EXPECT_TRUE(logic_->restartNeeded());
  // A restart caused by the layout must not touch the language, which is written only when it was
  // changed.
  EXPECT_EQ(env_.languageWrites, 0);
}

TEST_F(options_logic, LanguageChangeShowsTheRestartMessageInTheNewLanguage) {
  // Builds a string folder with two languages: the shipped English file and a 1031 file that has
  // just the restart message. The language list follows the files in the folder, so 1031 can be
  // chosen.
  testsupport::TempDir strings;
  std::filesystem::copy_file(platform::ResourceDir() / "strings" / "1033.txt", strings / "1033.txt");
  std::ofstream(strings / "1031.txt") << "326\tBitte starten Sie Zembo Stats neu.\n";
  SetResStringFolder(strings.path());
  Open();
  Choose("_Language", 1031);
  Save();
  // The string folder is shared by the whole program and must be put back before the temporary one
  // is deleted. An ASSERT that fails in Save leaves only Save, so this line still runs.
  SetResStringFolder(platform::ResourceDir() / "strings");
  EXPECT_EQ(env_.language, 1031);
  // Ok has to read the message from the 1031 file although the dialog was running in English.
  EXPECT_EQ(prompts_.infos, (std::vector<std::string>{"Bitte starten Sie Zembo Stats neu."}));
  EXPECT_EQ(LoadResString(326), "Please restart Zembo Stats to apply the changes.");  // languages restored
}

TEST_F(options_logic, OnlyInstalledLanguagesAreOffered) {
  std::vector<std::string> languages;
  for (const PropChoice& c : Open().model().FindItem("_Language")->choices) languages.push_back(c.text);
  EXPECT_EQ(languages, std::vector<std::string>{"English"});  // only 1033.txt ships
}

TEST_F(options_logic, ExchangeRatesStateAndAddress) {
  // No rates: the state says so; the address is the reference file's by default.
  PublishCurrencyTables({});
  Open();
  const PropItem* state = M().FindItem("_rates");
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->readOnly);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text.
  EXPECT_EQ(state->text.rfind("No exchange rates", 0), 0u) << state->text;
  EXPECT_EQ(M().GetItemText("173"), "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-hist.zip");

  // Rates of a reference day.
  CurrencyTables t;
  t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "EUR", 1.0}};
  t.rates.baseDay = DateToDayNumber(2026, 3, 30);
  t.rates.rows = {{1.1, 1.08}};
  PublishCurrencyTables(t);
  // The day shown comes from setting 174: the line says 4/9/2026 although the tables published
  // above start at 3/30/2026.
  settings_.Set(174, std::to_string(DateToDayNumber(2026, 4, 9)));
  Open();
  EXPECT_EQ(M().FindItem("_rates")->text, "Exchange rates of 4/9/2026");

  // The address: empty (never fetched) or https:// only.
  const std::pair<const char*, bool> addresses[] = {
      {"", true}, {"https://rates.example/hist.zip", true}, {"http://rates.example/hist.zip", false}, {"https://", false}};
  for (const auto& [address, ok] : addresses) {
    SCOPED_TRACE(address);
    // The prompts outlive each Open, so without this the exact comparison below would also see the
    // errors of earlier addresses.
    prompts_.errors.clear();
    Open();
    M().SetText("173", address);
    EXPECT_EQ(logic_->Ok(), ok);
    if (ok) EXPECT_EQ(Stored(173), address);
    else EXPECT_EQ(prompts_.errors, std::vector<std::string>{"The exchange rates address must be empty or begin with https://"});
  }
  // The published tables are shared by the whole program, so they are emptied again for the tests
  // that follow.
  PublishCurrencyTables({});
}

TEST_F(options_logic, FontBytesAreKept) {
  FontDescription font;
  font.height = -14;
  font.weight = 700;
  font.faceName = "Liberation Sans";
  settings_.Set(128, EncodeCellFont(font));
  Open();
  Save();
  // Nothing was edited, so Ok must write back an equal font. Decoding first compares the fields,
  // not the encoded text.
  EXPECT_EQ(DecodeCellFont(Stored(128)), font);
}

}  // namespace
