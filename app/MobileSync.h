#pragma once
// The mobile synchronisation: one run writes "zbdata.dat" (app/MobileData.h) for each
// group of setting 138 (all accounts when it is empty) and uploads it, on a worker
// thread with its own database connection, to the user's FTP server (setting 149 = 1,
// with the mobile page's files) or to the maker's service ("php/mobileup.php", only
// when its address is set, app/ServiceRequest.h). The frame starts a run, and after
// the completion callback reads the run's error text (the last failure; "" = success).
//
// FTP settings: 139 server ("ftps://host" asks for TLS, "ftp://" or nothing for plain
// FTP), 140 port, 141 user, 142 password, 143 folder; with several groups each file
// goes to a sub-folder named after its group ("All" for -1).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/DatabaseReplace.h"
#include "db/EncryptText.h"
#include "db/KeyProvider.h"
#include "db/ProgramItems.h"
#include "db/StatInfo.h"
#include "platform/FtpClient.h"
#include "platform/HttpClient.h"

class CStatsData;

// What one run works on, copied before it starts.
struct MobileSyncJob {
  std::string folder;  // the data folder, with a trailing '/'
  std::string databaseKey;
  std::string definitionsKey;
  CStatInfoList settings;
  std::map<std::int64_t, int> states;  // account item -> download state, from the tree
  std::filesystem::path pageDir;       // "index.html", "zbicons.png", "loader.gif"
  const EncryptTextNonce* nonce = nullptr;  // tests: a fixed nonce
};

// The download state of every line of the account tree (sub-lines included), by item.
std::map<std::int64_t, int> CollectDownloadStates(const std::list<CProgramItem>& lines);
// A run's job: the data folder (trailing '/'), the keys, a copy of the settings, the
// tree's states, and the mobile page's files from <resources>/mobile.
MobileSyncJob MakeMobileSyncJob(const std::string& folder, const KeyProvider& keys,
                                const CStatInfoList& settings, std::map<std::int64_t, int> states,
                                const std::filesystem::path& resourceDir);

// A group's folder name: \ / > < : | ? * and '"' become '_'.
std::string MobileFolderName(std::string_view groupName);
// The FTP folder of a file: setting 143, with the group's folder below it when
// perGroup ("/" added unless the base is empty or ends with '/' or '\').
std::string MobileTargetFolder(const std::string& base, bool perGroup, const std::string& groupFolder);
// Settings 139-143 as an FTP target (the folder left empty).
platform::FtpTarget MobileFtpTarget(const CStatInfoList& settings);

// The error text of a "php/mobileup.php" answer: "" for "1" (unless the status was not
// 200: "Error <status>"); the URL-decoded next line (at most 1000 characters) for "5";
// "No response" without a line; any other first line as it stands.
std::string ParseMobileUploadAnswer(const platform::HttpResponse& response);

// Builds the file of group g (-1: all accounts) and uploads it; returns the error
// text, "" on success and for a group that no longer exists (nothing uploaded then:
// `uploaded`, when given, is set only by an upload that succeeded).
std::string BuildAndUploadMobileData(CStatsData& db, const MobileSyncJob& job, bool perGroup,
                                     std::int64_t group, bool* uploaded = nullptr);
// The file of group g as uploaded (tests and the FTP and service paths share it).
std::string BuildMobileDataFile(CStatsData& db, const MobileSyncJob& job, std::int64_t group);

// A whole run on its own connection; the last error text of its groups, or, when no
// group was uploaded (every group of setting 138 is gone), the text that says so.
std::string RunMobileSync(const MobileSyncJob& job);

// What the sync button's icon shows: the mobile statistics off, on with no run ended
// yet, or the last run's outcome (its error text, "" for an upload). Every change of
// the icon (a run's end, settings applied again, the start) takes it from here.
enum class MobileSyncMark { Off, On, Synced, Failed };
MobileSyncMark GetMobileSyncMark(bool on, std::int64_t lastSync, const std::string& lastError);

// The last run's outcome, kept in setting 175 as "<seconds since 1970> <error text>"
// (no error text for an upload), so that the button shows it after the next start too.
inline constexpr int kSettingMobileLastRun = 175;
struct MobileSyncOutcome {
  std::int64_t time = 0;  // 0: no run has ended
  std::string error;
};
std::string FormatMobileSyncOutcome(const MobileSyncOutcome& outcome);
MobileSyncOutcome ParseMobileSyncOutcome(std::string_view text);

// The "Last synchronize: %H:%M" tip of the sync button (local time).
std::string LastSyncTip(std::int64_t unixSeconds);

// At most one run at a time. Registered as a connection holder: while a run goes on a
// database replacement is refused.
class MobileSync : public ConnectionHolder {
 public:
  using Done = std::function<void()>;

  MobileSync();
  ~MobileSync() override;  // waits for a run
  MobileSync(const MobileSync&) = delete;
  MobileSync& operator=(const MobileSync&) = delete;

  // Starts a run; false (nothing done) while one runs. `done` runs on the worker after
  // the run (errorText() is set; the run counts as running until it returns); it should
  // only queue the news to the UI thread.
  bool Start(MobileSyncJob job, Done done);
  bool running() const { return running_; }
  void Wait();
  // The last finished run's error text ("" = success).
  std::string errorText() const;

  bool ReleaseDatabase() override { return !running_; }
  void ReopenDatabase() override {}
  std::string HolderWords() const override {
    return "the mobile synchronization: it lets go once the transfer in progress has finished";
  }

 private:
  mutable std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::string error_;
};
