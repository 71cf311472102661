#pragma once
// The user's groups of account items: [group] rows (a name) and [groupacc] rows (a
// membership, with a children flag). Deleting a group or an account row removes its
// memberships (schema triggers). Every function takes the connection it runs on; texts
// reach SQL only bound or through SqlQuote; conditions are SQL made from fixed text and
// integers (db/SqlText.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QDatabase;
class QStatement;

// "[group_id],[accitem_id],[children]" with each column prefixed (empty: bare).
std::string MakeGroupAccColumnList(std::string_view prefix = "[groupacc]");

struct CGroupAccItem {
  std::int64_t group_id = 0;
  std::int64_t accitem_id = 0;
  int children = 0;     // 1: only sub-items with their own membership belong to the group
  bool stored = false;  // set when the row was read from the database

  int Read(const QStatement& st, int col = 0);  // returns col + 3; sets stored
  int Bind(QStatement& st) const;               // ids 0 as NULL; returns 3
};

struct CGroupItem {
  std::int64_t group_id = 0;
  std::string gname;

  // Writes the name of the group's row; false for id 0, on failure and when no row has
  // the id.
  bool Update(QDatabase& db) const;
};

// ---- memberships ----

bool InsertGroupAccRow(QDatabase& db, const CGroupAccItem& item);
// "SELECT <groupacc columns> FROM [groupacc] WHERE " + condition, its one parameter
// bound to `value` (64-bit), through the connection's statement cache.
bool LoadGroupAccRowsWhere(QDatabase& db, std::vector<CGroupAccItem>& rows,
                           std::string_view condition, std::int64_t value);
// The same with an optional condition and no parameter, on a fresh statement.
bool LoadGroupAccRows(QDatabase& db, std::vector<CGroupAccItem>& rows,
                      std::string_view condition = {});
bool DeleteGroupAccRowsWhere(QDatabase& db, std::string_view condition);
// Replaces the memberships matching the condition by `rows`, all or nothing, in one
// BEGIN IMMEDIATE transaction.
bool SaveGroupMembers(QDatabase& db, const std::vector<CGroupAccItem>& rows,
                      std::string_view condition);
// The groups of an item, ordered by group name.
std::vector<std::int64_t> LoadAccountGroupIds(QDatabase& db, std::int64_t accitemId);

// ---- groups ----

bool LoadGroupRows(QDatabase& db, std::vector<CGroupItem>& rows);
// The id of the group with exactly this name; 0 when none.
std::int64_t FindGroupIdByName(QDatabase& db, std::string_view name);
// Inserts the group; a group with id 0 takes the new row id.
bool InsertGroupRow(QDatabase& db, CGroupItem& item);
// Deletes the group and (by trigger) its memberships.
bool DeleteGroupRow(QDatabase& db, std::int64_t groupId);
