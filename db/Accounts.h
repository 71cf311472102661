#pragma once
// Account items ([account] of stats.db), programs ([system] of zembo.edf, read only),
// program groups ([sgroup]) and the creation of accounts.
//
// An account is one login at a program: a main item whose accitem_id equals its
// account_id, and one item per sub-program (and per sub-account) sharing that
// account_id. Every function takes the connection it runs on; the single-row loaders
// use that connection's statement cache. Conditions are SQL text made from fixed text
// and integers (db/SqlText.h), never from outside text. Readers append to the vector
// they are given and are true when stepping ended without error. Writers of several
// rows take an own-transaction flag (BEGIN IMMEDIATE ... COMMIT, ROLLBACK at the first
// failure); without it they run inside the caller's transaction.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ArchiveReader;
class ArchiveWriter;
class CStatsData;
class QDatabase;
class QStatement;

// Comma-separated bracketed columns, each written prefix + "." + column; an empty
// prefix gives the bare columns.
std::string MakeAccountColumnList(std::string_view prefix = "[account]");
std::string MakeSystemColumnList(std::string_view prefix = "[system]");

struct CAccountItem {
  std::int64_t accitem_id = 0;  // 0 = not stored yet
  std::int64_t account_id = 0;  // the login; the main item's own accitem_id
  std::int64_t system_id = 0;
  std::string aname;
  int active = 0;
  int uactivedate = 0;  // day number: downloads start here
  std::string subVal;   // sub-account value; empty for program items
  std::string subName;
  int deleted = 0;

  // The 9 columns from `col` on (NULL reads as 0 or ""); returns the next column.
  int Read(const QStatement& st, int col = 0);
  // Parameters 1-9 in column order, the three ids 0 as NULL; returns 9.
  int Bind(QStatement& st) const;
  // The row of the id into this item; false (item unchanged) when there is none.
  bool LoadById(QDatabase& db, std::int64_t accitemId);
  // INSERT of the 9 columns; true when the step did not fail.
  bool Insert(QDatabase& db) const;

  // The helper job block form: the three ids (64-bit), aname, active, uactivedate,
  // subVal, subName, deleted (32-bit), strings as archive strings.
  void Serialize(ArchiveWriter& out) const;
  bool Deserialize(ArchiveReader& in);  // false when the block is short

  friend bool operator==(const CAccountItem&, const CAccountItem&) = default;
};

// One program definition. A new record has every number 0 except deleted = 1.
struct CSystemItem {
  std::int64_t system_id = 0;
  std::int64_t psystem_id = 0;  // parent program; 0 for a main program
  std::int64_t engine_id = 0;   // download program; 0 = none (manual program)
  std::int64_t alias_id = 0;
  std::string sname;
  int currency = 0;  // currency index; -2 = chosen per account
  int screen = 0;
  int subacc = 0;    // 0 none, 1 listed sub-accounts, 2 user-defined sub-accounts
  int stype = 0;     // 1 = the site reports running totals
  int sdate = 0;
  int dperiod = 0;
  int cdate = 0;     // day of the last change
  int adate = 0;     // day it was added
  int sgroup_id = 0;
  int deleted = 1;   // 1 removed, 2 listed but broken
  int dgroup = 0;    // display group among the parent's sub-programs; 0 = none
  int dgroupp = 0;   // position in the display group (0 base, 1-9 level one, 10+ level two)
  std::string dgroupn;

  // The 18 columns from `col` on; returns col + 18.
  int Read(const QStatement& st, int col = 0);
  // The row of the id into this record; false (record unchanged) when there is none.
  bool LoadById(QDatabase& db, std::int64_t systemId);

  // The helper job block form: the four ids (64-bit), sname, then currency .. deleted
  // (32-bit). dgroup, dgroupp and dgroupn are not carried: loading keeps them.
  void Serialize(ArchiveWriter& out) const;
  bool Deserialize(ArchiveReader& in);  // false when the block is short

  friend bool operator==(const CSystemItem&, const CSystemItem&) = default;
};

// One [sgroup] row: a program group of the definitions.
struct CSystemGroupItem {
  std::int64_t sgroup_id = 0;
  std::string sgname;
};

// ---- account rows ----

// "SELECT <account columns> FROM [account]" [+ " WHERE " + condition].
bool LoadAccountRows(QDatabase& db, std::vector<CAccountItem>& rows,
                     std::string_view condition = {});
// The same with a condition whose one parameter is bound to `id` (0 as NULL), through
// the connection's statement cache.
bool LoadAccountRowsWhereId(QDatabase& db, std::vector<CAccountItem>& rows,
                            std::string_view condition, std::int64_t id);
// Inserts the item; an item with accitem_id 0 takes the new row id.
bool InsertAccountRow(QDatabase& db, CAccountItem& item);
// Writes all 9 columns of the item's row; false for an unstored item, on failure and
// when no row has the id.
bool UpdateAccountRow(QDatabase& db, const CAccountItem& item);
bool DeleteAccountsWhere(QDatabase& db, std::string_view condition);
// InsertAccountRow for each item in order (new ids taken back); empty: true.
bool SaveAccountRows(QDatabase& db, std::vector<CAccountItem>& items, bool ownTransaction);
// DeleteAccountsWhere, then SaveAccountRows, as one unit when ownTransaction.
bool ReplaceAccountRows(QDatabase& db, std::vector<CAccountItem>& items,
                        std::string_view condition, bool ownTransaction);

// ---- programs ----

// "SELECT <system columns> FROM [system]" [+ " WHERE " + condition].
bool LoadSystemRowsWhere(QDatabase& db, std::vector<CSystemItem>& rows,
                         std::string_view condition = {});
// "SELECT [sgroup].[sgroup_id],[sgroup].[sgname] FROM [sgroup]" [+ " WHERE " + condition].
bool LoadSystemGroups(QDatabase& db, std::vector<CSystemGroupItem>& rows,
                      std::string_view condition = {});
// Number of account items of main programs, as text; with a group value only of the
// programs whose "@@rgroup" parameter equals it (bound). "-1" when the query fails.
std::string CountMainProgramAccounts(QDatabase& db);
std::string CountMainProgramAccounts(QDatabase& db, std::string_view rgroup);
// "Programs: <main-program items> / <account rows> / <stats rows>".
std::string GetDatabaseCountsText(QDatabase& db);

// ---- creating accounts ----

// Appends a new item of program P for the login: aname = P's sname, active unless P's
// "@@idisable" reads as a non-zero number, uactivedate 0 for a sub-program and, for a
// main program, the first day of the month of the local date 14 days before now
// (CurrentTime(), local time zone).
void NewAccountItemForProgram(CStatsData& db, std::vector<CAccountItem>& items,
                              const CSystemItem& program, std::int64_t accountId);

// Creates an account of the program: the main item (accitem_id = account_id) and one
// item per live sub-program outside a display group or at a group's base position.
// startDay (not 0) becomes the main item's uactivedate, a non-empty name its aname.
// All or nothing, in one BEGIN IMMEDIATE transaction unless the caller's transaction is
// open (inTransaction; on failure the caller rolls back). Rows other processes insert
// meanwhile never change the ids. Returns the account_id, 0 on failure or when the
// program does not exist.
std::int64_t AddAccount(CStatsData& db, bool inTransaction, int startDay, std::string_view name,
                        std::int64_t systemId);
// "Add Program"'s account is a draft, marked by the account parameter "##draft", until
// its properties are accepted. AddDraftAccount creates it (AddAccount and the mark in
// one transaction; 0 on failure), KeepDraftAccount removes the mark, and
// DropDraftAccounts deletes at start-up the drafts that a crash or a kill left while
// their properties were open.
std::int64_t AddDraftAccount(CStatsData& db, std::int64_t systemId);
bool KeepDraftAccount(CStatsData& db, std::int64_t accountId);
bool DropDraftAccounts(CStatsData& db);
// `count` new items of the program under the login, in their own transaction.
bool AddSubAccountRows(CStatsData& db, int count, const CSystemItem& program,
                       std::int64_t accountId);
// Gives every login the items of sub-programs that appeared after it was made: live
// sub-programs outside display groups, and per display group the member with the lowest
// position unless the login already has a program of that group. With vacuum, runs
// VACUUM afterwards (outside any transaction). Returns 0, or -1 when VACUUM failed.
int AddMissingGroupAccounts(CStatsData& db, bool vacuum);

// ---- display groups (download types) ----

// Programs in ascending (dgroupp, system_id) order, without repeats.
using ProgramSet = std::vector<CSystemItem>;

// Appends the live programs of the login's items whose dgroup is `dgroup` (each once);
// with firstOnly stops after the first.
void CollectAccountProgramsInGroup(QDatabase& db, ProgramSet& programs, int dgroup, bool firstOnly,
                                   std::int64_t accountId);
// The options of a display group of a parent program: the base alone (when the first
// member has position 0); every combination of the level-one members (positions 1-9),
// by size, in position order; then every option so far joined with every combination
// of the level-two members (positions 10 and up).
std::vector<ProgramSet> LoadGroupProgramChoices(QDatabase& db, int dgroup,
                                                std::int64_t parentSystemId);
// Makes the login's items of display group `dgroup` match the chosen option: items of
// programs left out are deleted with their statistics, new items are made for chosen
// programs that have none. One BEGIN IMMEDIATE transaction; false (nothing changed)
// on any failure.
bool ApplyDownloadType(CStatsData& db, const ProgramSet& chosen, std::int64_t accountId,
                       int dgroup);
