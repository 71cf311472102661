/*
 * Runs a real AccountList over a real database while the main frame and the dialogs are replaced
 * by objects that answer from public fields and record what they were asked. ListFixture opens the
 * database and sets the currencies and the period; a test then inserts its rows, calls MakeList
 * and loads the list with Reload. The currency tables and the clock are shared by the whole
 * process, so TearDown resets both.
 */
#pragma once
// Shared pieces of the account list tests: a scripted main frame and dialogs, a data
// folder with the totals fixture zembo.edf, and helpers that insert accounts and
// statistics rows and find lines and rows by name.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/AccountList.h"
#include "db/AccParams.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "tests/db/OpenSupport.h"

namespace testsupport {

// Tests set the answers, such as running or failures, before a call and read the counters and
// lists after it. Counters are not reset between steps, so compare against an earlier value where
// needed.
class FakeHost : public AccountListHost {
 public:
  PeriodSelection GetPeriodSelection() override { return period; }
  bool CompareMode() override { return compare; }
  bool HasRunningJob(std::int64_t accountId) override {
    return std::find(running.begin(), running.end(), accountId) != running.end();
  }
  std::int64_t ActiveGroupId() override { return activeGroup; }
  // Just one account at a time can have a log; 0 stands for none.
  bool HasJobLogFile(std::int64_t accountId) override { return accountId == jobLog; }
  std::string LastFailureText(std::int64_t accountId) override {
    const auto it = failures.find(accountId);
    return it == failures.end() ? std::string() : it->second;
  }
  void ShowError(const std::string& caption, const std::string& text) override {
    errors.push_back(caption + "|" + text);
  }
  void SetTrayTip(const std::string& text) override { tip = text; }
  void BeforeLinesRemoved() override { ++linesRemoved; }
  void SelectionChanged() override { ++selectionChanges; }
  void FocusChanged() override { ++focusChanges; }
  void ReloadFinished() override { ++reloads; }
  void RefreshAccountList(bool rebuild, bool, bool force, std::int64_t accountId) override {
    // The request is recorded even when no list is attached; with one, the reload happens at once,
    // inside the call.
    refreshed.push_back(accountId);
    if (list) list->Reload(accountId, rebuild, true, force);
  }
  void QueueDownloadFirst(std::int64_t accountId) override { queued.push_back(accountId); }

  AccountList* list = nullptr;
  PeriodSelection period;
  bool compare = false;
  std::vector<std::int64_t> running;
  std::int64_t activeGroup = -1;
  std::int64_t jobLog = 0;
  std::map<std::int64_t, std::string> failures;
  std::vector<std::string> errors;
  std::string tip;
  int linesRemoved = 0;
  int selectionChanges = 0;
  int focusChanges = 0;
  int reloads = 0;
  std::vector<std::int64_t> refreshed;
  std::vector<std::int64_t> queued;
};

// The defaults refuse: no program is chosen, questions get "No" and nothing is imported. Only the
// properties of a new account are accepted.
class FakeDialogs : public AccountListDialogs {
 public:
  bool FindProgram(int, int, std::int64_t& systemId) override {
    systemId = chosenProgram;
    return chosenProgram != 0;
  }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return yes;
  }
  bool EditNewAccount(std::int64_t accountId, const std::string&) override {
    edited.push_back(accountId);
    // Runs before the dialog returns, so a test can look at the database while the new account is
    // not yet accepted.
    if (whileOpen) whileOpen(accountId);
    return propertiesOk;
  }
  bool ImportAccounts(std::int64_t, std::int64_t) override { return imported; }

  std::int64_t chosenProgram = 0;
  bool yes = false;
  bool propertiesOk = true;
  bool imported = false;
  std::vector<std::string> questions;
  std::vector<std::int64_t> edited;
  std::function<void(std::int64_t)> whileOpen;  // runs while the properties are "open"
};

// A stats.db with the totals fixture definitions and an account list over it.
class ListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rate rows repeat the figures of EUR and GBP in the currency list, so both sources agree.
    CurrencyTables t;
    t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "EUR ", 1.1}, {2, 0, "GBP", "GBP ", 1.25}};
    t.rates.baseDay = DateToDayNumber(2020, 1, 1);
    t.rates.rows = {{1.1}, {1.25}};
    PublishCurrencyTables(t);
    data_.Make();
    // The database must be open before the settings are loaded from it; the two values set
    // afterwards replace whatever was loaded.
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    LoadSettings(settings_, db_);
    settings_.Set(106, "0");
    settings_.Set(108, "0");
    host_.period = {0, D, D + 9, 0, 0};
  }
  void TearDown() override {
    // Without this the next test would run with this test's clock and currencies.
    SetNowFunction(nullptr);
    PublishCurrencyTables({});
  }

  // A list over the database, client area created.
  AccountList& MakeList() {
    // The host gets the pointer before the client area is created, so a refresh asked for from
    // then on reaches the new list. Nothing is loaded yet, and a second call destroys the earlier
    // list.
    list_ = std::make_unique<AccountList>(db_, settings_, host_, dialogs_);
    host_.list = list_.get();
    list_->CreateClientArea();
    return *list_;
  }

  void Account(std::int64_t item, std::int64_t account, std::int64_t program, const std::string& name,
               int active = 1, const std::string& subVal = "", int deleted = 0) {
    // The texts go into the statement as they are, so name and subVal must not contain a single
    // quote. A main account has the same number for item and account; its sub-rows share the
    // account number.
    ASSERT_TRUE(db_.Execute("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,"
                            "deleted) VALUES (" + FormatInt64(item) + "," + FormatInt64(account) +
                            "," + FormatInt64(program) + ",'" + name + "'," + std::to_string(active) +
                            ",'" + subVal + "'," + std::to_string(deleted) + ")"));
  }
  void Stats(std::int64_t item, int day, std::int64_t total, std::int64_t sales = 0) {
    // Each row gets 10 raw hits, even when its amounts are 0.
    CStatRow r(day);
    r.accitem_id = item;
    r.totalAmt = total;
    r.salesNum = sales;
    r.rawHits = 10;
    ASSERT_TRUE(r.Insert(db_));
  }
  void Param(std::int64_t item, const std::string& name, const std::string& value) {
    ASSERT_TRUE(SetAccParam(db_, name, value, true, item));
  }

  // Needs MakeList first, as list_ is null until then; an item without a line gives null.
  CProgramItem* Line(std::int64_t accitemId) { return list_->tree().FindLine(accitemId); }
  TreeRow* RowOfLine(std::int64_t accitemId) {
    CProgramItem* l = Line(accitemId);
    return l ? CZbTreeGrid::RowOf(*l) : nullptr;
  }
  // A row that a filter hides gives -1.
  int Flat(std::int64_t accitemId) { return list_->grid().FlatIndexOf(RowOfLine(accitemId)); }
  // Names in display order, with the group rows among them.
  std::vector<std::string> FlatNames() {
    std::vector<std::string> names;
    for (const TreeRow* r : list_->grid().FlatRows()) names.push_back(CellText(*r->FindCell(0)));
    return names;
  }

  // First day of the test period, which runs to D + 9. Of the members below, list_ stays last so
  // that it is destroyed before the database, settings, host and dialogs it was built over.
  static inline const int D = DateToDayNumber(2026, 4, 1);
  DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  CStatInfoList settings_;
  FakeHost host_;
  FakeDialogs dialogs_;
  std::unique_ptr<AccountList> list_;
};

// Sets the program clock to a UTC date and time.
inline void SetClock(int year, int month, int day, int hour) {
  // Static because the function set below captures nothing and reads it long after this call has
  // returned; another call moves the same clock.
  static std::chrono::system_clock::time_point at;
  // Day number times 86400 plus the hours: April 1, 2026, 12:00 is 20544 * 86400 + 43200 =
  // 1775044800 seconds. The cast comes before the multiplication because days after 24855 would
  // overflow a 32-bit int.
  at = std::chrono::system_clock::time_point(
      std::chrono::seconds(static_cast<std::int64_t>(DateToDayNumber(year, month, day)) * 86400 +
                           hour * 3600));
  SetNowFunction([] { return at; });
}

}  // namespace testsupport
