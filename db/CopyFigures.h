#pragma once
// What a database file of the program holds, read from the file itself with the
// installation key, and what one file holds that others do not. Every list of kept
// copies says what each holds this way and leads to the one that holds the most, and a
// restore that keeps one replaced database too many deletes one whose contents stay in
// another file, where there is one.
//
// What a user would lose with a file are its items: its accounts ([account] rows), their
// settings ([accparam]: logins, passwords and keys as they are sealed, notes and the
// other parameters), groups and their members ([group], [groupacc]), notes of the time
// line ([event]), statistics rows ([stats]) and payouts and payments ([payout]), each as
// every value it stores: every column but the row's own id and, for a statistics row,
// the time it was written. A file holds an item of another when it has one whose values
// are equal value for value (NULL equal to NULL; a column an older file lacks counts
// with the value its upgrade gives it). CopiesCompared reads each file once, as a
// stream, several at a time, and keeps 12 bytes an item (a 64-bit digest of its values,
// and its day), so that copies of any size are compared in memory.
//
// A figure is a statistics row ([stats]) or a payout ([payout]) as its account item,
// its day and every value it stores: every column but the row's id and, for a
// statistics row, the time it was written (a download sets it anew for the same
// figures). A file holds a figure of another when it has a row whose columns are equal
// value for value (NULL equal to NULL). Files are opened read-only: a journal beside a
// copy is never played into it.
//
// Only regular files are read (a named pipe or a device of a copy's name is never
// opened), and only from tables of the program's own shape: ordinary tables with none
// but its columns (an older layout may lack some), in a file with no view and no trigger
// the program does not make. A view that never ends, a virtual table or a foreign schema
// is never queried; the file is said not to read. Each read is bounded (CopyReadLimits):
// a value longer than any the program writes, or a read that takes far more work than a
// file of its size needs (counted in SQLite's steps, never by a clock, so that a loaded
// machine says of a file what an idle one says), ends it, and the file is said not to
// read. So are days that are no days. A comparison keeps at
// most CopyReadLimits::itemMemory of items of all its files together; a file past that is
// counted, not compared, and says so (CopiesCompared::compared).
//
// The words a user reads of these (CopyContents, HeldItems) are made in app/CopyWords.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How far one read of a file goes.
struct CopyReadLimits {
  std::int64_t work = -1;  // SQLite's steps for the whole file; -1: StatementWorkBound of its size
  int longestValue = 16 << 20;  // bytes of one text or blob
  std::int64_t itemMemory = std::int64_t{512} << 20;  // bytes of items a comparison keeps
};

// Long work says how far it got (0 to 1) now and then, from any thread; false asks it
// to stop.
using CopyProgress = std::function<bool(double done)>;

struct CopyContents {
  bool read = false;      // opened with the key and counted
  bool otherKey = false;  // not read: made with another key, or not a database
  bool damaged = false;   // not read: damaged (problem says how), a restore refuses it
  std::string problem;    // not read for another reason (or how it is damaged)
  std::int64_t accounts = 0;  // main account items (a login each)
  std::int64_t rows = 0;      // statistics rows
  std::int64_t payouts = 0;
  int newestDay = 0;  // of the statistics rows; 0 when there is none
};
CopyContents ReadCopyContents(const std::string& path, std::string_view key, const CopyReadLimits& limits = {});

// Items of a file, counted by kind.
// An account is its login item (an [account] row that is its own account); the items of
// its programs are the other [account] rows.
enum HeldKind : int {
  kHeldAccount,
  kHeldSubProgram,
  kHeldSetting,
  kHeldGroup,
  kHeldNote,
  kHeldRow,
  kHeldPayout,
  kHeldKinds
};
struct HeldItems {
  bool read = false;  // false: the file did not read, so what it holds is not known
  std::array<std::int64_t, kHeldKinds> count{};
  int firstDay = 0;  // of the statistics rows and payouts among them
  int lastDay = 0;
  bool none() const;  // read, and no item
};

// Files read item by item and compared. Each is read once within `limits` (its regular
// file only); several are read at a time, the first of `paths` first. progress gets the
// share of rows read; when it returns false the reading stops (also inside a statement)
// and cancelled() is true: the files read whole before keep what they hold.
class CopiesCompared {
 public:
  CopiesCompared(const std::vector<std::string>& paths, std::string_view key, const CopyProgress& progress = nullptr,
                 const CopyReadLimits& limits = {});
  ~CopiesCompared();
  CopiesCompared(const CopiesCompared&) = delete;
  CopiesCompared& operator=(const CopiesCompared&) = delete;

  bool cancelled() const { return cancelled_; }
  std::size_t size() const;
  // What file i holds, counted as ReadCopyContents counts it; read is false, with the
  // reason, when the whole file did not read (a damaged table makes it damaged), and
  // when it was not read whole before a cancel (finished false).
  const CopyContents& contents(std::size_t i) const;
  bool finished(std::size_t i) const;
  // File i read and its items kept: false for a file that did not read, or whose items
  // did not fit in limits.itemMemory beside those of the files read before it.
  bool compared(std::size_t i) const;
  // The items of file i that none of `others` holds (others not compared hold none);
  // read is false when file i is not compared.
  HeldItems OnlyIn(std::size_t i, const std::vector<std::size_t>& others) const;

  // The file to lead a user to among `among`: of the files compared, the first one whose
  // items take in those of every other, else the first that holds the most items, and
  // for each other file what it holds that the lead does not. A file read but not
  // compared (past the memory) that holds more items than that one leads instead, with
  // compared false: it is never ranked below a smaller file for not being compared.
  struct Lead {
    std::optional<std::size_t> file;  // none when none of them read
    bool holdsAll = false;
    bool compared = true;
    std::vector<std::pair<std::size_t, HeldItems>> beyond;
  };
  Lead LeadAmong(const std::vector<std::size_t>& among) const;

 private:
  struct File;
  std::vector<File> files_;
  bool cancelled_ = false;
};

struct CopyToGo {
  std::string path;
  // none(): everything it holds is in a file that stays; else what only it held.
  HeldItems only;
};
// The `count` files of `candidates` (the oldest first) to delete. Each time the oldest
// of those whose items the files that stay also hold (the other candidates still there
// and `staying`) goes; only when there is none, the oldest goes. A candidate that does
// not read (or is not compared) is never held elsewhere. Every file is read once (CopiesCompared, with
// progress); none when progress stopped it.
std::optional<std::vector<CopyToGo>> ChooseCopiesToGo(const std::vector<std::string>& candidates,
                                                      const std::vector<std::string>& staying, std::size_t count,
                                                      std::string_view key, const CopyProgress& progress = nullptr);
