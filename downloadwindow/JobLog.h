#pragma once
// The job's private log "zblog_<id>.log" in the job folder (platform/JobFiles.h):
// appended, 0600, never through a link. With logging on (zblog or zbsw) every line goes
// there; Notice lines (a refused switch, no display) are written in any case, because
// for a job that reports nothing they are the only trace. Lines from several threads
// never interleave. The job's secrets are masked in every line (download/SecretMask.h).
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "download/SecretMask.h"
#include "platform/Process.h"

namespace dlwin {

class JobLog {
 public:
  // An empty path writes nothing at all.
  JobLog(std::filesystem::path path, bool on);
  bool on() const { return on_; }
  // A line while logging is on (a line feed is added when missing).
  void Write(std::string_view line);
  // A line whether or not logging is on.
  void Notice(std::string_view line);
  // Masked from now on (an empty secret is ignored).
  void AddSecret(std::string_view secret);
  // A line as this log writes it (the browser's own lines, which it writes itself).
  std::string Mask(std::string line) const;

 private:
  void Append(std::string_view line);

  std::filesystem::path path_;
  bool on_ = false;
  mutable std::mutex mutex_;
  SecretMask mask_;        // under mutex_
  platform::UniqueFd fd_;  // opened on first use
};

}  // namespace dlwin
