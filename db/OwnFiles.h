#pragma once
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
#include <string>

struct OwnFiles {
  std::string folder;   // the data folder, with a trailing '/'
  std::string keyFile;  // "" when there is none
};

// Which own file `path` is, in words with its path ("the statistics database
// /data/stats.db"); "" when it is none of them.
std::string OwnFileAt(const std::string& path, const OwnFiles& own);

// The box text that refuses `path` as one of the own files (text 61303, naming which);
// "" when it is none of them.
std::string RefuseOwnFile(const std::string& path, const OwnFiles& own);
