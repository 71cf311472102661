#pragma once
// The one place that knows the program's own files: the files the running program
// lives on, and (below) the copies it keeps in its data folder with their names.
//
// The files the running program lives on: stats.db of the data folder with its
// journals ("-journal", "-wal", "-shm"), the definitions zembo.edf beside it with its
// own, and the installation's key file. A file the user chooses to write (a backup, a
// print to file) or to restore from is checked against them first: renamed or written
// over, the open database would go on under a deleted name and every later write would
// be lost.
//
// Files are compared as files, not as texts: links are followed, and an existing file
// is the same when its device and inode are; a name that does not exist (now) is the
// same when its folder's device and inode and its last name are, so a journal that
// comes and goes is recognised while it is absent too.
//
// A file written is also checked against what the program keeps in the data folder:
// its copies (KeptKindOf below: daily copies, replaced, damaged and plain
// databases, with a journal beside them) and its log "log.txt". Written over, they
// would be lost; they stay choices of a restore. Nor is any file written in a folder
// the program keeps files in, or in a folder below one: the data folder (its browser
// profiles "profiles", its job files "jobs"), the runtime folder (platform::RuntimeDir:
// the single-instance lock and socket, the job files) and the configuration folder,
// the key file's (its settings live there). Folders are compared by device and inode,
// so a link or a second mount of one is known too; a file with more than one name is
// refused when one of those folders holds another name of it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct OwnFiles {
  std::string folder;   // the data folder, with a trailing '/'
  std::string keyFile;  // "" when there is none
};

enum class OwnFileUse {
  kWrite,    // a backup or print to file: the own files, the kept ones and the
             // kept folders' files
  kRestore,  // a restore's source: the own files only
};

// Which own (or, to write, kept or configuration) file `path` is, in words with its
// path ("the statistics database /data/stats.db", "the daily copy
// /data/stats.261216.bak", "a file of the configuration folder /home/u/.config/
// zembostats", "a file of the runtime folder /run/user/1000/zembostats"); "" when it
// is none of them.
std::string OwnFileAt(const std::string& path, const OwnFiles& own, OwnFileUse use = OwnFileUse::kWrite);

// The box text that refuses `path` (text 61303, naming which file it is; a name not
// there yet in a folder the program keeps files in, 61472 naming the folder); "" when it
// is none of them.
std::string RefuseOwnFile(const std::string& path, const OwnFiles& own, OwnFileUse use = OwnFileUse::kWrite);

// ---- the files the program keeps in its data folder ----

// The folder part of a path ("." when there is none).
std::string FolderOf(const std::string& path);

// "stats.%y%m%d.bak" for the local date of CurrentTime().
std::string TodayBackupName();

// "<prefix>YYMMDD<suffix>" for the local date of CurrentTime() ("<prefix>YYMMDD-HHMMSS
// <suffix>" withTime), or with "-2", "-3"... before the suffix when folder already holds
// that name: a bare name free in folder, and free for its "-journal" too.
std::string UnusedDatedName(const std::string& folder, std::string_view prefix, std::string_view suffix,
                            bool withTime = false);

// The copies the program keeps in its data folder, known by the names it gives them:
// the daily copies "stats.YYMMDD.bak"; the databases a restore replaced,
// "stats.replaced-YYMMDD-HHMMSS.db" (earlier versions: "stats.replaced-YYMMDD.db");
// damaged databases a restore set aside, "stats.damaged-YYMMDD.db"; the copy of a plain
// database made before it was encrypted, "stats.plain-YYMMDD.bak". All but the daily
// copies may carry "-2", "-3"... before the suffix.
enum class KeptKind { kNone, kDaily, kReplaced, kDamaged, kPlain };
// The kind of a bare file name (a "-journal" beside such a file is kNone).
KeptKind KeptKindOf(std::string_view name);
// The kind in words ("daily copy", "database a restore replaced"...).
std::string KeptKindWords(KeptKind kind);
// A bare name for a new kept copy of that kind in folder, dated now and free there
// (UnusedDatedName): today's daily copy's name, "stats.replaced-YYMMDD-HHMMSS.db",
// "stats.damaged-YYMMDD.db" or "stats.plain-YYMMDD.bak".
std::string NewKeptName(const std::string& folder, KeptKind kind);
struct KeptCopy {
  std::string name;  // bare name in the folder
  KeptKind kind = KeptKind::kNone;
  std::int64_t modified = 0;  // last change, nanoseconds since 1970
};
// The kept copies in folder (regular files; links are not followed), the most recently
// changed first (then by name, descending).
std::vector<KeptCopy> KeptCopies(const std::string& folder);
