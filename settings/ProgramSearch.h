#pragma once
// The program finder without its window: the search over the top-level programs of
// the definitions, the program groups it offers, the best partial match of a search
// text and the check of the chosen program.
//
// The search text reaches SQL only as bound parameters; it is matched literally
// (LIKE's '%' and '_' in it are escaped), blanks ignored on both sides, case ignored
// for ASCII letters. Programs of group 10 are found only by their exact name.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/Accounts.h"
#include "db/StatsQueries.h"

class QDatabase;
class SettingsPrompts;

inline constexpr std::int64_t kExactNameGroup = 10;
inline constexpr std::int64_t kAdultGroup = 2;

struct ProgramSearchQuery {
  std::string text;
  std::int64_t group = 0;        // 0: all groups
  bool showAdult = false;        // setting 130 is 1
  std::int64_t addedAfter = -1;  // > 0: only programs added after that day, not broken ones
  bool hideAdded = false;        // leave out programs that have an account
  bool orderByDate = false;      // newest first; else by name
};

// The statement text; parameter 1 is the LIKE pattern, 2 the exact name.
std::string BuildProgramSearchSql(const ProgramSearchQuery& query);
// "%" + the text without blanks, '\', '%' and '_' escaped by '\', + "%".
std::string MakeProgramLikePattern(const std::string& text);
// Runs the search into rows (emptied first): system_id, the name with its alias
// program's name in brackets, "@@rlink", deleted. False when the query failed.
bool SearchPrograms(QDatabase& db, const ProgramSearchQuery& query, std::vector<ProgramSearchRow>& rows);
// Searches; while nothing is found and the text is longer than 2 characters, its last
// character is dropped and the search runs again. When even that finds nothing, the
// caller's text is searched again. Returns the text of the rows.
std::string SearchBestMatch(QDatabase& db, ProgramSearchQuery query, std::vector<ProgramSearchRow>& rows);

// The program groups to choose from: every group except 10, and except 2 unless adult
// programs are shown, by name.
std::vector<CSystemGroupItem> LoadFinderGroups(QDatabase& db, bool showAdult);

// "Add Selected" for a program: true when the finder may close with it. A program
// listed as broken (deleted 2) asks whether to send a test account; Yes calls
// reportBroken with its id. Either answer keeps the finder open.
bool ConfirmProgramChoice(QDatabase& db, std::int64_t systemId, SettingsPrompts& prompts,
                          const std::function<void(std::int64_t)>& reportBroken);
