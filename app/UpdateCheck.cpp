#include "app/UpdateCheck.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "app/MessageBox.h"
#include "app/ServiceRequest.h"
#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/Jobs.h"
#include "db/Numbers.h"
#include "db/ResString.h"
#include "db/SqlText.h"
#include "db/StatInfo.h"
#include "db/StatsData.h"

extern char** environ;

namespace {

constexpr int kStringJobsRunning = 61220;   // "Some affiliate programs are downloading"
constexpr int kStringUpdated = 61241;       // "Programs were succesfully updated"
constexpr int kStringUpgradeAsk = 61219;
constexpr int kStringAddPrograms = 168;
constexpr int kStringNewPrograms = 167;     // "%d new programs were added ..."
constexpr int kStringLanguage = 327;
constexpr int kStringNoService = 24600;
constexpr int kStringNoKey = 24601;
constexpr int kCaptionZembo = 57344;
constexpr int kSettingRates = 153;
constexpr int kSettingLastDefinitions = 132;

std::string WithNumber(std::string text, const std::string& number) {
  const std::size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, number);
  return text;
}

// Definitions in place: currencies and rates, the list, and setting 132. Returns the
// earlier value of 132 and the number of programs added since then.
void AfterNewDefinitions(UpdateHost& host, const UpdateAnswer& answer, std::int64_t& prev, int& added) {
  CStatsData& db = host.Database();
  CStatInfoList& settings = host.Settings();
  LoadCurrencies(db);
  if (settings.Find(kSettingRates) >= 0) LoadSavedExchangeRates(GetSettingText(settings, kSettingRates));
  std::string serialized;
  std::string error;
  try {
    error = ApplyRatesText(db, answer.extra, serialized);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error.empty()) SetSettingText(settings, kSettingRates, serialized);
  else ShowMessageBox({}, error, MB_OK);
  host.RefreshAccountList();
  prev = ParseInt64Prefix(GetSettingText(settings, kSettingLastDefinitions));
  SetSettingInt64(settings, kSettingLastDefinitions, GetLastDefinitionsChange(db));
  SaveStatInfoList(settings, db, "1", true);
  added = 0;
  if (prev != 0) added = CountNewPrograms(db, prev, GetSettingInt(settings, 130, 0) == 1);
  if (added == 0) ShowMessageRes(kStringUpdated, kCaptionZembo, MB_ICONINFORMATION);
}

}  // namespace

std::vector<std::string> UpdaterCommandLine(const std::string& path) {
  return {path, "/SILENT", "/LANG=" + LoadResString(kStringLanguage)};
}

int SpawnUpdater(const std::vector<std::string>& argv) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the updater outlives this program and waits for it to end.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

void CheckForUpdate(UpdateHost& host, const std::string& publicKeyHex) {
  const bool armed = host.SchedulerArmed();
  host.StopScheduler();
  auto rearm = [&] {
    if (armed) host.StartScheduler();
  };
  if (host.JobsRunning()) {
    ShowMessageRes(kStringJobsRunning, kCaptionError, MB_ICONERROR);
    rearm();
    return;
  }
  const ServiceAccount service = GetServiceAccount(host.Settings());
  if (!service.configured() || publicKeyHex.empty()) {
    ShowMessageRes(service.configured() ? kStringNoKey : kStringNoService, kCaptionError, MB_ICONERROR);
    rearm();
    return;
  }

  UpdateDownload::Request request;
  request.service = service;
  request.mode = kUpdateDefinitions;
  request.file = host.Folder() + kDefinitionsDownload;
  request.publicKeyHex = publicKeyHex;
  UpdateAnswer answer;
  if (!host.RunDownload(request, answer)) {
    rearm();
    return;
  }

  std::int64_t prev = 0;
  int added = 0;
  if (answer.success && answer.answer == 1) {
    if (!host.ReplaceDefinitions(request.file.string())) return;  // it reported and closes the program
    AfterNewDefinitions(host, answer, prev, added);
  } else if (answer.success && answer.answer == 7) {
    const std::string ask = LoadResString(kStringUpgradeAsk);
    if (ShowMessage(ask, kCaptionProgram, MB_YESNO | MB_ICONQUESTION) == IDYES) {
      UpdateDownload::Request upgrade = request;
      upgrade.mode = kUpdateProgram;
      upgrade.file = host.Folder() + kProgramDownload;
      UpdateAnswer got;
      // Only an updater that arrived whole and verified is started.
      if (host.RunDownload(upgrade, got) && got.success && got.answer == 1) {
        host.PrepareClose();
        if (const int error = host.StartUpdater(UpdaterCommandLine(upgrade.file.string())); error != 0)
          ShowMessageBox({}, "Error " + std::to_string(error), MB_OK);
        host.CloseWindow();
        return;
      }
    }
  }

  rearm();
  const std::int64_t accounts = ParseInt64Prefix(CountMainProgramAccounts(host.Database()));
  if (accounts == 0) {
    if (ShowMessageRes(kStringAddPrograms, kCaptionProgram, MB_YESNO | MB_ICONQUESTION) == IDYES)
      host.FindPrograms(0);
  } else if (prev != 0 && added > 0) {
    const std::string ask = WithNumber(LoadResString(kStringNewPrograms), std::to_string(added));
    if (ShowMessage(ask, kCaptionZembo, MB_YESNO | MB_ICONINFORMATION) == IDYES) host.FindPrograms(prev);
  }
}
