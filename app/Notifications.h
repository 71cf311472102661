#pragma once
// Notifications of new income after a job (and after automatic payments): which of the
// four channels fire (sound, pop-up or toast, the notification address, e-mail), their
// texts with the "{p}", "{rawHits}" ... placeholders, the templates and the address
// call. Everything here runs on the UI thread; the address call and the mail leave it
// on workers of their own.
//
// Templates: the pop-ups' HTML is the user's file in the data folder ("notifysu.html",
// "notifysu_exp.html", "notifypa.html", "notifypa_exp.html") when it can be read, else
// the shipped resource; the mail bodies and the daily report's templates are always
// the shipped ones. Shipped templates are share/zembostats/templates/<language>/<id>.html
// (English 1033 the fallback), read as UTF-8 with CR LF line ends.
//
// Placeholders are replaced in one pass over the template: a value put in (an account
// named "{totalAmt}") is never read again as a placeholder. No HTML escaping is done.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/ProgramItems.h"
#include "db/StatRow.h"

class CMailQueue;
class CStatInfoList;
class CStatsData;

// Resource ids of the templates and texts.
namespace notifyres {
inline constexpr int kSaleHtml = 194;            // pop-up, ordinary program
inline constexpr int kExpenseHtml = 233;         // pop-up, expense program
inline constexpr int kPaymentHtml = 221;         // pop-up, new payment
inline constexpr int kExpensePaymentHtml = 234;  // loaded, used by nothing
inline constexpr int kMailBody = 198;
inline constexpr int kExpenseMailBody = 236;
inline constexpr int kReportLine = 201;  // daily report: one text line per day
inline constexpr int kReportRow = 202;   // daily report: one table row per day
inline constexpr int kReportPage = 203;  // daily report: the HTML page
// String table.
inline constexpr int kShortSale = 376;
inline constexpr int kShortExpense = 377;
inline constexpr int kShortPayment = 378;
inline constexpr int kShortExpensePayment = 379;
inline constexpr int kSubjectIncome = 143;
inline constexpr int kSubjectReport = 144;
inline constexpr int kSubjectExpenses = 206;
inline constexpr int kMailErrorText = 61246;  // "Error while sending e-mail.\r\n%s"
}  // namespace notifyres

// The int passed with every notification.
enum NotificationKind : int {
  kNotifyUpdate = 0,   // an update is available; a click runs it
  kNotifySale = 1,
  kNotifyExpense = 2,  // new result of an expense program
  kNotifyPayment = 3,
};

// A shipped template in the language (else English); "" when neither exists. A
// leading UTF-8 signature is dropped and every line end becomes CR LF.
std::string LoadHtmlResource(int id, int language = 1033);

// The four pop-up templates, read once when the settings are applied.
struct PopupTemplates {
  std::string sale, expense, payment, expensePayment;
};
// `dataFolder` (with its trailing '/') holds the user's overrides; a file that cannot
// be read gives the shipped template.
PopupTemplates LoadPopupTemplates(const std::string& dataFolder, int language = 1033);

// The row placeholders: the counters as signed decimals; "{totalAmt}", "{salesAmt}"
// and "{rebillAmt}" as money of `currency` (the HTML form when `html`); "{totalAmtN}"
// as plain money without currency; "{date}" the row's day as the program's short date.
std::string FillStatPlaceholders(std::string_view text, int currency, const CStatRow& row, bool html);
// "{p}" = name, then the row placeholders in plain form.
std::string FillNotificationText(std::string_view text, std::string_view name, int currency,
                                 const CStatRow& row);
// The account's name and its program's currency of the line.
std::string FillNotificationText(std::string_view text, const CProgramItem& item, const CStatRow& row);

// The notification address's text encoding: UTF-8 bytes, ASCII letters, digits and
// "._-$,;~()" kept, every other byte "%" + two lower-case hex digits.
std::string EncodeNotificationText(std::string_view text);
// Setting 162 with every "{text}" replaced by the short text ('|' as CR LF, encoded).
std::string MakeNotificationUrl(std::string_view address, std::string_view shortText);
// A GET of the URL on a worker of its own (http and https only, certificates
// verified); the answer and any failure are dropped.
void SendNotificationUrl(const std::string& url);

// What the decision needs to know of the line.
struct NotifyFacts {
  std::string name;        // aname of the line's account
  int currency = 0;        // its program's currency
  bool expense = false;    // program parameter "@@rgroup" is "m"
  bool disabled = false;   // account parameter "##notify" is not 0
};
NotifyFacts GetNotifyFacts(CStatsData& db, const CProgramItem& item);

struct NotificationPlan {
  struct Popup {
    std::string html, shortText;
    int kind = kNotifySale;
  };
  struct Mail {
    std::string to, subject, body;
    std::string logLine;  // "Sending email (" + the body's first line + "...)"
  };
  bool sound = false;
  std::optional<Popup> popup;
  std::string url;  // empty: no call
  std::optional<Mail> mail;
};

// The decision after a job with its summary row (settings 114, 115, 116, 150, 162).
NotificationPlan PlanJobNotifications(const CStatInfoList& settings, const PopupTemplates& templates,
                                      const NotifyFacts& facts, const CStatRow& row);

// The window's part of the notifications.
class NotificationUi {
 public:
  virtual ~NotificationUi() = default;
  // Plays the sound file of setting 110 in a later pass of the event loop.
  virtual void PostPlaySound() = 0;
  // A toast; where none can be shown, the program's own pop-up (in turn).
  virtual void ShowNotification(const std::string& html, const std::string& shortText, int kind) = 0;
};

// The frame's notifier: runs the plan through the window, the address and the mail
// queue.
class JobNotifier {
 public:
  JobNotifier(CStatsData& db, const CStatInfoList& settings, NotificationUi& ui, CMailQueue& mail);

  // At start-up and after the options: the pop-up templates (data folder overrides).
  void LoadTemplates(const std::string& dataFolder, int language = 1033);
  const PopupTemplates& templates() const { return templates_; }

  // After a job with new data, and for automatic payments with their sum.
  void NotifyJobResult(const CProgramItem& item, const CStatRow& row);
  // A payouts phase found new payouts (the caller checked "##notify", 114 and 148).
  void NotifyNewPayment(const CProgramItem& line, std::int64_t amount);

  // The address call (tests replace it).
  std::function<void(const std::string& url)> sendUrl = SendNotificationUrl;

 private:
  CStatsData& db_;
  const CStatInfoList& settings_;
  NotificationUi& ui_;
  CMailQueue& mail_;
  PopupTemplates templates_;
};

// Setting 110's sound file, played at once (the handler of PostPlaySound's message).
void PlayNotifySound(const CStatInfoList& settings);
