/*
 * Turns comma-separated text into import rows and writes them to the database as new or updated
 * accounts. AddRows parses the text and matches each line to an account or a program;
 * ChooseProgram and SetField then correct single rows in rows_, and NotApplied previews what would
 * be left out. Import runs ImportRowInTransaction over the resolved rows inside one transaction
 * and, after the commit, reads the accounts back to list skipped values and missing site
 * addresses. Preview and list share SkippedValues, whose conditions have to match those under
 * which ImportRowInTransaction stores a value.
 */
#include "settings/AccountImport.h"

#include "db/AccParams.h"
#include "db/Accounts.h"
#include "db/Currency.h"
#include "db/DayNumber.h"
#include "db/Groups.h"
#include "db/Numbers.h"
#include "db/QDatabase.h"
#include "db/ResString.h"
#include "db/SqlText.h"
#include "db/StatsData.h"
#include "db/TextUtil.h"

namespace {

// Indexed by ImportField, so the order must be that of the enum.
constexpr std::string_view kFieldNames[kImportFieldCount] = {
    "Name", "Login", "Password", "Notes", "Currency", "Group", "DisplayName"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Gives at least one part, an empty one for empty text, and keeps empty parts: "a,,b" gives "a",
// "" and "b". The parts are views into text and must not outlive it.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = text.find(separator);
    out.push_back(Trim(text.substr(0, at)));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Lines ended by CR, LF or CRLF.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the LF of a CRLF pair, which would otherwise end a second, empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Only a last line without a line end is left here, so "a\nb" and "a\nb\n" both give two lines.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Erases each occurrence; nothing is put in its place. `what` must not be empty, since an empty
// match would be found again without end.
void ReplaceAll(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
}

// The key as a LIKE pattern without wildcards ('\' escapes).
std::string LiteralLikePattern(std::string_view key) {
  // "a_b" becomes "a\_b"; unescaped, the "_" would match any character. The backslash is escaped
  // too, as the query names it as its ESCAPE character.
  std::string out;
  for (char c : key) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// The finder's display name column of [system].
constexpr std::string_view kDisplayNameColumn =
    "[system].sname||COALESCE(' ('||(SELECT a.sname FROM [system] AS a WHERE "
    "a.system_id=[system].alias_id AND a.system_id<>[system].system_id)||')','')";

}  // namespace

AccountImportColumns DetectImportColumns(std::string_view firstLine) {
  AccountImportColumns header;
  // Clears the default positions 0, 1, 2 so that only names found in the line count. If a name
  // occurs twice, its first column wins.
  header.pos.fill(-1);
  const std::vector<std::string_view> names = SplitAt(firstLine, ',');
  for (std::size_t i = 0; i < names.size(); ++i)
    for (int f = 0; f < kImportFieldCount; ++f)
      if (header.pos[static_cast<std::size_t>(f)] < 0 && EqualsNoCase(names[i], kFieldNames[f]))
        header.pos[static_cast<std::size_t>(f)] = static_cast<int>(i);
  if (header.Has(kImportName) && header.Has(kImportLogin) && header.Has(kImportPassword)) {
    header.header = true;
    return header;
  }
  // A fresh object drops partial matches: a data line that happens to contain "Notes" still gets
  // the default columns.
  return AccountImportColumns{};
}

ImportText ParseAccountImportText(std::string_view text) {
  ImportText out;
  bool first = true;
  for (std::string_view line : SplitLines(text)) {
    if (Trim(line).empty()) continue;
    if (first) {
      // Only the first non-empty line can be a header; later ones are data even if they look like
      // one.
      first = false;
      out.columns = DetectImportColumns(line);
      if (out.columns.header) continue;
    }
    const std::vector<std::string_view> parts = SplitAt(line, ',');
    ImportLine l;
    for (std::size_t f = 0; f < kImportFieldCount; ++f) {
      const int p = out.columns.pos[f];
      // A line too short for a column leaves the field not given, so an update keeps the stored
      // value. An empty part is given: "a,b" has no password, while "a,b," has an empty one, which
      // is stored.
      if (p < 0 || static_cast<std::size_t>(p) >= parts.size()) continue;
      l.fields[f] = std::string(parts[static_cast<std::size_t>(p)]);
      l.present[f] = true;
    }
    out.lines.push_back(std::move(l));
  }
  return out;
}

std::string NormalizeImportProgramName(std::string_view name) {
  std::string key;
  for (char c : name)
    if (c != ' ') key += AsciiLower(c);
  ReplaceAll(key, "http://");
  ReplaceAll(key, "https://");
  key = key.substr(0, key.find('/'));
  if (key.rfind("www.", 0) == 0) key.erase(0, 4);
  return key;
}

std::int64_t ResolveImportProgram(CStatsData& db, std::string_view key, std::string& displayName) {
  displayName.clear();
  if (key.empty()) return 0;
  // LIMIT 2 is enough to tell a single match from an ambiguous one without reading further. LIKE
  // without wildcards compares whole names and ignores ASCII case.
  QStatement st(&db, "SELECT [system].system_id," + std::string(kDisplayNameColumn) +
                         " FROM [system] WHERE [system].deleted=0 AND [system].psystem_id=0 AND "
                         "replace([system].sname,' ','') LIKE ?1 ESCAPE '\\' LIMIT 2");
  if (!st.IsPrepared()) return 0;
  st.BindText(0, LiteralLikePattern(key));
  std::int64_t id = 0;
  std::string name;
  int found = 0;
  while (st.Step() == 1) {
    ++found;
    // The return value of GetInt64 serves as the column index for the name.
    st.GetText(st.GetInt64(0, id), name);
  }
  if (found != 1) return 0;
  displayName = name;
  return id;
}

std::string ImportProgramDisplayName(CStatsData& db, std::int64_t systemId) {
  // Unlike ResolveImportProgram, this does not filter out deleted or subordinate programs.
  QStatement st(&db, "SELECT " + std::string(kDisplayNameColumn) + " FROM [system] WHERE [system].system_id=?");
  if (!st.IsPrepared()) return {};
  st.BindInt64(0, systemId);
  return QDatabase::ReadFirstColumnText(st);
}

std::int64_t FindImportUpdateAccount(CStatsData& db, std::string_view aname, std::string_view login) {
  std::vector<std::int64_t> candidates;
  {
    // The candidates are collected first, so that this statement is finished before GetAccParam is
    // called for each of them.
    QStatement st(&db, "SELECT [account].[accitem_id] FROM [account] WHERE [account].[aname]=? AND "
                       "[account].[accitem_id]=[account].[account_id] ORDER BY [account].[accitem_id]");
    if (!st.IsPrepared()) return 0;
    st.BindText(0, aname);
    while (st.Step() == 1) {
      std::int64_t id = 0;
      st.GetInt64(0, id);
      candidates.push_back(id);
    }
  }
  std::int64_t match = 0;
  // No early exit: a later match replaces an earlier one, so the highest accitem_id wins.
  for (std::int64_t id : candidates)
    if (db.GetAccParam("login", id) == login) match = id;
  return match;
}

// Up to the 14th of a month this gives the first day of the month before, from the 15th on that of
// the current month.
int DefaultImportStartDay(int today) { return GetMonthStartDay(today - 14); }

std::size_t AccountImport::AddRows(std::string_view text) {
  const ImportText parsed = ParseAccountImportText(text);
  // Flags are only ever set, so a column stays known when a later text lacks it.
  for (ImportField f : {kImportNotes, kImportCurrency, kImportGroup, kImportDisplayName})
    if (parsed.columns.Has(f)) seen_[static_cast<std::size_t>(f)] = true;
  for (const ImportLine& line : parsed.lines) {
    ImportRow row;
    row.line = line;
    // The account name is the display name if there is one, else the program name. A line that
    // matches no account falls through to the program lookup and becomes a new account.
    if (updateMode_) {
      const std::string& aname =
          line.Get(kImportDisplayName).empty() ? line.Get(kImportName) : line.Get(kImportDisplayName);
      if (const std::int64_t id = FindImportUpdateAccount(db_, aname, line.Get(kImportLogin)); id != 0) {
        row.target = id;
        row.update = true;
        row.targetName = aname;
      }
    }
    if (!row.Resolved())
      row.target = ResolveImportProgram(db_, NormalizeImportProgramName(line.Get(kImportName)), row.targetName);
    rows_.push_back(std::move(row));
  }
  return parsed.lines.size();
}

// Also turns an update row into one that adds an account. An id of 0 is ignored, so a choice
// cannot make a row unresolved.
void AccountImport::ChooseProgram(std::size_t row, std::int64_t systemId) {
  if (row >= rows_.size() || systemId == 0) return;
  ImportRow& r = rows_[row];
  r.target = systemId;
  r.update = false;
  r.targetName = ImportProgramDisplayName(db_, systemId);
}

// Changes the line only: the row keeps its target even when the name or login is edited.
void AccountImport::SetField(std::size_t row, ImportField field, std::string_view text) {
  if (row >= rows_.size() || field < 0 || field >= kImportFieldCount) return;
  ImportLine& line = rows_[row].line;
  line.fields[static_cast<std::size_t>(field)] = std::string(Trim(text));
  line.present[static_cast<std::size_t>(field)] = true;
}

namespace {

// What ImportRowInTransaction leaves out of a line's given values, for the program the
// account follows.
std::vector<ImportSkip> SkippedValues(CStatsData& db, const ImportLine& line, const CSystemItem& program) {
  std::vector<ImportSkip> out;
  if (program.system_id == 0) return out;
  // Empty values are not reported, as leaving them out loses nothing.
  if (line.Given(kImportLogin) && !line.Get(kImportLogin).empty() && HasApiKeyParam(db, program.system_id))
    out.push_back({kImportLogin, ImportSkipReason::kLoginOfApiKey});
  if (line.Given(kImportCurrency) && !line.Get(kImportCurrency).empty()) {
    // A code of no currency is said as such, also for a program of one currency.
    if (FindCurrencyIndex(line.Get(kImportCurrency)) < 0)
      out.push_back({kImportCurrency, ImportSkipReason::kUnknownCurrency});
    else if (program.currency != -2)
      out.push_back({kImportCurrency, ImportSkipReason::kFixedCurrency});
  }
  return out;
}

// The name an imported account shows: its own, else its program's.
std::string ImportedAccountName(CStatsData& db, const CAccountItem& item) {
  std::string name = item.aname;
  if (CSystemItem program; name.empty() && program.LoadById(db, item.system_id)) name = program.sname;
  return name;
}

}  // namespace

std::string ImportSkippedText(const std::vector<ImportSkipped>& skipped) {
  if (skipped.empty()) return {};
  std::string text = LoadResString(61393);
  for (const ImportSkipped& s : skipped) {
    text += "\r\n";
    switch (s.skip.reason) {
      // The value is passed as the line gave it; only the fixed currency case also needs the
      // program's own currency.
      case ImportSkipReason::kLoginOfApiKey: text += FormatResString(61394, {s.account, s.value}); break;
      case ImportSkipReason::kFixedCurrency:
        text += FormatResString(61395, {s.account, s.value, CurrencyCodeAt(s.programCurrency)});
        break;
      case ImportSkipReason::kUnknownCurrency: text += FormatResString(61396, {s.account, s.value}); break;
    }
  }
  return text;
}

bool AccountImport::RowProgram(const ImportRow& row, CSystemItem& program) const {
  if (!row.Resolved()) return false;
  // For an update row target is an account id, so the program is reached through the account.
  if (row.update) {
    CAccountItem item;
    return item.LoadById(db_, row.target) && program.LoadById(db_, item.system_id);
  }
  if (!program.LoadById(db_, row.target)) return false;
  if (program.alias_id == 0 || program.alias_id == program.system_id) return true;
  // Copied first because LoadById refills program, the object that holds the id.
  const std::int64_t real = program.alias_id;
  return program.LoadById(db_, real);
}

std::vector<ImportSkip> AccountImport::NotApplied(std::size_t row) const {
  CSystemItem program;
  if (row >= rows_.size() || !RowProgram(rows_[row], program)) return {};
  return SkippedValues(db_, rows_[row].line, program);
}

// Writes one row and returns false at the first failing step, leaving partial changes for Import
// to roll back. It must therefore run only inside Import's transaction.
bool AccountImport::ImportRowInTransaction(const ImportRow& row, std::int64_t groupId, int startDay) {
  const ImportLine& line = row.line;
  std::int64_t account = 0;
  CSystemItem program;
  if (row.update) {
    CAccountItem item;
    if (!item.LoadById(db_, row.target)) return false;
    account = item.accitem_id;
    program.LoadById(db_, item.system_id);  // a missing program has no "apikey" and no currency
  } else {
    if (!program.LoadById(db_, row.target)) return false;
    std::string name = line.Get(kImportDisplayName);
    if (program.alias_id != 0 && program.alias_id != program.system_id) {
      // The alias's own name has to be taken before program is replaced by the real one; otherwise
      // the account would lose the name it was imported under.
      if (name.empty()) name = program.sname;
      CSystemItem real;
      if (!real.LoadById(db_, program.alias_id)) return false;
      program = real;
    }
    account = AddAccount(db_, true, startDay, name, program.system_id);
    if (account == 0) return false;
    // Applies to new accounts only; updated ones join just the groups named in their line.
    if (groupId > 0) {
      CGroupAccItem member;
      member.group_id = groupId;
      member.accitem_id = account;
      if (!InsertGroupAccRow(db_, member)) return false;
    }
  }

  // Credentials: a program with an API key takes the third column as that key only.
  if (program.system_id != 0 && HasApiKeyParam(db_, program.system_id)) {
    if (line.Given(kImportPassword) && !SetAccParam(db_, "apikey", line.Get(kImportPassword), false, account))
      return false;
  } else {
    if (line.Given(kImportPassword) && !SetAccParam(db_, "pass", line.Get(kImportPassword), false, account))
      return false;
    if (line.Given(kImportLogin) && !SetAccParam(db_, "login", line.Get(kImportLogin), false, account))
      return false;
  }
  if (line.Given(kImportNotes) && !SetAccParam(db_, "##notes", line.Get(kImportNotes), false, account))
    return false;
  // Only a program with currency -2 takes a currency per account. An unknown code is passed over
  // without failing the import and shows up through SkippedValues.
  if (line.Given(kImportCurrency) && program.system_id != 0 && program.currency == -2) {
    const int index = FindCurrencyIndex(line.Get(kImportCurrency));
    if (index >= 0 && !SetAccParamInt64(db_, "##curr", index, account)) return false;
  }
  if (line.Given(kImportGroup)) {
    for (std::string_view name : SplitAt(line.Get(kImportGroup), ';')) {
      if (name.empty()) continue;  // "a;;b" and a trailing ";" name no group
      CGroupItem group;
      group.gname = std::string(name);
      // An existing group is reused. For a new one the code below reads the id from group after
      // InsertGroupRow.
      group.group_id = FindGroupIdByName(db_, name);
      if (group.group_id == 0 && !InsertGroupRow(db_, group)) return false;
      std::vector<CGroupAccItem> existing;
      if (!LoadGroupAccRows(db_, existing,
                            "group_id=" + FormatInt64(group.group_id) + " AND accitem_id=" + FormatInt64(account)))
        return false;
      // The account may already be a member: through groupId, an earlier import or a name repeated
      // as in "a;a". Skipping it avoids a second membership row.
      if (!existing.empty()) continue;
      CGroupAccItem member;
      member.group_id = group.group_id;
      member.accitem_id = account;
      if (!InsertGroupAccRow(db_, member)) return false;
    }
  }
  if (row.update) ++updated_;
  else ++added_;
  imported_.push_back(account);
  // The row's index comes from its address, so row must be a reference into rows_, not a copy.
  importedRows_.push_back(static_cast<std::size_t>(&row - rows_.data()));
  return true;
}

bool AccountImport::Import(std::int64_t groupId, int startDay) {
  added_ = updated_ = 0;
  imported_.clear();
  importedRows_.clear();
  needingSite_.clear();
  skipped_.clear();
  // IMMEDIATE takes the write lock at the start, so another writer makes the import fail here
  // rather than halfway through the rows.
  if (!db_.Execute("BEGIN IMMEDIATE")) return false;
  for (const ImportRow& row : rows_) {
    // Unresolved rows are passed over and do not count as a failure.
    if (!row.Resolved()) continue;
    if (!ImportRowInTransaction(row, groupId, startDay)) {
      db_.RollbackIfActive();
      added_ = updated_ = 0;
      return false;
    }
  }
  // A failed COMMIT can leave the transaction open, hence the rollback here as well.
  if (!db_.Execute("COMMIT")) {
    db_.RollbackIfActive();
    added_ = updated_ = 0;
    return false;
  }
  // The import is already committed here, so an account that cannot be read back is only missing
  // from the lists and the result stays true.
  for (std::size_t i = 0; i < imported_.size(); ++i) {
    const std::int64_t id = imported_[i];
    CAccountItem item;
    if (!item.LoadById(db_, id)) continue;
    const ImportRow& row = rows_[importedRows_[i]];
    CSystemItem program;
    program.LoadById(db_, item.system_id);
    for (const ImportSkip& skip : SkippedValues(db_, row.line, program))
      skipped_.push_back({ImportedAccountName(db_, item), skip, row.line.Get(skip.field), program.currency});
    if (!AsksForSiteAddress(db_, item.system_id)) continue;
    // A site address of nothing but white space counts as missing.
    if (!Trim(db_.GetAccParam("site", id)).empty()) continue;
    needingSite_.push_back(ImportedAccountName(db_, item));
  }
  return true;
}
