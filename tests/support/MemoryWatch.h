#pragma once
// The memory a job takes, sampled from /proc while it runs: the job process's peak
// resident size (VmHWM, kept by the kernel for the life of the process) and the largest
// proportional set size that the processes below it (its browser) reached in one
// sample. A job process that passes `killAboveMb` is killed with its process group at
// once, so a test of a memory bound fails instead of taking the machine's memory.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Process.h"

namespace testsupport {

class MemoryWatch {
 public:
  MemoryWatch(pid_t job, std::int64_t killAboveMb, std::chrono::milliseconds period = std::chrono::milliseconds(100))
      : job_(job), killAboveMb_(killAboveMb), thread_([this, period] { Run(period); }) {}
  ~MemoryWatch() { Stop(); }
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::int64_t jobPeakMb() const { return jobPeakKb_ / 1024; }
  std::int64_t browserPeakMb() const { return browserPeakKb_ / 1024; }
  bool killed() const { return killed_; }
  std::string Report() const {
    return "job process peak " + std::to_string(jobPeakMb()) + " MB (VmHWM), its browser at most " +
           std::to_string(browserPeakMb()) + " MB (PSS)" + (killed_ ? ", killed at the test's limit" : "");
  }

 private:
  // A "<key>:   <n> kB" line of /proc/<pid>/status; -1 when it cannot be read.
  std::int64_t StatusKb(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(job_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key + ":", 0) != 0) continue;
      std::istringstream value(line.substr(key.size() + 1));
      std::int64_t kb = -1;
      value >> kb;
      return kb;
    }
    return -1;
  }

  void Sample() {
    const std::int64_t peak = StatusKb("VmHWM");
    if (peak > jobPeakKb_) jobPeakKb_ = peak;
    std::int64_t below = 0;
    for (const platform::ProcessPss& p : platform::ProcessTreePss(job_))
      if (p.pid != job_) below += p.pssKb;
    if (below > browserPeakKb_) browserPeakKb_ = below;
    if (!killed_ && StatusKb("VmRSS") / 1024 > killAboveMb_) {
      killed_ = true;
      ::kill(-job_, SIGKILL);
      ::kill(job_, SIGKILL);
    }
  }

  void Run(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    do Sample();
    while (!changed_.wait_for(lock, period, [&] { return stop_; }));
  }

  const pid_t job_;
  const std::int64_t killAboveMb_;
  std::atomic<std::int64_t> jobPeakKb_{0};
  std::atomic<std::int64_t> browserPeakKb_{0};
  std::atomic<bool> killed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace testsupport
