/*
 * Builds one program's problem report and either posts it from a worker thread or writes it to a
 * text file, depending on whether a service is configured. StartCheck and StartSend record the
 * phase, and Post starts the thread that parses the answer and stores it under the mutex. Finish
 * joins that thread and turns the phase with the answer, or with the result of the save, into the
 * dialog's next step. Attachments go through the same masking on both paths.
 */
#include "app/ProblemReport.h"

#include <chrono>
#include <ctime>
#include <exception>

#include "app/AboutInfo.h"
#include "app/LogFile.h"
#include "download/SecretMask.h"
#include "app/MessageBox.h"
#include "db/Accounts.h"
#include "db/DayNumber.h"
#include "db/Jobs.h"
#include "db/ResString.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "platform/JobFiles.h"

namespace {

constexpr int kStringInvalidDetails = 228;
constexpr int kStringUpdateAvailable = 222;
constexpr int kStringThanks = 226;
constexpr int kStringSaved = 24603;  // "The report was saved to %s ..."
constexpr int kStringStatus[] = {24606, 24607, 24608};  // the dialog's choices 1 to 3
constexpr int kCaptionZembo = 57344;
constexpr std::size_t kLogTailBytes = 256 * 1024;
constexpr char kMask[] = "********";

// Two digits with a leading zero, for the parts of a file name: 7 gives "07". Only the last two
// digits of a larger number survive.
std::string Two(int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

}  // namespace

int PreselectedReportStatus(int downloadState) {
  if (downloadState == 100 || downloadState == 101) return 2;
  if (downloadState == -1 || downloadState == -4) return 1;
  return 0;
}

int ReportTipStringId(int status) {
  // The three tips have consecutive string ids, so status 1 gives 223 and status 3 gives 225.
  return status >= 1 && status <= 3 ? 222 + status : 0;
}

std::vector<std::string> CollectReportSecrets(CStatsData& db, const CStatInfoList& settings,
                                              std::int64_t accountId) {
  std::vector<std::string> secrets;
  std::vector<CAccountItem> items;
  LoadAccountRowsWhereId(db, items, "account_id=?", accountId);
  // Empty values are left out here and below, so the mask list holds only text that can really
  // occur in an attachment.
  for (const CAccountItem& item : items)
    for (const char* name : {"pass", "apikey", "auth_code", "refresh_token"})
      if (std::string v = db.GetAccParam(name, item.accitem_id); !v.empty()) secrets.push_back(std::move(v));
  for (int id : {123, 136, 142, kSettingServicePassword})
    if (std::string v = GetSettingText(settings, id); !v.empty()) secrets.push_back(std::move(v));
  return secrets;
}

std::string ReadLogTail(const std::filesystem::path& logFile, std::size_t maxBytes) {
  std::string raw;
  if (ReadFileToString(raw, logFile.string()) != 0) return {};
  // The byte order mark FF FE is removed before the conversion, so that it does not turn into a
  // character at the start of the text.
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE)
    raw.erase(0, 2);
  std::string text = Utf16LeToUtf8(raw);
  if (text.size() <= maxBytes) return text;
  // The limit counts bytes of the converted UTF-8 text, so this cut can fall inside a line or even
  // inside a character.
  text.erase(0, text.size() - maxBytes);
  const std::size_t line = text.find('\n');
  // Dropping everything up to the first line break removes that damaged start. If the kept part
  // has no line break, nothing is returned.
  return line == std::string::npos ? std::string() : text.substr(line + 1);
}

ReportAnswer ParseReportAnswer(const platform::HttpResponse& response) {
  ReportAnswer a;
  // An error reported by the service helper wins over the body. On this path, and for an unknown
  // body, result keeps its default 2, which Finish treats as a failure.
  if (const std::string error = ServiceErrorText(response); !error.empty()) {
    a.error = error;
    return a;
  }
  const std::string head = response.body.substr(0, 1000);
  if (head.rfind("{1}", 0) == 0) a.result = 0;
  else if (head.rfind("{2}", 0) == 0) a.result = 1;
  else a.error = "Invalid response";
  return a;
}

// service_ is built from the member settings_, because the parameter has been moved from by then.
// This relies on settings_ being declared before service_ in the class.
ProblemReport::ProblemReport(CStatsData& db, CStatInfoList settings, std::filesystem::path dataDir,
                             ProblemReportRequest request)
    : db_(db),
      settings_(std::move(settings)),
      dataDir_(std::move(dataDir)),
      request_(std::move(request)),
      service_(GetServiceAccount(settings_)) {
  changeDay_ = GetProgramChangeDay(db_, request_.systemId);
}

ProblemReport::~ProblemReport() {
  // The worker uses this object's members, so it must have ended before they are destroyed.
  // Destroying a joinable std::thread would also terminate the program.
  if (thread_.joinable()) thread_.join();
}

std::filesystem::path ProblemReport::ErrorResultFile() const {
  return platform::FindJobLogFile(request_.accountId, dataDir_);
}

std::vector<std::string> ProblemReport::Secrets() const {
  return CollectReportSecrets(db_, settings_, request_.accountId);
}

std::string ProblemReport::MaskedErrorFile(std::string& name) const {
  const std::filesystem::path path = ErrorResultFile();
  // The name tells the callers whether a file was found. A file that is found but cannot be read
  // leaves the name set and returns no bytes.
  name = path.string();
  std::string bytes;
  if (path.empty() || ReadFileToString(bytes, path.string()) != 0) return {};
  return SecretMask(Secrets(), kMask).Apply(std::move(bytes));
}

std::string ProblemReport::MaskedLog() const {
  return SecretMask(Secrets(), kMask).Apply(ReadLogTail(dataDir_ / "log.txt", kLogTailBytes));
}

bool ProblemReport::StartCheck(std::function<void()> done) {
  // Set before the service test, because Finish reads the phase without a service too and then
  // just enables Send.
  phase_ = 0;
  if (!hasService()) return false;
  form_.Reset();
  form_.AddFieldInt64("sysid", request_.systemId);
  form_.AddFieldInt64("cdate", changeDay_);
  form_.Finish();
  Post(std::move(done));
  return true;
}

std::string ProblemReport::CheckSend(int status, const std::string& description) const {
  // Only status 2 needs a description; the other choices, including none, pass with an empty one.
  return status == 2 && description.empty() ? LoadResString(kStringInvalidDetails) : std::string();
}

void ProblemReport::BuildSendForm(int status, const std::string& description, bool attach) {
  form_.Reset();
  form_.AddFieldInt64("sysid", request_.systemId);
  form_.AddFieldInt64("cdate", changeDay_);
  form_.AddFieldInt64("ddate", request_.day);
  form_.AddField("login", service_.login);
  form_.AddField("description", description);
  form_.AddFieldInt64("status", status);
  form_.AddField("ie", "0");  // there is no Internet Explorer on this system
  form_.AddField("submit", "1");
  if (attach) {
    // The log and the error file are masked before they enter the form. The description is sent
    // just as the user typed it.
    form_.AddField("log", MaskedLog());
    std::string name;
    const std::string bytes = MaskedErrorFile(name);
    if (!name.empty()) form_.AddFile(bytes, name);
  }
  form_.Finish();
}

std::string ProblemReport::BuildReportText(int status, const std::string& description, bool attach) const {
  std::string text = "Zembo Stats problem report\r\n";
  text += "Version: " + std::string(kProductVersion) + "\r\n";
  text += "Program: " + request_.programName + " (" + std::to_string(request_.systemId) + ")\r\n";
  // Dates and the chosen status as the dialog shows them, for whoever reads the file.
  const auto date = [](int day) { return day > 0 ? FormatShortDate(day) : std::string("none"); };
  text += "Definitions changed: " + date(static_cast<int>(changeDay_)) + "\r\n";
  text += "Latest statistics day: " + date(request_.day) + "\r\n";
  text += "Status: " + (status >= 1 && status <= 3 ? LoadResString(kStringStatus[status - 1]) : std::string("none chosen")) +
          "\r\n";
  text += "Details:\r\n" + description + "\r\n";
  if (attach) {
    std::string name;
    const std::string bytes = MaskedErrorFile(name);
    if (!name.empty()) text += "\r\n----- " + std::filesystem::path(name).filename().string() + " -----\r\n" + bytes + "\r\n";
    text += "\r\n----- log.txt -----\r\n" + MaskedLog();
  }
  return text;
}

bool ProblemReport::StartSend(int status, const std::string& description, bool attach,
                              std::function<void()> done) {
  // Tells Finish that the answer or the saved file belongs to a report and not to the check.
  phase_ = 1;
  if (hasService()) {
    BuildSendForm(status, description, attach);
    Post(std::move(done));
    return true;
  }
  std::tm tm{};
  const std::time_t t = std::chrono::system_clock::to_time_t(CurrentTime());
  localtime_r(&t, &tm);
  // The local time to the second keeps reports apart: program 12 on 5 March 2024 at 09:07:02 gives
  // "report-12-20240305-090702.txt".
  const std::string name = "report-" + std::to_string(request_.systemId) + "-" + std::to_string(tm.tm_year + 1900) +
                           Two(tm.tm_mon + 1) + Two(tm.tm_mday) + "-" + Two(tm.tm_hour) + Two(tm.tm_min) +
                           Two(tm.tm_sec) + ".txt";
  saved_ = dataDir_ / name;
  // Cleared first, so that an earlier failed save does not make Finish report an error after a
  // later one succeeds.
  saveError_.clear();
  if (!SaveBufferToFile(saved_.string(), BuildReportText(status, description, attach)))
    saveError_ = "Cannot write " + saved_.string();
  return false;
}

void ProblemReport::Post(std::function<void()> done) {
  // Assigning to a thread that is still joinable would terminate the program, so an earlier call
  // is waited for first.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    answer_ = ReportAnswer{};
  }
  // Header and body are taken out of the form here and handed to the thread as its own values, so
  // form_ can be rebuilt while the request runs.
  const std::string header = form_.GetContentTypeHeader();
  std::string body = form_.GetBody();
  thread_ = std::thread([this, header, body = std::move(body), done = std::move(done)]() mutable {
    ReportAnswer answer;
    // An exception that left the thread function would end the program, so it becomes a result 2
    // carrying its text.
    try {
      answer = ParseReportAnswer(PostServiceRequest(service_, "php/report.php", {header}, std::move(body)));
    } catch (const std::exception& e) {
      answer.result = 2;
      answer.error = e.what();
    }
    {
      std::lock_guard lock(mutex_);
      answer_ = std::move(answer);
    }
    // Runs on the worker thread, after the answer is stored and the mutex released. The callback
    // must pass control to another thread before Finish is called, since Finish joins this one.
    if (done) done();
  });
}

ReportOutcome ProblemReport::Finish() {
  if (thread_.joinable()) thread_.join();
  ReportOutcome o;
  if (!hasService()) {
    if (phase_ == 0) {
      o.enableSend = true;
    } else if (!saveError_.empty()) {
      // A failed save shows the error, keeps the dialog open and enables Send, so that the user
      // can try again.
      o = {saveError_, kCaptionError, MB_ICONERROR, false, true};
    } else {
      std::string text = LoadResString(kStringSaved);
      const std::size_t at = text.find("%s");
      if (at != std::string::npos) text.replace(at, 2, saved_.string());
      o = {text, kCaptionZembo, MB_ICONINFORMATION, true, false};
    }
    return o;
  }
  ReportAnswer a;
  {
    std::lock_guard lock(mutex_);
    a = answer_;
  }
  // Failures are handled alike in both phases: the dialog stays open with Send enabled, so a
  // failed check does not block the report.
  if (a.result == 2) return {a.error, kCaptionError, MB_ICONERROR, false, true};
  // A newer definition closes the dialog in either phase, even when the report has just been
  // posted.
  if (a.result == 1) return {LoadResString(kStringUpdateAvailable), kCaptionError, MB_ICONINFORMATION, true, false};
  if (phase_ == 1) return {LoadResString(kStringThanks), kCaptionZembo, MB_ICONINFORMATION, true, false};
  o.enableSend = true;
  return o;
}
