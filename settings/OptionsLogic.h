#pragma once
// The options dialog without its window: the seven categories of numbered settings in
// a PropertyModel, the rules between items, the proxy per account group, the random
// mobile key, the test e-mail and the OK step that checks, copies and stores.
//
// OK checks everything before it changes anything: an empty mandatory item or a
// refused proxy text keeps the dialog open with the settings list, the profile and the
// autostart entry as they were. Passwords (123, 142) are never put into an item: their
// items show a mask and a value is written only when the user typed a new one.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "settings/PropertyModel.h"
#include "settings/TestMail.h"

class CStatInfoList;
class CStatsData;
class SettingsPrompts;

// What the dialog changes outside [statinfo], and how it sends mail.
class OptionsEnvironment {
 public:
  virtual ~OptionsEnvironment() = default;
  // The user-interface language of the profile ("lang", default 1033).
  virtual int Language() = 0;
  virtual void SetLanguage(int language) = 0;
  virtual bool AutostartEnabled() = 0;
  virtual void SetAutostart(bool on) = 0;
  // "" when sent, else the error text.
  virtual std::string SendMail(const SmtpSettings& smtp, const MailMessage& message) = 0;
};

// Opening modes.
inline constexpr int kOptionsModeAll = 0;
inline constexpr int kOptionsModeMobile = 190;

// Commands of the button items and the change notices of the notifying items.
inline constexpr int kCmdSendTestMail = 105;
inline constexpr int kCmdGenerateKey = 112;
inline constexpr int kNotifyDailyReport = 0;
inline constexpr int kNotifyMobile = 135;
inline constexpr int kNotifyUploadTarget = 149;
inline constexpr int kNotifyProxyGroup = 158;

class OptionsLogic {
 public:
  OptionsLogic(CStatInfoList& settings, CStatsData& db, OptionsEnvironment& env, SettingsPrompts& prompts);

  // Fills the model from the settings; mode 190 leaves only "Mobile statistics" open.
  // Ends with the dependency step.
  void Build(int mode);
  PropertyModel& model() { return model_; }

  // 127 editable only with 126; 149, 136, 138 and 139-143 only with 135; 139-143
  // hidden unless 149 is 1.
  void UpdateDependencies();
  // A notifying item changed (the model calls this).
  void OnNotify(int id);
  // Runs a button item's command.
  void RunCommand(int command);
  // Command 112: 16 random letters into item 136.
  void GenerateKey();
  // Command 105: sends the test e-mail with the items' current values and shows the
  // result. onBusy is called with true before and false after (the window's wait
  // cursor); the button is read-only meanwhile.
  void SendTestMail();
  std::function<void(bool busy)> onBusy;

  // OK: true when the settings were stored (the dialog ends with OK); false keeps it open.
  bool Ok();
  bool restartNeeded() const { return restart_; }
  // The language the restart message is shown in.
  int language() const { return language_; }

  std::int64_t currentProxyGroup() const { return proxyGroup_; }
  const std::map<std::int64_t, std::string>& proxies() const { return proxies_; }

 private:
  // Files item 158's text under the current group: "" removes, a valid text replaces,
  // anything else shows "Invalid proxy URL." and returns false.
  bool FileProxyText(std::map<std::int64_t, std::string>& proxies);
  void SwitchProxyGroup();

  CStatInfoList& settings_;
  CStatsData& db_;
  OptionsEnvironment& env_;
  SettingsPrompts& prompts_;
  PropertyModel model_;
  std::map<std::int64_t, std::string> proxies_;
  std::int64_t proxyGroup_ = -1;
  bool updates_ = false;  // an update service is configured
  int language_ = 1033;
  bool restart_ = false;
};

// The text of a string-table id in a given language (the restart message is shown in
// the language just chosen); the program's languages are restored afterwards.
std::string LoadResStringIn(int language, int id, int restoreLanguage);
