/*
 * Appends time-stamped entries to a log whose path all threads share under one mutex. WriteLog
 * stamps the text through FormatLogEntry and hands it to AppendToLogFile, which copies the path,
 * opens the file anew, converts the entry to UTF-16LE and takes back a half-written one.
 * SetLogFilePath has to come first, since entries are dropped while the path is empty.
 * CreateLogFile and SaveBufferToFile replace a whole file through WriteAll instead.
 */
#include "app/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "db/DayNumber.h"
#include "db/StatInfo.h"
#include "db/TextUtil.h"

namespace {

std::mutex g_pathMutex;
std::string g_path;

// Steps past whatever each write took: of 10 bytes with 4 taken, the next call gets the other 6.
// On false, part of the bytes may already be in the file.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::string_view kSignature{"\xFF\xFE", 2};

}  // namespace

void SetLogFilePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  g_path = path;
}

std::string LogFilePath() {
  std::lock_guard<std::mutex> lock(g_pathMutex);
  return g_path;
}

bool CreateLogFile(const std::string& path) {
  // O_NONBLOCK: a named pipe in the log's place fails at once instead of waiting for a
  // reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, kSignature);
  // close stands first in the condition so that the descriptor is released even after a failed
  // write.
  return ::close(fd) == 0 && ok;
}

std::string FormatLogEntry(const std::tm& local, std::string_view text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d| ", local.tm_hour, local.tm_min, local.tm_sec);
  std::string entry = stamp;
  entry.append(text);
  entry += "\r\n";
  return entry;
}

bool WriteLog(std::string_view text) {
  const std::time_t now = std::chrono::system_clock::to_time_t(CurrentTime());
  std::tm local{};
  localtime_r(&now, &local);
  return AppendToLogFile(FormatLogEntry(local, text));
}

bool AppendToLogFile(std::string_view text) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    path = g_path;
  }
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string bytes = Utf8ToUtf16Le(text);
  struct stat st {};
  // Size 0 covers a new file and an emptied one. The signature goes in after the conversion
  // because it is already raw bytes.
  if (::fstat(fd, &st) == 0 && st.st_size == 0) bytes.insert(0, kSignature);
  std::size_t done = 0;
  bool written = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!written && done > 0) {
    // Part of an entry (a full disk) would shift every later character by a byte: it
    // goes again, unless another entry followed it.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // If 30 bytes of an entry reached a file of 1000, end is 1030 and the file is cut back to
    // 1000. A size above 1030 means another entry came after it, and cutting would destroy that
    // one.
    if (end >= 0 && ::fstat(fd, &st) == 0 && st.st_size == end &&
        ::ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
      // Nothing more to do: the log never stops the program.
    }
  }
  return ::close(fd) == 0 && written;
}

bool SaveBufferToFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  return ::close(fd) == 0 && written;
}

std::string GetSettingDefault(int id) {
  for (const SettingDefault& d : MainSettingDefaults())
    if (d.id == id) return std::string(d.text);
  return {};
}
