#pragma once
// Shared pieces of the settings tests: scripted message boxes, a scripted environment
// of the options dialog, and a data folder with the settings fixture zembo.edf opened
// with its settings and currencies loaded.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/Numbers.h"
#include "db/StatInfo.h"
#include "settings/OptionsLogic.h"
#include "settings/Prompts.h"
#include "tests/db/OpenSupport.h"

namespace testsupport {

// Records every box; questions take the next scripted answer (default: no / cancel).
class FakePrompts : public SettingsPrompts {
 public:
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowWarning(const std::string& text) override { warnings.push_back(text); }
  void ShowInfo(const std::string& text) override { infos.push_back(text); }
  bool AskOkCancel(const std::string& text) override { return Answer(text); }
  bool AskYesNo(const std::string& text) override { return Answer(text); }
  bool Answer(const std::string& text) {
    questions.push_back(text);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::size_t boxes() const { return errors.size() + warnings.size() + infos.size() + questions.size(); }

  std::deque<bool> answers;
  std::vector<std::string> errors, warnings, infos, questions;
};

class FakeEnvironment : public OptionsEnvironment {
 public:
  int Language() override { return language; }
  void SetLanguage(int l) override {
    language = l;
    ++languageWrites;
  }
  bool AutostartEnabled() override { return autostart; }
  void SetAutostart(bool on) override {
    autostart = on;
    ++autostartWrites;
  }
  std::string SendMail(const SmtpSettings& smtp, const MailMessage& message) override {
    mails.push_back({smtp, message});
    return mailError;
  }

  struct Sent {
    SmtpSettings smtp;
    MailMessage message;
  };
  int language = 1033;
  int languageWrites = 0;
  bool autostart = false;
  int autostartWrites = 0;
  std::string mailError;
  std::vector<Sent> mails;
};

// stats.db with the settings fixture definitions, opened; settings and currencies loaded.
class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    ASSERT_TRUE(LoadCurrencies(db_));
    LoadSettings(settings_, db_);
  }
  void TearDown() override { PublishCurrencyTables({}); }

  // The stored [statinfo] rows as the program reads them.
  CStatInfoList StoredSettings() {
    CStatInfoList list;
    list.LoadWhere(db_);
    return list;
  }
  std::string Stored(int id) {
    const CStatInfoList list = StoredSettings();
    const int i = list.Find(id);
    return i < 0 ? "<absent>" : list.at(static_cast<std::size_t>(i)).sivalue;
  }
  std::int64_t Account(std::int64_t program) {
    const std::int64_t id = AddAccount(db_, false, 0, "", program);
    EXPECT_NE(id, 0);
    return id;
  }
  std::string Param(std::int64_t item, const std::string& name) { return db_.GetAccParam(name, item); }
  bool HasParamRow(std::int64_t item, const std::string& name) {
    std::vector<CAccParamItem> rows;
    LoadAccParamRows(db_, rows, "accitem_id=" + FormatInt64(item) + " AND apname=" + "'" + name + "'");
    return !rows.empty();
  }
  // The account items of a login by program id.
  std::vector<std::int64_t> Programs(std::int64_t accountId) {
    std::vector<CAccountItem> rows;
    LoadAccountRowsWhereId(db_, rows, "account_id=? ORDER BY system_id", accountId);
    std::vector<std::int64_t> out;
    for (const CAccountItem& r : rows) out.push_back(r.system_id);
    return out;
  }

  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  CStatInfoList settings_;
  FakePrompts prompts_;
};

}  // namespace testsupport
