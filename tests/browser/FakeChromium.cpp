// Stands in for the browser program in the launcher's tests. It never speaks the
// DevTools protocol; it reports what it was given and then behaves as
// $ZEMBO_FAKE_BROWSER_MODE says:
//   "hang": never answers and never exits (until killed);
//   "exit": exits at once, so its pipe reaches end of file.
// The report ($ZEMBO_FAKE_BROWSER_REPORT) holds "pid <n>", "arg <text>" per argument
// and "fd <n> <target>" per open descriptor. $ZEMBO_FAKE_BROWSER_SAY, when set, is
// written to stderr before that.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* reportPath = std::getenv("ZEMBO_FAKE_BROWSER_REPORT");
  const char* mode = std::getenv("ZEMBO_FAKE_BROWSER_MODE");
  std::string report = "pid " + std::to_string(getpid()) + "\n";
  for (int i = 0; i < argc; ++i) report += std::string("arg ") + argv[i] + "\n";
  DIR* dir = opendir("/proc/self/fd");
  if (dir) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd == dirfd(dir)) continue;
      char target[PATH_MAX] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      report += "fd " + std::to_string(fd) + " " + std::string(target, n > 0 ? n : 0) + "\n";
    }
    closedir(dir);
  }
  if (reportPath) {
    const std::string tmp = std::string(reportPath) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fputs(report.c_str(), f);
      std::fclose(f);
      std::rename(tmp.c_str(), reportPath);
    }
  }
  if (const char* say = std::getenv("ZEMBO_FAKE_BROWSER_SAY")) {
    std::fputs(say, stderr);
  }
  if (mode && std::strcmp(mode, "hang") == 0) {
    for (;;) pause();
  }
  return 0;
}
