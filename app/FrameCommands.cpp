/*
 * Maps a command id and a set of frame facts to the command's enabled and checked state, without
 * changing anything. The two column id ranges are resolved first, the remaining ids by a switch.
 * The wait text at the end tests the same job and backup facts that disable backup and restore, so
 * the two conditions must change together.
 */
#include "app/FrameCommands.h"

#include "app/CommandIds.h"
#include "db/ResString.h"
#include "reports/TreeGrid.h"

namespace {

constexpr int kTextWaitForDownloads = 61420;
constexpr int kTextWaitForBackup = 61421;

// An empty check state marks a command that has none, as distinct from an unchecked one.
CommandUi Enabled(bool on) { return CommandUi{on, std::nullopt}; }
CommandUi Checked(bool on) { return CommandUi{true, on}; }

}  // namespace

std::optional<CommandUi> FrameCommandUi(int id, const FrameFacts& f) {
  if (id >= cmd::kColumnFirst && id <= cmd::kColumnLast) {
    const int column = id - cmd::kColumnFirst;
    if (!f.columns || !f.columns->Column(column)) return CommandUi{false, false};
    return Checked(f.columns->IsShown(column));
  }
  if (id >= cmd::kCompareFirst && id <= cmd::kCompareLast) {
    const int column = id - cmd::kCompareFirst;
    // Columns below 20 are refused even when they exist: kCompareFirst + 19 comes back disabled
    // and unchecked, while kCompareFirst + 20 is looked up.
    if (!f.columns || column < 20 || !f.columns->Column(column)) return CommandUi{false, false};
    return Checked(f.columns->CompareFlag(column));
  }
  switch (id) {
    // Downloads: start while the scheduler is off, stop while it runs or a job runs.
    case cmd::kStartDownload:
    case cmd::kStartGroupDownload: return Enabled(!f.schedulerArmed);
    // Jobs can outlast the scheduler, so stopping stays possible until both are off.
    case cmd::kStop: return Enabled(f.schedulerArmed || f.runningJobs > 0);
    case cmd::kBackupStats:
    // Ending jobs count too: 0 running and 1 ending still disables both commands.
    case cmd::kRestoreStats: return Enabled(f.runningJobs + f.endingJobs == 0 && !f.backupRunning);
    case cmd::kPrintPreview:
    case cmd::kPrint:
    case cmd::kPrintSetup: return Enabled(!f.printDisabled);
    case cmd::kSyncNow: return Enabled(f.mobileSyncOn);
    case cmd::kRefreshAll:
    case cmd::kImportAccounts: return Enabled(true);
    // Only -1 is excluded here, so an id of -2 allows removal but not the renaming or deleting
    // below, which need 0 or more.
    case cmd::kRemoveFromGroup: return Enabled(f.activeGroupId != -1);
    case cmd::kRenameGroup:
    case cmd::kDeleteGroup: return Enabled(f.activeGroupId >= 0);

    // Bars.
    case cmd::kStatusBar: return Checked(f.statusBarShown);
    case cmd::kMenuBar: return Checked(true);
    case cmd::kPeriodBar: return Checked(f.periodBarShown);
    case cmd::kCompareBar: return Checked(f.compareBarShown);
    case cmd::kAnalyzeBar: return Checked(f.analyzeBarShown);
    case cmd::kFifthBar: return Checked(f.fifthBarShown);
    case cmd::kGroupTab: return Checked(f.groupTabsShown);

    // The account list's items.
    case cmd::kProperties: return Enabled(f.list.properties);
    case cmd::kResetStatistics:
    case cmd::kDeleteProgram: return Enabled(f.list.resetOrDelete);
    case cmd::kOpenInBrowser:
    case cmd::kOpenInIe: return Enabled(f.list.openInBrowser);
    case cmd::kDownloadNow: return Enabled(f.list.downloadNow);
    case cmd::kStopDownload: return Enabled(f.list.stopDownload);
    case cmd::kReportBroken: return Enabled(f.list.reportBroken);
    case cmd::kErrorResult: return Enabled(f.list.errorResult);
    case cmd::kAddCustomData:
    case cmd::kCompareSetAll:
    case cmd::kCompareClearAll:
    case cmd::kCopyStats:
    case cmd::kCopyDailyStats: return Enabled(true);
    // No value means the id is not handled here, which a caller can tell from a disabled command.
    default: return std::nullopt;
  }
}

// Downloads take precedence over a running backup: 2 running and 1 ending jobs report 3, whether
// or not a backup runs. The result is empty when neither applies.
std::string BackupRestoreWaitText(const FrameFacts& f) {
  if (f.runningJobs + f.endingJobs > 0)
    return FormatResString(kTextWaitForDownloads, {std::to_string(f.runningJobs + f.endingJobs)});
  if (f.backupRunning) return LoadResString(kTextWaitForBackup);
  return {};
}
