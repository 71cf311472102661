/*
 * Gives names to plain integers in two separate number spaces: setting holds the keys of settings,
 * str the ids that LoadResString turns into text. Both are int, so the compiler does not notice
 * when one is passed for the other, and some numbers and names occur in both. Keep the namespace
 * prefix at every use. Each value is written out, so moving a line changes nothing, but changing a
 * number makes it point to another setting or text.
 */
#pragma once
// The numbered settings the options dialog edits and the string-table ids of the
// accounts-and-settings dialogs. What each setting means, its type and range:
// settings/SettingsCatalog.h.

namespace setting {
// The same unit as the values of IntervalChoices, where one day is 1440.
inline constexpr int kDownloadInterval = 101;  // minutes, for accounts without "##dint"
inline constexpr int kDownloadThreads = 102;
inline constexpr int kDownloadAtStart = 103;
inline constexpr int kUniquePer100Raw = 104;
inline constexpr int kMainCurrency = 106;
inline constexpr int kHourOffset = 108;
inline constexpr int kRetryCount = 109;
inline constexpr int kSoundFile = 110;
inline constexpr int kStartMinimized = 113;
inline constexpr int kSalePopup = 114;
inline constexpr int kSaleMail = 115;
inline constexpr int kMailAddress = 116;
inline constexpr int kSmtpServer = 120;
inline constexpr int kSmtpPort = 121;
inline constexpr int kSmtpUser = 122;
inline constexpr int kSmtpPassword = 123;
inline constexpr int kDailyReport = 126;
inline constexpr int kDailyReportTime = 127;
inline constexpr int kStatsFont = 128;
inline constexpr int kAdultPrograms = 130;
inline constexpr int kAutoUpdate = 131;
inline constexpr int kHideIncomeExpenses = 133;
inline constexpr int kWeekType = 134;
inline constexpr int kMobileOn = 135;
inline constexpr int kMobileKey = 136;
inline constexpr int kMobileGroups = 138;
inline constexpr int kFtpAddress = 139;
inline constexpr int kFtpPort = 140;
inline constexpr int kFtpLogin = 141;
inline constexpr int kFtpPassword = 142;
inline constexpr int kFtpDirectory = 143;
inline constexpr int kSmtpSecure = 145;
inline constexpr int kPaymentPopup = 148;
inline constexpr int kUploadTarget = 149;
inline constexpr int kSoundMinimum = 150;
inline constexpr int kIgnoreNegative = 152;
inline constexpr int kProxies = 158;
inline constexpr int kBackupMode = 159;
// Stands outside the numeric order, between 159 and 161. Search the whole list before taking a
// number that looks free.
inline constexpr int kRates = 153;         // the weekly exchange-rate table
inline constexpr int kReloadAfterDownload = 161;
inline constexpr int kSaleUrl = 162;
inline constexpr int kRedownloadDays = 163;
// Absent and empty differ: absent stands for kDefaultRatesUrl below, empty turns fetching off, so
// a reader must not merge the two. As a string id, 173 is str::kDownloadingNoChange, while the
// text id of the same name is str::kRatesUrl, 24190.
inline constexpr int kRatesUrl = 173;  // the reference rates file; empty = never fetched
inline constexpr int kRatesDay = 174;  // day of the newest reference rate stored
inline constexpr int kSubIdDelimiters = 500;
// Setting 173 while it is absent: the euro reference rates of the European Central Bank.
inline constexpr const char* kDefaultRatesUrl =
    "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-hist.zip";
}  // namespace setting

namespace str {
// Options dialog.
inline constexpr int kOptionsCaption = 23344;
// The first three category ids are consecutive, but the next ones jump to 61242 and 136, so a
// category's text cannot be computed from its position.
inline constexpr int kCatDownload = 61226;
inline constexpr int kCatDisplay = 61227;
inline constexpr int kCatStartup = 61228;
inline constexpr int kCatNotifications = 61242;
inline constexpr int kCatMail = 136;
inline constexpr int kCatMobile = 190;
inline constexpr int kCatProxy = 393;
inline constexpr int kLanguage = 325;
inline constexpr int kEnglish = 240;
inline constexpr int kDeutsch = 241;
inline constexpr int kAutostart = 61239;
inline constexpr int kSendTestMail = 137;
inline constexpr int kSend = 275;
inline constexpr int kGenerateKey = 332;
inline constexpr int kGenerate = 333;
// The same number as setting::kBackupMode; only the namespace tells them apart.
inline constexpr int kAll = 159;
inline constexpr int kGroup = 194;
inline constexpr int kInvalidProxy = 397;
inline constexpr int kMandatory = 205;
// The body has the lower id, 138 against 139, so kTestMailSubject + 1 is not the body.
inline constexpr int kTestMailSubject = 139;
inline constexpr int kTestMailBody = 138;
inline constexpr int kTestMailSent = 142;
inline constexpr int kRestart = 326;
// IntervalChoices uses this text for its optional first entry, whose value is 0.
inline constexpr int kDefault = 239;
// Texts of this program without an id of their own in the original tables.
inline constexpr int kInterval30Min = 24201;  // then 1 hour, 2, 4, 8 hours, 1 day
// Follows the interval texts directly: they take 24201 to 24206, one for each of the six lengths
// in IntervalChoices. A seventh length would load this text, so the interval run cannot grow in
// place.
inline constexpr int kNoScheduleFailed = 24207;
inline constexpr int kWeekEu = 24208;
inline constexpr int kWeekUs = 24209;
inline constexpr int kBackupAutomatic = 24210;
inline constexpr int kBackupManual = 24211;
inline constexpr int kWavFilter = 24212;
inline constexpr int kFinderCaption = 24220;
inline constexpr int kFinderFind = 24221;
inline constexpr int kFinderGroup = 24222;
inline constexpr int kFinderOrderByDate = 24223;
inline constexpr int kFinderHideAdded = 24224;
inline constexpr int kFinderSuggest = 24225;
inline constexpr int kFinderAdd = 24226;
inline constexpr int kFinderClose = 24227;
inline constexpr int kPropertiesCaption = 24230;
inline constexpr int kCatParameters = 24231;
// AddPassword takes no help argument, so this text has to be put into the help field of the item
// it returns.
inline constexpr int kMaskedSecret = 24232;  // help text of a password item
inline constexpr int kCatService = 24250;      // the maker's service: address, account
inline constexpr int kServiceUrl = 24251;
inline constexpr int kServiceUrlHelp = 24252;
inline constexpr int kServiceLogin = 24253;
inline constexpr int kServicePassword = 24254;
inline constexpr int kInvalidServiceUrl = 24255;
// The update settings while no update service is configured.
inline constexpr int kUpdates = 24805;     // "Updates"
inline constexpr int kUpdatesOff = 24806;  // the one-line explanation
// Exchange rates (Display Options).
inline constexpr int kRatesUrl = 24190;
inline constexpr int kRatesUrlHelp = 24191;
inline constexpr int kRatesState = 24192;
// The text contains a placeholder and has to be formatted with one string before it is shown.
inline constexpr int kRatesOf = 24193;     // "Exchange rates of %s"
inline constexpr int kNoRates = 24194;
inline constexpr int kInvalidRatesUrl = 24195;
// The memory ceiling of a download job (Download Options).
inline constexpr int kJobMemoryLimit = 24197;
inline constexpr int kJobMemoryLimitHelp = 24198;
// Program finder.
inline constexpr int kProgram = 218;
inline constexpr int kSignUp = 169;
inline constexpr int kFinderAll = 318;
inline constexpr int kAskSendBroken = 135;
// Account properties.
inline constexpr int kCatMain = 246;
inline constexpr int kCatAuthorization = 247;
inline constexpr int kCatAdvanced = 248;
inline constexpr int kCatAutoPayments = 249;
inline constexpr int kProgramsSelected = 238;
inline constexpr int kDisplayName = 250;
inline constexpr int kDownloadStatistics = 251;
inline constexpr int kDownloadNewSubs = 252;
inline constexpr int kDownloadSince = 253;
inline constexpr int kDownloadType = 254;
inline constexpr int kCurrency = 255;
inline constexpr int kAdjustTotal = 165;
inline constexpr int kCustomItems = 151;
inline constexpr int kCustomItemsHelp = 152;
inline constexpr int kLogin = 389;
inline constexpr int kPassword = 390;
// The three notes ids are scattered (212, 380, 415), so they must be named one by one; counting up
// from kNotes, as IntervalChoices does from kInterval30Min, would load other texts.
inline constexpr int kNotes = 212;
inline constexpr int kNotes2 = 380;
inline constexpr int kNotes3 = 415;
inline constexpr int kDownloadIntervalLabel = 61231;
inline constexpr int kSalesNotification = 133;
inline constexpr int kAutoPaymentNotification = 134;
// The enabled text has the lower id. Adding a 0/1 flag to kEnabled would give 257, kDisabled, for
// a flag of 1, so choose between the two names explicitly.
inline constexpr int kEnabled = 256;
inline constexpr int kDisabled = 257;
inline constexpr int kAutoPaymentActive = 129;
inline constexpr int kAmount = 130;
inline constexpr int kFirstPaymentDate = 131;
inline constexpr int kPaymentPeriod = 132;
inline constexpr int kEarningsBundled = 383;
inline constexpr int kNo = 385;
inline constexpr int kBundledHelp = 394;
inline constexpr int kDownloadingNoChange = 173;
inline constexpr int kSinceBeforeStats = 234;
inline constexpr int kSubprogramsDeleted = 230;
inline constexpr int kAuthorize = 403;
inline constexpr int kAuthCredentials = 407;
inline constexpr int kAuthMissing = 408;
inline constexpr int kAuthSaved = 409;
inline constexpr int kAuthProvided = 410;
// Its neighbour 24722 is declared further down as kImportNeedSiteAddress, so this range is spread
// over two groups.
inline constexpr int kSiteAddressEmpty = 24723;
inline constexpr int kDiscardChanges = 24726;
// Account import and statistics-file import.
inline constexpr int kImportCaption = 23345;
// The program's id comes after those of site, login and password (184 to 186), so the declaration
// order here is not the numeric order.
inline constexpr int kImportProgram = 187;
inline constexpr int kImportSite = 184;
inline constexpr int kImportLogin = 185;
inline constexpr int kImportPassword = 186;
inline constexpr int kImportGroupColumn = 321;
inline constexpr int kImportSelect = 323;
inline constexpr int kImportOperation = 386;
inline constexpr int kImportAddNew = 387;
inline constexpr int kImportUpdate = 388;
inline constexpr int kImportSince = 24240;
inline constexpr int kImportOpenFile = 24241;
inline constexpr int kImportButton = 24242;
inline constexpr int kImportHint = 24243;
inline constexpr int kStatsImportDone = 24244;
inline constexpr int kImportFailed = 24245;
inline constexpr int kImportNeedSiteAddress = 24722;
// Captions.
inline constexpr int kCaptionError = 61207;
// The error and warning captions are neighbours, but kCaptionProgram is 128, so it cannot be
// reached by counting on from them.
inline constexpr int kCaptionWarning = 61208;
inline constexpr int kCaptionProgram = 128;
}  // namespace str
