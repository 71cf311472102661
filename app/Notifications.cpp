/*
 * Decides what a job's summary row should announce and then carries it out. PlanJobNotifications
 * turns settings, templates, line facts and the row into a NotificationPlan without sending
 * anything; JobNotifier plays that plan through the window, the URL callback and the mail queue.
 * The texts are filled by ReplacePlaceholders, with StatValue supplying the row's values. New
 * payments skip the plan and go straight to the window. LoadTemplates has to run before the first
 * notification, because the pop-up templates start out empty.
 */
#include "app/Notifications.h"

#include <memory>

#include "app/LogFile.h"
#include "app/MailQueue.h"
#include "app/ScheduledAmounts.h"
#include "db/AsyncHttpRequest.h"
#include "db/DayNumber.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "platform/Paths.h"
#include "platform/Sound.h"
#include "reports/Formatting.h"

namespace {

constexpr int kSettingSoundFile = 110;
constexpr int kSettingPopups = 114;
constexpr int kSettingMailOnData = 115;
constexpr int kSettingMailTo = 116;
// Lowest totalAmt that plays the sound, in the same units as the row's amount.
constexpr int kSettingSoundMinimum = 150;
constexpr int kSettingNotifyAddress = 162;

// Drops a UTF-8 signature and makes every line end CR LF.
std::string NormaliseTemplate(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR LF, a lone CR and a lone LF each become one CR LF: "a\nb\rc\r\nd" gives
    // "a\r\nb\r\nc\r\nd". The LF after a CR is skipped, or that pair would come out as two line
    // ends.
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// The user's template file when it can be read (UTF-8 as it is, a signature dropped).
std::optional<std::string> ReadOverride(const std::string& path) {
  std::string content;
  // Only a failed read falls back to the shipped template. An empty file that can be read counts
  // as an override and gives an empty pop-up. Unlike shipped templates, line ends stay as the user
  // wrote them.
  if (ReadFileToString(content, path) != 0) return std::nullopt;
  std::string_view view = content;
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  return ToValidUtf8(view);
}

// One pass over the text: "{name}" whose value `lookup` knows is replaced, anything
// else is copied as it stands.
template <typename Lookup>
std::string ReplacePlaceholders(std::string_view text, Lookup lookup) {
  std::string out;
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    const std::size_t close = text.find('}', open + 1);
    std::optional<std::string> value;
    // Without a closing brace there is no lookup, and the '{' is copied as ordinary text.
    if (close != std::string_view::npos) value = lookup(text.substr(open + 1, close - open - 1));
    if (value) {
      out += *value;
      // Scanning goes on behind the '}' in the template, never in the value just written, which is
      // why inserted text is not expanded again.
      i = close + 1;
    } else {
      // Only the brace is copied and the search resumes right after it, so a placeholder inside an
      // unknown one is still found. In "{{p}}" the name "{p" is unknown, then "{p}" matches, and
      // with the name Ann the result is "{Ann}". CSS blocks in a template pass through unchanged
      // in the same way.
      out += '{';
      i = open + 1;
    }
  }
  return out;
}

// An unknown name gives nullopt, not an empty string, so the caller leaves the placeholder visible
// in the text.
std::optional<std::string> StatValue(std::string_view name, int currency, const CStatRow& row, bool html) {
  // Ties a placeholder to a member pointer, so that one loop serves the counters; a further
  // std::int64_t counter needs only a new table entry.
  struct Count {
    std::string_view name;
    std::int64_t CStatRow::*field;
  };
  static constexpr Count kCounts[] = {
      {"rawHits", &CStatRow::rawHits},     {"unHits", &CStatRow::unHits},
      {"impressions", &CStatRow::impressions}, {"regNum", &CStatRow::regNum},
      {"salesNum", &CStatRow::salesNum},   {"rebillNum", &CStatRow::rebillNum},
      {"refundNum", &CStatRow::refundNum}, {"cbackNum", &CStatRow::cbackNum},
  };
  for (const Count& c : kCounts)
    if (name == c.name) return FormatInt64(row.*c.field);
  // A sum with an amount that had no exchange rate says so (not the plain number).
  const std::string_view mark = row.noRate ? kNoRateMark : std::string_view();
  if (name == "totalAmt") return FormatCurrencyAmount(currency, row.totalAmt, -1, html) + std::string(mark);
  if (name == "totalAmtN") return FormatCurrencyAmount(-1, row.totalAmt, -1, false);
  if (name == "date") return FormatShortDate(row.sDate);
  if (name == "salesAmt") return FormatCurrencyAmount(currency, row.salesAmt, -1, html) + std::string(mark);
  if (name == "rebillAmt") return FormatCurrencyAmount(currency, row.rebillAmt, -1, html) + std::string(mark);
  return std::nullopt;
}

// The default takes the same way as a stored value, as text through ParseInt64Prefix. The result
// stays 64 bits wide to be compared with an amount.
std::int64_t SettingInt64(const CStatInfoList& settings, int id, std::int64_t def) {
  const std::string text = GetSettingText(settings, id, FormatInt64(def));
  return ParseInt64Prefix(text);
}

// `what` must not be empty: an empty string is found at every position without moving on, and the
// loop would not end. Inserted text is not searched again.
std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t at = text.find(what, i);
    if (at == std::string_view::npos) break;
    out.append(text.substr(i, at - i)).append(with);
    i = at + what.size();
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace

std::string LoadHtmlResource(int id, int language) {
  const auto folder = platform::ResourceDir() / "templates";
  const std::string name = std::to_string(id) + ".html";
  std::string content;
  // For language 1031 and id 194 this tries "1031/194.html", then "1033/194.html". If the language
  // is already 1033, the second read is skipped, since it would be the same file.
  if (ReadFileToString(content, (folder / std::to_string(language) / name).string()) != 0 &&
      (language == 1033 || ReadFileToString(content, (folder / "1033" / name).string()) != 0))
    return {};
  return NormaliseTemplate(ToValidUtf8(content));
}

PopupTemplates LoadPopupTemplates(const std::string& dataFolder, int language) {
  auto load = [&](const char* file, int id) {
    // The user's file name carries no language, so one override serves every language; only the
    // shipped fallback depends on it.
    if (std::optional<std::string> text = ReadOverride(dataFolder + file)) return *text;
    return LoadHtmlResource(id, language);
  };
  PopupTemplates t;
  t.sale = load("notifysu.html", notifyres::kSaleHtml);
  t.expense = load("notifysu_exp.html", notifyres::kExpenseHtml);
  t.payment = load("notifypa.html", notifyres::kPaymentHtml);
  t.expensePayment = load("notifypa_exp.html", notifyres::kExpensePaymentHtml);
  return t;
}

// Knows the row's values only: a "{p}" in the text stays as it is, unlike in FillNotificationText.
std::string FillStatPlaceholders(std::string_view text, int currency, const CStatRow& row, bool html) {
  return ReplacePlaceholders(text, [&](std::string_view name) { return StatValue(name, currency, row, html); });
}

std::string FillNotificationText(std::string_view text, std::string_view name, int currency,
                                 const CStatRow& row) {
  return ReplacePlaceholders(text, [&](std::string_view placeholder) -> std::optional<std::string> {
    // Tested before the row's names. The amounts use the plain form here even when the template is
    // a pop-up's HTML.
    if (placeholder == "p") return std::string(name);
    return StatValue(placeholder, currency, row, false);
  });
}

std::string FillNotificationText(std::string_view text, const CProgramItem& item, const CStatRow& row) {
  return FillNotificationText(text, item.info.account.aname, item.info.program.currency, row);
}

std::string EncodeNotificationText(std::string_view text) {
  static constexpr std::string_view kKept = "._-$,;~()";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    // Without the cast a byte from 0x80 up could be negative, and c >> 4 would then index before
    // the start of kHex. The bytes C3 A9 give "%c3%a9", and '&' gives "%26", so it cannot split
    // the address's query.
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string MakeNotificationUrl(std::string_view address, std::string_view shortText) {
  // '|' is turned into CR LF before the encoding, which would otherwise make it "%7c". "Sale|5"
  // enters the address as "Sale%0d%0a5"; the rest of the address is left as the user wrote it.
  return ReplaceAll(address, "{text}", EncodeNotificationText(ReplaceAll(shortText, "|", "\r\n")));
}

void SendNotificationUrl(const std::string& url) {
  auto request = std::make_shared<CAsyncHttpRequest>();
  request->SetRequest(url);
  // The caller gives up its only handle here, so it cannot wait for the request or cancel it.
  CAsyncHttpRequest::StartDetached(std::move(request));
}

NotifyFacts GetNotifyFacts(CStatsData& db, const CProgramItem& item) {
  NotifyFacts f;
  f.name = item.info.account.aname;
  f.currency = item.info.program.currency;
  f.expense = db.GetSysParam(item.info.program.system_id, "@@rgroup") == "m";
  // Read by account_id, so the switch covers each line of the same account. A missing parameter
  // counts as 0 and leaves notifications on.
  f.disabled = db.GetAccParamInt64("##notify", 0, item.info.account.account_id) != 0;
  return f;
}

NotificationPlan PlanJobNotifications(const CStatInfoList& settings, const PopupTemplates& templates,
                                      const NotifyFacts& facts, const CStatRow& row) {
  NotificationPlan plan;
  // The plan returned here is blank: no sound, no pop-up, no URL and no mail. NotifyJobResult then
  // does nothing.
  if (!IsNotifiableTotal(row) || facts.disabled) return plan;
  // With the default minimum of 0 a total of -500 is silent, but the other channels can still
  // fire. The four are decided independently.
  plan.sound = row.totalAmt >= SettingInt64(settings, kSettingSoundMinimum, 0);
  const std::string shortTemplate =
      LoadResString(facts.expense ? notifyres::kShortExpense : notifyres::kShortSale);
  auto fill = [&](std::string_view text) { return FillNotificationText(text, facts.name, facts.currency, row); };
  if (GetSettingInt(settings, kSettingPopups, 1) != 0) {
    plan.popup = NotificationPlan::Popup{fill(facts.expense ? templates.expense : templates.sale),
                                         fill(shortTemplate), facts.expense ? kNotifyExpense : kNotifySale};
  }
  const std::string address = GetSettingText(settings, kSettingNotifyAddress);
  if (!address.empty()) plan.url = MakeNotificationUrl(address, fill(shortTemplate));
  if (GetSettingInt(settings, kSettingMailOnData, 0) != 0) {
    NotificationPlan::Mail mail;
    mail.to = GetSettingText(settings, kSettingMailTo);
    // The subject goes by the sign of the total, the body by the kind of program. An ordinary
    // program with a negative total gets the expenses subject above the ordinary body.
    mail.subject = LoadResString(row.totalAmt < 0 ? notifyres::kSubjectExpenses : notifyres::kSubjectIncome);
    mail.body = fill(LoadHtmlResource(facts.expense ? notifyres::kExpenseMailBody : notifyres::kMailBody));
    // The first line can be cut at CR LF because LoadHtmlResource makes all line ends so. In a
    // body of one line find gives npos, and substr takes the whole text.
    mail.logLine = "Sending email (" + mail.body.substr(0, mail.body.find("\r\n")) + "...)";
    plan.mail = std::move(mail);
  }
  return plan;
}

// Keeps references, so all four objects must outlive the notifier. Changed settings apply from the
// next job on, while changed templates need another LoadTemplates call.
JobNotifier::JobNotifier(CStatsData& db, const CStatInfoList& settings, NotificationUi& ui, CMailQueue& mail)
    : db_(db), settings_(settings), ui_(ui), mail_(mail) {}

void JobNotifier::LoadTemplates(const std::string& dataFolder, int language) {
  templates_ = LoadPopupTemplates(dataFolder, language);
}

void JobNotifier::NotifyJobResult(const CProgramItem& item, const CStatRow& row) {
  if (!IsNotifiableTotal(row)) return;  // nothing to tell: no database reads either
  const NotificationPlan plan = PlanJobNotifications(settings_, templates_, GetNotifyFacts(db_, item), row);
  if (plan.sound) ui_.PostPlaySound();
  if (plan.popup) ui_.ShowNotification(plan.popup->html, plan.popup->shortText, plan.popup->kind);
  // sendUrl can be replaced from outside; calling an empty std::function would throw, so it is
  // tested first.
  if (!plan.url.empty() && sendUrl) sendUrl(plan.url);
  if (plan.mail) {
    WriteLog(plan.mail->logLine);
    mail_.Enqueue(plan.mail->to, plan.mail->subject, plan.mail->body);
  }
}

void JobNotifier::NotifyNewPayment(const CProgramItem& line, std::int64_t amount) {
  // The fill functions expect a row, so the amount travels in a fresh one as "{totalAmt}". Neither
  // settings nor "##notify" are looked at here, and expense programs get the same payment
  // template.
  CStatRow row;
  row.totalAmt = amount;
  ui_.ShowNotification(FillNotificationText(templates_.payment, line, row),
                       FillNotificationText(LoadResString(notifyres::kShortPayment), line, row),
                       kNotifyPayment);
}

void PlayNotifySound(const CStatInfoList& settings) {
  const std::string path = GetSettingText(settings, kSettingSoundFile);
  // The path is read when the sound is played, not when it was posted, so a change made in between
  // counts. An empty path plays nothing.
  if (!path.empty()) platform::PlaySoundFile(path);
}
