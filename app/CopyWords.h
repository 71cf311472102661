#pragma once
// The words a user reads of what a database file holds (db/CopyFigures.h), made where
// the window asks for them: the lines of the kept copies at start-up, the restore's
// dialog, question and result.
#include <string>

#include "db/CopyFigures.h"

// The end of a sentence about the file, a verb first: "holds 2 accounts and no
// figures", "holds 3 accounts: 128 statistics rows up to 12/15/2026 and 12 payouts",
// "cannot be read with this installation's key (...)", "is damaged (...)".
std::string CopyContentsWords(const CopyContents& contents);

// "1 account, 2 sub-programs, 3 account settings, 96 statistics rows and 12 payouts from
// 11/1/2026 to 12/15/2026" (the days are those of the statistics rows and payouts).
std::string HeldItemsWords(const HeldItems& held);
