#include "downloadwindow/JobLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace dlwin {

JobLog::JobLog(std::filesystem::path path, bool on) : path_(std::move(path)), on_(on && !path_.empty()) {}

void JobLog::Write(std::string_view line) {
  if (on_) Append(line);
}

void JobLog::Notice(std::string_view line) { Append(line); }

void JobLog::AddSecret(std::string_view secret) {
  std::lock_guard lock(mutex_);
  mask_.Add(secret);
}

std::string JobLog::Mask(std::string line) const {
  std::lock_guard lock(mutex_);
  return mask_.Apply(std::move(line));
}

void JobLog::Append(std::string_view line) {
  if (path_.empty()) return;
  std::lock_guard lock(mutex_);
  std::string text = mask_.Apply(std::string(line));
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  if (!fd_.valid()) {
    fd_.Reset(open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid()) return;
  }
  [[maybe_unused]] const ssize_t n = write(fd_.get(), text.data(), text.size());
}

}  // namespace dlwin
