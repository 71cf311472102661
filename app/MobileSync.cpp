/*
 * Takes a snapshot of settings, keys and tree states, then builds one data file per configured
 * group and sends it by FTP or HTTP from a worker thread. RunMobileSync opens its own connection
 * and hands each group to BuildAndUploadMobileData, which builds the file and picks the target by
 * setting 149. Errors travel up this chain as text, with an empty string for success, and a
 * std::exception is turned into such text before it can leave the thread. MobileSync owns the
 * thread: running_ admits one run at a time, and mutex_ guards the stored error text.
 */
#include "app/MobileSync.h"

#include <algorithm>
#include <ctime>
#include <exception>

#include "app/AboutInfo.h"
#include "app/MobileData.h"
#include "app/ServiceRequest.h"
#include "db/DayNumber.h"
#include "db/MultipartForm.h"
#include "db/Numbers.h"
#include "db/ProgramItems.h"
#include "db/ResString.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"
#include "download/TextFields.h"

namespace {

constexpr int kStringAll = 159;
constexpr int kStringCannotOpen = 61213;  // "Cannot open %s"
constexpr int kStringNoService = 24600;
constexpr int kStringLastSync = 189;

// Sent in this order after each "zbdata.dat" by the FTP path, read from job.pageDir. The service
// path does not use them.
const char* const kPageFiles[] = {"index.html", "zbicons.png", "loader.gif"};

constexpr const char* kNothingUploaded = "Nothing was uploaded: none of the mobile groups exists any more";

// False stands for a statement that cannot be prepared as well as for a missing row; `name` is
// written only when the result is true.
bool LoadGroupName(CStatsData& db, std::int64_t group, std::string& name) {
  QStatement st(&db, "SELECT gname FROM [group] WHERE group_id=?");
  if (!st.IsPrepared()) return false;
  st.BindInt64(0, group);
  if (st.Step() != 1) return false;
  st.GetText(0, name);
  return true;
}

// The lines of an answer body: LF separated, a CR before the LF dropped.
std::vector<std::string> Lines(const std::string& body) {
  // "5\r\nBad%20login\n" gives "5" and "Bad%20login": the final LF adds no empty line, because
  // start then equals the size. An empty body gives no lines at all, which ParseMobileUploadAnswer
  // tells apart from an empty first line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(ToValidUtf8(line));
    start = end + 1;
  }
  return lines;
}

// Sends the data file first and then the page files one by one, each in a call of its own. The
// first failure ends the upload, and nothing here removes what was already sent.
std::string UploadByFtp(const MobileSyncJob& job, const std::string& folder, const std::string& data) {
  platform::FtpTarget target = MobileFtpTarget(job.settings);
  target.folder = folder;
  platform::FtpResult r = platform::FtpUpload(target, {{"zbdata.dat", data}});
  if (!r.ok()) return r.errorText;
  for (const char* name : kPageFiles) {
    const std::filesystem::path path = job.pageDir / name;
    std::string bytes;
    if (ReadFileToString(bytes, path.string()) != 0) {
      std::string text = LoadResString(kStringCannotOpen);
      // If the string resource has no "%s", the path is appended after a space, so the message
      // names the file either way.
      const std::size_t at = text.find("%s");
      return at == std::string::npos ? text + " " + path.string() : text.replace(at, 2, path.string());
    }
    r = platform::FtpUpload(target, {{name, std::move(bytes)}});
    if (!r.ok()) return r.errorText;
  }
  return {};
}

std::string UploadToService(const MobileSyncJob& job, const std::string& data) {
  const ServiceAccount service = GetServiceAccount(job.settings);
  // Checked before the form is built, so login and password go nowhere when no service is set up.
  if (!service.configured()) return LoadResString(kStringNoService);
  CMultipartForm form;
  form.AddField("login", service.login);
  form.AddField("pass", service.password);
  form.AddField("pv", kProductVersion);
  form.AddField("data", data);
  form.Finish();
  const platform::HttpResponse response =
      PostServiceRequest(service, "php/mobileup.php", {form.GetContentTypeHeader()}, form.GetBody());
  if (!response.ok()) return ServiceErrorText(response);
  return ParseMobileUploadAnswer(response);
}

}  // namespace

std::map<std::int64_t, int> CollectDownloadStates(const std::list<CProgramItem>& lines) {
  std::map<std::int64_t, int> states;
  std::function<void(const std::list<CProgramItem>&)> walk = [&](const std::list<CProgramItem>& level) {
    for (const CProgramItem& line : level) {
      // A parent is stored before its sub-lines. If an item id occurs twice, the line visited last
      // decides its state.
      states[line.info.account.accitem_id] = line.downloadState;
      walk(line.subItems);
    }
  };
  walk(lines);
  return states;
}

MobileSyncJob MakeMobileSyncJob(const std::string& folder, const KeyProvider& keys,
                                const CStatInfoList& settings, std::map<std::int64_t, int> states,
                                const std::filesystem::path& resourceDir) {
  MobileSyncJob job;
  job.folder = folder;
  // The keys are copied as text so that the worker can build a FixedKeyProvider of its own and
  // never touches the caller's provider.
  job.databaseKey = keys.DatabaseKey();
  job.definitionsKey = keys.DefinitionsKey();
  job.settings = settings;
  job.states = std::move(states);
  job.pageDir = resourceDir / "mobile";
  return job;
}

std::string MobileFolderName(std::string_view groupName) {
  std::string out(groupName);
  // Working byte by byte cannot damage UTF-8 text: the replaced characters are all ASCII, and the
  // bytes of longer sequences are all 0x80 or above. "A/B: new" becomes "A_B_ new".
  for (char& c : out)
    if (c == '\\' || c == '/' || c == '>' || c == '<' || c == ':' || c == '|' || c == '?' || c == '*' || c == '"')
      c = '_';
  return out;
}

std::string MobileTargetFolder(const std::string& base, bool perGroup, const std::string& groupFolder) {
  if (!perGroup) return base;
  std::string folder = base;
  // "/www" with "Sales" gives "/www/Sales". An empty base gives plain "Sales", since a leading '/'
  // would turn it into an absolute path.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + groupFolder;
}

platform::FtpTarget MobileFtpTarget(const CStatInfoList& settings) {
  platform::FtpTarget t;
  std::string host = GetSettingText(settings, 139);
  // rfind with position 0 tests only the start of the string. The comparison is case-sensitive.
  if (host.rfind("ftps://", 0) == 0) {
    t.tls = true;
    host.erase(0, 7);
  } else if (host.rfind("ftp://", 0) == 0) {
    host.erase(0, 6);
  }
  const std::size_t slash = host.find('/');
  if (slash != std::string::npos) host.erase(slash);
  t.host = host;
  t.port = GetSettingInt(settings, 140, 21);
  t.user = GetSettingText(settings, 141);
  t.password = GetSettingText(settings, 142);
  return t;
}

std::string ParseMobileUploadAnswer(const platform::HttpResponse& response) {
  std::string error = response.status != 200 ? "Error " + std::to_string(response.status) : std::string();
  const std::vector<std::string> lines = Lines(response.body);
  // Tested before the status is used, so a 500 with an empty body reads "No response", while a 500
  // whose first line is "1" reads "Error 500".
  if (lines.empty()) return "No response";
  if (lines[0] == "1") return error;
  // The cut comes before the decoding, so the limit counts encoded text: a "%20" uses up three of
  // the 1000.
  if (lines[0] == "5") return lines.size() > 1 ? UrlDecode(CutCodePoints(lines[1], 1000)) : std::string();
  return lines[0];
}

std::string BuildMobileDataFile(CStatsData& db, const MobileSyncJob& job, std::int64_t group) {
  std::vector<CItemDesc> items;
  LoadProgramItems(db, items, false, 0, group);
  MobileDataContext context;
  // The context only points at the job's settings and states, so the job must stay alive and
  // unchanged until the text is built.
  context.settings = &job.settings;
  context.today = GetTodayDay(GetSettingInt(job.settings, 108, -8));
  context.now = CurrentTime();
  context.states = &job.states;
  const std::string text = BuildMobileDataText(db, items, context);
  return EncodeMobileDataFile(text, GetSettingText(job.settings, 136), job.nonce);
}

std::string BuildAndUploadMobileData(CStatsData& db, const MobileSyncJob& job, bool perGroup,
                                     std::int64_t group, bool* uploaded) {
  try {
    // A group that is gone uploads nothing: its empty file would replace what the phone
    // shows, on either target.
    std::string groupFolder = LoadResString(kStringAll);
    // The lookup runs even when perGroup is false, because it is also the test that the group
    // still exists. Group -1 needs no row and keeps the kStringAll name.
    if (group != -1) {
      std::string name;
      if (!LoadGroupName(db, group, name)) return {};
      if (perGroup) groupFolder = MobileFolderName(name);
    }
    const std::string data = BuildMobileDataFile(db, job, group);
    // An unset 149 counts as 1 and means FTP; any other value means the service. The folder
    // matters to FTP only, as the service receives just the data.
    const std::string error =
        GetSettingInt(job.settings, 149, 1) != 1
            ? UploadToService(job, data)
            : UploadByFtp(job, MobileTargetFolder(GetSettingText(job.settings, 143), perGroup, groupFolder), data);
    // Only ever set to true, never reset, so one flag can gather the result over several groups.
    if (error.empty() && uploaded) *uploaded = true;
    return error;
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string RunMobileSync(const MobileSyncJob& job) {
  FixedKeyProvider keys(job.databaseKey, job.definitionsKey);
  CStatsData db;
  const std::string opened = db.Open(job.folder, keys);
  if (!opened.empty()) return opened;
  std::vector<int> groups = GetSetting138List(job.settings);
  // With -1 as the only entry the loop runs once with perGroup false, so the file lands in the
  // base folder. A single configured group does the same. Groups that are gone still count: with
  // two listed and one deleted, the other keeps its sub-folder.
  if (groups.empty()) groups = {-1};
  std::string error;
  bool uploaded = false;
  for (int g : groups) {
    const std::string e = BuildAndUploadMobileData(db, job, groups.size() > 1, g, &uploaded);
    if (!e.empty()) error = e;  // the last failure is shown; a later success keeps it
  }
  db.Close();
  // A deleted group returns "" like a success. If groups 4 and 9 are both gone, only the unset
  // flag keeps the run from looking successful.
  if (error.empty() && !uploaded) return kNothingUploaded;
  return error;
}

MobileSyncMark GetMobileSyncMark(bool on, std::int64_t lastSync, const std::string& lastError) {
  if (!on) return MobileSyncMark::Off;
  // Tested before the error text, so without a time any error text is ignored.
  if (lastSync == 0) return MobileSyncMark::On;
  return lastError.empty() ? MobileSyncMark::Synced : MobileSyncMark::Failed;
}

std::string FormatMobileSyncOutcome(const MobileSyncOutcome& outcome) {
  return FormatInt64(outcome.time) + " " + outcome.error;
}

MobileSyncOutcome ParseMobileSyncOutcome(std::string_view text) {
  MobileSyncOutcome outcome;
  // Only the first space separates, so the error may contain more: "1700000000 Error 500" gives
  // the time 1700000000 and "Error 500". A negative time becomes 0, and with time 0 the error text
  // is dropped.
  const std::size_t space = text.find(' ');
  outcome.time = std::max<std::int64_t>(0, ParseInt64Prefix(text.substr(0, space)));
  if (outcome.time != 0 && space != std::string_view::npos) outcome.error = text.substr(space + 1);
  return outcome;
}

std::string LastSyncTip(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto two = [](int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); };
  std::string text = LoadResString(kStringLastSync);
  // Each pass removes one "%H" and puts in two digits, which cannot form a new one, so the loop
  // ends. Hour 7 becomes "07".
  for (std::size_t at; (at = text.find("%H")) != std::string::npos;) text.replace(at, 2, two(tm.tm_hour));
  for (std::size_t at; (at = text.find("%M")) != std::string::npos;) text.replace(at, 2, two(tm.tm_min));
  return text;
}

// ---- MobileSync ----

MobileSync::MobileSync() { DatabaseConnections().Register(this); }

// The wait comes first because the worker uses this object's members. Until it ends the object
// stays registered and goes on refusing a database replacement.
MobileSync::~MobileSync() {
  Wait();
  DatabaseConnections().Unregister(this);
}

bool MobileSync::Start(MobileSyncJob job, Done done) {
  bool expected = false;
  // Test and claim are one atomic step, so two callers cannot both start a run. thread_ itself has
  // no lock, so Start and Wait must not overlap.
  if (!running_.compare_exchange_strong(expected, true)) return false;
  // A finished thread stays joinable until joined, and assigning to a joinable std::thread
  // terminates the program.
  if (thread_.joinable()) thread_.join();  // the previous run has ended
  thread_ = std::thread([this, job = std::move(job), done = std::move(done)] {
    std::string error;
    try {
      error = RunMobileSync(job);
    } catch (const std::exception& e) {
      error = e.what();
    }
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
    }
    // Called after the lock is released, so `done` may read errorText(). It must not call Wait(),
    // which would join its own thread, nor throw, since it is outside the try block. A Start()
    // from inside it returns false because running_ is still true.
    if (done) done();
    running_ = false;
  });
  return true;
}

void MobileSync::Wait() {
  if (thread_.joinable()) thread_.join();
}

// Returns a copy made under the lock. While a run goes on, this is still the text of the run
// before.
std::string MobileSync::errorText() const {
  std::lock_guard lock(mutex_);
  return error_;
}
