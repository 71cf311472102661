/*
 * Turns one account row, or a selection of them, into an editable property model and turns the
 * edited model back into database rows. Load reads the account, its program and parent, the
 * parameters and the download groups into members and ends with Build, which picks the items to
 * show from them. Ok and CollectParams find the items again by name, so a name changed in Build
 * has to change there too. Category indexes left at -1 tell them which sections are absent. Load
 * has to succeed before the other calls mean anything, and the class writes to the database from
 * Ok, inside one transaction.
 */
#include "settings/AccountProperties.h"

#include <algorithm>
#include <set>

#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/RowSql.h"
#include "db/Secrets.h"
#include "db/SqlText.h"
#include "db/StatInfo.h"
#include "db/StatRow.h"
#include "db/StatsData.h"
#include "db/StatsQueries.h"
#include "reports/Formatting.h"
#include "settings/OAuth2.h"
#include "settings/Prompts.h"
#include "settings/SettingIds.h"
#include "settings/SettingsCatalog.h"

namespace {

std::string S(int id) { return LoadResString(id); }

// Text of nothing but whitespace comes back empty, which CollectParams takes as a request to drop
// the parameter.
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A '\r' goes in just before a '\n' that lacks one, so text that already has "\r\n" passes through
// unchanged.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Compares by system_id without regard to order. The size check replaces the lookup in the other
// direction, which holds as long as neither set repeats an id.
bool SameIds(const ProgramSet& a, const ProgramSet& b) {
  if (a.size() != b.size()) return false;
  std::set<std::int64_t> ids;
  for (const CSystemItem& p : a) ids.insert(p.system_id);
  return std::all_of(b.begin(), b.end(), [&](const CSystemItem& p) { return ids.count(p.system_id) != 0; });
}

bool ContainsId(const ProgramSet& set, std::int64_t id) {
  return std::any_of(set.begin(), set.end(), [&](const CSystemItem& p) { return p.system_id == id; });
}

std::string JoinNames(const ProgramSet& programs, const char* separator) {
  std::string out;
  for (const CSystemItem& p : programs) {
    if (!out.empty()) out += separator;
    out += p.sname;
  }
  return out;
}

}  // namespace

// The units and counts packed here are split again in CollectParams. For example 30 is 0 x 65536 +
// 30, thirty days; 65537 is one week; 131084 is 2 x 65536 + 12, twelve months.
std::vector<PropChoice> PaymentPeriodChoices() {
  return {{S(245), 1},      {S(258), 2},      {S(259), 30},     {S(260), 31},
          {S(261), 65537},  {S(262), 65538},  {S(263), 65540},  {S(264), 131073},
          {S(265), 131074}, {S(266), 131075}, {S(267), 131078}, {S(268), 131084}};
}

// Works on the difference between the programs the account has now and the chosen ones. A false
// result leaves earlier deletes in place here, so the caller has to roll its transaction back.
bool ApplyDownloadTypeInTransaction(CStatsData& db, const ProgramSet& chosen, std::int64_t accountId,
                                    int dgroup) {
  if (accountId == 0) return false;
  ProgramSet present;
  CollectAccountProgramsInGroup(db, present, dgroup, false, accountId);
  for (const CSystemItem& program : present) {
    // A program in both sets keeps its row and its statistics.
    if (ContainsId(chosen, program.system_id)) continue;
    const std::string condition =
        MakeIdCondition("account_id", accountId) + " AND " + MakeIdCondition("system_id", program.system_id);
    // Statistics go first: the subquery finds them through the account rows that the second delete
    // removes. In the other order it would match nothing and the statistics would be left behind.
    if (!DeleteStatsWhere(db, "accitem_id IN (SELECT accitem_id FROM [account] WHERE" + condition + ")") ||
        !DeleteAccountsWhere(db, condition))
      return false;
  }
  std::vector<CAccountItem> items;
  // The set read before the deletes still serves here, because a deleted program is by definition
  // not among the chosen ones.
  for (const CSystemItem& program : chosen)
    if (!ContainsId(present, program.system_id)) NewAccountItemForProgram(db, items, program, accountId);
  return SaveAccountRows(db, items, false);
}

AccountPropertiesLogic::AccountPropertiesLogic(CStatsData& db, const CStatInfoList& settings,
                                               SettingsPrompts& prompts)
    : db_(db), settings_(settings), prompts_(prompts) {}

// A missing parameter and an empty one look the same to the callers.
std::string AccountPropertiesLogic::StoredText(const std::string& name) const {
  const auto it = stored_.find(name);
  return it == stored_.end() ? std::string() : it->second;
}

bool AccountPropertiesLogic::HasStored(const std::string& name) const { return !StoredText(name).empty(); }

// The default stands in for absent or empty text. A stored "0" is parsed like other text, so a
// caller that wants another value for 0 has to test for it, as Build does for "##totalpct".
std::int64_t AccountPropertiesLogic::StoredInt(const std::string& name, std::int64_t def) const {
  const std::string text = StoredText(name);
  return text.empty() ? def : ParseInt64Prefix(text);
}

// The rows are read in a chain: the account names its program and the program names its parent.
// Only a missing account row makes it fail; the results of the program and parent lookups are not
// checked.
bool AccountPropertiesLogic::Load(const AccountPropertiesRequest& request) {
  request_ = request;
  selected_ = request.selected;
  focus_.clear();
  account_ = CAccountItem{};
  if (!account_.LoadById(db_, request.accitemId)) return false;
  program_ = CSystemItem{};
  program_.deleted = 0;
  program_.LoadById(db_, account_.system_id);
  parent_ = CSystemItem{};
  if (program_.psystem_id != 0) parent_.LoadById(db_, program_.psystem_id);
  rgroup_ = db_.GetSysParam(program_.system_id, "@@rgroup");

  // Parameters are kept in two forms. storedRows_ lets CollectParams write untouched rows back
  // exactly as they were read, while stored_ holds the readable text that items are filled from.
  storedRows_.clear();
  stored_.clear();
  LoadAccParamRows(db_, storedRows_, MakeIdCondition("accitem_id", account_.accitem_id));
  for (const CAccParamItem& row : storedRows_) {
    std::string text;
    ReadAccParamValue(row.apname, row.apvalue, db_.secretKey(), text);
    stored_[row.apname] = text;
  }

  userParams_.clear();
  {
    QStatement st(&db_,
                  "SELECT spname,splabel,sptype FROM sysparam WHERE system_id=? AND sptype IN (1,2,4) "
                  "ORDER BY spname");
    // When the statement cannot be prepared the list stays empty, and loading goes on.
    if (st.IsPrepared()) {
      st.BindInt64(0, program_.system_id);
      while (st.Step() == 1) {
        UserParam p;
        // The nested calls run from the inside out, and each result is the column index for the
        // next: name from 0, then label, then type.
        st.GetInt(st.GetText(st.GetText(0, p.name), p.label), p.type);
        userParams_.push_back(std::move(p));
      }
    }
  }

  groups_.clear();
  // For other accounts groups_ stays empty, so the loops over it in Build and Ok do nothing.
  if (downloadable() && topLevel() && single()) {
    QStatement st(&db_,
                  "SELECT dgroup,dgroupn,MIN(dgroupp) FROM [system] WHERE psystem_id=? AND deleted=0 AND "
                  "dgroup>0 GROUP BY dgroup ORDER BY dgroup");
    if (st.IsPrepared()) {
      st.BindInt64(0, program_.system_id);
      while (st.Step() == 1) {
        DownloadGroup g;
        st.GetText(st.GetInt(0, g.dgroup), g.name);
        groups_.push_back(std::move(g));
      }
    }
    for (DownloadGroup& g : groups_) {
      // The position of an option in this list becomes its value in the choice item, and Ok uses
      // it as an index again. The list must therefore keep its order until the next Load.
      g.options = LoadGroupProgramChoices(db_, g.dgroup, program_.system_id);
      ProgramSet present;
      CollectAccountProgramsInGroup(db_, present, g.dgroup, false, account_.account_id);
      for (std::size_t i = 0; i < g.options.size(); ++i)
        if (SameIds(g.options[i], present)) g.current = static_cast<int>(i);
    }
  }

  // Collects the rows that share the account_id. A row counts as a custom sub-item when it has no
  // subVal and its program loads, has a parent and has no engine.
  std::vector<CAccountItem> login;
  LoadAccountRowsWhereId(db_, login, "account_id=?", account_.account_id);
  std::vector<std::int64_t> ids;
  customCount_ = 0;
  for (const CAccountItem& item : login) {
    ids.push_back(item.accitem_id);
    CSystemItem p;
    if (item.subVal.empty() && p.LoadById(db_, item.system_id) && p.psystem_id != 0 && p.engine_id == 0)
      ++customCount_;
  }
  // A count from the caller wins over the one made above, and 0 is a valid count; negative values
  // mean none was given.
  if (request.customItemCount >= 0) customCount_ = request.customItemCount;
  // Stays 0 when there are no rows, and Ok then skips its warning about the start date.
  firstStatsDay_ = ids.empty() ? 0 : GetStatsDayLimit(db_, true, ids);

  // Has to come last, since it reads nearly everything loaded above.
  Build();
  return true;
}

// Starts from an empty model and resets the category indexes. A section that is built sets its
// index, and Ok and CollectParams test the index instead of repeating the conditions for the
// section.
void AccountPropertiesLogic::Build() {
  model_ = PropertyModel{};
  // The callback captures this, so the object has to stay at the same address while its model is
  // in use.
  model_.onNotify = [this](int id) {
    if (id == kNotifyAutoPayment) UpdateAutoPayments();
  };
  authCategory_ = paramCategory_ = autoPayCategory_ = -1;
  PropertyModel& m = model_;
  const bool dl = downloadable(), top = topLevel(), one = single();
  const bool withSubAccounts = account_.subVal.empty() && program_.subacc != 0;
  const bool custom = !dl && !top;

  const int main = m.AddCategory(S(str::kCatMain));
  if (dl) {
    std::string name = program_.sname;
    if (program_.psystem_id != 0) name = parent_.sname + " / " + program_.sname;
    if (!one) name = FormatTextArgs(S(str::kProgramsSelected), {std::to_string(selected_.size())});
    m.AddText("program", main, S(str::kProgram), name).readOnly = true;
  }
  if (one)
    m.AddText("dname", main, S(str::kDisplayName),
              request_.displayName.empty() ? account_.aname : request_.displayName);
  if (dl) m.AddCheck("act", main, S(str::kDownloadStatistics), account_.active != 0);
  // The parameter is the reverse of the check box: "1" means that new sub-accounts are not
  // downloaded. With nothing stored the box is checked, and CollectParams turns the value round
  // again when saving.
  if (dl && withSubAccounts && one)
    m.AddCheck("##dnsub", main, FormatTextArgs(S(str::kDownloadNewSubs), {program_.sname}),
               StoredText("##dnsub") != "1");
  if (dl && top) {
    // The current day depends on the hour offset setting, with -8 used when it is not set.
    const int today = GetTodayDay(GetSettingInt(settings_, setting::kHourOffset, -8));
    // For several accounts the date starts at 0, which OkSeveral reads as "leave the dates alone".
    if (one)
      m.AddDate("adate", main, S(str::kDownloadSince), account_.uactivedate,
                program_.sdate > 0 ? std::optional<std::int64_t>(program_.sdate) : std::nullopt, today);
    else
      m.AddDate("adate", main, S(str::kDownloadSince), 0, std::nullopt, today);
  }
  for (const DownloadGroup& g : groups_) {
    std::vector<PropChoice> options;
    for (std::size_t i = 0; i < g.options.size(); ++i)
      options.push_back({JoinNames(g.options[i], " + "), static_cast<std::int64_t>(i)});
    PropItem& item = m.AddChoice("dgroup-" + std::to_string(g.dgroup), main,
                                 FormatTextArgs(S(str::kDownloadType), {g.name}), std::move(options), g.current);
    // Set outright so that -1 survives: an account that fits none of the options starts with
    // nothing selected, and Ok skips the group unless the user picks one.
    item.selected = g.current;
  }
  if (dl && one) {
    // Both an absent and a zero value show as 10000. CollectParams maps 10000 and 0 back to an
    // absent parameter, so the neutral setting takes up no row.
    std::int64_t pct = StoredInt("##totalpct", 0);
    if (pct == 0) pct = 10000;
    m.AddNumber("##totalpct", main, S(str::kAdjustTotal), pct, std::nullopt, std::nullopt, 2);
  }
  // A program currency of -2 leaves the choice to the account, which keeps it in "##curr". The
  // automatic payments below follow the same rule.
  if (top && one && program_.currency == -2)
    m.AddChoice("##curr", main, S(str::kCurrency), MainCurrencyChoices(), StoredInt("##curr", 0));
  if (top && one)
    m.AddNumber("!cusnum", main, S(str::kCustomItems), customCount_, customCount_, 100, 0,
                S(str::kCustomItemsHelp));

  // A copy, because login and password entries may be added for display without touching what Load
  // read.
  std::vector<UserParam> params = userParams_;
  if (dl && top && one) {
    authCategory_ = m.AddCategory(S(str::kCatAuthorization));
    paramCategory_ = authCategory_;
    auto has = [&](const char* name) {
      return std::any_of(params.begin(), params.end(), [&](const UserParam& p) { return p.name == name; });
    };
    // The password is inserted first and the login then goes in front of it, so when the program
    // lists neither they appear as login, password.
    if (!has("pass")) params.insert(params.begin(), UserParam{"pass", S(str::kPassword), 1});
    if (!has("login")) params.insert(params.begin(), UserParam{"login", S(str::kLogin), 1});
  } else if (account_.subVal.empty() && !params.empty() && one) {
    // Here authCategory_ stays -1 while paramCategory_ is set. CollectParams relies on that
    // difference to leave "##dint" out for such accounts.
    paramCategory_ = m.AddCategory(S(str::kCatParameters));
  }
  oauth2_.clear();
  if (paramCategory_ >= 0 && !db_.GetSysParam(program_.system_id, "@@oauth2_url").empty()) {
    // A stored "auth_code" is not copied here; OAuth2StateLine looks it up among the stored
    // values.
    for (const char* name : {"oauth2_port", "refresh_token"})
      if (HasStored(name)) oauth2_[name] = StoredText(name);
    m.AddButton("oauth2", paramCategory_, OAuth2StateLine(), S(str::kAuthorize), kCmdAuthorize);
  }
  if (paramCategory_ >= 0) {
    for (const UserParam& p : params) {
      // The code arrives through ApplyOAuth2Redirect, so it gets no item to type it into.
      if (p.name == "auth_code") continue;
      const std::string full = WithCrLf(p.label);
      // The first bar separates label from help: "Key|See your profile" gives the label "Key" and
      // the help "See your profile". Without a bar the whole text is the label.
      const std::size_t bar = full.find('|');
      const std::string label = full.substr(0, bar);
      const std::string help = bar == std::string::npos ? std::string() : full.substr(bar + 1);
      // A parameter without a label gets no item, and so its stored row is carried over on saving.
      if (label.empty()) continue;
      // The prefix marks items made from program parameters. CollectParams selects them by it and
      // cuts it off to get the stored name.
      const std::string name = "@@" + p.name;
      PropItem& item = p.name == "pass" || IsSealedAccParam(p.name)
                           ? m.AddPassword(name, paramCategory_, label, HasStored(p.name))
                           : m.AddText(name, paramCategory_, label, StoredText(p.name), help);
      if (item.kind == PropKind::Password) item.help = help.empty() ? S(str::kMaskedSecret) : help;
      item.readOnly = p.type == 4;
      item.wholeNumber = p.type == 2 && item.kind == PropKind::Text;
    }
  }

  if (one) {
    const int adv = m.AddCategory(S(str::kCatAdvanced));
    if (dl && top) {
      PropItem& dint = m.AddChoice("##dint", adv, S(str::kDownloadIntervalLabel), {}, 0);
      FillIntervalChoice(dint, true, StoredInt("##dint", 0));
    }
    m.AddText("##notes", adv, S(str::kNotes), StoredText("##notes")).multiline = true;
    m.AddText("##notes2", adv, S(str::kNotes2), StoredText("##notes2")).multiline = true;
    m.AddText("##notes3", adv, S(str::kNotes3), StoredText("##notes3")).multiline = true;
    // Enabled is 0, so an absent parameter means notifications are on, and choosing Enabled
    // removes the row again.
    if (top)
      m.AddChoice("##notify", adv, S(dl ? str::kSalesNotification : str::kAutoPaymentNotification),
                  {{S(str::kEnabled), 0}, {S(str::kDisabled), 1}}, StoredInt("##notify", 0));
    if (withSubAccounts && rgroup_ != "m" && db_.GetSysParam(program_.system_id, "@@bund") == "1")
      m.AddText("##bund", adv, S(str::kEarningsBundled), S(str::kNo), S(str::kBundledHelp)).readOnly = true;
  }

  if (custom && one) {
    autoPayCategory_ = m.AddCategory(S(str::kCatAutoPayments));
    m.AddNotifyingCheck("##caenable", autoPayCategory_, S(str::kAutoPaymentActive),
                        StoredInt("##caenable", 0) != 0, kNotifyAutoPayment);
    // The amount is in the currency of the account's main line.
    CAccountItem mainItem;
    // The currency is looked for in three places: this program, then the main line's program, then
    // the main line's "##curr". Each step is taken only while the value is still -2, and a
    // negative result is passed on as 0.
    int currency = program_.currency;
    if (mainItem.LoadById(db_, account_.account_id)) {
      CSystemItem mainProgram;
      if (mainProgram.LoadById(db_, mainItem.system_id) && currency == -2) currency = mainProgram.currency;
      if (currency == -2) currency = static_cast<int>(db_.GetAccParamInt64("##curr", 0, mainItem.accitem_id));
    }
    m.AddCurrency("##caamt", autoPayCategory_, S(str::kAmount), StoredInt("##caamt", 0), currency < 0 ? 0 : currency);
    m.AddDate("##castart", autoPayCategory_, S(str::kFirstPaymentDate), static_cast<int>(StoredInt("##castart", 0)));
    // With nothing stored the value is 2 x 65536 + 1 = 131073, which selects the one-month entry.
    m.AddChoice("##caperiod", autoPayCategory_, S(str::kPaymentPeriod), PaymentPeriodChoices(),
                StoredInt("##caperiod", 2) * 65536 + StoredInt("##capnum", 1));
  }
  // Sets the starting state of the payment items; later changes of the check box arrive through
  // onNotify.
  UpdateAutoPayments();
}

void AccountPropertiesLogic::UpdateAutoPayments() {
  // Build calls this for accounts without an Auto Payments section too, and there is nothing to
  // update for them.
  if (!model_.FindItem("##caenable")) return;
  const bool on = model_.GetCellInt64("##caenable") != 0;
  for (const char* name : {"##caamt", "##castart", "##caperiod"}) model_.SetItemReadOnly(name, on, false);
}

// "managed" holds the names the dialog decides on, "values" the new texts. A stored row is kept
// when its name is in neither, replaced when it has a new value, and dropped when it is managed
// without one. Clearing a login thus deletes its row, while a parameter the dialog does not know
// survives.
std::vector<CAccParamItem> AccountPropertiesLogic::CollectParams() const {
  std::set<std::string> managed;
  std::map<std::string, std::string> values;
  auto Put = [&](const std::string& name, const std::string& text) {
    managed.insert(name);
    if (text.empty()) values.erase(name);
    else values[name] = text;
  };
  // An item's value under a parameter name: nothing for a read-only or missing item
  // or an untouched password; a number 0 is the empty text.
  auto PutItem = [&](const std::string& item, const std::string& name, bool trim) {
    const PropItem* p = model_.FindItem(item);
    // Leaving before Put keeps the name unmanaged, which is what carries the stored row over.
    if (!p || p->readOnly) return;
    switch (p->kind) {
      case PropKind::Password:
        // An untouched password is not put either, so its stored row is copied without being read
        // and sealed again.
        if (p->secretChanged) Put(name, trim ? Trim(p->text) : p->text);
        return;
      case PropKind::Text:
      case PropKind::File: Put(name, trim ? Trim(p->text) : p->text); return;
      default: {
        const std::int64_t v = model_.GetCellInt64(item);
        Put(name, v == 0 ? std::string() : FormatInt64(v));
      }
    }
  };

  if (topLevel()) {
    PutItem("##curr", "##curr", false);
    PutItem("##notify", "##notify", false);
  }
  for (const char* notes : {"##notes", "##notes2", "##notes3"}) PutItem(notes, notes, false);
  if (model_.FindItem("##dnsub")) Put("##dnsub", model_.GetCellInt64("##dnsub") ? "" : "1");
  if (paramCategory_ >= 0) {
    if (authCategory_ >= 0) PutItem("##dint", "##dint", false);
    // Tests for the prefix at position 0: "@@login" is saved as "login", while "##" items and the
    // "oauth2" button are passed over.
    for (const PropItem& item : model_.items())
      if (item.name.rfind("@@", 0) == 0) PutItem(item.name, item.name.substr(2), true);
  }
  if (const PropItem* pct = model_.FindItem("##totalpct"); pct && downloadable())
    Put("##totalpct", pct->number == 10000 || pct->number == 0 ? std::string() : FormatInt64(pct->number));
  // A code that arrived by a redirect, with its port; values already listed stay.
  for (const auto& [name, text] : oauth2_)
    if (!text.empty() && !values.count(name)) Put(name, text);
  if (autoPayCategory_ >= 0) {
    PutItem("##caenable", "##caenable", false);
    PutItem("##caamt", "##caamt", false);
    PutItem("##castart", "##castart", false);
    // Both parts are stored even when 0: an absent unit reads as months.
    const std::int64_t period = model_.GetCellInt64("##caperiod");
    // For example 131075 is stored as unit 2 and count 3, every three months.
    Put("##caperiod", FormatInt64(period / 65536));
    Put("##capnum", FormatInt64(period % 65536));
  }

  std::vector<CAccParamItem> rows;
  for (const CAccParamItem& row : storedRows_)
    if (!managed.count(row.apname) && !values.count(row.apname)) rows.push_back(row);
  for (const auto& [name, text] : values) {
    CAccParamItem row;
    row.accitem_id = account_.accitem_id;
    row.apname = name;
    row.SetValue(text, db_.secretKey());
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string AccountPropertiesLogic::OAuth2Url(const std::string& port, const std::string& state) const {
  return BuildAuthorizationUrl(db_.GetSysParam(program_.system_id, "@@oauth2_url"), port, state);
}

bool AccountPropertiesLogic::ApplyOAuth2Redirect(const std::string& received, const std::string& port) {
  const std::optional<std::string> code =
      ExtractAuthCode(db_.GetSysParam(program_.system_id, "@@oauth2_cb"), received);
  if (!code) {
    prompts_.ShowError(received);
    return false;
  }
  oauth2_["auth_code"] = *code;
  oauth2_["oauth2_port"] = port;
  // The label was fixed when the model was built, so it has to be refreshed to show the new code.
  if (PropItem* button = model_.FindItem("oauth2")) button->label = OAuth2StateLine();
  return true;
}

std::string AccountPropertiesLogic::OAuth2StateLine() const {
  auto value = [&](const char* name) {
    const auto it = oauth2_.find(name);
    return it == oauth2_.end() ? std::string() : it->second;
  };
  int state = str::kAuthMissing;
  // A stored code or a refresh token counts as saved even while a newer code waits for OK, so
  // "provided" appears only when neither exists.
  if (!value("refresh_token").empty() || HasStored("auth_code")) state = str::kAuthSaved;
  else if (!value("auth_code").empty()) state = str::kAuthProvided;
  return S(str::kAuthCredentials) + " " + S(state);
}

// Writes the active flag, and for top-level programs the start date, to the selected rows. Each
// row is loaded afresh so that its other columns keep their own values; an id that no longer loads
// is skipped, while a failed update ends the run with false.
bool AccountPropertiesLogic::OkSeveral() {
  const PropItem* act = model_.FindItem("act");
  const PropItem* adate = model_.FindItem("adate");
  const std::vector<std::int64_t> ids = selected_;
  const bool ok = rowsql::RunInTransaction(db_, true, [&] {
    for (std::int64_t id : ids) {
      CAccountItem row;
      if (!row.LoadById(db_, id)) continue;
      if (act) row.active = act->number != 0 ? 1 : 0;
      if (topLevel() && adate && adate->number != 0) row.uactivedate = static_cast<int>(adate->number);
      if (!UpdateAccountRow(db_, row)) return false;
    }
    return true;
  });
  return ok;
}

// Edits go into a copy of the row, and account_ takes it over after the transaction succeeds, so a
// refused or failed OK leaves account_ as it was.
bool AccountPropertiesLogic::Ok() {
  focus_.clear();
  if (!single()) return OkSeveral();

  CAccountItem row = account_;
  if (const PropItem* name = model_.FindItem("dname")) row.aname = name->text;
  if (const PropItem* act = model_.FindItem("act")) row.active = act->number != 0 ? 1 : 0;

  // Automatic payments switched on need their first date.
  if (autoPayCategory_ >= 0 && model_.GetCellInt64("##caenable") != 0 && model_.GetCellInt64("##castart") == 0) {
    focus_ = "##castart";
    return false;
  }

  // The pointer refers to an option inside groups_, which must not change before the transaction
  // below has used it.
  struct Change {
    int dgroup;
    const ProgramSet* chosen;
  };
  std::vector<Change> changes;
  if (authCategory_ >= 0) {
    // The callback is optional; without one the account is treated as not running.
    if (isAccountRunning && isAccountRunning(account_.account_id)) {
      prompts_.ShowError(S(str::kDownloadingNoChange));
      return false;
    }
    // Without the site address its program asks for, every download of the account fails.
    const PropItem* site = model_.FindItem("@@site");
    if (site && !site->readOnly && Trim(site->text).empty() && AsksForSiteAddress(db_, program_.system_id) &&
        !prompts_.AskOkCancel(FormatTextArgs(S(str::kSiteAddressEmpty), {site->label}))) {
      focus_ = "@@site";
      return false;
    }
    if (const PropItem* adate = model_.FindItem("adate")) {
      row.uactivedate = static_cast<int>(adate->number);
      // This warns without stopping the save, and only when the date was changed to a day before
      // the first one with statistics.
      if (row.uactivedate != account_.uactivedate && firstStatsDay_ > 0 && row.uactivedate < firstStatsDay_)
        prompts_.ShowWarning(S(str::kSinceBeforeStats));
    }
    ProgramSet removed;
    for (const DownloadGroup& g : groups_) {
      const PropItem* item = model_.FindItem("dgroup-" + std::to_string(g.dgroup));
      // Skips a group with nothing selected or with the option the account already had, so no rows
      // are touched for it.
      if (!item || item->selected < 0 || item->selected == g.current) continue;
      const ProgramSet& chosen = g.options[static_cast<std::size_t>(item->selected)];
      changes.push_back({g.dgroup, &chosen});
      ProgramSet present;
      // Read again rather than taken from Load, so that the question names the programs present at
      // this moment. The removals of the groups are gathered into one question.
      CollectAccountProgramsInGroup(db_, present, g.dgroup, false, account_.account_id);
      for (const CSystemItem& p : present)
        if (!ContainsId(chosen, p.system_id)) removed.push_back(p);
    }
    if (!removed.empty() && !request_.isNew &&
        !prompts_.AskOkCancel(FormatTextArgs(S(str::kSubprogramsDeleted), {JoinNames(removed, ", ")})))
      return false;
  }

  const std::vector<CAccParamItem> params = CollectParams();
  const bool ok = rowsql::RunInTransaction(db_, true, [&] {
    if (row.account_id == 0 ? !InsertAccountRow(db_, row) : !UpdateAccountRow(db_, row)) return false;
    for (const Change& c : changes)
      if (!ApplyDownloadTypeInTransaction(db_, *c.chosen, account_.account_id, c.dgroup)) return false;
    std::vector<CAccParamItem> rows = params;
    // The rows were made with the id in account_; they are stamped again because an insert can
    // give the row a different one.
    for (CAccParamItem& r : rows) r.accitem_id = row.accitem_id;
    return SaveAccountParams(db_, rows, MakeIdCondition("accitem_id", row.accitem_id), false);
  });
  if (!ok) return false;
  account_ = row;
  if (const PropItem* count = model_.FindItem("!cusnum")) customCount_ = static_cast<int>(count->number);
  return true;
}
