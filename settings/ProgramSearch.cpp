/*
 * Builds and runs the program finder's query, then decides whether a chosen program may be taken.
 * The filters shape the SQL text while the typed name is bound separately, so
 * BuildProgramSearchSql and SearchPrograms must agree on the parameter order. SearchBestMatch
 * reruns that search with ever shorter text.
 */
#include "settings/ProgramSearch.h"

#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/ResString.h"
#include "db/TextUtil.h"
#include "settings/Prompts.h"
#include "settings/SettingIds.h"

// "My_App 2" becomes "%My\_App2%"; an empty text becomes "%%", which matches any name that is not
// NULL.
std::string MakeProgramLikePattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == ' ') continue;
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out + "%";
}

std::string BuildProgramSearchSql(const ProgramSearchQuery& q) {
  std::string sql =
      "SELECT [system].system_id,"
      "[system].sname||COALESCE(' ('||(SELECT a.sname FROM [system] AS a WHERE "
      "a.system_id=[system].alias_id AND a.system_id<>[system].system_id)||')',''),"
      "rl.spvalue,[system].deleted FROM [system] LEFT JOIN sysparam AS rl ON "
      "rl.system_id=[system].system_id AND rl.spname='@@rlink' WHERE [system].deleted<>1 AND "
      "[system].psystem_id=0 AND (([system].sgroup_id<>" + FormatInt64(kExactNameGroup) +
      " AND replace([system].sname,' ','') LIKE ?1 ESCAPE '\\') OR ([system].sgroup_id=" +
      FormatInt64(kExactNameGroup) + " AND [system].sname=?2))";
  // A chosen group overrides showAdult: asking for group 2 lists its programs even when showAdult
  // is false.
  if (q.group != 0) sql += " AND [system].sgroup_id=" + FormatInt64(q.group);
  else if (!q.showAdult) sql += " AND [system].sgroup_id<>" + FormatInt64(kAdultGroup);
  if (q.addedAfter > 0) sql += " AND [system].adate>" + FormatInt64(q.addedAfter) + " AND [system].deleted<>2";
  // NOT EXISTS, unlike a join to account, cannot repeat a program that has several accounts.
  if (q.hideAdded)
    sql += " AND NOT EXISTS (SELECT * FROM [account] WHERE [account].[system_id]=[system].[system_id])";
  sql += q.orderByDate ? " ORDER BY [system].adate DESC" : " ORDER BY [system].sname COLLATE NOCASE";
  return sql;
}

bool SearchPrograms(QDatabase& db, const ProgramSearchQuery& query, std::vector<ProgramSearchRow>& rows) {
  rows.clear();
  QStatement st(&db, BuildProgramSearchSql(query));
  if (!st.IsPrepared()) return false;
  // The inner call runs first and binds the pattern as ?1; its result is the position at which the
  // unchanged text is bound as ?2.
  st.BindText(st.BindText(0, MakeProgramLikePattern(query.text)), query.text);
  return ReadProgramSearchRows(rows, st);
}

namespace {

// The text without its last code point.
std::string DropLastCharacter(const std::string& text) {
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so "né" loses both bytes
  // of "é" and no broken sequence is left.
  std::size_t end = text.size();
  while (end > 0) {
    --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) break;
  }
  return text.substr(0, end);
}

}  // namespace

std::string SearchBestMatch(QDatabase& db, ProgramSearchQuery query, std::vector<ProgramSearchRow>& rows) {
  const std::string given = query.text;
  SearchPrograms(db, query, rows);
  // "abcd" is tried as "abcd", "abc" and "ab", stopping at the first that gives rows.
  while (rows.empty() && CountCodePoints(query.text) > 2) {
    query.text = DropLastCharacter(query.text);
    SearchPrograms(db, query, rows);
  }
  if (rows.empty()) {
    query.text = given;
    SearchPrograms(db, query, rows);
  }
  return query.text;
}

std::vector<CSystemGroupItem> LoadFinderGroups(QDatabase& db, bool showAdult) {
  std::vector<CSystemGroupItem> groups;
  std::string condition = "[sgroup].[sgroup_id]<>" + FormatInt64(kExactNameGroup);
  if (!showAdult) condition += " AND [sgroup].[sgroup_id]<>" + FormatInt64(kAdultGroup);
  // The ordering ends the condition text, so a further condition has to be added before it.
  LoadSystemGroups(db, groups, condition + " ORDER BY [sgroup].[sgname] COLLATE NOCASE");
  return groups;
}

bool ConfirmProgramChoice(QDatabase& db, std::int64_t systemId, SettingsPrompts& prompts,
                          const std::function<void(std::int64_t)>& reportBroken) {
  CSystemItem program;
  if (!program.LoadById(db, systemId)) return false;
  if (program.deleted != 2) return true;
  // The question is asked even when reportBroken is empty; Yes then reports nothing.
  if (prompts.AskYesNo(LoadResString(str::kAskSendBroken)) && reportBroken) reportBroken(systemId);
  return false;
}
