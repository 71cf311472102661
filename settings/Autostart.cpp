/*
 * Switches starting at login on and off through a desktop entry in the autostart directory. The
 * presence of that file is the whole state, so enabling writes it, disabling removes it and the
 * query looks for it.
 */
#include "settings/Autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "platform/DataPaths.h"

std::filesystem::path AutostartFile() {
  return platform::ConfigDir().parent_path() / "autostart" / "zembostats.desktop";
}

// A lookup error counts as not enabled instead of throwing.
bool IsAutostartEnabled(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

// Two passes, in this order: the first quotes the argument, the second escapes the result for the
// entry file. A dollar sign thus gets two backslashes before it, a backslash becomes four, and a
// percent sign is doubled.
std::string QuoteDesktopExecArgument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

std::string AutostartDesktopEntry(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zembo Stats\n"
         "Exec=" + QuoteDesktopExecArgument(program.string()) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool EnableAutostart(const std::filesystem::path& file, const std::filesystem::path& program) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return false;
  const std::string text = AutostartDesktopEntry(program);
  // Being in the same directory, the finished file can replace the old one in a single rename.
  const std::filesystem::path temp = file.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may accept just part of the text.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == text.size() && ::close(fd) == 0;
  if (!written || std::rename(temp.c_str(), file.c_str()) != 0) {
    // After a full write, close has already been called above.
    if (done != text.size()) ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool DisableAutostart(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  // A file that was already absent counts as success.
  return !IsAutostartEnabled(file);
}
