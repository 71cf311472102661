#pragma once
// The account import without its window: a comma-separated text (one account a line:
// program name or site, login, password; with a header line also notes, currency,
// groups and a display name, in any order) becomes rows, each matched to a program
// (or, in update mode, to an existing account), and Import creates or updates all of
// them in one transaction.
//
// Outside text reaches SQL only as bound parameters; a program name is matched
// literally (LIKE's '%' and '_' escaped), blanks ignored, ASCII case ignored. Import is
// all or nothing: any failing step rolls the whole import back.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CStatsData;
struct CSystemItem;

enum ImportField : int {
  kImportName = 0,
  kImportLogin,
  kImportPassword,
  kImportNotes,
  kImportCurrency,
  kImportGroup,
  kImportDisplayName,
  kImportFieldCount
};

// Where each field stands in a data line (-1: the input has no such column).
struct AccountImportColumns {
  std::array<int, kImportFieldCount> pos{0, 1, 2, -1, -1, -1, -1};
  bool header = false;  // the first line named the columns

  bool Has(ImportField f) const { return pos[static_cast<std::size_t>(f)] >= 0; }
};

// A header when the line, split at ",", holds "Name", "Login" and "Password" (any
// case); then every known name gives its column. Otherwise Name, Login, Password.
AccountImportColumns DetectImportColumns(std::string_view firstLine);

struct ImportLine {
  std::array<std::string, kImportFieldCount> fields;   // trimmed
  std::array<bool, kImportFieldCount> present{};       // the line has the column

  const std::string& Get(ImportField f) const { return fields[static_cast<std::size_t>(f)]; }
  bool Given(ImportField f) const { return present[static_cast<std::size_t>(f)]; }
};

struct ImportText {
  AccountImportColumns columns;
  std::vector<ImportLine> lines;
};

// Lines end at CR, LF or CRLF; empty lines are skipped; fields are split at every ","
// (no quoting) and trimmed of white space.
ImportText ParseAccountImportText(std::string_view text);

// The Name as a program key: lower case, blanks removed, "http://" and "https://"
// removed, cut at the first "/", a leading "www." dropped.
std::string NormalizeImportProgramName(std::string_view name);

// The top-level live program whose name without blanks equals the key (ASCII case
// ignored) when exactly one does; 0 otherwise. displayName: as the program finder
// shows it (the name, the alias program's name in brackets).
std::int64_t ResolveImportProgram(CStatsData& db, std::string_view key, std::string& displayName);
// The finder's display name of any program id ("" when there is none).
std::string ImportProgramDisplayName(CStatsData& db, std::int64_t systemId);

// Update mode: of the main accounts named `aname`, the last (in query order) whose
// stored "login" equals `login`; 0 when none.
std::int64_t FindImportUpdateAccount(CStatsData& db, std::string_view aname, std::string_view login);

// The first day of the month in which the day 14 days before `today` lies.
int DefaultImportStartDay(int today);

// Why Import does not store a value a line gives.
enum class ImportSkipReason {
  kLoginOfApiKey,    // the program signs in with its API key alone (the Password column)
  kFixedCurrency,    // the program's figures are always in its own currency
  kUnknownCurrency,  // no currency has the code
};
struct ImportSkip {
  ImportField field;
  ImportSkipReason reason;
  friend bool operator==(const ImportSkip&, const ImportSkip&) = default;
};

// A value of an imported account that was not stored.
struct ImportSkipped {
  std::string account;  // the account's display name
  ImportSkip skip;
  std::string value;    // as the line gave it
  int programCurrency = -2;
};
// The import's result words for them: a heading, then a line each; "" for none.
std::string ImportSkippedText(const std::vector<ImportSkipped>& skipped);

struct ImportRow {
  ImportLine line;
  std::int64_t target = 0;  // program id ("Add new") or account id ("Update"); 0: unresolved
  bool update = false;
  std::string targetName;   // what column 0 shows

  bool Resolved() const { return target != 0; }
};

class AccountImport {
 public:
  AccountImport(CStatsData& db, bool updateMode) : db_(db), updateMode_(updateMode) {}

  bool updateMode() const { return updateMode_; }
  const std::vector<ImportRow>& rows() const { return rows_; }
  // The optional columns any added text had (Notes, Currency, Group, DisplayName).
  bool HasColumn(ImportField f) const { return seen_[static_cast<std::size_t>(f)]; }

  // Parses the text and appends one resolved (or unresolved) row per data line;
  // returns the number of rows added.
  std::size_t AddRows(std::string_view text);
  // "Select": the row takes the chosen program ("Add new").
  void ChooseProgram(std::size_t row, std::int64_t systemId);
  // A field the user edited in the grid (trimmed; the row then has the column).
  void SetField(std::size_t row, ImportField field, std::string_view text);
  // The values of a resolved row that Import will not store (given, not empty), and
  // why; none for an unresolved row.
  std::vector<ImportSkip> NotApplied(std::size_t row) const;

  // Creates or updates the accounts of the resolved rows in grid order inside one
  // BEGIN IMMEDIATE transaction: groupId -1 = no group for new accounts; startDay is
  // their download start. False (everything rolled back) on any failure.
  bool Import(std::int64_t groupId, int startDay);
  // Accounts created and updated by the last successful Import.
  int added() const { return added_; }
  int updated() const { return updated_; }
  // The display names of the accounts of the last successful Import whose program asks
  // for a site address (AsksForSiteAddress) that the account lacks: their downloads
  // fail until the user enters it.
  const std::vector<std::string>& needingSiteAddress() const { return needingSite_; }
  // The values of the last successful Import that were not stored, in row order.
  const std::vector<ImportSkipped>& skipped() const { return skipped_; }

 private:
  // The program whose rules the row's account follows: an alias's target, an updated
  // account's program. False when there is none.
  bool RowProgram(const ImportRow& row, CSystemItem& program) const;
  bool ImportRowInTransaction(const ImportRow& row, std::int64_t groupId, int startDay);

  CStatsData& db_;
  bool updateMode_;
  std::vector<ImportRow> rows_;
  std::array<bool, kImportFieldCount> seen_{};
  int added_ = 0;
  int updated_ = 0;
  std::vector<std::int64_t> imported_;  // account items of the running Import
  std::vector<std::size_t> importedRows_;  // their rows
  std::vector<std::string> needingSite_;
  std::vector<ImportSkipped> skipped_;
};
