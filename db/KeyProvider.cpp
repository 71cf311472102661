/*
 * Finds or makes the key of stats.db and reads the key of the definitions file from the profile.
 * Whichever way a start takes, the key file is opened through KeyFd, which settles what kind of
 * file it is, and parsed by ReadKeyFrom, which settles whether the content is a key.
 * ObtainInstallationKey is the one path that creates a key; when a key file is there, or another
 * process links one first, it hands over to ReadInstallationKey and its mode checks. Failures over
 * the key file are thrown as KeyFileError, while a missing profile entry falls back to the default
 * key.
 */
#include "db/KeyProvider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "db/Constants.h"
#include "db/TextUtil.h"
#include "platform/DataPaths.h"
#include "platform/Random.h"

namespace {

// An unencrypted SQLite file starts with its magic text; an encrypted one does not.
bool IsPlainDatabaseFile(const std::string& path) {
  static constexpr char kMagic[] = "SQLite format 3";  // and its terminating zero
  char head[sizeof kMagic] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The array counts the terminating zero, so 16 bytes are compared. A file that cannot be opened
  // or holds fewer than 16 bytes gives false, and ObtainInstallationKey then refuses to make a key
  // beside it.
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

constexpr std::size_t kKeyBytes = 32;

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps the shift from giving a negative index for bytes from 0x80 up: 0xA7
  // gives index 10, then 7, so "a7".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes all of text to fd; false with errno set on failure.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // One write may take fewer bytes than asked, so the loop drops what was taken and goes on with
    // the rest. A signal that interrupts the call before anything is written just repeats it.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

FixedKeyProvider::FixedKeyProvider(std::string databaseKey, std::string definitionsKey,
                                   std::string keyFile)
    : database_(std::move(databaseKey)),
      definitions_(std::move(definitionsKey)),
      keyFile_(std::move(keyFile)) {}

namespace {

// The key of an open key file (64 hex digits, optionally "\n" or "\r\n").
std::string ReadKeyFrom(int fd, const std::filesystem::path& file) {
  // Larger than the longest valid file (64 digits and "\r\n", 66 bytes), so surplus content is
  // seen and refused instead of being cut off unnoticed.
  char buf[80];
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof buf) break;
  }
  std::string_view text(buf, got);
  // One line end is removed, and only at the exact length: 65 bytes ending in "\n" or 66 ending in
  // "\r\n". A file with two newlines keeps its 66 bytes and fails the length test below.
  if (text.size() == 2 * kKeyBytes + 1 && text.back() == '\n') text.remove_suffix(1);
  else if (text.size() == 2 * kKeyBytes + 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  std::string key;
  if (text.size() == 2 * kKeyBytes) {
    for (std::size_t i = 0; i < text.size(); i += 2) {
      int hi = HexValue(text[i]);
      int lo = HexValue(text[i + 1]);
      // A bad digit leaves the key short, so the size test after the loop reports it together with
      // a wrong length. The pair "a7" gives 10 * 16 + 7 = 167.
      if (hi < 0 || lo < 0) break;
      key.push_back(static_cast<char>(hi * 16 + lo));
    }
  }
  if (key.size() != kKeyBytes) {
    throw KeyFileError("The key file " + file.string() +
                       " is damaged: it must hold 64 hexadecimal digits");
  }
  return key;
}

// "The key file <file> is a folder, not a file." and the like.
KeyFileError NotAFile(const std::filesystem::path& file, mode_t mode) {
  return KeyFileError("The key file " + file.string() + " is " + platform::NotAFileKind(mode) + ", not a file.");
}

// An open key file, closed with the object. Opened without blocking (a named pipe
// would wait for a writer for good) and checked to be a regular file before anything
// is read; with followLinks false a symbolic link is refused, and says where it points.
struct KeyFd {
  KeyFd(const std::filesystem::path& file, bool followLinks)
      : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW))) {
    // Saved before anything else, because the lstat and stat calls below may overwrite errno and
    // the last message needs the reason the open failed.
    const int err = errno;
    struct stat st {};
    // O_NOFOLLOW makes open fail with ELOOP on a link, but a loop among the parent folders gives
    // the same error; lstat confirms that the file itself is the link.
    if (fd < 0 && err == ELOOP && !followLinks && ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
      throw KeyFileError("The key file " + file.string() + " is a symbolic link" +
                         (ec ? std::string() : " to " + target.string()) +
                         ". Zembo Stats reads its key only from the file itself: put the key file "
                         "in its place instead of the link.");
    }
    // A socket is not even opened.
    if (fd < 0 && ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw NotAFile(file, st.st_mode);
    if (fd < 0) throw KeyFileError("Cannot read the key file " + file.string() + ": " + ErrnoText(err));
    // The check is made on the open descriptor, so it holds for the very file that is read later,
    // even if the path is replaced meanwhile. The descriptor is closed by hand because the
    // destructor does not run when a constructor throws.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw NotAFile(file, st.st_mode);
    }
  }
  ~KeyFd() { ::close(fd); }
  KeyFd(const KeyFd&) = delete;
  KeyFd& operator=(const KeyFd&) = delete;
  int fd;
};

}  // namespace

std::string ReadKeyFile(const std::filesystem::path& file) {
  const KeyFd key(file, true);
  return ReadKeyFrom(key.fd, file);
}

std::string ReadInstallationKey(const std::filesystem::path& configDir) {
  const std::filesystem::path file = configDir / kKeyFileName;
  const KeyFd key(file, false);
  struct stat st {};
  struct stat dir {};
  std::string refused;
  // 077 covers the group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0 and
  // passes. The mode comes from the descriptor the key is then read from.
  if (::fstat(key.fd, &st) == 0 && (st.st_mode & 077) != 0) {
    refused = "The key file " + file.string() +
              " can be read or changed by other users, so it is not used. Make it private with:\n"
              "chmod 600 " + ShellWord(file.string());
  } else if (::stat(configDir.c_str(), &dir) == 0 && (dir.st_mode & 077) != 0) {
    refused = "The folder of the key file, " + configDir.string() +
              ", can be opened by other users, so the key is not used. Make it private with:\n"
              "chmod 700 " + ShellWord(configDir.string());
  }
  if (!refused.empty()) throw KeyFileError(refused);
  return ReadKeyFrom(key.fd, file);
}

std::string ObtainInstallationKey(const std::filesystem::path& configDir,
                                  const std::filesystem::path& dataDir) {
  const std::filesystem::path file = configDir / kKeyFileName;
  std::error_code ec;
  // symlink_status does not follow links, so a link that points nowhere still counts as present
  // and is refused by ReadInstallationKey instead of being treated as a missing key. A status that
  // cannot be determined takes the same way and ends in a message.
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
    return ReadInstallationKey(configDir);
  }
  const std::string dbPath = platform::FolderText(dataDir) + "stats.db";
  // A plain stats.db (from before keys existed) gets the new key at start-up; an
  // encrypted one needs the key it was made with.
  if (platform::FileExists(dbPath) && !IsPlainDatabaseFile(dbPath)) {
    throw KeyFileError("The key file " + file.string() + " is missing, and " + dbPath +
                       " cannot be read without it: restore the key file that was made with"
                       " this data folder");
  }
  if (!platform::EnsurePrivateDir(configDir, ec)) {
    throw KeyFileError("Cannot create the key file " + file.string() + ": " + ec.message());
  }

  const std::string key = platform::RandomBytes(kKeyBytes);
  // The temporary file lies in the same folder because link() cannot cross file systems; the
  // random part keeps processes that start together from using the same name.
  const std::filesystem::path temp =
      configDir / (std::string(kKeyFileName) + "." + ToHex(platform::RandomBytes(6)) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw KeyFileError("Cannot create the key file " + file.string() + ": " + ErrnoText(errno));
  }
  // The content is on disk before the final name exists, so no process can find a half-written
  // stats.key.
  bool written = WriteAll(fd, ToHex(key) + "\n") && ::fsync(fd) == 0;
  // Kept here because close and unlink may change errno before the message is built.
  int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    throw KeyFileError("Cannot write the key file " + file.string() + ": " + ErrnoText(err));
  }
  // link() never replaces: when another process made the key first, that key holds.
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  err = errno;
  ::unlink(temp.c_str());
  if (linked) {
    // Syncing the folder makes the new name itself durable. Its failure is not reported, as the
    // key file is already in place.
    if (int dir = ::open(configDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return key;
  }
  // The key made here is dropped and the other process's key is used, so both open stats.db with
  // the same one.
  if (err == EEXIST) return ReadInstallationKey(configDir);
  throw KeyFileError("Cannot create the key file " + file.string() + ": " + ErrnoText(err));
}

namespace {

std::string_view TrimProfileBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A profile value as written by the profile file: optional quotes, backslash escapes.
std::string UnescapeProfileValue(std::string_view v) {
  // Quotes come off only as a pair, and before the escapes are undone.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept. Otherwise the next character
    // is taken: "a\\tb" in the file gives a, one backslash, t, b, since the first backslash uses
    // up the second.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    switch (v[++i]) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: out.push_back(v[i]); break;
    }
  }
  return out;
}

}  // namespace

std::string ReadDefinitionsKey(const std::filesystem::path& configDir) {
  std::string text;
  if (ReadFileToString(text, (configDir / kProfileFileName).string()) == 0) {
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = TrimProfileBlanks(rest.substr(0, end));
      // A last line without a newline gives npos; rest is then emptied, which ends the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.empty() && line.front() == '[') break;  // the root section has ended
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos || TrimProfileBlanks(line.substr(0, eq)) != "DefinitionsKey")
        continue;
      std::string key = UnescapeProfileValue(TrimProfileBlanks(line.substr(eq + 1)));
      // The first DefinitionsKey entry decides: when its value is empty, later ones are not looked
      // at and the default key is returned.
      if (!key.empty()) return key;
      break;
    }
  }
  return std::string(zbconst::kDefaultDefinitionsKey);
}

FixedKeyProvider ReadInstallationKeys(const std::filesystem::path& configDir) {
  return FixedKeyProvider(ReadInstallationKey(configDir), ReadDefinitionsKey(configDir),
                          (configDir / kKeyFileName).string());
}
