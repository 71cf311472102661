#pragma once
// Shared pieces of the bottom-tab tests: a data folder with the totals fixture
// zembo.edf, a scripted main window (TabPageHost), dialogs and report view that record
// what the user would see, a queue standing for the UI thread's deferred calls, and
// helpers that insert accounts, statistics and payouts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/AccParams.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "db/ProgramItems.h"
#include "db/StatInfo.h"
#include "reports/ReportTab.h"
#include "reports/TabHost.h"
#include "tests/db/OpenSupport.h"

namespace testsupport {

// Sets the program clock to a UTC date and time.
inline void SetTabClock(int year, int month, int day, int hour) {
  static std::chrono::system_clock::time_point at;
  at = std::chrono::system_clock::time_point(
      std::chrono::seconds(static_cast<std::int64_t>(DateToDayNumber(year, month, day)) * 86400 +
                           hour * 3600));
  SetNowFunction([] { return at; });
}

class TabFixture : public ::testing::Test,
                   public TabPageHost,
                   public TabDialogs,
                   public ReportTabView {
 protected:
  void SetUp() override {
    CurrencyTables t;
    t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "EUR ", 1.1}, {2, 0, "GBP", "GBP ", 1.25}};
    t.rates.baseDay = DateToDayNumber(2020, 1, 1);
    t.rates.rows = {{1.1}, {1.25}};
    PublishCurrencyTables(t);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    LoadSettings(settings_, db_);
    settings_.Set(104, "0");
    settings_.Set(106, "0");
    settings_.Set(108, "0");
    settings_.Set(134, "0");
  }
  void TearDown() override {
    SetNowFunction(nullptr);
    PublishCurrencyTables({});
  }

  // ---- TabPageHost ----
  CStatsData& Database() override { return db_; }
  CStatInfoList& Settings() override { return settings_; }
  std::string DataFolder() override { return folder.empty() ? data_.folder() : folder; }
  std::shared_ptr<const KeyProvider> Keys() override { return keys_; }
  int ViewMode() override { return viewMode; }
  TabSelection ActiveSelection() override {
    TabSelection s;
    for (std::int64_t id : selected) {
      TabSelectionItem item{Desc(id), kFullShare, Name(id)};
      if (!s.name.empty()) s.name += " + ";
      s.name += item.name;
      s.items.push_back(std::move(item));
    }
    return s;
  }
  std::vector<CItemDesc> SelectedListItems() override {
    std::vector<CItemDesc> out;
    for (std::int64_t id : selected) out.push_back(Desc(id));
    return out;
  }
  std::optional<TabListLine> PayoutAccountLine() override {
    if (selected.empty()) return std::nullopt;
    CItemDesc d = Desc(selected.front());
    if (!d.IsTopLevelProgram()) {
      if (d.IsMainAccount()) return std::nullopt;
      d = Desc(d.account.account_id);  // the parent line
      if (!d.IsTopLevelProgram()) return std::nullopt;
    }
    return FindListLine(d.account.accitem_id);
  }
  std::optional<TabListLine> FindListLine(std::int64_t accitemId) override {
    for (std::int64_t id : unlisted)
      if (id == accitemId) return std::nullopt;
    std::vector<CItemDesc> list;
    LoadProgramItems(db_, list, true);
    for (const CItemDesc& d : list) {
      if (d.account.accitem_id != accitemId) continue;
      TabListLine line;
      line.info = d;
      line.name = d.account.aname;
      line.minPayout = db_.GetAccParamInt64("##minpay", 0, accitemId);
      line.showPayments = static_cast<int>(db_.GetAccParamInt64("##spay", 0, accitemId));
      // The line's leaves: a login's member items, or the item itself.
      if (!d.IsMainAccount()) line.stats.push_back(d.ToStatsItem());
      for (const CItemDesc& m : list)
        if (d.IsMainAccount() && m.account.account_id == accitemId && m.account.accitem_id != accitemId)
          line.stats.push_back(m.ToStatsItem());
      return line;
    }
    return std::nullopt;
  }
  void SetStatusPaneText(const std::string& text) override { status = text; }
  void RefreshAccountList(bool rebuild, bool resort, bool force, std::int64_t accountId) override {
    reloads.push_back({rebuild, resort, force, accountId});
  }
  bool CopyTextToClipboard(const std::string& text) override {
    clipboard = text;
    return true;
  }

  // ---- TabDialogs ----
  void ShowMessage(const std::string& text, const std::string& caption, Icon icon) override {
    messages.push_back({text, caption, icon});
  }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return yes;
  }
  std::optional<std::string> ChooseOpenFile(const std::string& filter) override {
    filters.push_back(filter);
    return chosenFile;
  }

  // ---- ReportTabView ----
  void ShowLoading(bool shown) override { loadingShown = shown; }
  void SetSelectionText(const std::string& text) override { selectionText = text; }
  void GridChanged() override {
    ++gridChanges;
    if (onGridChanged) onGridChanged();
  }
  void Post(std::function<void()> f) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(f));
    cv_.notify_all();
  }

  // Runs the deferred calls until none is left and no worker is running.
  void Drain(ReportTab& tab) {
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (posted_.empty() && !tab.loading()) return;
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !posted_.empty(); });
        if (posted_.empty()) {
          ADD_FAILURE() << "the report worker did not report";
          return;
        }
        batch.swap(posted_);
      }
      for (auto& f : batch) f();
    }
  }
  std::size_t PostedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_.size();
  }

  // ---- data ----
  void Account(std::int64_t item, std::int64_t account, std::int64_t program, const std::string& name,
               const std::string& subVal = "") {
    ASSERT_TRUE(db_.Execute("INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,"
                            "deleted) VALUES (" + FormatInt64(item) + "," + FormatInt64(account) + "," +
                            FormatInt64(program) + ",'" + name + "',1,'" + subVal + "',0)"));
  }
  void Stats(std::int64_t item, int day, std::int64_t total, std::int64_t sales = 0, std::int64_t raw = 10,
             std::int64_t mtime = 0) {
    CStatRow r(day);
    r.accitem_id = item;
    r.totalAmt = total;
    r.salesNum = sales;
    r.rawHits = raw;
    r.mtime = mtime;
    ASSERT_TRUE(r.Insert(db_));
  }
  std::int64_t Payout(std::int64_t item, int day, std::int64_t amount, int type, int received,
                      std::int64_t fee = 0, int start = 0, int end = 0, int currency = -2,
                      const std::string& notes = {}) {
    CPayoutItem p;
    p.accitem_id = item;
    p.pdate = day;
    p.pamount = amount;
    p.pfee = fee;
    p.pstart = start;
    p.pend = end;
    p.type = type;
    p.received = received;
    p.pcurr = currency;
    p.pnotes = notes;
    EXPECT_TRUE(p.Save(db_, false));
    return p.payout_id;
  }
  CItemDesc Desc(std::int64_t accitemId) {
    std::vector<CItemDesc> list;
    LoadProgramItems(db_, list, true);
    for (const CItemDesc& d : list)
      if (d.account.accitem_id == accitemId) return d;
    ADD_FAILURE() << "no line " << accitemId;
    return {};
  }
  std::string Name(std::int64_t accitemId) { return Desc(accitemId).account.aname; }
  // [stats] of an item as "day:total" ordered by day.
  std::vector<std::string> StoredTotals(std::int64_t item) {
    std::vector<CStatRow> rows;
    EXPECT_TRUE(LoadStatRowsWhere(rows, db_, "accitem_id=" + FormatInt64(item) + " ORDER BY sdate"));
    std::vector<std::string> out;
    for (const CStatRow& r : rows) out.push_back(FormatShortDate(r.sDate) + ":" + FormatInt64(r.totalAmt));
    return out;
  }

  struct Message {
    std::string text;
    std::string caption;
    Icon icon;
  };
  struct Reload {
    bool rebuild, resort, force;
    std::int64_t accountId;
  };

  static int Day(int y, int m, int d) { return DateToDayNumber(y, m, d); }

  ::testsupport::DataFolder data_;
  FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  CStatInfoList settings_;
  std::shared_ptr<const KeyProvider> keys_ = std::make_shared<FixedKeyProvider>(TestKeys());

  int viewMode = 0;
  std::string folder;  // the data folder the worker opens, when not the fixture's
  std::vector<std::int64_t> selected;
  std::vector<std::int64_t> unlisted;  // items FindListLine does not find
  std::string status;
  std::vector<Reload> reloads;
  std::string clipboard;
  std::vector<Message> messages;
  std::vector<std::string> questions;
  bool yes = true;
  std::vector<std::string> filters;
  std::optional<std::string> chosenFile;
  bool loadingShown = false;
  std::string selectionText;
  int gridChanges = 0;
  std::function<void()> onGridChanged;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace testsupport
