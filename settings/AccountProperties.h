#pragma once
// The account properties dialog without its window: one line of the account list (or
// the common properties of several) in a PropertyModel, and the OK that writes them.
//
// A line is downloadable when its program has a download program, top-level when the
// program has no parent, a custom sub-item when it is neither. Items and categories
// appear under the conditions of the dialog's design (Main, Authorization or
// Parameters, Advanced, Auto Payments).
//
// OK checks first (a running download, automatic payments without a first date, an
// empty site address the program asks for, the question before sub-programs are
// deleted) and then writes the account row, the
// download-type changes and the parameters in one transaction: all or nothing.
// Parameters the dialog does not show or cannot change (payout values, read-only
// program parameters, "##bund", OAuth2 tokens) keep their stored values. Secrets
// ("pass", "apikey", ...) are never put into an item: their items show a mask, and a
// value is written only when the user typed a new one.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "settings/PropertyModel.h"

class CStatInfoList;
class CStatsData;
class SettingsPrompts;

struct AccountPropertiesRequest {
  std::int64_t accitemId = 0;
  std::string displayName;             // replaces the stored name when not empty
  std::vector<std::int64_t> selected;  // every selected item; more than one: edited together
  bool isNew = false;                  // a new account: no question before deleting sub-programs
  int customItemCount = -1;            // the account's custom sub-items; -1: counted here
};

inline constexpr int kNotifyAutoPayment = 129;
// The "Authorize" button of programs with "@@oauth2_url" (settings/OAuth2.h).
inline constexpr int kCmdAuthorize = 106;

// "Add payment once per": stored value unit x 65536 + count (0 days, 1 weeks, 2 months).
std::vector<PropChoice> PaymentPeriodChoices();

class AccountPropertiesLogic {
 public:
  AccountPropertiesLogic(CStatsData& db, const CStatInfoList& settings, SettingsPrompts& prompts);

  // Loads the line and builds the model; false when the account row does not exist.
  bool Load(const AccountPropertiesRequest& request);
  PropertyModel& model() { return model_; }

  // "##caamt", "##castart" and "##caperiod" editable only while "##caenable" is checked.
  void UpdateAutoPayments();

  // OK: true when everything was written (the dialog ends with OK); false keeps the
  // dialog open (focusItem() names the item to focus, if any).
  bool Ok();
  const std::string& focusItem() const { return focus_; }
  // The number of custom sub-items chosen ("!cusnum"); the caller adds the new ones.
  int customItemCount() const { return customCount_; }

  // OAuth2: whether the "oauth2" button is shown; the address the browser opens (empty
  // when "@@oauth2_url" gives no http(s) address); a redirect's text, from which
  // "@@oauth2_cb" takes the code (held with the port and saved, sealed, on OK; without
  // a match the text is shown as an error and nothing changes); the state line.
  bool hasOAuth2() const { return model_.FindItem("oauth2") != nullptr; }
  std::string OAuth2Url(const std::string& port, const std::string& state) const;
  bool ApplyOAuth2Redirect(const std::string& received, const std::string& port);
  std::string OAuth2StateLine() const;
  const std::map<std::string, std::string>& oauth2Values() const { return oauth2_; }

  // True while a download job of the account (by account_id) runs.
  std::function<bool(std::int64_t accountId)> isAccountRunning;

  const CAccountItem& account() const { return account_; }
  const CSystemItem& program() const { return program_; }
  bool downloadable() const { return program_.engine_id != 0; }
  bool topLevel() const { return program_.psystem_id == 0; }
  bool single() const { return selected_.size() <= 1; }

 private:
  struct DownloadGroup {
    int dgroup = 0;
    std::string name;
    std::vector<ProgramSet> options;
    int current = -1;  // the option the account has now; -1 when none matches
  };
  struct UserParam {
    std::string name;
    std::string label;
    int type = 1;  // 1 editable, 2 an editable whole number (or nothing), 4 read-only
  };

  void Build();
  std::string StoredText(const std::string& name) const;
  bool HasStored(const std::string& name) const;
  std::int64_t StoredInt(const std::string& name, std::int64_t def) const;
  bool OkSeveral();
  // The parameter list of the account after OK (stored form).
  std::vector<CAccParamItem> CollectParams() const;

  CStatsData& db_;
  const CStatInfoList& settings_;
  SettingsPrompts& prompts_;
  PropertyModel model_;
  AccountPropertiesRequest request_;
  std::vector<std::int64_t> selected_;
  CAccountItem account_;
  CSystemItem program_;
  CSystemItem parent_;
  std::string rgroup_;
  std::vector<CAccParamItem> storedRows_;           // stored form
  std::map<std::string, std::string> stored_;       // plain values by name
  std::map<std::string, std::string> oauth2_;       // "auth_code", "oauth2_port", "refresh_token"
  std::vector<UserParam> userParams_;
  std::vector<DownloadGroup> groups_;
  int firstStatsDay_ = 0;
  int authCategory_ = -1;
  int paramCategory_ = -1;
  int autoPayCategory_ = -1;
  int customCount_ = 0;
  std::string focus_;
};

// Makes the login's items of a display group match the chosen programs inside the
// caller's transaction: items of programs left out are deleted with their statistics,
// items are made for chosen programs that have none.
bool ApplyDownloadTypeInTransaction(CStatsData& db, const ProgramSet& chosen, std::int64_t accountId,
                                    int dgroup);
