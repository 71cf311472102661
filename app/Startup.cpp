#include "app/Startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/CopyWords.h"
#include "app/HeldJobRows.h"
#include "app/LogFile.h"
#include "app/MessageBox.h"
#include "app/Profile.h"
#include "browser/ChromiumProfile.h"
#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Backup.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/DefinitionsRead.h"
#include "db/ResString.h"
#include "db/Schema.h"
#include "db/SqlText.h"
#include "db/StatsQueries.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/JobFiles.h"
#include "platform/Paths.h"
#include "reports/Formatting.h"

namespace {

constexpr int kTextMissingFiles = 391;
constexpr int kTextDamaged = 61292;
constexpr int kTextMissingBesideKept = 61302;
constexpr int kTextKeptCopyLine = 61311;
constexpr int kTextMoreKeptCopies = 61312;
constexpr int kTextNoKeptCopies = 61313;
constexpr int kTextDamagedRefused = 61441;
constexpr int kTextHoldsAll = 61442;
constexpr int kTextHoldsMost = 61443;
constexpr int kTextHoldsBeyond = 61444;
constexpr int kTextReadingCopies = 61445;
constexpr int kTextHoldsAllRead = 61465;
constexpr int kTextHoldsMostRead = 61466;
constexpr int kTextNotReadCancelled = 61467;
constexpr int kTextNotCompared = 61468;
constexpr int kTextHoldsMostUncompared = 61469;
constexpr int kTextNoStartsOnDamaged = 61370;
constexpr int kTextNoClosesOnDamaged = 61371;
constexpr int kTextClosesOnDamaged = 61372;
constexpr int kTextClosesOnMissing = 61373;
constexpr const char* kJournalCheck = "journalcheck.tmp";
constexpr int kSettingRates = 153;

}  // namespace

AppFolders DefaultAppFolders() {
  return {platform::DataDir(), platform::ResourceDir(), platform::ConfigDir()};
}

StartSwitches ParseStartSwitches(int argc, const char* const* argv) {
  StartSwitches s;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "/resetcurr") s.resetCurrencies = true;
    else if (arg == "/reindex") s.reindex = true;
    else if (arg == "/del") s.deleteSubAccounts = true;
    else if (arg == "/nodownload") s.noDownload = true;
  }
  return s;
}

// ---- database sink ----

void AppDatabaseUi::ShowError(const std::string& text) {
  if (!Boxes()) {
    Log(text);
    return;
  }
  ShowMessage(text, kCaptionError, MB_ICONERROR);
}

bool AppDatabaseUi::AskYesNo(const std::string& text) {
  if (!Boxes()) {
    Log(text);
    return false;
  }
  return ShowMessage(text, kCaptionError, MB_YESNO | MB_ICONERROR) == IDYES;
}

void AppDatabaseUi::CopyToClipboard(const std::string& text) {
  if (std::this_thread::get_id() == uiThread_) GetMessageBoxService().CopyToClipboard(text);
}

void AppDatabaseUi::Log(const std::string& line) { WriteLog(line); }

std::string FormatLoopExceptionText(int eventType, const std::string& what,
                                    const std::string& typeName) {
  char head[96];
  std::snprintf(head, sizeof head, "PWE: m=%x lp=%x wp=%x\r\nwnd=%x cls=", eventType, 0, 0, 0);
  return std::string(head) + "\r\nerr=" + what.substr(0, 1000) + "(" + typeName + ")";
}

// ---- the application ----

StatsApp::StatsApp(AppFolders folders, StartSwitches switches)
    : folders_(std::move(folders)),
      switches_(switches),
      folder_(platform::FolderText(folders_.dataDir)),
      db_(DbErrorPolicy::Report, &ui_) {}

StatsApp::~StatsApp() { ExitInstance(); }

bool StatsApp::ObtainKeys() {
  if (keys_) return true;
  const StartupProfile profile = ReadStartupProfile(folders_.configDir);
  language_ = profile.language;
  std::string key;
  try {
    key = ObtainInstallationKey(folders_.configDir, folders_.dataDir);
  } catch (const std::exception& e) {
    WriteLog(e.what());
    ShowMessage(e.what(), kCaptionError, MB_ICONERROR);
    return false;
  }
  keys_ = std::make_unique<FixedKeyProvider>(key, profile.definitionsKey,
                                             (folders_.configDir / kKeyFileName).string());
  return true;
}

bool StatsApp::PrepareNewInstallation() {
  std::error_code ec;
  if (!platform::EnsurePrivateDir(folders_.dataDir, ec)) {
    // A folder others may open, of another user, is neither made private nor used.
    ShowMessage(ec == std::errc::permission_denied
                    ? "The data folder " + folder_ +
                          " can be opened by other users and belongs to another user, so Zembo Stats"
                          " does not use it. Its owner can make it private with: chmod 700 " + folder_
                    : "Cannot create " + folder_ + ": " + ec.message(),
                kCaptionError, MB_ICONERROR);
    return false;
  }
  const std::string dbPath = folder_ + "stats.db";
  std::filesystem::file_status link = std::filesystem::symlink_status(dbPath, ec);
  if (std::filesystem::is_symlink(link) && !std::filesystem::exists(dbPath, ec)) {
    // A link whose file is missing (a disk not mounted, a moved folder) is not a new
    // installation: nothing is made in its place.
    const std::filesystem::path target = std::filesystem::read_symlink(dbPath, ec);
    ShowMessage(dbPath + " is a symbolic link to " + target.string() +
                    ", which cannot be opened. Make the file available there, or remove the link.",
                kCaptionError, MB_ICONERROR);
    return false;
  }
  // A replacement a kill stopped is finished before anything is opened or made.
  for (const char* name : {"stats.db", "zembo.edf"})
    for (std::string& line : FinishInterruptedReplace(folder_, name)) recovered_.push_back(std::move(line));
  for (std::string& line : RemoveStaleLeftovers(folder_)) recovered_.push_back(std::move(line));
  if (!platform::FileExists(dbPath)) {
    // Databases a restore set aside are beside it: not a new installation.
    if (const std::string kept = KeptDatabases(); !kept.empty()) {
      OfferRestore(FormatResString(kTextMissingBesideKept, {dbPath, kept, folder_, KeptCopiesText(), kept}),
                   FormatResString(kTextClosesOnMissing, {dbPath}));
      return false;
    }
    const std::string error = CreateStatsDatabase(folder_, *keys_);
    if (!error.empty()) {
      ShowMessage(error, kCaptionError, MB_ICONERROR);
      return false;
    }
    newInstallation_ = true;
  }
  const std::filesystem::path edf = folders_.dataDir / "zembo.edf";
  const std::filesystem::path shipped = folders_.resourceDir / "zembo.edf";
  if (!std::filesystem::exists(edf, ec) && std::filesystem::is_regular_file(shipped, ec)) {
    // The copy is this user's file, private like the rest of the folder.
    std::filesystem::copy_file(shipped, edf, ec);
    if (!ec) std::filesystem::permissions(edf, std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write, ec);
    if (ec) {
      std::error_code ignored;
      std::filesystem::remove(edf, ignored);
      ShowMessage("Cannot copy " + shipped.string() + " to " + edf.string() + ": " + ec.message(),
                  kCaptionError, MB_ICONERROR);
      return false;
    }
  }
  return true;
}

void StatsApp::SettleLastRun() {
  // Only this process runs on the folder now: a job row still "running" lost its
  // process with the last run, or the end it reported was held (its disk full) and is
  // gone: its outcome was not kept, which is no failure. A row whose end the last run
  // held for this database is not one of them: the jobs write it as it was. Held rows
  // that do not read, or were held for another database, leave their files (logged).
  const std::int64_t now = NowMilliseconds();
  const HeldJobRowsPlaces places = HeldJobRowsFiles(folders_.dataDir);
  std::vector<std::string> refused;
  HeldJobRowsState held = ReadHeldJobRows(places, DatabaseIdentity(folder_ + "stats.db"), db_.secretKey(), refused);
  for (const std::string& line : refused) WriteLog(line);
  if (!refused.empty()) {
    ++held.serial;
    WriteHeldJobRows(places, held, db_.secretKey());
  }
  std::string ended;
  for (const auto& [id, row] : held.rows)
    if (row.columns & CJobItem::kResult) ended += (ended.empty() ? "" : ",") + std::to_string(id);
  const std::string running = "result=2" + (ended.empty() ? std::string() : " AND job_id NOT IN (" + ended + ")");
  std::string jobs;
  QStatement st(&db_, "SELECT job_id, account_id FROM [job] WHERE " + running);
  while (st.IsPrepared() && st.Step() == 1) {
    std::int64_t job = 0, account = 0;
    st.GetInt64(st.GetInt64(0, job), account);
    jobs += (jobs.empty() ? "" : ", ") + std::to_string(job) + " (account " + std::to_string(account) + ")";
  }
  st.Finalize();
  if (!db_.Execute("UPDATE [job] SET result=" + std::to_string(kJobResultNotKept) + ", endTime=" + std::to_string(now) +
                   " WHERE " + running))
    WriteLog("#jrs");
  else if (!jobs.empty())
    WriteLog("Jobs still running when the last run ended, their outcome not kept: " + jobs);
  for (const std::filesystem::path& left : browser::SweepStaleProfiles(platform::JobFolder(folders_.dataDir)))
    WriteLog(browser::LeftFolderText(left));
  platform::RemoveViewedCopies(folders_.dataDir);
}

bool StatsApp::CheckDamage() {
  const std::string problem = QuickCheck(db_);
  if (problem.empty()) return true;
  if (!restoreOffered_) WriteLog("stats.db: quick_check: " + problem);
  OfferRestore(DamagedText(problem, true), {});
  return false;
}

std::string StatsApp::DamagedText(const std::string& problem, bool opened) {
  return FormatResString(kTextDamaged, {folder_ + "stats.db", DamageWords(problem), folder_, KeptCopiesText()}) + " " +
         LoadResString(opened ? kTextNoStartsOnDamaged : kTextNoClosesOnDamaged);
}

void StatsApp::OfferUnopenedRestore(const std::string& problem) {
  if (!restoreOffered_) WriteLog("stats.db: " + problem);
  OfferRestore(DamagedText(problem, false),
               FormatResString(kTextClosesOnDamaged, {folder_ + "stats.db", DamageWords(problem)}));
}

void StatsApp::OfferRestore(const std::string& text, const std::string& ending) {
  damaged_ = true;
  // Asked once a run: after a restore the user declined, a file that opens is used.
  const bool ask = !restoreOffered_;
  if (ask) {
    restoreOffered_ = true;
    restoreAtStart_ = ShowMessage(text, kCaptionError, MB_YESNO | MB_ICONERROR) == IDYES;
  }
  if (restoreAtStart_ || ending.empty()) return;
  // The start ends, and says so (No too: the question only said what No would do).
  // Logged first: a kill while the box is open keeps the line.
  StartLog();
  WriteLog(ending);
  ShowMessage(ending, kCaptionError, MB_ICONERROR);
}

void StatsApp::StartLog() {
  SetLogFilePath(folder_ + "log.txt");
  // Once a run: a start again after the restore offered keeps what the first one logged.
  if (!logCreated_) logCreated_ = CreateLogFile(folder_ + "log.txt");
  for (const std::string& line : recovered_) WriteLog(line);
  recovered_.clear();
}

std::string StatsApp::KeptDatabases() const {
  std::string names = platform::FileExists(folder_ + "stats.db.bak") ? "stats.db.bak" : "";
  for (const KeptCopy& copy : KeptCopies(folder_))
    if (copy.kind == KeptKind::kReplaced || copy.kind == KeptKind::kDamaged)
      names += (names.empty() ? "" : ", ") + copy.name;
  return names;
}

std::string StatsApp::KeptCopiesText() {
  constexpr std::size_t kListed = 12;
  const std::vector<KeptCopy> copies = KeptCopies(folder_);
  seen_ = {};
  if (copies.empty()) return LoadResString(kTextNoKeptCopies);
  const std::string key = keys_->DatabaseKey();
  std::vector<std::string> paths;
  for (const KeptCopy& copy : copies) paths.push_back(folder_ + copy.name);
  // Every copy read whole once, each within the bounds of a read (CopyReadLimits: the
  // work a file of its size needs, the items kept of all of them together), with a
  // progress box when that takes a while; what a restore would refuse is no copy to lead
  // to. Cancelled, nothing is read again: the copies read before say what they hold, the
  // others that they were not read.
  std::unique_ptr<CopiesCompared> compared;
  std::vector<std::string> damage(paths.size());
  bool cancelled = false;
  RunWork(LoadResString(kTextReadingCopies), [&](const WorkProgress& progress) {
    compared = std::make_unique<CopiesCompared>(paths, key, progress);
    cancelled = compared->cancelled();
    for (std::size_t i = 0; i < paths.size() && !cancelled; ++i)
      if (copies[i].kind == KeptKind::kDamaged && compared->contents(i).read)
        damage[i] = CopyDamage(paths[i], key, [&] { return !progress(1.0); }, &cancelled);
  });
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (!damage[i].empty()) WriteLog(copies[i].name + ": integrity_check: " + damage[i]);
  std::vector<std::size_t> restorable;
  std::vector<std::string> notCompared;
  bool allRead = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (compared->contents(i).read && damage[i].empty() && !cancelled) restorable.push_back(i);
    if (!compared->compared(i) || !damage[i].empty() || cancelled) allRead = false;
    if (compared->contents(i).read && !compared->compared(i)) notCompared.push_back(copies[i].name);
  }
  const CopiesCompared::Lead lead = compared->LeadAmong(restorable);
  // Of one copy alone there is nothing to compare it with, so its line says nothing of it.
  const bool compare = restorable.size() > 1;
  std::vector<bool> cancelledRead(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    cancelledRead[i] = !compared->finished(i) || (cancelled && copies[i].kind == KeptKind::kDamaged && damage[i].empty());
  std::vector<std::size_t> order;
  if (lead.file) order.push_back(*lead.file);
  for (std::size_t i = 0; i < paths.size() && order.size() < kListed; ++i)
    if (!lead.file || i != *lead.file) order.push_back(i);
  std::string text;
  for (const std::size_t i : order) {
    std::string holds = cancelledRead[i]   ? LoadResString(kTextNotReadCancelled)
                        : damage[i].empty() ? CopyContentsWords(compared->contents(i))
                                            : FormatResString(kTextDamagedRefused, {DamageWords(damage[i])});
    if (lead.file && i == *lead.file) {
      if (compare)
        holds = FormatResString(!lead.compared   ? kTextHoldsMostUncompared
                                : lead.holdsAll ? (allRead ? kTextHoldsAll : kTextHoldsAllRead)
                                                : (allRead ? kTextHoldsMost : kTextHoldsMostRead),
                                {holds});
      seen_.lead = copies[i].name;
    }
    const std::string line = FormatResString(
        kTextKeptCopyLine,
        {copies[i].name, KeptKindWords(copies[i].kind), FormatLocalDateTime(copies[i].modified / 1000000000), holds});
    seen_.lines[copies[i].name] = line;
    text += (text.empty() ? "" : "\r\n") + line;
  }
  if (copies.size() > kListed) text += "\r\n" + FormatResString(kTextMoreKeptCopies, {std::to_string(copies.size() - kListed)});
  for (const auto& [other, held] : lead.beyond)
    text += "\r\n" + FormatResString(kTextHoldsBeyond, {copies[other].name, HeldItemsWords(held), seen_.lead});
  if (!notCompared.empty()) {
    std::string names;
    for (std::size_t i = 0; i < notCompared.size(); ++i)
      names += (i == 0 ? "" : i + 1 == notCompared.size() ? " and " : ", ") + notCompared[i];
    text += "\r\n" + FormatResString(kTextNotCompared, {names});
  }
  return text;
}

std::string StatsApp::DamageBesideJournal() {
  // A folder of the data folder (one program runs on it), as a kill may have left it.
  const std::filesystem::path dir = folders_.dataDir / kJournalCheck;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  bool copied = std::filesystem::create_directory(dir, ec) &&
                ::chmod(dir.c_str(), 0700) == 0;
  for (const char* name : {"stats.db", "stats.db-journal", "zembo.edf"})
    copied = copied && std::filesystem::copy_file(folders_.dataDir / name, dir / name, ec);
  std::string problem;
  if (copied) {
    CStatsData copy(DbErrorPolicy::Report, &ui_);
    const std::string error = copy.Open(platform::FolderText(dir), *keys_);
    problem = error.empty() ? QuickCheck(copy) : copy.damage();
  } else {
    recovered_.push_back("stats.db-journal: no copy to check it on (" + (ec ? ec.message() : "chmod") +
                         "), opened as SQLite recovers it");
  }
  std::filesystem::remove_all(dir, ec);
  return problem;
}

void StatsApp::AddDemoAccount() {
  const char* site = std::getenv("ZEMBO_DEMO_SITE");
  if (!site || !*site) return;
  // The table shop of the default definitions on the local test site's demo logins:
  // once in the download window, once on the helper engine (with its sub-accounts).
  struct Demo {
    std::int64_t program;
    const char* name;
    const char* login;
    const char* pass;
  };
  static constexpr Demo kDemos[] = {{111, "Table shop (demo)", "tabledemo", "table-pass-1"},
                                    {701, "Table shop, helper engine (demo)", "tabledemo2", "table-pass-2"}};
  bool added = false;
  if (db_.Execute("BEGIN IMMEDIATE")) {
    added = true;
    for (const Demo& d : kDemos) {
      const std::int64_t id = AddAccount(db_, true, GetTodayDay(-8) - 30, d.name, d.program);
      added = added && id != 0 && SetAccParam(db_, "login", d.login, false, id) &&
              SetAccParam(db_, "pass", d.pass, false, id) && SetAccParam(db_, "site", site, false, id);
    }
    added = added && db_.Execute("COMMIT");
    if (!added) db_.RollbackIfActive();
  }
  WriteLog(added ? std::string("Demo accounts added for ") + site
                 : std::string("The demo accounts could not be added"));
}

bool StatsApp::OpenDatabase() {
  const std::string error = db_.Open(folder_, *keys_);
  if (error.empty()) {
    damaged_ = false;  // the file open now is not the one found damaged
    ui_.ForgetShownErrors();
    return true;
  }
  ShowMessage(error, kCaptionError, MB_ICONERROR);
  return false;
}

bool StatsApp::OpenAtStart() {
  // A journal beside the file is played into it (or dropped) by the first read-write
  // open. Beside a damaged file it stays as it is, with the file, until a restore keeps
  // both: the file is not opened, and the restore is offered before the window.
  const std::string journal = folder_ + "stats.db-journal";
  if (platform::FileExists(journal) && platform::NotAFileKind(journal).empty()) {
    if (const std::string problem = DamageBesideJournal(); !problem.empty()) {
      OfferUnopenedRestore(problem);
      return false;
    }
  }
  const std::string error = db_.Open(folder_, *keys_);
  if (error.empty()) return true;
  if (db_.damage().empty()) {
    // Logged first: a kill while the box is open keeps the line.
    WriteLog(error);
    ShowMessage(error, kCaptionError, MB_ICONERROR);
  } else {
    // Damaged past opening: the restore is still offered, before the window.
    OfferUnopenedRestore(db_.damage());
  }
  return false;
}

bool StatsApp::InitInstance() {
  SetDatabaseUi(&ui_);
  exitCode_ = 1;
  restoreAtStart_ = false;
  // This run's log is begun before anything can end the start, in a data folder that is
  // private (one that is not is said by PrepareNewInstallation, and nothing is made in it).
  if (std::error_code ec; platform::EnsurePrivateDir(folders_.dataDir, ec)) StartLog();
  if (!ObtainKeys() || !PrepareNewInstallation() || !OpenAtStart()) return false;

  StartLog();
  if (::geteuid() == 0) {
    // Chromium will not start as root with its sandbox: every job runs without it.
    std::fprintf(stderr, "%s\n",
                 "Zembo Stats runs as root: the browser's sandbox is off for every download. "
                 "Run it as your own user.");
  }
  // A damaged database is named before anything reads it; the restore the user asks
  // for comes before anything else (the caller runs it, then starts again).
  if (!CheckDamage() && restoreAtStart_) {
    db_.Close();
    return false;
  }
  // The definitions read whole: damage anywhere in them is named with its remedy. The
  // statistics stay usable; a download whose program does not read fails in words.
  if (const std::string problem = DefinitionsProblems(db_.handle()); !problem.empty()) {
    // The log keeps what SQLite's check found; the box says it in words.
    WriteLog(DamagedDefinitionsText(db_.handle(), problem));
    ShowMessage(DamagedDefinitionsText(db_.handle(), DamageWords(problem)), kCaptionError, MB_ICONERROR);
  }
  if (newInstallation_) AddDemoAccount();
  if (!db_.encrypted()) {
    // Backed up, then encrypted in place; a backup that cannot be made leaves the file
    // plain for this run (logged), a failed rekey is logged as "#dbee".
    const std::string error = EncryptPlainDatabase(db_, folder_, *keys_);
    if (!error.empty()) {
      ShowMessage(error, kCaptionError, MB_ICONERROR);
      return false;
    }
  }

  exitCode_ = 0;
  if (switches_.resetCurrencies) {
    ResetCurrencies();
    return false;
  }
  LoadCurrencies(db_);
  CStatInfoItem rates;
  if (rates.LoadWhere(db_, MakeIdCondition("statinfo_id", kSettingRates)))
    LoadSavedExchangeRates(rates.sivalue);
  if (switches_.reindex) {
    if (db_.Execute("reindex")) ShowMessageBox({}, "OK", MB_OK);
    return false;
  }

  SetResStringLanguages(language_, 1033);
  // An account of "Add Program" whose properties were still open when the last run
  // ended (a crash or a kill) has no login yet: it goes, as a cancel would have it go.
  if (!DropDraftAccounts(db_)) WriteLog("#drft");

  LoadSettings(settings_, db_);
  if (switches_.deleteSubAccounts) {
    DeleteSubAccountsRun();
    return false;
  }
  CheckInstallation();
  SettleLastRun();
  if (AddMissingGroupAccounts(db_, false) != 0) {
    ShowMessageRes(kTextDatabaseError, kCaptionError, MB_ICONERROR);
    exitCode_ = 1;
    return false;
  }
  return true;
}

void StatsApp::ExitInstance() {
  db_.Close();
  SetDatabaseUi(nullptr);
}

void StatsApp::ResetCurrencies() {
  CStatInfoList list;
  list.LoadWhere(db_, MakeIdCondition("statinfo_id", kSettingRates));
  // The rate table before any rates are loaded: empty.
  SetSettingText(list, kSettingRates, CExchangeRates{}.Serialize());
  SaveStatInfoList(list, db_, MakeIdCondition("statinfo_id", kSettingRates), true);
  ShowMessageBox({}, "OK", MB_OK);
}

void StatsApp::DeleteSubAccountsRun() {
  QStatement st(&db_,
                "SELECT  m.account_id, m.aname,(SELECT  COUNT(*) FROM account as sa WHERE "
                "sa.account_id=m.account_id AND  LENGTH(sa.subval)>0) as subcnt FROM account as m "
                "WHERE m.accitem_id=m.account_id ORDER BY subcnt DESC ");
  struct Row {
    std::int64_t accountId = 0;
    std::string name;
    std::int64_t count = 0;
  };
  std::vector<Row> rows;
  while (st.IsPrepared() && st.Step() == 1) {
    Row r;
    st.GetInt64(st.GetText(st.GetInt64(0, r.accountId), r.name), r.count);
    rows.push_back(std::move(r));
  }
  st.Finalize();
  std::string listing;
  bool cancelled = false;
  for (const Row& r : rows) {
    listing += r.name + " : " + std::to_string(r.count);
    if (!cancelled && r.count > 0) {
      const int answer = ShowMessageBox(
          {}, "Delete " + std::to_string(r.count) + " subprograms for " + r.name,
          MB_YESNOCANCEL | MB_ICONWARNING);
      if (answer == IDYES) {
        DeleteSubAccounts(db_, r.accountId);
        listing += " *";
      } else if (answer == IDCANCEL) {
        cancelled = true;
      }
    }
    listing += "\r\n";
  }
  SaveBufferToFile(folder_ + "zembo.log", listing);
}

DatabaseReplaceContext StatsApp::ReplaceContext(std::function<void()> closeWindow) {
  DatabaseReplaceContext context;
  context.folder = folder_;
  context.closeDatabase = [this] { db_.Close(); };
  context.openDatabase = [this] { return OpenDatabase(); };
  context.addMissingGroupAccounts = [this] { return AddMissingGroupAccounts(db_, true); };
  context.closeWindow = std::move(closeWindow);
  if (keys_) context.keyFile = keys_->KeyFilePath();
  // A damaged database is set aside under a name of its own, never deleted.
  if (damaged_) {
    context.keepReplacedAs = NewKeptName(folder_, KeptKind::kDamaged);
    context.keepDamaged = true;
  }
  // Before the window the file found damaged did not open: there is none to go on with.
  context.startUp = !db_.IsOpen();
  return context;
}

std::string StatsApp::CheckInstallation() {
  const std::filesystem::path listFile = folders_.resourceDir / "files.lst";
  std::string missing;
  std::string text;
  if (ReadFileToString(text, listFile.string()) != 0) {
    missing = listFile.string();
  } else {
    text = ToValidUtf8(text);
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string name = text.substr(pos, end - pos);
      if (!name.empty() && name.back() == '\r') name.pop_back();
      pos = end + 1;
      if (name.empty()) continue;
      std::error_code ec;
      if (!std::filesystem::exists(folders_.resourceDir / name, ec)) missing += name + "\r\n";
    }
  }
  if (!missing.empty())
    ShowMessage(LoadResString(kTextMissingFiles) + missing, kCaptionError, MB_ICONERROR);
  return missing;
}
