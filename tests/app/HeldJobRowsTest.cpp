// The held job rows' files: what the program wrote reads back for its database only,
// the later of the two files counts, and a file or line it did not write is refused,
// each refusal said.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/HeldJobRows.h"
#include "db/Secrets.h"
#include "db/TextUtil.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const SecretKey kKey(std::string(32, 'k'));

HeldJobRowsState Held(const std::string& database, std::uint64_t serial, std::int64_t endTime) {
  HeldJobRowsState held;
  held.database = database;
  held.serial = serial;
  CJobItem done;
  done.job_id = 41;
  done.result = 0;
  done.endTime = endTime;
  HoldJobRow(held.rows, done, CJobItem::kResult | CJobItem::kEndTime);
  CJobItem stopped;
  stopped.job_id = 42;
  stopped.cancelTime = 1765000000;
  HoldJobRow(held.rows, stopped, CJobItem::kCancelTime);
  return held;
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0600);
}

// The text's lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c != '\n') line += c;
    else lines.push_back(std::exchange(line, {}));
  }
  return lines;
}

// Both files hold what was written; the later write of the two is read, the data
// folder's when they are the same write; with nothing held both go.
TEST(HeldJobRows, TheLaterFileReadsBackForItsDatabase) {
  testsupport::TempDir dir;
  const HeldJobRowsPlaces places{dir / "held-job-rows", dir / "instance.rows"};
  ASSERT_TRUE(WriteHeldJobRows(places, Held("8.1:77", 3, 5000), kKey));
  struct stat st {};
  ASSERT_EQ(::stat(places.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> log;
  HeldJobRowsState read = ReadHeldJobRows(places, "8.1:77", kKey, log);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(read.rows, Held("8.1:77", 3, 5000).rows);
  EXPECT_EQ(read.serial, 3u);

  // The spare written later (no room for the data folder's file): the spare counts.
  ASSERT_TRUE(WriteHeldJobRows({{}, places.spare}, Held("8.1:77", 4, 6000), kKey));
  EXPECT_EQ(ReadHeldJobRows(places, "8.1:77", kKey, log).rows.at(41).row.endTime, 6000);
  // The data folder's written later: it counts.
  ASSERT_TRUE(WriteHeldJobRows({places.file, {}}, Held("8.1:77", 5, 7000), kKey));
  EXPECT_EQ(ReadHeldJobRows(places, "8.1:77", kKey, log).rows.at(41).row.endTime, 7000);
  EXPECT_TRUE(log.empty());

  ASSERT_TRUE(WriteHeldJobRows(places, {{}, "8.1:77", 6}, kKey));
  EXPECT_FALSE(fs::exists(places.file));
  EXPECT_FALSE(fs::exists(places.spare));
}

// Rows held for one database are not taken for another: the log says whose they are.
// Another file at the database's path has another identity; the same file written has
// the same.
TEST(HeldJobRows, RowsOfAnotherDatabaseAreNotTaken) {
  testsupport::TempDir dir;
  const std::string db = (dir / "stats.db").string();
  Write(db, "a database");
  const std::string identity = DatabaseIdentity(db);
  ASSERT_FALSE(identity.empty());
  Write(db, "a database written");
  EXPECT_EQ(DatabaseIdentity(db), identity);
  Write(db + ".restored", "a restored database");
  fs::rename(db + ".restored", db);
  EXPECT_NE(DatabaseIdentity(db), identity);
  EXPECT_EQ(DatabaseIdentity((dir / "none").string()), "");

  const HeldJobRowsPlaces places{dir / "held-job-rows", {}};
  ASSERT_TRUE(WriteHeldJobRows(places, Held(identity, 1, 5000), kKey));
  std::vector<std::string> log;
  const HeldJobRowsState read = ReadHeldJobRows(places, DatabaseIdentity(db), kKey, log);
  EXPECT_TRUE(read.rows.empty());
  EXPECT_EQ(read.database, DatabaseIdentity(db));
  EXPECT_EQ(read.serial, 1u) << "the next write counts on";
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Held job rows: " + places.file.string() + " holds the rows of job 41, 42 for another database (file " +
                        identity + "), not for stats.db now (file " + DatabaseIdentity(db) + "): not written into it");
}

// A line is taken only when it reads whole and the program wrote it with this key; the
// others are refused, each with why, and the good lines beside them still count.
TEST(HeldJobRows, ALineThatDoesNotReadWhollyIsRefusedAndSaid) {
  testsupport::TempDir dir;
  const fs::path file = dir / "held-job-rows";
  const std::string database = "8.1:77";
  // A line as the program writes it, with its check, whatever its values.
  const auto written = [&](std::int64_t id, unsigned columns, int result, std::int64_t endTime,
                           const SecretKey& key = kKey) {
    HeldJobRowsState one;
    one.database = database;
    one.rows[id].row.job_id = id;
    one.rows[id].row.result = result;
    one.rows[id].row.endTime = endTime;
    one.rows[id].columns = columns;
    return Lines(FormatHeldJobRows(one, key)).back();
  };
  const std::string good = written(5, CJobItem::kResult | CJobItem::kEndTime, 0, 9000);
  const std::string killed = written(6, CJobItem::kResult | CJobItem::kEndTime | CJobItem::kCancelTime, 1, 9000);
  std::string success = killed;  // the killed job made a success by hand
  success.replace(success.find(" 1 0 "), 5, " 0 0 ");
  const std::string check = good.substr(good.rfind(' '));
  const struct {
    std::string line;
    std::string why;
  } cases[] = {
      {success, "its check does not match: Zembo Stats did not write it with this installation's key"},
      {written(7, 18, 0, 9000, SecretKey(std::string(32, 'z'))),
       "its check does not match: Zembo Stats did not write it with this installation's key"},
      {written(7, 64 | CJobItem::kResult | CJobItem::kEndTime, 0, 9000), "its columns 82 are not columns of a job row"},
      {written(7, 0, 0, 0), "its columns 0 are not columns of a job row"},
      {written(7, CJobItem::kResult | CJobItem::kEndTime, 5, 9000), "its result 5 is neither 0 (done) nor 1 (failed)"},
      {written(7, CJobItem::kResult, 0, 0), "its result is held without its end time"},
      {"7 8 0 0 0 4294967297 0 0" + check, "its pid 4294967297 is out of range"},
      {"7 8 0 0 0 0 0 2147483648" + check, "its retry 2147483648 is out of range"},
      {"7 8 0 0 0 -1 0 0" + check, "its pid -1 is not a number in range"},
      {"99999999999999999999 8 0 0 0 0 0 0" + check, "its job id 99999999999999999999 is not a number in range"},
      {"0 8 0 0 0 0 0 0" + check, "its job id is 0"},
      {"7 8 0 0 0 0 0" + check, "it is not eight numbers and a check"},
      {"7  8 0 0 0 0 0 0" + check, "it is not eight numbers and a check"},
      {"7 8 0 0 0 0 0 0 " + check.substr(1) + " x", "it is not eight numbers and a check"},
      {"7 0x8 0 0 0 0 0 0" + check, "its columns 0x8 is not a number in range"},
      {good, "job 5 is held on an earlier line"},
      {"", "it is not eight numbers and a check"},
  };
  HeldJobRowsState header;
  header.database = database;
  header.serial = 9;
  const std::string head = FormatHeldJobRows(header, kKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Write(file, head + good + "\n" + c.line + "\n");
    const HeldJobRowsFile read = ReadHeldJobRowsFile(file, kKey);
    EXPECT_TRUE(read.read);
    ASSERT_EQ(read.held.rows.size(), 1u);
    EXPECT_EQ(read.held.rows.at(5).row.endTime, 9000);
    ASSERT_EQ(read.refused.size(), 1u);
    EXPECT_EQ(read.refused[0], "Held job rows: " + file.string() + " line 4 not taken: " + c.why + ": " + c.line);
  }
  // A line as written, for comparison, reads.
  Write(file, head + good + "\n" + killed + "\n");
  EXPECT_EQ(ReadHeldJobRowsFile(file, kKey).held.rows.size(), 2u);
  EXPECT_TRUE(ReadHeldJobRowsFile(file, kKey).refused.empty());
}

// Only a regular file of this user that others cannot write is read, opened without
// following a link and without waiting for a writer: a FIFO at the name is refused at
// once. A file of an earlier version (not tied to a database) or whose head the program
// did not write is not read either. Each says why.
TEST(HeldJobRows, AFileThatIsNotThisUsersOwnIsNotRead) {
  testsupport::TempDir dir;
  const fs::path file = dir / "held-job-rows";
  const std::string text = FormatHeldJobRows(Held("8.1:77", 1, 5000), kKey);
  const std::string tampered = [&] {
    std::string t = text;
    t.replace(t.find("8.1:77 1 "), 9, "8.1:77 2 ");
    return t;
  }();
  const struct {
    const char* what;
    std::function<bool()> make;  // false: it cannot be made here
    std::string why;
  } cases[] = {
      {"a FIFO", [&] { return ::mkfifo(file.c_str(), 0600) == 0; }, "it is a FIFO, not a file"},
      {"a link", [&] {
         Write(dir / "elsewhere", text);
         fs::create_symlink(dir / "elsewhere", file);
         return true;
       },
       "it is a symbolic link"},
      {"a folder", [&] { return fs::create_directory(file); }, "it is not a regular file"},
      {"writable by all", [&] {
         Write(file, text);
         return ::chmod(file.c_str(), 0666) == 0;
       },
       "other users may write it (mode 0666)"},
      {"another user's", [&] {
         Write(file, text);
         return ::chown(file.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)) == 0;  // as root only
       },
       "it belongs to user " + std::to_string(::getuid() + 1) + ", not to this user"},
      {"too large", [&] { Write(file, text + std::string(1 << 20, '\n')); return true; }, "it is larger than 1 MiB"},
      {"an earlier version's", [&] { Write(file, "zembostats held job rows 1\n41 18 0 5000 0 0 0 0\n"); return true; },
       "an earlier version wrote it, without naming its database"},
      {"no format line", [&] { Write(file, "41 18 0 5000 0 0 0 0\n"); return true; },
       "it does not begin with \"zembostats held job rows 2\""},
      {"no database", [&] { Write(file, "zembostats held job rows 2\n41 18 0 5000 0 0 0 0\n"); return true; },
       "its second line does not name a database"},
      {"a head changed by hand", [&] { Write(file, tampered); return true; },
       "its check does not match: Zembo Stats did not write it with this installation's key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file);
    if (!c.make()) continue;
    const HeldJobRowsFile read = ReadHeldJobRowsFile(file, kKey);
    EXPECT_TRUE(read.found);
    EXPECT_FALSE(read.read);
    EXPECT_TRUE(read.held.rows.empty());
    ASSERT_EQ(read.refused.size(), 1u);
    EXPECT_EQ(read.refused[0], "Held job rows: " + file.string() + " not read: " + c.why);
  }
  fs::remove_all(file);
  const HeldJobRowsFile none = ReadHeldJobRowsFile(file, kKey);
  EXPECT_FALSE(none.found);
  EXPECT_TRUE(none.refused.empty()) << "no file is no refusal";
}

}  // namespace
