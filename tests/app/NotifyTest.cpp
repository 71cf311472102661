// Notifications without a window: the placeholders and templates, the notification
// address's encoding and its real GET (CivetWeb), which channels fire as a table, the
// notifier on a fixture database, the pop-up queue's rules, the mail queue's worker
// (scripted sender, and a real aiosmtpd server) and the daily report (timer rule,
// newest day, text and HTML for a fixture database).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/DailyReport.h"
#include "app/LogFile.h"
#include "app/MailQueue.h"
#include "app/Notifications.h"
#include "app/PopupQueue.h"
#include "db/AccParams.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ProgramItems.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "tests/app/AppTestSupport.h"
#include "tests/db/OpenSupport.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/platform/SmtpPeer.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::DataFolder;
using testsupport::FakeUi;

// Currency symbols as display names; EUR worth 1.1 USD in the week of base day B and
// 1.2 from the next week on, GBP 1.25.
CurrencyTables Symbols(int baseDay = 0) {
  // The tests give amounts in ten-thousandths of a currency unit: 12500 with currency 0 is
  // expected to read "$1.25". The tables are built in code so that symbols and rates don't depend
  // on a database.
  CurrencyTables t;
  t.currencies = {{0, 0, "USD", "$", 1.0}, {1, 0, "EUR", "\xE2\x82\xAC", 1.1}, {2, 0, "GBP", "\xC2\xA3", 1.25}};
  // With base day 0 the weekly rates stay empty and just the rate in each currency entry is set.
  // Otherwise the two rows are EUR and GBP, USD has none, and the columns are successive weeks
  // from the base day.
  if (baseDay != 0) {
    t.rates.baseDay = baseDay;
    t.rates.rows = {{1.1, 1.2}, {1.25, 1.25}};
  }
  return t;
}

// Returns the log as UTF-8. The file is UTF-16LE behind a two-byte signature, which is cut off
// before the conversion. An unreadable file, or one shorter than the signature, gives an empty
// string, because substr(2) would throw on fewer than two bytes; a search for an expected log line
// then fails with a normal message.
std::string ReadLog(const std::string& path) {
  std::string bytes;
  if (ReadFileToString(bytes, path) != 0 || bytes.size() < 2) return {};
  return Utf16LeToUtf8(bytes.substr(2));
}

// The published currency tables outlive a single test, so the destructor publishes empty ones
// again. Hold an object of this class for as long as amounts are formatted; otherwise the expected
// symbols are not there.
class CurrencyScope {
 public:
  explicit CurrencyScope(int baseDay = 0) { PublishCurrencyTables(Symbols(baseDay)); }
  ~CurrencyScope() { PublishCurrencyTables({}); }
};

// A row with both income and traffic, so the same data serves a sale text (total, sales, rebills)
// and an expense text (impressions, clicks). The fields not set here are expected to print as 0,
// as the refunds and chargebacks in the mail body do.
CStatRow SaleRow() {
  CStatRow r(DateToDayNumber(2026, 12, 12));
  r.totalAmt = 12500;
  r.salesNum = 2;
  r.rebillNum = 1;
  r.impressions = 100;
  r.rawHits = 50;
  r.regNum = 3;
  return r;
}

// ---- placeholders and templates ----

TEST(notify_text, PlaceholdersAreFilledInOnePass) {
  CurrencyScope currencies;
  // The values are picked for their edges: a negative count, a negative total, and a rebill amount
  // of 5, which is 0.0005 and has to print as $0.00.
  CStatRow row(DateToDayNumber(2026, 12, 12));
  row.rawHits = 1234567;
  row.unHits = -3;
  row.salesNum = 3;
  row.totalAmt = -11000;
  row.salesAmt = 25000;
  row.rebillAmt = 5;
  // In "{{salesNum}}" just the inner pair is a placeholder, so the outer braces survive and give
  // "{3}". Unknown names, {p} and a brace that is never closed stay as typed. With html set, a
  // negative {totalAmt} gets a coloured font tag, while a positive amount and the plain number
  // {totalAmtN} get none.
  struct Case {
    const char* text;
    bool html;
    const char* expected;
  } cases[] = {
      {"{rawHits} {unHits}", false, "1234567 -3"},
      {"{totalAmt}|{totalAmtN}", false, "-$1.10|-1.10"},
      {"{salesAmt} {rebillAmt}", false, "$2.50 $0.00"},
      {"{date}", false, "12/12/2026"},
      {"{{salesNum}} {unknown} {p} {", false, "{3} {unknown} {p} {"},
      {"{totalAmt} {salesAmt} {totalAmtN}", true, "<font color='#8c0000'>-$1.10</font> $2.50 -1.10"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillStatPlaceholders(c.text, 0, row, c.html), c.expected) << c.text;
  // A value put in is never read as a placeholder again; no HTML escaping.
  EXPECT_EQ(FillNotificationText("<b>{p}</b> {salesNum}", "{totalAmt} & <i>", 0, row), "<b>{totalAmt} & <i></b> 3");
  // Currency 1 puts the euro sign between the minus and the digits. The literal is split after
  // \xAC because a hex escape takes in all hex digits that follow, so the "1" of "1.10" would
  // otherwise become part of it.
  EXPECT_EQ(FillNotificationText("{p}: {totalAmt}", "Euro", 1, row), "Euro: -\xE2\x82\xAC" "1.10");
}

// Compares the built-in texts byte for byte, including their CR LF line ends, then checks how
// files in the user's folder replace them one by one.
TEST(notify_text, ShippedTemplatesAndUserOverrides) {
  EXPECT_EQ(LoadHtmlResource(notifyres::kSaleHtml),
            "<b>{p}</b><br><hr>\r\n<table>\r\n<tr>\r\n<td align=right>Total:</td><td><b>{totalAmt}</b></td></tr>\r\n"
            "<tr>\r\n<td align=right>Sales:</td><td><b>{salesNum}</b></td></tr>\r\n<tr>\r\n"
            "<td align=right>Rebills:</td><td><b>{rebillNum}</b></td></tr>\r\n</table>");
  EXPECT_EQ(LoadHtmlResource(notifyres::kMailBody),
            "Program: {p}\r\nAmount: {totalAmt}\r\nSales: {salesNum}\r\nRebills: {rebillNum}\r\n"
            "Refunds: {refundNum}\r\nChargebacks: {cbackNum}\r\nRegistrations: {regNum}\r\n");
  EXPECT_EQ(LoadHtmlResource(notifyres::kShortSale), "") << "an id without a template";
  EXPECT_EQ(LoadHtmlResource(notifyres::kExpenseHtml, 1031), LoadHtmlResource(notifyres::kExpenseHtml))
      << "a language without templates falls back to English";

  testsupport::TempDir dir;
  const std::string folder = dir.path().string() + "/";
  {
    // Binary mode keeps the signature and the bare line feed exactly as written. The inner scope
    // closes the stream, so the content is on disk before the templates are loaded.
    std::ofstream f(folder + "notifysu.html", std::ios::binary);
    f << "\xEF\xBB\xBF<i>{p}</i>\n";
  }
  std::filesystem::create_directory(folder + "notifysu_exp.html");  // cannot be read as a file
  // One call covers three situations: a readable user file, a path that exists but can't be read
  // as a file, and no file at all. The last two must both end with the built-in template, and one
  // bad entry must not affect the others.
  const PopupTemplates t = LoadPopupTemplates(folder);
  EXPECT_EQ(t.sale, "<i>{p}</i>\n") << "the user's file as it is, without its signature";
  EXPECT_EQ(t.expense, LoadHtmlResource(notifyres::kExpenseHtml));
  EXPECT_EQ(t.payment, LoadHtmlResource(notifyres::kPaymentHtml));
  EXPECT_EQ(t.expensePayment, LoadHtmlResource(notifyres::kExpensePaymentHtml));
  EXPECT_NE(t.payment.find("New payment:"), std::string::npos);
}

// Encoding works on the UTF-8 bytes, so one euro sign becomes three escapes, with lower-case hex
// digits. A space becomes %20 and a plus sign %2b, so neither can be mistaken for the other in a
// query.
TEST(notify_text, AddressEncoding) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"A&B\r\nTotal: ", "A%26B%0d%0aTotal%3a%20"},
      {"._-$,;~()", "._-$,;~()"},
      {"\xC3\x84\xE2\x82\xAC/?=+", "%c3%84%e2%82%ac%2f%3f%3d%2b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeNotificationText(c.text), c.encoded) << c.text;
  // The bars that separate the lines of the short text turn into CR LF before encoding, hence
  // %0d%0a, and each {text} in the address is filled.
  EXPECT_EQ(MakeNotificationUrl("https://h.example/n?t={text}&again={text}", "A|B|C"),
            "https://h.example/n?t=A%0d%0aB%0d%0aC&again=A%0d%0aB%0d%0aC");
  // An address without the placeholder is used unchanged, so a user can have a plain ping address.
  EXPECT_EQ(MakeNotificationUrl("https://h.example/ping", "A|B"), "https://h.example/ping");
}

// ---- which channels fire ----

TEST(notify_plan, ChannelsFollowTheSettingsAndTheRow) {
  CurrencyScope currencies;
  // The folder does not exist, so the built-in templates apply whatever the machine holds.
  const PopupTemplates templates = LoadPopupTemplates("/nonexistent/");
  // Each case lists just the settings that differ from the defaults: 114 switches pop-ups, 115
  // mails, 150 is the lowest total that plays the sound and 162 is the address to call. A total
  // equal to the minimum still sounds: "rebills alone" has total 0 against the default minimum 0.
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> settings;
    bool expense, disabled;
    // The amounts are 64 bits wide because the last two cases go beyond 32. Cut to 32 bits, a
    // minimum of 5000000000 would become 705032704, and a total of 4000000000 would wrongly reach
    // it.
    std::int64_t total, sales, rebills, hits;
    bool sound;
    int popupKind;  // -1 none
    bool url;
    const char* subject;  // null: no mail
  } cases[] = {
      {"hits only", {{115, "1"}, {162, "http://x/{text}"}}, false, false, 0, 0, 0, 500, false, -1, false, nullptr},
      {"hits only, expense", {{115, "1"}}, true, false, 0, 0, 0, 500, false, -1, false, nullptr},
      {"notifications off for the account", {{115, "1"}, {162, "http://x/{text}"}}, false, true, 12500, 2, 0, 0,
       false, -1, false, nullptr},
      {"defaults", {}, false, false, 12500, 2, 1, 0, true, kNotifySale, false, nullptr},
      {"rebills alone", {}, false, false, 0, 0, 1, 0, true, kNotifySale, false, nullptr},
      {"expense program", {}, true, false, -5000, 0, 0, 0, false, kNotifyExpense, false, nullptr},
      {"pop-ups off", {{114, "0"}}, false, false, 12500, 2, 0, 0, true, -1, false, nullptr},
      {"address and mail", {{115, "1"}, {162, "http://x/{text}"}}, false, false, 12500, 2, 0, 0, true, kNotifySale,
       true, "Zembo Stats reported new income"},
      {"refunds: the expenses subject, no sound at minimum 0", {{115, "1"}}, false, false, -5000, 0, 0, 0, false,
       kNotifySale, false, "Zembo Stats reported new expenses"},
      {"refunds above a negative minimum", {{150, "-10000"}}, false, false, -5000, 0, 0, 0, true, kNotifySale, false,
       nullptr},
      {"minimum beyond 32 bits, total below", {{150, "5000000000"}}, false, false, 4000000000, 1, 0, 0, false,
       kNotifySale, false, nullptr},
      {"minimum beyond 32 bits, total above", {{150, "5000000000"}}, false, false, 6000000000, 1, 0, 0, true,
       kNotifySale, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case, so a setting from an earlier row of the table can't carry over.
    CStatInfoList settings;
    for (const auto& [id, value] : c.settings) settings.Set(id, value);
    CStatRow row(DateToDayNumber(2026, 12, 12));
    row.totalAmt = c.total;
    row.salesNum = c.sales;
    row.rebillNum = c.rebills;
    // The one hits number goes into both traffic fields, so the "hits only" cases prove that
    // neither clicks nor impressions alone set off a notification.
    row.rawHits = c.hits;
    row.impressions = c.hits;
    const NotificationPlan plan = PlanJobNotifications(settings, templates, {"A&B", 0, c.expense, c.disabled}, row);
    EXPECT_EQ(plan.sound, c.sound);
    // A missing pop-up is mapped to -1, which lets one comparison check both whether there is a
    // pop-up and which kind it is. The subject below uses "(none)" in the same way.
    EXPECT_EQ(plan.popup ? plan.popup->kind : -1, c.popupKind);
    EXPECT_EQ(!plan.url.empty(), c.url);
    EXPECT_EQ(plan.mail ? plan.mail->subject : std::string("(none)"), c.subject ? c.subject : "(none)");
  }
}

TEST(notify_plan, TextsOfASale) {
  CurrencyScope currencies;
  CStatInfoList settings;
  settings.Set(115, "1");
  settings.Set(116, "me@example.com");
  settings.Set(162, "https://notify.example/send?msg={text}");
  const NotificationPlan plan =
      PlanJobNotifications(settings, LoadPopupTemplates("/nonexistent/"), {"A&B", 0, false, false}, SaleRow());
  // The lines below dereference both optionals, so the test has to stop here if either is empty.
  ASSERT_TRUE(plan.popup && plan.mail);
  EXPECT_EQ(plan.popup->shortText, "A&B|Total: $1.25|Sales: 2 Rebills: 1");
  // The program name goes into the markup unescaped: "A&B" stays "A&B" and does not become
  // "A&amp;B".
  EXPECT_NE(plan.popup->html.find("<b>A&B</b><br><hr>\r\n"), std::string::npos) << plan.popup->html;
  EXPECT_NE(plan.popup->html.find("<td align=right>Total:</td><td><b>$1.25</b></td>"), std::string::npos);
  EXPECT_EQ(plan.url, "https://notify.example/send?msg=A%26B%0d%0aTotal%3a%20$1.25%0d%0aSales%3a%202%20Rebills%3a%201");
  EXPECT_EQ(plan.mail->to, "me@example.com");
  EXPECT_EQ(plan.mail->body,
            "Program: A&B\r\nAmount: $1.25\r\nSales: 2\r\nRebills: 1\r\nRefunds: 0\r\nChargebacks: 0\r\n"
            "Registrations: 3\r\n");
  EXPECT_EQ(plan.mail->logLine, "Sending email (Program: A&B...)");

  // The same row sent through an expense program: salesNum 2 now appears as conversions and
  // rawHits 50 as clicks, and the short text says "Amount" where a sale says "Total".
  const NotificationPlan expense =
      PlanJobNotifications(settings, LoadPopupTemplates("/nonexistent/"), {"Ads", 0, true, false}, SaleRow());
  ASSERT_TRUE(expense.popup && expense.mail);
  EXPECT_EQ(expense.popup->shortText, "Ads|Amount: $1.25|Impressions: 100 Clicks: 50");
  EXPECT_NE(expense.popup->html.find("Clicks:</td><td><b>50</b>"), std::string::npos);
  EXPECT_EQ(expense.mail->body, "Program: Ads\r\nTotal: $1.25\r\nImpressions: 100\r\nClicks: 50\r\nConversions: 2\r\n");
}

// ---- the notifier on a fixture database ----

class RecordingUi : public NotificationUi {
 public:
  // Stands in for the real window: sounds are counted and pop-ups stored in call order, so the
  // notifier can be tested without a display.
  void PostPlaySound() override { ++sounds; }
  void ShowNotification(const std::string& html, const std::string& shortText, int kind) override {
    shown.push_back({html, shortText, kind});
  }
  int sounds = 0;
  std::vector<NotificationPlan::Popup> shown;
};

struct SentMail {
  platform::SmtpSettings smtp;
  platform::MailMessage message;
  // Kept so that a test can tell whether two mails went out from the same worker.
  std::thread::id thread;
};

// A scripted sender: records each mail; while `hold` is set, the next send waits until
// Release(); `fail` names subjects that fail.
class ScriptedSender {
 public:
  // The returned function captures this object, so the sender must live longer than the queue that
  // calls it; the fixtures declare it before the queue for that reason. The function holds the
  // mutex during a send, except while it waits for Release(), which lets the test thread get in.
  CMailQueue::Sender Fn() {
    return [this](const platform::SmtpSettings& smtp, const platform::MailMessage& message) {
      std::unique_lock lock(mutex_);
      // Counted before the wait below, so WaitStarted(1) returns while the first mail is still
      // held back. That gives a test a fixed moment at which one mail is in progress and more can
      // be queued.
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !hold_; });
      // Recorded after the hold ends and before the result is chosen, so a mail that fails is
      // listed too, while one still held is not.
      sent.push_back({smtp, message, std::this_thread::get_id()});
      platform::SmtpResult r;
      if (fail.count(message.subject)) {
        r.code = 67;
        r.errorText = "Login denied";
        r.lastReply = "535 no";
      } else {
        r.lastReply = "250 OK";
      }
      changed_.notify_all();
      return r;
    };
  }
  // Call this before Enqueue; a mail queued first could go through before the hold takes effect.
  void Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Waits until `n` sends have begun.
  void WaitStarted(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  // Copies the subjects under the lock, so the result stays valid if another send is recorded
  // later.
  std::vector<std::string> Subjects() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const SentMail& m : sent) out.push_back(m.message.subject);
    return out;
  }

  // Written on the sending thread under the mutex. Tests that expect mails read it directly only
  // after WaitIdle() has returned.
  std::vector<SentMail> sent;
  // Read during a send, so fill it before the first mail is queued.
  std::set<std::string> fail;

 private:
  std::mutex mutex_;
  // One condition serves two kinds of waiter, a send waiting for the hold to end and a test
  // waiting for a send to begin. That is why notify_all is used: waking a single thread could pick
  // the wrong one.
  std::condition_variable changed_;
  bool hold_ = false;
  int started_ = 0;
};

class notifier : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test server is on this machine; without this, a proxy configured in the environment
    // could take the request.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    // Items that share an account_id belong to one login: 10 with its member item 11, and 20 with
    // 21. The tests expect login 10 to act as an income program and login 20 as an expense
    // program.
    ASSERT_TRUE(db_.Execute(
        "INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES "
        "(10,10,301,'A&B',1,'',0),(11,10,302,'A&B members',1,'',0),"
        "(20,20,331,'Ads',1,'',0),(21,20,332,'Ads costs',1,'',0)"));
    std::vector<CItemDesc> entries;
    ASSERT_TRUE(LoadProgramItems(db_, entries, false));
    lines_ = apptest::BuildLines(entries);
    // The log path is shared by the whole process, so it is set for each test and cleared in
    // TearDown, before the temporary folder is removed.
    SetLogFilePath(log_);
    ASSERT_TRUE(CreateLogFile(log_));
    settings_.Set(114, "1");
    settings_.Set(115, "1");
    settings_.Set(116, "me@example.com");
    // The address is put together at run time because it comes from the server object started for
    // this test.
    settings_.Set(162, server_.Url("/notify") + "?text={text}");
    notifier_.LoadTemplates(data_.folder());
    // Records the address and then makes the real request. The list shows at once that nothing was
    // sent, while the server shows what really arrived.
    notifier_.sendUrl = [this](const std::string& url) {
      urls_.push_back(url);
      SendNotificationUrl(url);
    };
  }
  void TearDown() override { SetLogFilePath({}); }
  // Throws when the login has no line, so a mistake in the fixture data shows up as such and no
  // caller has to check for null. The reference points into lines_ and is valid as long as that
  // list keeps the element.
  CProgramItem& Line(std::int64_t accountId) {
    for (CProgramItem& l : lines_)
      if (l.info.account.account_id == accountId) return l;
    throw std::runtime_error("no line");
  }

  // Members are built in this order and destroyed in reverse, so the currency tables are in place
  // before the notifier exists and are withdrawn last.
  CurrencyScope currencies_;
  DataFolder data_;
  FakeUi dbUi_;
  CStatsData db_{DbErrorPolicy::Report, &dbUi_};
  std::list<CProgramItem> lines_;
  testsupport::TempDir dir_;
  std::string log_ = (dir_ / "log.txt").string();
  httptest::HttpTestServer server_;
  CStatInfoList settings_;
  RecordingUi ui_;
  ScriptedSender sender_;
  std::vector<std::string> errors_;
  // Must come after errors_ and sender_: the queue uses both, and being destroyed before them it
  // can't reach members that are gone.
  CMailQueue mail_{[this](std::string e) { errors_.push_back(std::move(e)); }, sender_.Fn()};
  JobNotifier notifier_{db_, settings_, ui_, mail_};
  std::vector<std::string> urls_;
};

TEST_F(notifier, AJobWithSalesUsesEveryChannel) {
  notifier_.NotifyJobResult(Line(10), SaleRow());
  EXPECT_EQ(ui_.sounds, 1);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].kind, kNotifySale);
  EXPECT_EQ(ui_.shown[0].shortText, "A&B|Total: $1.25|Sales: 2 Rebills: 1");

  // The request has to reach the server before it can be counted, so the test waits for it rather
  // than looking straight away.
  ASSERT_TRUE(server_.WaitForRequests("/notify"));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "text=A%26B%0d%0aTotal%3a%20$1.25%0d%0aSales%3a%202%20Rebills%3a%201");

  mail_.WaitIdle();
  ASSERT_EQ(sender_.sent.size(), 1u);
  const platform::MailMessage& m = sender_.sent[0].message;
  EXPECT_EQ(m.to, "me@example.com");
  EXPECT_EQ(m.from, "me@example.com") << "the user mails himself";
  EXPECT_EQ(m.subject, "Zembo Stats reported new income");
  // Fourteen characters are exactly the first line with its line end: "Program: A&B" is 12, plus
  // CR LF.
  EXPECT_EQ(m.body.substr(0, 14), "Program: A&B\r\n");
  EXPECT_EQ(m.html, "");
  // A mail leaves two log lines: one announcing it with the start of its body, and one with the
  // result code, the subject in braces and the server's last reply.
  const std::string log = ReadLog(log_);
  EXPECT_NE(log.find("| Sending email (Program: A&B...)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("| Sending email (0) {Zembo Stats reported new income} 250 OK\r\n"), std::string::npos) << log;
}

TEST_F(notifier, NothingForAnAccountWithNotificationsOffOrAHitsOnlyRow) {
  // For this account parameter the value 1 means that notifications are off.
  ASSERT_TRUE(SetAccParam(db_, "##notify", "1", true, 10));
  notifier_.NotifyJobResult(Line(10), SaleRow());
  // The hits-only row goes to the other login, whose notifications are on, so the two reasons for
  // silence are tested apart.
  CStatRow hits(SaleRow().sDate);
  hits.rawHits = 900;
  hits.impressions = 4000;
  notifier_.NotifyJobResult(Line(20), hits);
  // Without this wait, a mail queued by mistake might not yet have been recorded and the checks
  // below would pass too early.
  mail_.WaitIdle();
  EXPECT_EQ(ui_.sounds, 0);
  EXPECT_TRUE(ui_.shown.empty());
  EXPECT_TRUE(urls_.empty());
  EXPECT_TRUE(sender_.sent.empty());
}

TEST_F(notifier, ExpenseProgramsAndNewPayments) {
  // Mail and address are switched off to leave the pop-up and the sound as the channels under
  // test. The recipient in setting 116 stays, so an address alone must not cause a mail.
  settings_.Set(115, "0");
  settings_.Set(162, "");
  CStatRow cost(SaleRow().sDate);
  cost.totalAmt = -30000;
  cost.impressions = 7000;
  cost.rawHits = 70;
  notifier_.NotifyJobResult(Line(20), cost);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].kind, kNotifyExpense);
  EXPECT_EQ(ui_.shown[0].shortText, "Ads|Amount: -$3.00|Impressions: 7000 Clicks: 70");
  EXPECT_EQ(ui_.sounds, 0) << "below the minimum of 0";

  // A payment is passed as an amount, not as a statistics row: 250000 is $25.00. Its pop-up has
  // its own kind and a short text of two lines.
  notifier_.NotifyNewPayment(Line(10), 250000);
  ASSERT_EQ(ui_.shown.size(), 2u);
  EXPECT_EQ(ui_.shown[1].kind, kNotifyPayment);
  EXPECT_EQ(ui_.shown[1].shortText, "A&B|New payment: $25.00");
  EXPECT_NE(ui_.shown[1].html.find("New payment:</td><td><b>$25.00</b>"), std::string::npos) << ui_.shown[1].html;
  EXPECT_TRUE(urls_.empty());
  EXPECT_TRUE(sender_.sent.empty());
}

// ---- the pop-up queue ----

TEST(popup_queue, ShortTextLines) {
  // Just the first two bars split the text; later ones stay in the third line, so "A|B|C|D" ends
  // with "C|D". Empty lines at the end are not counted, which makes "A||" a single field.
  struct Case {
    const char* text;
    const char* l1;
    const char* l2;
    const char* l3;
    int fields;
  } cases[] = {
      {"A|Total: $1|Sales: 2 Rebills: 0", "A", "Total: $1", "Sales: 2 Rebills: 0", 3},
      {"A|B|C|D", "A", "B", "C|D", 3},
      {"A|New payment: $1", "A", "New payment: $1", "", 2},
      {"Update", "Update", "", "", 1},
      {"A||", "A", "", "", 1},
  };
  for (const Case& c : cases) {
    const ToastLines l = SplitShortText(c.text);
    EXPECT_EQ(l.line1, c.l1);
    EXPECT_EQ(l.line2, c.l2);
    EXPECT_EQ(l.line3, c.l3);
    EXPECT_EQ(l.fields(), c.fields) << c.text;
  }
}

TEST(popup_queue, OnlyTheMsgULinkRunsTheUpdate) {
  // A link counts if its tag is exactly "a" and has msg=u, whatever the case or quoting. The whole
  // opening tag is then replaced, so its old href is lost, while the closing tag keeps its
  // spelling. An abbr tag, a lone "<" and a tag that is never closed stay untouched.
  struct Case {
    const char* html;
    const char* marked;
  } cases[] = {
      {"New version.<br><a msg=u>Update</a>", "New version.<br><a href=\"zembo-update:\">Update</a>"},
      {"<A HREF=\"https://x.example\" MSG=\"u\">go</A>", "<a href=\"zembo-update:\">go</A>"},
      {"<a href='https://x.example'>site</a>", "<a href='https://x.example'>site</a>"},
      {"<a msg='v'>no</a> <abbr msg=u>x</abbr> 1 < 2 <b>", "<a msg='v'>no</a> <abbr msg=u>x</abbr> 1 < 2 <b>"},
      {"<a msg=u", "<a msg=u"},
  };
  for (const Case& c : cases) EXPECT_EQ(MarkUpdateLinks(c.html), c.marked) << c.html;
}

TEST(popup_queue, ThreeInQuickSuccessionShowOneAfterTheOther) {
  PopupQueue q;
  PopupState state = PopupState::kHidden;
  // The first shows alone: a few seconds.
  EXPECT_EQ(q.Add(1, "one", state), std::nullopt);
  // The caller passes in the window's state. Next() hands out an entry just when that state is
  // hidden; Add() returns a new display time when a pop-up is already up, and nothing when none
  // is.
  std::optional<PopupShow> shown = q.Next(state);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->html, "one");
  EXPECT_EQ(shown->displayMs, 6000);
  state = PopupState::kAppearing;
  // The second makes the visible one give way after 8 s and waits.
  EXPECT_EQ(q.Add(2, "two", state), 8000);
  EXPECT_EQ(q.Next(state), std::nullopt);
  state = PopupState::kShown;
  EXPECT_EQ(q.Add(3, "three", state), 8000) << "the hide timer restarts";
  // "one" left the queue when it was handed out, so the count covers just those still waiting.
  EXPECT_EQ(q.size(), 2u);
  // The first has hidden: the second stays 8 s because the third waits.
  state = PopupState::kHidden;
  shown = q.Next(state);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->html, "two");
  EXPECT_EQ(shown->displayMs, 8000);
  // The inner parentheses are needed: the preprocessor would otherwise split the braces at their
  // commas into extra macro arguments.
  EXPECT_EQ(shown->end, (Rgb{232, 218, 239}));
  // A pop-up that is still fading out blocks the next one; it has to be fully hidden first.
  EXPECT_EQ(q.Next(PopupState::kDisappearing), std::nullopt);
  shown = q.Next(state);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->html, "three");
  EXPECT_EQ(shown->displayMs, 6000) << "the last one stays a few seconds";
  EXPECT_EQ(q.Next(state), std::nullopt);
}

TEST(popup_queue, ColoursAndTheUpdateNotice) {
  struct Case {
    int kind;
    Rgb middle, end;
  } cases[] = {
      {0, {252, 251, 241}, {239, 238, 202}},
      {1, {242, 246, 251}, {202, 218, 239}},
      {2, {252, 246, 251}, {232, 218, 239}},
      {3, {252, 251, 241}, {239, 238, 202}},
  };
  // A new queue for each colour keeps the entry alone, so the display time is the 6 seconds of a
  // last pop-up. Kinds 0 and 3 share their colours.
  for (const Case& c : cases) {
    PopupQueue q;
    q.Add(c.kind, "x", PopupState::kHidden);
    const std::optional<PopupShow> s = q.Next(PopupState::kHidden);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->begin, (Rgb{255, 255, 255}));
    EXPECT_EQ(s->middle, c.middle) << c.kind;
    EXPECT_EQ(s->end, c.end) << c.kind;
    EXPECT_EQ(s->displayMs, 6000) << c.kind;
  }
}

// ---- the mail queue ----

class mail_queue : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogFilePath(log_);
    ASSERT_TRUE(CreateLogFile(log_));
    queue_.SetServer("mail.example.com", 587, "me", "pa55", true);
  }
  void TearDown() override { SetLogFilePath({}); }

  testsupport::TempDir dir_;
  std::string log_ = (dir_ / "log.txt").string();
  ScriptedSender sender_;
  // The error callback appends under this mutex; the tests read the list after WaitIdle().
  std::mutex errorMutex_;
  std::vector<std::string> errors_;
  // Declared last so that it is destroyed first, while the sender, the error list and its mutex
  // that it refers to still exist.
  CMailQueue queue_{[this](std::string e) {
                      std::lock_guard lock(errorMutex_);
                      errors_.push_back(std::move(e));
                    },
                    sender_.Fn()};
};

TEST_F(mail_queue, MailsQueuedDuringARunGoWithTheSameWorkerInOrder) {
  // Holding the first send makes the timing certain: "one" has left the queue and is stuck in the
  // sender, so the two mails added next are exactly the two that QueuedCount() reports.
  sender_.Hold();
  queue_.Enqueue("me@example.com", "one", "1");
  sender_.WaitStarted(1);
  queue_.Enqueue("me@example.com", "two", "2");
  queue_.Enqueue("me@example.com", "three", "3", "<b>3</b>");
  EXPECT_TRUE(queue_.WorkerRunning());
  EXPECT_EQ(queue_.QueuedCount(), 2u);
  sender_.Release();
  queue_.WaitIdle();
  EXPECT_EQ(sender_.Subjects(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(sender_.sent[0].thread, sender_.sent[2].thread) << "one worker";
  EXPECT_EQ(sender_.sent[2].message.html, "<b>3</b>");
  const platform::SmtpSettings& s = sender_.sent[0].smtp;
  EXPECT_EQ(s.server, "mail.example.com");
  EXPECT_EQ(s.port, 587);
  EXPECT_EQ(s.user, "me");
  EXPECT_EQ(s.password, "pa55");
  EXPECT_TRUE(s.secure);
  EXPECT_TRUE(errors_.empty());
  const std::string log = ReadLog(log_);
  EXPECT_NE(log.find("Sending email (0) {two} 250 OK\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("pa55"), std::string::npos) << "the password is never logged";
}

TEST_F(mail_queue, AFailureIsShownOnceAndTheRestWaitsForTheNextMail) {
  // After the failed first mail the worker stops, although two more are waiting. That gives one
  // error message instead of one for each mail when the login is wrong.
  sender_.fail = {"one"};
  sender_.Hold();
  queue_.Enqueue("me@example.com", "one", "1");
  sender_.WaitStarted(1);
  queue_.Enqueue("me@example.com", "two", "2");
  queue_.Enqueue("me@example.com", "three", "3");
  sender_.Release();
  queue_.WaitIdle();
  EXPECT_EQ(errors_, (std::vector<std::string>{"Login denied"}));
  EXPECT_EQ(sender_.Subjects(), (std::vector<std::string>{"one"}));
  EXPECT_EQ(queue_.QueuedCount(), 2u) << "not dropped, not retried";
  EXPECT_NE(ReadLog(log_).find("Sending email (67) {one} 535 no\r\n"), std::string::npos);

  // The new mail starts a worker again, which first takes the two left over and then this one.
  // "one" appears once in the list, so the failed mail is not sent a second time.
  queue_.Enqueue("me@example.com", "four", "4");
  queue_.WaitIdle();
  EXPECT_EQ(sender_.Subjects(), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(errors_.size(), 1u);
}

TEST_F(mail_queue, ServerPerMailOtherSettingsPerWorker) {
  sender_.Hold();
  queue_.Enqueue("me@example.com", "one", "1");
  sender_.WaitStarted(1);
  queue_.Enqueue("me@example.com", "two", "2");
  // Changed while "one" is held and "two" is already queued. "two" still goes to the new server
  // name, so the name is read at sending time, but it keeps port 587 and the secure flag of the
  // running worker. "three" gets everything new because the first worker has finished.
  queue_.SetServer("other.example.com", 2525, "", "", false);
  sender_.Release();
  queue_.WaitIdle();
  queue_.Enqueue("me@example.com", "three", "3");
  queue_.WaitIdle();
  ASSERT_EQ(sender_.sent.size(), 3u);
  EXPECT_EQ(sender_.sent[1].smtp.server, "other.example.com");
  EXPECT_EQ(sender_.sent[1].smtp.port, 587) << "taken when the worker started";
  EXPECT_TRUE(sender_.sent[1].smtp.secure);
  EXPECT_EQ(sender_.sent[2].smtp.port, 2525);
  EXPECT_EQ(sender_.sent[2].smtp.user, "");
  EXPECT_FALSE(sender_.sent[2].smtp.secure);
}

TEST(mail_queue_close, DestructionWaitsForTheMailBeingSent) {
  ScriptedSender sender;
  auto queue = std::make_unique<CMailQueue>(nullptr, sender.Fn());
  sender.Hold();
  queue->Enqueue("me@example.com", "one", "1");
  queue->Enqueue("me@example.com", "two", "2");
  // Makes sure that "one" is really being sent when the queue is destroyed; otherwise the test
  // could pass without anything to wait for.
  sender.WaitStarted(1);
  // The release has to come from another thread, since this one is blocked in reset() until the
  // held mail is finished.
  std::thread release([&] { sender.Release(); });
  queue.reset();  // returns only after "one" was sent
  release.join();
  const std::vector<std::string> subjects = sender.Subjects();
  // Whether "two" still goes out before the queue closes is left open, so just the first subject
  // is checked.
  ASSERT_FALSE(subjects.empty());
  EXPECT_EQ(subjects[0], "one");
}

TEST(mail_queue_smtp, SettingsGoToARealServer) {
  testsupport::TempDir dir;
  SetLogFilePath((dir / "log.txt").string());
  smtptest::SmtpPeer peer(dir / "peer", {.user = "me", .password = "secret"});
  std::vector<std::string> errors;
  std::mutex m;
  {
    // The queue lives in an inner scope and is gone before the errors are read below; the list and
    // its mutex are declared outside because the callback uses them.
    CMailQueue queue([&](std::string e) {
      std::lock_guard lock(m);
      errors.push_back(e);
    });
    CStatInfoList settings;
    settings.Set(120, "127.0.0.1");
    settings.Set(121, std::to_string(peer.port()));
    settings.Set(122, "me");
    settings.Set(123, "secret");
    settings.Set(145, "0");
    ApplyMailSettings(queue, settings);
    // With both a text and an HTML body the peer is expected to see one multipart/alternative
    // message, not two mails.
    queue.Enqueue("me@example.com", "Zembo Stats daily report", "text body\r\n", "<html><body>html</body></html>\r\n");
    queue.WaitIdle();
    // The second mail uses a wrong password, so the peer must hold one message and the callback
    // must have run once.
    settings.Set(123, "wrong");
    ApplyMailSettings(queue, settings);
    queue.Enqueue("me@example.com", "second", "x");
    queue.WaitIdle();
  }
  ASSERT_TRUE(peer.WaitForMessages(1));
  const auto msgs = peer.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["auth"], "me");
  EXPECT_EQ(msgs[0]["subject"], "Zembo Stats daily report");
  EXPECT_EQ(msgs[0]["content_type"], "multipart/alternative");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0], "");
  EXPECT_EQ(MailErrorText("Login denied"), "Error while sending e-mail.\r\nLogin denied");
  // Clears the shared log path before the temporary folder is deleted at the end of the test.
  SetLogFilePath({});
}

// ---- the daily report ----

TEST(daily_report, TimerRule) {
  // Times are seconds since local midnight. At 09:00 for 08:00 the wait is 28800 + 86400 - 32400 =
  // 82800 s, or 23 hours. When the timer itself asks, nextDay always adds a day: fired one second
  // early it waits 86401 s, not 1 s, so a day doesn't get two reports.
  struct Case {
    const char* name;
    int now, target;
    bool nextDay;
    int expected;
  } cases[] = {
      {"08:00 applied at 09:00: tomorrow", 9 * 3600, 8 * 3600, false, 23 * 3600},
      {"08:00 applied at 07:59:58: the 5 s minimum", 8 * 3600 - 2, 8 * 3600, false, 5},
      {"08:00 applied at 07:00", 7 * 3600, 8 * 3600, false, 3600},
      {"midnight applied at midnight: the next one", 0, 0, false, 86400},
      {"the timer itself: tomorrow", 8 * 3600, 8 * 3600, true, 86400},
      {"the timer itself, early", 8 * 3600 - 1, 8 * 3600, true, 86401},
  };
  for (const Case& c : cases) EXPECT_EQ(DailyReportDelaySeconds(c.now, c.target, c.nextDay), c.expected) << c.name;

  // The time zone belongs to the whole process, and tzset() makes the C library take up the
  // changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  CStatInfoList settings;
  // Setting 127 is the report time in seconds after midnight, here 08:00; setting 126 switches the
  // report on.
  settings.Set(127, "28800");
  const std::int64_t nine = 1797238800;  // 2026-12-14 09:00:00 UTC
  EXPECT_EQ(LocalSecondsOfDay(nine), 9 * 3600);
  EXPECT_EQ(DailyReportTimerMs(settings, nine, false), std::nullopt) << "setting 126 off";
  settings.Set(126, "1");
  EXPECT_EQ(DailyReportTimerMs(settings, nine, false), 23 * 3600 * 1000);
  // The sign in TZ is reversed in POSIX: UTC-2 is ahead of UTC. From 11:00 local to 08:00 the next
  // day is 21 hours.
  setenv("TZ", "UTC-2", 1);  // two hours east: 11:00 local
  tzset();
  EXPECT_EQ(DailyReportTimerMs(settings, nine, false), 21 * 3600 * 1000) << "the local clock counts";
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(daily_report, NewestDayBeganAtUtcPlus12) {
  // Day numbers count from 1 January 1970, so a day number times 86400 is the Unix time of its
  // midnight in UTC.
  const std::int64_t dec12 = static_cast<std::int64_t>(DateToDayNumber(2026, 12, 12)) * 86400;
  // The rule amounts to adding 12 hours and dividing by 86400: 10:00 becomes 22:00 on the same
  // day, 13:00 becomes 01:00 on the next.
  EXPECT_EQ(DailyReportNewestDay(dec12 + 10 * 3600), DateToDayNumber(2026, 12, 12));
  EXPECT_EQ(DailyReportNewestDay(dec12 + 13 * 3600), DateToDayNumber(2026, 12, 13));
  EXPECT_EQ(DailyReportNewestDay(dec12 + 12 * 3600 - 1), DateToDayNumber(2026, 12, 12));
  EXPECT_EQ(DailyReportNewestDay(-1), 0) << "floored, also before 1970";
  // -43201 plus 43200 is -1, which has to round down to day -1; plain integer division would give
  // 0.
  EXPECT_EQ(DailyReportNewestDay(-43201), -1);
}

class daily_report_db : public ::testing::Test {
 protected:
  void SetUp() override {
    // The report prints the local time at which it was generated, so the zone is fixed to keep the
    // expected text the same on any machine.
    setenv("TZ", "UTC", 1);
    tzset();
    PublishCurrencyTables(Symbols(kNewest - 10));  // EUR 1.1 up to day N-4, 1.2 from N-3
    data_.Make();
    ASSERT_EQ(db_.Open(data_.folder(), data_.keys()), "");
    // Login 10: USD program with a member; login 30: USD program with a EUR member;
    // login 20: an expense program; 40 an inactive login.
    ASSERT_TRUE(db_.Execute(
        "INSERT INTO account(accitem_id,account_id,system_id,aname,active,subVal,deleted) VALUES "
        "(10,10,301,'Daily',1,'',0),(11,10,302,'Daily members',1,'',0),"
        "(30,30,371,'Mixed',1,'',0),(31,30,372,'Mixed euro',1,'',0),"
        "(20,20,331,'Ads',1,'',0),(21,20,332,'Ads costs',1,'',0),"
        "(40,40,301,'Old',0,'',0),(41,40,302,'Old members',0,'',0)"));
    Stats(11, kNewest, 12500, 2, 1, 100, 50, 3);
    Stats(31, kNewest, 10000, 1, 0, 0, 0, 0);       // 1.00 EUR at 1.2
    Stats(31, kNewest - 5, 10000, 0, 0, 0, 0, 0);   // 1.00 EUR at 1.1
    Stats(21, kNewest - 1, -5000, 0, 0, 4000, 40, 0);
    Stats(41, kNewest, 990000, 9, 9, 9, 9, 9);      // inactive: not in the report
    Stats(11, kNewest - 8, 770000, 7, 7, 7, 7, 7);  // older than the eight days
    Stats(11, kNewest + 1, 660000, 6, 6, 6, 6, 6);  // not begun yet anywhere
    settings_.Set(104, "0");
    settings_.Set(106, "0");
    settings_.Set(116, "me@example.com");
  }
  void TearDown() override { PublishCurrencyTables({}); }
  // Adds one row of statistics. The parameters are not in the order of the columns: the total
  // comes first, and impressions come before raw hits. The columns without a parameter are 0,
  // apart from a fixed mtime. A failed ASSERT leaves just this helper, not the SetUp that called
  // it, but the test still counts as failed.
  void Stats(std::int64_t item, int day, std::int64_t total, std::int64_t sales, std::int64_t rebills,
             std::int64_t impressions, std::int64_t raw, std::int64_t reg) {
    ASSERT_TRUE(db_.Execute(
        "INSERT INTO stats(accitem_id,sDate,rawHits,unHits,salesNum,rebillNum,refundNum,cbackNum,points,"
        "totalAmt,impressions,regNum,turnover,salesAmt,rebillAmt,mtime) VALUES (" +
        FormatInt64(item) + "," + FormatInt64(day) + "," + FormatInt64(raw) + ",0," + FormatInt64(sales) + "," +
        FormatInt64(rebills) + ",0,0,0," + FormatInt64(total) + "," + FormatInt64(impressions) + "," +
        FormatInt64(reg) + ",0,0,0,1700000000)"));
  }

  static inline const int kNewest = DateToDayNumber(2026, 12, 12);
  // Twelve hours on from 10:00 UTC is still the same date, so kNewest is the report's first day
  // and the row for the day after must stay out.
  static inline const std::int64_t kNow = static_cast<std::int64_t>(kNewest) * 86400 + 10 * 3600;  // 10:00 UTC
  DataFolder data_;
  FakeUi dbUi_;
  CStatsData db_{DbErrorPolicy::Report, &dbUi_};
  CStatInfoList settings_;
};

// The eight days run from kNewest back to kNewest - 7, newest first, and days without rows are
// still listed.
TEST_F(daily_report_db, EightDaysOfSumsInTheMainCurrency) {
  const DailyReportMail mail = BuildDailyReport(db_, settings_, kNow);
  EXPECT_EQ(mail.to, "me@example.com");
  EXPECT_EQ(mail.subject, "Zembo Stats daily report");
  const std::string zero = "Amount: $0.00 Sales: 0 Rebills: 0 Impressions: 0 Hits: 0 Registrations: 0\r\n";
  // The first amount is $1.25 plus 1.00 EUR at 1.2, so $2.45, with 2 + 1 sales. Six days back in
  // the list the same euro amount counts at 1.1 and gives $1.10. The expense row enters the sum
  // with its own negative sign.
  const std::string expected =
      "Date: 12/12/2026 Amount: $2.45 Sales: 3 Rebills: 1 Impressions: 100 Hits: 50 Registrations: 3\r\n"
      "Date: 12/11/2026 Amount: -$0.50 Sales: 0 Rebills: 0 Impressions: 4000 Hits: 40 Registrations: 0\r\n"
      "Date: 12/10/2026 " + zero + "Date: 12/9/2026 " + zero +
      "Date: 12/8/2026 " + zero +
      "Date: 12/7/2026 Amount: $1.10 Sales: 0 Rebills: 0 Impressions: 0 Hits: 0 Registrations: 0\r\n"
      "Date: 12/6/2026 " + zero + "Date: 12/5/2026 " + zero;
  EXPECT_EQ(mail.text, expected);

  EXPECT_EQ(mail.html.find("<html>\r\n<head>\r\n    <meta "), 0u) << mail.html;
  EXPECT_NE(mail.html.find("<tr><th>Date</th><th>Amount</th><th>Sales</th><th>Rebills</th><th>Impressions</th>"
                           "<th>Raw Hits</th><th>Registrations</th></tr>\r\n"
                           "<tr><td>12/12/2026</td><td>$2.45</td><td>3</td><td>1</td><td>100</td><td>50</td>"
                           "<td>3</td></tr>\r\n"
                           "<tr><td>12/11/2026</td><td><font color='#8c0000'>-$0.50</font></td>"),
            std::string::npos)
      << mail.html;
  // Zero amounts are grey and negative ones red, while a positive amount has no font tag, as the
  // first table row shows.
  EXPECT_NE(mail.html.find("<tr><td>12/10/2026</td><td><font color='#8c8c8c'>$0.00</font></td>"), std::string::npos);
  EXPECT_NE(mail.html.find("</table>\r\nGenerated at 12/12/2026 10:00:00 AM\r\n</body>\r\n</html>"), std::string::npos)
      << mail.html;
  // A brace left in the page would mean that a placeholder of the template was not filled.
  EXPECT_EQ(mail.html.find("{"), std::string::npos);
}

TEST_F(daily_report_db, AnEmptyDatabaseStillReportsEightDays) {
  ASSERT_TRUE(db_.Execute("DELETE FROM stats"));
  const DailyReportMail mail = BuildDailyReport(db_, settings_, kNow);
  std::size_t lines = 0;
  // Counts the matches: each search starts one character after the last hit, since starting at the
  // hit itself would find it again without end.
  for (std::size_t at = 0; (at = mail.text.find("Amount: $0.00", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 8u);
}

}  // namespace
