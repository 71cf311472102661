#pragma once
// Command ids of the main window's menus, accelerators, bars and tray menu. They are
// also the string ids of the English menu texts (resources/strings). The program works
// with these ids; menus and their events take them through MenuIdOf and
// CommandOfMenuId (reports/ui/MenuIds.h), since wx menu items must stay below 0x7fff.
#include "reports/ui/MenuIds.h"

namespace cmd {

// Account list items (menu "Affiliate Program" and the item menu).
inline constexpr int kProperties = 32771;
inline constexpr int kResetStatistics = 32772;
inline constexpr int kDeleteProgram = 32773;
inline constexpr int kAddProgram = 32774;
inline constexpr int kErrorResult = 32776;
inline constexpr int kOpenInBrowser = 32777;
inline constexpr int kDownloadNow = 32779;
inline constexpr int kReportBroken = 32790;
inline constexpr int kAddCustomData = 32801;
inline constexpr int kHideFocusedRow = 32807;
inline constexpr int kGroupAddPlace = 32811;
inline constexpr int kRemoveFromGroup = 32816;
inline constexpr int kNameFilter = 32830;
inline constexpr int kSortByState = 32842;
inline constexpr int kSelectFailed = 32843;
inline constexpr int kCopyStats = 32847;
inline constexpr int kSelectSameLogin = 32851;
inline constexpr int kInvertSelection = 32853;
inline constexpr int kSelectSamePassword = 32855;
inline constexpr int kCopyAccounts = 32857;
inline constexpr int kCopyDailyStats = 32870;
inline constexpr int kShowItemCounts = 32875;
inline constexpr int kStopDownload = 32879;
inline constexpr int kExpandSelected = 32885;
inline constexpr int kOpenInIe = 32887;

// Downloads.
inline constexpr int kStartDownload = 32775;
inline constexpr int kStop = 32780;
inline constexpr int kRefreshAll = 32818;
inline constexpr int kStartGroupDownload = 32889;

// Frame.
inline constexpr int kOptions = 32778;
inline constexpr int kTrayOpen = 32783;
inline constexpr int kTrayExit = 32784;
inline constexpr int kResetColumns = 32787;
inline constexpr int kFullScreen = 32789;
inline constexpr int kShowColumns = 32793;
inline constexpr int kBackupStats = 32805;
inline constexpr int kRestoreStats = 32806;
inline constexpr int kGroupTab = 32812;
inline constexpr int kImportAccounts = 32823;
inline constexpr int kMobileOptions = 32827;
inline constexpr int kSyncNow = 32828;
inline constexpr int kCompareSetAll = 32840;
inline constexpr int kCompareClearAll = 32841;
inline constexpr int kRenameGroup = 32868;
inline constexpr int kDeleteGroup = 32869;
inline constexpr int kExporterButton = 32872;
inline constexpr int kHelp = 32880;
inline constexpr int kSyncSelected = 32888;
inline constexpr int kPrintSetup = 57606;
inline constexpr int kPrint = 57607;
inline constexpr int kPrintPreview = 57609;
inline constexpr int kCheckForUpdate = 57610;
inline constexpr int kAppAbout = 57664;
inline constexpr int kAppExit = 57665;

// Bars (show or hide).
inline constexpr int kPeriodBar = 23341;
inline constexpr int kFifthBar = 23355;
inline constexpr int kMenuBar = 23366;
inline constexpr int kCompareBar = 32836;
inline constexpr int kAnalyzeBar = 32873;
inline constexpr int kStatusBar = 59393;

// Ranges: show column 10000 + id, compare flag 10100 + id, add to group 40000 + entry.
inline constexpr int kColumnFirst = 10000;
inline constexpr int kColumnLast = 10041;
inline constexpr int kCompareFirst = 10100;
inline constexpr int kCompareLast = 10141;
inline constexpr int kGroupFirst = 40000;
inline constexpr int kGroupLast = 40999;

// Menu titles and pop-up menus without a command (string ids of their texts).
inline constexpr int kMenuFile = 24001;
inline constexpr int kMenuProgram = 24002;
inline constexpr int kMenuView = 24003;
inline constexpr int kMenuDownload = 24004;
inline constexpr int kMenuTools = 24005;
inline constexpr int kMenuHelp = 24006;
inline constexpr int kMenuCompareColumns = 24010;
inline constexpr int kMenuAddToGroup = 24011;
inline constexpr int kMenuGroup = 24012;

}  // namespace cmd
