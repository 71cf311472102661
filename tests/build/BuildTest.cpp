// Checks on the build itself: no executable exports SQLite's symbols, and the
// compiled-in library has the cipher and options the program relies on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/Paths.h"
#include "tests/db/DbTestSupport.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Returns what the command prints on its standard output, read in blocks of up to 4096 bytes;
// empty when popen fails.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Build, NoExecutableExportsSqliteSymbols) {
  // The running test sits in a folder of the build tree, so its parent folder holds both bin and
  // tests.
  const fs::path build = platform::ExecutableDir().parent_path();
  int checked = 0;
  const fs::path dirs[] = {build / "bin", build / "tests"};
  for (const fs::path& dir : dirs) {
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file() || access(e.path().c_str(), X_OK) != 0) continue;
      // -D reads the dynamic symbol table and --defined-only drops imports, so a program that
      // merely uses a shared SQLite does not count.
      std::string syms = RunCommand("nm -D --defined-only '" + e.path().string() + "' 2>/dev/null");
      // The leading space ties the match to the start of a symbol name in nm's columns.
      EXPECT_EQ(syms.find(" sqlite3_"), std::string::npos) << e.path();
      ++checked;
    }
  }
  // Without this, empty folders would pass the test.
  EXPECT_GT(checked, 0);
}

TEST(Build, SqliteHasTheExpectedCipherAndOptions) {
  testsupport::TempDir dir;
  testsupport::RecordingDatabase db;
  ASSERT_TRUE(db.OpenEncrypted((dir / "c.db").string()));
  EXPECT_EQ(db.QueryText("PRAGMA cipher"), "aes128cbc");
  EXPECT_EQ(db.QueryText("PRAGMA legacy"), "0");
  // Checks that SQLite still reads a double-quoted word that names no column as a string; with
  // that switched off the query is an error.
  EXPECT_EQ(db.QueryText("SELECT \"x\""), "x");
  EXPECT_EQ(db.QueryText("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(sqlite3_threadsafe(), 1);
  EXPECT_STREQ(sqlite3_libversion(), "3.53.4");
  EXPECT_TRUE(db.reports.empty());
  // New database files are private to the user whatever the umask.
  auto perms = fs::status(dir / "c.db").permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
