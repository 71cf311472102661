// The mobile data file "zbdata.dat": its exact bytes on a fixture database (plain and
// encrypted with a fixed nonce), the escaping of names, the state icons and tuples, and
// the totals rules (negative income left out, one group only, currencies converted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/MobileData.h"
#include "app/MobileSync.h"
#include "db/AccParams.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/Payouts.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"

namespace {

// 2026-04-15 12:00 UTC, a Wednesday.
constexpr std::int64_t kNowMs = 1776254400000;

// Every test gets a fresh database folder, a clock stopped at kNowMs and the UTC time zone, so
// dates and gentime do not depend on the machine. Amounts are stored in ten-thousandths: 50000 is
// written as 5.00.
class MobileDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv(), which may invalidate the pointer from getenv(). An
    // unset TZ is kept as "", which TearDown() takes as the sign to unset it again.
    oldTz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
    CurrencyTables t;
    t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "EUR ", 1.1}, {2, 0, "GBP", "GBP ", 1.25}};
    t.rates.baseDay = DateToDayNumber(2020, 1, 1);
    // One row for each currency after USD. EUR is 1.1 here and in the table above, so 10.00 EUR
    // counts as 11.00 in the dollar totals whichever of the two is read.
    t.rates.rows = {{1.1}, {1.25}};
    PublishCurrencyTables(t);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    job_.settings.Set(106, "0");
    job_.settings.Set(108, "0");
    job_.settings.Set(104, "0");
    job_.settings.Set(134, "0");
  }
  void TearDown() override {
    PublishCurrencyTables({});
    if (oldTz_.empty()) unsetenv("TZ");
    else setenv("TZ", oldTz_.c_str(), 1);
    tzset();
  }

  void Account(std::int64_t item, std::int64_t account, std::int64_t program, const std::string& name) {
    QStatement st(&db_, "INSERT INTO account(accitem_id,account_id,system_id,aname,active) VALUES (?,?,?,?,1)");
    st.BindInt64(0, item);
    st.BindInt64(1, account);
    st.BindInt64(2, program);
    st.BindText(3, name);
    ASSERT_EQ(st.Step(), 0);
  }
  void Stats(std::int64_t item, int day, std::int64_t total, std::int64_t sales, std::int64_t raw,
             std::int64_t reg = 0) {
    CStatRow r(day);
    r.accitem_id = item;
    r.totalAmt = total;
    r.salesNum = sales;
    r.rawHits = raw;
    r.regNum = reg;
    ASSERT_TRUE(r.Insert(db_));
  }
  void Payout(std::int64_t item, int day, std::int64_t amount, int type, int received) {
    CPayoutItem p;
    p.accitem_id = item;
    p.pdate = day;
    p.pamount = amount;
    p.type = type;
    p.received = received;
    ASSERT_TRUE(p.Insert(db_, false));
  }
  // Three logins: an income program (USD) with figures yesterday, an expense program
  // with figures today, a manual program kept in EUR with figures today.
  void Fill() {
    Account(1000, 1000, 301, "O'Neil");
    Account(1001, 1000, 302, "");
    Account(2000, 2000, 331, "Ads\\Costs");
    Account(2001, 2000, 332, "");
    Account(3000, 3000, 321, "Euro Shop");
    Account(3001, 3000, 322, "");
    ASSERT_TRUE(SetAccParam(db_, "##curr", "1", true, 3000));
    Stats(1001, T - 1, 50000, 1, 20);
    Stats(2001, T, 30000, 2, 10, 1);
    Stats(3001, T, 100000, 0, 0);
    Payout(1000, T + 5, 123456, 1, 0);
    Payout(1000, T + 6, 10000, 1, 1);  // received: not expected any more
    Payout(1000, T + 7, 10000, 0, 0);  // entered by hand
    // 3000 has no entry and is written with state 0; 50 becomes image 2 and 101 image 8.
    job_.states = {{1000, 101}, {2000, 50}};
  }

  std::string File(const EncryptTextNonce* nonce = nullptr) {
    // Set on every call, null included, so no nonce is left over from an earlier one.
    job_.nonce = nonce;
    return BuildMobileDataFile(db_, job_, -1);
  }

  static inline const int T = DateToDayNumber(2026, 4, 15);
  std::string oldTz_;
  apptest::FixedClock clock_{kNowMs};
  testsupport::DataFolder data_;
  testsupport::FakeUi ui_;
  CStatsData db_{DbErrorPolicy::Report, &ui_};
  MobileSyncJob job_;
};

const char kGolden[] =
    "dataver=1;\r\n"
    "periods=["
    "{id:'-7',df:'2026-04-16',dt:'2026-04-16',name:'Tomorrow',range:'4/16/2026'},"
    "{id:'-1',df:'2026-04-15',dt:'2026-04-15',name:'Today',range:'4/15/2026'},"
    "{id:'-2',df:'2026-04-14',dt:'2026-04-14',name:'Yesterday',range:'4/14/2026'},"
    "{id:'-3',df:'2026-04-13',dt:'2026-04-19',name:'This Week',range:'2026-W16'},"
    "{id:'-4',df:'2026-04-06',dt:'2026-04-12',name:'Last Week',range:'2026-W15'},"
    "{id:'-5',df:'2026-04-01',dt:'2026-04-30',name:'This Month',range:'Apr 2026'},"
    "{id:'-6',df:'2026-03-01',dt:'2026-03-31',name:'Last Month',range:'Mar 2026'}];\r\n"
    "progs=[[1000,'O\\'Neil',8,'$',2],[2000,'Ads\\\\Costs',2,'$',4],[3000,'Euro Shop',0,'EUR ',2],"
    "[-1,'Income',,'$',1],[-2,'Expenses',,'$',3],[0,'Total',,'$',9]];\r\n"
    "stats=[[1000,,,[5.00,5.00,1,0,20,0],[5.00,5.00,1,0,20,0],,[5.00,5.00,1,0,20,0],],\r\n"
    "[2000,,[3.00,3.00,2,0,10,1],,[3.00,3.00,2,0,10,1],,[3.00,3.00,2,0,10,1],],\r\n"
    "[3000,,[10.00,10.00,0,0,0,0],,[10.00,10.00,0,0,0,0],,[10.00,10.00,0,0,0,0],],\r\n"
    "[-1,,[11.00,11.00,0,0,0,0],[5.00,5.00,1,0,20,0],[16.00,16.00,1,0,20,0],,[16.00,16.00,1,0,20,0],],\r\n"
    "[-2,,[3.00,3.00,2,0,10,1],,[3.00,3.00,2,0,10,1],,[3.00,3.00,2,0,10,1],],\r\n"
    "[0,,[14.00,14.00,2,0,10,1],[5.00,5.00,1,0,20,0],[19.00,19.00,3,0,30,1],,[19.00,19.00,3,0,30,1],]];\r\n"
    "df=1773532800000;\r\n"
    "tsdata=[[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],"
    "[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],"
    "[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],"
    "[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],"
    "[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],[0.00,0,0,0,0],"
    "[0.00,0,0,0,0],[5.00,1,0,20,0],[14.00,2,0,10,1],[0.00,0,0,0,0]];\r\n"
    "\r\npay=[['4/20/2026','O\\'Neil','$',12.35]];"
    "gentime='2026-04-15 12:00';\r\n";

TEST_F(MobileDataTest, FileBytes) {
  Fill();
  EXPECT_EQ(File(), kGolden);
}

TEST_F(MobileDataTest, EncryptedFileHoldsOnlyTheVersionAndTheCipherText) {
  Fill();
  const EncryptTextNonce nonce = {1, 2, 3, 4, 5, 6, 7, 8};
  job_.settings.Set(136, "phone key");
  const std::string file = File(&nonce);
  // The version line stays readable; only what follows it is encrypted. The expected text comes
  // from the same EncryptText(), so this checks what is encrypted and with which key and nonce,
  // not the cipher itself.
  const std::string body = std::string(kGolden).substr(std::string("dataver=1;\r\n").size());
  EXPECT_EQ(file, "dataver=1;\r\nestats='" + EncryptText(body, "phone key", nonce) + "';");
  EXPECT_EQ(file.find("periods="), std::string::npos);
  EXPECT_EQ(file.find("Neil"), std::string::npos);
}

TEST_F(MobileDataTest, EmptyDatabase) {
  job_.settings.Set(133, "1");
  const std::string file = File();
  EXPECT_NE(file.find("progs=[[0,'Total',,'$',9]];\r\n"), std::string::npos) << file;
  // Seven commas, one empty place for each period. tsdata is an empty list here, not 33 zero days.
  EXPECT_NE(file.find("stats=[[0,,,,,,,]];\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("tsdata=[];\r\n\r\npay=[];gentime="), std::string::npos) << file;
}

TEST_F(MobileDataTest, NegativeIncomeCountsZeroInTheTotalsOnly) {
  Account(1000, 1000, 301, "Refunds");
  Account(1001, 1000, 302, "");
  Stats(1001, T, -30000, 0, 0);
  job_.settings.Set(152, "1");
  job_.settings.Set(133, "1");  // one group: the overall total alone
  std::vector<CItemDesc> items;
  LoadProgramItems(db_, items, false);
  // The context holds a pointer to the settings, so the later change of 152 reaches the second
  // call without a new context.
  MobileDataContext c;
  c.settings = &job_.settings;
  c.today = T;
  const int today[] = {-1};
  // With 152 at "1" the account keeps its -3.00 but adds nothing to the total, whose place is then
  // empty; at "0" the total shows -3.00 as well.
  EXPECT_EQ(BuildMobileStats(db_, items, today, c), "stats=[[1000,[-3.00,-3.00,0,0,0,0]],\r\n[0,]];\r\n");
  job_.settings.Set(152, "0");
  EXPECT_EQ(BuildMobileStats(db_, items, today, c),
            "stats=[[1000,[-3.00,-3.00,0,0,0,0]],\r\n[0,[-3.00,-3.00,0,0,0,0]]];\r\n");
}

TEST(MobileDataParts, EscapingStatesAndTuples) {
  // The backslash is doubled as well as the quote escaped; otherwise the one in x\'y would cancel
  // the escape and the quote would end the string. U+2028 and U+2029 are escaped because older
  // JavaScript takes them as line ends. Other UTF-8 text and markup pass unchanged.
  const struct {
    std::string in, out;
  } texts[] = {
      {"O'Neil", "O\\'Neil"},
      {"a\\", "a\\\\"},
      {"x\\'y", "x\\\\\\'y"},
      {"two\r\nlines", "two\\r\\nlines"},
      {std::string("tab\there\x01", 9), "tab\\x09here\\x01"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "sep\\u2028par\\u2029"},
      {"Caf\xC3\xA9 </script>", "Caf\xC3\xA9 </script>"},
  };
  for (const auto& t : texts) EXPECT_EQ(EscapeMobileText(t.in), t.out) << t.in;

  // From 0 to 100 the image is the state divided by 25, rounded down: 24 gives 0, 99 gives 3. 101
  // and the codes -1 to -6 have fixed images; 102 and -7, outside these, come back unchanged.
  const std::pair<int, int> states[] = {{0, 0},  {24, 0}, {25, 1}, {99, 3},  {100, 4}, {101, 8},
                                        {-1, 5}, {-2, 5}, {-6, 5}, {-3, 6},  {-4, 7},  {-5, 9},
                                        {102, 102}, {-7, -7}};
  for (const auto& [state, image] : states) EXPECT_EQ(GetDownloadStateImage(state), image) << state;

  CStatRow row(1);
  EXPECT_EQ(FormatMobileDayTuple(row, 1.0), ",");
  row.points = 1;  // any counter makes the tuple
  EXPECT_EQ(FormatMobileDayTuple(row, 1.0), ",[0.00,0.00,0,0,0,0]");
  row.totalAmt = -12345;
  row.salesNum = 3;
  row.rebillNum = 4;
  row.rawHits = 0x100000005;  // counts are written as 32-bit numbers
  row.regNum = -2;
  // The factor applies to the first amount only: -1.2345 times 2 is -2.469, written -2.47, while
  // the second stays -1.23. The totals form below has just the unconverted amount and no leading
  // comma.
  EXPECT_EQ(FormatMobileDayTuple(row, 2.0), ",[-2.47,-1.23,3,4,5,-2]");
  EXPECT_EQ(FormatMobileTotalsTuple(row), "[-1.23,3,4,5,-2]");
}

}  // namespace
