#pragma once
// Pieces shared by the row files (accounts, groups, jobs, notes, statistics, payouts):
// bracketed column lists, reading all rows of a statement, single-row loads by key
// through the connection's statement cache, and the own-transaction wrapper of the
// multi-row writers.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "db/QDatabase.h"

namespace rowsql {

// "p.[a],p.[b],..." for prefix p; "[a],[b],..." for an empty prefix.
inline std::string ColumnList(std::string_view prefix,
                              std::initializer_list<std::string_view> columns) {
  std::string out;
  for (std::string_view c : columns) {
    if (!out.empty()) out += ',';
    if (!prefix.empty()) out.append(prefix).append(".");
    out.append("[").append(c).append("]");
  }
  return out;
}

// Binds the key to the cached statement's one parameter (0 as NULL), steps once and
// reads the row into item; the statement is reset. False (item unchanged) when there
// is no row or the statement failed.
template <class Item>
bool LoadByKey(QDatabase& db, const std::string& sql, std::int64_t key, Item& item) {
  QStatement& st = db.GetCachedStatement(sql);
  if (!st.IsPrepared()) return false;
  st.BindId(0, key);
  if (st.Step() != 1) return false;
  item.Read(st, 0);
  st.Reset();
  return true;
}

// Appends one item per remaining row of st (item.Read(st)); true when stepping ended
// without error, false for a failed step or a statement that did not prepare.
template <class Item>
bool ReadRows(QStatement& st, std::vector<Item>& rows) {
  if (!st.IsPrepared()) return false;
  for (;;) {
    const int r = st.Step();
    if (r <= 0) return r == 0;
    rows.emplace_back().Read(st);
  }
}

// Runs body (returning bool). With own, inside BEGIN IMMEDIATE ... COMMIT: a false
// body, a failed COMMIT or an exception rolls back (the exception is passed on).
// Without own, body runs in the caller's transaction and its result is returned.
template <class Body>
bool RunInTransaction(QDatabase& db, bool own, Body&& body) {
  if (!own) return body();
  if (!db.Execute("BEGIN IMMEDIATE")) return false;
  try {
    if (body() && db.Execute("COMMIT")) return true;
  } catch (...) {
    db.RollbackIfActive();
    throw;
  }
  db.RollbackIfActive();
  return false;
}

}  // namespace rowsql
