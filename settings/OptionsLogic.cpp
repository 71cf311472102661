/*
 * Turns the settings list into a property model for editing and writes it back on OK. Build has to
 * run first: it fills the model, the start language and the proxy map that the other methods use.
 * Most rows are named by their setting's number, so Ok can copy a value by id alone; a leading
 * underscore marks a row that is no numbered setting. Changes in some rows come back through
 * OnNotify, which swaps the proxy text and updates which rows are locked. Ok works on a copy until
 * the last check has passed.
 */
#include "settings/OptionsLogic.h"

#include <algorithm>

#include "browser/ChromiumArgs.h"
#include "db/Constants.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Groups.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "reports/Formatting.h"
#include "settings/Prompts.h"
#include "settings/SettingIds.h"
#include "settings/SettingsCatalog.h"

namespace {

std::string S(int id) { return LoadResString(id); }
std::string Name(int id) { return std::to_string(id); }

// "All" (-1) and the account groups by name (ASCII case ignored, then bytes).
std::vector<PropChoice> GroupChoices(CStatsData& db) {
  std::vector<CGroupItem> groups;
  LoadGroupRows(db, groups);
  // Names that differ only in case tie in both comparisons and are then ordered by bytes. So
  // "anna" comes before "Bert" although B has the smaller byte, and "Anna" comes before "anna".
  std::stable_sort(groups.begin(), groups.end(), [](const CGroupItem& a, const CGroupItem& b) {
    const bool less = std::lexicographical_compare(
        a.gname.begin(), a.gname.end(), b.gname.begin(), b.gname.end(),
        [](char x, char y) { return AsciiLower(x) < AsciiLower(y); });
    const bool greater = std::lexicographical_compare(
        b.gname.begin(), b.gname.end(), a.gname.begin(), a.gname.end(),
        [](char x, char y) { return AsciiLower(x) < AsciiLower(y); });
    return less || (!greater && a.gname < b.gname);
  });
  // Added after the sort, so it stays on top whatever the groups are called.
  std::vector<PropChoice> out{{S(str::kAll), -1}};
  for (const CGroupItem& g : groups) out.push_back({g.gname, g.group_id});
  return out;
}

// Where the rates stand: the day of the newest reference rate (setting 174), else the
// first day of the table's last week; or that there are none.
std::string RatesStateText(const CStatInfoList& settings) {
  const auto tables = GetCurrencyTables();
  const CExchangeRates& rates = tables->rates;
  if (!rates.IsValid() || rates.rows.front().empty()) return S(str::kNoRates);
  int day = GetSettingInt(settings, setting::kRatesDay, 0);
  if (day <= 0) day = rates.EndDay() - 7;
  return FormatTextArgs(S(str::kRatesOf), {FormatShortDate(day)});
}

}  // namespace

std::string LoadResStringIn(int language, int id, int restoreLanguage) {
  // The string language is shared state, so it is switched only for this one lookup and set back
  // before the text is returned.
  SetResStringLanguages(language, 1033);
  std::string text = LoadResString(id);
  SetResStringLanguages(restoreLanguage, 1033);
  return text;
}

OptionsLogic::OptionsLogic(CStatInfoList& settings, CStatsData& db, OptionsEnvironment& env,
                           SettingsPrompts& prompts)
    : settings_(settings), db_(db), env_(env), prompts_(prompts) {}

void OptionsLogic::Build(int mode) {
  model_ = PropertyModel{};
  model_.onNotify = [this](int id) { OnNotify(id); };
  language_ = env_.Language();
  restart_ = false;
  proxies_ = ParseSetting158(GetSettingText(settings_, setting::kProxies));
  // Must match the group first selected in "_gprox" and the entry first shown in "158", which are
  // both -1 below.
  proxyGroup_ = -1;

  auto Int = [&](int id, int def) { return GetSettingInt(settings_, id, def); };
  auto Text = [&](int id) { return GetSettingText(settings_, id); };
  // The result is dereferenced at once, so an id used here needs an entry in the settings
  // catalogue.
  auto Range = [](int id) { return FindSettingInfo(id); };
  PropertyModel& m = model_;

  const int download = m.AddCategory(S(str::kCatDownload));
  const int display = m.AddCategory(S(str::kCatDisplay));
  const int startup = m.AddCategory(S(str::kCatStartup));
  const int notify = m.AddCategory(S(str::kCatNotifications));
  const int mail = m.AddCategory(S(str::kCatMail));
  const int mobile = m.AddCategory(S(str::kCatMobile));
  const int proxy = m.AddCategory(S(str::kCatProxy));
  const int service = m.AddCategory(S(str::kCatService));

  m.AddCheck("103", download, S(61229), Int(103, 1) != 0);
  m.AddChoice("101", download, S(61231), IntervalChoices(false), Int(101, 240));
  m.AddNumber("102", download, S(61232), Int(102, 6), Range(102)->min, Range(102)->max);
  m.AddChoice("109", download, S(61233),
              {{S(str::kNoScheduleFailed), -1}, {"0", 0}, {"1", 1}, {"2", 2}}, Int(109, 1), S(402));
  m.AddCheck("161", download, S(411), Int(161, 1) != 0);
  m.AddNumber("163", download, S(418), Int(163, 0), Range(163)->min, Range(163)->max);
  // The stored limit is converted before it is shown, and Ok stores the number from the row, so OK
  // replaces the raw value even if the row was not touched.
  m.AddNumber("164", download, S(str::kJobMemoryLimit), browser::JobMemoryLimitMb(Int(browser::kSettingJobMemoryLimit, 0)),
              Range(164)->min, Range(164)->max, 0, S(str::kJobMemoryLimitHelp));

  // Only the languages whose string table is installed.
  std::vector<PropChoice> languages;
  for (const PropChoice& c : {PropChoice{S(str::kEnglish), 1033}, PropChoice{S(str::kDeutsch), 1031}})
    if (IsStringTableInstalled(static_cast<int>(c.value))) languages.push_back(c);
  m.AddChoice("_Language", display, S(str::kLanguage), std::move(languages), language_);
  m.AddNumber("104", display, S(61235), Int(104, 85), Range(104)->min, Range(104)->max, 0, S(61217));
  m.AddChoice("106", display, S(61236), MainCurrencyChoices(), Int(106, 0));
  m.AddText("_rates", display, S(str::kRatesState), RatesStateText(settings_)).readOnly = true;
  // Find separates a setting never stored, which shows the default address, from one stored empty,
  // which stays empty, so a cleared address is not filled in again.
  m.AddText("173", display, S(str::kRatesUrl),
            settings_.Find(setting::kRatesUrl) >= 0 ? Text(setting::kRatesUrl) : setting::kDefaultRatesUrl,
            S(str::kRatesUrlHelp));
  m.AddChoice("134", display, S(175), {{S(str::kWeekEu), 0}, {S(str::kWeekUs), 1}}, Int(134, 0));
  m.AddFont("128", display, S(61237), Text(128));
  std::vector<PropChoice> zones;
  for (int h = -12; h <= 12; ++h) zones.push_back({TimeZoneLabel(h), h});
  m.AddChoice("108", display, S(61238), std::move(zones), Int(108, -8));
  // Only a stored 1 ticks the box; Ok writes 1 for a tick and 2 without one.
  m.AddCheck("130", display, S(163), Int(130, 0) == 1);
  // Reversed: a stored 0 is a ticked box, and Ok turns a tick back into 0.
  m.AddCheck("133", display, S(172), Int(133, 0) == 0);
  m.AddCheck("152", display, S(358), Int(152, 0) != 0, S(359));
  m.AddText("500", display, S(354), Text(500));

  m.AddCheck("112", startup, S(str::kAutostart), env_.AutostartEnabled());
  m.AddCheck("113", startup, S(61240), Int(113, 0) != 0);
  // Updates need the maker's service and a key to check what it sends: without both
  // the update settings are off and cannot be changed, and a line says why.
  updates_ = !Text(170).empty() && !zbconst::kUpdatePublicKey.empty();
  m.AddCheck("131", startup, S(166), updates_ && Int(131, 1) != 0, updates_ ? std::string() : S(str::kUpdatesOff));
  if (!updates_) m.AddText("_updates", startup, S(str::kUpdates), S(str::kUpdatesOff)).readOnly = true;
  m.AddChoice("159", startup, S(404), {{S(str::kBackupAutomatic), 0}, {S(str::kBackupManual), 1}},
              Int(159, 0));

  m.AddFile("110", notify, S(61234), Text(110), S(str::kWavFilter));
  m.AddCurrency("150", notify, S(346), ParseInt64Prefix(Text(150)), kNoCurrencySymbol);
  m.AddCheck("114", notify, S(61244), Int(114, 1) != 0);
  m.AddText("162", notify, S(416), Text(162), S(417));
  // If 148 was never stored, it follows 114. With neither stored the box is ticked, since 114 then
  // defaults to 1.
  const bool paymentPopup = settings_.Find(148) >= 0 ? Int(148, 0) != 0 : Int(114, 1) != 0;
  m.AddCheck("148", notify, S(316), paymentPopup);
  m.AddCheck("115", notify, S(61243), Int(115, 0) != 0);
  m.AddNotifyingCheck("126", notify, S(140), Int(126, 0) != 0, kNotifyDailyReport);
  m.AddTime("127", notify, S(141), Int(127, 0));

  m.AddText("116", mail, S(61245), Text(116));
  m.AddText("120", mail, S(61247), Text(120));
  m.AddNumber("121", mail, S(61248), Int(121, 25), Range(121)->min, Range(121)->max);
  m.AddText("122", mail, S(214), Text(122));
  // The row is told only whether a password exists, not its text; Ok and SendTestMail ask for one
  // newly typed and otherwise use the stored one.
  m.AddPassword("123", mail, S(215), !Text(123).empty()).help = S(str::kMaskedSecret);
  m.AddCheck("145", mail, S(216), Int(145, 0) != 0);
  m.AddButton("137", mail, S(str::kSendTestMail), S(str::kSend), kCmdSendTestMail);

  m.AddNotifyingCheck("135", mobile, S(191), Int(135, 0) != 0, kNotifyMobile);
  m.AddNotifyingChoice("149", mobile, S(317), {{S(331), 2}, {S(330), 1}}, Int(149, 1), kNotifyUploadTarget);
  m.AddText("136", mobile, S(192), Text(136), S(204));
  m.AddButton("332", mobile, S(str::kGenerateKey), S(str::kGenerate), kCmdGenerateKey);
  std::vector<std::int64_t> mobileGroups;
  for (int id : GetSetting138List(settings_)) mobileGroups.push_back(id);
  if (Text(138).empty()) mobileGroups = {-1};
  const std::vector<PropChoice> groups = GroupChoices(db_);
  m.AddMultiChoice("138", mobile, S(str::kGroup), groups, mobileGroups);
  m.AddText("139", mobile, S(197), Text(139));
  m.AddNumber("140", mobile, S(198), Int(140, 21), Range(140)->min, Range(140)->max);
  m.AddText("141", mobile, S(199), Text(141));
  m.AddPassword("142", mobile, S(200), !Text(142).empty()).help = S(str::kMaskedSecret);
  m.AddText("143", mobile, S(201), Text(143), S(203));

  m.AddNotifyingChoice("_gprox", proxy, S(str::kGroup), groups, -1, kNotifyProxyGroup);
  const auto all = proxies_.find(-1);
  m.AddText("158", proxy, S(395), all == proxies_.end() ? std::string() : all->second, S(396));

  m.AddText("170", service, S(str::kServiceUrl), Text(170), S(str::kServiceUrlHelp));
  m.AddText("171", service, S(str::kServiceLogin), Text(171));
  m.AddPassword("172", service, S(str::kServicePassword), !Text(172).empty()).help = S(str::kMaskedSecret);

  if (mode == kOptionsModeMobile) {
    for (int c = 0; c < static_cast<int>(m.categories().size()); ++c) m.category(c).expanded = c == mobile;
  }
  // Comes last, as it reads and locks rows that must exist by then.
  UpdateDependencies();
}

// Looks at the rows, not at the stored settings, so it follows edits before OK. The time in 127
// depends on 126; 149, 136 and 138 depend on 135; 139 to 143 need both 135 switched on and the
// value 1 in 149.
void OptionsLogic::UpdateDependencies() {
  const bool daily = model_.GetCellInt64("126") != 0;
  const bool mobile = model_.GetCellInt64("135") != 0;
  const bool ftp = model_.GetCellInt64("149") == 1;
  model_.SetItemReadOnly("127", daily, false);
  model_.SetItemReadOnly("131", updates_, false);
  for (const char* name : {"149", "136", "138"}) model_.SetItemReadOnly(name, mobile, false);
  for (const char* name : {"139", "140", "141", "142", "143"}) model_.SetItemReadOnly(name, mobile, !ftp);
}

void OptionsLogic::OnNotify(int id) {
  if (id == kNotifyProxyGroup) SwitchProxyGroup();
  UpdateDependencies();
}

void OptionsLogic::RunCommand(int command) {
  if (command == kCmdSendTestMail) SendTestMail();
  if (command == kCmdGenerateKey) GenerateKey();
}

// Files the text under proxyGroup_, the group it was shown for, not the one now selected. An empty
// text removes the entry; an invalid one shows an error and leaves the map alone. SwitchProxyGroup
// passes the live map, Ok a copy.
bool OptionsLogic::FileProxyText(std::map<std::int64_t, std::string>& proxies) {
  const std::string text = model_.GetItemText("158");
  if (text.empty()) {
    proxies.erase(proxyGroup_);
  } else if (IsValidProxySetting(text)) {
    proxies[proxyGroup_] = text;
  } else {
    prompts_.ShowError(S(str::kInvalidProxy));
    return false;
  }
  return true;
}

void OptionsLogic::SwitchProxyGroup() {
  PropItem* choice = model_.FindItem("_gprox");
  if (!choice) return;
  // The old group's text is filed before proxyGroup_ moves on. On a change from -1 to 5, the text
  // is stored under -1, then the row gets the entry of 5, or nothing if there is none.
  if (!FileProxyText(proxies_)) {
    SelectByValue(*choice, proxyGroup_);  // back to the group the text belongs to
    return;
  }
  proxyGroup_ = model_.GetCellInt64("_gprox");
  const auto entry = proxies_.find(proxyGroup_);
  if (PropItem* text = model_.FindItem("158")) text->text = entry == proxies_.end() ? std::string() : entry->second;
}

void OptionsLogic::GenerateKey() {
  try {
    model_.SetText("136", GenerateMobileKey());
  } catch (const std::exception&) {
    // No random bytes: the key stays as it was.
  }
}

void OptionsLogic::SendTestMail() {
  PropItem* button = model_.FindItem("137");
  if (button) button->readOnly = true;
  if (onBusy) onBusy(true);
  SmtpSettings smtp;
  // The rows are used as they stand, so a test can be made before OK stores them.
  smtp.server = model_.GetItemText("120");
  smtp.port = static_cast<int>(model_.GetCellInt64("121"));
  smtp.secure = model_.GetCellInt64("145") != 0;
  smtp.user = model_.GetItemText("122");
  // Without a user name the password stays empty, even if one is stored.
  if (!smtp.user.empty())
    smtp.password = model_.GetNewPassword("123").value_or(GetSettingText(settings_, setting::kSmtpPassword));
  MailMessage message;
  message.from = message.to = model_.GetItemText("116");
  message.subject = S(str::kTestMailSubject);
  message.body = S(str::kTestMailBody);
  const std::string error = env_.SendMail(smtp, message);
  // Button and cursor are restored before the message opens, so the user does not answer it under
  // a busy cursor.
  if (button) button->readOnly = false;
  if (onBusy) onBusy(false);
  if (error.empty()) prompts_.ShowInfo(S(str::kTestMailSent));
  else prompts_.ShowError(error);
}

bool OptionsLogic::Ok() {
  // Everything is read into copies first, so a refused OK changes nothing.
  CStatInfoList list = settings_;
  auto Copy = [&](int id) { SetSettingInt64(list, id, model_.GetCellInt64(Name(id))); };
  auto CopyText = [&](int id) { SetSettingText(list, id, model_.GetItemText(Name(id))); };
  auto CopyPassword = [&](int id) {
    if (auto typed = model_.GetNewPassword(Name(id))) SetSettingText(list, id, *typed);
  };
  auto Mandatory = [&](int id) {
    if (!model_.GetItemText(Name(id)).empty()) return true;
    const PropItem* item = model_.FindItem(Name(id));
    prompts_.ShowError(FormatTextArgs(S(str::kMandatory), {LabelBeforeParenthesis(item ? item->label : "")}));
    return false;
  };

  const int language = static_cast<int>(model_.GetCellInt64("_Language"));
  const bool languageChanged = language != env_.Language();

  for (int id : {101, 102, 109}) Copy(id);
  CopyText(110);
  Copy(150);
  for (int id : {103, 161, 163, 164, 104, 108, 134, 159, 106, 113, 131}) Copy(id);

  SetSettingInt64(list, setting::kAdultPrograms, model_.GetCellInt64("130") ? 1 : 2);
  const int hideIncome = model_.GetCellInt64("133") ? 0 : 1;
  // settings_ still holds the old value here, which is what tells whether the restart notice is
  // due.
  const bool layoutChanged = hideIncome != GetSettingInt(settings_, setting::kHideIncomeExpenses, 0);
  SetSettingInt64(list, setting::kHideIncomeExpenses, hideIncome);

  Copy(152);
  Copy(114);
  CopyText(162);
  Copy(148);
  Copy(126);
  Copy(127);
  Copy(115);
  CopyText(116);
  CopyText(120);
  Copy(121);
  CopyText(122);
  CopyPassword(123);
  Copy(145);
  Copy(135);
  Copy(149);

  const bool mobile = model_.GetCellInt64("135") != 0;
  const bool ftp = model_.GetCellInt64("149") == 1;
  // With 135 off, blank rows are accepted. With it on, 136 is required unless 149 is 1, and then
  // 139 and 143 are required instead.
  if (mobile && !ftp && !Mandatory(136)) return false;
  CopyText(136);
  CopyText(138);
  if (mobile && ftp && !Mandatory(139)) return false;
  CopyText(139);
  Copy(140);
  CopyText(141);
  CopyPassword(142);
  if (mobile && ftp && !Mandatory(143)) return false;
  CopyText(143);
  CopyText(500);
  const std::string serviceUrl = model_.GetItemText("170");
  if (!serviceUrl.empty() && (!serviceUrl.starts_with("https://") || serviceUrl.size() <= 8)) {
    prompts_.ShowError(S(str::kInvalidServiceUrl));
    return false;
  }
  CopyText(170);
  const std::string ratesUrl = model_.GetItemText("173");
  if (!ratesUrl.empty() && (!ratesUrl.starts_with("https://") || ratesUrl.size() <= 8)) {
    prompts_.ShowError(S(str::kInvalidRatesUrl));
    return false;
  }
  CopyText(setting::kRatesUrl);
  CopyText(171);
  CopyPassword(172);

  // The text in the proxy row may not have been filed yet, since that otherwise happens only when
  // the group changes. It goes into a copy, because this last check can still refuse OK.
  std::map<std::int64_t, std::string> proxies = proxies_;
  if (!FileProxyText(proxies)) return false;
  SetSettingText(list, setting::kProxies, FormatIdTextList(proxies));
  if (const PropItem* font = model_.FindItem("128")) list.Set(setting::kStatsFont, font->text);

  // Checked: now the profile, the autostart entry and the settings change.
  if (languageChanged) env_.SetLanguage(language);
  const bool autostart = model_.GetCellInt64("112") != 0;
  // Touches the autostart entry only when the box differs from its present state.
  if (autostart != env_.AutostartEnabled()) env_.SetAutostart(autostart);
  settings_ = std::move(list);
  proxies_ = std::move(proxies);
  SaveStatInfoList(settings_, db_, "1", true);  // a failure was reported by the database layer

  restart_ = languageChanged || layoutChanged;
  // The notice appears in the language just chosen, while the program goes on in the old one.
  // language_ must still hold the old one here, since LoadResStringIn restores it; only then is it
  // updated.
  if (restart_) prompts_.ShowInfo(LoadResStringIn(language, str::kRestart, language_));
  language_ = language;
  return true;
}
