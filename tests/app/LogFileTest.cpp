// "log.txt" bytes, entries from two threads, and the buffer writer's result.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/LogFile.h"
#include "app/MessageBox.h"
#include "db/TextUtil.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogFilePath(path_); }
  void TearDown() override { SetLogFilePath({}); }
  std::string Bytes() const {
    std::string text;
    ReadFileToString(text, path_);
    return text;
  }

  testsupport::TempDir dir_;
  std::string path_ = (dir_ / "log.txt").string();
};

TEST_F(LogFileTest, EntryBytesAreUtf16AfterTheSignature) {
  ASSERT_TRUE(CreateLogFile(path_));
  EXPECT_EQ(Bytes(), std::string("\xFF\xFE", 2));
  std::tm t{};
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 5;
  AppendToLogFile(FormatLogEntry(t, "#dbee 1a"));
  const unsigned char expected[] = {0xFF, 0xFE, 0x30, 0, 0x30, 0, 0x3a, 0, 0x30, 0, 0x30, 0, 0x3a, 0,
                                    0x30, 0, 0x35, 0, 0x7c, 0, 0x20, 0, 0x23, 0, 0x64, 0, 0x62, 0,
                                    0x65, 0, 0x65, 0, 0x20, 0, 0x31, 0, 0x61, 0, 0x0d, 0, 0x0a, 0};
  EXPECT_EQ(Bytes(), std::string(reinterpret_cast<const char*>(expected), sizeof expected));

  // Creating again empties it; the file is private.
  ASSERT_TRUE(CreateLogFile(path_));
  EXPECT_EQ(Bytes(), std::string("\xFF\xFE", 2));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, EntriesOfTwoThreadsStayWholeLines) {
  ASSERT_TRUE(CreateLogFile(path_));
  auto writer = [](const std::string& text) {
    for (int i = 0; i < 1000; ++i) WriteLog(text + " " + std::to_string(i));
  };
  std::thread a(writer, "mail worker line with some length ä");
  std::thread b(writer, "ui");
  a.join();
  b.join();
  const std::string bytes = Bytes();
  ASSERT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  const std::string text = Utf16LeToUtf8(bytes.substr(2));
  int lines = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(pos, end - pos);
    // "hh:mm:ss| " then one writer's whole text.
    ASSERT_GE(line.size(), 10u);
    EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 2), "::| ") << line;
    const std::string body = line.substr(10);
    EXPECT_TRUE(body.rfind("mail worker line with some length ä ", 0) == 0 || body.rfind("ui ", 0) == 0)
        << line;
    ++lines;
    pos = end + 2;
  }
  EXPECT_EQ(lines, 2000);
}

TEST_F(LogFileTest, AppendingCreatesAMissingLogWithItsSignature) {
  AppendToLogFile("x");
  EXPECT_EQ(Bytes(), std::string("\xFF\xFEx\0", 4));
}

// An entry the disk has room for only in part is not left half written (it would shift
// every later character by a byte): the file stays as it was, the entry says it failed,
// and the next one that fits is whole. A file size limit stands for the full disk.
TEST_F(LogFileTest, AnEntryWithoutRoomLeavesTheFileAsItWas) {
  ASSERT_TRUE(CreateLogFile(path_));
  ASSERT_TRUE(AppendToLogFile("a"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{7, 7};  // three bytes more than the file holds
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(!AppendToLogFile("bc") && AppendToLogFile("d") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Bytes(), std::string("\xFF\xFE" "a\0d\0", 6));
}

TEST(SaveBufferToFile, TrueOnlyWhenEveryByteWasWritten) {
  testsupport::TempDir dir;
  const std::string path = (dir / "zembo.log").string();
  EXPECT_TRUE(SaveBufferToFile(path, "Acme : 3 *\r\n"));
  std::string text;
  ReadFileToString(text, path);
  EXPECT_EQ(text, "Acme : 3 *\r\n");
  // A full disk: the file opens but the bytes do not fit.
  EXPECT_FALSE(SaveBufferToFile("/dev/full", "anything"));
  // A planted link is not followed.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_FALSE(SaveBufferToFile((dir / "link").string(), "x"));
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(MessageBoxes, CaptionsComeFromTheStringTable) {
  apptest::ScriptedBoxes boxes;
  boxes.answers = {IDYES};
  EXPECT_EQ(ShowMessage("text", kCaptionError, MB_YESNO | MB_ICONERROR), IDYES);
  EXPECT_EQ(ShowMessageRes(61206, 0, MB_OK), IDOK);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].caption, "Error");
  EXPECT_EQ(boxes.boxes[1].caption, "") << "caption id 0: no caption";
  EXPECT_EQ(boxes.boxes[1].text, "Some of selected programs are being downloaded");
}

TEST(MessageBoxes, WithoutAUserTheSafeButtonAnswers) {
  EXPECT_EQ(DefaultAnswer(MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(DefaultAnswer(MB_YESNO), IDNO);
  EXPECT_EQ(DefaultAnswer(MB_YESNOCANCEL | MB_ICONWARNING), IDCANCEL);
  EXPECT_EQ(DefaultAnswer(MB_OKCANCEL), IDCANCEL);
}

}  // namespace
