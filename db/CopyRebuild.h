#pragma once
// A copy restored is rebuilt first: the program takes into its database only what has
// its own shape. A new file gets the schema the program makes for the copy's version
// (db/Schema.h), then the rows of each of the program's tables in the copy, column by
// column, the columns both have (a column an older layout lacks takes its default, and
// the upgrade at the next open goes on from the copy's version). Everything else of the
// copy (views, triggers, virtual tables, other tables, columns the program never makes)
// is left out and named; none of it is ever run: the copy is attached read-only with
// views and triggers off and its schema untrusted, each table is read without its
// indexes, values of more than 16 MiB end the rebuild, and so does more work than a
// file of the copy's size needs (StatementWorkBound, never a clock).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct RebuiltCopy {
  std::string error;      // "" when rebuilt; else why not, in words
  bool damaged = false;   // the error is damage met in the copy
  bool stopped = false;   // progress asked to stop
  // What was left out, in words and in the copy's order: "the view "stats"", "the
  // trigger "mine"", "the virtual table "notes"", "the table "extra"", "the column
  // "secret" of the table "stats"".
  std::vector<std::string> leftOut;
};

// Rebuilds the copy at `source` (opened read-only, as a file alone, with `key`; "" for a
// plain one) into a new file at `target` with the same key; a file at `target` is
// replaced. progress gets the share of rows copied now and then; false stops it.
// Refused: a copy with no [account] table (no database of the program) or of a version
// newer than the program knows. On any failure `target` is removed.
RebuiltCopy RebuildCopy(const std::string& source, const std::string& target, std::string_view key,
                        const std::function<bool(double done)>& progress = nullptr);
