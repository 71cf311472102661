#pragma once
// The problem report of one program ("Report Broken Program") without its window.
// With the maker's service set (app/ServiceRequest.h) the dialog first asks
// "php/report.php" whether a newer definition of the program exists, then posts the
// report there. Without it nothing is sent: Send saves the report as a text file in the
// data folder that the user can send on. Attachments (the job's error result file and
// the end of "log.txt") go only with the user's tick, and every stored secret (the
// login's "pass", "apikey", "auth_code", "refresh_token"; the SMTP, FTP, mobile and
// service passwords) is masked in them, as it stands and URL-encoded.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ServiceRequest.h"
#include "db/MultipartForm.h"
#include "db/StatInfo.h"

class CStatsData;

struct ProblemReportRequest {
  std::string programName;
  std::int64_t accountId = 0;  // the main account of the line
  std::int64_t systemId = 0;
  int day = 0;                 // ddate
  int downloadState = 0;
};

// Status values: 1 red (download not working), 2 green (wrong figures), 3 never stops.
// The radio chosen at start: 100/101 -> 2; -1/-4 -> 1; otherwise none (0).
int PreselectedReportStatus(int downloadState);
// Tip strings 223, 224, 225; 0 for no status.
int ReportTipStringId(int status);

// The stored secrets of the login's items and of the settings.
std::vector<std::string> CollectReportSecrets(CStatsData& db, const CStatInfoList& settings,
                                              std::int64_t accountId);
// The end of log.txt (UTF-16LE) as UTF-8: at most maxBytes, starting at a line.
std::string ReadLogTail(const std::filesystem::path& logFile, std::size_t maxBytes);

// Answer of the report service: 0 "{1}" (nothing newer / received), 1 "{2}" (an update
// exists), 2 a failure with its text.
struct ReportAnswer {
  int result = 2;
  std::string error;
};
ReportAnswer ParseReportAnswer(const platform::HttpResponse& response);

// What the dialog does when a call ended.
struct ReportOutcome {
  std::string text;      // a box, when not empty
  int caption = 0;       // string id of its caption
  unsigned style = 0;
  bool close = false;    // end the dialog
  bool enableSend = false;
};

class ProblemReport {
 public:
  // dataDir: the job folder's data folder, "log.txt" and saved reports are found there.
  ProblemReport(CStatsData& db, CStatInfoList settings, std::filesystem::path dataDir,
                ProblemReportRequest request);
  ~ProblemReport();  // waits for a call

  const ProblemReportRequest& request() const { return request_; }
  bool hasService() const { return service_.configured(); }
  // The job's error result file; empty when there is none.
  std::filesystem::path ErrorResultFile() const;

  // Phase 0: asks the service about a newer definition; false (and nothing to wait
  // for: Send may be enabled at once) without a service.
  bool StartCheck(std::function<void()> done);
  // The text of box 228 when a green report has no description; empty when it may go.
  std::string CheckSend(int status, const std::string& description) const;
  // Phase 1: posts the report (true: `done` follows), or without a service saves it
  // (false: read Finish() at once).
  bool StartSend(int status, const std::string& description, bool attach, std::function<void()> done);
  // After `done` (or a false StartSend): what to show.
  ReportOutcome Finish();

  // The saved report's path (no service), and its text (tests).
  const std::filesystem::path& savedFile() const { return saved_; }
  std::string BuildReportText(int status, const std::string& description, bool attach) const;
  // The form of a phase (tests).
  const CMultipartForm& form() const { return form_; }
  void BuildSendForm(int status, const std::string& description, bool attach);

 private:
  void Post(std::function<void()> done);
  std::vector<std::string> Secrets() const;
  std::string MaskedErrorFile(std::string& name) const;
  std::string MaskedLog() const;

  CStatsData& db_;
  CStatInfoList settings_;
  std::filesystem::path dataDir_;
  ProblemReportRequest request_;
  ServiceAccount service_;
  CMultipartForm form_;
  int phase_ = 0;
  std::int64_t changeDay_ = 0;
  std::filesystem::path saved_;
  std::string saveError_;
  std::thread thread_;
  mutable std::mutex mutex_;
  ReportAnswer answer_;
};
