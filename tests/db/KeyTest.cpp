// The installation key file, the key provider and the user's folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "db/Constants.h"
#include "db/KeyProvider.h"
#include "db/ResString.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "tests/db/OpenSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Permission bits alone: st_mode also carries the file type, which the mask drops so that the
// result compares directly with 0600 or 0700. stat() follows links. If it fails, the test fails
// with the path and the zeroed struct gives mode 0.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string ReadAll(const fs::path& p) {
  std::string text;
  ReadFileToString(text, p.string());
  return text;
}

// The functions only build paths. Neither config() nor data() exists when a test begins, so the
// first ObtainInstallationKey has to make the nested config folder itself, and a test that needs a
// folder earlier creates it.
class KeyFile : public ::testing::Test {
 protected:
  fs::path config() const { return dir_ / "config" / "zembostats"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path keyFile() const { return config() / "stats.key"; }

  TempDir dir_;
};

TEST_F(KeyFile, FirstStartMakesAPrivateKeyFileAndTheSecondReadsIt) {
  // This call finds neither folder nor file, so it covers the whole first start: make the folder,
  // draw the key, write the file.
  const std::string key = ObtainInstallationKey(config(), data());
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(Mode(config()), 0700u);
  EXPECT_EQ(Mode(keyFile()), 0600u);
  const std::string text = ReadAll(keyFile());
  // 32 key bytes make 64 lower-case hex digits, and one newline makes 65.
  ASSERT_EQ(text.size(), 65u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef\n"), std::string::npos);
  // Nothing but the key file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(config()), fs::directory_iterator()), 1);

  // Inode and modification time together show that the second start only reads: a new file renamed
  // into place would change the inode, a rewrite in place the time, even with the same text.
  struct stat before {};
  ::stat(keyFile().c_str(), &before);
  EXPECT_EQ(ObtainInstallationKey(config(), data()), key);
  EXPECT_EQ(ReadInstallationKey(config()), key);
  struct stat after {};
  ::stat(keyFile().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadAll(keyFile()), text);
}

TEST_F(KeyFile, InstallationsGetDifferentKeys) {
  TempDir other;
  // Both calls share a data folder without a stats.db, so each may make a key. Only the config
  // folder tells the installations apart.
  EXPECT_NE(ObtainInstallationKey(config(), data()), ObtainInstallationKey(other.path(), data()));
}

// Threads stand in for processes here. All of them may find no key file, yet whichever key ends up
// in the file must be the one every caller returns.
TEST_F(KeyFile, ProcessesStartingTogetherShareOneKey) {
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<std::string> keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { keys[static_cast<std::size_t>(i)] = ObtainInstallationKey(config(), data()); });
  // Joining comes first, as the keys may be read only when no thread writes them any more.
  for (auto& t : threads) t.join();
  for (const std::string& k : keys) EXPECT_EQ(k, keys[0]);
  EXPECT_EQ(ReadInstallationKey(config()), keys[0]);
  // Callers that lost the race must not leave a file of their own beside the key file.
  EXPECT_EQ(std::distance(fs::directory_iterator(config()), fs::directory_iterator()), 1);
}

TEST_F(KeyFile, MalformedKeyFileIsAnErrorNamingTheFileAndIsKept) {
  const std::string hex64(64, 'a');
  fs::create_directories(config());
  // Set to 0700 explicitly, because create_directories follows the umask. A folder open to others
  // would be refused for its mode, and the test would no longer reach the file's content.
  fs::permissions(config(), fs::perms::owner_all);
  // In order: 63 digits, 65 digits, 64 characters with one that is not hex, two line ends, a lone
  // carriage return, and an empty file.
  for (const std::string& bad : {hex64.substr(1), hex64 + "a", "g" + hex64.substr(1), hex64 + "\n\n",
                                hex64 + "\r", std::string()}) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the key is read.
    std::ofstream(keyFile(), std::ios::trunc) << bad;
    fs::permissions(keyFile(), fs::perms::owner_read | fs::perms::owner_write);
    try {
      ObtainInstallationKey(config(), data());
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const KeyFileError& e) {
      EXPECT_NE(std::string(e.what()).find(keyFile().string() + " is damaged"), std::string::npos) << e.what();
    }
    // A damaged file stays byte for byte as it was. It is neither replaced by a new key nor tidied
    // up.
    EXPECT_EQ(ReadAll(keyFile()), bad);
  }
  // One line end, from this system or another.
  for (const char* end : {"", "\n", "\r\n"}) {
    std::ofstream(keyFile(), std::ios::trunc | std::ios::binary) << hex64 << end;
    // Each pair of digits "aa" is one byte 0xAA, so 64 digits give 32 of them.
    EXPECT_EQ(ReadInstallationKey(config()), std::string(32, '\xaa')) << "line end of " << std::strlen(end);
    EXPECT_EQ(ReadKeyFile(keyFile()), std::string(32, '\xaa'));
  }
}

// A key that other users may read is not a secret any more: refused, as ssh refuses
// a private key, with the command that mends it.
TEST_F(KeyFile, KeyFileOrFolderOpenToOthersIsRefusedWithTheChmodToRun) {
  const std::string key = ObtainInstallationKey(config(), data());
  // A mode stricter than 0600, such as 0400, is accepted. Any bit for group or others is refused,
  // on the file or on the folder.
  const struct {
    mode_t file, folder;
    const char* command;  // "" when accepted
  } cases[] = {
      {0600, 0700, ""},
      {0400, 0700, ""},
      {0644, 0700, "chmod 600 '"},
      {0666, 0700, "chmod 600 '"},
      {0640, 0700, "chmod 600 '"},
      {0600, 0755, "chmod 700 '"},
      {0600, 0750, "chmod 700 '"},
  };
  for (const auto& c : cases) {
    ::chmod(keyFile().c_str(), c.file);
    ::chmod(config().c_str(), c.folder);
    // Modes print in decimal here: 0644 and 0700 give the label "420/448".
    const std::string label = std::to_string(c.file) + "/" + std::to_string(c.folder);
    if (!*c.command) {
      EXPECT_EQ(ReadInstallationKey(config()), key) << label;
      continue;
    }
    // Both ways in must refuse: 0 only reads the key, 1 is the start that could also make one.
    for (int start = 0; start < 2; ++start) {
      try {
        start == 0 ? ReadInstallationKey(config()) : ObtainInstallationKey(config(), data());
        ADD_FAILURE() << "accepted " << label;
      } catch (const KeyFileError& e) {
        // Character 6 of the command is the first digit of the mode: '6' in "chmod 600 '" means
        // the file, '7' in "chmod 700 '" the folder.
        const std::string target = c.command[6] == '6' ? keyFile().string() : config().string();
        EXPECT_NE(std::string(e.what()).find(c.command + target + "'"), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(ReadAll(keyFile()).size(), 65u) << "the key file stays";
  }
}

// Something other than a file at the key file's name is said in words, at once: a
// named pipe never makes the start wait for a writer, a folder is not taken for a file
// open to others, and a link (which the installation key never follows) says where it
// points. A key file the user chooses may be a link; a pipe or folder is refused too.
TEST_F(KeyFile, APipeAFolderOrALinkAtTheKeyFileIsSaidInWords) {
  const std::string key = ObtainInstallationKey(config(), data());
  const fs::path real = dir_ / "elsewhere.key";
  // Copied before the first case removes the key file, so the link case has a target holding the
  // same key.
  fs::copy_file(keyFile(), real);
  const struct {
    const char* what;
    std::function<void()> make;
    std::string said;      // in the installation key's message
    bool chosenReads;      // ReadKeyFile of the same path gives the key
  } cases[] = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(keyFile().c_str(), 0600), 0); }, " is a named pipe (FIFO), not a file.",
       false},
      {"folder", [&] { fs::create_directory(keyFile()); }, " is a folder, not a file.", false},
      {"link", [&] { fs::create_symlink(real, keyFile()); },
       " is a symbolic link to " + real.string() + ". Zembo Stats reads its key only from the file itself", true},
      {"dangling link", [&] { fs::create_symlink(dir_ / "gone.key", keyFile()); },
       " is a symbolic link to " + (dir_ / "gone.key").string(), false},
  };
  for (const auto& c : cases) {
    // Removes whatever the last case left: fs::remove deletes a pipe, an empty folder or the link
    // itself, not the link's target, so elsewhere.key survives.
    fs::remove(keyFile());
    c.make();
    for (int start = 0; start < 2; ++start) {
      try {
        start == 0 ? ReadInstallationKey(config()) : ObtainInstallationKey(config(), data());
        ADD_FAILURE() << "accepted a " << c.what;
      } catch (const KeyFileError& e) {
        // rfind with position 0 looks only at the start of the message, so more words may follow
        // the expected ones.
        EXPECT_EQ(std::string(e.what()).rfind("The key file " + keyFile().string() + c.said, 0), 0u) << e.what();
      }
    }
    if (c.chosenReads) {
      EXPECT_EQ(ReadKeyFile(keyFile()), key) << c.what;
    } else {
      EXPECT_THROW(ReadKeyFile(keyFile()), KeyFileError) << c.what;
    }
    // symlink_status looks at the link itself. Plain status would follow it and report
    // elsewhere.key as a regular file.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(keyFile()))) << "nothing was made in its place";
  }
}

TEST_F(KeyFile, MissingWhileStatsDbExistsIsAnErrorAndMakesNoKey) {
  fs::create_directories(data());
  // One byte is enough to count as existing data, and it is no plain database as in the next test.
  // A new key could not open data encrypted with the missing one, so the start must stop.
  std::ofstream(data() / "stats.db") << "x";
  try {
    ObtainInstallationKey(config(), data());
    FAIL() << "a new key was made";
  } catch (const KeyFileError& e) {
    EXPECT_NE(std::string(e.what()).find(keyFile().string()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(keyFile()));
  EXPECT_THROW(ReadInstallationKey(config()), KeyFileError);
}

// A plain database from before keys existed is encrypted with a new key at start-up.
TEST_F(KeyFile, APlainStatsDbGetsANewKey) {
  fs::create_directories(data());
  {
    // The inner block destroys the database object before the key is asked for, and the table
    // gives the file real content.
    QDatabase plain;
    ASSERT_TRUE(plain.Open((data() / "stats.db").string(), 6));
    ASSERT_TRUE(plain.Execute("CREATE TABLE t(x)"));
  }
  const std::string key = ObtainInstallationKey(config(), data());
  EXPECT_EQ(key.size(), 32u);
  // Reading it back shows that the new key was stored, not only returned.
  EXPECT_EQ(ReadInstallationKey(config()), key);
}

// Children read the definitions key from the main program's profile without wx.
TEST(Keys, DefinitionsKeyComesFromTheProfilesRootSection) {
  const std::string dflt(zbconst::kDefaultDefinitionsKey);
  struct Case {
    const char* name;
    const char* profile;  // nullptr: no file
    std::string key;
  };
  // Unquoted values lose the blanks and the carriage return around them, while quotes keep blanks.
  // In the escapes row the file holds a\\b\tc\"d, which reads as a, backslash, b, tab, c, quote,
  // d. An empty entry counts as none.
  const Case cases[] = {
      {"no profile", nullptr, dflt},
      {"no entry", "lang=1033\n", dflt},
      {"empty entry", "DefinitionsKey=\n", dflt},
      {"plain", "lang=1033\nDefinitionsKey=secret-key-2\n", "secret-key-2"},
      {"blanks around", "DefinitionsKey = spaced \r\n", "spaced"},
      {"quoted", "DefinitionsKey=\" padded \"\n", " padded "},
      {"escapes", "DefinitionsKey=a\\\\b\\tc\\\"d\n", "a\\b\tc\"d"},
      {"other section only", "lang=1033\n[Layout]\nDefinitionsKey=not-this\n", dflt},
      {"root before a section", "DefinitionsKey=root\n[Layout]\nDefinitionsKey=other\n", "root"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that "no profile" really finds no file and no case reads the
    // last one's.
    TempDir dir;
    if (c.profile) std::ofstream(dir / "ZemboStats.conf", std::ios::binary) << c.profile;
    EXPECT_EQ(ReadDefinitionsKey(dir.path()), c.key) << c.name;
  }
}

TEST(Keys, DatabaseMadeWithKeyAOpenedWithKeyBGivesText400) {
  testsupport::DataFolder data;
  ASSERT_EQ(CreateStatsDatabase(data.folder(), testsupport::TestKeys('a')), "");
  data.CopyEdf();
  testsupport::FakeUi ui;
  CStatsData db(DbErrorPolicy::Report, &ui);
  // Open returns its error as text and "" for success. Under the Report policy the user interface
  // is not called.
  EXPECT_EQ(db.Open(data.folder(), testsupport::TestKeys('b')), LoadResString(400));
  EXPECT_EQ(ui.calls(), 0u);
  // The same object opens with the right key, so a failed Open must leave it usable.
  EXPECT_EQ(db.Open(data.folder(), testsupport::TestKeys('a')), "");
}

// ---- folders ----

class Env {
 public:
  // Sets a variable for the object's lifetime; nullptr removes it, which differs from "". The old
  // value is copied, since the pointer from getenv may not outlive the setenv. Nested objects
  // restore in reverse order.
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~Env() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Not copied: the name must outlive the object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataPaths, ZemboHomeWinsThenXdgThenHome) {
  Env home("HOME", "/home/u");
  {
    Env z("ZEMBO_HOME", "/z");
    Env x("XDG_DATA_HOME", "/x");
    EXPECT_EQ(platform::DataDir(), fs::path("/z"));
  }
  {
    // An empty ZEMBO_HOME counts as unset. It is also the only variable taken as the folder
    // itself; the XDG ones get "zembostats" added.
    Env z("ZEMBO_HOME", "");
    Env x("XDG_DATA_HOME", "/x");
    EXPECT_EQ(platform::DataDir(), fs::path("/x/zembostats"));
  }
  {
    Env z("ZEMBO_HOME", nullptr);
    Env x("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(platform::DataDir(), fs::path("/home/u/.local/share/zembostats"));
  }
  {
    Env c("XDG_CONFIG_HOME", "/c");
    EXPECT_EQ(platform::ConfigDir(), fs::path("/c/zembostats"));
  }
  {
    Env c("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(platform::ConfigDir(), fs::path("/home/u/.config/zembostats"));
  }
}

// An existing folder of this user that others may open is made private; a new one is
// made private; a file in the way is an error.
TEST(DataPaths, EnsurePrivateDirTightensTheUsersOwnFolder) {
  TempDir dir;
  for (mode_t mode : {0755, 0777, 0711, 0700}) {
    const fs::path folder = dir / "data";
    // The same folder serves every round; the chmod that follows sets the starting mode whatever
    // the umask or the round before left.
    fs::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    std::error_code ec;
    EXPECT_TRUE(platform::EnsurePrivateDir(folder, ec)) << ec.message();
    EXPECT_EQ(Mode(folder), 0700u) << std::oct << mode;
  }
  std::error_code ec;
  EXPECT_TRUE(platform::EnsurePrivateDir(dir / "new" / "deeper", ec));
  EXPECT_EQ(Mode(dir / "new" / "deeper"), 0700u);
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(platform::EnsurePrivateDir(dir / "file", ec));
  EXPECT_EQ(ec, std::errc::not_a_directory);
  // Another user's open folder is refused and left as it is (needs root to set up).
  if (::getuid() == 0) {
    const fs::path foreign = dir / "foreign";
    fs::create_directories(foreign);
    ::chmod(foreign.c_str(), 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(platform::EnsurePrivateDir(foreign, ec));
    EXPECT_EQ(ec, std::errc::permission_denied);
    // The refusal must come without a chmod first, which root would be able to do.
    EXPECT_EQ(Mode(foreign), 0755u);
  }
}

TEST(DataPaths, FolderTextEndsWithOneSlashAndFileExistsSkipsFolders) {
  EXPECT_EQ(platform::FolderText("/a/b"), "/a/b/");
  EXPECT_EQ(platform::FolderText("/a/b/"), "/a/b/");
  TempDir dir;
  // The folder exists, so false here means that only files count.
  EXPECT_FALSE(platform::FileExists(dir.path().string()));
  EXPECT_FALSE(platform::FileExists((dir / "none").string()));
  std::ofstream(dir / "f") << "x";
  EXPECT_TRUE(platform::FileExists((dir / "f").string()));
}

}  // namespace
