// The start-up download order from a fixture database: ranked by the size of the last
// 32 days' income in the main currency, ties in list order, only downloadable accounts.
#include <gtest/gtest.h>

#include <vector>

#include "app/StartupOrder.h"
#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/StatInfo.h"
#include "db/StatRow.h"
#include "db/StatsData.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"

namespace {

class StartupOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    ASSERT_TRUE(db_.WriteSetting(108, "0"));
    ASSERT_TRUE(db_.WriteSetting(106, "0"));
    today_ = GetTodayDay(0);
    // One yen is worth 0.0067 dollars in every week of the test.
    ASSERT_TRUE(LoadCurrencies(db_));
    CurrencyTables tables = *GetCurrencyTables();
    // Twenty weekly values from 100 days back cover 140 days, so they reach past today and span
    // all the income days used below.
    StoreRateSeries(tables.rates, today_ - 100, 1, std::vector<double>(20, 0.0067));
    PublishCurrencyTables(std::move(tables));
  }
  // The published tables outlive the fixture, so without this the yen rate would carry over into
  // later tests in the same process.
  void TearDown() override { ResetRates(); }
  static void ResetRates() {
    CurrencyTables tables = *GetCurrencyTables();
    ResetExchangeRates(tables);
    PublishCurrencyTables(std::move(tables));
  }

  std::int64_t Account(std::int64_t systemId, const char* name) {
    return AddAccount(db_, false, 0, name, systemId);
  }
  // Income of the account's member item on a day, in 1/10000 of its currency.
  void Income(std::int64_t accountId, std::int64_t memberSystem, int day, std::int64_t amount) {
    std::vector<CAccountItem> rows;
    LoadAccountRows(db_, rows, "account_id=" + std::to_string(accountId) +
                                   " AND system_id=" + std::to_string(memberSystem));
    // An ASSERT in a helper returns from the helper only: the test is marked failed but carries on
    // without this income.
    ASSERT_EQ(rows.size(), 1u);
    CStatRow row(day);
    row.accitem_id = rows[0].accitem_id;
    row.totalAmt = amount;
    ASSERT_TRUE(row.Insert(db_));
  }

  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  int today_ = 0;
};

// In dollars the sizes are 500 for the loss, 2,000,000 + 3,000,000 = 500 for the gain, then 9,
// 6.70 and 0. The loss and the gain tie, and the loss was added first.
TEST_F(StartupOrderTest, RanksByIncomeSizeInTheMainCurrency) {
  const std::int64_t dollars = Account(501, "Nine dollars");
  const std::int64_t yen = Account(521, "Thousand yen");
  const std::int64_t loss = Account(501, "Lost 500");
  const std::int64_t gain = Account(501, "Earned 500");
  const std::int64_t idle = Account(501, "Nothing");
  const std::int64_t manual = Account(531, "Manual");
  const std::int64_t inactive = Account(501, "Inactive");
  const std::int64_t deleted = Account(501, "Deleted");
  Income(dollars, 502, today_ - 3, 90000);
  // At 90,000 dollars this would put the account first if it were counted.
  Income(dollars, 502, today_ - 40, 900000000);  // before the 32 days
  // Compared without conversion, 1,000 would beat the 500 of the leaders.
  Income(yen, 522, today_, 10000000);            // 1,000 JPY = 6.70 USD
  // The oldest day that counts: today - 31 to today is 32 days. The negative amount shows that the
  // size ranks, not the sign.
  Income(loss, 502, today_ - 31, -5000000);
  Income(gain, 502, today_ - 10, 2000000);
  Income(gain, 502, today_ - 9, 3000000);
  Income(manual, 532, today_, 99000000);
  Income(inactive, 502, today_, 99000000);
  Income(deleted, 502, today_, 99000000);
  ASSERT_TRUE(db_.Execute("UPDATE account SET active=0 WHERE accitem_id=" + std::to_string(inactive)));
  ASSERT_TRUE(db_.Execute("UPDATE account SET deleted=1 WHERE accitem_id=" + std::to_string(deleted)));

  EXPECT_EQ(LoadAccountsByIncome(db_),
            (std::vector<std::int64_t>{loss, gain, dollars, yen, idle}));
}

TEST_F(StartupOrderTest, TheLoaderDeliversOnTheUiThreadEvenWithoutAccounts) {
  // Declared before the loaders, which use its reactor, so it is destroyed after them.
  apptest::WxLoop loop;
  bool delivered = false;
  // The -1 tells an empty delivery from none at all: ids ends up empty only if the callback
  // assigned it.
  std::vector<std::int64_t> ids{-1};
  {
    StartupLoader loader(loop.reactor, data_.folder(), data_.keys(), [&](std::vector<std::int64_t> got) {
      delivered = true;
      ids = std::move(got);
    });
    loop.RunUntil([&] { return delivered; });
  }
  EXPECT_TRUE(ids.empty());

  const std::int64_t one = Account(501, "One");
  // Left true from the first delivery, the flag would satisfy RunUntil before the second loader
  // had delivered.
  delivered = false;
  StartupLoader loader(loop.reactor, data_.folder(), data_.keys(), [&](std::vector<std::int64_t> got) {
    delivered = true;
    ids = std::move(got);
  });
  loop.RunUntil([&] { return delivered; });
  EXPECT_EQ(ids, std::vector<std::int64_t>{one});
}

}  // namespace
