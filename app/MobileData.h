#pragma once
// "zbdata.dat", the data file of the mobile view: JavaScript assignments in UTF-8 with
// CR LF, in this order: "dataver=1;", the periods (tomorrow, today, yesterday, this and
// last week, this and last month), the top-level accounts ("progs"), their figures per
// period with the group and overall totals ("stats"), the daily totals from today - 31
// to today + 1 ("df", "tsdata"), up to 10 expected payments ("pay") and the time it was
// made ("gentime"). With a key (setting 136) everything after the version line is
// EncryptText'ed: "dataver=1;\r\n" + "estats='" + Base64 + "';".
//
// Texts inside '...' are escaped for a JavaScript string: backslash, quote, line ends
// and other control characters, so no name can end the string early. Numbers never
// depend on the C locale; amounts have two decimals, counts are 32-bit decimals.
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/EncryptText.h"
#include "db/ProgramItems.h"

class CStatInfoList;
class CStatsData;

// The periods of the file in their order.
inline constexpr int kMobilePeriodCodes[] = {-7, -1, -2, -3, -4, -5, -6};

// The download state of a line as the mobile page's icon: 0..100 -> state * 4 / 100,
// 101 -> 8, -1/-2/-6 -> 5, -3 -> 6, -4 -> 7, -5 -> 9, anything else unchanged.
int GetDownloadStateImage(int state);

// "," for a row whose 13 counters are all 0, else ",[a*f,a,sales,rebills,raw,reg]" with
// a = totalAmt / 10000.
std::string FormatMobileDayTuple(const CStatRow& row, double factor);
// "[a,sales,rebills,raw,reg]".
std::string FormatMobileTotalsTuple(const CStatRow& row);
// The text escaped for a single-quoted JavaScript string ("O'Neil" -> "O\'Neil").
std::string EscapeMobileText(std::string_view text);

struct MobileDataContext {
  const CStatInfoList* settings = nullptr;  // 104, 106, 133, 134, 152
  int today = 0;                            // GetTodayDay(setting 108)
  std::chrono::system_clock::time_point now;  // gentime, as local time
  const std::map<std::int64_t, int>* states = nullptr;  // accitem id -> download state
};

// The sections; `items` is the account list as LoadProgramItems gives it, of which the
// top-level program items are written.
std::string BuildMobilePeriods(const MobileDataContext& context);
std::string BuildMobileProgs(std::span<const CItemDesc> items, const MobileDataContext& context);
std::string BuildMobileStats(CStatsData& db, std::span<const CItemDesc> items,
                             std::span<const int> periodCodes, const MobileDataContext& context);
std::string BuildMobileTimeSeries(CStatsData& db, std::span<const CItemDesc> items, int first,
                                  int last, const MobileDataContext& context);
std::string BuildMobilePayments(CStatsData& db);
std::string BuildMobileGenTime(std::chrono::system_clock::time_point now);

// Everything after the version line, unencrypted.
std::string BuildMobileDataText(CStatsData& db, std::span<const CItemDesc> items,
                                const MobileDataContext& context);
// The file's bytes: the version line, then the text, or with a key its encrypted form
// (a fresh nonce unless one is given).
std::string EncodeMobileDataFile(std::string_view text, std::string_view key,
                                 const EncryptTextNonce* nonce = nullptr);
