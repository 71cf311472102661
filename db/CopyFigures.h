#pragma once
// What a database file of the program holds, read from the file itself with the
// installation key, and which of its figures no other file holds. Every list of kept
// copies says what each holds this way, and a restore that keeps one replaced database
// too many deletes one whose figures stay in another file, where there is one.
//
// A figure is a statistics row ([stats]) or a payout ([payout]) as its account item,
// its day and every value it stores: every column but the row's id and, for a
// statistics row, the time it was written (a download sets it anew for the same
// figures). A file holds a figure of another when it has a row whose columns are equal
// value for value (NULL equal to NULL). Files are opened read-only: a journal beside a
// copy is never played into it.
//
// Only regular files are read (a named pipe or a device of a copy's name is never
// opened), and each read is bounded (CopyReadLimits): a value longer than any the
// program writes, or a read that takes too long, ends it, and the file is said not to
// read. So are days that are no days.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How far one read of a file goes.
struct CopyReadLimits {
  std::chrono::milliseconds time{10000};
  int longestValue = 16 << 20;  // bytes of one text or blob
};

struct CopyContents {
  bool read = false;      // opened with the key and counted
  bool otherKey = false;  // not read: made with another key, or not a database
  std::string problem;    // not read for another reason, in SQLite's words
  std::int64_t accounts = 0;  // main account items (a login each)
  std::int64_t rows = 0;      // statistics rows
  std::int64_t payouts = 0;
  int newestDay = 0;  // of the statistics rows; 0 when there is none
};
CopyContents ReadCopyContents(const std::string& path, std::string_view key, const CopyReadLimits& limits = {});

// The end of a sentence about the file, a verb first: "holds 2 accounts and no
// figures", "holds 3 accounts: 128 statistics rows up to 12/15/2026 and 12 payouts",
// "cannot be read with this installation's key (...)".
std::string CopyContentsWords(const CopyContents& contents);

// The figures of a file that none of some other files holds.
struct OnlyFigures {
  bool read = false;  // false: the file did not read, so what only it holds is unknown
  std::int64_t rows = 0;
  std::int64_t payouts = 0;
  int firstDay = 0;  // of those rows and payouts
  int lastDay = 0;
  bool none() const { return read && rows == 0 && payouts == 0; }
};
// A file of `others` that does not read holds none of them.
OnlyFigures FiguresOnlyIn(const std::string& path, const std::vector<std::string>& others, std::string_view key);
// "96 statistics rows and 12 payouts from 11/1/2026 to 12/15/2026".
std::string OnlyFiguresWords(const OnlyFigures& only);

struct CopyToGo {
  std::string path;
  // none(): every figure of it is in a file that stays; else what only it held.
  OnlyFigures only;
};
// The `count` files of `candidates` (the oldest first) to delete. Each time the oldest
// of those whose figures the files that stay also hold (the other candidates still
// there and `staying`) goes; only when there is none, the oldest goes. A candidate
// that does not read is never held elsewhere.
std::vector<CopyToGo> ChooseCopiesToGo(std::vector<std::string> candidates, const std::vector<std::string>& staying,
                                       std::size_t count, std::string_view key);
