#pragma once
// Named pipes where the program looks for files, and a guard that fails a test instead
// of hanging it when the code under test opens one and waits for a writer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace testsupport {

inline void MakeNamedPipe(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Runs work on a thread of its own. When it has not returned within `limit`, the test
// fails, and each pipe of `pipes` gets a writer for a moment, which frees an open that
// waits for one, so that work can end.
template <typename Work>
void WithoutWaitingOnPipes(const std::vector<std::string>& pipes, Work work,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::future<void> done = std::async(std::launch::async, work);
  if (done.wait_for(limit) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "still waiting after " << limit.count() << " s: a named pipe was opened";
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    for (const std::string& pipe : pipes) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
}

}  // namespace testsupport
