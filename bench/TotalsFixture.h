#pragma once
// The database the account-list and tree-totals benchmarks read: an encrypted stats.db
// made by the schema creator with 2,000 logins, login i being main item 2i-1 of program
// 301 (no rows of its own) and member item 2i of program 302 with one row per day over
// five years (3.65 million rows). Made once per run in a temporary folder, not measured.
#include <string>

#include "db/KeyProvider.h"

namespace benchdata {

inline constexpr int kLogins = 2000;
inline constexpr int kDays = 5 * 365 + 1;
inline constexpr int kFirstDay = 19000;  // 2022-01-08
inline constexpr int kLastDay = kFirstDay + kDays - 1;

FixedKeyProvider Keys();
// The database's folder; a database that could not be made opens with an error.
const std::string& TotalsFolder();

}  // namespace benchdata
